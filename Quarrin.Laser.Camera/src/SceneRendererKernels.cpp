#include "SceneRendererKernels.h"

#include <cmath>

namespace qcam {
namespace scene {

namespace {

constexpr int16_t kFullScale = 4095;

inline __attribute__((always_inline)) void backgroundRowBody(const BackgroundRow& row, const uint8_t* lut,
                                                             int16_t* scratch, uint8_t* out) {
    const int16_t base = row.base;
    const int16_t* cq = row.column;
    const int16_t* oz = row.offset;
    const int16_t* nz = row.read;
    const int n = row.count;
    if (!lut) {
        for (int k = 0; k < n; ++k) {
            int16_t q = int16_t(base + cq[k] + oz[k] + nz[k]);
            q = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
            // Full scale rounds up to 256: held at white, not wrapped to black.
            const int16_t g = int16_t((q + 8) >> 4);
            out[k] = uint8_t(g > 255 ? 255 : g);
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const int16_t q = int16_t(base + cq[k] + oz[k] + nz[k]);
        scratch[k] = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
    }
    for (int k = 0; k < n; ++k) out[k] = lut[scratch[k]];
}

inline __attribute__((always_inline)) void speckleRowsBody(const SpeckleRows& rows, double* __restrict light) {
    const double fa = rows.fa, wa = rows.wa, whA = rows.whA, whB = rows.whB;
    const double* __restrict fbs = rows.fb;
    const double* __restrict g00 = rows.g00;
    const double* __restrict g01 = rows.g01;
    const double* __restrict g10 = rows.g10;
    const double* __restrict g11 = rows.g11;
    const int n = rows.count;
    for (int k = 0; k < n; ++k) {
        const double fb = fbs[k];
        const double g = (1.0 - fa) * ((1.0 - fb) * g00[k] + fb * g01[k]) + fa * ((1.0 - fb) * g10[k] + fb * g11[k]);
        const double norm = std::sqrt(wa * ((1.0 - fb) * (1.0 - fb) + fb * fb));
        const double t = whA + whB * g / norm;
        const double q = 0.5 * (t + std::fabs(t)); // max(t, 0), exactly, and without a branch

        light[k] *= q * q * q;
    }
}

inline __attribute__((always_inline)) void litRowsBody(const LitRows& rows, double* __restrict px) {
    const double* __restrict light = rows.light;
    const int32_t* __restrict bg = rows.background;
    const float* __restrict gn = rows.gainNoise;
    const float* __restrict sn = rows.shotNoise;
    const double gainSigma = rows.gainSigma, shotK = rows.shotK;
    const int n = rows.count;
    for (int k = 0; k < n; ++k) {
        const double l = light[k];
        const double g = 1.0 + gainSigma * gn[k];
        const double shot = std::sqrt(shotK * l) * sn[k];
        px[k] = bg[k] / 16.0 + l * g + shot;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QCAM_WIDE __attribute__((target("avx2")))
bool haveWide() { return __builtin_cpu_supports("avx2"); }
#else
#define QCAM_WIDE
bool haveWide() { return false; }
#endif

QCAM_WIDE void speckleRowsWideLoop(const SpeckleRows& rows, double* light) { speckleRowsBody(rows, light); }

QCAM_WIDE void backgroundRowWideLoop(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}

QCAM_WIDE void litRowsWideLoop(const LitRows& rows, double* px) { litRowsBody(rows, px); }

} // namespace

void backgroundRowPlain(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}

BackgroundKernel backgroundRowWide() { return haveWide() ? backgroundRowWideLoop : nullptr; }

BackgroundKernel backgroundKernel() {
    static const BackgroundKernel chosen = haveWide() ? backgroundRowWideLoop : backgroundRowPlain;
    return chosen;
}

void speckleRowsPlain(const SpeckleRows& rows, double* light) { speckleRowsBody(rows, light); }

SpeckleKernel speckleRowsWide() { return haveWide() ? speckleRowsWideLoop : nullptr; }

SpeckleKernel speckleKernel() {
    static const SpeckleKernel chosen = haveWide() ? speckleRowsWideLoop : speckleRowsPlain;
    return chosen;
}

void litRowsPlain(const LitRows& rows, double* px) { litRowsBody(rows, px); }

LitKernel litRowsWide() { return haveWide() ? litRowsWideLoop : nullptr; }

LitKernel litKernel() {
    static const LitKernel chosen = haveWide() ? litRowsWideLoop : litRowsPlain;
    return chosen;
}

} // namespace scene
} // namespace qcam
