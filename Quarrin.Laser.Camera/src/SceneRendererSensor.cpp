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

double levelOf(double power) {
    if (!(power > 0.0)) return 0.0;
    return power <= 1.0 ? power : 1.0 + 0.6 * (power - 1.0);
}

} // namespace


void SceneFrameGenerator::drawImage(const FrameRequest& request, unsigned char* dst) {
    SensorStage::Device device;
    device.model = geo_.model;
    device.seed = deviceSeed_;
    device.width = geo_.sensorW;
    device.height = geo_.sensorH;
    device.cx = geo_.cal.cameraMatrix[2];
    device.cy = geo_.cal.cameraMatrix[5];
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
    const OpticsTail& tail = kTails[geo_.model >= 0 && geo_.model < 3 ? geo_.model : 3];
    const double share = std::min(0.5, tail.share * fx_.glints);
    // Light beyond the delivered columns throws its halo into them, as on the full frame.
    const int reach = share > 0.0 ? Halo::reachOf(tail.length) : 0;
    const int u0 = opticalColumn(request, 0);
    lightInputs(f, scale, (request.mirrorHorizontal != kCalibratedMirrorHorizontal ? u0 - (f.W - 1) : u0) - reach,
                f.W + 2 * reach);
    chooseColumns(f, reach, share);
    light_->run();
    if (share > 0.0) {
        if (!halo_) halo_ = std::make_unique<Halo>();
        halo_->reset(f.W + 2 * reach, f.sh, tail.length, floorLight, light_->now.firstColumn);
        if (halo_->takeFrom(*light_, columns_->now.truthV, regionRows(request), geo_.sensorW, share))
            halo_->flagShifts(request, *light_, geo_.sensorW, haloFlags_);
    }
    flagDrawnLight(f);
    for (int i = 0; i < f.W; ++i)
        if (drawn_[size_t(opticalColumn(request, i) - light_->now.firstColumn)]) drawColumnLight(f, i, dst);
}

// The columns whose light the frame works out and those it draws. A pixel of the region takes light from its own
// column's rows, the halo's from sources within `reach` rows and columns, and spilled charge from along its
// column; whether a column gives a halo, and the rows its halo is drawn over, are told by its whole column. So a
// column whose light comes within reach of the region's rows is worked out whole, as is every lit column within
// twice the reach (they shape the halo of the columns that show it); a column that could spill charge into the
// region is drawn, with the lit columns within reach worked out. Any other column gives the region nothing: its
// pixels keep their background, as on the full frame.
void SceneFrameGenerator::chooseColumns(const SensorFrame& f, int reach, double share) {
    LightStage::Inputs& in = light_->now;
    const RegionRows rows = regionRows(f.request);
    const int n = in.columns;
    light_->reaches(light_->reach);
    const std::vector<LightStage::Reach>& lit = light_->reach;
    // Per column: its light comes within reach of the region's rows; prefix counts of such columns.
    near_.assign(size_t(n) + 1, 0);
    for (int k = 0; k < n; ++k) {
        const LightStage::Reach& r = lit[size_t(k)];
        near_[size_t(k) + 1] = near_[size_t(k)] + (r.r0 <= r.r1 && r.r1 >= rows.first - reach && r.r0 <= rows.last + reach);
    }
    auto nearWithin = [&](int k, int d) {
        return near_[size_t(std::min(n, k + d + 1))] > near_[size_t(std::max(0, k - d))];
    };
    in.worked.assign(size_t(n), 0);
    drawn_.assign(size_t(n), 0);
    for (int k = 0; k < n; ++k) {
        const LightStage::Reach& r = lit[size_t(k)];
        in.worked[size_t(k)] = r.r0 <= r.r1 && nearWithin(k, 2 * reach);
        drawn_[size_t(k)] = nearWithin(k, reach);
    }
    // Charge spilling into the region from light that stays away from it.
    if (!(f.device.blooming > 0.0)) return;
    for (int i = 0; i < f.W; ++i) {
        const int k = opticalColumn(f.request, i) - in.firstColumn;
        if (k < 0 || k >= n || drawn_[size_t(k)]) continue;
        const LightStage::Reach& own = lit[size_t(k)];
        double peak = 0.0, sum = 0.0;
        int lo = own.r0 <= own.r1 ? own.r0 : INT_MAX, hi = own.r0 <= own.r1 ? own.r1 : INT_MIN;
        for (int m = std::max(0, k - reach); m <= std::min(n - 1, k + reach); ++m) {
            const LightStage::Reach& r = lit[size_t(m)];
            if (r.r0 > r.r1) continue;
            peak = std::max(peak, r.peak);
            sum = std::max(sum, r.sum);
            if (reach > 0) lo = std::min(lo, r.r0 - reach), hi = std::max(hi, r.r1 + reach);
        }
        if (lo > hi) continue;
        // The halo adds at most its share of the brightest light around, with a margin for its rounding.
        const int spill = f.spillReach(opticalColumn(f.request, i), own.peak + 1.01 * share * peak,
                                       own.sum + 1.01 * share * sum, hi - lo + 1);
        if (spill < 0 || lo - spill > rows.last || hi + spill < rows.first) continue;
        drawn_[size_t(k)] = 1;
        for (int m = std::max(0, k - reach); m <= std::min(n - 1, k + reach); ++m)
            in.worked[size_t(m)] = lit[size_t(m)].r0 <= lit[size_t(m)].r1;
    }
}

// Columns whose light before noise (the lines', reflections', light from below surfaces and the halo, held at
// full scale) holds more than the line within the rows the region delivers: light beside it within the search
// rows above a share of the line's, or a brighter light farther away. Whatever brings it: another line, a
// reflection, a glint's glare. The line's own tail stays below a gray a pixel.
void SceneFrameGenerator::flagDrawnLight(const SensorFrame& f) {
    const double clip = kFullScale / 16.0;
    const bool halo = halo_ && halo_->active;
    const RegionRows rows = regionRows(f.request);
    for (int i = 0; i < f.W; ++i) {
        if (haloFlags_[size_t(i)] & kTruthSeveral) continue;
        const int u = opticalColumn(f.request, i), k = u - light_->now.firstColumn;
        if (u < 0 || u >= geo_.sensorW || k < 0 || k >= int(light_->spans.size())) continue;
        const double v = columns_->now.truthV[size_t(u)];
        if (!std::isfinite(v) || !rows.holds(v) || (columns_->truthFlags[size_t(u)] & kTruthSeveral)) continue;
        const LightStage::Span& s = light_->spans[size_t(k)];
        int lo = s.r0, hi = s.r1, h0 = 0, h1 = -1;
        if (halo && halo_->rowsOf(k, &h0, &h1)) {
            lo = s.r0 <= s.r1 ? std::min(lo, h0) : h0;
            hi = s.r0 <= s.r1 ? std::max(hi, h1) : h1;
        }
        lo = std::max(lo, rows.first);
        hi = std::min(hi, rows.last);
        if (lo > hi) continue;
        // The column's light with its halo, held at full scale, once per row: the searches below read it often.
        colBuf_.assign(size_t(hi - lo + 1), 0.0);
        double* col = colBuf_.data() - lo;
        const int l0 = std::max(s.r0, lo), l1 = std::min(s.r1, hi);
        if (l0 <= l1) std::copy(light_->values.data() + s.at + (l0 - s.r0), light_->values.data() + s.at + (l1 - s.r0 + 1), col + l0);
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


// What the line's light on the pixels is worked out from: the components and surfaces in their columns, the
// exposure and the effects on the light.
void SceneFrameGenerator::lightInputs(const SensorFrame& f, double scale, int firstColumn, int columns) {
    LightStage::Inputs& in = light_->now;
    in.scale = scale;
    in.firstColumn = firstColumn;
    in.columns = columns;
    in.sensorHeight = f.sh;
    in.generatorWidth = geo_.sensorW;
    in.sensorWidth = f.request.sensorWidth;
    in.speckle = fx_.speckle;
    in.materials = fx_.materials;
    in.model = geo_.model;
    in.xLeft = geo_.xLeft;
    in.xRight = geo_.xRight;
    in.lobeFloor = lobeFloor_;
    in.comps = columns_->now.comps;
    in.colStart = columns_->now.colStart;
    in.layers.resize(columns_->now.layers.size());
    for (size_t i = 0; i < columns_->now.layers.size(); ++i) {
        const Layer& l = columns_->now.layers[i];
        in.layers[i] = {l.first, l.count, l.material, l.ghost ? 1 : 0, l.seed, l.vRef, l.rowsPerMm, l.yObj, l.xObj};
    }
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
