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
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

using namespace scene;

namespace {

constexpr double kDarkLevel = 2.0;        // gray at zero exposure
constexpr double kVignetting = 0.3;       // ambient loss at the image corners
constexpr double kHotDensity = 1.0 / 4000.0; // candidate hot pixels per pixel at the strongest setting
constexpr int kFullScale = 4095;          // ADC, 1/16 gray
constexpr double kReach = 4.0; // a line's light is drawn out to this many sigmas (all but 6e-5 of it)
constexpr double kUnlit = std::numeric_limits<double>::quiet_NaN(); // a pixel the line leaves to the background

// The lens's point-spread tail by model: share of the light in the tail and its fall-off length, px. Short
// lenses of wide fields scatter more and further; a few per cent over a few pixels is what machine-vision
// lenses show around a saturated spot. The line's own width already holds the narrow core of the spread.
struct OpticsTail {
    double share, length;
};
constexpr OpticsTail kTails[4] = {{0.03, 3.0}, {0.025, 3.0}, {0.04, 4.0}, {0.03, 3.0}}; // RX11, RX12, RX13, other
constexpr double kHaloFloor = 0.25;   // gray, and at least the frame's read noise: fainter halo is not drawn
constexpr double kHaloShift = 0.02;   // px: a centre moved further than this by the halo is flagged
constexpr double kFaintSource = 0.05; // share of the halo floor below which a pixel's tail is not spread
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

// The largest magnitude in the noise table.
double noiseBound() {
    static const double bound = [] {
        double m = 0.0;
        for (float x : noiseTable()) m = std::max(m, double(std::fabs(x)));
        return m;
    }();
    return bound;
}

// std::floor as an integer, inline: the library call costs more than the rest of a row's speckle. x finite.
inline int64_t floorOf(double x) {
    const int64_t t = int64_t(x);
    return double(t) > x ? t - 1 : t;
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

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

void SceneFrameGenerator::prepareSensorPattern() {
    if (pattern_ && pattern_->width == sensorW_ && pattern_->height == sensorH_) return;
    auto sp = std::make_unique<SensorPattern>();
    sp->width = sensorW_;
    sp->height = sensorH_;
    const std::vector<float>& noise = noiseTable();
    sp->columnOffset.resize(size_t(sensorW_));
    for (int u = 0; u < sensorW_; ++u)
        sp->columnOffset[size_t(u)] = noise[key(deviceSeed_, 0, uint64_t(u), 0x636f6cull) & kNoiseMask];
    sp->offsetWindow.resize(size_t(sensorH_));
    sp->gainWindow.resize(size_t(sensorH_));
    for (int v = 0; v < sensorH_; ++v) {
        sp->offsetWindow[size_t(v)] = uint32_t(key(deviceSeed_, 1, uint64_t(v), 0x64736eull));
        sp->gainWindow[size_t(v)] = uint32_t(key(deviceSeed_, 2, uint64_t(v), 0x70726eull));
    }
    const size_t pixels = size_t(sensorW_) * size_t(sensorH_);
    const int candidates = int(double(pixels) * kHotDensity);
    std::vector<std::pair<size_t, SensorPattern::HotPixel>> hot;
    for (int k = 0; k < candidates; ++k) {
        const uint64_t h = key(deviceSeed_, 3, uint64_t(k), 0x686f74ull);
        const size_t at = size_t(h % pixels);
        const double spread = double((h >> 40) & 0xFFFF) / 65536.0;
        hot.push_back({at, {int(at % size_t(sensorW_)), float(0.2 * std::exp(3.2 * spread)), float(k) / candidates}});
    }
    std::sort(hot.begin(), hot.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    hot.erase(std::unique(hot.begin(), hot.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              hot.end());
    sp->hotBits.assign((pixels + 63) / 64, 0);
    sp->hotRow.assign(size_t(sensorH_) + 1, 0);
    for (const auto& e : hot) {
        sp->hotBits[e.first / 64] |= uint64_t(1) << (e.first % 64);
        ++sp->hotRow[e.first / size_t(sensorW_) + 1];
        sp->hot.push_back(e.second);
    }
    for (int v = 0; v < sensorH_; ++v) sp->hotRow[size_t(v) + 1] += sp->hotRow[size_t(v)];
    sp->hotColumn.assign(size_t(sensorW_) + 1, 0);
    for (const auto& e : hot) ++sp->hotColumn[size_t(e.second.u) + 1];
    for (int u = 0; u < sensorW_; ++u) sp->hotColumn[size_t(u) + 1] += sp->hotColumn[size_t(u)];
    sp->hotDown.resize(hot.size());
    std::vector<int> next(sp->hotColumn.begin(), sp->hotColumn.end() - 1);
    // Rows come in order, so each column's entries do too.
    for (size_t k = 0; k < hot.size(); ++k)
        sp->hotDown[size_t(next[size_t(hot[k].second.u)]++)] = {int(hot[k].first / size_t(sensorW_)), int(k)};
    pattern_ = std::move(sp);
}

void SceneFrameGenerator::buildToneCurve(const FrameRequest& request) {
    SensorStage::ToneCurve& t = sensor_->tone;
    SensorStage::ToneCurve::Inputs in;
    in.gamma = request.gamma > 0 ? request.gamma : 100;
    in.contrast = request.contrast;
    in.lutMode = request.lutMode;
    if (in == t.last) return;
    const int gamma = in.gamma;
    const bool curve = request.lutMode == 0 && (gamma != 100 || request.contrast != 100);
    t.linear = !curve;
    for (int q = 0; q <= kFullScale; ++q) {
        double y = q / 16.0;
        if (curve) {
            y = 255.0 * std::pow(std::min(1.0, y / 255.0), gamma / 100.0);
            y = 128.0 + (y - 128.0) * request.contrast / 100.0;
        }
        t.lut[q] = static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, y))));
    }
    t.last = in;
}

void SceneFrameGenerator::applyToneCurve8(const FrameRequest& request, unsigned char* dst) const {
    const int gamma = request.gamma > 0 ? request.gamma : 100;
    if (request.lutMode != 0 || (gamma == 100 && request.contrast == 100)) return;
    unsigned char lut[256];
    for (int i = 0; i < 256; ++i) {
        double v = 255.0 * std::pow(i / 255.0, gamma / 100.0);
        v = 128.0 + (v - 128.0) * request.contrast / 100.0;
        lut[i] = static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, v))));
    }
    const size_t n = size_t(request.width) * size_t(request.height);
    for (size_t i = 0; i < n; ++i) dst[i] = lut[dst[i]];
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

// Charge beyond the full well of the pixels in colBuf_ spills along the column both ways, a share of it into
// each pixel with room, fading from pixel to pixel.
void SceneFrameGenerator::spillCharge(double fullWell, double bloomShare) {
    std::vector<double>& over = layerBuf_;
    over.resize(colBuf_.size());
    for (size_t k = 0; k < colBuf_.size(); ++k) {
        over[k] = std::max(0.0, colBuf_[k] - fullWell);
        colBuf_[k] -= over[k];
    }
    for (int dir = 0; dir < 2; ++dir) {
        double carry = 0.0;
        for (size_t s = 0; s < colBuf_.size(); ++s) {
            const size_t k = dir == 0 ? s : colBuf_.size() - 1 - s;
            carry = 0.9 * carry + bloomShare * over[k];
            const double take = std::min(carry, std::max(0.0, fullWell - colBuf_[k]));
            colBuf_[k] += take;
            carry -= take;
        }
    }
}

// What every pixel of a frame shares: the sensor's settings and noise levels, and the background of one pixel
// in 1/16 gray (dark level, ambient light with its vignetting and shot noise, read noise, row noise, column
// and pixel offsets, hot pixels). Noise belongs to the sensor pixel, so crops and mirrored read-outs show the
// same values.
struct SceneFrameGenerator::SensorFrame {
    const SceneFrameGenerator& g;
    const FrameRequest& request;
    const SensorPattern& sp;
    const float* noise;
    int W, H, sh;
    bool flipV; // the read-out is mirrored vertically against the optical frame
    double expMs, gain, effGain, amb;
    double readSigma, shotK, rowSigma, offsetSigma, columnSigma, gainSigma;
    double fullWell, hotScale;
    float hotLimit;
    double cx, cy, halfDiag2;
    const int16_t* readT = nullptr;
    const int16_t* offT = nullptr;

    SensorFrame(const SceneFrameGenerator& gen, const FrameRequest& r)
        : g(gen), request(r), sp(*gen.pattern_), noise(noiseTable().data()) {
        const ModelTraits& traits = modelTraits(g.model_);
        W = r.width;
        H = r.height;
        sh = r.sensorHeight;
        flipV = r.mirrorVertical != kCalibratedMirrorVertical;
        expMs = std::max(0.0, finiteOr(r.exposureUs, 0.0)) * 1e-3;
        gain = std::max(0.0, finiteOr(double(r.analogGain), 0.0));
        effGain = gain * traits.sensitivity;
        const double n = g.fx_.noise;
        amb = g.ambient_ * expMs * gain;
        readSigma = (0.5 + 0.05 * effGain) * n;
        shotK = 0.01 * effGain * n * n; // variance per gray of signal
        rowSigma = 0.25 * (0.5 + 0.05 * effGain) * n;
        offsetSigma = 0.015 * effGain * n;
        columnSigma = 0.02 * effGain * n;
        gainSigma = 0.01 * n;
        fullWell = std::max(256.0, 100.0 * effGain);
        hotScale = expMs * effGain * 16.0;
        hotLimit = float(g.fx_.hotPixels / kMaxEffect);
        cx = g.cal_.cameraMatrix[2];
        cy = g.cal_.cameraMatrix[5];
        halfDiag2 = 0.25 * (double(g.sensorW_) * g.sensorW_ + double(g.sensorH_) * g.sensorH_);
    }

    RowNoise rowInfo(int v) const {
        RowNoise r;
        const double dv = v - cy;
        const double a = amb - amb * kVignetting * dv * dv / halfDiag2;
        const uint64_t vk = uint64_t(uint32_t(v));
        const double rn = rowSigma * noise[key(request.noiseSeed, request.frameIndex, vk, 0x726e7aull) & kNoiseMask];
        // Far beyond full scale the value no longer matters; held there it stays inside 16 bits.
        r.base = int32_t(std::lround(std::min(500.0, kDarkLevel + a + rn) * 16.0));
        r.readOff = uint32_t(key(request.noiseSeed, request.frameIndex, vk, 0x726f77ull));
        r.shotOff = uint32_t(key(request.noiseSeed, request.frameIndex, vk, 0x73686full));
        r.offWin = v >= 0 && v < sp.height ? sp.offsetWindow[size_t(v)] : uint32_t(key(g.deviceSeed_, 1, vk, 0x64736eull));
        return r;
    }
    RowNoise row(int v) const { return v >= 0 && v < sh ? g.sensor_->rows[size_t(v)] : rowInfo(v); }
    // Light below which no pixel of the column whose column part is `column` can go beyond the full well,
    // whatever its row's noise: the pixel's largest background (1/16 gray) plus the light through the largest
    // gain and shot noise, with a margin.
    double backgroundBound = 0.0;
    double safeLight(int32_t column) const {
        const double nMax = noiseBound();
        const double a = 1.0 + gainSigma * nMax, b = std::sqrt(shotK) * nMax;
        const double c = (backgroundBound + column) / 16.0 - (fullWell - 1.0);
        if (!(c < 0.0)) return 0.0;
        const double x = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
        return x > 0.0 ? 0.99 * x * x : 0.0;
    }
    // The first sensor row delivered (the region's top, counted on the optical frame) and where delivered column i
    // shows optical row r: row j shows r = roiY + j, or sh - 1 - (roiY + j) when mirrored.
    int topRow() const { return flipV ? sh - 1 - request.roiY - (H - 1) : request.roiY; }
    unsigned char* pixel(unsigned char* dst, int i, int r) const {
        const int j = flipV ? sh - 1 - r - request.roiY : r - request.roiY;
        return dst + size_t(j) * size_t(W) + size_t(i);
    }
    int32_t columnPart(int u) const {
        const double du = u - cx;
        const double fpn = u >= 0 && u < sp.width ? columnSigma * sp.columnOffset[size_t(u)] : 0.0;
        // Held within +-500 gray like the row part, so that sums stay inside 16 bits.
        return int32_t(std::lround(std::min(500.0, std::max(-500.0, -amb * kVignetting * du * du / halfDiag2 + fpn)) * 16.0));
    }
    int32_t hotAt(int u, int v) const {
        if (u < 0 || v < 0 || u >= sp.width || v >= sp.height || !(hotLimit > 0.0f)) return 0;
        const size_t at = size_t(v) * size_t(sp.width) + size_t(u);
        if (!(sp.hotBits[at / 64] >> (at % 64) & 1)) return 0;
        for (int k = sp.hotRow[size_t(v)]; k < sp.hotRow[size_t(v) + 1]; ++k) {
            const SensorPattern::HotPixel& h = sp.hot[size_t(k)];
            if (h.u == u && h.rank < hotLimit) return hotLevel(h);
        }
        return 0;
    }
    // A hot pixel's dark signal, 1/16 gray.
    int32_t hotLevel(const SensorPattern::HotPixel& h) const { return int32_t(std::lround(h.rate * hotScale)); }
    int32_t background(int u, int32_t column, int v) const {
        const RowNoise r = row(v);
        return background(u, column, r) + hotAt(u, v);
    }
    // Without hot pixels; `r` is the row's noise.
    int32_t background(int u, int32_t column, const RowNoise& r) const {
        return r.base + column + offT[(r.offWin + uint32_t(u)) & kNoiseMask] + readT[(r.readOff + uint32_t(u)) & kNoiseMask];
    }
};

void SceneFrameGenerator::drawImage(const FrameRequest& request, unsigned char* dst) {
    SensorFrame f(*this, request);
    // Read noise (with the shot noise of the ambient light, taken at the image centre) and pixel offsets as
    // tables of samples in 1/16 gray: a row reads a window of each.
    f.readT = sensor_->read.take({std::sqrt(f.readSigma * f.readSigma + f.shotK * f.amb)});
    f.offT = sensor_->offset.take({f.offsetSigma});
    buildToneCurve(request);
    sensor_->rows.resize(size_t(f.sh));
    int32_t baseMax = INT32_MIN;
    for (int v = 0; v < f.sh; ++v) {
        sensor_->rows[size_t(v)] = f.rowInfo(v);
        baseMax = std::max(baseMax, sensor_->rows[size_t(v)].base);
    }
    float rateMax = 0.0f;
    if (f.hotLimit > 0.0f)
        for (const SensorPattern::HotPixel& h : f.sp.hot) rateMax = std::max(rateMax, h.rate);
    // Pixel offsets and read noise are held within +-60 gray in their tables.
    f.backgroundBound = double(baseMax) + 2.0 * 960.0 + rateMax * f.hotScale + 1.0;
    drawBackground(f, dst);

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
        addHalo(f, share);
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
            if (f0 <= f1) {
                const float* e = halo_->column(k);
                for (int r = f0; r <= f1; ++r) col[r] += double(e[r]);
            }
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

// The lens's tail takes its share of every pixel's light before the sensor sees it. A column whose
// light is too weak for its tail to reach the floor even where the neighbours' tails add up keeps its light:
// that bounds the work to bright lines and glints, and leaves at most the floor's worth undrawn beside them.
void SceneFrameGenerator::addHalo(const SensorFrame& f, double share) {
    Halo& h = *halo_;
    const double least = h.now.floor / (share * h.weight[size_t(h.reach)]), faint = kFaintSource * h.now.floor;
    for (int k = 0; k < int(light_->spans.size()); ++k) {
        const LightStage::Span& s = light_->spans[size_t(k)];
        double* light = light_->values.data() + s.at;
        const int n = s.r1 - s.r0 + 1;
        if (n <= 0) continue;
        // No light is negative: the sum's first part above the bound decides, as the whole sum would.
        double power = 0.0;
        for (int q = 0; q < n && !(power > least); ++q) power += light[q];
        // The kernel's weights add up to one: pixels too faint to give more than `faint` to any pixel's halo
        // together keep their light, and the halo anywhere lacks at most that.
        if (power > least) h.take(k, s.r0, light, n, share, faint);
        const int u = light_->now.firstColumn + k;
        if (u >= 0 && u < sensorW_ && std::isfinite(columns_->now.truthV[size_t(u)]))
            h.wantLineRows(k, s.r0, light, n, kFullScale / 16.0);
    }
    if (h.now.sources.empty()) return;
    h.spread();
    flagHalo(f);
}

// Columns whose line centre the halo moves further than a finder's accuracy: the halo's first moment about the
// centre of the column's own light, over the rows a finder takes it from (its light above a tenth of its peak),
// against all the light there.
void SceneFrameGenerator::flagHalo(const SensorFrame& f) {
    const Halo& h = *halo_;
    const double clip = kFullScale / 16.0;
    for (int i = 0; i < f.W; ++i) {
        const int u = opticalColumn(f.request, i), k = u - light_->now.firstColumn;
        int lo, hi;
        if (u < 0 || u >= sensorW_ || !h.rowsOf(k, &lo, &hi)) continue;
        if (h.wantedAt[size_t(k)] < 0) continue;
        const Halo::Rows* rows = &h.now.wanted[size_t(h.wantedAt[size_t(k)])];
        const LightStage::Span& s = light_->spans[size_t(k)];
        const double* light = light_->values.data() + s.at;
        const double least = rows->least;
        // One pass: the halo's moment about the centre v is its moment about row r0 less v times its sum. The
        // field holds these rows; between the first and the last row above the tenth, a fainter row adds zeros.
        const float* e = h.column(k);
        const int a = rows->lo - s.r0, b = rows->hi - s.r0;
        double own = 0.0, ownMoment = 0.0, halo = 0.0, haloMoment = 0.0;
        for (int q = a; q <= b; ++q) {
            const double l = std::min(light[q], clip);
            const bool in = l >= least;
            const double x = in ? double(e[s.r0 + q]) : 0.0;
            own += in ? l : 0.0;
            ownMoment += q * (in ? l : 0.0);
            halo += x;
            haloMoment += q * x;
        }
        if (!(own > 0.0)) continue;
        const double moment = haloMoment - ownMoment / own * halo, sum = own + halo;
        if (std::fabs(moment / sum) > kHaloShift) haloFlags_[size_t(i)] |= kTruthSeveral;
    }
}

// Every delivered pixel's background, row by row: the sums stay in 16 bits so the loops vectorise.
void SceneFrameGenerator::drawBackground(const SensorFrame& f, unsigned char* dst) {
    const FrameRequest& request = f.request;
    const int W = f.W;
    const bool flipH = request.mirrorHorizontal != kCalibratedMirrorHorizontal;
    const int u0 = opticalColumn(request, 0);
    const int uLow = flipH ? u0 - (W - 1) : u0;
    colQ_.resize(size_t(W));
    for (int k = 0; k < W; ++k) colQ_[size_t(k)] = int16_t(f.columnPart(uLow + k));
    rowSum_.resize(size_t(W));
    rowOut_.resize(size_t(W));
    const int16_t* cq = colQ_.data();
    int16_t* sum = rowSum_.data();
    const bool linear = sensor_->tone.linear;
    const BackgroundKernel kernel = backgroundKernel();
    for (int j = 0; j < f.H; ++j) {
        const int v = opticalRow(request, j);
        const RowNoise r = f.row(v);
        unsigned char* row = dst + size_t(j) * size_t(W);
        uint8_t* out = flipH ? rowOut_.data() : row;
        const int16_t base = int16_t(r.base);
        if (W <= kNoiseTail) {
            const BackgroundRow br{base, cq, f.offT + ((r.offWin + uint32_t(uLow)) & kNoiseMask),
                                   f.readT + ((r.readOff + uint32_t(uLow)) & kNoiseMask), W};
            kernel(br, linear ? nullptr : sensor_->tone.lut, sum, out);
        } else {
            for (int k = 0; k < W; ++k) {
                const uint32_t u = uint32_t(uLow + k);
                const int16_t q = int16_t(base + cq[k] + f.offT[(r.offWin + u) & kNoiseMask] + f.readT[(r.readOff + u) & kNoiseMask]);
                out[k] = sensor_->tone.lut[q < 0 ? int16_t(0) : (q > kFullScale ? int16_t(kFullScale) : q)];
            }
        }
        if (v >= 0 && v < f.sp.height && f.hotLimit > 0.0f) {
            for (int k = f.sp.hotRow[size_t(v)]; k < f.sp.hotRow[size_t(v) + 1]; ++k) {
                const SensorPattern::HotPixel& h = f.sp.hot[size_t(k)];
                if (h.rank >= f.hotLimit || h.u < uLow || h.u >= uLow + W) continue;
                int32_t q = f.background(h.u, cq[h.u - uLow], r) + f.hotLevel(h);
                q = q < 0 ? 0 : (q > kFullScale ? kFullScale : q);
                out[h.u - uLow] = sensor_->tone.lut[q];
            }
        }
        if (flipH)
            for (int i = 0; i < W; ++i) row[i] = out[W - 1 - i];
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

// The pixels of optical column u at rows a..b (r0 the first of the column's rows) from their light: the noise of
// each row first (table look-ups, the column's few hot pixels after), then their arithmetic in one vectorised
// pass, into pixels_ and counts_. True when a lit one goes beyond the full well.
bool SceneFrameGenerator::litPixels(const SensorFrame& f, int u, int32_t column, const double* light, int r0, int a,
                                    int b) {
    const size_t n = litBackground_.size();
    int32_t* back = litBackground_.data();
    float* gainNoise = litNoise_.data();
    float* shotNoise = gainNoise + n;
    // Every row drawn here lies on the sensor: its noise is at hand.
    const RowNoise* rows = sensor_->rows.data();
    const uint32_t* gainRows = f.sp.gainWindow.data();
    const float* noise = f.noise;
    const uint32_t uu = uint32_t(u);
    const uint32_t gainWin = uint32_t(uu * 2654435761u);
    const int g1 = std::min(b, f.sp.height - 1);
    for (int r = a; r <= b; ++r) {
        const size_t q = size_t(r - r0);
        const RowNoise& rn = rows[r];
        gainNoise[q] = noise[((r <= g1 ? gainRows[r] : gainWin) + uu) & kNoiseMask];
        shotNoise[q] = noise[(rn.shotOff + uu) & kNoiseMask];
        back[q] = f.background(u, column, rn);
    }
    if (f.hotLimit > 0.0f && u < f.sp.width) {
        const auto* e = f.sp.hotDown.data();
        for (int h = f.sp.hotColumn[size_t(u)]; h < f.sp.hotColumn[size_t(u) + 1]; ++h) {
            if (e[h].v < a || e[h].v > b) continue;
            const SensorPattern::HotPixel& p = f.sp.hot[size_t(e[h].index)];
            if (p.rank < f.hotLimit) back[e[h].v - r0] += f.hotLevel(p);
        }
    }
    const size_t k0 = size_t(a - r0), count = size_t(b - a + 1);
    litKernel()({light + k0, back + k0, gainNoise + k0, shotNoise + k0, f.gainSigma, f.shotK, int(count)},
                pixels_.data() + k0, counts_.data() + k0);
    const double* px = pixels_.data();
    bool over = false;
    for (size_t q = k0; q < k0 + count; ++q) over |= light[q] != 0.0 && px[q] > f.fullWell;
    return over;
}

// The light of column i with its halo over the background: through each pixel's gain, with its shot noise,
// charge spilling beyond the full well.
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
    const int32_t column = f.columnPart(u);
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
    litBackground_.resize(n);
    litNoise_.resize(2 * n);
    pixels_.resize(n);
    counts_.resize(n);
    // Only the delivered rows show; the others matter only where their charge could spill into them, which
    // needs light that could take a pixel beyond the full well.
    const int top = f.topRow();
    const int d0 = std::max(r0, top), d1 = std::min(r1, top + f.H - 1);
    const double bloomShare = std::min(0.5, 0.3 * fx_.blooming);
    bool all = bloomShare > 0.0 && (d0 > r0 || d1 < r1);
    if (all) {
        const double safe = f.safeLight(column);
        all = false;
        for (int r = r0; r < std::min(d0, r1 + 1) && !all; ++r) all = light[r - r0] >= safe;
        for (int r = std::max(d0, d1 + 1); r <= r1 && !all; ++r) all = light[r - r0] >= safe;
    }
    bool full = all ? litPixels(f, u, column, light, r0, r0, r1) : (d0 <= d1 && litPixels(f, u, column, light, r0, d0, d1));
    if (full && bloomShare > 0.0 && !all && (d0 > r0 || d1 < r1))
        full = litPixels(f, u, column, light, r0, r0, r1); // it spills: all rows count
    if (full && bloomShare > 0.0) {
        spillColumn(f, i, u, column, light, r0, r1, bloomShare, dst);
        return;
    }
    // A row the line's light does not reach keeps the background drawn already.
    const uint16_t* count = counts_.data();
    const ptrdiff_t stride = f.flipV ? -ptrdiff_t(f.W) : ptrdiff_t(f.W);
    unsigned char* out = d0 <= d1 ? f.pixel(dst, i, d0) : nullptr;
    for (int r = d0; r <= d1; ++r, out += stride)
        if (light[r - r0] != 0.0) *out = sensor_->tone.lut[count[r - r0]];
}

// Column i's pixels (rows r0..r1 in pixels_, lit where `light` is not 0) when charge beyond the full well spills
// along the column, into the background too.
void SceneFrameGenerator::spillColumn(const SensorFrame& f, int i, int u, int32_t column, const double* light, int r0,
                                      int r1, double bloomShare, unsigned char* dst) {
    const size_t n = size_t(r1 - r0 + 1);
    double excess = 0.0;
    colBuf_.resize(n);
    double* px = colBuf_.data();
    for (size_t q = 0; q < n; ++q) {
        px[q] = light[q] != 0.0 ? pixels_[q] : kUnlit;
        if (px[q] > f.fullWell) excess += px[q] - f.fullWell;
    }
    const int ext = int(std::min(double(f.sh), bloomShare * excess / f.fullWell + 3.0));
    const int n0 = std::max(0, r0 - ext), n1 = std::min(f.sh - 1, r1 + ext);
    std::vector<double>& grown = layerBuf_;
    grown.resize(size_t(n1 - n0 + 1));
    for (int r = n0; r <= n1; ++r) {
        const double lit = r >= r0 && r <= r1 ? colBuf_[size_t(r - r0)] : kUnlit;
        grown[size_t(r - n0)] = std::isnan(lit) ? f.background(u, column, r) / 16.0 : lit;
    }
    colBuf_.swap(grown);
    spillCharge(f.fullWell, bloomShare);
    const int top = f.topRow();
    const int e0 = std::max(n0, top), e1 = std::min(n1, top + f.H - 1);
    for (int r = e0; r <= e1; ++r) {
        const double val = colBuf_[size_t(r - n0)];
        if (!std::isnan(val)) *f.pixel(dst, i, r) = sensor_->tone.lut[adcCount(val)];
    }
}

} // namespace qcam
