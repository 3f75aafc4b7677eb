#include "SceneRendererKernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qcam {
namespace scene {

namespace {

constexpr int16_t kFullScale = 4095;

inline double normalCdf(const float* t, double z) {
    if (z <= -kCdfRange) return 0.0;
    if (z >= kCdfRange) return 1.0;
    const double x = (z + kCdfRange) * kCdfSteps;
    const int i = int(x);
    const double f = x - i;
    return t[i] + (t[i + 1] - t[i]) * f;
}

inline __attribute__((always_inline)) void differences(const GaussianRows& rows, const double* __restrict edges,
                                                       double* __restrict light) {
    const double power = rows.power;
    for (int k = 0; k < rows.count; ++k) light[k] += power * (edges[k + 1] - edges[k]);
}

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

#if defined(__x86_64__) && defined(__GNUC__)
// Four edges at a time; the table's two entries around each come by gather. Every step as in normalCdf.
QCAM_WIDE void gaussianRowsWideLoop(const GaussianRows& rows, double* edges, double* light) {
    const int n = rows.count + 1;
    const __m256d v = _mm256_set1_pd(rows.v), inv = _mm256_set1_pd(rows.inv), half = _mm256_set1_pd(0.5);
    const __m256d lo = _mm256_set1_pd(-kCdfRange), hi = _mm256_set1_pd(kCdfRange), steps = _mm256_set1_pd(kCdfSteps);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d r = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(rows.r0 + k), lane));
        const __m256d z = _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(r, half), v), inv);
        // Held inside the table for the look-up; the edges beyond it are set below.
        const __m256d x = _mm256_mul_pd(_mm256_add_pd(_mm256_min_pd(_mm256_max_pd(z, lo), hi), hi), steps);
        const __m128i i = _mm256_cvttpd_epi32(x);
        const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(i));
        const __m128 t0 = _mm_i32gather_ps(rows.table, i, 4);
        const __m128 t1 = _mm_i32gather_ps(rows.table + 1, i, 4);
        __m256d c = _mm256_add_pd(_mm256_cvtps_pd(t0), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(t1, t0)), f));
        c = _mm256_blendv_pd(c, zero, _mm256_cmp_pd(z, lo, _CMP_LE_OQ));
        c = _mm256_blendv_pd(c, one, _mm256_cmp_pd(z, hi, _CMP_GE_OQ));
        _mm256_storeu_pd(edges + k, c);
    }
    for (; k < n; ++k) edges[k] = normalCdf(rows.table, (double(rows.r0 + k) - 0.5 - rows.v) * rows.inv);
    differences(rows, edges, light);
}
#endif

QCAM_WIDE void speckleRowsWideLoop(const SpeckleRows& rows, double* light) { speckleRowsBody(rows, light); }

QCAM_WIDE void backgroundRowWideLoop(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}

QCAM_WIDE void litRowsWideLoop(const LitRows& rows, double* px) { litRowsBody(rows, px); }

#if defined(__x86_64__) && defined(__GNUC__)
bool haveByteTables() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

// A row's background varies over far fewer than 256 steps of the tone curve: those 256 entries fit four
// registers and each pixel's byte is picked from them, 64 pixels at a time. Wider rows take the plain look-up.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void backgroundRowTableLoop(const BackgroundRow& row,
                                                                                 const uint8_t* lut, int16_t* scratch,
                                                                                 uint8_t* out) {
    if (!lut) {
        backgroundRowBody(row, lut, scratch, out);
        return;
    }
    const int n = row.count;
    for (int k = 0; k < n; ++k) {
        const int16_t q = int16_t(row.base + row.column[k] + row.offset[k] + row.read[k]);
        scratch[k] = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
    }
    int16_t lo = kFullScale, hi = 0;
    for (int k = 0; k < n; ++k) {
        lo = std::min(lo, scratch[k]);
        hi = std::max(hi, scratch[k]);
    }
    if (hi - lo >= 256) {
        for (int k = 0; k < n; ++k) out[k] = lut[scratch[k]];
        return;
    }
    const int16_t first = std::min<int16_t>(lo, kFullScale + 1 - 256);
    const __m512i t0 = _mm512_loadu_si512(lut + first), t1 = _mm512_loadu_si512(lut + first + 64);
    const __m512i t2 = _mm512_loadu_si512(lut + first + 128), t3 = _mm512_loadu_si512(lut + first + 192);
    const __m512i shift = _mm512_set1_epi16(first);
    int k = 0;
    for (; k + 64 <= n; k += 64) {
        const __m512i a = _mm512_sub_epi16(_mm512_loadu_si512(scratch + k), shift);
        const __m512i b = _mm512_sub_epi16(_mm512_loadu_si512(scratch + k + 32), shift);
        const __mmask32 all = ~__mmask32(0);
        const __m512i at = _mm512_mask_broadcast_i64x4(_mm512_maskz_broadcast_i64x4(0x0F, _mm512_maskz_cvtepi16_epi8(all, a)),
                                                       0xF0, _mm512_maskz_cvtepi16_epi8(all, b));
        const __m512i low = _mm512_permutex2var_epi8(t0, at, t1), high = _mm512_permutex2var_epi8(t2, at, t3);
        _mm512_storeu_si512(out + k, _mm512_mask_blend_epi8(_mm512_movepi8_mask(at), low, high));
    }
    for (; k < n; ++k) out[k] = lut[scratch[k]];
}
#endif

} // namespace

void backgroundRowPlain(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}

BackgroundKernel backgroundRowWide() { return haveWide() ? backgroundRowWideLoop : nullptr; }

#if defined(__x86_64__) && defined(__GNUC__)
BackgroundKernel backgroundRowTables() { return haveByteTables() ? backgroundRowTableLoop : nullptr; }
#else
BackgroundKernel backgroundRowTables() { return nullptr; }
#endif

BackgroundKernel backgroundKernel() {
    static const BackgroundKernel chosen =
        backgroundRowTables() ? backgroundRowTables() : (haveWide() ? backgroundRowWideLoop : backgroundRowPlain);
    return chosen;
}

const float* normalCdfTable() {
    // Never destroyed, like the registry: a capture thread may still render while the process exits.
    static const std::vector<float>& table = *new std::vector<float>([] {
        const int n = int(2 * kCdfRange * kCdfSteps) + 2;
        std::vector<float> t(static_cast<size_t>(n), 0.0f);
        for (int i = 0; i < n; ++i) t[size_t(i)] = float(0.5 * std::erfc(-(i / double(kCdfSteps) - kCdfRange) / std::sqrt(2.0)));
        return t;
    }());
    return table.data();
}

// Edge k lies at row r0 + k - 0.5.
void gaussianRowsPlain(const GaussianRows& rows, double* edges, double* light) {
    for (int k = 0; k <= rows.count; ++k) edges[k] = normalCdf(rows.table, (double(rows.r0 + k) - 0.5 - rows.v) * rows.inv);
    differences(rows, edges, light);
}

#if defined(__x86_64__) && defined(__GNUC__)
GaussianKernel gaussianRowsWide() { return haveWide() ? gaussianRowsWideLoop : nullptr; }
#else
GaussianKernel gaussianRowsWide() { return nullptr; }
#endif

GaussianKernel gaussianKernel() {
    static const GaussianKernel chosen = gaussianRowsWide() ? gaussianRowsWide() : gaussianRowsPlain;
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

bool wideVectors() { return haveWide(); }

} // namespace scene
} // namespace qcam
