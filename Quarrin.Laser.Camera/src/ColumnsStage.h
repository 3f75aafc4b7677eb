// The frame's columns: per sensor column the light of each surface (or mirror image) as Gaussian components,
// grouped into layers, and the column's truth.
#ifndef QUARRIN_COLUMNS_STAGE_H
#define QUARRIN_COLUMNS_STAGE_H

#include "SceneGeometry.h"
#include "SceneRendererParts.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::ColumnsStage {
    // Rows either side of a line that the SDK's chains weigh or search when they place it (RX11's tracking window
    // is the widest): another line's light inside them can pull or capture the point.
    static constexpr double kSearchRows = 20.0;
    // Light of other lines inside that window, as a share of the line's own, from which the column is flagged.
    static constexpr double kSeveralShare = 0.02;

    // It reads the generator's geometry, the scene's solids, the traced line and the frame's effects.
    ColumnsStage(const SceneGeometry& g, const SceneStage& s, const TraceStage& t, const SensorEffects& f)
        : geo(g), scene(s), trace(t), fx(f) {}

    // The traced line's pieces, clipped to the columns (a stretch no changed solid reaches keeps its pieces).
    void buildComponents();
    // The pieces of the line's mirror images in the frame's mirroring faces.
    void addGhosts();
    // Layers and truth of columns lo..hi, the light-based flags and other lines judged within `rows`; the other
    // columns hold none.
    void computeTruth(int lo, int hi, const scene::RegionRows& rows);

    const SceneGeometry& geo;
    const SceneStage& scene;
    const TraceStage& trace;
    const SensorEffects& fx;
    uint32_t seed = 0; // the device's fixed patterns (each layer's speckle)
    // This frame's mirroring faces, and the line's points mirrored in one of them (and whether each is seen).
    std::vector<Mirror> mirrors;
    std::vector<Hit> mirrored;
    std::vector<unsigned char> mirroredOk;

    // What a column's layers are worked out under besides its own pieces (compared piece by piece).
    struct Inputs {
        uint64_t calibration = 0; // the generator's preparation: calibration and sensor size
        scene::RegionRows rows;   // the rows the flags are judged from
        bool operator==(const Inputs& o) const { return calibration == o.calibration && rows == o.rows; }
        bool operator!=(const Inputs& o) const { return !(*this == o); }
    };
    struct Columns {
        Inputs inputs;
        int lo = 0, hi = -1;               // columns worked out; the others hold none
        std::vector<Component> comps;      // grouped by column and layer
        std::vector<Layer> layers;
        std::vector<int> colStart;         // first layer of each sensor column; size width + 1
        std::vector<int> layerPiece;       // per layer: its first piece within the column
        std::vector<double> truthV;        // optical truth row per sensor column (NaN: no line)
        std::vector<double> truthP;        // 3 per sensor column, stored sensor frame
        std::vector<float> spread;         // rows the truth's line runs over inside each sensor column
        std::vector<float> others;         // optical rows of the other lines in each column, strongest first (NaN)
        std::vector<float> lineLight;      // per sensor column: the truth's line's light
        std::vector<float> besideLight;    // per sensor column: other lines' light but reflections around it
        std::vector<unsigned char> flags;  // per sensor column, before the line's ends and corners
    };
    Columns now, last;
    // The line's pieces clipped to the columns, this frame's and the last frame's (for the columns to tell which of
    // theirs they can keep): per base ray the first piece of its stretch; per piece its column and layer key, apart
    // from the large pieces for the sort; the pieces sorted by column, then layer, with each column's count.
    std::vector<Piece> pieces, lastPieces;
    std::vector<int> pieceStart, lastPieceStart;
    std::vector<int> pieceCol, lastPieceCol;
    std::vector<uint32_t> pieceKey, lastPieceKey;
    std::vector<int> sorted, lastSorted;
    std::vector<int> pieceCount, lastPieceCount;
    std::vector<int> pieceAt;
    std::vector<unsigned char> freshColumn; // per sensor column: holds a piece not copied from the last frame
    std::vector<unsigned char> truthFlags;  // per sensor column: the frame's, with the line's ends and corners
    std::vector<double> truthPoints;        // per sensor column: the last truth row (NaN: none) and its point
    bool nowValid = false, lastValid = false; // each holds a frame's worked-out columns

    // The frame's columns become the last ones; `now` is to hold columns lo..hi worked out under `in`.
    void advance(const Inputs& in, int lo, int hi) {
        std::swap(now, last);
        lastValid = nowValid;
        nowValid = false;
        now.inputs = in;
        now.lo = lo;
        now.hi = hi;
    }
    // No line in any of `width` columns; the last frame's are not kept.
    void clear(size_t width) {
        nowValid = false;
        now.comps.clear();
        now.layers.clear();
        now.colStart.assign(width + 1, 0);
        now.truthV.assign(width, std::numeric_limits<double>::quiet_NaN());
        now.truthP.assign(width * 3, 0.0);
        truthFlags.assign(width, 0);
        now.others.assign(width * kOtherLayers, std::numeric_limits<float>::quiet_NaN());
    }
    // Whether the last frame's columns can be kept where their pieces are the same.
    bool keepable(size_t width) const {
        return lastValid && last.inputs == now.inputs && last.colStart.size() == width + 1;
    }

private:
    void addPieces(const Hit& a, const Hit& b, uint32_t key, bool ghost, double scale);
    void sortPieces();
    void buildLayers(size_t c);
    bool sameColumn(size_t c) const;
    void keepColumns(size_t c0, size_t c1);
    void addComponent(Layer* l, int* lastComp, const Component& c);
    void markEndsAndCorners();
    void truthOfColumn(size_t c);
    double belowShift(size_t c, int l0, int l1, int run, double v, const scene::RegionRows& rows) const;
    bool projectSensor(const double p[3], double* u, double* v) const {
        return SceneFrameGenerator::projectSensor(geo, p, u, v);
    }
    double reflectanceAt(int material, double x, double yObj) const {
        return reflectance(material, x, yObj, geo.xLeft, geo.xRight, fx.materials);
    }
};

} // namespace qcam

#endif
