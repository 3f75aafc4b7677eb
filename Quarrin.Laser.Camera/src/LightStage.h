// The line's light on the pixels, before the halo takes its share and before the pixels' gain and noise.
#ifndef QUARRIN_LIGHT_STAGE_H
#define QUARRIN_LIGHT_STAGE_H

#include "SceneRendererParts.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::LightStage {
    // What a layer's light on the pixels depends on.
    struct LayerLight {
        int32_t first, count, material, ghost;
        uint32_t seed;
        float vRef, rowsPerMm, yObj, xObj;
    };
    // Everything the frame's light is worked out from: equal inputs give the same light, bit for bit.
    struct Inputs {
        double scale = 0.0;     // gray per unit of component power
        int firstColumn = 0;    // optical column of the first span
        int columns = 0;
        int sensorHeight = 0;
        int generatorWidth = 0; // columns the layers were built for
        int sensorWidth = 0;    // the request's
        double speckle = 0.0, materials = 0.0;
        int model = -1;
        double xLeft = 0.0, xRight = 0.0; // the paint's bands
        double lobeFloor = 0.0;           // how far reflections are drawn
        std::vector<Component> comps;
        std::vector<int> colStart;
        std::vector<LayerLight> layers;
        std::vector<unsigned char> worked; // per column: 1 where its light is worked out (the others hold none)

        bool operator==(const Inputs& o) const {
            // Bit for bit where the values are the light's own: a cached copy must be the same light.
            auto same = [](const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; };
            return scale == o.scale && firstColumn == o.firstColumn && columns == o.columns &&
                   sensorHeight == o.sensorHeight && generatorWidth == o.generatorWidth &&
                   sensorWidth == o.sensorWidth && speckle == o.speckle && materials == o.materials &&
                   model == o.model && xLeft == o.xLeft && xRight == o.xRight && lobeFloor == o.lobeFloor &&
                   comps.size() == o.comps.size() && colStart == o.colStart && layers.size() == o.layers.size() &&
                   worked == o.worked &&
                   same(comps.data(), o.comps.data(), comps.size() * sizeof(Component)) &&
                   same(layers.data(), o.layers.data(), layers.size() * sizeof(LayerLight));
        }
        bool operator!=(const Inputs& o) const { return !(*this == o); }
    };
    // One optical column's light: sensor rows r0..r1 (r0 > r1: none) from entry `at` of `light`.
    struct Span {
        int r0 = 0, r1 = -1;
        size_t at = 0;
    };
    // What a column's light could be, told from its components without drawing it: the rows it would span
    // (r0 > r1: none) and bounds of its brightest pixel and of all of it, in gray.
    struct Reach {
        int r0 = 0, r1 = -1;
        double peak = 0.0, sum = 0.0;
    };

    Inputs now, last;
    bool lastValid = false;
    // This frame's light, per optical column from now.firstColumn: the delivered ones and the halo's reach.
    std::vector<Span> spans;
    std::vector<double> values; // gray
    // The light of the last inputs, once two frames alike brought them: a moving scene pays no copy.
    std::vector<Span> keptSpans;
    std::vector<double> keptValues;
    bool kept = false;

    // This frame's light from `now`: the last one's while the inputs stay the same.
    void run();
    // Each column's reach from `now` (whether it is worked out or not), per column from now.firstColumn.
    void reaches(std::vector<Reach>& out) const;
    std::vector<Reach> reach; // the frame's, for whoever chooses the worked columns
    // How far (sigmas) a component's light is drawn; a reflection's glossy lobe only where it rises above
    // `lobeFloor`. < 0: not drawn.
    static double drawnReach(bool ghost, const Component& c, double lobeFloor);

private:
    // Per sensor column: its layers' components and their Gaussian light over the rows (see columnGaussians).
    struct ColumnGaussians {
        bool valid = false;
        int r0 = 0, r1 = -1;
        double lobeFloor = 0.0;
        std::vector<int> count;    // per layer: its components
        std::vector<bool> ghost;   // per layer
        std::vector<Component> comps;
        std::vector<int> lo, hi;   // per layer: rows drawn (lo > hi: none)
        std::vector<size_t> at;    // per layer: first entry in sums
        std::vector<double> sums;
    };
    // Speckle lattice edges lately used (see latticeEdge).
    struct LatticeEdge {
        const float* table = nullptr;
        uint32_t seed = 0;
        int64_t a = 0, b0 = 0;
        uint64_t used = 0;
        std::vector<double> v;
    };

    // The rows column u's light spans (false: none).
    bool rowsOf(int u, int* r0, int* r1) const;
    void columnLight(int u);
    const ColumnGaussians& columnGaussians(int u, int r0, int r1, const float* cdfT);
    void addLayerLight(const LayerLight& l, int u, int lo, int hi, int r0, const double* gauss, const float* ntab,
                       double* out);
    const double* latticeEdge(const float* ntab, uint32_t seed, int64_t a, int64_t b0, size_t cells);

    std::vector<ColumnGaussians> gaussians_;
    LatticeEdge latticeEdges_[8];
    uint64_t latticeClock_ = 0;
    std::vector<double> edgeBuf_;
    std::vector<double> layerBuf_;

    // Whether `now` is what the last frame's light was worked out from; `now` becomes the last inputs.
    bool unchanged() {
        const bool same = lastValid && now == last;
        if (!same) {
            last = now;
            lastValid = true;
            kept = false;
        }
        return same;
    }
};

} // namespace qcam

#endif
