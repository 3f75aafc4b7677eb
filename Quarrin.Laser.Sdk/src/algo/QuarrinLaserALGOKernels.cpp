#include "algo/QuarrinLaserALGOKernels.h"

#include "CpuLevel.h"

#include <cmath>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qlalgo {

// Centre weight of the 3-tap blur scaled by 2^16; with it, p1 + floor(d * M / 2^16), d = p0 + p2 - 2 p1,
// reproduces the double formula except on a few exact linear ramps (d == 0), which blur3Fix() corrects.
// tests/algo/extraction_blur_test.cpp checks this over all 2^24 byte triples.
constexpr int kBlur3Mul = 17961;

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


// Corrections of the fixed-point 3-tap blur where d == 0, found from the double formula itself: a handful of
// ramps (p0, p1, 2 p1 - p0) on which the double sum falls just below p1.
struct Blur3Fix {
    static constexpr int kMax = 64;
    uint16_t key[kMax];  // p0 * 256 + p1
    int8_t corr[kMax];
    int count = 0;
    int minDiff = 256;  // smallest |p0 - p1| of a corrected triple
    Blur3Fix()
    {
        std::vector<double> g;
        gaussKernel(3, g);
        for (int p0 = 0; p0 < 256; ++p0) {
            for (int p1 = 0; p1 < 256; ++p1) {
                const int p2 = 2 * p1 - p0;
                if (p2 < 0 || p2 > 255) continue;
                double v = 0.0;
                v += g[0] * p0;
                v += g[1] * p1;
                v += g[2] * p2;
                const int e = clampTrunc(v) - p1;
                if (e == 0 || count == kMax) continue;
                key[count] = static_cast<uint16_t>(p0 * 256 + p1);
                corr[count] = static_cast<int8_t>(e);
                ++count;
                minDiff = std::min(minDiff, std::abs(p0 - p1));
            }
        }
    }
    int at(int p0, int p1) const
    {
        const int k = p0 * 256 + p1;
        for (int i = 0; i < count; ++i)
            if (key[i] == k) return corr[i];
        return 0;
    }
};

const Blur3Fix& blur3Fix()
{
    static const Blur3Fix fix;
    return fix;
}

int blur3Pixel(int p0, int p1, int p2, const Blur3Fix& fix)
{
    const int d = p0 + p2 - 2 * p1;
    int v = p1 + ((d * kBlur3Mul) >> 16);
    if (d == 0 && std::abs(p0 - p1) >= fix.minDiff) v += fix.at(p0, p1);
    return v;
}

// The spread |p0 - p2| from which a pixel may need a correction: a corrected ramp has
// |p0 - p2| = 2 |p0 - p1| >= 2 fix.minDiff. Steep spreads are rare in a laser image (the line's flanks), so a
// block tests this one cheap bound and only its steep pixels are checked for a ramp.
inline int steepSpread(const Blur3Fix& fix) { return 2 * fix.minDiff; }

// m pixels of a block; returns whether one of them is steep enough to be a ramp that needs a correction.
template <int kFixed>
inline bool blur3Block(const uint8_t* pa, const uint8_t* pb, const uint8_t* pc, uint8_t* po, int m, uint8_t below)
{
    const int count = kFixed > 0 ? kFixed : m;
    uint8_t spread = 0;
    for (int i = 0; i < count; ++i) {
        const int16_t p0 = pa[i], p1 = pb[i], p2 = pc[i];
        const int16_t d = static_cast<int16_t>(p0 + p2 - 2 * p1);
        const int16_t step = static_cast<int16_t>((static_cast<int32_t>(d) * kBlur3Mul) >> 16);
        po[i] = static_cast<uint8_t>(p1 + step);
        // Byte lanes throughout, as the vectoriser wants them.
        const uint8_t hi = pa[i] > pc[i] ? pa[i] : pc[i];
        const uint8_t lo = pa[i] < pc[i] ? pa[i] : pc[i];
        const uint8_t sp = static_cast<uint8_t>(hi - lo);
        spread = spread > sp ? spread : sp;
    }
    return spread > below;
}

// Whether a steep block holds an exact steep ramp, told in the vector lanes: on a line's flank whole blocks are
// steep, and checking each of their pixels one by one cost a quarter of the blur.
template <int kFixed>
inline bool blur3Ramps(const uint8_t* pa, const uint8_t* pb, const uint8_t* pc, int m, uint8_t below)
{
    const int count = kFixed > 0 ? kFixed : m;
    uint8_t ramps = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t hi = pa[i] > pc[i] ? pa[i] : pc[i];
        const uint8_t lo = pa[i] < pc[i] ? pa[i] : pc[i];
        const uint8_t steep = static_cast<uint8_t>(hi - lo) > below ? 1 : 0;
        // a + c == 2 b in bytes: the mean of a and c rounded up equals b, and a and c have the same parity.
        const uint8_t mean = static_cast<uint8_t>((pa[i] + pc[i] + 1) >> 1);
        const uint8_t meets = mean == pb[i] ? 1 : 0;
        const uint8_t odd = static_cast<uint8_t>((pa[i] ^ pc[i]) & 1);
        ramps = static_cast<uint8_t>(ramps | (steep & meets & (odd ^ 1)));
    }
    return ramps != 0;
}

void blur3FixBlock(const uint8_t* pa, const uint8_t* pb, const uint8_t* pc, uint8_t* po, int m, const Blur3Fix& fix)
{
    for (int i = 0; i < m; ++i)
        if (pa[i] + pc[i] == 2 * pb[i]) po[i] = static_cast<uint8_t>(po[i] + fix.at(pa[i], pb[i]));
}

// o[i] = blur3(a[i], b[i], c[i]) for i < n. Written for the compiler's vectoriser: blocks of a fixed size
// without a branch per pixel, the rare steep pixels only noted, and a steep block checked for a ramp after it.
void blur3SpanScalar(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    constexpr int kBlock = 64;
    // spread > steep - 1: never when that is 255 or more.
    const uint8_t below = static_cast<uint8_t>(std::min(steepSpread(fix) - 1, 255));
    int i0 = 0;
    for (; i0 + kBlock <= n; i0 += kBlock)
        if (blur3Block<kBlock>(a + i0, b + i0, c + i0, o + i0, kBlock, below) &&
            blur3Ramps<kBlock>(a + i0, b + i0, c + i0, kBlock, below))
            blur3FixBlock(a + i0, b + i0, c + i0, o + i0, kBlock, fix);
    if (i0 < n && blur3Block<0>(a + i0, b + i0, c + i0, o + i0, n - i0, below) &&
        blur3Ramps<0>(a + i0, b + i0, c + i0, n - i0, below))
        blur3FixBlock(a + i0, b + i0, c + i0, o + i0, n - i0, fix);
}

// Whether the output of a span of n pixels shares bytes with an input (a blur in place): then a tail must
// not be done by stepping back over pixels already written.
inline bool overlaps(const uint8_t* o, const uint8_t* a, const uint8_t* b, const uint8_t* c, int n)
{
    auto meets = [o, n](const uint8_t* p) { return o < p + n && p < o + n; };
    return meets(a) || meets(b) || meets(c);
}

// Checks the pixels of a block whose bits are set in m for an exact ramp (a + c == 2 b) and corrects those.
inline void blur3FixSteep(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, unsigned m,
                          const Blur3Fix& fix)
{
    while (m) {
        const int i = __builtin_ctz(m);
        m &= m - 1;
        if (a[i] + c[i] == 2 * b[i]) o[i] = static_cast<uint8_t>(o[i] + fix.at(a[i], b[i]));
    }
}

#if defined(__SSE2__)
// The even and the odd pixels of a vector each in the low byte of a 16-bit lane: masks and shifts, where
// unpacking and packing would all queue on the one shuffle port. A blurred value stays within 0 .. 255.
inline __m128i blur3Lanes(__m128i x0, __m128i x1, __m128i x2)
{
    const __m128i d = _mm_sub_epi16(_mm_add_epi16(x0, x2), _mm_add_epi16(x1, x1));
    return _mm_add_epi16(x1, _mm_mulhi_epi16(d, _mm_set1_epi16(kBlur3Mul)));
}

void blur3SpanSSE2(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    // spread - (steep - 1) saturates to 0 below steep; 255 when no spread is steep enough.
    const __m128i below = _mm_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    auto step = [&](int i) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i even = blur3Lanes(_mm_and_si128(va, low), _mm_and_si128(vb, low), _mm_and_si128(vc, low));
        const __m128i odd = blur3Lanes(_mm_srli_epi16(va, 8), _mm_srli_epi16(vb, 8), _mm_srli_epi16(vc, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
        const __m128i spread = _mm_sub_epi8(_mm_max_epu8(va, vc), _mm_min_epu8(va, vc));
        const __m128i over = _mm_subs_epu8(spread, below);
        const unsigned m =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()))) & 0xFFFFu;
        if (m) blur3FixSteep(a + i, b + i, c + i, o + i, m, fix);
    };
    if (n < 16) return blur3SpanScalar(a, b, c, o, n, fix);
    int i = 0;
    for (; i + 16 <= n; i += 16) step(i);
    // The tail as the last whole vector again: its pixels get the same bytes a second time.
    if (i < n && !overlaps(o, a, b, c, n)) step(n - 16);
    else if (i < n) blur3SpanScalar(a + i, b + i, c + i, o + i, n - i, fix);
}

// Pixels above the steepness bound, as bits.
inline unsigned steepBits(__m128i va, __m128i vc, __m128i below)
{
    const __m128i over = _mm_subs_epu8(_mm_sub_epi8(_mm_max_epu8(va, vc), _mm_min_epu8(va, vc)), below);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()))) & 0xFFFFu;
}

inline __m128i spreadOf(__m128i va, __m128i vc) { return _mm_sub_epi8(_mm_max_epu8(va, vc), _mm_min_epu8(va, vc)); }

inline bool anySteep(__m128i spread, __m128i below)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(spread, below), _mm_setzero_si128())) != 0xFFFF;
}

// Corrects the steep pixels of o[i0 .. i1) (whole blocks of 16) from the inputs, after the blocks were stored.
inline void blur3FixBlocks(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int i0, int i1,
                           __m128i below, const Blur3Fix& fix)
{
    for (int i = i0; i < i1; i += 16) {
        const unsigned m = steepBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), below);
        if (m) blur3FixSteep(a + i, b + i, c + i, o + i, m, fix);
    }
}

// The row pass from three overlapping loads of one row: the odd pixels' outer taps are the even pixels' inner
// ones, so one mask and one shift fewer than the span, and the second differences share a first difference.
// The spreads of four blocks are tested at once; steep ones are corrected after their stores.
void blur3RowSSE2(const uint8_t* s, uint8_t* o, int n, const Blur3Fix& fix)
{
    if (n < 16) return blur3SpanScalar(s, s + 1, s + 2, o, n, fix);
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i mul = _mm_set1_epi16(kBlur3Mul);
    const __m128i below = _mm_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    auto step = [&](int i, __m128i& spread) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
        // Pixel i + 2k: x0, x1, x2; pixel i + 2k + 1: x1, x2, y2.
        const __m128i x0 = _mm_and_si128(va, low), x1 = _mm_and_si128(vb, low), x2 = _mm_and_si128(vc, low);
        const __m128i y2 = _mm_srli_epi16(vc, 8);
        const __m128i d0 = _mm_sub_epi16(x1, x0), d1 = _mm_sub_epi16(x2, x1), d2 = _mm_sub_epi16(y2, x2);
        const __m128i even = _mm_add_epi16(x1, _mm_mulhi_epi16(_mm_sub_epi16(d1, d0), mul));
        const __m128i odd = _mm_add_epi16(x2, _mm_mulhi_epi16(_mm_sub_epi16(d2, d1), mul));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
        spread = _mm_max_epu8(spread, spreadOf(va, vc));
    };
    auto blocks = [&](int i0, int count) {
        __m128i spread = _mm_setzero_si128();
        for (int k = 0; k < count; ++k) step(i0 + 16 * k, spread);
        if (anySteep(spread, below)) blur3FixBlocks(s, s + 1, s + 2, o, i0, i0 + 16 * count, below, fix);
    };
    int i = 0;
    for (; i + 64 <= n; i += 64) blocks(i, 4);
    for (; i + 16 <= n; i += 16) blocks(i, 1);
    // The tail as the last whole vector again: its pixels are written anew, uncorrected, then corrected.
    if (i < n) blocks(n - 16, 1);
}

// The column pass two rows at a time: four loads and their splits serve both rows, the second differences
// share a first difference, and the spreads of both rows and four blocks are tested at once.
void blur3PairSSE2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* o0, uint8_t* o1,
                   int n, const Blur3Fix& fix)
{
    if (n < 16) {
        blur3SpanScalar(a, b, c, o0, n, fix);
        return blur3SpanScalar(b, c, d, o1, n, fix);
    }
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i mul = _mm_set1_epi16(kBlur3Mul);
    const __m128i below = _mm_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    auto step = [&](int i, __m128i& spread) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        auto two = [mul](__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i& r0, __m128i& r1) {
            const __m128i d0 = _mm_sub_epi16(x1, x0), d1 = _mm_sub_epi16(x2, x1), d2 = _mm_sub_epi16(x3, x2);
            r0 = _mm_add_epi16(x1, _mm_mulhi_epi16(_mm_sub_epi16(d1, d0), mul));
            r1 = _mm_add_epi16(x2, _mm_mulhi_epi16(_mm_sub_epi16(d2, d1), mul));
        };
        __m128i e0, e1, f0, f1;
        two(_mm_and_si128(va, low), _mm_and_si128(vb, low), _mm_and_si128(vc, low), _mm_and_si128(vd, low), e0, e1);
        two(_mm_srli_epi16(va, 8), _mm_srli_epi16(vb, 8), _mm_srli_epi16(vc, 8), _mm_srli_epi16(vd, 8), f0, f1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o0 + i), _mm_or_si128(e0, _mm_slli_epi16(f0, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o1 + i), _mm_or_si128(e1, _mm_slli_epi16(f1, 8)));
        spread = _mm_max_epu8(spread, _mm_max_epu8(spreadOf(va, vc), spreadOf(vb, vd)));
    };
    auto blocks = [&](int i0, int count) {
        __m128i spread = _mm_setzero_si128();
        for (int k = 0; k < count; ++k) step(i0 + 16 * k, spread);
        if (anySteep(spread, below)) {
            blur3FixBlocks(a, b, c, o0, i0, i0 + 16 * count, below, fix);
            blur3FixBlocks(b, c, d, o1, i0, i0 + 16 * count, below, fix);
        }
    };
    int i = 0;
    for (; i + 64 <= n; i += 64) blocks(i, 4);
    for (; i + 16 <= n; i += 16) blocks(i, 1);
    if (i < n) blocks(n - 16, 1);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QL_HAVE_AVX2_PATH 1
__attribute__((target("avx2"))) inline __m256i blur3Lanes256(__m256i x0, __m256i x1, __m256i x2, __m256i mul)
{
    const __m256i d = _mm256_sub_epi16(_mm256_add_epi16(x0, x2), _mm256_add_epi16(x1, x1));
    return _mm256_add_epi16(x1, _mm256_mulhi_epi16(d, mul));
}

// As the SSE2 span, 32 pixels at a time.
__attribute__((target("avx2"))) void blur3SpanAVX2(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o,
                                                   int n, const Blur3Fix& fix)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i mul = _mm256_set1_epi16(kBlur3Mul);
    const __m256i below = _mm256_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    auto step = [&](int i) __attribute__((target("avx2"))) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
        const __m256i even = blur3Lanes256(_mm256_and_si256(va, low), _mm256_and_si256(vb, low),
                                           _mm256_and_si256(vc, low), mul);
        const __m256i odd = blur3Lanes256(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vb, 8),
                                          _mm256_srli_epi16(vc, 8), mul);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
        const __m256i spread = _mm256_sub_epi8(_mm256_max_epu8(va, vc), _mm256_min_epu8(va, vc));
        const __m256i over = _mm256_subs_epu8(spread, below);
        if (_mm256_testz_si256(over, over)) return;
        const unsigned m =
            ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(over, _mm256_setzero_si256())));
        blur3FixSteep(a + i, b + i, c + i, o + i, m, fix);
    };
    if (n < 32) return blur3SpanScalar(a, b, c, o, n, fix);
    int i = 0;
    for (; i + 32 <= n; i += 32) step(i);
    if (i < n && !overlaps(o, a, b, c, n)) step(n - 32);
    else if (i < n) blur3SpanScalar(a + i, b + i, c + i, o + i, n - i, fix);
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
#define QL_AVX2 __attribute__((target("avx2")))

QL_AVX2 inline __m256i spreadOf256(__m256i va, __m256i vc)
{
    return _mm256_sub_epi8(_mm256_max_epu8(va, vc), _mm256_min_epu8(va, vc));
}

QL_AVX2 inline void blur3FixBlocks256(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int i0,
                                      int i1, __m256i below, const Blur3Fix& fix)
{
    for (int i = i0; i < i1; i += 32) {
        const __m256i over = _mm256_subs_epu8(spreadOf256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i))),
                                              below);
        const unsigned m =
            ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(over, _mm256_setzero_si256())));
        if (m) blur3FixSteep(a + i, b + i, c + i, o + i, m, fix);
    }
}

QL_AVX2 inline bool anySteep256(__m256i spread, __m256i below)
{
    const __m256i over = _mm256_subs_epu8(spread, below);
    return !_mm256_testz_si256(over, over);
}

// As the SSE2 row pass, 32 pixels at a time.
QL_AVX2 void blur3RowAVX2(const uint8_t* s, uint8_t* o, int n, const Blur3Fix& fix)
{
    if (n < 32) return blur3SpanScalar(s, s + 1, s + 2, o, n, fix);
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i mul = _mm256_set1_epi16(kBlur3Mul);
    const __m256i below = _mm256_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    auto step = [&](int i, __m256i& spread) QL_AVX2 {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
        const __m256i x0 = _mm256_and_si256(va, low), x1 = _mm256_and_si256(vb, low);
        const __m256i x2 = _mm256_and_si256(vc, low), y2 = _mm256_srli_epi16(vc, 8);
        const __m256i d0 = _mm256_sub_epi16(x1, x0), d1 = _mm256_sub_epi16(x2, x1), d2 = _mm256_sub_epi16(y2, x2);
        const __m256i even = _mm256_add_epi16(x1, _mm256_mulhi_epi16(_mm256_sub_epi16(d1, d0), mul));
        const __m256i odd = _mm256_add_epi16(x2, _mm256_mulhi_epi16(_mm256_sub_epi16(d2, d1), mul));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
        spread = _mm256_max_epu8(spread, spreadOf256(va, vc));
    };
    auto blocks = [&](int i0, int count) QL_AVX2 {
        __m256i spread = _mm256_setzero_si256();
        for (int k = 0; k < count; ++k) step(i0 + 32 * k, spread);
        if (anySteep256(spread, below)) blur3FixBlocks256(s, s + 1, s + 2, o, i0, i0 + 32 * count, below, fix);
    };
    int i = 0;
    for (; i + 64 <= n; i += 64) blocks(i, 2);
    for (; i + 32 <= n; i += 32) blocks(i, 1);
    if (i < n) blocks(n - 32, 1);
}

// As the SSE2 column pair, 32 pixels at a time.
QL_AVX2 void blur3PairAVX2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* o0,
                           uint8_t* o1, int n, const Blur3Fix& fix)
{
    if (n < 32) {
        blur3SpanScalar(a, b, c, o0, n, fix);
        return blur3SpanScalar(b, c, d, o1, n, fix);
    }
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i mul = _mm256_set1_epi16(kBlur3Mul);
    const __m256i below = _mm256_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    auto step = [&](int i, __m256i& spread) QL_AVX2 {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
        const __m256i vd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        auto two = [mul](__m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i& r0, __m256i& r1) QL_AVX2 {
            const __m256i d0 = _mm256_sub_epi16(x1, x0), d1 = _mm256_sub_epi16(x2, x1);
            const __m256i d2 = _mm256_sub_epi16(x3, x2);
            r0 = _mm256_add_epi16(x1, _mm256_mulhi_epi16(_mm256_sub_epi16(d1, d0), mul));
            r1 = _mm256_add_epi16(x2, _mm256_mulhi_epi16(_mm256_sub_epi16(d2, d1), mul));
        };
        __m256i e0, e1, f0, f1;
        two(_mm256_and_si256(va, low), _mm256_and_si256(vb, low), _mm256_and_si256(vc, low),
            _mm256_and_si256(vd, low), e0, e1);
        two(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vb, 8), _mm256_srli_epi16(vc, 8), _mm256_srli_epi16(vd, 8),
            f0, f1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o0 + i), _mm256_or_si256(e0, _mm256_slli_epi16(f0, 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o1 + i), _mm256_or_si256(e1, _mm256_slli_epi16(f1, 8)));
        spread = _mm256_max_epu8(spread, _mm256_max_epu8(spreadOf256(va, vc), spreadOf256(vb, vd)));
    };
    auto blocks = [&](int i0, int count) QL_AVX2 {
        __m256i spread = _mm256_setzero_si256();
        for (int k = 0; k < count; ++k) step(i0 + 32 * k, spread);
        if (anySteep256(spread, below)) {
            blur3FixBlocks256(a, b, c, o0, i0, i0 + 32 * count, below, fix);
            blur3FixBlocks256(b, c, d, o1, i0, i0 + 32 * count, below, fix);
        }
    };
    int i = 0;
    for (; i + 64 <= n; i += 64) blocks(i, 2);
    for (; i + 32 <= n; i += 32) blocks(i, 1);
    if (i < n) blocks(n - 32, 1);
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
#define QL_HAVE_AVX512_PATH 1
#define QL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// 64 pixels as the AVX2 span takes 32: even and odd pixels in 16-bit lanes, a steepness bound per pixel, the
// steep ones checked for a ramp; a masked step takes a row's tail.
QL_AVX512 inline void blur3Step512(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, __mmask64 lanes,
                                   __m512i mul, __m512i below, const Blur3Fix& fix)
{
    const __m512i low = _mm512_set1_epi16(0x00FF);
    const __m512i va = _mm512_maskz_loadu_epi8(lanes, a);
    const __m512i vb = _mm512_maskz_loadu_epi8(lanes, b);
    const __m512i vc = _mm512_maskz_loadu_epi8(lanes, c);
    auto blur = [mul](__m512i x0, __m512i x1, __m512i x2) QL_AVX512 {
        const __m512i d = _mm512_sub_epi16(_mm512_add_epi16(x0, x2), _mm512_add_epi16(x1, x1));
        return _mm512_add_epi16(x1, _mm512_mulhi_epi16(d, mul));
    };
    const __m512i even = blur(_mm512_and_si512(va, low), _mm512_and_si512(vb, low), _mm512_and_si512(vc, low));
    const __m512i odd = blur(_mm512_srli_epi16(va, 8), _mm512_srli_epi16(vb, 8), _mm512_srli_epi16(vc, 8));
    _mm512_mask_storeu_epi8(o, lanes, _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)));
    const __m512i spread = _mm512_sub_epi8(_mm512_max_epu8(va, vc), _mm512_min_epu8(va, vc));
    const uint64_t m = _mm512_mask_cmpgt_epu8_mask(lanes, spread, below);
    if (m == 0) return;
    for (uint64_t bits = m; bits; bits &= bits - 1) {
        const int i = __builtin_ctzll(bits);
        if (a[i] + c[i] == 2 * b[i]) o[i] = static_cast<uint8_t>(o[i] + fix.at(a[i], b[i]));
    }
}

QL_AVX512 void blur3SpanAVX512(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n,
                               const Blur3Fix& fix)
{
    const __m512i mul = _mm512_set1_epi16(kBlur3Mul);
    // spread > steep - 1: never when that is 255 or more.
    const __m512i below = _mm512_set1_epi8(static_cast<char>(std::min(steepSpread(fix) - 1, 255)));
    int i = 0;
    for (; i + 64 <= n; i += 64) blur3Step512(a + i, b + i, c + i, o + i, ~__mmask64(0), mul, below, fix);
    if (i < n) blur3Step512(a + i, b + i, c + i, o + i, (uint64_t(1) << (n - i)) - 1, mul, below, fix);
}
#endif

Blur3Span blur3SpanFor(int level)
{
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 3) return blur3SpanAVX512;
    if (level >= 2) return blur3SpanAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return blur3SpanSSE2;
#endif
    return blur3SpanScalar;
}

namespace {

// Levels without a row kernel of their own run their span on the row.
template <Blur3Span kSpan>
void rowBySpan(const uint8_t* s, uint8_t* o, int n, const Blur3Fix& fix)
{
    kSpan(s, s + 1, s + 2, o, n, fix);
}

} // namespace

Blur3Row blur3RowFor(int level)
{
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 3) return rowBySpan<blur3SpanAVX512>;
    if (level >= 2) return blur3RowAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return blur3RowSSE2;
#endif
    (void)level;
    return rowBySpan<blur3SpanScalar>;
}

Blur3Pair blur3PairFor(int level)
{
    // The AVX-512 span was as fast as a pair kernel in 64 lanes, and rows in pairs cost the span levels a
    // little: those keep their row-by-row pass.
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 3) return nullptr;
    if (level >= 2) return blur3PairAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return blur3PairSSE2;
#endif
    (void)level;
    return nullptr;
}

int vectorLevel() { return static_cast<int>(qlcpu::level()); }

// d = s > t ? s : 0 and f = s > t for n pixels; t[i] per pixel (perColumn) or t[0] for all.
// The plain loop; a compiler vectorises it for whichever target the caller is built for.
template <bool kFlags>
__attribute__((always_inline)) inline void keepAboveBody(const uint8_t* s, const uint8_t* t, bool perColumn,
                                                         uint8_t* d, int* f, int n)
{
    if (s == d) {
        // In place through one pointer: the vectoriser's overlap test would send s == d down its scalar loop.
        for (int i = 0; i < n; ++i) {
            const uint8_t v = d[i];
            const bool keep = v > t[perColumn ? i : 0];
            d[i] = keep ? v : 0;
            if (kFlags) f[i] = keep ? 1 : 0;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const bool keep = s[i] > t[perColumn ? i : 0];
        d[i] = keep ? s[i] : 0;
        if (kFlags) f[i] = keep ? 1 : 0;
    }
}

template <bool kFlags>
void keepAbovePlain(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n)
{
    keepAboveBody<kFlags>(s, t, perColumn, d, f, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool kFlags>
__attribute__((target("avx2"))) void keepAboveAVX2(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d,
                                                   int* f, int n)
{
    keepAboveBody<kFlags>(s, t, perColumn, d, f, n);
}
#endif

template <bool kFlags>
void keepAboveT(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (vectorLevel() >= 2) return keepAboveAVX2<kFlags>(s, t, perColumn, d, f, n);
#endif
    if (vectorLevel() < 1) return keepAbovePlain<kFlags>(s, t, perColumn, d, f, n);
    int i = 0;
#if defined(__SSE2__)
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
        if (kFlags) {
            const __m128i b = _mm_and_si128(m, one);
            const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i), _mm_unpacklo_epi16(lo, z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i + 4), _mm_unpackhi_epi16(lo, z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i + 8), _mm_unpacklo_epi16(hi, z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i + 12), _mm_unpackhi_epi16(hi, z));
        }
    }
#endif
    for (; i < n; ++i) {
        const bool keep = s[i] > t[perColumn ? i : 0];
        d[i] = keep ? s[i] : 0;
        if (kFlags) f[i] = keep ? 1 : 0;
    }
}

void keepAbove(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n)
{
    if (f)
        keepAboveT<true>(s, t, perColumn, d, f, n);
    else
        keepAboveT<false>(s, t, perColumn, d, f, n);
}

void histogram(const uint8_t* p, size_t n, int64_t* hist)
{
    Histogram8 h;
    h.add(p, n, hist);
    h.flush(hist);
}

// x / 255 == (x * kFuseMul) >> 23 for every square x = p * p, p < 256: the product overshoots x / 255 by less
// than 0.004, and no square leaves 254 after division by 255 (-1 is no square modulo 3). One high-half
// multiply and a shift in the vector variants, in place of two shifts and two adds.
constexpr unsigned kFuseMul = 0x8081;

#if defined(QL_HAVE_AVX2_PATH)
// The contrast curve 32 pixels at a time; returns how many pixels it did (a multiple of 32).
__attribute__((target("avx2"))) size_t calFuseAVX2(uint8_t* img, size_t n)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i k = _mm256_set1_epi16(static_cast<short>(kFuseMul));
    auto fuse = [&](__m256i p) __attribute__((target("avx2"))) {
        return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(p, p), k), 7);
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(img + i));
        // Unpacking and packing within each 128-bit half keeps the pixel order.
        const __m256i r = _mm256_packus_epi16(fuse(_mm256_unpacklo_epi8(v, z)), fuse(_mm256_unpackhi_epi8(v, z)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(img + i), r);
    }
    return i;
}
#endif

// x / 255 == (x + 1 + (x >> 8)) >> 8 for every x = p * p, p < 256 (checked by the tests for all p); every
// intermediate fits 16 bits.
// Kept in 16-bit arithmetic so the plain loop vectorises eight or more pixels to a register.
inline uint8_t fusePixel(uint8_t p)
{
    const uint16_t x = static_cast<uint16_t>(p * p);
    return static_cast<uint8_t>(static_cast<uint16_t>(x + 1 + (x >> 8)) >> 8);
}

#if defined(QL_HAVE_AVX512_PATH)
// The contrast curve as a 256-byte table in four registers: two 128-byte lookups per 64 pixels, the top bit
// choosing between them.
struct FuseTable {
    alignas(64) uint8_t t[256];
    FuseTable()
    {
        for (int p = 0; p < 256; ++p) t[p] = fusePixel(static_cast<uint8_t>(p));
    }
};

QL_AVX512 void calFuseAVX512(uint8_t* img, size_t n)
{
    static const FuseTable table;
    const uint8_t* t = table.t;
    const __m512i t0 = _mm512_load_si512(t), t1 = _mm512_load_si512(t + 64);
    const __m512i t2 = _mm512_load_si512(t + 128), t3 = _mm512_load_si512(t + 192);
    auto fuse = [&](__m512i v) QL_AVX512 {
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_permutex2var_epi8(t0, v, t1),
                                      _mm512_permutex2var_epi8(t2, v, t3));
    };
    size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(img + i, fuse(_mm512_loadu_si512(img + i)));
    if (i < n) {
        const __mmask64 lanes = (uint64_t(1) << (n - i)) - 1;
        _mm512_mask_storeu_epi8(img + i, lanes, fuse(_mm512_maskz_loadu_epi8(lanes, img + i)));
    }
}
#endif

void fuseSpan(uint8_t* img, size_t n)
{
    size_t i = 0;
    const int level = vectorLevel();
#if defined(QL_HAVE_AVX512_PATH)
    if (level >= 3) return calFuseAVX512(img, n);
#endif
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) i = calFuseAVX2(img, n);
#endif
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    const __m128i k = _mm_set1_epi16(static_cast<short>(kFuseMul));
    auto fuse = [&](__m128i p) { return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(p, p), k), 7); };
    for (; level >= 1 && i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(img + i));
        const __m128i r = _mm_packus_epi16(fuse(_mm_unpacklo_epi8(v, z)), fuse(_mm_unpackhi_epi8(v, z)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(img + i), r);
    }
#endif
    for (; i < n; ++i) img[i] = fusePixel(img[i]);
}

// v >= p: p;  v < p: max(0, v - (p - v)). Minima and wrapping differences only, no compare and select: the
// vectoriser turns each into one byte instruction (with selects it spilled and reloaded every row pointer).
inline uint8_t preparePixel(uint8_t v, uint8_t p)
{
    const uint8_t m = std::min(v, p);
    const uint8_t drop = static_cast<uint8_t>(p - m);
    return static_cast<uint8_t>(m - std::min(m, drop));
}

void prepareSpan(const uint8_t* s, uint8_t* ref, uint8_t* d, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = s[i];
        d[i] = preparePixel(v, ref[i]);
        ref[i] = v;
    }
}

void rowExtremes(const uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        hi[i] = std::max(hi[i], d[i]);
        lo[i] = std::min(lo[i], d[i]);
    }
}

// One pass: each prepared pixel goes to the extremes while it is still in a register; with kWriteRef the new
// value replaces the reference.
// The reference frame and the extremes are the object's own and meet no other buffer; s and d may be one.
template <bool kWriteRef>
__attribute__((always_inline)) inline void prepareExtremesBody(const uint8_t* s, uint8_t* __restrict ref, uint8_t* d,
                                                               uint8_t* __restrict hi, uint8_t* __restrict lo, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = s[i];
        const uint8_t prepared = preparePixel(v, ref[i]);
        d[i] = prepared;
        if (kWriteRef) ref[i] = v;
        hi[i] = std::max(hi[i], prepared);
        lo[i] = std::min(lo[i], prepared);
    }
}

template <bool kWriteRef>
void prepareExtremesPlain(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    prepareExtremesBody<kWriteRef>(s, ref, d, hi, lo, n);
}

#if defined(QL_HAVE_AVX2_PATH)
// The plain loop, vectorised by the compiler for AVX2.
template <bool kWriteRef>
__attribute__((target("avx2"))) void prepareExtremesAVX2(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi,
                                                         uint8_t* lo, size_t n)
{
    prepareExtremesBody<kWriteRef>(s, ref, d, hi, lo, n);
}
#endif

#if defined(QL_HAVE_AVX512_PATH)
// prepareExtremesPlain in one pass, 64 pixels at a time; a masked step takes the tail.
template <bool kWriteRef>
QL_AVX512 void prepareExtremesAVX512(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    for (size_t i = 0; i < n; i += 64) {
        const __mmask64 lanes = n - i >= 64 ? ~__mmask64(0) : (uint64_t(1) << (n - i)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, s + i), p = _mm512_maskz_loadu_epi8(lanes, ref + i);
        const __m512i prepared = _mm512_subs_epu8(_mm512_min_epu8(v, p), _mm512_subs_epu8(p, v));
        _mm512_mask_storeu_epi8(d + i, lanes, prepared);
        if (kWriteRef) _mm512_mask_storeu_epi8(ref + i, lanes, v);
        const __m512i h = _mm512_maskz_loadu_epi8(lanes, hi + i), l = _mm512_maskz_loadu_epi8(lanes, lo + i);
        _mm512_mask_storeu_epi8(hi + i, lanes, _mm512_max_epu8(h, prepared));
        _mm512_mask_storeu_epi8(lo + i, lanes, _mm512_min_epu8(l, prepared));
    }
}
#endif

#if defined(QL_HAVE_AVX512_PATH)
// The glare scan of n <= 64 columns of a row: the run of each column brighter than 150 grows by one and is
// open, every other run is closed. Returns the columns whose run ends here (their lengths not yet cleared).
QL_AVX512 uint64_t glareBlockAVX512(const uint8_t* s, int* len, uint8_t* open, int n)
{
    const __mmask64 lanes = n >= 64 ? ~__mmask64(0) : (uint64_t(1) << n) - 1;
    const __m512i o = _mm512_maskz_loadu_epi8(lanes, open);
    const __mmask64 wasOpen = _mm512_mask_test_epi8_mask(lanes, o, o);
    const __mmask64 bright =
        _mm512_mask_cmpgt_epu8_mask(lanes, _mm512_maskz_loadu_epi8(lanes, s), _mm512_set1_epi8(static_cast<char>(150)));
    if ((bright | wasOpen) == 0) return 0;
    for (int q = 0; q < 4; ++q) {
        const __mmask16 grow = static_cast<__mmask16>(bright >> (16 * q));
        if (!grow) continue;
        int* l = len + 16 * q;
        _mm512_mask_storeu_epi32(l, grow, _mm512_add_epi32(_mm512_maskz_loadu_epi32(grow, l), _mm512_set1_epi32(1)));
    }
    _mm512_mask_storeu_epi8(open, lanes, _mm512_maskz_mov_epi8(bright, _mm512_set1_epi8(1)));
    return wasOpen & ~bright;
}
#endif

// Two blurred rows a and b into the band maxima hi and the column minima lo, n columns.
void bandExtremesPlain(const uint8_t* a, const uint8_t* b, uint8_t* hi, uint8_t* lo, int n)
{
    for (int i = 0; i < n; ++i) {
        hi[i] = std::max(hi[i], std::max(a[i], b[i]));
        lo[i] = std::min(lo[i], std::min(a[i], b[i]));
    }
}

#if defined(__SSE2__)
void bandExtremesSSE2(const uint8_t* a, const uint8_t* b, uint8_t* hi, uint8_t* lo, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i* ph = reinterpret_cast<__m128i*>(hi + i);
        __m128i* pl = reinterpret_cast<__m128i*>(lo + i);
        _mm_storeu_si128(ph, _mm_max_epu8(_mm_loadu_si128(ph), _mm_max_epu8(va, vb)));
        _mm_storeu_si128(pl, _mm_min_epu8(_mm_loadu_si128(pl), _mm_min_epu8(va, vb)));
    }
    bandExtremesPlain(a + i, b + i, hi + i, lo + i, n - i);
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) void bandExtremesAVX2(const uint8_t* a, const uint8_t* b, uint8_t* hi,
                                                      uint8_t* lo, int n)
{
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        __m256i* ph = reinterpret_cast<__m256i*>(hi + i);
        __m256i* pl = reinterpret_cast<__m256i*>(lo + i);
        _mm256_storeu_si256(ph, _mm256_max_epu8(_mm256_loadu_si256(ph), _mm256_max_epu8(va, vb)));
        _mm256_storeu_si256(pl, _mm256_min_epu8(_mm256_loadu_si256(pl), _mm256_min_epu8(va, vb)));
    }
    bandExtremesPlain(a + i, b + i, hi + i, lo + i, n - i);
}
#endif

#if defined(QL_HAVE_AVX512_PATH)
QL_AVX512 void bandExtremesAVX512(const uint8_t* a, const uint8_t* b, uint8_t* hi, uint8_t* lo, int n)
{
    for (int i = 0; i < n; i += 64) {
        const __mmask64 lanes = n - i >= 64 ? ~__mmask64(0) : (uint64_t(1) << (n - i)) - 1;
        const __m512i va = _mm512_maskz_loadu_epi8(lanes, a + i), vb = _mm512_maskz_loadu_epi8(lanes, b + i);
        const __m512i h = _mm512_maskz_loadu_epi8(lanes, hi + i), l = _mm512_maskz_loadu_epi8(lanes, lo + i);
        _mm512_mask_storeu_epi8(hi + i, lanes, _mm512_max_epu8(h, _mm512_max_epu8(va, vb)));
        _mm512_mask_storeu_epi8(lo + i, lanes, _mm512_min_epu8(l, _mm512_min_epu8(va, vb)));
    }
}
#endif

BandExtremes bandExtremesFor(int level)
{
#if defined(QL_HAVE_AVX512_PATH)
    if (level >= 3) return bandExtremesAVX512;
#endif
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) return bandExtremesAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return bandExtremesSSE2;
#endif
    (void)level;
    return bandExtremesPlain;
}



void Histogram8::placeWindow()
{
    uint32_t count[256];
    for (int v = 0; v < 256; ++v) {
        uint32_t sum = 0;
        for (int t = 0; t < kTables; ++t) sum += h_[t][v];
        count[v] = sum;
    }
    // The densest window of each width: its start and what it holds.
    auto densest = [&count](int width, uint64_t& held) {
        uint64_t in = 0;
        for (int v = 0; v < width; ++v) in += count[v];
        held = in;
        int base = 0;
        for (int b = 1; b + width <= 256; ++b) {
            in += count[b + width - 1];
            in -= count[b - 1];
            if (in > held) {
                held = in;
                base = b;
            }
        }
        return base;
    };
    uint64_t held8 = 0, held16 = 0;
    const int base8 = densest(8, held8), base16 = densest(16, held16);
    // Half the compares per block when eight values hold nearly all that sixteen would: with up to 2 % of the
    // pixels outside, the blocks they send to the tables cost less than the compares saved.
    narrow_ = held8 * 100 >= held16 * 98;
    base_ = static_cast<uint8_t>(narrow_ ? base8 : base16);
}

// The window count as plain loops over fixed 16-byte blocks: the offsets, and one byte lane per pixel and value,
// which the compiler turns into vector compares and adds; the last value's count is what the block holds inside
// the window besides the others. A value outside it (the line, noise, a glint) goes to the tables on its own
// (here every lane adds its flag, without a branch), a block with nothing inside word by word. Byte lanes count
// up to 255 blocks, then go to the tables. (The vector counters below send a block with any value outside word
// by word: sorting out the strays there measured slower on frames with a dim second line and glints.)
template <int W, class Words, class Stray>
size_t windowPlain(const uint8_t* p, size_t n, uint8_t from, uint32_t* table, Words& words, Stray& stray)
{
    static_assert((W & (W - 1)) == 0, "the outside test needs a power of two");
    constexpr int kLanes = 16;
    uint8_t acc[W - 1][kLanes] = {};
    uint8_t inside[kLanes] = {};
    int blocks = 0;
    auto drain = [&]() {
        uint32_t others = 0, in = 0;
        for (int k = 0; k < W - 1; ++k) {
            uint32_t c = 0;
            for (int j = 0; j < kLanes; ++j) c += acc[k][j];
            std::memset(acc[k], 0, kLanes);
            table[k] += c;
            others += c;
        }
        for (int j = 0; j < kLanes; ++j) in += inside[j];
        std::memset(inside, 0, kLanes);
        table[W - 1] += in - others;
        blocks = 0;
    };
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        uint8_t off[kLanes], out[kLanes];
        uint8_t all = 1, any = 0;
        // Kept a loop for the vectoriser: unrolled first, its bytes would be put together one by one.
#pragma GCC unroll 1
        for (int j = 0; j < kLanes; ++j) {
            // Offsets from the window's start: a value below it wraps round past the window. W is a power of
            // two: an offset lies outside when it has a bit above the window's.
            off[j] = static_cast<uint8_t>(p[i + j] - from);
            out[j] = (off[j] & ~(W - 1)) != 0;
            all = static_cast<uint8_t>(all & out[j]);
            any = static_cast<uint8_t>(any | out[j]);
        }
        if (all) {
            words(p + i, kLanes);
            continue;
        }
        if (any) stray(p + i, out, kLanes);
        for (int k = 0; k < W - 1; ++k) {
            const uint8_t value = static_cast<uint8_t>(k);
            for (int j = 0; j < kLanes; ++j) acc[k][j] = static_cast<uint8_t>(acc[k][j] + (off[j] == value ? 1 : 0));
        }
        for (int j = 0; j < kLanes; ++j) inside[j] = static_cast<uint8_t>(inside[j] + (out[j] ^ 1));
        if (++blocks == 255) drain();
    }
    if (blocks) drain();
    return i;
}

#if defined(__SSE2__)
template <int W, class Words>
size_t windowSSE2(const uint8_t* p, size_t n, uint8_t from, uint32_t* table, Words& words)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi8(W - 1);
    const __m128i base = _mm_set1_epi8(static_cast<char>(from));
    // The window's last value is what the block holds besides the others.
    __m128i acc[W - 1];
    for (__m128i& a : acc) a = z;
    int blocks = 0;
    // Byte lanes count up to 255 blocks, then go to the tables.
    auto drain = [&]() {
        uint32_t others = 0;
        for (int k = 0; k < W - 1; ++k) {
            const __m128i s = _mm_sad_epu8(acc[k], z);
            const uint32_t c = static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
            table[k] += c;
            others += c;
            acc[k] = z;
        }
        table[W - 1] += static_cast<uint32_t>(16 * blocks) - others;
        blocks = 0;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Offsets from the window's start: a value below it wraps round past the window.
        const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), base);
        const __m128i over = _mm_subs_epu8(v, top);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, z)) != 0xFFFF) {
            words(p + i, 16);
            continue;
        }
        for (int k = 0; k < W - 1; ++k)
            acc[k] = _mm_sub_epi8(acc[k], _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(k))));
        if (++blocks == 255) drain();
    }
    if (blocks) drain();
    return i;
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
// The window's counts by bit planes: sums[T] counts the bytes inside whose offset has every bit of T set (sums[0]
// every byte inside); Histogram8::flushPlanes turns them into counts of single values. A block of 64 bytes costs
// a few plane masks and scalar popcounts instead of a compare and an add per value of the window, and its few
// bytes outside the window (noise, a stray glint) are counted one by one; a block with many (the line) goes
// word by word.
constexpr int kMaxStrays = 16;

template <int kBits>
struct PlaneSums {
    uint64_t n[1 << kBits] = {};

    __attribute__((target("popcnt"), always_inline)) void add(const uint64_t* planes, uint64_t inside)
    {
        uint64_t m[1 << kBits];
        m[0] = inside;
        n[0] += static_cast<uint64_t>(__builtin_popcountll(inside));
        for (int t = 1; t < (1 << kBits); ++t) {
            m[t] = m[t & (t - 1)] & planes[__builtin_ctz(static_cast<unsigned>(t))];
            n[t] += static_cast<uint64_t>(__builtin_popcountll(m[t]));
            // Kept in a register: gathered into a vector, the sums went through memory on every block.
            __asm__("" : "+r"(n[t]));
        }
    }

    void addTo(uint64_t* sums) const
    {
        for (int t = 0; t < (1 << kBits); ++t) sums[t] += n[t];
    }
};

// Whether the block's bytes outside the window are few: then they go to the table one by one.
template <class Words>
__attribute__((target("popcnt"), always_inline)) inline bool fewStrays(const uint8_t* q, uint64_t outside,
                                                                        uint32_t* table, Words& words)
{
    if (__builtin_popcountll(outside) > kMaxStrays) {
        words(q, 64);
        return false;
    }
    for (; outside; outside &= outside - 1) ++table[q[__builtin_ctzll(outside)]];
    return true;
}

template <int W, class Words>
__attribute__((target("avx2,popcnt"))) size_t windowAVX2(const uint8_t* p, size_t n, uint8_t from, uint64_t* sums,
                                                         uint32_t* table, Words& words)
{
    constexpr int kBits = W == 8 ? 3 : 4;
    const __m256i z = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi8(W - 1);
    const __m256i base = _mm256_set1_epi8(static_cast<char>(from));
    PlaneSums<kBits> acc;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        // Offsets from the window's start: a value below it wraps round past the window.
        const __m256i lo = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), base);
        const __m256i hi = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), base);
        auto bits = [](__m256i a, __m256i b) __attribute__((target("avx2"))) {
            return static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                   static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
        };
        const uint64_t inside = bits(_mm256_cmpeq_epi8(_mm256_subs_epu8(lo, top), z),
                                     _mm256_cmpeq_epi8(_mm256_subs_epu8(hi, top), z));
        if (~inside && !fewStrays(p + i, ~inside, table, words)) continue;
        // Bit b of each byte to its top bit: shifting 16-bit lanes carries no bit of a low byte into the high
        // byte's top bit.
        uint64_t planes[kBits];
        planes[0] = bits(_mm256_slli_epi16(lo, 7), _mm256_slli_epi16(hi, 7));
        planes[1] = bits(_mm256_slli_epi16(lo, 6), _mm256_slli_epi16(hi, 6));
        planes[2] = bits(_mm256_slli_epi16(lo, 5), _mm256_slli_epi16(hi, 5));
        if (kBits == 4) planes[kBits - 1] = bits(_mm256_slli_epi16(lo, 4), _mm256_slli_epi16(hi, 4));
        acc.add(planes, inside);
    }
    acc.addTo(sums);
    return i;
}
#endif

#if defined(QL_HAVE_AVX512_PATH)
// As the AVX2 counter, with the window's test and each plane one mask.
template <int W, class Words>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,popcnt"))) size_t
windowAVX512(const uint8_t* p, size_t n, uint8_t from, uint64_t* sums, uint32_t* table, Words& words)
{
    constexpr int kBits = W == 8 ? 3 : 4;
    const __m512i outsideBits = _mm512_set1_epi8(static_cast<char>(0x100 - W));
    const __m512i base = _mm512_set1_epi8(static_cast<char>(from));
    PlaneSums<kBits> acc;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i v = _mm512_sub_epi8(_mm512_loadu_si512(p + i), base);
        const uint64_t outside = _mm512_test_epi8_mask(v, outsideBits);
        if (outside && !fewStrays(p + i, outside, table, words)) continue;
        uint64_t planes[kBits];
        for (int k = 0; k < kBits; ++k)
            planes[k] = _mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(1 << k)));
        acc.add(planes, ~outside);
    }
    acc.addTo(sums);
    return i;
}
#endif

// The plane counters need the popcount instruction, which every processor with AVX2 has in practice; without it
// the SSE2 counter serves.
static bool havePopcount()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool have = __builtin_cpu_supports("popcnt");
    return have;
#else
    return false;
#endif
}

void Histogram8::flushPlanes(int64_t* hist)
{
    const int values = narrow_ ? 8 : 16;
    // Bytes whose offset is exactly s: inclusion and exclusion over the supersets t of s.
    for (int s = 0; s < values; ++s) {
        int64_t exact = 0;
        for (int t = s; t < values; t = (t + 1) | s) {
            const int64_t n = static_cast<int64_t>(planes_[t]);
            exact += __builtin_parity(static_cast<unsigned>(t ^ s)) ? -n : n;
        }
        hist[base_ + s] += exact;
    }
    std::memset(planes_, 0, sizeof(planes_));
}

size_t Histogram8::addDark(const uint8_t* p, size_t n)
{
    uint32_t* table = h_[0] + base_;
    auto words = [this](const uint8_t* q, int bytes) {
        for (int k = 0; k < bytes; k += 8) word(q + k);
    };
#if defined(QL_HAVE_AVX512_PATH)
    if (vectorLevel() >= 3 && havePopcount())
        return narrow_ ? windowAVX512<8>(p, n, base_, planes_, h_[0], words)
                       : windowAVX512<16>(p, n, base_, planes_, h_[0], words);
#endif
#if defined(QL_HAVE_AVX2_PATH)
    if (vectorLevel() >= 2 && havePopcount())
        return narrow_ ? windowAVX2<8>(p, n, base_, planes_, h_[0], words)
                       : windowAVX2<16>(p, n, base_, planes_, h_[0], words);
#endif
#if defined(__SSE2__)
    if (vectorLevel() >= 1)
        return narrow_ ? windowSSE2<8>(p, n, base_, table, words) : windowSSE2<16>(p, n, base_, table, words);
#endif
    // Plain: one add per lane, nought inside the window, without a branch per pixel.
    auto flagged = [this](const uint8_t* q, const uint8_t* out, int bytes) {
        for (int k = 0; k < bytes; ++k) h_[k % kTables][q[k]] += out[k];
    };
    return narrow_ ? windowPlain<8>(p, n, base_, table, words, flagged)
                   : windowPlain<16>(p, n, base_, table, words, flagged);
}

template <bool kWriteRef>
void prepareExtremesT(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
#if defined(QL_HAVE_AVX512_PATH)
    if (vectorLevel() >= 3) return prepareExtremesAVX512<kWriteRef>(s, ref, d, hi, lo, n);
#endif
#if defined(QL_HAVE_AVX2_PATH)
    if (vectorLevel() >= 2) return prepareExtremesAVX2<kWriteRef>(s, ref, d, hi, lo, n);
#endif
    prepareExtremesPlain<kWriteRef>(s, ref, d, hi, lo, n);
}

void prepareExtremes(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    prepareExtremesT<true>(s, ref, d, hi, lo, n);
}

void prepareExtremesFrom(const uint8_t* s, const uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    // Never written through: kWriteRef is off.
    prepareExtremesT<false>(s, const_cast<uint8_t*>(ref), d, hi, lo, n);
}

uint64_t glareBlockPlain(const uint8_t* s, int* len, uint8_t* open, int n)
{
    // Most blocks hold no bright pixel and no open run: told by one pass the vectoriser takes whole.
    uint8_t any = 0;
    for (int k = 0; k < n; ++k) any = static_cast<uint8_t>(any | (s[k] > 150) | open[k]);
    if (!any) return 0;
    // Without a branch per column, so the vectoriser takes this pass too; the ends become bits only when a
    // run ends in the block.
    uint8_t ended[64];
    uint8_t anyEnded = 0;
    for (int k = 0; k < n; ++k) {
        const uint8_t bright = s[k] > 150;
        const uint8_t end = static_cast<uint8_t>(open[k] & (bright ^ 1));
        len[k] += bright;
        open[k] = bright;
        ended[k] = end;
        anyEnded = static_cast<uint8_t>(anyEnded | end);
    }
    if (!anyEnded) return 0;
    uint64_t ends = 0;
    for (int k = 0; k < n; ++k) ends |= static_cast<uint64_t>(ended[k]) << k;
    return ends;
}

#if defined(QL_HAVE_AVX2_PATH)
// glareBlockPlain on 64 columns, 32 at a time: the bright and open columns as bits, each group of eight
// lengths grown by the bright columns' byte masks widened to int lanes.
__attribute__((target("avx2"))) uint64_t glareBlockAVX2(const uint8_t* s, int* len, uint8_t* open)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i t150 = _mm256_set1_epi8(static_cast<char>(150 ^ 0x80));
    const __m256i z = _mm256_setzero_si256();
    uint64_t ends = 0;
    for (int h = 0; h < 64; h += 32) {
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + h)), bias);
        const __m256i bright = _mm256_cmpgt_epi8(v, t150);
        __m256i* po = reinterpret_cast<__m256i*>(open + h);
        const uint32_t b = static_cast<uint32_t>(_mm256_movemask_epi8(bright));
        const uint32_t wasOpen = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(po), z)));
        if ((b | wasOpen) == 0) continue;
        _mm256_storeu_si256(po, _mm256_and_si256(bright, _mm256_set1_epi8(1)));
        ends |= static_cast<uint64_t>(wasOpen & ~b) << h;
        for (int q = 0; q < 4; ++q) {
            if (((b >> (8 * q)) & 0xFF) == 0) continue;
            __m128i half = q < 2 ? _mm256_castsi256_si128(bright) : _mm256_extracti128_si256(bright, 1);
            if (q % 2) half = _mm_srli_si128(half, 8);
            __m256i* pl = reinterpret_cast<__m256i*>(len + h + 8 * q);
            // A bright column's mask is -1: subtracting it adds one.
            _mm256_storeu_si256(pl, _mm256_sub_epi32(_mm256_loadu_si256(pl), _mm256_cvtepi8_epi32(half)));
        }
    }
    return ends;
}
#endif

#if defined(__SSE2__)
// As the AVX2 scan, 16 columns at a time; a row's last part narrower than 16 as the plain loop does it.
uint64_t glareBlockSSE2(const uint8_t* s, int* len, uint8_t* open, int n)
{
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i t150 = _mm_set1_epi8(static_cast<char>(150 ^ 0x80));
    const __m128i z = _mm_setzero_si128();
    uint64_t ends = 0;
    int c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)), bias);
        const __m128i bright = _mm_cmpgt_epi8(v, t150);
        __m128i* po = reinterpret_cast<__m128i*>(open + c);
        const unsigned b = static_cast<unsigned>(_mm_movemask_epi8(bright));
        const unsigned wasOpen = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(po), z))) & 0xFFFFu;
        if ((b | wasOpen) == 0) continue;
        _mm_storeu_si128(po, _mm_and_si128(bright, _mm_set1_epi8(1)));
        ends |= static_cast<uint64_t>(wasOpen & ~b) << c;
        if (b == 0) continue;
        // A bright column's mask is -1: widened to 32 bits and subtracted, it adds one.
        const __m128i lo16 = _mm_unpacklo_epi8(bright, bright), hi16 = _mm_unpackhi_epi8(bright, bright);
        const __m128i quarters[4] = {_mm_unpacklo_epi16(lo16, lo16), _mm_unpackhi_epi16(lo16, lo16),
                                     _mm_unpacklo_epi16(hi16, hi16), _mm_unpackhi_epi16(hi16, hi16)};
        for (int q = 0; q < 4; ++q) {
            if (((b >> (4 * q)) & 0xF) == 0) continue;
            __m128i* pl = reinterpret_cast<__m128i*>(len + c + 4 * q);
            _mm_storeu_si128(pl, _mm_sub_epi32(_mm_loadu_si128(pl), quarters[q]));
        }
    }
    return ends | (c < n ? glareBlockPlain(s + c, len + c, open + c, n - c) << c : 0);
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
// Whole blocks of 64 columns; a narrower last block of a row as the SSE2 level does it.
uint64_t glareBlockAVX2Any(const uint8_t* s, int* len, uint8_t* open, int n)
{
    return n == 64 ? glareBlockAVX2(s, len, open) : glareBlockSSE2(s, len, open, n);
}
#endif

GlareBlock glareBlockFor(int level)
{
#if defined(QL_HAVE_AVX512_PATH)
    // An open run is one of non-zero length: the caller clears both when it starts and ends a run.
    if (level >= 3) return glareBlockAVX512;
#endif
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) return glareBlockAVX2Any;
#endif
#if defined(__SSE2__)
    if (level >= 1) return glareBlockSSE2;
#endif
    (void)level;
    return glareBlockPlain;
}

// ---- Column walks in vector lanes ----

void columnBitsPlain(const uint8_t* p, size_t stride, int rows, int n, uint8_t t, uint64_t* bits)
{
    for (int j = 0; j < n; ++j) bits[j] = 0;
    for (int k = 0; k < rows; ++k, p += stride)
        for (int j = 0; j < n; ++j) bits[j] |= static_cast<uint64_t>(p[j] > t) << k;
}

#if defined(__SSE2__)
// Eight rows build one byte per column (row k as bit k % 8); the eight byte vectors are then transposed into
// one 64-bit word per column.
void columnBitsSSE2(const uint8_t* p, size_t stride, int rows, int n, uint8_t t, uint64_t* bits)
{
    if (n != 16) return columnBitsPlain(p, stride, rows, n, t, bits);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i tv = _mm_set1_epi8(static_cast<char>(t ^ 0x80));
    __m128i g[8];
    int k = 0;
    for (int q = 0; q < 8; ++q) {
        __m128i acc = _mm_setzero_si128();
        for (int b = 0; b < 8 && k < rows; ++b, ++k, p += stride) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
            acc = _mm_or_si128(acc, _mm_and_si128(_mm_cmpgt_epi8(v, tv), _mm_set1_epi8(static_cast<char>(1 << b))));
        }
        g[q] = acc;
    }
    const __m128i a0 = _mm_unpacklo_epi8(g[0], g[1]), a1 = _mm_unpackhi_epi8(g[0], g[1]);
    const __m128i a2 = _mm_unpacklo_epi8(g[2], g[3]), a3 = _mm_unpackhi_epi8(g[2], g[3]);
    const __m128i a4 = _mm_unpacklo_epi8(g[4], g[5]), a5 = _mm_unpackhi_epi8(g[4], g[5]);
    const __m128i a6 = _mm_unpacklo_epi8(g[6], g[7]), a7 = _mm_unpackhi_epi8(g[6], g[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi16(a1, a3), b3 = _mm_unpackhi_epi16(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi16(a4, a6), b5 = _mm_unpackhi_epi16(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi16(a5, a7), b7 = _mm_unpackhi_epi16(a5, a7);
    __m128i* o = reinterpret_cast<__m128i*>(bits);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi32(b0, b4));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(b0, b4));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(b1, b5));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(b1, b5));
    _mm_storeu_si128(o + 4, _mm_unpacklo_epi32(b2, b6));
    _mm_storeu_si128(o + 5, _mm_unpackhi_epi32(b2, b6));
    _mm_storeu_si128(o + 6, _mm_unpacklo_epi32(b3, b7));
    _mm_storeu_si128(o + 7, _mm_unpackhi_epi32(b3, b7));
}
#endif

ColumnBits columnBitsFor(int level)
{
#if defined(__SSE2__)
    if (level >= 1) return columnBitsSSE2;
#endif
    (void)level;
    return columnBitsPlain;
}

void columnsOfPlain(const uint8_t* p, size_t stride, int rows, int n, uint8_t* out)
{
    for (int k = 0; k < rows; ++k, p += stride)
        for (int j = 0; j < n; ++j) out[j * 64 + k] = p[j];
}

#if defined(__SSE2__)
// 16 x 16 bytes at a time: four rounds of unpacking pairs of vectors, bytes, then 16, 32 and 64 bits; the
// columns come out in bit-reversed order.
void columnsOfSSE2(const uint8_t* p, size_t stride, int rows, int n, uint8_t* out)
{
    if (n != 16) return columnsOfPlain(p, stride, rows, n, out);
    static const int kRev[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    int k = 0;
    for (; k + 16 <= rows; k += 16) {
        __m128i a[16], b[16];
        for (int i = 0; i < 16; ++i)
            a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + static_cast<size_t>(k + i) * stride));
        for (int i = 0; i < 8; ++i) {
            b[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
            b[i + 8] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
        }
        for (int i = 0; i < 8; ++i) {
            a[i] = _mm_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
            a[i + 8] = _mm_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
        }
        for (int i = 0; i < 8; ++i) {
            b[i] = _mm_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
            b[i + 8] = _mm_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
        }
        for (int i = 0; i < 8; ++i) {
            a[i] = _mm_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
            a[i + 8] = _mm_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
        }
        for (int j = 0; j < 16; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kRev[j] * 64 + k), a[j]);
    }
    if (k < rows) columnsOfPlain(p + static_cast<size_t>(k) * stride, stride, rows - k, n, out + k);
}
#endif

ColumnsOf columnsOfFor(int level)
{
#if defined(__SSE2__)
    if (level >= 1) return columnsOfSSE2;
#endif
    (void)level;
    return columnsOfPlain;
}

uint32_t above32Plain(const uint8_t* p, uint8_t t)
{
    uint32_t bits = 0;
    for (int k = 0; k < 32; ++k) bits |= static_cast<uint32_t>(p[k] > t) << k;
    return bits;
}

#if defined(__SSE2__)
uint32_t above32SSE2(const uint8_t* p, uint8_t t)
{
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i tv = _mm_set1_epi8(static_cast<char>(t ^ 0x80));
    const __m128i lo = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
    const __m128i hi = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), bias);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(lo, tv))) |
           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(hi, tv))) << 16;
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) uint32_t above32AVX2(const uint8_t* p, uint8_t t)
{
    const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                       _mm256_set1_epi8(static_cast<char>(0x80)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(static_cast<char>(t ^ 0x80)))));
}
#endif

Above32 above32For(int level)
{
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) return above32AVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return above32SSE2;
#endif
    (void)level;
    return above32Plain;
}

// A block of 64 with no nonzero byte takes one test: most of a thresholded row is dark.
void rowNonzeroPlain(const uint8_t* p, int n, uint64_t* bits)
{
    int w = 0;
    for (; (w + 1) * 64 <= n; ++w) {
        const uint8_t* q = p + w * 64;
        uint8_t any = 0;
        for (int k = 0; k < 64; ++k) any = static_cast<uint8_t>(any | q[k]);
        uint64_t m = 0;
        if (any)
            for (int k = 0; k < 64; ++k) m |= static_cast<uint64_t>(q[k] != 0) << k;
        bits[w] = m;
    }
    if (w * 64 < n) {
        uint64_t m = 0;
        for (int k = 0; w * 64 + k < n; ++k) m |= static_cast<uint64_t>(p[w * 64 + k] != 0) << k;
        bits[w] = m;
    }
}

#if defined(__SSE2__)
void rowNonzeroSSE2(const uint8_t* p, int n, uint64_t* bits)
{
    const __m128i z = _mm_setzero_si128();
    auto zeros16 = [&](const uint8_t* q) {
        return static_cast<uint64_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), z)));
    };
    int w = 0;
    for (; (w + 1) * 64 <= n; ++w) {
        const uint8_t* q = p + w * 64;
        bits[w] = ~(zeros16(q) | zeros16(q + 16) << 16 | zeros16(q + 32) << 32 | zeros16(q + 48) << 48);
    }
    if (w * 64 < n) rowNonzeroPlain(p + w * 64, n - w * 64, bits + w);
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) void rowNonzeroAVX2(const uint8_t* p, int n, uint64_t* bits)
{
    const __m256i z = _mm256_setzero_si256();
    int w = 0;
    for (; (w + 1) * 64 <= n; ++w) {
        const uint8_t* q = p + w * 64;
        const uint32_t lo = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), z)));
        const uint32_t hi = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), z)));
        bits[w] = ~(static_cast<uint64_t>(hi) << 32 | lo);
    }
    if (w * 64 < n) rowNonzeroPlain(p + w * 64, n - w * 64, bits + w);
}
#endif

RowNonzero rowNonzeroFor(int level)
{
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) return rowNonzeroAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return rowNonzeroSSE2;
#endif
    (void)level;
    return rowNonzeroPlain;
}

// ---- Refinement peaks in vector lanes ----

void columnShapePlain(const uint8_t* p, uint8_t t, ColumnShape* out)
{
    uint64_t above = 0, rise = 0, flat = 0;
    for (int k = 0; k < 64; ++k) {
        above |= static_cast<uint64_t>(p[k] > t) << k;
        rise |= static_cast<uint64_t>(p[k] > p[k - 1]) << k;
        flat |= static_cast<uint64_t>(p[k] == p[k - 1]) << k;
    }
    *out = ColumnShape{above, rise, flat};
}

#if defined(__SSE2__)
void columnShapeSSE2(const uint8_t* p, uint8_t t, ColumnShape* out)
{
    // v > u  <=>  (v xor 0x80) > (u xor 0x80) as signed bytes.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i tv = _mm_set1_epi8(static_cast<char>(t ^ 0x80));
    uint64_t above = 0, rise = 0, flat = 0;
    for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q - 1));
        const __m128i vb = _mm_xor_si128(v, bias), ub = _mm_xor_si128(u, bias);
        above |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(vb, tv)))) << (16 * q);
        rise |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(vb, ub)))) << (16 * q);
        flat |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, u)))) << (16 * q);
    }
    *out = ColumnShape{above, rise, flat};
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) void columnShapeAVX2(const uint8_t* p, uint8_t t, ColumnShape* out)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i tv = _mm256_set1_epi8(static_cast<char>(t ^ 0x80));
    uint64_t above = 0, rise = 0, flat = 0;
    for (int q = 0; q < 2; ++q) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * q));
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * q - 1));
        const __m256i vb = _mm256_xor_si256(v, bias), ub = _mm256_xor_si256(u, bias);
        above |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(vb, tv)))) << (32 * q);
        rise |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(vb, ub)))) << (32 * q);
        flat |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, u)))) << (32 * q);
    }
    *out = ColumnShape{above, rise, flat};
}

QL_AVX512 void columnShapeAVX512(const uint8_t* p, uint8_t t, ColumnShape* out)
{
    const __m512i v = _mm512_loadu_si512(p), u = _mm512_loadu_si512(p - 1);
    *out = ColumnShape{_mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(t))),
                       _mm512_cmpgt_epu8_mask(v, u), _mm512_cmpeq_epi8_mask(v, u)};
}
#endif

ColumnShapeOf columnShapeFor(int level)
{
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 3) return columnShapeAVX512;
    if (level >= 2) return columnShapeAVX2;
#endif
#if defined(__SSE2__)
    if (level >= 1) return columnShapeSSE2;
#endif
    (void)level;
    return columnShapePlain;
}

uint32_t windowSumsPlain(const uint8_t* p, int n)
{
    uint32_t sum = 0, moment = 0;
    for (int k = 0; k < n; ++k) {
        sum += p[k];
        moment += static_cast<uint32_t>(k) * p[k];
    }
    return sum | moment << 16;
}

#if defined(__SSE2__)
uint32_t windowSumsSSE2(const uint8_t* p, int n)
{
    static const uint8_t kPrefix[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPrefix + 16 - n));
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), keep);
    const __m128i z = _mm_setzero_si128();
    const __m128i sad = _mm_sad_epu8(v, z);
    const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4));
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, z), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, z), _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15));
    __m128i m = _mm_add_epi32(lo, hi);
    m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return sum | static_cast<uint32_t>(_mm_cvtsi128_si32(m)) << 16;
}
#endif

WindowSums windowSumsFor(int level)
{
#if defined(__SSE2__)
    if (level >= 1) return windowSumsSSE2;
#endif
    (void)level;
    return windowSumsPlain;
}

}  // namespace qlalgo
