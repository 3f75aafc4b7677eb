// The sensor: fixed patterns, noise, blooming, the ADC and the camera's tone curve.
#include "SensorStage.h"

#include "SceneRendererKernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace qcam {

using namespace scene;

namespace {

constexpr double kDarkLevel = 2.0;        // gray at zero exposure
constexpr double kVignetting = 0.3;       // ambient loss at the image corners
constexpr double kHotDensity = 1.0 / 4000.0; // candidate hot pixels per pixel at the strongest setting
constexpr double kUnlit = std::numeric_limits<double>::quiet_NaN(); // a pixel the line leaves to the background

// The largest magnitude in the noise table.
double noiseBound() {
    static const double bound = [] {
        double m = 0.0;
        for (float x : noiseTable()) m = std::max(m, double(std::fabs(x)));
        return m;
    }();
    return bound;
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

} // namespace

const SceneFrameGenerator::SensorPattern& SceneFrameGenerator::SensorStage::Pattern::take(const Inputs& in) {
    if (in == last) return value;
    const uint32_t deviceSeed_ = in.seed;
    const int sensorW_ = in.width, sensorH_ = in.height;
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
    value = std::move(*sp);
    last = in;
    return value;
}

const int16_t* SceneFrameGenerator::SensorStage::NoiseTable::take(const Inputs& in) {
    if (!samples.empty() && in == last) return samples.data();
    const std::vector<float>& noise = noiseTable();
    samples.resize(noise.size());
    // Samples beyond +-60 gray are as good as impossible and keep the sums inside 16 bits.
    for (size_t i = 0; i < noise.size(); ++i)
        samples[i] = int16_t(std::lround(std::min(960.0, std::max(-960.0, double(noise[i]) * in.sigma * 16.0))));
    last = in;
    return samples.data();
}

SceneFrameGenerator::SensorStage::ToneCurve::Inputs SceneFrameGenerator::SensorStage::ToneCurve::Inputs::of(const FrameRequest& request) {
    Inputs in;
    in.gamma = request.gamma > 0 ? request.gamma : 100;
    in.contrast = request.contrast;
    in.lutMode = request.lutMode;
    return in;
}

void SceneFrameGenerator::SensorStage::ToneCurve::take(const Inputs& in) {
    if (in == last) return;
    const int gamma = in.gamma;
    const bool curve = in.lutMode == 0 && (gamma != 100 || in.contrast != 100);
    linear = !curve;
    for (int q = 0; q <= kFullScale; ++q) {
        double y = q / 16.0;
        if (curve) {
            y = 255.0 * std::pow(std::min(1.0, y / 255.0), gamma / 100.0);
            y = 128.0 + (y - 128.0) * in.contrast / 100.0;
        }
        lut[q] = static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, y))));
    }
    last = in;
}

void SceneFrameGenerator::SensorStage::applyToneCurve8(const FrameRequest& request, unsigned char* dst) {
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

SceneFrameGenerator::SensorFrame::SensorFrame(const SensorStage& s, const FrameRequest& r, const SensorStage::Device& d)
    : stage(s), request(r), sp(s.pattern.value), noise(noiseTable().data()), device(d) {
    const ModelTraits& traits = modelTraits(d.model);
    W = r.width;
    H = r.height;
    sh = r.sensorHeight;
    flipV = r.mirrorVertical != kCalibratedMirrorVertical;
    expMs = std::max(0.0, finiteOr(r.exposureUs, 0.0)) * 1e-3;
    gain = std::max(0.0, finiteOr(double(r.analogGain), 0.0));
    effGain = gain * traits.sensitivity;
    const double n = d.noise;
    amb = d.ambient * expMs * gain;
    readSigma = (0.5 + 0.05 * effGain) * n;
    shotK = 0.01 * effGain * n * n; // variance per gray of signal
    rowSigma = 0.25 * (0.5 + 0.05 * effGain) * n;
    offsetSigma = 0.015 * effGain * n;
    columnSigma = 0.02 * effGain * n;
    gainSigma = 0.01 * n;
    fullWell = std::max(256.0, 100.0 * effGain);
    hotScale = expMs * effGain * 16.0;
    hotLimit = float(d.hotPixels / kMaxEffect);
    halfDiag2 = 0.25 * (double(d.width) * d.width + double(d.height) * d.height);
}

SceneFrameGenerator::RowNoise SceneFrameGenerator::SensorFrame::rowInfo(int v) const {
    RowNoise r;
    const double dv = v - device.cy;
    const double a = amb - amb * kVignetting * dv * dv / halfDiag2;
    const uint64_t vk = uint64_t(uint32_t(v));
    const double rn = rowSigma * noise[key(request.noiseSeed, request.frameIndex, vk, 0x726e7aull) & kNoiseMask];
    // Far beyond full scale the value no longer matters; held there it stays inside 16 bits.
    r.base = int32_t(std::lround(std::min(500.0, kDarkLevel + a + rn) * 16.0));
    r.readOff = uint32_t(key(request.noiseSeed, request.frameIndex, vk, 0x726f77ull));
    r.shotOff = uint32_t(key(request.noiseSeed, request.frameIndex, vk, 0x73686full));
    r.offWin = v >= 0 && v < sp.height ? sp.offsetWindow[size_t(v)] : uint32_t(key(device.seed, 1, vk, 0x64736eull));
    return r;
}

// The pixel's largest background (1/16 gray) plus the light through the largest gain and shot noise, with a
// margin.
double SceneFrameGenerator::SensorFrame::safeLight(int32_t column) const {
    const double nMax = noiseBound();
    const double a = 1.0 + gainSigma * nMax, b = std::sqrt(shotK) * nMax;
    const double c = (backgroundBound + column) / 16.0 - (fullWell - 1.0);
    if (!(c < 0.0)) return 0.0;
    const double x = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
    return x > 0.0 ? 0.99 * x * x : 0.0;
}

int SceneFrameGenerator::SensorFrame::spillReach(int u, double peak, double sum, int rows) const {
    const double bloomShare = std::min(0.5, 0.3 * device.blooming);
    if (!(bloomShare > 0.0)) return -1;
    const int32_t column = columnPart(u);
    if (peak < safeLight(column)) return -1;
    // What spills is less than the lit pixels hold in all: their background, their light through the largest
    // gain and the largest shot noise.
    const double nMax = noiseBound(), n = std::max(0, rows);
    const double held = n * std::max(0.0, (backgroundBound + column) / 16.0) + sum * (1.0 + gainSigma * nMax) +
                        nMax * std::sqrt(std::max(0.0, shotK * n * sum));
    return int(std::min(double(sh), bloomShare * held / fullWell + 3.0)) + 1;
}

int32_t SceneFrameGenerator::SensorFrame::columnPart(int u) const {
    const double du = u - device.cx;
    const double fpn = u >= 0 && u < sp.width ? columnSigma * sp.columnOffset[size_t(u)] : 0.0;
    // Held within +-500 gray like the row part, so that sums stay inside 16 bits.
    return int32_t(std::lround(std::min(500.0, std::max(-500.0, -amb * kVignetting * du * du / halfDiag2 + fpn)) * 16.0));
}

int32_t SceneFrameGenerator::SensorFrame::hotAt(int u, int v) const {
    if (u < 0 || v < 0 || u >= sp.width || v >= sp.height || !(hotLimit > 0.0f)) return 0;
    const size_t at = size_t(v) * size_t(sp.width) + size_t(u);
    if (!(sp.hotBits[at / 64] >> (at % 64) & 1)) return 0;
    for (int k = sp.hotRow[size_t(v)]; k < sp.hotRow[size_t(v) + 1]; ++k) {
        const SensorPattern::HotPixel& h = sp.hot[size_t(k)];
        if (h.u == u && h.rank < hotLimit) return hotLevel(h);
    }
    return 0;
}

int32_t SceneFrameGenerator::SensorFrame::hotLevel(const SensorPattern::HotPixel& h) const { return int32_t(std::lround(h.rate * hotScale)); }

void SceneFrameGenerator::SensorStage::begin(SensorFrame& f, const FrameRequest& request) {
    // Read noise (with the shot noise of the ambient light, taken at the image centre) and pixel offsets as
    // tables of samples in 1/16 gray: a row reads a window of each.
    f.readT = read.take({std::sqrt(f.readSigma * f.readSigma + f.shotK * f.amb)});
    f.offT = offset.take({f.offsetSigma});
    tone.take(ToneCurve::Inputs::of(request));
    rows.resize(size_t(f.sh));
    int32_t baseMax = INT32_MIN;
    for (int v = 0; v < f.sh; ++v) {
        rows[size_t(v)] = f.rowInfo(v);
        baseMax = std::max(baseMax, rows[size_t(v)].base);
    }
    float rateMax = 0.0f;
    if (f.hotLimit > 0.0f)
        for (const SensorPattern::HotPixel& h : f.sp.hot) rateMax = std::max(rateMax, h.rate);
    // Pixel offsets and read noise are held within +-60 gray in their tables.
    f.backgroundBound = double(baseMax) + 2.0 * 960.0 + rateMax * f.hotScale + 1.0;
}

// Every delivered pixel's background, row by row: the sums stay in 16 bits so the loops vectorise.
void SceneFrameGenerator::SensorStage::drawBackground(const SensorFrame& f, unsigned char* dst) {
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
    const bool linear = tone.linear;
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
            kernel(br, linear ? nullptr : tone.lut, sum, out);
        } else {
            for (int k = 0; k < W; ++k) {
                const uint32_t u = uint32_t(uLow + k);
                const int16_t q = int16_t(base + cq[k] + f.offT[(r.offWin + u) & kNoiseMask] + f.readT[(r.readOff + u) & kNoiseMask]);
                out[k] = tone.lut[q < 0 ? int16_t(0) : (q > kFullScale ? int16_t(kFullScale) : q)];
            }
        }
        if (v >= 0 && v < f.sp.height && f.hotLimit > 0.0f) {
            for (int k = f.sp.hotRow[size_t(v)]; k < f.sp.hotRow[size_t(v) + 1]; ++k) {
                const SensorPattern::HotPixel& h = f.sp.hot[size_t(k)];
                if (h.rank >= f.hotLimit || h.u < uLow || h.u >= uLow + W) continue;
                int32_t q = f.background(h.u, cq[h.u - uLow], r) + f.hotLevel(h);
                q = q < 0 ? 0 : (q > kFullScale ? kFullScale : q);
                out[h.u - uLow] = tone.lut[q];
            }
        }
        if (flipH)
            for (int i = 0; i < W; ++i) row[i] = out[W - 1 - i];
    }
}

void SceneFrameGenerator::SensorStage::drawColumn(const SensorFrame& f, int i, int u, const double* light, int r0, int r1, unsigned char* dst) {
    const int32_t column = f.columnPart(u);
    const size_t n = size_t(r1 - r0 + 1);
    litBackground_.resize(n);
    litNoise_.resize(2 * n);
    pixels_.resize(n);
    counts_.resize(n);
    // Only the delivered rows show; the others matter only where their charge could spill into them, which
    // needs light that could take a pixel beyond the full well.
    const int top = f.topRow();
    const int d0 = std::max(r0, top), d1 = std::min(r1, top + f.H - 1);
    const double bloomShare = std::min(0.5, 0.3 * f.device.blooming);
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
        if (light[r - r0] != 0.0) *out = tone.lut[count[r - r0]];
}

// The pixels of optical column u at rows a..b (r0 the first of the column's rows) from their light: the noise of
// each row first (table look-ups, the column's few hot pixels after), then their arithmetic in one vectorised
// pass, into pixels_ and counts_. True when a lit one goes beyond the full well.
bool SceneFrameGenerator::SensorStage::litPixels(const SensorFrame& f, int u, int32_t column, const double* light, int r0, int a, int b) {
    const size_t n = litBackground_.size();
    int32_t* back = litBackground_.data();
    float* gainNoise = litNoise_.data();
    float* shotNoise = gainNoise + n;
    // Every row drawn here lies on the sensor: its noise is at hand.
    const RowNoise* rowNoise = rows.data();
    const uint32_t* gainRows = f.sp.gainWindow.data();
    const float* noise = f.noise;
    const uint32_t uu = uint32_t(u);
    const uint32_t gainWin = uint32_t(uu * 2654435761u);
    const int g1 = std::min(b, f.sp.height - 1);
    for (int r = a; r <= b; ++r) {
        const size_t q = size_t(r - r0);
        const RowNoise& rn = rowNoise[r];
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

// Column i's pixels (rows r0..r1 in pixels_, lit where `light` is not 0) when charge beyond the full well spills
// along the column, into the background too.
void SceneFrameGenerator::SensorStage::spillColumn(const SensorFrame& f, int i, int u, int32_t column, const double* light, int r0, int r1,
                        double bloomShare, unsigned char* dst) {
    const size_t n = size_t(r1 - r0 + 1);
    double excess = 0.0;
    column_.resize(n);
    double* px = column_.data();
    for (size_t q = 0; q < n; ++q) {
        px[q] = light[q] != 0.0 ? pixels_[q] : kUnlit;
        if (px[q] > f.fullWell) excess += px[q] - f.fullWell;
    }
    const int ext = int(std::min(double(f.sh), bloomShare * excess / f.fullWell + 3.0));
    const int n0 = std::max(0, r0 - ext), n1 = std::min(f.sh - 1, r1 + ext);
    std::vector<double>& grown = spare_;
    grown.resize(size_t(n1 - n0 + 1));
    for (int r = n0; r <= n1; ++r) {
        const double lit = r >= r0 && r <= r1 ? column_[size_t(r - r0)] : kUnlit;
        grown[size_t(r - n0)] = std::isnan(lit) ? f.background(u, column, r) / 16.0 : lit;
    }
    column_.swap(grown);
    spillCharge(f.fullWell, bloomShare);
    const int top = f.topRow();
    const int e0 = std::max(n0, top), e1 = std::min(n1, top + f.H - 1);
    for (int r = e0; r <= e1; ++r) {
        const double val = column_[size_t(r - n0)];
        if (!std::isnan(val)) *f.pixel(dst, i, r) = tone.lut[adcCount(val)];
    }
}

// Charge beyond the full well of the pixels in column_ spills along the column both ways, a share of it into
// each pixel with room, fading from pixel to pixel.
void SceneFrameGenerator::SensorStage::spillCharge(double fullWell, double bloomShare) {
    std::vector<double>& over = spare_;
    over.resize(column_.size());
    for (size_t k = 0; k < column_.size(); ++k) {
        over[k] = std::max(0.0, column_[k] - fullWell);
        column_[k] -= over[k];
    }
    for (int dir = 0; dir < 2; ++dir) {
        double carry = 0.0;
        for (size_t s = 0; s < column_.size(); ++s) {
            const size_t k = dir == 0 ? s : column_.size() - 1 - s;
            carry = 0.9 * carry + bloomShare * over[k];
            const double take = std::min(carry, std::max(0.0, fullWell - column_[k]));
            column_[k] += take;
            carry -= take;
        }
    }
}

} // namespace qcam
