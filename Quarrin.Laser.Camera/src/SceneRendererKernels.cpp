/*
 * Computes the simulated sensor's per-row pixel work: Gaussian line light, speckle, background
 * bytes and lit pixels. Each kernel is a plain loop around a shared inline body. On x86-64 GCC
 * builds it also has variants compiled for AVX2 or AVX-512 through target attributes. The *Kernel
 * functions hand out a function pointer, chosen once per process in a function-local static from
 * the qlcpu CPU level, and fall back to the plain loop otherwise. Wide loops take 4 or 64 elements
 * a step and send leftovers through the scalar steps, and both Gaussian variants read the table
 * from normalCdfTable.
 */
#include "SceneRendererKernels.h"

#include "CpuLevel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qcam {
namespace scene {

namespace {

// Top of the ADC's count range; background sums are clamped to 0..kFullScale before any lookup,
// which keeps indices into a 4096-entry lut within it.
constexpr int16_t kFullScale = 4095;

// Linear interpolation at grid position x = (z + kCdfRange) * kCdfSteps; z = 0 gives x = 512, i =
// 512, f = 0, so t[512]. Beyond ±kCdfRange it returns exact 0 or 1 without reading the table, so i
// + 1 stays at most 1024 of the 1026 entries.
inline double normalCdf(const float* t, double z) {
    if (z <= -kCdfRange) return 0.0;
    if (z >= kCdfRange) return 1.0;
    const double x = (z + kCdfRange) * kCdfSteps;
    const int i = int(x);
    const double f = x - i;
    return t[i] + (t[i + 1] - t[i]) * f;
}

// A pixel's share is the distribution's mass between its two edges, so count pixels need count + 1
// edges; the result is added to light, letting several Gaussians accumulate over the same rows.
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
            // The four terms are summed in int and narrowed to int16_t, relying on the bounds
            // BackgroundRow documents for each term.
            int16_t q = int16_t(base + cq[k] + oz[k] + nz[k]);
            q = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
            // Full scale rounds up to 256: held at white, not wrapped to black.
            const int16_t g = int16_t((q + 8) >> 4);
            // Adding 8 before the shift rounds 1/16 gray to the nearest gray: q = 7 gives 0, q = 8
            // gives 1.
            out[k] = uint8_t(g > 255 ? 255 : g);
        }
        return;
    }
    // With a tone curve, clamping and lookup run as two passes through scratch, which keeps the
    // clamped values after the call.
    for (int k = 0; k < n; ++k) {
        const int16_t q = int16_t(base + cq[k] + oz[k] + nz[k]);
        scratch[k] = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
    }
    for (int k = 0; k < n; ++k) out[k] = lut[scratch[k]];
}

// std::floor as an integer, inline. x finite.
inline int64_t floorOf(double x) {
    // Truncation toward zero, stepped down when it lands above x: −2.5 truncates to −2, which
    // exceeds −2.5, so −3; 2.5 stays 2. x must also lie within int64_t's range.
    const int64_t t = int64_t(x);
    return double(t) > x ? t - 1 : t;
}

// Row k's place along the lattice.
inline double placeOf(const SpeckleRows& rows, int k) {
    // The row offset is formed in float before widening, as the header defines it; the wide loop
    // subtracts in float too, so both paths place rows alike.
    return (rows.start + double(float(rows.r0 + k) - rows.vRef)) / rows.grain;
}

inline int64_t cellOf(const SpeckleRows& rows, int k) { return floorOf(placeOf(rows, k)); }

// Row k's speckle factor.
inline double speckleFactor(const SpeckleRows& rows, int k) {
    const double b = placeOf(rows, k);
    const int64_t ib = floorOf(b);
    const double fb = b - double(ib);
    // Offset from ib0, the first cell the edge arrays cover; entries j and j + 1 must exist.
    const size_t j = size_t(ib - rows.ib0);
    const double fa = rows.fa;
    const double g = (1.0 - fa) * ((1.0 - fb) * rows.edge0[j] + fb * rows.edge0[j + 1]) +
                     fa * ((1.0 - fb) * rows.edge1[j] + fb * rows.edge1[j + 1]);
    // Bilinear weights shrink the field's variance, and this divisor restores it: fa = 0 and fb =
    // 0.5 give wa = 1 and norm = sqrt(0.5) ≈ 0.707.
    const double norm = std::sqrt(rows.wa * ((1.0 - fb) * (1.0 - fb) + fb * fb));
    const double t = rows.whA + rows.whB * g / norm;
    const double q = 0.5 * (t + std::fabs(t)); // max(t, 0), exactly, and without a branch
    // The cube gives the factor; any t at or below zero yields 0, darkening the row fully.
    return q * q * q;
}

inline __attribute__((always_inline)) void litRowsBody(const LitRows& rows, double* __restrict px,
                                                       uint16_t* __restrict count) {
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
        // Background arrives in 1/16 gray, so 160 adds 10 gray; px keeps the unrounded value and
        // count its ADC code.
        const double p = bg[k] / 16.0 + l * g + shot;
        px[k] = p;
        count[k] = uint16_t(adcCount(p));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QCAM_WIDE __attribute__((target("avx2")))
// Checked at run time, so the AVX2-targeted loops become kernels only where the processor reports
// that level.
bool haveWide() { return qlcpu::atLeast(qlcpu::CpuLevel::Avx2); }
#else
#define QCAM_WIDE
// Here QCAM_WIDE expands to nothing and no wide variant is chosen.
bool haveWide() { return false; }
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Four edges at a time; the table's two entries around each come by gather. Every step as in normalCdf.
QCAM_WIDE void gaussianRowsWideLoop(const GaussianRows& rows, double* edges, double* light) {
    // Edges, not pixels: count pixels have count + 1 edges.
    const int n = rows.count + 1;
    const __m256d v = _mm256_set1_pd(rows.v), inv = _mm256_set1_pd(rows.inv), half = _mm256_set1_pd(0.5);
    const __m256d lo = _mm256_set1_pd(-kCdfRange), hi = _mm256_set1_pd(kCdfRange), steps = _mm256_set1_pd(kCdfSteps);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d r = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(rows.r0 + k), lane));
        // Standardised position of the edge at row r − 0.5, as in gaussianRowsPlain.
        const __m256d z = _mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(r, half), v), inv);
        // Held inside the table for the look-up; the edges beyond it are set below.
        const __m256d x = _mm256_mul_pd(_mm256_add_pd(_mm256_min_pd(_mm256_max_pd(z, lo), hi), hi), steps);
        // After clamping, z = +kCdfRange gives x = 1024 and i = 1024, whose neighbour 1025 is the
        // table's extra entry.
        const __m128i i = _mm256_cvttpd_epi32(x);
        const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(i));
        // Each entry with the next one in a single 64-bit fetch, then the two sorted apart.
        const __m256i both = _mm256_mask_i32gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(rows.table),
                                                         i, _mm256_set1_epi64x(-1), 4);
        // Scale 4 addresses floats, so each 64-bit lane holds t[i] in its low half and t[i + 1] in
        // its high half; the permute gathers the four low halves into the lower 128 bits and the
        // high halves into the upper.
        const __m256 split = _mm256_permutevar8x32_ps(_mm256_castsi256_ps(both), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m128 t0 = _mm256_castps256_ps128(split);
        const __m128 t1 = _mm256_extractf128_ps(split, 1);
        __m256d c = _mm256_add_pd(_mm256_cvtps_pd(t0), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(t1, t0)), f));
        // The unclamped z decides the ends: edges at or past ±kCdfRange become exact 0 or 1, as in
        // normalCdf.
        c = _mm256_blendv_pd(c, zero, _mm256_cmp_pd(z, lo, _CMP_LE_OQ));
        c = _mm256_blendv_pd(c, one, _mm256_cmp_pd(z, hi, _CMP_GE_OQ));
        _mm256_storeu_pd(edges + k, c);
    }
    // Up to three leftover edges take the scalar path.
    for (; k < n; ++k) edges[k] = normalCdf(rows.table, (double(rows.r0 + k) - 0.5 - rows.v) * rows.inv);
    differences(rows, edges, light);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The masked form: g++ 12 takes the plain one's undefined start for uninitialised.
QCAM_WIDE inline __m256d gather(const double* base, __m128i at) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    // An all-ones mask loads every lane; scale 8 addresses doubles by the 32-bit indices.
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, at, all, 8);
}

// Four values of base[0 .. 3], each lane's chosen by its pair of 32-bit indices in `at`.
QCAM_WIDE inline __m256d pick(const double* base, __m256i at) {
    // Permuting 32-bit halves: the index pair (2j, 2j + 1) rebuilds base[j]. It always loads
    // base[0..3].
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(base)), at));
}

// Four rows at a time, every step as in speckleFactor; the lattice values come by gather.
QCAM_WIDE void speckleRowsWideLoop(const SpeckleRows& rows, const double* in, double* out) {
    const int n = rows.count;
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128 vRef = _mm_set1_ps(rows.vRef);
    const __m256d start = _mm256_set1_pd(rows.start), grain = _mm256_set1_pd(rows.grain);
    const __m256d ib0 = _mm256_set1_pd(double(rows.ib0)), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d fa = _mm256_set1_pd(rows.fa), fa1 = _mm256_set1_pd(1.0 - rows.fa), wa = _mm256_set1_pd(rows.wa);
    const __m256d whA = _mm256_set1_pd(rows.whA), whB = _mm256_set1_pd(rows.whB), half = _mm256_set1_pd(0.5);
    const __m256d sign = _mm256_set1_pd(-0.0);
    // The last entry of the edges: the last row's cell and the one after it.
    const int jEnd = n > 0 ? int(cellOf(rows, n - 1) - rows.ib0) + 1 : 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 r = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(rows.r0 + k), lane)), vRef);
        const __m256d b = _mm256_div_pd(_mm256_add_pd(start, _mm256_cvtps_pd(r)), grain);
        // Plus zero: an integer's double has no negative zero.
        const __m256d ib = _mm256_add_pd(_mm256_floor_pd(b), zero);
        const __m256d fb = _mm256_sub_pd(b, ib), fb1 = _mm256_sub_pd(one, fb);
        // The cell index relative to ib0 is an integer-valued double, so truncation to int32 is
        // exact.
        const __m128i j = _mm256_cvttpd_epi32(_mm256_sub_pd(ib, ib0));
        __m256d g00, g01, g10, g11;
        const int j0 = _mm_cvtsi128_si32(j);
        // The single-load path needs lane 3's cell at most three past lane 0's, and j0 + 4 <= jEnd
        // so the load from edge0 + j0 + 1 reads no entry past the last one the rows use; otherwise
        // each lane gathers its own.
        if (_mm_extract_epi32(j, 3) - j0 <= 3 && j0 + 4 <= jEnd) {
            // The four rows lie within four cells: each edge's values are picked from one load.
            const __m256i rel = _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_sub_epi32(j, _mm_set1_epi32(j0))), 1);
            const __m256i at = _mm256_or_si256(rel, _mm256_slli_epi64(_mm256_add_epi64(rel, _mm256_set1_epi64x(1)), 32));
            g00 = pick(rows.edge0 + j0, at), g01 = pick(rows.edge0 + j0 + 1, at);
            g10 = pick(rows.edge1 + j0, at), g11 = pick(rows.edge1 + j0 + 1, at);
        } else {
            g00 = gather(rows.edge0, j), g01 = gather(rows.edge0 + 1, j);
            g10 = gather(rows.edge1, j), g11 = gather(rows.edge1 + 1, j);
        }
        const __m256d g = _mm256_add_pd(_mm256_mul_pd(fa1, _mm256_add_pd(_mm256_mul_pd(fb1, g00), _mm256_mul_pd(fb, g01))),
                                        _mm256_mul_pd(fa, _mm256_add_pd(_mm256_mul_pd(fb1, g10), _mm256_mul_pd(fb, g11))));
        const __m256d norm =
            _mm256_sqrt_pd(_mm256_mul_pd(wa, _mm256_add_pd(_mm256_mul_pd(fb1, fb1), _mm256_mul_pd(fb, fb))));
        const __m256d t = _mm256_add_pd(whA, _mm256_div_pd(_mm256_mul_pd(whB, g), norm));
        // andnot with −0.0 clears the sign bit, so this is the same branchless max(t, 0).
        const __m256d q = _mm256_mul_pd(half, _mm256_add_pd(t, _mm256_andnot_pd(sign, t)));
        const __m256d l = _mm256_loadu_pd(in + k);
        _mm256_storeu_pd(out + k, _mm256_mul_pd(l, _mm256_mul_pd(_mm256_mul_pd(q, q), q)));
    }
    // Leftover rows use speckleFactor itself.
    for (; k < n; ++k) out[k] = in[k] * speckleFactor(rows, k);
}
#endif

// The shared inline body compiled under QCAM_WIDE's target, so the compiler may use AVX2 for it;
// no intrinsics of its own.
QCAM_WIDE void backgroundRowWideLoop(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four rows at a time, every step as in litRowsBody and adcCount.
QCAM_WIDE void litRowsWideLoop(const LitRows& rows, double* px, uint16_t* count) {
    const int n = rows.count;
    const __m256d gainSigma = _mm256_set1_pd(rows.gainSigma), shotK = _mm256_set1_pd(rows.shotK);
    const __m256d one = _mm256_set1_pd(1.0), sixteenth = _mm256_set1_pd(1.0 / 16.0), sixteen = _mm256_set1_pd(16.0);
    const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5), full = _mm256_set1_pd(4095.0);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d l = _mm256_loadu_pd(rows.light + k);
        const __m256d bg = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.background + k)));
        const __m256d g = _mm256_add_pd(one, _mm256_mul_pd(gainSigma, _mm256_cvtps_pd(_mm_loadu_ps(rows.gainNoise + k))));
        const __m256d shot = _mm256_mul_pd(_mm256_sqrt_pd(_mm256_mul_pd(shotK, l)), _mm256_cvtps_pd(_mm_loadu_ps(rows.shotNoise + k)));
        // Division by 16 and multiplication by its inverse round alike.
        const __m256d p = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bg, sixteenth), _mm256_mul_pd(l, g)), shot);
        _mm256_storeu_pd(px + k, p);
        const __m256d x = _mm256_mul_pd(p, sixteen);
        // Masking with x > 0 turns negative and NaN values into 0, as adcCount's select does.
        const __m256d t = _mm256_and_pd(x, _mm256_cmp_pd(x, zero, _CMP_GT_OQ));
        // Below 4095, add 0.5 and truncate; otherwise hold at 4095.
        const __m256d h = _mm256_blendv_pd(full, _mm256_add_pd(t, half), _mm256_cmp_pd(t, full, _CMP_LT_OQ));
        const __m128i c = _mm256_cvttpd_epi32(h);
        // c is already within 0..4095, so the unsigned saturation changes nothing; the low 64 bits
        // carry the four 16-bit counts.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(count + k), _mm_packus_epi32(c, c));
    }
    // The remaining n − k rows go through litRowsBody with every pointer advanced by k.
    const LitRows rest{rows.light + k, rows.background + k, rows.gainNoise + k, rows.shotNoise + k, rows.gainSigma,
                       rows.shotK, n - k};
    litRowsBody(rest, px + k, count + k);
}

LitKernel litRowsWideChosen() { return haveWide() ? litRowsWideLoop : nullptr; }
#else
LitKernel litRowsWideChosen() { return nullptr; }
#endif

#if defined(__x86_64__) && defined(__GNUC__)
bool haveByteTables() {
    // Gates the table loop, built for avx512f, avx512bw and avx512vbmi, on qlcpu's Avx512 level.
    return qlcpu::atLeast(qlcpu::CpuLevel::Avx512);
}

// A row's background varies over far fewer than 256 steps of the tone curve: those 256 entries fit four
// registers and each pixel's byte is picked from them, 64 pixels at a time. Wider rows take the plain look-up.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void backgroundRowTableLoop(const BackgroundRow& row,
                                                                                 const uint8_t* lut, int16_t* scratch,
                                                                                 uint8_t* out) {
    // Without a tone curve there is no table to load, so the rounding path runs.
    if (!lut) {
        backgroundRowBody(row, lut, scratch, out);
        return;
    }
    const int n = row.count;
    for (int k = 0; k < n; ++k) {
        const int16_t q = int16_t(row.base + row.column[k] + row.offset[k] + row.read[k]);
        scratch[k] = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
    }
    // lo starts at full scale and hi at 0, so any clamped value narrows the span.
    int16_t lo = kFullScale, hi = 0;
    for (int k = 0; k < n; ++k) {
        lo = std::min(lo, scratch[k]);
        hi = std::max(hi, scratch[k]);
    }
    // A span of 256 or more cannot be reached with byte offsets from one base.
    if (hi - lo >= 256) {
        for (int k = 0; k < n; ++k) out[k] = lut[scratch[k]];
        return;
    }
    // Window base is lo, lowered to 3840 when needed so the 256 entries end at lut[4095]: lo =
    // 4000, hi = 4090 give first = 3840 and offsets 160..250.
    const int16_t first = std::min<int16_t>(lo, kFullScale + 1 - 256);
    const __m512i t0 = _mm512_loadu_si512(lut + first), t1 = _mm512_loadu_si512(lut + first + 64);
    const __m512i t2 = _mm512_loadu_si512(lut + first + 128), t3 = _mm512_loadu_si512(lut + first + 192);
    const __m512i shift = _mm512_set1_epi16(first);
    int k = 0;
    for (; k + 64 <= n; k += 64) {
        // Every offset scratch − first lies in 0..255.
        const __m512i a = _mm512_sub_epi16(_mm512_loadu_si512(scratch + k), shift);
        const __m512i b = _mm512_sub_epi16(_mm512_loadu_si512(scratch + k + 32), shift);
        const __mmask32 all = ~__mmask32(0);
        // 32 offsets from a, narrowed to bytes, fill the low 256 bits, and 32 from b the high,
        // giving 64 byte indices.
        const __m512i at = _mm512_mask_broadcast_i64x4(_mm512_maskz_broadcast_i64x4(0x0F, _mm512_maskz_cvtepi16_epi8(all, a)),
                                                       0xF0, _mm512_maskz_cvtepi16_epi8(all, b));
        // Each byte permute uses an index's low 7 bits over two 64-byte tables, so low covers
        // window entries 0..127 and high 128..255; bit 7, read by movepi8_mask, selects between
        // them.
        const __m512i low = _mm512_permutex2var_epi8(t0, at, t1), high = _mm512_permutex2var_epi8(t2, at, t3);
        _mm512_storeu_si512(out + k, _mm512_mask_blend_epi8(_mm512_movepi8_mask(at), low, high));
    }
    // Fewer than 64 leftover pixels take the plain lookup.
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
    // Decided on first call in a static initialiser: byte tables, then the AVX2 build, then the
    // plain loop.
    static const BackgroundKernel chosen =
        backgroundRowTables() ? backgroundRowTables() : (haveWide() ? backgroundRowWideLoop : backgroundRowPlain);
    return chosen;
}

const float* normalCdfTable() {
    // Never destroyed, like the registry: a capture thread may still render while the process exits.
    static const std::vector<float>& table = *new std::vector<float>([] {
        // 2 · 8 · 64 + 2 = 1026 entries: grid points 0..1024 over −8..8, plus the one after, which
        // interpolation at index 1024 reads.
        const int n = int(2 * kCdfRange * kCdfSteps) + 2;
        std::vector<float> t(static_cast<size_t>(n), 0.0f);
        // Φ(z) = erfc(−z / √2) / 2 stored as float; entry 512 is z = 0, giving 0.5.
        for (int i = 0; i < n; ++i) t[size_t(i)] = float(0.5 * std::erfc(-(i / double(kCdfSteps) - kCdfRange) / std::sqrt(2.0)));
        return t;
    }());
    return table.data();
}

// Edge k lies at row r0 + k - 0.5.
void gaussianRowsPlain(const GaussianRows& rows, double* edges, double* light) {
    // Each edge is standardised by (position − v) · inv before the lookup.
    for (int k = 0; k <= rows.count; ++k) edges[k] = normalCdf(rows.table, (double(rows.r0 + k) - 0.5 - rows.v) * rows.inv);
    differences(rows, edges, light);
}

#if defined(__x86_64__) && defined(__GNUC__)
GaussianKernel gaussianRowsWide() { return haveWide() ? gaussianRowsWideLoop : nullptr; }
#else
GaussianKernel gaussianRowsWide() { return nullptr; }
#endif

GaussianKernel gaussianKernel() {
    // Chosen once on first call; the plain loop wherever no wide variant exists.
    static const GaussianKernel chosen = gaussianRowsWide() ? gaussianRowsWide() : gaussianRowsPlain;
    return chosen;
}

void speckleRowsPlain(const SpeckleRows& rows, const double* in, double* out) {
    for (int k = 0; k < rows.count; ++k) out[k] = in[k] * speckleFactor(rows, k);
}

#if defined(__x86_64__) && defined(__GNUC__)
SpeckleKernel speckleRowsWide() { return haveWide() ? speckleRowsWideLoop : nullptr; }
#else
SpeckleKernel speckleRowsWide() { return nullptr; }
#endif

SpeckleKernel speckleKernel() {
    // Same once-per-process choice, falling back to speckleRowsPlain.
    static const SpeckleKernel chosen = speckleRowsWide() ? speckleRowsWide() : speckleRowsPlain;
    return chosen;
}

void litRowsPlain(const LitRows& rows, double* px, uint16_t* count) { litRowsBody(rows, px, count); }

LitKernel litRowsWide() { return litRowsWideChosen(); }

LitKernel litKernel() {
    // Same once-per-process choice, falling back to litRowsPlain.
    static const LitKernel chosen = litRowsWide() ? litRowsWide() : litRowsPlain;
    return chosen;
}

// Reports the same AVX2 check the selectors use.
bool wideVectors() { return haveWide(); }

} // namespace scene
} // namespace qcam
