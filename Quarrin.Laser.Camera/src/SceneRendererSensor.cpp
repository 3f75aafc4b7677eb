// The sensor: the line's light on the pixels with speckle and painted patterns, ambient light, noise, the
// sensor's fixed patterns, hot pixels, blooming, the ADC and the camera's tone curve.
#include "SceneRenderer.h"

#include "ColumnsStage.h"
#include "Halo.h"
#include "LightStage.h"
#include "SceneStage.h"
#include "SensorStage.h"
#include "TraceStage.h"
#include "SceneRendererKernels.h"
#include "SceneRendererParts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

using namespace scene;

namespace {

constexpr double kReach = 4.0; // a line's light is drawn out to this many sigmas (all but 6e-5 of it)

// The lens's point-spread tail by model: share of the light in the tail and its fall-off length, px. Short
// lenses of wide fields scatter more and further; a few per cent over a few pixels is what machine-vision
// lenses show around a saturated spot. The line's own width already holds the narrow core of the spread.
struct OpticsTail {
    double share, length;
};
constexpr OpticsTail kTails[4] = {{0.03, 3.0}, {0.025, 3.0}, {0.04, 4.0}, {0.03, 3.0}}; // RX11, RX12, RX13, other
constexpr double kHaloFloor = 0.25;   // gray, and at least the frame's read noise: fainter halo is not drawn
// The drawn light's own check of the "several lines" flag: the line is the rows around its brightest pixel down
// to a share of that peak, at most some rows beyond its saturated ones; light within the search rows beside it,
// or brighter than its peak anywhere in the column, makes the column ambiguous.
constexpr double kLineEdge = 0.01;
constexpr int kLineRows = 8;
constexpr double kSearchWindow = 20.0; // rows, as the truth's flags
constexpr double kBesideShare = 0.02;
constexpr double kSeenLight = 1.0; // gray: fainter light beside a line is no light an 8-bit image shows
// Speckle field of a surface: normal samples on a lattice of grain-sized cells, interpolated between them.
inline double lattice(const float* table, uint32_t seed, int64_t a, int64_t b) {
    uint32_t h = seed ^ (uint32_t(a) * 0x9e3779b1u) ^ (uint32_t(b) * 0x85ebca77u);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return table[h & kNoiseMask];
}

// std::floor as an integer, inline: the library call costs more than the rest of a row's speckle. x finite.
inline int64_t floorOf(double x) {
    const int64_t t = int64_t(x);
    return double(t) > x ? t - 1 : t;
}

double levelOf(double power) {
    if (!(power > 0.0)) return 0.0;
    return power <= 1.0 ? power : 1.0 + 0.6 * (power - 1.0);
}

} // namespace

// A reflection's glossy lobe is wide and faint: it stops where its light falls below the frame's noise floor,
// and is not drawn at all when its peak does.
double SceneFrameGenerator::drawnReach(const Layer& l, const Component& c) const {
    if (!l.ghost) return kReach;
    const double peak = c.power / (std::sqrt(2.0 * kPi) * c.sigma);
    if (!(peak > lobeFloor_)) return -1.0;
    return std::min(kReach, std::sqrt(2.0 * std::log(peak / lobeFloor_)));
}

// Lattice values of a surface's speckle field along cell edge a, cells b0 .. b0 + cells - 1. Columns a grain
// apart share their edges and a line moves little from column to column: the last few edges are kept, a few
// cells beyond what was asked, and the pointer holds until two more edges are asked for.
const double* SceneFrameGenerator::latticeEdge(const float* ntab, uint32_t seed, int64_t a, int64_t b0, size_t cells) {
    ++latticeClock_;
    LatticeEdge* oldest = &latticeEdges_[0];
    for (LatticeEdge& e : latticeEdges_) {
        if (e.seed == seed && e.a == a && e.table == ntab && e.b0 <= b0 && b0 + int64_t(cells) <= e.b0 + int64_t(e.v.size())) {
            e.used = latticeClock_;
            return e.v.data() + (b0 - e.b0);
        }
        if (e.used < oldest->used) oldest = &e;
    }
    constexpr int64_t kMargin = 8;
    LatticeEdge& e = *oldest;
    e.seed = seed;
    e.a = a;
    e.table = ntab;
    e.b0 = b0 - kMargin;
    e.used = latticeClock_;
    e.v.resize(cells + 2 * size_t(kMargin));
    for (size_t j = 0; j < e.v.size(); ++j) e.v[j] = lattice(ntab, seed, a, e.b0 + int64_t(j));
    return e.v.data() + kMargin;
}

// The Gaussian light of the layers of sensor column u over rows r0..r1, before the surfaces' speckle and paint:
// its components integrated over each pixel's height. The components of most columns are the last frame's
// (a surface moving along its own travel keeps its line): their light is the one kept.
const SceneFrameGenerator::ColumnGaussians& SceneFrameGenerator::columnGaussians(int u, int r0, int r1, const float* cdfT) {
    ColumnGaussians& g = gaussians_[size_t(u)];
    const int l0 = columns_->now.colStart[size_t(u)], l1 = columns_->now.colStart[size_t(u) + 1];
    bool same = g.valid && g.r0 == r0 && g.r1 == r1 && g.lobeFloor == lobeFloor_ && g.count.size() == size_t(l1 - l0);
    for (int li = l0, at = 0; li < l1 && same; ++li) {
        const Layer& l = columns_->now.layers[size_t(li)];
        const size_t j = size_t(li - l0);
        same = g.count[j] == l.count && g.ghost[j] == l.ghost &&
               std::memcmp(g.comps.data() + at, columns_->now.comps.data() + l.first, size_t(l.count) * sizeof(Component)) == 0;
        at += l.count;
    }
    if (same) return g;
    g.valid = true;
    g.r0 = r0;
    g.r1 = r1;
    g.lobeFloor = lobeFloor_;
    g.count.clear();
    g.ghost.clear();
    g.comps.clear();
    g.lo.clear();
    g.hi.clear();
    g.at.clear();
    g.sums.clear();
    const GaussianKernel cdf = gaussianKernel();
    for (int li = l0; li < l1; ++li) {
        const Layer& l = columns_->now.layers[size_t(li)];
        g.count.push_back(l.count);
        g.ghost.push_back(l.ghost);
        g.comps.insert(g.comps.end(), columns_->now.comps.begin() + l.first, columns_->now.comps.begin() + l.first + l.count);
        int lo = r1 + 1, hi = r0 - 1;
        auto rowsOf = [&](const Component& c, int* ra, int* rb) {
            const double reach = drawnReach(l, c);
            *ra = reach < 0.0 ? r1 + 1 : std::max(r0, int(std::ceil(c.v - reach * c.sigma - 1.0)));
            *rb = reach < 0.0 ? r0 - 1 : std::min(r1, int(std::floor(c.v + reach * c.sigma + 1.0)));
        };
        for (int k = l.first; k < l.first + l.count; ++k) {
            int ra, rb;
            rowsOf(columns_->now.comps[size_t(k)], &ra, &rb);
            lo = std::min(lo, ra);
            hi = std::max(hi, rb);
        }
        g.lo.push_back(lo);
        g.hi.push_back(hi);
        g.at.push_back(g.sums.size());
        if (lo > hi) continue;
        g.sums.resize(g.sums.size() + size_t(hi - lo + 1), 0.0);
        double* sums = g.sums.data() + g.at.back();
        for (int k = l.first; k < l.first + l.count; ++k) {
            // Light of the Gaussian over each pixel's height: differences of its distribution.
            const Component& c = columns_->now.comps[size_t(k)];
            int ra, rb;
            rowsOf(c, &ra, &rb);
            if (ra > rb) continue;
            edgeBuf_.resize(size_t(rb - ra + 2));
            cdf({cdfT, c.v, 1.0 / c.sigma, c.power, ra, rb - ra + 1}, edgeBuf_.data(), sums + (ra - lo));
        }
    }
    return g;
}

// The light layer l brings into sensor column u, rows lo..hi, added to `out` (indexed from r0): its Gaussian
// light `gauss` (indexed from lo) with the speckle and paint tied to the surface.
void SceneFrameGenerator::addLayerLight(const Layer& l, int u, int lo, int hi, int r0, const double* gauss,
                                        const float* ntab, double* out) {
    const ModelTraits& traits = modelTraits(model_);
    const double a = u / traits.grain;
    const int64_t ia = int64_t(std::floor(a));
    const double fa = a - double(ia);
    const double wa = (1.0 - fa) * (1.0 - fa) + fa * fa;
    const int rows = hi - lo + 1;
    const Material& m = materialInfo(l.material);
    const double contrast = m.speckle * fx_.speckle;
    // Speckle integrated over a pixel is gamma distributed with shape 1 / contrast^2: the Gaussian field
    // is mapped onto it (Wilson-Hilferty), which keeps its mean and contrast and gives it the skew and
    // the dark holes of real speckle.
    const double whA = 1.0 - contrast * contrast / 9.0, whB = contrast / 3.0;
    // The layer's light as the surface shapes it: the Gaussian light until speckle or paint change it.
    double* light = layerBuf_.data() + (lo - r0);
    const double* shaped = gauss;
    // Speckle and paint belong to the surface: its own travel coordinate across the line.
    auto across = [&](int k) { return double(l.yObj) * l.rowsPerMm + (lo + k - l.vRef); };
    if (contrast > 0.0) {
        // Rows run along the field through consecutive cells: every lattice value they need is fetched
        // first, independently of the others, as each fetch misses the cache.
        const int64_t ib0 = floorOf(across(0) / traits.grain);
        const size_t cells = size_t(floorOf(across(rows - 1) / traits.grain) - ib0) + 2;
        const double* edge0 = latticeEdge(ntab, l.seed, ia, ib0, cells);
        const double* edge1 = latticeEdge(ntab, l.seed, ia + 1, ib0, cells);
        speckleKernel()({edge0, edge1, double(l.yObj) * l.rowsPerMm, traits.grain, l.vRef, lo, ib0, fa, wa, whA, whB, rows},
                        shaped, light);
        shaped = light;
    }
    if (m.painted) {
        const double band = paintBand();
        int64_t cachedBand = INT64_MIN;
        double rho = 0.0;
        for (int k = 0; k < rows; ++k) {
            const double y = across(k) / l.rowsPerMm;
            const int64_t b = floorOf(y / band);
            if (b != cachedBand) {
                rho = reflectanceAt(l.material, l.xObj, y);
                cachedBand = b;
            }
            light[k] = shaped[k] * rho;
        }
        shaped = light;
    }
    double* col = out + (lo - r0);
    for (int k = 0; k < rows; ++k) col[k] += shaped[k];
}

void SceneFrameGenerator::drawImage(const FrameRequest& request, unsigned char* dst) {
    SensorStage::Device device;
    device.model = model_;
    device.seed = deviceSeed_;
    device.width = sensorW_;
    device.height = sensorH_;
    device.cx = cal_.cameraMatrix[2];
    device.cy = cal_.cameraMatrix[5];
    device.ambient = ambient_;
    device.noise = fx_.noise;
    device.hotPixels = fx_.hotPixels;
    device.blooming = fx_.blooming;
    SensorFrame f(*sensor_, request, device);
    sensor_->begin(f, request);
    sensor_->drawBackground(f, dst);

    haloFlags_.assign(size_t(f.W), 0);
    if (halo_) halo_->active = false;
    const double scale = f.expMs * f.gain * levelOf(request.laserPower);
    if (!(scale > 0.0) || columns_->now.layers.empty()) return;
    const double floorLight = std::max(kHaloFloor, f.readSigma);
    lobeFloor_ = floorLight / scale;
    flagReflections(request);
    const OpticsTail& tail = kTails[model_ >= 0 && model_ < 3 ? model_ : 3];
    const double share = std::min(0.5, tail.share * fx_.glints);
    // Light beyond the delivered columns throws its halo into them, as on the full frame.
    const int reach = share > 0.0 ? Halo::reachOf(tail.length) : 0;
    const int u0 = opticalColumn(request, 0);
    light_->now.firstColumn = (request.mirrorHorizontal != kCalibratedMirrorHorizontal ? u0 - (f.W - 1) : u0) - reach;
    const bool unchanged = lightUnchanged(f, scale, f.W + 2 * reach);
    if (unchanged && light_->kept) {
        light_->spans = light_->keptSpans;
        light_->values = light_->keptValues;
    } else {
        light_->spans.assign(size_t(f.W + 2 * reach), LightStage::Span{});
        light_->values.clear();
        for (int k = 0; k < f.W + 2 * reach; ++k) columnLight(f, light_->now.firstColumn + k, scale);
        // Kept from the second frame alike on: a moving scene pays no copy.
        if (unchanged) {
            light_->keptSpans = light_->spans;
            light_->keptValues = light_->values;
            light_->kept = true;
        }
    }
    if (share > 0.0) {
        if (!halo_) halo_ = std::make_unique<Halo>();
        halo_->reset(f.W + 2 * reach, f.sh, tail.length, floorLight, light_->now.firstColumn);
        if (halo_->takeFrom(*light_, columns_->now.truthV, sensorW_, share))
            halo_->flagShifts(request, *light_, sensorW_, haloFlags_);
    }
    flagDrawnLight(f);
    for (int i = 0; i < f.W; ++i) drawColumnLight(f, i, dst);
}

// Columns whose light before noise (the lines', reflections', light from below surfaces and the halo, held at
// full scale) holds more than the line: light beside it within the search rows above a share of the line's,
// or a brighter light farther away. Whatever brings it: another line, a reflection, a glint's glare. The
// line's own tail stays below a gray a pixel.
void SceneFrameGenerator::flagDrawnLight(const SensorFrame& f) {
    const double clip = kFullScale / 16.0;
    const bool halo = halo_ && halo_->active;
    for (int i = 0; i < f.W; ++i) {
        if (haloFlags_[size_t(i)] & kTruthSeveral) continue;
        const int u = opticalColumn(f.request, i), k = u - light_->now.firstColumn;
        if (u < 0 || u >= sensorW_ || k < 0 || k >= int(light_->spans.size())) continue;
        const double v = columns_->now.truthV[size_t(u)];
        if (!std::isfinite(v) || (flags_[size_t(u)] & kTruthSeveral)) continue;
        const LightStage::Span& s = light_->spans[size_t(k)];
        int lo = s.r0, hi = s.r1, h0 = 0, h1 = -1;
        if (halo && halo_->rowsOf(k, &h0, &h1)) {
            lo = s.r0 <= s.r1 ? std::min(lo, h0) : h0;
            hi = s.r0 <= s.r1 ? std::max(hi, h1) : h1;
        }
        if (lo > hi) continue;
        // The column's light with its halo, held at full scale, once per row: the searches below read it often.
        colBuf_.assign(size_t(hi - lo + 1), 0.0);
        double* col = colBuf_.data() - lo;
        if (s.r0 <= s.r1) std::copy(light_->values.data() + s.at, light_->values.data() + s.at + (s.r1 - s.r0 + 1), col + s.r0);
        if (halo) {
            const int f0 = std::max(lo, halo_->fieldLo[size_t(k)]), f1 = std::min(hi, halo_->fieldHi[size_t(k)]);
            const float* e = halo_->column(k);
            for (int r = f0; r <= f1; ++r) col[r] += double(e[r]);
        }
        for (int r = lo; r <= hi; ++r) col[r] = std::min(col[r], clip);
        auto at = [&](int r) { return col[r]; };
        const int c = int(std::lround(v));
        int top = std::max(lo, std::min(hi, c));
        for (int r = std::max(lo, c - 3); r <= std::min(hi, c + 3); ++r)
            if (at(r) > at(top)) top = r;
        const double peak = at(top);
        if (!(peak > 0.0)) continue;
        int a = top, b = top;
        while (a > lo && at(a - 1) >= clip) --a;
        while (b < hi && at(b + 1) >= clip) ++b;
        const int a0 = a, b0 = b;
        while (a > lo && a0 - a < kLineRows && at(a - 1) > kLineEdge * peak) --a;
        while (b < hi && b - b0 < kLineRows && at(b + 1) > kLineEdge * peak) ++b;
        double line = 0.0, beside = 0.0, far = 0.0;
        for (int r = a; r <= b; ++r) line += col[r];
        for (int r = lo; r <= hi; ++r) {
            if (r >= a && r <= b) continue;
            const double l = col[r] - kSeenLight;
            if (std::fabs(r - v) <= kSearchWindow)
                beside += std::max(0.0, l);
            else
                far = std::max(far, l);
        }
        if (beside > kBesideShare * line || far > peak) haloFlags_[size_t(i)] |= kTruthSeveral;
    }
}

// Whether the line's light on the pixels is what the last frame drew (a static scene under the same
// exposure): the same components and surfaces in the same columns. A change forgets the kept light.
bool SceneFrameGenerator::lightUnchanged(const SensorFrame& f, double scale, int columns) {
    LightStage::Inputs& in = light_->now;
    in.scale = scale;
    in.columns = columns;
    in.sensorHeight = f.sh;
    in.generatorWidth = sensorW_;
    in.sensorWidth = f.request.sensorWidth;
    in.speckle = fx_.speckle;
    in.materials = fx_.materials;
    in.model = model_;
    in.xLeft = xLeft_;
    in.xRight = xRight_;
    in.lobeFloor = lobeFloor_;
    in.comps = columns_->now.comps;
    in.colStart = columns_->now.colStart;
    in.layers.resize(columns_->now.layers.size());
    for (size_t i = 0; i < columns_->now.layers.size(); ++i) {
        const Layer& l = columns_->now.layers[i];
        in.layers[i] = {l.first, l.count, l.material, l.seed, l.vRef, l.rowsPerMm, l.yObj, l.xObj};
    }
    return light_->unchanged();
}

// The line's light in optical column u on the pixels, before their gain and noise, kept in light_->values.
void SceneFrameGenerator::columnLight(const SensorFrame& f, int u, double scale) {
    const FrameRequest& request = f.request;
    if (u < 0 || u >= request.sensorWidth || u >= sensorW_) return;
    const int l0 = columns_->now.colStart[size_t(u)], l1 = columns_->now.colStart[size_t(u) + 1];
    if (l0 == l1) return;
    double lo = 1e300, hi = -1e300;
    for (int li = l0; li < l1; ++li) {
        const Layer& l = columns_->now.layers[size_t(li)];
        for (int k = l.first; k < l.first + l.count; ++k) {
            const Component& c = columns_->now.comps[size_t(k)];
            const double reach = drawnReach(l, c);
            if (reach < 0.0) continue;
            lo = std::min(lo, double(c.v) - reach * c.sigma - 1.0);
            hi = std::max(hi, double(c.v) + reach * c.sigma + 1.0);
        }
    }
    const int r0 = std::max(0, int(std::ceil(lo))), r1 = std::min(f.sh - 1, int(std::floor(hi)));
    if (r0 > r1) return;
    const size_t span = size_t(r1 - r0 + 1);
    LightStage::Span& s = light_->spans[size_t(u - light_->now.firstColumn)];
    s.r0 = r0;
    s.r1 = r1;
    s.at = light_->values.size();
    // Appended: the frame's light keeps its capacity and is not cleared first. The layers add up in place.
    light_->values.resize(s.at + span, 0.0);
    double* col = light_->values.data() + s.at;
    layerBuf_.resize(span);
    if (gaussians_.size() != size_t(sensorW_)) gaussians_.assign(size_t(sensorW_), ColumnGaussians{});
    const ColumnGaussians& g = columnGaussians(u, r0, r1, normalCdfTable());
    for (int li = l0; li < l1; ++li) {
        const size_t j = size_t(li - l0);
        if (g.lo[j] <= g.hi[j]) addLayerLight(columns_->now.layers[size_t(li)], u, g.lo[j], g.hi[j], r0, g.sums.data() + g.at[j], f.noise, col);
    }
    for (size_t k = 0; k < span; ++k) col[k] *= scale;
}

// The light of column i with its halo, on the pixels.
void SceneFrameGenerator::drawColumnLight(const SensorFrame& f, int i, unsigned char* dst) {
    const FrameRequest& request = f.request;
    const int u = opticalColumn(request, i), k = u - light_->now.firstColumn;
    const LightStage::Span& s = light_->spans[size_t(k)];
    int r0 = s.r0, r1 = s.r1;
    int h0 = 0, h1 = -1;
    const bool halo = halo_ && halo_->rowsOf(k, &h0, &h1);
    if (halo) {
        r0 = s.r0 <= s.r1 ? std::min(r0, h0) : h0;
        r1 = s.r0 <= s.r1 ? std::max(r1, h1) : h1;
    }
    if (r0 > r1 || u < 0 || u >= request.sensorWidth) return;
    const size_t n = size_t(r1 - r0 + 1);
    // Without a halo the column's light is read where it lies.
    const double* light = light_->values.data() + s.at;
    if (halo) {
        colBuf_.resize(n);
        double* sum = colBuf_.data();
        if (s.r0 <= s.r1) {
            std::fill(sum, sum + (s.r0 - r0), 0.0);
            std::copy(light, light + size_t(s.r1 - s.r0 + 1), sum + (s.r0 - r0));
            std::fill(sum + (s.r1 - r0 + 1), sum + n, 0.0);
        } else {
            std::fill(sum, sum + n, 0.0);
        }
        for (int r = h0; r <= h1; ++r) sum[r - r0] += halo_->at(k, r);
        light = sum;
    }
    sensor_->drawColumn(f, i, u, light, r0, r1, dst);
}

} // namespace qcam
