// Internal records of the scene renderer, shared by its stages and their files.
#ifndef QUARRIN_SCENE_RENDERER_PARTS_H
#define QUARRIN_SCENE_RENDERER_PARTS_H

#include "SceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace qcam {

namespace scene {

constexpr double kPi = 3.14159265358979323846;

struct ModelTraits {
    double zMin, zMax;     // default Z range, mm
    double sensitivity;    // sensor response relative to the RX11's at the same analog gain
    double response;       // peak gray per ms at effective gain 1, level 1, for a white diffuse surface
                           // facing the camera at the floor's distance
    double sigma;          // line cross-section on the floor, px
    double psf;            // the lens's own blur, px
    double rayleigh;       // laser sheet's Rayleigh range, share of the Z range
    double defocus;        // camera blur sigma (px) per unit of |1 - focus distance / distance|
    double grain;          // speckle grain, px
};

const ModelTraits& modelTraits(int model);

inline double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

inline uint64_t key(uint32_t seed, uint64_t frame, uint64_t a, uint64_t b) {
    return mix(mix(mix(mix(seed) ^ frame) ^ a) ^ b);
}

// Standard normal samples shared by every device; rows pick a seeded window out of it.
constexpr int kNoiseBits = 16;
constexpr uint32_t kNoiseMask = (1u << kNoiseBits) - 1u;
constexpr int kNoiseTail = 4096; // repeats the head so a row reads one contiguous window
constexpr int kFullScale = 4095; // the ADC's largest count, 1/16 gray
const std::vector<float>& noiseTable();

// Half-space n.p <= d bounding a convex solid; n is the outward normal.
struct Plane {
    double n[3];
    double d;
};

enum MaterialId {
    kPlate = 0,     // bead-blasted aluminium plate
    kBelt,          // light grey conveyor belt
    kAluminium,     // machined aluminium
    kSteel,         // turned steel
    kPlastic,       // white translucent plastic
    kCeramic,       // ceramic gauge block
    kPolished,      // polished steel
    kPaint,         // painted strips on the belt
    kAnodized,      // black anodised aluminium
    kMaterialCount
};

// The optical rows a frame delivers. Its truth's light-based flags and other lines are judged from these rows
// alone; an edge on the sensor's edge cuts nothing, as the full frame's do not.
struct RegionRows {
    int first = 0, last = -1;  // optical rows delivered
    bool cutTop = false, cutBottom = false;
    double top = -HUGE_VAL, bottom = HUGE_VAL; // first - 0.5 and last + 0.5 where they cut

    // Whether a line centred at optical row v lies in the region.
    bool holds(double v) const { return v >= top && v <= bottom; }
    bool operator==(const RegionRows& o) const {
        return first == o.first && last == o.last && cutTop == o.cutTop && cutBottom == o.cutBottom;
    }
    bool operator!=(const RegionRows& o) const { return !(*this == o); }
};

inline RegionRows regionRows(const FrameRequest& r) {
    RegionRows rows;
    const int a = opticalRow(r, 0), b = opticalRow(r, r.height - 1);
    rows.first = std::min(a, b);
    rows.last = std::max(a, b);
    rows.cutTop = rows.first > 0;
    rows.cutBottom = rows.last < r.sensorHeight - 1;
    if (rows.cutTop) rows.top = rows.first - 0.5;
    if (rows.cutBottom) rows.bottom = rows.last + 0.5;
    return rows;
}

} // namespace scene

struct SceneFrameGenerator::Material {
    double reflectance;  // diffuse, 0.02 .. 0.95
    double speckle;      // speckle contrast, 0.1 .. 0.5
    double specular;     // mirror share: glint lobe and reflections seen in the surface
    double roughness;    // rms slope of the glint lobe, rad
    double translucency; // mean depth light travels below the surface, mm (0: opaque)
    bool painted;        // reflectance follows the strip pattern
};

struct SceneFrameGenerator::Solid {
    bool cylinder = false;
    scene::Plane planes[8];
    int planeCount = 0;
    double cx = 0, cz = 0, r = 0, y0 = 0, y1 = 0; // cylinder lying along Y
    int material = scene::kAluminium;
    double shift = 0.0;        // travel of the solid: its own coordinate along Y is p.y - shift
    double yMin = 0, yMax = 0; // extent along the travel, for quick rejection
    // Slopes X / Z of the laser rays that can meet it (the rays leave the sensor origin in the laser plane),
    // with a margin far beyond rounding; unbounded where not worked out.
    double slopeMin = -HUGE_VAL, slopeMax = HUGE_VAL;
    double xMin = -HUGE_VAL, xMax = HUGE_VAL; // extent across the travel, with the same margin
    double zMin = -HUGE_VAL, zMax = HUGE_VAL; // and in depth

    // Interval of o + t d inside the solid, clipped to [t0, t1]; normal and index of the entry face
    // (planes by index, 14 an end cap, 15 the curved surface).
    bool clip(const double* o, const double* d, double t0, double t1, double* tin, double* tout, double* normal,
              int* face) const {
        double a = t0, b = t1;
        double nIn[3] = {0, 0, 0};
        int fIn = -1;
        if (!cylinder) {
            for (int i = 0; i < planeCount; ++i) {
                const scene::Plane& p = planes[i];
                const double num = p.d - scene::dot(p.n, o);
                const double den = scene::dot(p.n, d);
                if (den == 0.0) {
                    if (num < 0.0) return false;
                    continue;
                }
                const double t = num / den;
                if (den < 0.0) {
                    if (t > a) {
                        a = t;
                        std::memcpy(nIn, p.n, sizeof nIn);
                        fIn = i;
                    }
                } else if (t < b) {
                    b = t;
                }
                if (a > b) return false;
            }
        } else {
            // Curved surface in X-Z.
            const double ox = o[0] - cx, oz = o[2] - cz;
            const double qa = d[0] * d[0] + d[2] * d[2];
            const double qb = 2.0 * (ox * d[0] + oz * d[2]);
            const double qc = ox * ox + oz * oz - r * r;
            bool fromSide = true;
            if (qa == 0.0) {
                if (qc > 0.0) return false;
            } else {
                const double disc = qb * qb - 4.0 * qa * qc;
                if (disc < 0.0) return false;
                const double sq = std::sqrt(disc);
                const double ta = (-qb - sq) / (2.0 * qa), tb = (-qb + sq) / (2.0 * qa);
                if (ta > a) a = ta;
                if (tb < b) b = tb;
                if (a > b) return false;
            }
            // End caps.
            if (d[1] == 0.0) {
                if (o[1] < y0 || o[1] > y1) return false;
            } else {
                double ta = (y0 - o[1]) / d[1], tb = (y1 - o[1]) / d[1];
                if (ta > tb) std::swap(ta, tb);
                if (ta > a) {
                    a = ta;
                    fromSide = false;
                }
                if (tb < b) b = tb;
                if (a > b) return false;
            }
            if (fromSide) {
                const double px = o[0] + a * d[0] - cx, pz = o[2] + a * d[2] - cz;
                const double len = std::sqrt(px * px + pz * pz);
                if (len > 0.0) {
                    nIn[0] = px / len;
                    nIn[2] = pz / len;
                }
                fIn = 15;
            } else {
                nIn[1] = d[1] > 0.0 ? -1.0 : 1.0;
                fIn = 14;
            }
        }
        *tin = a;
        *tout = b;
        if (normal) std::memcpy(normal, nIn, sizeof nIn);
        if (face) *face = fIn;
        return true;
    }
};

// One laser ray and what it meets.
struct SceneFrameGenerator::Hit {
    double phi = 0.0;
    double dx = 0.0, dz = 1.0; // direction of the ray: sin and cos of phi
    bool lit = false;      // the ray meets a surface from its front
    bool seen = false;     // the camera sees that point, inside the image's one-to-one distortion range
    bool imaged = false;   // lit, facing the camera and inside the image's range: `seen` says if nothing hides it
    int solid = -2;        // -1 the floor, -2 nothing
    int face = -2;         // solid * 16 + face index; -1 the floor
    double p[3] = {0, 0, 0};
    double n[3] = {0, 0, 0};
    double u = 0.0, v = 0.0;
    double range = 0.0;    // distance from the laser
    double camDist = 0.0;
    double cosIn = 0.0, cosView = 0.0;
    double shade = 0.0;    // light sent to the camera per unit fan angle, before painted patterns
    double sigma = 1.0;    // cross-section, rows
    double rowsPerMm = 1.0; // image rows per mm of travel along the surface (signed)
    double ssShift = 0.0, ssSigma = 0.0, ssShare = 0.0; // light coming back from below the surface
    int run = -1;
    bool usable() const { return lit && seen; }
};

// A laser ray that ends on the ground, as the camera images it and as the ground sends its light back.
struct SceneFrameGenerator::GroundRay {
    enum State : uint8_t { kEmpty, kOutside, kImaged, kDescribed };
    uint64_t phi = 0, dx = 0, dz = 0; // the ray, bit for bit
    uint32_t stamp = 0;
    State state = kEmpty;             // kOutside: not imaged; kImaged: u, v; kDescribed: and the rest
    double u = 0.0, v = 0.0;
    double shade = 0.0, sigma = 0.0, rowsPerMm = 0.0, ssShift = 0.0, ssSigma = 0.0, ssShare = 0.0;
};

// A face (or the floor) that shows a mirror image of the line.
struct SceneFrameGenerator::Mirror {
    scene::Plane plane;
    int solid;
    int face;
    double ks;    // share of the light it mirrors
    double slope; // rms slope of the face, rad
};

// Gaussian light of one piece of line inside one column.
struct SceneFrameGenerator::Component {
    float v;       // centre row, optical
    float sigma;   // rows
    float power;   // gray x rows per ms at effective gain 1 and laser level 1
};

// The light one surface (or one mirror image of it) brings into one column.
struct SceneFrameGenerator::Layer {
    int first = 0, count = 0; // components
    int run = -1;             // run of the line; for a reflection the run it shows
    int solid = -1;
    int material = 0;
    bool ghost = false;
    uint32_t seed = 0;        // speckle field of the surface
    float vRef = 0.0f;        // row where the surface crosses the laser plane
    float rowsPerMm = 1.0f;   // image rows per mm of travel across the line (signed)
    float yObj = 0.0f;        // the surface's own travel coordinate at the laser plane, mm
    float xObj = 0.0f;        // its coordinate across the travel, mm
    double power = 0.0;            // all its light
    double vSurface = 0.0;         // centre of the surface's light over the column (what the truth takes)
    double camDist = 0.0;
    double vMin = 0.0, vMax = 0.0; // rows the surface's line spans inside the column
};

// A piece of line clipped to one column, before the pieces are grouped into layers.
struct SceneFrameGenerator::Piece {
    int col;
    uint32_t key;          // layer within the column: run and solid, or mirror and run
    Component light;       // light leaving the surface
    Component below;       // light coming back from below a translucent surface (power 0: none)
    double vSurface;       // surface row of the piece (the truth's)
    double weight;         // all its light, for the truth
    float vLo, vHi;        // rows the piece spans
    int run, solid, material;
    bool ghost;
    float rowsPerMm, xObj; // where its surface has travelled is its solid's: planeTravel()
    double camDist;
};

// Fixed patterns of one sensor: gain and offset of its pixels and columns, its hot pixels.
struct SceneFrameGenerator::SensorPattern {
    int width = 0, height = 0;
    std::vector<float> columnOffset;     // N(0, 1) per sensor column
    std::vector<uint32_t> offsetWindow;  // per sensor row: window into the noise table for pixel offsets
    std::vector<uint32_t> gainWindow;    // per sensor row: the same for pixel gains
    std::vector<uint64_t> hotBits;       // candidate hot pixels, one bit per pixel
    std::vector<int> hotRow;             // first entry of each sensor row in `hot`; size height + 1
    struct HotPixel {
        int u;
        float rate;  // dark signal, gray per ms at effective gain 1
        float rank;  // in use while rank < hot-pixel strength / kMaxEffect
    };
    std::vector<HotPixel> hot;
    // The same pixels by column, then row: a lit column finds its few at once instead of testing every row.
    struct HotDown {
        int v, index; // sensor row, entry in `hot`
    };
    std::vector<HotDown> hotDown;
    std::vector<int> hotColumn; // first entry of each sensor column in `hotDown`; size width + 1
};

} // namespace qcam

#endif
