// The lens's glare tail: the field of light it throws around the line and glints.
#ifndef QUARRIN_HALO_H
#define QUARRIN_HALO_H

#include "SceneRendererParts.h"

#include <cmath>
#include <vector>

namespace qcam {

// Light the lens's point-spread tail throws around strong light, over optical columns (from a first one) and
// sensor rows: a separable two-sided exponential cut at `reach` pixels and normalised to keep the light it
// spreads. A pixel's halo comes only from sources within `reach` of it, summed in an order fixed by optical
// columns, so that a region and a mirrored read-out show the same values as the full frame. Only the sources'
// neighbourhood is touched.
struct SceneFrameGenerator::Halo {
    int reach = 0;
    std::vector<float> weight; // 2 * reach + 1 taps
    std::vector<float> power;  // a^d, d = 0 .. reach: the taps before their norm
    std::vector<float> taps;   // the weights with 64 zeros before and after them
    float norm = 0.0f;
    struct Source {
        Source() {} // left unset: sources are written in place
        Source(int k_, int r_, double light_) : k(k_), r(r_), light(light_) {}
        int k, r; // column from the first one, sensor row
        double light;
        bool operator==(const Source& o) const { return k == o.k && r == o.r && light == o.light; }
    };
    struct Rows {
        int k, lo, hi;
        double least; // the caller's: light a row needs to count
        bool operator==(const Rows& o) const { return k == o.k && lo == o.lo && hi == o.hi; }
    };
    // What the field is spread from: a static scene's next frame brings the same and keeps its field.
    struct Inputs {
        int width = 0, height = 0;
        int origin = 0;      // optical column of the first one
        double length = 0.0; // fall-off length of the tail, px
        double floor = 0.0;  // light below this is not drawn
        std::vector<Source> sources; // by column, then row
        std::vector<Rows> wanted;
        bool operator==(const Inputs& o) const {
            return width == o.width && height == o.height && origin == o.origin && length == o.length &&
                   floor == o.floor && sources == o.sources && wanted == o.wanted;
        }
        bool operator!=(const Inputs& o) const { return !(*this == o); }
    };
    Inputs now;
    Inputs last;              // of the last frame
    bool lastSpread = false;  // the field is the spread of `last` (where it has sources)
    double weightsLength = -1.0; // the tail the weights are for
    std::vector<int> wantedAt; // per column: its entry in `now.wanted` (-1: none)
    bool active = false; // the field holds this frame's halo
    // Column by column: each column holds the rows that the light of the columns around it reaches.
    std::vector<float> field;
    std::vector<int> fieldLo, fieldHi; // per column: its rows in the field (lo > hi: none)
    std::vector<size_t> fieldAt;       // per column: its first entry in `field`
    std::vector<int> colLo, colHi; // per column: the rows with light above the floor (lo > hi: none)
    struct Run {
        int k, lo, top; // source column, sensor rows its light reaches along the column
        int c0, c1;     // the rows where it alone could lift the halo above the floor (c0 > c1: none)
        size_t at;      // first entry in `along`
    };
    std::vector<Run> runs;
    std::vector<float> along; // each source column's light spread along the column, times the norm
    std::vector<int> runOf;   // per column: its entry in `runs` (-1: no light)
    std::vector<int> blockLo, blockHi, rowsLo, rowsHi; // per block of columns: its light's rows, its field's
    std::vector<int> lifting; // columns before k whose own light may lift the halo above the floor
    std::vector<float> acc, lights;
    bool plain = false; // the plain loops, whatever the processor has

    // Out to five fall-off lengths the tail holds all but 0.7 % of its light; the cut keeps the work bounded.
    static int reachOf(double length) { return int(std::ceil(5.0 * length)); }
    // length: fall-off length of the tail, px; floorLight: gray below which nothing is drawn; firstColumn:
    // optical column of column 0.
    void reset(int w, int h, double length, double floorLight, int firstColumn = 0);
    void add(int k, int r, double light) { now.sources.push_back({k, r, light}); }
    // Rows lo..hi of column k are to be in the field even where the halo there is not drawn (columns in order).
    void want(int k, int lo, int hi, double least = 0.0) {
        wantedAt[size_t(k)] = int(now.wanted.size());
        now.wanted.push_back({k, lo, hi, least});
    }
    // Column k's pixels from row r0 on give the tail `share` of their light, those that give more than `faint`.
    void take(int k, int r0, double* light, int n, double share, double faint);
    // Asks for the rows a line finder takes column k's centre from: its light, held to `clip`, at a tenth of its
    // peak or more, from the first such row to the last.
    void wantLineRows(int k, int r0, const double* light, int n, double clip);
    void spread();
    // The tail's share of the frame's light (`light`'s columns are the field's) and the rows a finder takes the
    // centre from in the columns whose truth (per sensor column) holds a line inside the region's `rows`, judged
    // from those rows; spread(). False: no source.
    bool takeFrom(LightStage& light, const std::vector<double>& truthV, const scene::RegionRows& rows,
                  int sensorColumns, double share);
    // Marks in `flags` the delivered columns whose line centre the halo moves further than a finder's accuracy.
    void flagShifts(const FrameRequest& request, const LightStage& light, int sensorColumns,
                    std::vector<unsigned char>& flags) const;
    // Whether spread() runs the wider vector unit's loops on this processor (unless `plain`).
    static bool wideLoops();
    bool rowsOf(int k, int* lo, int* hi) const {
        if (!active || k < 0 || k >= now.width || colLo[size_t(k)] > colHi[size_t(k)]) return false;
        *lo = colLo[size_t(k)];
        *hi = colHi[size_t(k)];
        return true;
    }
    // Column k's field by sensor row (its rows: fieldLo[k] .. fieldHi[k]).
    const float* column(int k) const { return field.data() + fieldAt[size_t(k)] - fieldLo[size_t(k)]; }
    double at(int k, int r) const {
        if (!active || k < 0 || k >= now.width || r < fieldLo[size_t(k)] || r > fieldHi[size_t(k)]) return 0.0;
        return field[fieldAt[size_t(k)] + size_t(r - fieldLo[size_t(k)])];
    }
};

} // namespace qcam

#endif
