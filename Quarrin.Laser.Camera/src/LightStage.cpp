// The line's light on the pixels: each column's Gaussian components with the speckle and paint of their surface.
#include "LightStage.h"

#include "SceneRendererKernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qcam {

using namespace scene;

namespace {

constexpr double kReach = 4.0; // a line's light is drawn out to this many sigmas (all but 6e-5 of it)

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

} // namespace

// A reflection's glossy lobe is wide and faint: it stops where its light falls below the frame's noise floor,
// and is not drawn at all when its peak does.
double SceneFrameGenerator::LightStage::drawnReach(bool ghost, const Component& c, double lobeFloor) {
    if (!ghost) return kReach;
    const double peak = c.power / (std::sqrt(2.0 * kPi) * c.sigma);
    if (!(peak > lobeFloor)) return -1.0;
    return std::min(kReach, std::sqrt(2.0 * std::log(peak / lobeFloor)));
}

void SceneFrameGenerator::LightStage::run() {
    const bool same = unchanged();
    if (same && kept) {
        spans = keptSpans;
        values = keptValues;
        return;
    }
    spans.assign(size_t(now.columns), Span{});
    values.clear();
    for (int k = 0; k < now.columns; ++k) columnLight(now.firstColumn + k);
    // Kept from the second frame alike on: a moving scene pays no copy.
    if (same) {
        keptSpans = spans;
        keptValues = values;
        kept = true;
    }
}

// Lattice values of a surface's speckle field along cell edge a, cells b0 .. b0 + cells - 1. Columns a grain
// apart share their edges and a line moves little from column to column: the last few edges are kept, a few
// cells beyond what was asked, and the pointer holds until two more edges are asked for.
const double* SceneFrameGenerator::LightStage::latticeEdge(const float* ntab, uint32_t seed, int64_t a, int64_t b0, size_t cells) {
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
const SceneFrameGenerator::LightStage::ColumnGaussians& SceneFrameGenerator::LightStage::columnGaussians(int u, int r0, int r1,
                                                                                                  const float* cdfT) {
    ColumnGaussians& g = gaussians_[size_t(u)];
    const int l0 = now.colStart[size_t(u)], l1 = now.colStart[size_t(u) + 1];
    bool same = g.valid && g.r0 == r0 && g.r1 == r1 && g.lobeFloor == now.lobeFloor && g.count.size() == size_t(l1 - l0);
    for (int li = l0, at = 0; li < l1 && same; ++li) {
        const LayerLight& l = now.layers[size_t(li)];
        const size_t j = size_t(li - l0);
        same = g.count[j] == l.count && g.ghost[j] == (l.ghost != 0) &&
               std::memcmp(g.comps.data() + at, now.comps.data() + l.first, size_t(l.count) * sizeof(Component)) == 0;
        at += l.count;
    }
    if (same) return g;
    g.valid = true;
    g.r0 = r0;
    g.r1 = r1;
    g.lobeFloor = now.lobeFloor;
    g.count.clear();
    g.ghost.clear();
    g.comps.clear();
    g.lo.clear();
    g.hi.clear();
    g.at.clear();
    g.sums.clear();
    const GaussianKernel cdf = gaussianKernel();
    for (int li = l0; li < l1; ++li) {
        const LayerLight& l = now.layers[size_t(li)];
        g.count.push_back(l.count);
        g.ghost.push_back(l.ghost);
        g.comps.insert(g.comps.end(), now.comps.begin() + l.first, now.comps.begin() + l.first + l.count);
        int lo = r1 + 1, hi = r0 - 1;
        auto rowsOf = [&](const Component& c, int* ra, int* rb) {
            const double reach = drawnReach(l.ghost, c, now.lobeFloor);
            *ra = reach < 0.0 ? r1 + 1 : std::max(r0, int(std::ceil(c.v - reach * c.sigma - 1.0)));
            *rb = reach < 0.0 ? r0 - 1 : std::min(r1, int(std::floor(c.v + reach * c.sigma + 1.0)));
        };
        for (int k = l.first; k < l.first + l.count; ++k) {
            int ra, rb;
            rowsOf(now.comps[size_t(k)], &ra, &rb);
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
            const Component& c = now.comps[size_t(k)];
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
void SceneFrameGenerator::LightStage::addLayerLight(const LayerLight& l, int u, int lo, int hi, int r0, const double* gauss,
                                                    const float* ntab, double* out) {
    const ModelTraits& traits = modelTraits(now.model);
    const double a = u / traits.grain;
    const int64_t ia = int64_t(std::floor(a));
    const double fa = a - double(ia);
    const double wa = (1.0 - fa) * (1.0 - fa) + fa * fa;
    const int rows = hi - lo + 1;
    const Material& m = materialInfo(l.material);
    const double contrast = m.speckle * now.speckle;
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
        const double band = paintBand(now.xLeft, now.xRight);
        int64_t cachedBand = INT64_MIN;
        double rho = 0.0;
        for (int k = 0; k < rows; ++k) {
            const double y = across(k) / l.rowsPerMm;
            const int64_t b = floorOf(y / band);
            if (b != cachedBand) {
                rho = reflectance(l.material, l.xObj, y, now.xLeft, now.xRight, now.materials);
                cachedBand = b;
            }
            light[k] = shaped[k] * rho;
        }
        shaped = light;
    }
    double* col = out + (lo - r0);
    for (int k = 0; k < rows; ++k) col[k] += shaped[k];
}

bool SceneFrameGenerator::LightStage::rowsOf(int u, int* r0, int* r1) const {
    if (u < 0 || u >= now.sensorWidth || u >= now.generatorWidth) return false;
    const int l0 = now.colStart[size_t(u)], l1 = now.colStart[size_t(u) + 1];
    if (l0 == l1) return false;
    double lo = 1e300, hi = -1e300;
    for (int li = l0; li < l1; ++li) {
        const LayerLight& l = now.layers[size_t(li)];
        for (int k = l.first; k < l.first + l.count; ++k) {
            const Component& c = now.comps[size_t(k)];
            const double reach = drawnReach(l.ghost, c, now.lobeFloor);
            if (reach < 0.0) continue;
            lo = std::min(lo, double(c.v) - reach * c.sigma - 1.0);
            hi = std::max(hi, double(c.v) + reach * c.sigma + 1.0);
        }
    }
    *r0 = std::max(0, int(std::ceil(lo)));
    *r1 = std::min(now.sensorHeight - 1, int(std::floor(hi)));
    return *r0 <= *r1;
}

void SceneFrameGenerator::LightStage::reaches(std::vector<Reach>& out) const {
    // The largest speckle factor: a field of table values, interpolated with weights adding up to one, is divided
    // by at most sqrt(1/4) to bring it back to unit variance.
    static const double fieldBound = [] {
        double m = 0.0;
        for (float x : noiseTable()) m = std::max(m, double(std::fabs(x)));
        return 2.0 * m;
    }();
    out.assign(size_t(now.columns), Reach{});
    for (int k = 0; k < now.columns; ++k) {
        const int u = now.firstColumn + k;
        Reach& r = out[size_t(k)];
        if (!rowsOf(u, &r.r0, &r.r1)) continue;
        for (int li = now.colStart[size_t(u)]; li < now.colStart[size_t(u) + 1]; ++li) {
            const LayerLight& l = now.layers[size_t(li)];
            const Material& m = materialInfo(l.material);
            const double contrast = m.speckle * now.speckle;
            double most = 1.0;
            if (contrast > 0.0) {
                const double t = std::max(0.0, 1.0 - contrast * contrast / 9.0 + contrast / 3.0 * fieldBound);
                most = t * t * t;
            }
            if (m.painted) most *= brightestReflectance(l.material, now.materials);
            double peak = 0.0, sum = 0.0;
            for (int q = l.first; q < l.first + l.count; ++q) {
                const Component& c = now.comps[size_t(q)];
                if (drawnReach(l.ghost != 0, c, now.lobeFloor) < 0.0) continue;
                // A pixel holds at most the Gaussian's density at its centre, the table's rounding aside.
                peak += double(c.power) * (std::min(1.0, 1.0 / (std::sqrt(2.0 * kPi) * double(c.sigma))) + 1e-4);
                sum += double(c.power) * (1.0 + 1e-4);
            }
            r.peak += most * peak;
            r.sum += most * sum;
        }
        r.peak *= now.scale * 1.001;
        r.sum *= now.scale * 1.001;
    }
}

// The line's light in optical column u on the pixels, before their gain and noise, kept in `values`.
void SceneFrameGenerator::LightStage::columnLight(int u) {
    const size_t w = size_t(u - now.firstColumn);
    if (w < now.worked.size() && !now.worked[w]) return;
    int r0 = 0, r1 = -1;
    if (!rowsOf(u, &r0, &r1)) return;
    const int l0 = now.colStart[size_t(u)], l1 = now.colStart[size_t(u) + 1];
    const size_t span = size_t(r1 - r0 + 1);
    Span& s = spans[size_t(u - now.firstColumn)];
    s.r0 = r0;
    s.r1 = r1;
    s.at = values.size();
    // Appended: the frame's light keeps its capacity and is not cleared first. The layers add up in place.
    values.resize(s.at + span, 0.0);
    double* col = values.data() + s.at;
    layerBuf_.resize(span);
    if (gaussians_.size() != size_t(now.generatorWidth)) gaussians_.assign(size_t(now.generatorWidth), ColumnGaussians{});
    const ColumnGaussians& g = columnGaussians(u, r0, r1, normalCdfTable());
    for (int li = l0; li < l1; ++li) {
        const size_t j = size_t(li - l0);
        if (g.lo[j] <= g.hi[j]) addLayerLight(now.layers[size_t(li)], u, g.lo[j], g.hi[j], r0, g.sums.data() + g.at[j], noiseTable().data(), col);
    }
    for (size_t k = 0; k < span; ++k) col[k] *= now.scale;
}

} // namespace qcam
