/*
 * Turns laser-line camera images into per-column line centres: smoothing, Otsu and per-column
 * thresholds, glare masking, frame merging and differencing, exposure adjustment, three
 * column-by-column centre trackers, run screening on labelled images, and connected-component
 * filtering. Most methods take their width and height from roi_, so SetROIInfo must describe the
 * buffers passed in; changing the ROI also drops the stored reference frame. Scratch vectors are
 * members reused across calls: columnMinMax and columnBounds fill colMin_, colMax_, colB_ and
 * colC_, which Cal2DPoint2, Cal2DPoint3 and refineColumn then read, and several methods overwrite
 * colA_, colFlag_ and vals_. The 3-tap blur kernel is chosen once per process from the CPU and
 * shared by every instance through one atomic pointer.
 */
#include "QuarrinLaserALGO.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Centre weight of the 3-tap blur scaled by 2^16; with it, p1 + floor(d * M / 2^16), d = p0 + p2 - 2 p1,
// reproduces the double formula except on a few exact linear ramps (d == 0), which blur3Fix() corrects.
// tests/algo/extraction_blur_test.cpp checks this over all 2^24 byte triples.
constexpr int kBlur3Mul = 17961;

// Fills g with k Gaussian weights of sigma 1 centred on k / 2 and scales them to sum 1; for k = 3
// they are about 0.2741, 0.4519, 0.2741.
void gaussKernel(int k, std::vector<double>& g)
{
    const int half = k / 2;
    const double sigma = 1.0;
    g.resize(k);
    double sum = 0.0;
    for (int i = 0; i < k; ++i) {
        const double d = static_cast<double>(i - half);
        g[i] = std::exp(-(d * d) / (2.0 * sigma * sigma));
        sum += g[i];
    }
    for (int i = 0; i < k; ++i) g[i] /= sum;
}

// Converts a filter sum to a byte by truncation: NaN and non-positive values give 0, values from
// 255 up give 255, and 127.9 becomes 127.
inline uint8_t clampTrunc(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

// Corrections of the fixed-point 3-tap blur where d == 0, built from the double formula itself.
struct Blur3Fix {
    // Indexed by p0 * 256 + p1; the third pixel is implied as 2 p1 - p0 because only triples with
    // d == 0 are corrected.
    int8_t corr[256 * 256];
    // Starts at 256, one past any byte difference, so it keeps that value when no triple needs a
    // correction; the SIMD kernels compare block differences against it.
    int minDiff = 256;  // smallest |p0 - p1| of a corrected triple
    Blur3Fix()
    {
        std::vector<double> g;
        gaussKernel(3, g);
        for (int p0 = 0; p0 < 256; ++p0) {
            for (int p1 = 0; p1 < 256; ++p1) {
                // p2 is chosen so that p0 + p2 - 2 p1 is 0; entries whose p2 would fall outside
                // 0..255 stay 0 because no byte input produces them.
                const int p2 = 2 * p1 - p0;
                corr[p0 * 256 + p1] = 0;
                if (p2 < 0 || p2 > 255) continue;
                double v = 0.0;
                v += g[0] * p0;
                v += g[1] * p1;
                v += g[2] * p2;
                // With d == 0 the fixed-point formula returns exactly p1, so e is how far the
                // truncated double result lies from it, stored as a signed byte.
                const int e = clampTrunc(v) - p1;
                corr[p0 * 256 + p1] = static_cast<int8_t>(e);
                if (e != 0) minDiff = std::min(minDiff, std::abs(p0 - p1));
            }
        }
    }
};

const Blur3Fix& blur3Fix()
{
    // Built on first use; the 64 KiB table is shared by every instance and initialised once even
    // when threads race, as for any function-local static.
    static const Blur3Fix fix;
    return fix;
}

// With weights g0, 1 - 2 g0, g0 the double sum equals p1 + g0 * d, and the shift floors d *
// kBlur3Mul / 2^16. Example: 0, 100, 0 gives d = -200, -3592200 >> 16 = -55 and a result of 45, as
// truncating 45.19 does.
inline int blur3Scalar(int p0, int p1, int p2, const Blur3Fix& fix)
{
    const int d = p0 + p2 - 2 * p1;
    int v = p1 + ((d * kBlur3Mul) >> 16);
    // Only exact ramps (d == 0) may differ from the double result, so only they read the
    // correction table.
    if (d == 0) v += fix.corr[p0 * 256 + p1];
    return v;
}

// o[i] = blur3(a[i], b[i], c[i]) for i < n.
void blur3SpanScalar(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    // Reference path, also used for the tails the vector kernels leave over.
    for (int i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(blur3Scalar(a[i], b[i], c[i], fix));
}

// Exact ramps that need a correction have |a - b| >= fix.minDiff; most blocks have none.
inline void blur3FixBlock(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    // Applies the same table correction as blur3Scalar to every lane of the block that is an exact
    // ramp, after the vector result has been stored.
    for (int i = 0; i < n; ++i)
        if (a[i] + c[i] == 2 * b[i]) o[i] = static_cast<uint8_t>(o[i] + fix.corr[a[i] * 256 + b[i]]);
}

#if defined(__SSE2__)
// Same arithmetic as blur3Scalar in 16-bit lanes: d lies in -510..510, and _mm_mulhi_epi16 keeps
// the high half of the signed product, which equals the flooring shift.
inline __m128i blur3Vec(__m128i x0, __m128i x1, __m128i x2)
{
    const __m128i d = _mm_sub_epi16(_mm_add_epi16(x0, x2), _mm_add_epi16(x1, x1));
    return _mm_add_epi16(x1, _mm_mulhi_epi16(d, _mm_set1_epi16(kBlur3Mul)));
}

// Widens 16 bytes into two sets of 16-bit lanes, blurs both and packs back with unsigned
// saturation; fewer than 16 leftover pixels go through the scalar path.
void blur3SpanSSE2(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    const __m128i z = _mm_setzero_si128();
    // Capped at 255 to fit a byte; with minDiff at 256 only lanes whose |a - b| is 255 trigger the
    // per-lane check, which then finds nothing to correct.
    const __m128i k = _mm_set1_epi8(static_cast<char>(std::min(fix.minDiff, 255)));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i r0 = blur3Vec(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z), _mm_unpacklo_epi8(vc, z));
        const __m128i r1 = blur3Vec(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z), _mm_unpackhi_epi8(vc, z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(r0, r1));
        // |a - b| per byte as the OR of the two saturating differences, one of which is always 0.
        const __m128i ad = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        // max(ad, k) == ad holds exactly when ad >= k; a block where every lane has |a - b| below
        // minDiff cannot contain a triple needing correction and skips the scalar check.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(ad, k), ad)) != 0)
            blur3FixBlock(a + i, b + i, c + i, o + i, 16, fix);
    }
    blur3SpanScalar(a + i, b + i, c + i, o + i, n - i, fix);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Defined only for x86-64 builds with GCC-style builtins; it enables the AVX2 kernel and the
// runtime CPU test in bestBlurPath.
#define QL_HAVE_AVX2_PATH 1
// The target attribute compiles AVX2 instructions without enabling them for the whole file; this
// code runs only after the runtime test selected it.
__attribute__((target("avx2"))) inline __m256i blur3Vec256(__m256i x0, __m256i x1, __m256i x2, __m256i mul)
{
    const __m256i d = _mm256_sub_epi16(_mm256_add_epi16(x0, x2), _mm256_add_epi16(x1, x1));
    return _mm256_add_epi16(x1, _mm256_mulhi_epi16(d, mul));
}

// Like the SSE2 kernel with 32 pixels per step. The 256-bit unpack and pack instructions both work
// within 128-bit halves, so their interleavings cancel and output bytes stay in input order.
__attribute__((target("avx2"))) void blur3SpanAVX2(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o,
                                                   int n, const Blur3Fix& fix)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i mul = _mm256_set1_epi16(kBlur3Mul);
    const __m256i k = _mm256_set1_epi8(static_cast<char>(std::min(fix.minDiff, 255)));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
        const __m256i r0 =
            blur3Vec256(_mm256_unpacklo_epi8(va, z), _mm256_unpacklo_epi8(vb, z), _mm256_unpacklo_epi8(vc, z), mul);
        const __m256i r1 =
            blur3Vec256(_mm256_unpackhi_epi8(va, z), _mm256_unpackhi_epi8(vb, z), _mm256_unpackhi_epi8(vc, z), mul);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_packus_epi16(r0, r1));
        const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(ad, k), ad)) != 0)
            blur3FixBlock(a + i, b + i, c + i, o + i, 32, fix);
    }
    blur3SpanScalar(a + i, b + i, c + i, o + i, n - i, fix);
}
#endif

using Blur3Span = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, const Blur3Fix&);

// Returns 2 when the AVX2 kernel is built and the running CPU supports AVX2, else 1 when SSE2 is
// enabled at compile time, else 0.
int bestBlurPath()
{
#if defined(QL_HAVE_AVX2_PATH)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 2;
#endif
#if defined(__SSE2__)
    return 1;
#else
    return 0;
#endif
}

// Maps a level to the fastest kernel at or below it that this build contains, so a level the build
// lacks falls back to a lower one.
Blur3Span blur3SpanFor(int level)
{
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) return blur3SpanAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return blur3SpanSSE2;
#endif
    return blur3SpanScalar;
}

// Process-wide kernel pointer, set to the best path on first use; SetBlurPath replaces it and
// blur3Fast loads it once per call. Only the pointer is exchanged through it; the kernels read no
// other state written by SetBlurPath.
std::atomic<Blur3Span>& blur3Span()
{
    static std::atomic<Blur3Span> span{blur3SpanFor(bestBlurPath())};
    return span;
}

// Calls onRun(c, start, len) for every vertical run of nonzero pixels inside rows [r0, r1), when it ends.
// Runs of one column come in top-to-bottom order. onRun may change pixels of the run it is given.
template <class F>
void forEachVerticalRun(const uint8_t* img, int rows, int cols, int r0, int r1, std::vector<int>& start, F&& onRun)
{
    // Nothing is reported for an empty band or image, and start is left untouched then.
    if (r0 >= r1 || cols <= 0 || rows <= 0) return;
    // start[c] holds the row at which the open run of column c began; it is meaningful only while
    // that column's pixel in the row above is nonzero.
    start.assign(cols, 0);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* cur = img + static_cast<size_t>(r) * cols;
        // The band's first row has no row above, so every nonzero pixel in it opens a run.
        const uint8_t* prev = (r > r0) ? cur - cols : nullptr;
        int c = 0;
#if defined(__SSE2__)
        const __m128i z = _mm_setzero_si128();
        // Starts and ends of runs among 16 columns from c0: where a pixel differs from the row above in being zero.
        auto edges16 = [&](int c0) {
            const int nzCur =
                ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + c0)), z)) &
                0xFFFF;
            const int nzPrev =
                prev ? (~_mm_movemask_epi8(
                            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + c0)), z)) &
                        0xFFFF)
                     : 0;
            // A set bit marks a column whose zero/nonzero state changed from the row above:
            // nonzero now starts a run at r, zero now reports the run that ended at r - 1 with
            // length r - start.
            int diff = nzCur ^ nzPrev;
            while (diff) {
                const int bit = __builtin_ctz(diff);
                diff &= diff - 1;
                const int cc = c0 + bit;
                if (nzCur & (1 << bit))
                    start[cc] = r;
                else
                    onRun(cc, start[cc], r - start[cc]);
            }
        };
        // Most rows change state in few columns, so 64 columns are tested at once and skipped when
        // none changes.
        for (; c + 64 <= cols; c += 64) {
            // Quick test of 64 columns: does any pixel change between zero and nonzero?
            __m128i ch = z;
            for (int k = 0; k < 64; k += 16) {
                const __m128i zc = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + c + k)), z);
                // With no row above, prev counts as all zero (all ones in the zero mask), matching
                // the scalar test.
                const __m128i zp =
                    prev ? _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + c + k)), z)
                         : _mm_set1_epi8(-1);
                ch = _mm_or_si128(ch, _mm_xor_si128(zc, zp));
            }
            if (_mm_movemask_epi8(ch) == 0) continue;
            for (int k = 0; k < 64; k += 16) edges16(c + k);
        }
        for (; c + 16 <= cols; c += 16) edges16(c);
#endif
        // Scalar remainder with the same rules: a column zero in row 4, nonzero in rows 5 to 7 and
        // zero in row 8 reports onRun(c, 5, 3) while row 8 is scanned.
        for (; c < cols; ++c) {
            const bool nc = cur[c] != 0;
            const bool np = prev && prev[c] != 0;
            if (nc && !np)
                start[c] = r;
            else if (!nc && np)
                onRun(c, start[c], r - start[c]);
        }
    }
    // Runs still open in the band's last row are closed here with their end at r1, e.g. start 90
    // and r1 100 give length 10.
    const uint8_t* last = img + static_cast<size_t>(r1 - 1) * cols;
    for (int c = 0; c < cols; ++c) {
        if (last[c] != 0) onRun(c, start[c], r1 - start[c]);
    }
}

// d = s > t ? s : 0 and f = s > t for n pixels; t[i] per pixel (perColumn) or t[0] for all.
void keepAbove(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // Unsigned byte compare through the signed SSE2 compare: flipping the top bit of both sides
    // keeps their order, e.g. 200 > 100 becomes 72 > -28.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i z = _mm_setzero_si128();
    const __m128i tc = _mm_xor_si128(_mm_set1_epi8(static_cast<char>(t[0])), bias);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i tv =
            perColumn ? _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), bias) : tc;
        const __m128i m = _mm_cmpgt_epi8(_mm_xor_si128(v, bias), tv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(v, m));
        // The 0xFF compare mask becomes 0 or 1 per byte, then widens twice to fill four groups of
        // four ints in f.
        const __m128i b = _mm_and_si128(m, one);
        const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i), _mm_unpacklo_epi16(lo, z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i + 4), _mm_unpackhi_epi16(lo, z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i + 8), _mm_unpacklo_epi16(hi, z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i + 12), _mm_unpackhi_epi16(hi, z));
    }
#endif
    // Scalar tail; t[i] is read only when perColumn is set, otherwise t[0] serves every pixel.
    for (; i < n; ++i) {
        const bool keep = s[i] > t[perColumn ? i : 0];
        d[i] = keep ? s[i] : 0;
        f[i] = keep ? 1 : 0;
    }
}

// 128-bit unsigned integers are a GCC/Clang extension; __extension__ keeps pedantic builds from
// warning about it.
__extension__ typedef unsigned __int128 u128;

// Otsu's score up to the common factor 1 / n^2: x^2 / (nA nB) with x = sA nB - sB nA, kept as quotient and
// remainder so that equal scores compare equal (rounding must not break a tie towards a later k).
struct OtsuScore {
    // The score is q + r / d with 0 <= r < d.
    u128 q = 0;
    u128 r = 0;
    u128 d = 1;
    // Equal quotients are decided by comparing r / d with o.r / o.d through cross products, exact
    // in 128 bits within otsuK's limits; equal scores are not greater, so a later tie loses.
    bool operator>(const OtsuScore& o) const { return q != o.q ? q > o.q : r * o.d > o.r * d; }
};

// Walks the split levels k in order and keeps the first with the highest score (a later one must be strictly
// greater); a split with an empty class never wins. make(nA, sA, nB) gives the score of one split.
template <class Score, class MakeScore>
int otsuBestSplit(const int64_t* hist, int64_t n, MakeScore make)
{
    // best starts at a zero score; any split with both classes non-empty has distinct class means
    // and a positive score, so the first valid k replaces it.
    Score best{};
    int bestK = 0;
    int64_t nA = 0, sA = 0;
    // Class A holds the levels below k and class B the rest: at step k, bin k - 1 moves into A
    // before scoring. bestK stays 0 when every pixel lies in one bin.
    for (int k = 0; k < 256; ++k) {
        if (k > 0) {
            nA += hist[k - 1];
            sA += hist[k - 1] * (k - 1);
        }
        const int64_t nB = n - nA;
        if (nA == 0 || nB == 0) continue;
        const Score sc = make(nA, sA, nB);
        if (sc > best) {
            best = sc;
            bestK = k;
        }
    }
    return bestK;
}

// Otsu's k over a 256-bin histogram.
int otsuK(const int64_t* hist)
{
    int64_t n = 0, s = 0;
    for (int v = 0; v < 256; ++v) {
        n += hist[v];
        s += hist[v] * v;
    }
    // An empty histogram gives k = 0, which thresholdFromK raises to its floor.
    if (n == 0) return 0;
    // Exact while x^2 and r * d fit 128 bits: |x| <= 255 nA nB < 2^60 and d = nA nB < 2^52.
    if (n < (int64_t(1) << 27)) {
        return otsuBestSplit<OtsuScore>(hist, n, [s](int64_t nA, int64_t sA, int64_t nB) {
            // x = sA nB - sB nA with sB = s - sA, computed in 128 bits.
            const __int128 x = static_cast<__int128>(sA) * nB - static_cast<__int128>(s - sA) * nA;
            const u128 ax = static_cast<u128>(x < 0 ? -x : x);
            OtsuScore sc;
            sc.d = static_cast<u128>(nA) * static_cast<u128>(nB);
            sc.q = ax * ax / sc.d;
            sc.r = ax * ax % sc.d;
            return sc;
        });
    }
    // From 2^27 pixels up the score is the classic double form wA wB (muA - muB)^2, which is the
    // exact score x^2 / (nA nB) divided by n^2.
    const double total = static_cast<double>(n);
    return otsuBestSplit<double>(hist, n, [s, total](int64_t nA, int64_t sA, int64_t nB) {
        const double wA = nA / total, wB = nB / total;
        const double muA = static_cast<double>(sA) / nA;
        const double muB = static_cast<double>(s - sA) / nB;
        return (muA - muB) * (muA - muB) * wA * wB;
    });
}

// Threshold is Otsu's k plus the offset, never below 20: k 10 with offset 5 gives 20, k 100 with
// offset -10 gives 90.
inline int thresholdFromK(int k, int offset)
{
    const int t = k + offset;
    return t < 20 ? 20 : t;
}

// Adds to hist rather than overwriting it, so callers start from zeroed bins. Four sub-histograms
// take consecutive bytes so neighbouring increments go to separate tables.
void histogram(const uint8_t* p, size_t n, int64_t* hist)
{
    uint32_t h4[4][256];
    std::memset(h4, 0, sizeof(h4));
    size_t i = 0;
    // 32-bit sub-counts are flushed well before they could overflow.
    while (i < n) {
        // Chunks of 2^30 bytes: each sub-count grows by at most 2^30 before the flush, below the
        // 2^32 limit of uint32_t.
        const size_t end = std::min(n, i + (size_t(1) << 30));
        for (; i + 4 <= end; i += 4) {
            ++h4[0][p[i]];
            ++h4[1][p[i + 1]];
            ++h4[2][p[i + 2]];
            ++h4[3][p[i + 3]];
        }
        for (; i < end; ++i) ++h4[0][p[i]];
        for (int v = 0; v < 256; ++v) {
            hist[v] += static_cast<int64_t>(h4[0][v]) + h4[1][v] + h4[2][v] + h4[3][v];
            h4[0][v] = h4[1][v] = h4[2][v] = h4[3][v] = 0;
        }
    }
}

// Area of the ROI, 0 when either side is not positive, so methods sized by it do nothing for an
// empty ROI.
inline size_t roiArea(const tagROIInfo& r)
{
    return (r.w > 0 && r.h > 0) ? static_cast<size_t>(r.w) * static_cast<size_t>(r.h) : 0;
}

}  // namespace

// SetROIInfo ignores null, so a null roi keeps roi_ as the class initialises it.
QuarrinLaserALGO::QuarrinLaserALGO(const tagROIInfo* roi) { SetROIInfo(roi); }

// Clamps the request to 0 .. bestBlurPath() and installs that kernel for every instance in the
// process; returns the level in use, e.g. 5 on an SSE2-only CPU gives 1.
int QuarrinLaserALGO::SetBlurPath(int level)
{
    const int used = std::max(0, std::min(level, bestBlurPath()));
    blur3Span().store(blur3SpanFor(used), std::memory_order_relaxed);
    return used;
}

QuarrinLaserALGO::~QuarrinLaserALGO() = default;

void QuarrinLaserALGO::SetROIInfo(const tagROIInfo* roi)
{
    if (!roi) return;
    // Any change of position or size drops the reference frame, whose layout no longer matches the
    // image; setting the same ROI keeps it.
    if (roi->x != roi_.x || roi->y != roi_.y || roi->w != roi_.w || roi->h != roi_.h) refFrame_.clear();
    roi_ = *roi;
}

// ------------------------------------------------------------------------------------------------------------
// Image preparation

void QuarrinLaserALGO::GaussianBlur(const uint8_t* src, uint8_t* dst, const int& k)
{
    // Even or non-positive sizes have no centre tap: refused, destination untouched.
    if (k <= 0 || k % 2 == 0 || !src || !dst) return;
    // Source and destination both hold roi_.w x roi_.h bytes, row after row without padding.
    const size_t n = roiArea(roi_);
    if (n == 0) return;
    // A one-tap kernel has weight 1, so the image is copied unchanged.
    if (k == 1) {
        std::memcpy(dst, src, n);
        return;
    }
    // Three taps use the fixed-point kernel, which reproduces the truncated double result.
    if (k == 3) {
        blur3Fast(src, dst);
        return;
    }
    blurGeneric(src, dst, k);
}

void QuarrinLaserALGO::blurGeneric(const uint8_t* src, uint8_t* dst, int k)
{
    // Separable blur with replicated borders: pad by half = k / 2 on every side, blur rows into
    // padH_, then blur columns of padH_ into dst; each pass truncates to a byte.
    const int w = roi_.w, h = roi_.h, half = k / 2;
    const int pw = w + 2 * half, ph = h + 2 * half;
    std::vector<double> g;
    gaussKernel(k, g);
    padP_.resize(static_cast<size_t>(pw) * ph);
    padH_.resize(static_cast<size_t>(pw) * ph);
    for (int r = 0; r < h; ++r) {
        uint8_t* row = &padP_[static_cast<size_t>(r + half) * pw];
        const uint8_t* s = src + static_cast<size_t>(r) * w;
        for (int i = 0; i < half; ++i) row[i] = s[0];
        std::memcpy(row + half, s, w);
        for (int i = 0; i < half; ++i) row[half + w + i] = s[w - 1];
    }
    // Top and bottom padding rows copy the first and last padded image rows, whose side padding is
    // already in place, so corners replicate the corner pixel.
    for (int i = 0; i < half; ++i) {
        std::memcpy(&padP_[static_cast<size_t>(i) * pw], &padP_[static_cast<size_t>(half) * pw], pw);
        std::memcpy(&padP_[static_cast<size_t>(half + h + i) * pw], &padP_[static_cast<size_t>(half + h - 1) * pw],
                    pw);
    }
    // Copying the padded source first leaves padH_'s padding rows unblurred, so the vertical pass
    // reads raw edge rows above and below the image, as blur3Fast does.
    std::memcpy(padH_.data(), padP_.data(), padH_.size());
    for (int r = 0; r < h; ++r) {
        const uint8_t* p = &padP_[static_cast<size_t>(r + half) * pw];
        uint8_t* o = &padH_[static_cast<size_t>(r + half) * pw];
        for (int c = 0; c < w; ++c) {
            double v = 0.0;
            // The centre tap of image column c sits at c + half in the padded row.
            for (int m = -half; m <= half; ++m) v += g[m + half] * p[c + half + m];
            o[c + half] = clampTrunc(v);
        }
    }
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            double v = 0.0;
            // Rows r .. r + 2 half of padH_ hold image rows r - half .. r + half.
            for (int m = 0; m <= 2 * half; ++m) v += g[m] * padH_[static_cast<size_t>(r + m) * pw + c + half];
            dst[static_cast<size_t>(r) * w + c] = clampTrunc(v);
        }
    }
}

void QuarrinLaserALGO::blur3Fast(const uint8_t* src, uint8_t* dst)
{
    // The kernel pointer is read once, so a concurrent SetBlurPath affects only later calls.
    const Blur3Span span = blur3Span().load(std::memory_order_relaxed);
    const int w = roi_.w, h = roi_.h;
    const Blur3Fix& fix = blur3Fix();
    // Three-row ring holding the horizontally blurred rows r - 1, r and r + 1.
    rowBuf_.resize(static_cast<size_t>(w) * 3);
    uint8_t* bufs[3] = {rowBuf_.data(), rowBuf_.data() + w, rowBuf_.data() + 2 * w};
    auto rowPass = [&](const uint8_t* s, uint8_t* o) {
        // A one-pixel row has no neighbours and is copied; otherwise each edge pixel stands in for
        // its missing neighbour, e.g. o[0] blurs s[0], s[0], s[1].
        if (w == 1) {
            o[0] = s[0];
            return;
        }
        o[0] = static_cast<uint8_t>(blur3Scalar(s[0], s[0], s[1], fix));
        span(s, s + 1, s + 2, o + 1, w - 2, fix);
        o[w - 1] = static_cast<uint8_t>(blur3Scalar(s[w - 2], s[w - 1], s[w - 1], fix));
    };
    // Rows above and below the image are the raw edge rows, without horizontal smoothing.
    // Row r of the row pass lives in bufs[r % 3].
    rowPass(src, bufs[0]);
    for (int r = 0; r < h; ++r) {
        const uint8_t* prev = r == 0 ? src : bufs[(r - 1) % 3];
        const uint8_t* next;
        if (r + 1 < h) {
            // Blurring row r + 1 into slot (r + 1) % 3 overwrites row r - 2, which is no longer
            // needed; it must happen before row r's vertical pass reads it as next.
            rowPass(src + static_cast<size_t>(r + 1) * w, bufs[(r + 1) % 3]);
            next = bufs[(r + 1) % 3];
        } else {
            next = src + static_cast<size_t>(h - 1) * w;
        }
        // Vertical pass of row r over the three horizontally blurred rows.
        span(prev, bufs[r % 3], next, dst + static_cast<size_t>(r) * w, w, fix);
    }
}

// Keeps pixels strictly above t and zeroes the rest over the ROI area: a negative t copies
// everything, and t of 255 or more clears everything since no byte exceeds 255.
void QuarrinLaserALGO::Otsu2(const int& t, uint8_t* dst, const uint8_t* src)
{
    const size_t n = roiArea(roi_);
    if (t < 0) {
        std::memcpy(dst, src, n);
        return;
    }
    if (t >= 255) {
        std::memset(dst, 0, n);
        return;
    }
    const uint8_t t8 = static_cast<uint8_t>(t);
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] > t8 ? src[i] : 0;
}

// Threshold is Otsu's k over rows x cols pixels plus offset, at least 20; pixels above it stay in
// dst with flag 1, the rest become 0 with flag 0. The histogram size and the ROI area written are
// independent.
void QuarrinLaserALGO::Otsu2(uint8_t* dst, int* flags, const uint8_t* src, int rows, int cols, int offset)
{
    int64_t hist[256] = {};
    if (rows > 0 && cols > 0) histogram(src, static_cast<size_t>(rows) * cols, hist);
    const int t = thresholdFromK(otsuK(hist), offset);
    const size_t n = roiArea(roi_);
    // A threshold of 255 or more keeps nothing, and it would not fit the byte keepAbove compares
    // with.
    if (t >= 255) {
        std::memset(dst, 0, n);
        std::memset(flags, 0, n * sizeof(int));
        return;
    }
    const uint8_t tb = static_cast<uint8_t>(t);
    // keepAbove takes an int count, so large areas go in pieces of 2^30 pixels.
    const size_t step = size_t(1) << 30;
    for (size_t i = 0; i < n; i += step)
        keepAbove(src + i, &tb, false, dst + i, flags + i, static_cast<int>(std::min(step, n - i)));
}

// Returns only the threshold for n values and writes nothing; with n = 0, k is 0 and the result is
// max(20, offset).
int QuarrinLaserALGO::Otsu2(const uint8_t* values, int offset, int n)
{
    int64_t hist[256] = {};
    for (int i = 0; i < n; ++i) ++hist[values[i]];
    return thresholdFromK(otsuK(hist), offset);
}

// Thresholds each column by its own Otsu level (offset 0, floor 20), keeping pixels above it in
// dst and writing 0/1 flags.
void QuarrinLaserALGO::im2bw(const uint8_t* src, uint8_t* dst, int* flags)
{
    const int w = roi_.w, h = roi_.h;
    if (w <= 0 || h <= 0) return;
    for (int c = 0; c < w; ++c) {
        int64_t hist[256] = {};
        for (int r = 0; r < h; ++r) ++hist[src[static_cast<size_t>(r) * w + c]];
        const int t = thresholdFromK(otsuK(hist), 0);
        for (int r = 0; r < h; ++r) {
            const size_t i = static_cast<size_t>(r) * w + c;
            const bool keep = src[i] > t;
            dst[i] = keep ? src[i] : 0;
            flags[i] = keep ? 1 : 0;
        }
    }
}

// Glare runs are vertical runs of at least 16 pixels brighter than 150. If more than 100 glare
// pixels are found, a block around their centroid is masked and zeroed in src itself. Each column
// is then thresholded at the midpoint of its unmasked minimum and maximum, at least 20.
void QuarrinLaserALGO::Otsu3(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols, int /*unused*/)
{
    if (rows <= 0 || cols <= 0) return;
    const size_t n = static_cast<size_t>(rows) * cols;
    // The mask is cleared only once a glare run needs it; most frames have none.
    uint8_t* mask = nullptr;
    auto useMask = [&]() {
        if (!mask) {
            mask8_.assign(n, 0);
            mask = mask8_.data();
        }
    };
    // len[c] counts the rows of the column's current bright run; a run shorter than 16 rows is
    // dropped when it ends.
    colA_.assign(cols, 0);  // length of the open glare run
    int* len = colA_.data();
    int64_t gCount = 0, gRowSum = 0, gColSum = 0;
    auto closeRun = [&](int c, int endRow) {
        const int l = len[c];
        if (l >= 16) {
            useMask();
            const int s = endRow - l;
            for (int r = s; r < endRow; ++r) mask[static_cast<size_t>(r) * cols + c] = 1;
            gCount += l;
            // Sum of rows s .. endRow - 1 as (first + last) * l / 2, exact because that product is
            // always even; s 10 and endRow 26 give 35 * 16 / 2 = 280.
            gRowSum += static_cast<int64_t>(s + endRow - 1) * l / 2;
            gColSum += static_cast<int64_t>(c) * l;
        }
        len[c] = 0;
    };
    // colMin_ is borrowed for these flags and refilled below before it serves as the column
    // minimum.
    colMin_.assign(cols, 0);  // 1 while a glare run is open in the column
    uint8_t* open = colMin_.data();
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + static_cast<size_t>(r) * cols;
        int c = 0;
#if defined(__SSE2__)
        // Skip blocks with no bright pixel and no open run.
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i t150 = _mm_set1_epi8(static_cast<char>(150 ^ 0x80));
        for (; c + 16 <= cols; c += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)), bias);
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(open + c));
            const __m128i any = _mm_or_si128(_mm_cmpgt_epi8(v, t150), o);
            // A block is skipped only when none of its 16 columns is brighter than 150 or has an
            // open run; otherwise the scalar rules run for each of its columns.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) continue;
            for (int k = c; k < c + 16; ++k) {
                if (s[k] > 150) {
                    ++len[k];
                    open[k] = 1;
                } else if (len[k]) {
                    closeRun(k, r);
                    open[k] = 0;
                }
            }
        }
#endif
        for (; c < cols; ++c) {
            if (s[c] > 150) {
                ++len[c];
                open[c] = 1;
            } else if (len[c]) {
                closeRun(c, r);
                open[c] = 0;
            }
        }
    }
    // A glare run still open at the bottom edge is counted like a closed one.
    for (int c = 0; c < cols; ++c)
        if (len[c]) closeRun(c, rows);

    // The glare block spans columns meanCol - 500 up to but not including meanCol + 500, clipped,
    // and rows from meanRow - rows / 5 to the bottom when the centroid lies in the lower half,
    // else from the top to meanRow + rows / 5. Example: rows 1200 and meanRow 900 give rows 660 to
    // 1199.
    if (gCount > 100) {
        const int64_t meanCol = gColSum / gCount;
        const int64_t meanRow = gRowSum / gCount;
        const int c0 = static_cast<int>(std::max<int64_t>(0, meanCol - 500));
        const int c1 = static_cast<int>(std::min<int64_t>(cols - 1, meanCol + 500));
        int r0, r1;
        if (meanRow > rows / 2) {
            r0 = static_cast<int>(meanRow - rows / 5);
            r1 = rows;
        } else {
            r0 = 0;
            r1 = static_cast<int>(meanRow + rows / 5);
        }
        r0 = std::max(0, r0);
        r1 = std::min(rows, r1);
        useMask();
        for (int r = r0; r < r1 && c0 < c1; ++r) {
            std::memset(mask + static_cast<size_t>(r) * cols + c0, 1, c1 - c0);
            // Zeroing the block in src makes the thresholding below, and any later use of src, see
            // it dark.
            std::memset(src + static_cast<size_t>(r) * cols + c0, 0, c1 - c0);
        }
    }

    uint8_t* lo;
    uint8_t* hi;
    // Without glare the plain column extremes apply; with it, masked pixels count as 255 for the
    // minimum and 0 for the maximum, so they affect neither.
    if (!mask) {
        columnMinMax(src, rows, cols);
        lo = colMin_.data();
        hi = colMax_.data();
    } else {
        colMin_.assign(cols, 255);
        colMax_.assign(cols, 0);
        lo = colMin_.data();
        hi = colMax_.data();
        for (int r = 0; r < rows; ++r) {
            const uint8_t* s = src + static_cast<size_t>(r) * cols;
            const uint8_t* m = mask + static_cast<size_t>(r) * cols;
            for (int c = 0; c < cols; ++c) {
                const uint8_t v = s[c];
                const uint8_t vl = m[c] ? 255 : v;
                const uint8_t vh = m[c] ? 0 : v;
                lo[c] = std::min(lo[c], vl);
                hi[c] = std::max(hi[c], vh);
            }
        }
    }
    colFlag_.resize(cols);
    uint8_t* thr = colFlag_.data();
    for (int c = 0; c < cols; ++c) {
        const int t = lo[c] + (hi[c] - lo[c]) / 2;  // all masked: 255 + (-255)/2 = 128
        // Min 10 and max 200 give 105; a flat dark column with min 5 and max 15 gives 10, raised
        // to 20.
        thr[c] = static_cast<uint8_t>(std::max(20, t));
    }
    // Row by row, each pixel is compared with its own column's threshold.
    for (int r = 0; r < rows; ++r) {
        const size_t o = static_cast<size_t>(r) * cols;
        keepAbove(src + o, thr, true, dst + o, flags + o, cols);
    }
}

// dst starts as first; in each column where first has no saturated (255) pixel, pixels of second
// at 128 or above replace it, and columns with any saturation keep first unchanged.
void QuarrinLaserALGO::MergeImg(const uint8_t* first, const uint8_t* second, uint8_t* dst)
{
    const int w = roi_.w, h = roi_.h;
    const size_t n = roiArea(roi_);
    if (n == 0) return;
    std::memcpy(dst, first, n);
    colFlag_.assign(w, 0);
    uint8_t* sat = colFlag_.data();
    for (int r = 0; r < h; ++r) {
        const uint8_t* a = first + static_cast<size_t>(r) * w;
        for (int c = 0; c < w; ++c) sat[c] |= static_cast<uint8_t>(a[c] == 255);
    }
    for (int r = 0; r < h; ++r) {
        const uint8_t* b = second + static_cast<size_t>(r) * w;
        uint8_t* d = dst + static_cast<size_t>(r) * w;
        for (int c = 0; c < w; ++c) d[c] = (!sat[c] && b[c] >= 128) ? b[c] : d[c];
    }
}

// Maps every ROI pixel v to v * v / 255 in place, truncated. Example: 255 gives 65025, plus 1 plus
// 254 is 65280, shifted by 8 is 255; 128 gives 16384 + 65 = 16449, shifted by 8 is 64.
void QuarrinLaserALGO::CalFuse(uint8_t* img)
{
    const size_t n = roiArea(roi_);
    // x / 255 == (x + 1 + (x >> 8)) >> 8 for every x = p * p, p < 256 (checked by the tests for all p);
    // every intermediate fits 16 bits.
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    auto fuse = [&](__m128i p) {
        // v * v is at most 65025 and the sum at most 65280, both within unsigned 16-bit lanes;
        // _mm_srli_epi16 shifts in zeros, so the lanes act unsigned.
        const __m128i x = _mm_mullo_epi16(p, p);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(img + i));
        const __m128i r = _mm_packus_epi16(fuse(_mm_unpacklo_epi8(v, z)), fuse(_mm_unpackhi_epi8(v, z)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(img + i), r);
    }
#endif
    for (; i < n; ++i) {
        const uint32_t x = static_cast<uint32_t>(img[i]) * img[i];
        img[i] = static_cast<uint8_t>((x + 1 + (x >> 8)) >> 8);
    }
}

// on = false forgets the reference. The first frame after that, or after an ROI change, is copied
// through and becomes the reference; later frames give p where brightness did not fall and max(0,
// 2 s - p) where it did, e.g. s 50 and p 80 give 20. Each call then stores src as the new
// reference.
void QuarrinLaserALGO::CalcImageBuffer(const uint8_t* src, uint8_t* dst, const bool& on)
{
    if (!on) {
        refFrame_.clear();
        return;
    }
    const size_t n = roiArea(roi_);
    if (!src || !dst || n == 0) return;
    if (refFrame_.size() != n) {
        std::memcpy(dst, src, n);
        refFrame_.assign(src, src + n);
        return;
    }
    uint8_t* ref = refFrame_.data();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t s = src[i], p = ref[i];
        // s >= p: p;  s < p: max(0, s - (p - s)).
        const uint8_t m = s < p ? s : p;
        const uint8_t drop = p > s ? static_cast<uint8_t>(p - s) : 0;
        dst[i] = m > drop ? static_cast<uint8_t>(m - drop) : 0;
        ref[i] = s;
    }
}

// Adjusts an exposure time from brightness in sensor rows 350 to 799, shifted by roi_.y and
// clipped to the ROI. Only columns with a pixel above 10 there count, and their mean pixel is
// compared with target. current, shortest and longest share one unit; t works in thousandths of
// it.
double QuarrinLaserALGO::BinarySearch_updataET(const uint8_t* img, const double& shortest, const double& longest,
                                               const int& target, const double& current)
{
    const int w = roi_.w, h = roi_.h;
    const int r0 = std::max(0, 350 - roi_.y), r1 = std::min(h, 800 - roi_.y);
    if (w <= 0 || r0 >= r1) return current;
    int64_t sum = 0;
    int lit = 0;
    for (int c = 0; c < w; ++c) {
        bool isLit = false;
        int64_t s = 0;
        for (int r = r0; r < r1; ++r) {
            const uint8_t v = img[static_cast<size_t>(r) * w + c];
            s += v;
            if (v > 10) isLit = true;
        }
        if (isLit) {
            sum += s;
            ++lit;
        }
    }
    if (lit == 0) return current;
    // Mean over every row of the band in the lit columns, unlit pixels included.
    const float mean = static_cast<float>(sum) / static_cast<float>(static_cast<int64_t>(r1 - r0) * lit);
    const float diff = mean - static_cast<float>(target);
    // Within 1 grey level of target the time is kept.
    if (std::fabs(diff) <= 1.0f) return current;
    double t = current * 1000.0;
    // Too bright: 20% shorter. Too dark: t moves towards 20000 by the relative shortfall, e.g.
    // current 5, target 100, mean 50 gives 5000 + 0.5 * 15000 = 12500, returned as 12.5. This
    // branch needs target above mean + 1, so target is positive where it divides.
    if (diff > 1.0f) {
        t = t * 0.8;
    } else {
        // In the too-dark branch a t above 19999 is lowered to 19999 rather than raised.
        if (t > 19999.0)
            t = 19999.0;
        else if (t < 19999.0)
            t = t + (-diff / target) * (20000.0 - t);
    }
    // A result outside [shortest, longest] is rejected and current returned.
    if (shortest * 1000.0 <= t && t <= longest * 1000.0) return t / 1000.0;
    return current;
}

// ------------------------------------------------------------------------------------------------------------
// Line centres

void QuarrinLaserALGO::CalLineCenter(const int& column, const std::vector<int>& rows, const std::vector<int>& values,
                                     tagQuarrinLaserPoint2d& point, const int& rowOffset)
{
    // Intensity-weighted mean row of the listed samples plus rowOffset; zero values are skipped,
    // extra entries of the longer list ignored, and point stays unchanged when every value is
    // zero.
    int s = 0;
    double m = 0.0;
    const size_t n = std::min(rows.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        if (values[i] == 0) continue;
        s += values[i];
        m += values[i] * rows[i];
    }
    if (s != 0) point = tagQuarrinLaserPoint2d(column, m / s + rowOffset);
}

void QuarrinLaserALGO::CalLineCenter_new(int column, int firstRow, int n, const int* values,
                                         tagQuarrinLaserPoint2d& point)
{
    // Centroid of n consecutive rows from firstRow: values {0, 10, 30, 10} from row 100 give 100 +
    // 100 / 50 = 102. point stays unchanged when the values sum to 0.
    double s = 0.0, m = 0.0;
    for (int k = 0; k < n; ++k) {
        s += values[k];
        m += static_cast<double>(k) * values[k];
    }
    if (s != 0.0) point = tagQuarrinLaserPoint2d(column, firstRow + m / s);
}

void QuarrinLaserALGO::findpeaks(std::vector<int> data, std::vector<int>& locs, std::vector<int>& pks)
{
    // data is taken by value, so the caller's vector is copied before peaksOf scans it.
    peaksOf(data.data(), static_cast<int>(data.size()), locs, pks);
}

void QuarrinLaserALGO::peaksOf(const int* data, int n, std::vector<int>& locs, std::vector<int>& pks)
{
    locs.clear();
    pks.clear();
    // A peak is higher than its left neighbour and not lower than its right one, so a plateau is
    // reported once, at its first sample: {1, 3, 3, 2} gives one peak at 1. The first and last
    // samples are never peaks.
    for (int i = 1; i + 1 < n; ++i) {
        if (data[i - 1] < data[i] && data[i] >= data[i + 1]) {
            locs.push_back(i);
            pks.push_back(data[i]);
        }
    }
}

float QuarrinLaserALGO::Subpixel(float x, float y, const uint8_t* img)
{
    // Bilinear interpolation of the ROI image at column x and row y; NaN coordinates become 0.
    const int w = roi_.w, h = roi_.h;
    if (w <= 0 || h <= 0 || !img) return 0.0f;
    // Clamped at the border: never reads outside the image.
    if (!(x >= 0.0f)) x = 0.0f;
    if (!(y >= 0.0f)) y = 0.0f;
    if (x > static_cast<float>(w - 1)) x = static_cast<float>(w - 1);
    if (y > static_cast<float>(h - 1)) y = static_cast<float>(h - 1);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // At the last column or row, x1 or y1 equals x0 or y0, so the result falls back to the edge
    // pixels.
    const int x1 = std::min(static_cast<int>(x + 1), w - 1), y1 = std::min(static_cast<int>(y + 1), h - 1);
    const float fx = x - x0, fy = y - y0;
    auto p = [&](int r, int c) { return static_cast<float>(img[static_cast<size_t>(r) * w + c]); };
    const float top = p(y0, x0) + (p(y0, x1) - p(y0, x0)) * fx;
    const float bottom = p(y1, x0) + (p(y1, x1) - p(y1, x0)) * fx;
    return top + (bottom - top) * fy;
}

// Runs of rows in [r0, r1) of column c whose pixels are strictly above threshold, each as start
// row and length, top to bottom; runs is emptied first.
void QuarrinLaserALGO::collectRuns(const uint8_t* img, int c, int r0, int r1, int threshold,
                                   std::vector<Run>& runs) const
{
    runs.clear();
    const int w = roi_.w;
    bool inRun = false;
    for (int r = r0; r < r1; ++r) {
        if (img[static_cast<size_t>(r) * w + c] > threshold) {
            if (!inRun) {
                runs.push_back({r, 0});
                inRun = true;
            }
            ++runs.back().len;
        } else {
            inRun = false;
        }
    }
}

// CalLineCenter over rows r0 .. r0 + n - 1 of column c (same arithmetic, no lists).
double QuarrinLaserALGO::runCentre(const uint8_t* img, int c, int r0, int n) const
{
    const int w = roi_.w;
    int s = 0;
    double m = 0.0;
    for (int k = 0; k < n; ++k) {
        const int v = img[static_cast<size_t>(r0 + k) * w + c];
        if (v == 0) continue;
        s += v;
        m += v * (r0 + k);
    }
    // The result is in sensor rows; the rows passed must hold a nonzero pixel, since s divides the
    // sum.
    return m / s + roi_.y;
}

// Per-column maximum into colMax_ and minimum into colMin_ over the first rows rows.
void QuarrinLaserALGO::columnMinMax(const uint8_t* img, int rows, int cols)
{
    colMax_.assign(cols, 0);
    colMin_.assign(cols, 255);
    uint8_t* hi = colMax_.data();
    uint8_t* lo = colMin_.data();
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = img + static_cast<size_t>(r) * cols;
        for (int c = 0; c < cols; ++c) {
            hi[c] = std::max(hi[c], s[c]);
            lo[c] = std::min(lo[c], s[c]);
        }
    }
}

// colB_[c] and colC_[c] get the first and last row where column c exceeds lowT[c], or -1 when none
// does; collecting runs between them at any threshold of at least lowT[c] finds the same runs as
// over the whole column.
void QuarrinLaserALGO::columnBounds(const uint8_t* img, int rows, int cols, const uint8_t* lowT)
{
    colB_.assign(cols, -1);
    colC_.assign(cols, -1);
    int* first = colB_.data();
    int* last = colC_.data();
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = img + static_cast<size_t>(r) * cols;
        int c = 0;
#if defined(__SSE2__)
        // v > t  <=>  (v xor 0x80) > (t xor 0x80) as signed bytes.
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        for (; c + 16 <= cols; c += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)), bias);
            const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowT + c)), bias);
            // Each set bit is a column of this block above its threshold; the loop visits them in
            // column order.
            int m = _mm_movemask_epi8(_mm_cmpgt_epi8(v, t));
            while (m) {
                const int k = c + __builtin_ctz(m);
                m &= m - 1;
                if (first[k] < 0) first[k] = r;
                last[k] = r;
            }
        }
#endif
        for (; c < cols; ++c) {
            if (s[c] > lowT[c]) {
                if (first[c] < 0) first[c] = r;
                last[c] = r;
            }
        }
    }
}

void QuarrinLaserALGO::Cal2DPoint1(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts,
                                   const int& threshold)
{
    // Searches down a column for the first bright pixel with a bright neighbour, takes the
    // centroid of the bright run below it, then follows the line column by column in a window
    // around the previous centre. pts gets one entry per ROI column and mask[c] marks found
    // centres; columns 0 and w - 1 are never evaluated.
    const int w = roi_.w, h = roi_.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    if (w > 0) std::memset(mask, 0, w);
    if (w <= 0 || h <= 0) return;
    const double H = threshold;
    int win, win34;
    // Window sizes are 20 and 15 rows for images over 40 rows, otherwise derived from h, e.g. h 30
    // gives 14 and 10.
    if (h > 40) {
        win = 20;
        win34 = 15;
    } else {
        win = h / 2 - 1;
        win34 = win * 3 / 4;
    }
    auto v = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * w + c]; };
    // A search can only start at a pixel above H: begin each search at the column's first such row.
    const bool useBounds = threshold >= 0;
    if (useBounds) {
        colFlag_.assign(w, static_cast<uint8_t>(std::min(255, threshold)));
        columnBounds(img, h, w, colFlag_.data());
    }
    std::vector<int>& vals = vals_;
    bool tracking = false;
    int g = 0;
    for (int c = 1; c <= w - 2; ++c) {
        if (tracking) {
            if (g < 1 || g > h - 2) {
                // The line left the region: this column gets nothing, the next one searches afresh.
                tracking = false;
                continue;
            }
            // Tracking stops where the three pixels around g are all below H, or where the pixel
            // at g has fallen to 90% or less of the previous column's pixel at the same row.
            const bool dark = v(g - 1, c) < H && v(g, c) < H && v(g + 1, c) < H;
            if (dark || !(v(g, c) > 0.9 * v(g, c - 1))) {
                tracking = false;
            } else {
                // l is the smaller of the room below (up to 2 win34, clipped at h - 1) and above
                // (up to win34, clipped at 0), so it never exceeds win34 and the window g - l .. g
                // + l stays inside the image.
                const int l = std::min(std::min(g + 2 * win34, h - 1) - g, g - std::max(0, g - win34));
                const int max3 = std::max(v(g - 1, c), std::max(v(g, c), v(g + 1, c)));
                // Samples extend outward from g only while they stay at or above max(H, half the
                // brightest of the three around g); the rest of the window stays 0 and adds
                // nothing to the centroid.
                const int level = static_cast<int>(std::max(H, max3 / 2.0));
                vals.assign(2 * l + 1, 0);
                vals[l] = v(g, c);
                for (int k = 1; k <= l; ++k) {
                    const int x = v(g + k, c);
                    if (x < level) break;
                    vals[l + k] = x;
                }
                for (int k = 1; k <= l; ++k) {
                    const int x = v(g - k, c);
                    if (x < level) break;
                    vals[l - k] = x;
                }
                CalLineCenter_new(c, g - l, 2 * l + 1, vals.data(), pts[c]);
                mask[c] = true;
                // The next column searches around the rounded centre; y is still in ROI rows here,
                // and offsets are added at the end.
                g = static_cast<int>(pts[c].y + 0.5);
                continue;
            }
        }
        // Search from the top.
        if (useBounds && colB_[c] < 0) continue;
        // Rows from 2, or from the first row above threshold, up to h - win - 2 are candidates; a
        // candidate needs a bright neighbour to the right or directly above or below, and must not
        // be darker than both vertical neighbours.
        for (int i = useBounds ? std::max(2, colB_[c]) : 2; i < h - win - 1; ++i) {
            const int x = v(i, c);
            if (!(x > H)) continue;
            const bool nb = v(i - 1, c + 1) > H || v(i, c + 1) > H || v(i + 1, c + 1) > H || v(i - 1, c) > H ||
                            v(i + 1, c) > H;
            if (!nb) continue;
            if (x < v(i - 1, c) && x < v(i + 1, c)) continue;
            // The run below the start is followed for at most 2 win + 1 rows, until a pixel drops
            // below H.
            const int last = std::min(i + 2 * win, h - 1);
            vals.clear();
            for (int r = i; r <= last; ++r) {
                const int y = v(r, c);
                if (y < H) break;
                vals.push_back(y);
            }
            CalLineCenter_new(c, i, static_cast<int>(vals.size()), vals.data(), pts[c]);
            mask[c] = true;
            g = static_cast<int>(pts[c].y + 0.5);
            tracking = true;
            break;
        }
    }
    // Both offsets go onto every entry, so a column without a centre holds (roi_.x, roi_.y); mask
    // tells them apart.
    for (auto& p : pts) {
        p.x += roi_.x;
        p.y += roi_.y;
    }
}

void QuarrinLaserALGO::Cal2DPoint2(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts,
                                   const int& threshold)
{
    const int w = roi_.w, h = roi_.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    if (w > 0) std::memset(mask, 0, w);
    if (w <= 0 || h <= 0) return;
    columnMinMax(img, h, w);
    // Every search threshold is at least max(thr, column max / 2): rows outside the bounds never count.
    colFlag_.resize(w);
    for (int c = 0; c < w; ++c)
        colFlag_[c] = static_cast<uint8_t>(std::min(255, std::max(std::max(0, threshold), colMax_[c] / 2)));
    columnBounds(img, h, w, colFlag_.data());
    std::vector<Run>& runs = runs_;
    bool tracking = false;
    int T = 0;
    // Rows rr - 12 up to rr + 11 around column col's centre rr in ROI rows, clipped to the image;
    // rr 100 gives [88, 112).
    auto windowOf = [&](int col, int& r0, int& r1) {
        const int rr = static_cast<int>(pts[col].y - roi_.y);
        r0 = std::max(0, rr - 12);
        r1 = std::min(rr + 12, h - 1);
    };
    auto setPoint = [&](int col, const Run& run) {
        pts[col] = tagQuarrinLaserPoint2d(col, runCentre(img, col, run.start, run.len));
    };
    for (int c = 0; c < w; ++c) {
        if (!tracking) {
            // T carries over between columns: the larger of the previous T and this column's
            // maximum, halved, but at least threshold. With threshold 20, previous T 0 and column
            // max 200 it is 100; a next column with max 150 gives 75.
            T = std::max(T, static_cast<int>(colMax_[c]));
            T = std::max(threshold, T / 2);
            if (colB_[c] < 0)
                runs.clear();
            else
                collectRuns(img, c, colB_[c], colC_[c] + 1, T, runs);
            // Anything but one run of 4 to 19 rows, including no run at all, leaves the column
            // empty.
            if (runs.size() != 1 || runs[0].len < 4 || runs[0].len > 19) continue;
            setPoint(c, runs[0]);
            tracking = true;
            // Backward fill from c - 1 leftwards: a column already holding a centre is skipped,
            // and the walk stops at the first column whose window has no run or no acceptable one.
            for (int b = c - 1; b >= 0; --b) {
                if (!(pts[b + 1].y > 0) || pts[b].y > 0) continue;
                int r0, r1;
                windowOf(b + 1, r0, r1);
                collectRuns(img, b, r0, r1, T, runs);
                if (runs.empty()) break;
                const Run* pick = nullptr;
                // Accepted: a single run of at most 19 rows, or among several runs exactly one of
                // at least 4 rows, itself at most 19.
                if (runs.size() == 1) {
                    if (runs[0].len <= 19) pick = &runs[0];
                } else {
                    int count = 0;
                    for (const Run& r : runs)
                        if (r.len >= 4) {
                            ++count;
                            pick = &r;
                        }
                    if (count != 1 || pick->len > 19) pick = nullptr;
                }
                if (!pick) break;
                setPoint(b, *pick);
            }
            continue;
        }
        if (!(pts[c - 1].y > 0)) {
            // The line left the region: this column gets nothing, the next one searches afresh.
            tracking = false;
            continue;
        }
        int r0, r1;
        windowOf(c - 1, r0, r1);
        // A window clipped to nothing ends the track.
        if (r0 >= r1) {
            tracking = false;
            continue;
        }
        collectRuns(img, c, r0, r1, T, runs);
        const Run* pick = nullptr;
        // Forward rule: a single run of at most 19 rows, or exactly one of several runs with 4 or
        // more rows; unlike the backward fill, that one has no upper length limit.
        if (runs.size() == 1) {
            if (runs[0].len <= 19) pick = &runs[0];
        } else if (runs.size() > 1) {
            int count = 0;
            for (const Run& r : runs)
                if (r.len >= 4) {
                    ++count;
                    pick = &r;
                }
            if (count != 1) pick = nullptr;
        }
        if (!pick) {
            tracking = false;
            continue;
        }
        setPoint(c, *pick);
    }
    // runCentre already added roi_.y, so only x is shifted; y > 0 marks a found centre.
    for (int c = 0; c < w; ++c) {
        pts[c].x += roi_.x;
        mask[c] = pts[c].y > 0;
    }
}

void QuarrinLaserALGO::refineColumn(const uint8_t* img, int c, const std::vector<tagQuarrinLaserPoint2d>& pts)
{
    // Collects alternative centres for column c: within the column bounds, each run of at least 3
    // rows above 0.4 (max + min) adds one centroid per peak, over the peak's plateau widened by 3
    // rows each side inside the run. Values within 0.8 rows of pts[c].y are not added. colMin_,
    // colMax_, colB_, colC_ and supY_ must be prepared as Cal2DPoint3 does.
    const int T2 = static_cast<int>((colMax_[c] + colMin_[c]) * 0.4);
    if (colB_[c] < 0)
        runs_.clear();
    else
        collectRuns(img, c, colB_[c], colC_[c] + 1, T2, runs_);
    const int w = roi_.w;
    for (const Run& run : runs_) {
        if (run.len < 3) continue;
        vals_.resize(run.len);
        for (int k = 0; k < run.len; ++k) vals_[k] = img[static_cast<size_t>(run.start + k) * w + c];
        peaksOf(vals_.data(), static_cast<int>(vals_.size()), locs_, pks_);
        for (size_t j = 0; j < locs_.size(); ++j) {
            const int p = locs_[j];
            // q extends over samples equal to the peak; a peak at 5 whose sample 6 is equal gives
            // rows 2 to 9 of the run, clipped to its ends.
            int q = p;
            while (q + 1 < run.len && vals_[q + 1] == vals_[p]) ++q;
            const int a = std::max(0, p - 3), b = std::min(run.len - 1, q + 3);
            const double y = runCentre(img, c, run.start + a, b - a + 1);
            if (std::fabs(y - pts[c].y) > 0.8) supY_[c].push_back(y);
        }
    }
}

void QuarrinLaserALGO::Cal2DPoint3(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts)
{
    // A first pass follows the brightest peak column by column; supY_ then gathers alternative
    // centres where tracking failed or was ambiguous, and stretches of ambiguous columns are
    // resolved against a straight line between unambiguous neighbours. Only columns whose maximum
    // exceeds H take part.
    const int w = roi_.w, h = roi_.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    if (w > 0) std::memset(mask, 0, w);
    if (w <= 0 || h <= 0) return;
    // The gray value that the contrast curve maps to 50.
    const int H = static_cast<int>(255.0f * std::sqrt(50.0f / 255.0f));
    // H evaluates to 112 (255 * 0.4428, truncated).
    columnMinMax(img, h, w);
    // Search and refinement thresholds are at least this low bound: rows outside the bounds never count.
    colFlag_.resize(w);
    for (int c = 0; c < w; ++c) {
        const int ts = std::max(H, colMax_[c] / 2);
        const int t2 = static_cast<int>((colMax_[c] + colMin_[c]) * 0.4);
        colFlag_[c] = static_cast<uint8_t>(std::min(ts, t2));
    }
    columnBounds(img, h, w, colFlag_.data());
    auto isCand = [&](int c) { return colMax_[c] > H; };
    auto v = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * w + c]; };
    std::vector<Run>& runs = runs_;
    bool tracking = false;
    for (int c = 0; c < w; ++c) {
        if (!isCand(c)) continue;
        if (!tracking) {
            // Start rule: one run of 4 to 19 rows above max(H, column max / 2); within 100 columns
            // of either edge the first run is accepted whatever the count or length.
            const int T = std::max(H, colMax_[c] / 2);
            if (colB_[c] < 0)
                runs.clear();
            else
                collectRuns(img, c, colB_[c], colC_[c] + 1, T, runs);
            if (runs.empty()) continue;
            if (runs.size() == 1 && runs[0].len >= 4 && runs[0].len <= 19) {
                pts[c] = tagQuarrinLaserPoint2d(c, runCentre(img, c, runs[0].start, runs[0].len));
                tracking = true;
            } else if (c < 100 || c > w - 100) {
                pts[c] = tagQuarrinLaserPoint2d(c, runCentre(img, c, runs[0].start, runs[0].len));
                tracking = true;
            }
            continue;
        }
        // A column without a centre ends the track, including one skipped as not a candidate.
        if (c == 0 || !(pts[c - 1].y > 0)) {
            tracking = false;
            continue;
        }
        const int r0c = static_cast<int>(pts[c - 1].y - roi_.y);
        const int r0 = std::max(0, r0c - 12), r1 = std::min(r0c + 12, h - 1);
        // The previous centre row must lie in the image because its pixel sets this column's
        // threshold.
        if (r0 >= r1 || r0c < 0 || r0c >= h) {
            tracking = false;
            continue;
        }
        // The threshold is 80% of this column's pixel at the previous centre row; exactly one run
        // of 4 or more rows must exceed it.
        const int T = static_cast<int>(0.8 * v(r0c, c));
        collectRuns(img, c, r0, r1, T, runs);
        const Run* pick = nullptr;
        int count = 0;
        for (const Run& r : runs)
            if (r.len >= 4) {
                ++count;
                pick = &r;
            }
        if (count != 1) {
            tracking = false;
            continue;
        }
        vals_.resize(pick->len);
        for (int k = 0; k < pick->len; ++k) vals_[k] = v(pick->start + k, c);
        peaksOf(vals_.data(), static_cast<int>(vals_.size()), locs_, pks_);
        if (locs_.empty()) {
            tracking = false;
            continue;
        }
        // The highest peak wins, the first one on ties; the centre comes from its plateau widened
        // by 3 rows each side inside the run.
        size_t best = 0;
        for (size_t j = 1; j < pks_.size(); ++j)
            if (pks_[j] > pks_[best]) best = j;
        const int p = locs_[best];
        int q = p;
        while (q + 1 < pick->len && vals_[q + 1] == vals_[p]) ++q;
        const int a = std::max(0, p - 3), b = std::min(pick->len - 1, q + 3);
        pts[c] = tagQuarrinLaserPoint2d(c, runCentre(img, c, pick->start + a, b - a + 1));
    }

    // supY_[c] starts with the tracked centre, if any.
    supY_.resize(w);
    for (int c = 0; c < w; ++c) {
        supY_[c].clear();
        if (pts[c].y > 0) supY_[c].push_back(pts[c].y);
    }
    // Forward refinement: a candidate column is refined when it has no centre or its left
    // neighbour already holds more than one candidate.
    for (int c = 1; c < w; ++c) {
        if (isCand(c) && (!(pts[c].y > 0) || supY_[c - 1].size() > 1)) refineColumn(img, c, pts);
    }
    // Backward refinement: a candidate column is refined when its right neighbour holds a
    // candidate and it either holds none itself or has a tracked centre.
    for (int c = w - 2; c >= 0; --c) {
        if (isCand(c) && (supY_[c].empty() || pts[c].y > 0) && !supY_[c + 1].empty()) refineColumn(img, c, pts);
    }
    // Only columns with exactly one candidate keep a centre for now; ambiguous and empty ones are
    // cleared.
    for (int c = 0; c < w; ++c) {
        pts[c] = supY_[c].size() == 1 ? tagQuarrinLaserPoint2d(c, supY_[c][0]) : tagQuarrinLaserPoint2d();
    }
    // Each stretch starting at s, with several candidates at s and exactly one at a = s - 1, is
    // resolved against a line from a to an end column e with one candidate.
    int s = 2;
    while (s < w) {
        if (!(supY_[s].size() > 1 && supY_[s - 1].size() == 1)) {
            ++s;
            continue;
        }
        const int a = s - 1;
        const double ya = supY_[a][0];
        int e = -1;
        bool reachedEnd = true;
        // e is the first later single-candidate column within a slope of 0.4 rows per column from
        // a; if none is, e is the last single-candidate column and the loop stops after this
        // stretch.
        for (int i = s + 1; i < w; ++i) {
            if (supY_[i].size() != 1) continue;
            e = i;
            if (std::fabs((supY_[i][0] - ya) / (i - a)) <= 0.4) {
                reachedEnd = false;
                break;
            }
        }
        if (e < 0) break;
        const double ye = supY_[e][0];
        for (int j = s; j < e; ++j) {
            const float t = static_cast<float>(j - a) / static_cast<float>(e - a);
            const float expected = static_cast<float>(ya + t * (ye - ya));
            float best = 1200.0f;
            double pick = 0.0;
            // Nearest candidate to the line, a later one winning ties, accepted only within 2
            // rows. Example: a = 10 at 100 and e = 14 at 101.2 give column 12 an expected 100.6,
            // so 101.5 is taken over 95.
            for (double cand : supY_[j]) {
                const float d = static_cast<float>(std::fabs(cand - static_cast<double>(expected)));
                if (d <= best) {
                    best = d;
                    pick = cand;
                }
            }
            if (best < 2.0f) pts[j] = tagQuarrinLaserPoint2d(j, pick);
        }
        if (reachedEnd) break;
        // The search resumes after e.
        s = e + 1;
    }
    for (int c = 0; c < w; ++c) {
        pts[c].x += roi_.x;
        mask[c] = pts[c].y > 0;
    }
}

// ------------------------------------------------------------------------------------------------------------
// Run screening

void QuarrinLaserALGO::coarsePartsAB(int* runCount, int* labels, uint8_t* img,
                                     std::vector<std::vector<int>>& vecMaxPoint,
                                     std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols, int upTrim)
{
    // Part A labels each vertical nonzero run per column (labels 1, 2, ... counted in runCount[c])
    // and records each label's peak value and row; part B then clears dim shoulders of each run in
    // img and labels. Both outputs are rebuilt from scratch.
    std::memset(labels, 0, static_cast<size_t>(rows) * cols * sizeof(int));
    std::fill(runCount, runCount + cols, 0);
    vecMaxPoint.resize(cols);
    vecMaxIndex.resize(cols);
    for (int c = 0; c < cols; ++c) {
        vecMaxPoint[c].clear();
        vecMaxIndex[c].clear();
    }
    auto V = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * cols + c]; };
    auto L = [&](int r, int c) -> int& { return labels[static_cast<size_t>(r) * cols + c]; };
    auto meanRowOf = [&](int c, int r0, int r1, int value) {
        int64_t sum = 0;
        int n = 0;
        for (int r = r0; r < r1; ++r)
            if (V(r, c) == value) {
                sum += r;
                ++n;
            }
        return static_cast<int>(sum / n);
    };
    std::vector<int>& locs = locs_;
    forEachVerticalRun(img, rows, cols, 0, rows, colA_, [&](int c, int s, int len) {
        // Runs of up to 3 rows get one label; the recorded row is the first brightest pixel.
        if (len <= 3) {
            const int label = ++runCount[c];
            int best = -1, bestRow = s;
            for (int r = s; r < s + len; ++r) {
                L(r, c) = label;
                if (V(r, c) > best) {
                    best = V(r, c);
                    bestRow = r;
                }
            }
            vecMaxPoint[c].push_back(best);
            vecMaxIndex[c].push_back(bestRow);
            return;
        }
        // Longer runs are split at interior peaks, higher than the row above and not lower than
        // the row below; a run with no such peak gets no label.
        locs.clear();
        for (int k = 1; k <= len - 2; ++k) {
            const int a = V(s + k - 1, c), b = V(s + k, c), d = V(s + k + 1, c);
            if (a < b && b >= d) locs.push_back(s + k);
        }
        if (locs.empty()) return;
        const int P = static_cast<int>(locs.size());
        for (int j = 0; j < P; ++j) {
            // Segment j starts at the run start for the first peak, else one row above its peak,
            // and ends before the row above the next peak; the last segment stops one row short of
            // the run end unless it is the only one. Peaks are at least 2 rows apart, so each
            // segment contains its peak and meanRowOf never divides by zero.
            const int r0 = (j == 0) ? s : locs[j] - 1;
            const int r1 = (P == 1) ? s + len : (j == P - 1 ? s + len - 1 : locs[j + 1] - 1);
            const int label = ++runCount[c];
            for (int r = r0; r < r1; ++r) L(r, c) = label;
            const int pk = V(locs[j], c);
            vecMaxPoint[c].push_back(pk);
            // The row recorded is the truncated mean of the segment's rows equal to the peak
            // value.
            vecMaxIndex[c].push_back(meanRowOf(c, r0, r1, pk));
        }
    });
    // Part B needs at least one row above and below the band.
    if (rows < 3) return;
    // Runs are taken within rows 1 .. rows - 2, so a run touching the top or bottom row is seen
    // without that row.
    forEachVerticalRun(img, rows, cols, 1, rows - 1, colA_, [&](int c, int f, int len) {
        const int l = f + len - 1;
        int m = f;
        for (int r = f + 1; r <= l; ++r)
            if (V(r, c) > V(m, c)) m = r;
        // m is the first brightest row of the run.
        const int top = V(m, c);
        if (m > f) {
            // Upwards from m, the stop row is the first that differs from the peak by more than
            // 40, or the sixth row above m; from the run start down to it, pixels more than upTrim
            // darker than the peak are cleared, while rows between stop and m are kept.
            int stop = -1;
            for (int k = 1; m - k >= f; ++k) {
                const int r = m - k;
                if (std::abs(V(r, c) - top) > 40 || k == 6) {
                    stop = r;
                    break;
                }
            }
            if (stop >= 0) {
                for (int r = f; r <= stop; ++r)
                    if (top - V(r, c) > upTrim) {
                        img[static_cast<size_t>(r) * cols + c] = 0;
                        L(r, c) = 0;
                    }
            }
        }
        // Same downwards, with a fixed margin of 5.
        if (m < l) {
            int stop = -1;
            for (int k = 1; m + k <= l; ++k) {
                const int r = m + k;
                if (std::abs(V(r, c) - top) > 40 || k == 6) {
                    stop = r;
                    break;
                }
            }
            if (stop >= 0) {
                for (int r = stop; r <= l; ++r)
                    if (top - V(r, c) > 5) {
                        img[static_cast<size_t>(r) * cols + c] = 0;
                        L(r, c) = 0;
                    }
            }
        }
    });
}

void QuarrinLaserALGO::coarsefilter(int* runCount, int* labels, uint8_t* thresholded,
                                    std::vector<std::vector<int>>& vecMaxPoint,
                                    std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
    // Parts A and B with an upward margin of 5.
    coarsePartsAB(runCount, labels, thresholded, vecMaxPoint, vecMaxIndex, rows, cols, 5);
}

void QuarrinLaserALGO::coarsefilter2(int* runCount, int* labels, uint8_t* thresholded,
                                     std::vector<std::vector<int>>& vecMaxPoint,
                                     std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
    // Parts A and B with an upward margin of 10, then regrouping: runCount and vecMaxIndex are
    // rebuilt from contiguous labelled pixels, while vecMaxPoint keeps part A's values.
    coarsePartsAB(runCount, labels, thresholded, vecMaxPoint, vecMaxIndex, rows, cols, 10);
    for (int c = 0; c < cols; ++c) {
        vecMaxIndex[c].clear();
        runCount[c] = 0;
    }
    // Labelled pixels are always nonzero, so every group lies inside a nonzero run.
    forEachVerticalRun(thresholded, rows, cols, 0, rows, colA_, [&](int c, int s, int len) {
        int r = s;
        const int end = s + len;
        while (r < end) {
            if (labels[static_cast<size_t>(r) * cols + c] <= 0) {
                ++r;
                continue;
            }
            const int g0 = r;
            while (r < end && labels[static_cast<size_t>(r) * cols + c] > 0) ++r;
            // Groups of at most 19 rows get a new label and the middle row (first + last) / 2,
            // truncated: rows 10 to 14 give (24 * 5 / 2) / 5 = 12. Longer groups become unlabelled
            // (0) and are recorded nowhere.
            const int n = r - g0;
            int value = 0;
            if (n <= 19) {
                value = ++runCount[c];
                vecMaxIndex[c].push_back(static_cast<int>((static_cast<int64_t>(g0 + r - 1) * n / 2) / n));
            }
            for (int k = g0; k < r; ++k) labels[static_cast<size_t>(k) * cols + c] = value;
        }
    });
}

void QuarrinLaserALGO::finefilter(uint8_t* screened, const uint8_t* thresholded, const int* labels,
                                  const int* runCount, std::vector<std::vector<int>>& /*vecMaxPoint*/,
                                  std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    // Chooses one row per column from seeds and peak rows, drops short segments, fills gaps by
    // interpolation and copies a 7-row band of thresholded around each chosen row into screened. A
    // column counts as chosen when ip[c].x is positive, so column 0 never does.
    if (rows <= 0 || cols <= 0) return;
    std::memset(screened, 0, static_cast<size_t>(rows) * cols);
    std::vector<tagQuarrinLaserPoint2i>& ip = intpts_;
    ip.assign(cols, tagQuarrinLaserPoint2i());
    // Rows come from the caller's peak lists: read nothing outside the image.
    auto V = [&](int r, int c) -> int {
        return (r >= 0 && r < rows && c >= 0 && c < cols) ? thresholded[static_cast<size_t>(r) * cols + c] : 0;
    };
    auto chosen = [&](int c) { return ip[c].x > 0; };
    auto hasLabels = [&](int c) { return runCount[c] > 0 && c < static_cast<int>(vecMaxIndex.size()); };

    // Seeds: per column, count and sum of labelled rows.
    // 32-bit unsigned sums: they only matter for columns of at most 15 labelled rows, where they are exact.
    colU1_.assign(cols, 0);
    colU2_.assign(cols, 0);
    uint32_t* cnt = colU1_.data();
    uint32_t* sum = colU2_.data();
    for (int r = 0; r < rows; ++r) {
        const int* l = labels + static_cast<size_t>(r) * cols;
        const uint32_t ur = static_cast<uint32_t>(r);
        int c = 0;
#if defined(__SSE2__)
        const __m128i vr = _mm_set1_epi32(r);
        const __m128i z = _mm_setzero_si128();
        for (; c + 4 <= cols; c += 4) {
            // The compare gives -1 per labelled entry: subtracting it adds 1 to the count, and
            // masking r with it adds the row to the sum.
            const __m128i on = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + c)), z);
            __m128i* pc = reinterpret_cast<__m128i*>(cnt + c);
            __m128i* ps = reinterpret_cast<__m128i*>(sum + c);
            _mm_storeu_si128(pc, _mm_sub_epi32(_mm_loadu_si128(pc), on));
            _mm_storeu_si128(ps, _mm_add_epi32(_mm_loadu_si128(ps), _mm_and_si128(on, vr)));
        }
#endif
        for (; c < cols; ++c) {
            const uint32_t on = l[c] > 0 ? 0xFFFFFFFFu : 0u;
            cnt[c] -= on;
            sum[c] += on & ur;
        }
    }
    for (int c = 0; c < cols; ++c) {
        // Seeds are columns with exactly one label and at most 15 labelled rows, placed at the
        // truncated mean labelled row.
        if (runCount[c] != 1 || cnt[c] > 15) continue;
        ip[c] = tagQuarrinLaserPoint2i(c, cnt[c] ? static_cast<int>(sum[c] / cnt[c]) : 0);
    }

    std::vector<int>& seg = vals_;
    // A finished segment of at most 30 columns is discarded: all its columns lose their choice.
    auto endSegment = [&]() {
        if (!seg.empty() && seg.size() <= 30)
            for (int k : seg) ip[k] = tagQuarrinLaserPoint2i();
        seg.clear();
    };
    // Forward pass. A reference exists only once some column had a chosen row.
    {
        tagQuarrinLaserPoint2i ref;
        bool haveRef = false;
        seg.clear();
        for (int c = 1; c < cols; ++c) {
            if (chosen(c - 1)) {
                ref = ip[c - 1];
                haveRef = true;
            }
            // A column is revisited when it has peak rows or its row is more than 8 from the
            // reference, as for any unchosen column once ref.y exceeds 8. Exactly one peak row
            // within 7 of the reference is taken; otherwise the reference row is carried over if
            // this column is above 80% of the reference pixel there.
            if (haveRef && (hasLabels(c) || std::abs(ip[c].y - ref.y) > 8)) {
                int count = 0, row = 0;
                if (hasLabels(c)) {
                    for (int idx : vecMaxIndex[c])
                        if (std::abs(idx - ref.y) <= 7) {
                            ++count;
                            row = idx;
                        }
                }
                if (count == 1) {
                    ip[c] = tagQuarrinLaserPoint2i(c, row);
                    ref = ip[c];
                } else if (V(ref.y, c) > 0.8 * V(ref.y, ref.x)) {
                    ip[c] = tagQuarrinLaserPoint2i(c, ref.y);
                    ref = ip[c];
                }
            }
            seg.push_back(c);
            // A segment ends at an unchosen column or at a jump of more than 10 rows; the ending
            // column belongs to the segment.
            if (!chosen(c) || (ip[c - 1].y > 0 && std::abs(ip[c - 1].y - ip[c].y) > 10)) endSegment();
        }
    }
    // Backward pass.
    {
        tagQuarrinLaserPoint2i ref;
        bool haveRef = false;
        seg.clear();
        for (int c = cols - 2; c >= 0; --c) {
            if (chosen(c + 1)) {
                ref = ip[c + 1];
                haveRef = true;
            }
            // The backward pass revisits only columns with peak rows.
            if (haveRef && hasLabels(c)) {
                int count = 0;
                for (int idx : vecMaxIndex[c])
                    if (std::abs(idx - ref.y) <= 7) ++count;
                if (count == 1) {
                    for (int idx : vecMaxIndex[c])
                        if (std::abs(idx - ref.y) <= 7) ip[c] = tagQuarrinLaserPoint2i(c, idx);
                    ref = ip[c];
                } else if (count > 1) {
                    // Candidates are those near the reference the column started with.
                    const int ry = ref.y;
                    for (int idx : vecMaxIndex[c]) {
                        if (std::abs(idx - ry) > 7) continue;
                        // ref changes inside this loop, so each later candidate is compared with
                        // the brightness at the latest choice and the last qualifying row wins.
                        if (V(idx, c) > 0.8 * V(ref.y, ref.x)) {
                            ip[c] = tagQuarrinLaserPoint2i(c, idx);
                            ref = ip[c];
                        }
                    }
                }
            }
            seg.push_back(c);
            if (!chosen(c) || (ip[c + 1].y > 0 && std::abs(ip[c + 1].y - ip[c].y) > 10)) endSegment();
        }
    }
    // Gap filling between chosen columns as they stand now.
    {
        colB_.assign(cols, -1);  // next chosen column at or after c
        int next = -1;
        for (int c = cols - 1; c >= 0; --c) {
            if (chosen(c)) next = c;
            colB_[c] = next;
        }
        // Snapshot of the chosen flags before filling, so filled columns never serve as left
        // anchors.
        colC_.assign(cols, 0);
        for (int c = 0; c < cols; ++c) colC_[c] = chosen(c);
        int prev = -1;
        for (int c = 0; c < cols - 1; ++c) {
            if (colC_[c]) {
                prev = c;
                continue;
            }
            if (!hasLabels(c) || prev < 0) continue;
            const int rIdx = colB_[c + 1];
            if (rIdx < 0) continue;
            // A gap column with peak rows between two anchors at most 19 rows apart takes the
            // truncated row on the line between them: (10, 100) and (14, 108) give 104 at column
            // 12.
            const tagQuarrinLaserPoint2i Lp = ip[prev], Rp = ip[rIdx];
            if (std::abs(Lp.y - Rp.y) > 19) continue;
            const float slope = static_cast<float>(Rp.y - Lp.y) / static_cast<float>(Rp.x - Lp.x);
            const float y = slope * static_cast<float>(c - Lp.x) + static_cast<float>(Lp.y);
            ip[c] = tagQuarrinLaserPoint2i(c, static_cast<int>(y));
        }
    }
    // Output bands around each chosen row.
    for (int c = 0; c < cols; ++c) {
        if (!chosen(c)) continue;
        const int y = ip[c].y;
        // No band where the chosen row is outside the image or its pixel is 20 or less.
        if (y < 0 || y >= rows || V(y, c) <= 20) continue;
        const int r0 = std::max(0, y - 3), r1 = std::min(rows - 1, y + 3);
        for (int r = r0; r <= r1; ++r) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            screened[i] = thresholded[i];
        }
    }
}

void QuarrinLaserALGO::CalLineCenter2(bool* mask, const uint8_t* screened, std::vector<tagQuarrinLaserPoint2d>& pts,
                                      int, int, int rows, int cols)
{
    // Intensity-weighted row per column over rows 1 .. rows - 2, in float. Entry 0 is (0, 0);
    // entries 1 .. cols - 2 carry the roi_ offsets, or y = 0 when the column is empty; the last is
    // (cols - 1, 0) without offset.
    pts.clear();
    if (cols <= 0) return;
    std::memset(mask, 0, cols);
    colA_.assign(cols, 0);
    colM_.assign(cols, 0.0f);
    int* S = colA_.data();
    float* M = colM_.data();
    for (int r = 1; r <= rows - 2; ++r) {
        const uint8_t* s = screened + static_cast<size_t>(r) * cols;
        int c = 0;
#if defined(__SSE2__)
        // Mostly empty rows: skip zero blocks (adding zero changes no sum).
        for (; c + 16 <= cols; c += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF) continue;
            for (int k = c; k < c + 16; ++k) {
                S[k] += s[k];
                M[k] += static_cast<float>(r * s[k]);
            }
        }
#endif
        for (; c < cols; ++c) {
            S[c] += s[c];
            M[c] += static_cast<float>(r * s[c]);
        }
    }
    pts.reserve(cols);
    pts.emplace_back(0.0, 0.0);
    for (int c = 1; c <= cols - 2; ++c) {
        if (S[c] > 0) {
            const float y = M[c] / static_cast<float>(S[c]) + static_cast<float>(roi_.y);
            pts.emplace_back(static_cast<float>(c + roi_.x), y);
            mask[c] = true;
        } else {
            pts.emplace_back(static_cast<float>(c + roi_.x), 0.0);
        }
    }
    // With a single column only entry 0 exists.
    if (cols > 1) pts.emplace_back(cols - 1, 0.0);
}

// ------------------------------------------------------------------------------------------------------------
// Connected components

void QuarrinLaserALGO::TwoPass(int* label, int* area, int* minX, int* minY, int* maxX, int* maxY, int rows, int cols)
{
    // Labels a 0/1 image in place with 8-connectivity; new labels start at 2 because 0 and 1 are
    // input values. The first pass joins labels in a union-find whose root is the smallest label;
    // the second flattens roots, relabels the interior and accumulates area and bounding boxes.
    if (rows <= 0 || cols <= 0) return;
    std::vector<int> parent = {0, 1};
    auto find = [&](int x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    auto newLabel = [&]() {
        const int l = static_cast<int>(parent.size());
        parent.push_back(l);
        return l;
    };
    auto at = [&](int r, int c) -> int& { return label[static_cast<size_t>(r) * cols + c]; };
    // The first row and column link only along themselves: a pixel joins its left (first row) or
    // upper (first column) neighbour, or starts a new label.
    if (at(0, 0) == 1) at(0, 0) = newLabel();
    for (int c = 1; c < cols; ++c)
        if (at(0, c) == 1) at(0, c) = at(0, c - 1) != 0 ? at(0, c - 1) : newLabel();
    for (int r = 1; r < rows; ++r)
        if (at(r, 0) == 1) at(r, 0) = at(r - 1, 0) != 0 ? at(r - 1, 0) : newLabel();
    int nb[4];
    for (int r = 1; r < rows; ++r) {
        // The interior loop skips the last column, so its foreground pixels below the first row
        // keep the value 1.
        for (int c = 1; c + 1 < cols; ++c) {
            if (at(r, c) != 1) continue;
            int n = 0;
            const int cand[4] = {at(r, c - 1), at(r - 1, c), at(r - 1, c - 1), at(r - 1, c + 1)};
            for (int v : cand)
                if (v > 1) nb[n++] = v;
            if (n == 0) {
                at(r, c) = newLabel();
                continue;
            }
            // Sorted, the smallest neighbour seeds the root; each other root goes under the
            // smaller of the two, so neighbours 5 and 3 with separate roots put 5's root under
            // 3's.
            std::sort(nb, nb + n);
            int root = find(nb[0]);
            for (int i = 1; i < n; ++i) {
                int other = find(nb[i]);
                if (other == root) continue;
                if (other < root) std::swap(root, other);
                parent[other] = root;
            }
            at(r, c) = root;
        }
    }
    // Every label now points straight at its root.
    for (size_t l = 2; l < parent.size(); ++l) parent[l] = find(static_cast<int>(l));
    // Only interior pixels are relabelled and counted. area and the boxes are accumulated, so area
    // must start at 0 and every array must be indexable by every label; background and leftover 1
    // pixels count under labels 0 and 1.
    for (int r = 1; r + 1 < rows; ++r) {
        for (int c = 1; c + 1 < cols; ++c) {
            int& v = at(r, c);
            if (v < 0 || v >= static_cast<int>(parent.size())) continue;
            v = parent[v];
            const int L = v;
            area[L] += 1;
            minX[L] = std::min(minX[L], c);
            minY[L] = std::min(minY[L], r);
            maxX[L] = std::max(maxX[L], c);
            maxY[L] = std::max(maxY[L], r);
        }
    }
}

void QuarrinLaserALGO::icvprCcaBySeedFill2(unsigned char* image)
{
    // Flood-fills each 8-connected set of pixels equal to 1 with its own value from 2 upwards,
    // seeding only from interior pixels but spreading to the border; pixels of other values are
    // never written.
    const int w = roi_.w, h = roi_.h;
    if (w <= 0 || h <= 0 || !image) return;
    std::vector<int> stack;
    int counter = 1;
    // Labels are written when a pixel is pushed, so each pixel enters the stack once; past 255
    // components the label stays 255 rather than wrapping to background or foreground.
    for (int r = 1; r + 1 < h; ++r) {
        for (int c = 1; c + 1 < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            if (image[i] != 1) continue;
            counter = std::min(counter + 1, 255);
            const unsigned char lab = static_cast<unsigned char>(counter);
            image[i] = lab;
            stack.push_back(static_cast<int>(i));
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int pr = p / w, pc = p % w;
                static const int dr[8] = {0, 0, -1, 1, -1, -1, 1, 1};
                static const int dc[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
                for (int k = 0; k < 8; ++k) {
                    const int nr = pr + dr[k], nc = pc + dc[k];
                    if (nr < 0 || nr >= h || nc < 0 || nc >= w) continue;
                    const size_t j = static_cast<size_t>(nr) * w + nc;
                    if (image[j] != 1) continue;
                    image[j] = lab;
                    stack.push_back(static_cast<int>(j));
                }
            }
        }
    }
}

void QuarrinLaserALGO::thresholdLabel2(const unsigned char* image, std::vector<int>& out, int minCount)
{
    // Lists, in ascending order, each label 1 to 255 that occurs at least minCount times, and at
    // least once, in the ROI area.
    out.clear();
    const size_t n = roiArea(roi_);
    int64_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[image[i]];
    for (int v = 1; v < 256; ++v)
        if (count[v] > 0 && count[v] >= minCount) out.push_back(v);
}

void QuarrinLaserALGO::LabelArea(const int* label, const unsigned char* src, const int* area, unsigned char* dst,
                                 int minArea, int* a, int* b, int* c, int* d, int rows, int cols)
{
    // Keeps src where the label exceeds 1 and its component has more than minArea pixels or is
    // over 3 times wider than tall; a, b, c and d are minimum column, minimum row, maximum column
    // and maximum row. A component spanning 50 columns and 5 rows gives 49 / 4 = 12.25 and is kept
    // at any area.
    if (rows <= 0 || cols <= 0) return;
    const size_t n = static_cast<size_t>(rows) * cols;
    for (size_t i = 0; i < n; ++i) {
        const int L = label[i];
        bool keep = false;
        if (L > 1) {
            const float ratio = static_cast<float>((c[L] - a[L]) / (d[L] - b[L] + 1e-6));
            keep = area[L] > minArea || ratio > 3.0f;
        }
        dst[i] = keep ? src[i] : 0;
    }
}

void QuarrinLaserALGO::Deletearea(unsigned char* src, unsigned char* dst, int* area, int* label, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
    // Labels never exceed the pixel count plus one.
    const size_t n = static_cast<size_t>(rows) * cols + 2;
    // Minima start at the ROI area, capped to int range, so any coordinate inside an image of that
    // area is smaller.
    const int big = static_cast<int>(std::min<size_t>(roiArea(roi_), 0x7fffffff));
    std::vector<int> minX(n, big), minY(n, big), maxX(n, 0), maxY(n, 0);
    // area comes from the caller and is accumulated, so it must start zeroed; components of 200
    // pixels or fewer survive only when more than 3 times wider than tall.
    TwoPass(label, area, minX.data(), minY.data(), maxX.data(), maxY.data(), rows, cols);
    LabelArea(label, src, area, dst, 200, minX.data(), minY.data(), maxX.data(), maxY.data(), rows, cols);
}

void QuarrinLaserALGO::getLabelArea2(const unsigned char* labels, const unsigned char* src, std::vector<int> keep,
                                     unsigned char* dst)
{
    // Pixels whose label is not in keep are zeroed, listed labels above 1 copy src, and listed
    // labels 0 or 1 leave dst unchanged. keep is taken by value, and only values 0..255 count.
    bool inKeep[256] = {};
    for (int k : keep)
        if (k >= 0 && k < 256) inKeep[k] = true;
    const size_t n = roiArea(roi_);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char v = labels[i];
        if (!inKeep[v])
            dst[i] = 0;
        else if (v > 1)
            dst[i] = src[i];
    }
}
