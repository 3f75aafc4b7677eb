// Image preparation: blur, Otsu thresholds, two-exposure merge, gray fusion, frame-to-frame preparation.
#include "algo/QuarrinLaserALGO.h"

#include "CpuLevel.h"

#include <algorithm>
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

inline uint8_t clampTrunc(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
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

inline int blur3Scalar(int p0, int p1, int p2, const Blur3Fix& fix)
{
    const int d = p0 + p2 - 2 * p1;
    int v = p1 + ((d * kBlur3Mul) >> 16);
    if (d == 0 && std::abs(p0 - p1) >= fix.minDiff) v += fix.at(p0, p1);
    return v;
}

// o[i] = blur3(a[i], b[i], c[i]) for i < n. Written for the compiler's vectoriser: blocks without a branch per
// pixel, the rare ramps that may need a correction only noted, and corrected after the block.
void blur3SpanScalar(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    constexpr int kBlock = 64;
    const int16_t minDiff16 = static_cast<int16_t>(fix.minDiff);
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        const int m = std::min(kBlock, n - i0);
        const uint8_t* pa = a + i0;
        const uint8_t* pb = b + i0;
        const uint8_t* pc = c + i0;
        uint8_t* po = o + i0;
        uint16_t ramps = 0;
        for (int i = 0; i < m; ++i) {
            const int16_t p0 = pa[i], p1 = pb[i], p2 = pc[i];
            const int16_t d = static_cast<int16_t>(p0 + p2 - 2 * p1);
            const int16_t step = static_cast<int16_t>((static_cast<int32_t>(d) * kBlur3Mul) >> 16);
            po[i] = static_cast<uint8_t>(p1 + step);
            const int16_t ad = static_cast<int16_t>(p0 > p1 ? p0 - p1 : p1 - p0);
            ramps = static_cast<uint16_t>(ramps | ((d == 0) & (ad >= minDiff16)));
        }
        if (ramps)
            for (int i = 0; i < m; ++i)
                if (pa[i] + pc[i] == 2 * pb[i]) po[i] = static_cast<uint8_t>(po[i] + fix.at(pa[i], pb[i]));
    }
}

// Corrects the pixels of a block whose bits are set in m: the exact ramps (a + c == 2 b) with
// |a - b| >= fix.minDiff, the only ones that may need a correction.
inline void blur3FixLanes(const uint8_t* a, const uint8_t* b, uint8_t* o, unsigned m, const Blur3Fix& fix)
{
    while (m) {
        const int i = __builtin_ctz(m);
        m &= m - 1;
        o[i] = static_cast<uint8_t>(o[i] + fix.at(a[i], b[i]));
    }
}

#if defined(__SSE2__)
inline __m128i blur3Vec(__m128i x0, __m128i x1, __m128i x2, __m128i& d)
{
    d = _mm_sub_epi16(_mm_add_epi16(x0, x2), _mm_add_epi16(x1, x1));
    return _mm_add_epi16(x1, _mm_mulhi_epi16(d, _mm_set1_epi16(kBlur3Mul)));
}

void blur3SpanSSE2(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n, const Blur3Fix& fix)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i k = _mm_set1_epi8(static_cast<char>(std::min(fix.minDiff, 255)));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        __m128i d0, d1;
        const __m128i r0 =
            blur3Vec(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z), _mm_unpacklo_epi8(vc, z), d0);
        const __m128i r1 =
            blur3Vec(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z), _mm_unpackhi_epi8(vc, z), d1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(r0, r1));
        const __m128i ad = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        const __m128i ramp = _mm_packs_epi16(_mm_cmpeq_epi16(d0, z), _mm_cmpeq_epi16(d1, z));
        const unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(ramp, _mm_cmpeq_epi8(_mm_max_epu8(ad, k), ad))));
        if (m) blur3FixLanes(a + i, b + i, o + i, m, fix);
    }
    blur3SpanScalar(a + i, b + i, c + i, o + i, n - i, fix);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QL_HAVE_AVX2_PATH 1
__attribute__((target("avx2"))) inline __m256i blur3Vec256(__m256i x0, __m256i x1, __m256i x2, __m256i mul,
                                                            __m256i& d)
{
    d = _mm256_sub_epi16(_mm256_add_epi16(x0, x2), _mm256_add_epi16(x1, x1));
    return _mm256_add_epi16(x1, _mm256_mulhi_epi16(d, mul));
}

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
        __m256i d0, d1;
        const __m256i r0 = blur3Vec256(_mm256_unpacklo_epi8(va, z), _mm256_unpacklo_epi8(vb, z),
                                       _mm256_unpacklo_epi8(vc, z), mul, d0);
        const __m256i r1 = blur3Vec256(_mm256_unpackhi_epi8(va, z), _mm256_unpackhi_epi8(vb, z),
                                       _mm256_unpackhi_epi8(vc, z), mul, d1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_packus_epi16(r0, r1));
        const __m256i ad = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
        // Packing the two halves' ramp masks puts them back in pixel order, as it does the results.
        const __m256i ramp = _mm256_packs_epi16(_mm256_cmpeq_epi16(d0, z), _mm256_cmpeq_epi16(d1, z));
        const unsigned m = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(ramp, _mm256_cmpeq_epi8(_mm256_max_epu8(ad, k), ad))));
        if (m) blur3FixLanes(a + i, b + i, o + i, m, fix);
    }
    blur3SpanScalar(a + i, b + i, c + i, o + i, n - i, fix);
}
#endif

#if defined(QL_HAVE_AVX2_PATH)
#define QL_HAVE_AVX512_PATH 1
#define QL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// 32 pixels widened in order to 16-bit lanes: the ramp test is then one mask compare in pixel order, and a
// masked step takes a row's tail instead of the scalar loop.
QL_AVX512 inline void blur3Step512(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, __mmask32 lanes,
                                   __m512i mul, __m512i k, const Blur3Fix& fix)
{
    const __m512i x0 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, a));
    const __m512i x1 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, b));
    const __m512i x2 = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, c));
    const __m512i d = _mm512_sub_epi16(_mm512_add_epi16(x0, x2), _mm512_add_epi16(x1, x1));
    _mm512_mask_cvtepi16_storeu_epi8(o, lanes, _mm512_add_epi16(x1, _mm512_mulhi_epi16(d, mul)));
    const __mmask32 ramp = _mm512_mask_cmpeq_epi16_mask(lanes, d, _mm512_setzero_si512());
    const __mmask32 m = _mm512_mask_cmpge_epu16_mask(ramp, _mm512_abs_epi16(_mm512_sub_epi16(x0, x1)), k);
    if (m) blur3FixLanes(a, b, o, static_cast<unsigned>(m), fix);
}

QL_AVX512 void blur3SpanAVX512(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int n,
                               const Blur3Fix& fix)
{
    const __m512i mul = _mm512_set1_epi16(kBlur3Mul);
    const __m512i k = _mm512_set1_epi16(static_cast<short>(std::min(fix.minDiff, 256)));
    int i = 0;
    for (; i + 32 <= n; i += 32) blur3Step512(a + i, b + i, c + i, o + i, ~__mmask32(0), mul, k, fix);
    if (i < n) blur3Step512(a + i, b + i, c + i, o + i, static_cast<__mmask32>((1u << (n - i)) - 1), mul, k, fix);
}
#endif

using Blur3Span = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, const Blur3Fix&);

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

int vectorLevel() { return static_cast<int>(qlcpu::level()); }

// d = s > t ? s : 0 and f = s > t for n pixels; t[i] per pixel (perColumn) or t[0] for all.
template <bool kFlags>
void keepAboveT(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n)
{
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

// Without a flag image (f null) only the kept pixels are written: the run screening of the pipeline labels
// the runs itself and never reads the flags.
void keepAbove(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n)
{
    if (f)
        keepAboveT<true>(s, t, perColumn, d, f, n);
    else
        keepAboveT<false>(s, t, perColumn, d, f, n);
}

__extension__ typedef unsigned __int128 u128;

// Otsu's score up to the common factor 1 / n^2: x^2 / (nA nB) with x = sA nB - sB nA, kept as quotient and
// remainder so that equal scores compare equal (rounding must not break a tie towards a later k).
struct OtsuScore {
    u128 q = 0;
    u128 r = 0;
    u128 d = 1;
    bool operator>(const OtsuScore& o) const { return q != o.q ? q > o.q : r * o.d > o.r * d; }
};

// Walks the split levels k in order and keeps the first with the highest score (a later one must be strictly
// greater); a split with an empty class never wins. make(nA, sA, nB) gives the score of one split.
template <class Score, class MakeScore>
int otsuBestSplit(const int64_t* hist, int64_t n, MakeScore make)
{
    Score best{};
    int bestK = 0;
    int64_t nA = 0, sA = 0;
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
    if (n == 0) return 0;
    // Exact while x^2 and r * d fit 128 bits: |x| <= 255 nA nB < 2^60 and d = nA nB < 2^52.
    if (n < (int64_t(1) << 27)) {
        return otsuBestSplit<OtsuScore>(hist, n, [s](int64_t nA, int64_t sA, int64_t nB) {
            const __int128 x = static_cast<__int128>(sA) * nB - static_cast<__int128>(s - sA) * nA;
            const u128 ax = static_cast<u128>(x < 0 ? -x : x);
            OtsuScore sc;
            sc.d = static_cast<u128>(nA) * static_cast<u128>(nB);
            sc.q = ax * ax / sc.d;
            sc.r = ax * ax % sc.d;
            return sc;
        });
    }
    const double total = static_cast<double>(n);
    return otsuBestSplit<double>(hist, n, [s, total](int64_t nA, int64_t sA, int64_t nB) {
        const double wA = nA / total, wB = nB / total;
        const double muA = static_cast<double>(sA) / nA;
        const double muB = static_cast<double>(s - sA) / nB;
        return (muA - muB) * (muA - muB) * wA * wB;
    });
}

inline int thresholdFromK(int k, int offset)
{
    const int t = k + offset;
    return t < 20 ? 20 : t;
}

// Byte counts in eight interleaved tables, filled from 8-byte words (a run of equal bytes does not wait on
// one counter, and one load serves eight pixels), added to hist by flush. With the AVX2 path, blocks of 32
// bytes below 16, the dark background of a laser image, are counted in vector lanes instead. The 32-bit
// tables are flushed well before they could overflow.
class Histogram8 {
public:
    Histogram8() : dark_(vectorLevel() >= 2) { std::memset(h_, 0, sizeof(h_)); }

    void add(const uint8_t* p, size_t n, int64_t* hist)
    {
        size_t i = 0;
        while (i < n) {
            const size_t take = std::min(n - i, kFlushAt - pending_);
            const size_t end = i + take;
#if defined(QL_HAVE_AVX2_PATH)
            if (dark_) i += addDarkAVX2(p + i, end - i);
#endif
            for (; i + 8 <= end; i += 8) word(p + i);
            for (; i < end; ++i) ++h_[0][p[i]];
            pending_ += take;
            if (pending_ == kFlushAt) flush(hist);
        }
    }

    void flush(int64_t* hist)
    {
        for (int v = 0; v < 256; ++v) {
            int64_t sum = 0;
            for (int t = 0; t < kTables; ++t) {
                sum += h_[t][v];
                h_[t][v] = 0;
            }
            hist[v] += sum;
        }
        pending_ = 0;
    }

private:
    void word(const uint8_t* p)
    {
        uint64_t x;
        std::memcpy(&x, p, 8);
        const uint32_t lo = static_cast<uint32_t>(x), hi = static_cast<uint32_t>(x >> 32);
        ++h_[0][lo & 0xFF];
        ++h_[1][(lo >> 8) & 0xFF];
        ++h_[2][(lo >> 16) & 0xFF];
        ++h_[3][lo >> 24];
        ++h_[4][hi & 0xFF];
        ++h_[5][(hi >> 8) & 0xFF];
        ++h_[6][(hi >> 16) & 0xFF];
        ++h_[7][hi >> 24];
    }

#if defined(QL_HAVE_AVX2_PATH)
    // Counts whole 32-byte blocks; returns how many bytes it did.
    __attribute__((target("avx2"))) size_t addDarkAVX2(const uint8_t* p, size_t n)
    {
        const __m256i z = _mm256_setzero_si256();
        const __m256i fifteen = _mm256_set1_epi8(15);
        __m256i acc[16];
        for (__m256i& a : acc) a = z;
        int blocks = 0;
        // Byte lanes count up to 255 blocks, then go to the tables.
        auto drain = [&]() __attribute__((target("avx2"))) {
            for (int k = 0; k < 16; ++k) {
                const __m256i s = _mm256_sad_epu8(acc[k], z);
                h_[0][k] += static_cast<uint32_t>(_mm256_extract_epi64(s, 0) + _mm256_extract_epi64(s, 1) +
                                                  _mm256_extract_epi64(s, 2) + _mm256_extract_epi64(s, 3));
                acc[k] = z;
            }
            blocks = 0;
        };
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            const __m256i over = _mm256_subs_epu8(v, fifteen);
            if (!_mm256_testz_si256(over, over)) {
                for (int k = 0; k < 32; k += 8) word(p + i + k);
                continue;
            }
            for (int k = 0; k < 16; ++k)
                acc[k] = _mm256_sub_epi8(acc[k], _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(k))));
            if (++blocks == 255) drain();
        }
        if (blocks) drain();
        return i;
    }
#endif

    static constexpr int kTables = 8;
    static constexpr size_t kFlushAt = size_t(1) << 30;
    uint32_t h_[kTables][256];
    const bool dark_;
    size_t pending_ = 0;
};

void histogram(const uint8_t* p, size_t n, int64_t* hist)
{
    Histogram8 h;
    h.add(p, n, hist);
    h.flush(hist);
}

#if defined(QL_HAVE_AVX2_PATH)
// The contrast curve 32 pixels at a time; returns how many pixels it did (a multiple of 32).
__attribute__((target("avx2"))) size_t calFuseAVX2(uint8_t* img, size_t n)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(1);
    auto fuse = [&](__m256i p) __attribute__((target("avx2"))) {
        const __m256i x = _mm256_mullo_epi16(p, p);
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, one), _mm256_srli_epi16(x, 8)), 8);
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
inline uint8_t fusePixel(uint8_t p)
{
    const uint32_t x = static_cast<uint32_t>(p) * p;
    return static_cast<uint8_t>((x + 1 + (x >> 8)) >> 8);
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

// The contrast curve p * p / 255 on n pixels in place.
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
    const __m128i one = _mm_set1_epi16(1);
    auto fuse = [&](__m128i p) {
        const __m128i x = _mm_mullo_epi16(p, p);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
    };
    for (; level >= 1 && i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(img + i));
        const __m128i r = _mm_packus_epi16(fuse(_mm_unpacklo_epi8(v, z)), fuse(_mm_unpackhi_epi8(v, z)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(img + i), r);
    }
#endif
    for (; i < n; ++i) img[i] = fusePixel(img[i]);
}

// The frame-to-frame preparation of n pixels: d from the new frame s and the reference ref, which then
// becomes s.
void prepareSpan(const uint8_t* s, uint8_t* ref, uint8_t* d, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = s[i], p = ref[i];
        // v >= p: p;  v < p: max(0, v - (p - v)).
        const uint8_t m = v < p ? v : p;
        const uint8_t drop = p > v ? static_cast<uint8_t>(p - v) : 0;
        d[i] = m > drop ? static_cast<uint8_t>(m - drop) : 0;
        ref[i] = v;
    }
}

// n pixels of a row into the column maxima hi and minima lo.
void rowExtremes(const uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        hi[i] = std::max(hi[i], d[i]);
        lo[i] = std::min(lo[i], d[i]);
    }
}

void prepareExtremesPlain(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    prepareSpan(s, ref, d, n);
    rowExtremes(d, hi, lo, n);
}

#if defined(QL_HAVE_AVX512_PATH)
// prepareExtremesPlain in one pass, 64 pixels at a time; a masked step takes the tail.
QL_AVX512 void prepareExtremesAVX512(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n)
{
    for (size_t i = 0; i < n; i += 64) {
        const __mmask64 lanes = n - i >= 64 ? ~__mmask64(0) : (uint64_t(1) << (n - i)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(lanes, s + i), p = _mm512_maskz_loadu_epi8(lanes, ref + i);
        const __m512i prepared = _mm512_subs_epu8(_mm512_min_epu8(v, p), _mm512_subs_epu8(p, v));
        _mm512_mask_storeu_epi8(d + i, lanes, prepared);
        _mm512_mask_storeu_epi8(ref + i, lanes, v);
        const __m512i h = _mm512_maskz_loadu_epi8(lanes, hi + i), l = _mm512_maskz_loadu_epi8(lanes, lo + i);
        _mm512_mask_storeu_epi8(hi + i, lanes, _mm512_max_epu8(h, prepared));
        _mm512_mask_storeu_epi8(lo + i, lanes, _mm512_min_epu8(l, prepared));
    }
}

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

using BandExtremes = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);

BandExtremes bandExtremesFor(int level)
{
#if defined(QL_HAVE_AVX512_PATH)
    if (level >= 3) return bandExtremesAVX512;
#endif
#if defined(QL_HAVE_AVX2_PATH)
    if (level >= 2) return bandExtremesAVX2;
#endif
    (void)level;
    return bandExtremesPlain;
}


}  // namespace


QuarrinLaserALGO::QuarrinLaserALGO(const tagROIInfo* roi) { SetROIInfo(roi); }

QuarrinLaserALGO::~QuarrinLaserALGO() = default;

void QuarrinLaserALGO::SetROIInfo(const tagROIInfo* roi)
{
    if (!roi) return;
    if (roi->x != roi_.x || roi->y != roi_.y || roi->w != roi_.w || roi->h != roi_.h) refFrame_.clear();
    roi_ = *roi;
}

// ------------------------------------------------------------------------------------------------------------
// Image preparation

void QuarrinLaserALGO::GaussianBlur(const uint8_t* src, uint8_t* dst, const int& k)
{
    // Even or non-positive sizes have no centre tap, and a kernel wider than the image's smaller side
    // has nothing to smooth but its own padding (and would size the padded copy from k alone): refused,
    // destination untouched.
    if (k <= 0 || k % 2 == 0 || !src || !dst) return;
    const size_t n = roiArea(roi_);
    if (n == 0 || k > std::min(roi_.w, roi_.h)) return;
    if (k == 1) {
        std::memcpy(dst, src, n);
        return;
    }
    if (k == 3) {
        blur3Fast(src, dst, nullptr);
        return;
    }
    blurGeneric(src, dst, k);
}

void QuarrinLaserALGO::blurGeneric(const uint8_t* src, uint8_t* dst, int k)
{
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
    for (int i = 0; i < half; ++i) {
        std::memcpy(&padP_[static_cast<size_t>(i) * pw], &padP_[static_cast<size_t>(half) * pw], pw);
        std::memcpy(&padP_[static_cast<size_t>(half + h + i) * pw], &padP_[static_cast<size_t>(half + h - 1) * pw],
                    pw);
    }
    std::memcpy(padH_.data(), padP_.data(), padH_.size());
    for (int r = 0; r < h; ++r) {
        const uint8_t* p = &padP_[static_cast<size_t>(r + half) * pw];
        uint8_t* o = &padH_[static_cast<size_t>(r + half) * pw];
        for (int c = 0; c < w; ++c) {
            double v = 0.0;
            for (int m = -half; m <= half; ++m) v += g[m + half] * p[c + half + m];
            o[c + half] = clampTrunc(v);
        }
    }
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            double v = 0.0;
            for (int m = 0; m <= 2 * half; ++m) v += g[m] * padH_[static_cast<size_t>(r + m) * pw + c + half];
            dst[static_cast<size_t>(r) * w + c] = clampTrunc(v);
        }
    }
}

void QuarrinLaserALGO::blur3Fast(const uint8_t* src, uint8_t* dst, int64_t* hist, const RowWork* work)
{
    Histogram8 counts;
    const Blur3Span span = blur3SpanFor(vectorLevel());
    const int w = roi_.w, h = roi_.h;
    const Blur3Fix& fix = blur3Fix();
    rowBuf_.resize(static_cast<size_t>(w) * 3);
    uint8_t* bufs[3] = {rowBuf_.data(), rowBuf_.data() + w, rowBuf_.data() + 2 * w};
    // GaussianBlur refuses a 3-tap kernel on images narrower than 3 columns.
    auto rowPass = [&](const uint8_t* s, uint8_t* o) {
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
            rowPass(src + static_cast<size_t>(r + 1) * w, bufs[(r + 1) % 3]);
            next = bufs[(r + 1) % 3];
        } else {
            next = src + static_cast<size_t>(h - 1) * w;
        }
        uint8_t* out = dst + static_cast<size_t>(r) * w;
        span(prev, bufs[r % 3], next, out, w, fix);
        // Counted while the row is still in the cache.
        if (hist) counts.add(out, static_cast<size_t>(w), hist);
        if (work && work->fuse) {
            // Rows in pairs (a band starts on an even row): the extremes are loaded and stored once for two.
            if (r % 2 == 1)
                trackRows3(out - w, out, r - 1, w);
            else if (r + 1 == h)
                trackRows3(out, out, r, w);
            // Source row r was last read by this step (the row pass of r + 1 ran before it).
            fuseSpan(work->fuse + static_cast<size_t>(r) * w, static_cast<size_t>(w));
        }
        if (work && work->prepared) prepareRow(out, r, *work);
    }
    if (hist) counts.flush(hist);
}

void QuarrinLaserALGO::trackRows3(const uint8_t* a, const uint8_t* b, int r, int cols)
{
    uint8_t* hi = bandMax_.data() + static_cast<size_t>(r / kBand) * cols;
    if (r % kBand == 0) std::memcpy(hi, a, cols);
    bandExtremesFor(vectorLevel())(a, b, hi, colMin_.data(), cols);
}

void QuarrinLaserALGO::GaussianBlur3Counted(const uint8_t* src, uint8_t* dst, int64_t* hist)
{
    const size_t n = roiArea(roi_);
    if (src && dst && n > 0 && std::min(roi_.w, roi_.h) >= 3) {
        blur3Fast(src, dst, hist);
        return;
    }
    // The blur refuses this image and leaves dst as it was: count that.
    GaussianBlur(src, dst, 3);
    if (dst) histogram(dst, n, hist);
}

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

void QuarrinLaserALGO::Otsu2(uint8_t* dst, int* flags, const uint8_t* src, int rows, int cols, int offset)
{
    int64_t hist[256] = {};
    if (rows > 0 && cols > 0) histogram(src, static_cast<size_t>(rows) * cols, hist);
    Otsu2Counted(dst, flags, src, hist, offset);
}

void QuarrinLaserALGO::Otsu2Counted(uint8_t* dst, int* flags, const uint8_t* src, const int64_t* hist, int offset)
{
    const int t = thresholdFromK(otsuK(hist), offset);
    const size_t n = roiArea(roi_);
    if (t >= 255) {
        std::memset(dst, 0, n);
        if (flags) std::memset(flags, 0, n * sizeof(int));
        return;
    }
    const uint8_t tb = static_cast<uint8_t>(t);
    const size_t step = size_t(1) << 30;
    for (size_t i = 0; i < n; i += step)
        keepAbove(src + i, &tb, false, dst + i, flags ? flags + i : nullptr, static_cast<int>(std::min(step, n - i)));
}

int QuarrinLaserALGO::Otsu2(const uint8_t* values, int offset, int n)
{
    int64_t hist[256] = {};
    for (int i = 0; i < n; ++i) ++hist[values[i]];
    return thresholdFromK(otsuK(hist), offset);
}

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

void QuarrinLaserALGO::glareStart(int cols)
{
    colA_.assign(cols, 0);        // length of the open glare run
    glareOpen_.assign(cols, 0);   // 1 while a glare run is open in the column
    glare_ = Glare();
}

void QuarrinLaserALGO::glareClose(int c, int endRow, int rows, int cols)
{
    const int l = colA_[c];
    if (l >= 16) {
        // The mask is cleared only once a glare run needs it; most frames have none.
        if (!glare_.masked) {
            mask8_.assign(static_cast<size_t>(rows) * cols, 0);
            glare_.masked = true;
        }
        const int s = endRow - l;
        for (int r = s; r < endRow; ++r) mask8_[static_cast<size_t>(r) * cols + c] = 1;
        glare_.count += l;
        glare_.rowSum += static_cast<int64_t>(s + endRow - 1) * l / 2;
        glare_.colSum += static_cast<int64_t>(c) * l;
    }
    colA_[c] = 0;
}

void QuarrinLaserALGO::glareRow(const uint8_t* s, int r, int rows, int cols)
{
    int* len = colA_.data();
    uint8_t* open = glareOpen_.data();
#if defined(QL_HAVE_AVX512_PATH)
    // An open run is one of non-zero length: glareStart clears both, glareClose ends both.
    if (vectorLevel() >= 3) {
        for (int c0 = 0; c0 < cols; c0 += 64) {
            for (uint64_t ends = glareBlockAVX512(s + c0, len + c0, open + c0, std::min(64, cols - c0)); ends;
                 ends &= ends - 1)
                glareClose(c0 + __builtin_ctzll(ends), r, rows, cols);
        }
        return;
    }
#endif
    auto step = [&](int k) {
        if (s[k] > 150) {
            ++len[k];
            open[k] = 1;
        } else if (len[k]) {
            glareClose(k, r, rows, cols);
            open[k] = 0;
        }
    };
    int c = 0;
#if defined(__SSE2__)
    // Skip blocks with no bright pixel and no open run.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i t150 = _mm_set1_epi8(static_cast<char>(150 ^ 0x80));
    for (; c + 16 <= cols; c += 16) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)), bias);
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(open + c));
        const __m128i any = _mm_or_si128(_mm_cmpgt_epi8(v, t150), o);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) continue;
        for (int k = c; k < c + 16; ++k) step(k);
    }
#endif
    for (; c < cols; ++c) step(c);
}

void QuarrinLaserALGO::Otsu3(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols, int /*unused*/)
{
    if (rows <= 0 || cols <= 0) return;
    glareStart(cols);
    for (int r = 0; r < rows; ++r) glareRow(src + static_cast<size_t>(r) * cols, r, rows, cols);
    otsu3Finish(dst, flags, src, rows, cols, false);
}

void QuarrinLaserALGO::otsu3Finish(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols, bool haveMinMax)
{
    // A glare run still open at the bottom edge is counted like a closed one.
    for (int c = 0; c < cols; ++c)
        if (colA_[c]) glareClose(c, rows, rows, cols);

    if (glare_.count > 100) {
        const int64_t meanCol = glare_.colSum / glare_.count;
        const int64_t meanRow = glare_.rowSum / glare_.count;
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
        if (!glare_.masked) {
            mask8_.assign(static_cast<size_t>(rows) * cols, 0);
            glare_.masked = true;
        }
        for (int r = r0; r < r1 && c0 < c1; ++r) {
            std::memset(mask8_.data() + static_cast<size_t>(r) * cols + c0, 1, c1 - c0);
            std::memset(src + static_cast<size_t>(r) * cols + c0, 0, c1 - c0);
        }
    }

    uint8_t* lo;
    uint8_t* hi;
    if (!glare_.masked) {
        if (!haveMinMax) columnMinMax(src, rows, cols);
        lo = colMin_.data();
        hi = colMax_.data();
    } else {
        const uint8_t* mask = mask8_.data();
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
        thr[c] = static_cast<uint8_t>(std::max(20, t));
    }
    for (int r = 0; r < rows; ++r) {
        const size_t o = static_cast<size_t>(r) * cols;
        keepAbove(src + o, thr, true, dst + o, flags ? flags + o : nullptr, cols);
    }
}

void QuarrinLaserALGO::PrepareOtsu3Fused(const uint8_t* img, uint8_t* blurred, uint8_t* prepared,
                                         uint8_t* thresholded)
{
    const int w = roi_.w, h = roi_.h;
    const size_t n = roiArea(roi_);
    if (!img || !blurred || !prepared || !thresholded || w < 3 || h < 3) {
        // The blur refuses such an image: the three calls as they are.
        GaussianBlur(img, blurred, 3);
        CalcImageBuffer(blurred, prepared, true);
        Otsu3(thresholded, nullptr, prepared, h, w, 20);
        return;
    }
    RowWork work;
    work.prepared = prepared;
    work.firstFrame = refFrame_.size() != n;
    if (work.firstFrame) refFrame_.resize(n);
    glareStart(w);
    colMin_.assign(w, 255);
    colMax_.assign(w, 0);
    blur3Fast(img, blurred, nullptr, &work);
    otsu3Finish(thresholded, nullptr, prepared, h, w, true);
}

void QuarrinLaserALGO::prepareRow(const uint8_t* blurredRow, int r, const RowWork& work)
{
    const int w = roi_.w, h = roi_.h;
    const size_t o = static_cast<size_t>(r) * w;
    uint8_t* d = work.prepared + o;
    uint8_t* ref = refFrame_.data() + o;
    uint8_t* hi = colMax_.data();
    uint8_t* lo = colMin_.data();
    if (work.firstFrame) {
        std::memcpy(d, blurredRow, w);
        std::memcpy(ref, blurredRow, w);
        rowExtremes(d, hi, lo, static_cast<size_t>(w));
    } else {
#if defined(QL_HAVE_AVX512_PATH)
        if (vectorLevel() >= 3)
            prepareExtremesAVX512(blurredRow, ref, d, hi, lo, static_cast<size_t>(w));
        else
#endif
            prepareExtremesPlain(blurredRow, ref, d, hi, lo, static_cast<size_t>(w));
    }
    glareRow(d, r, h, w);
}

void QuarrinLaserALGO::MergeImg(const uint8_t* first, const uint8_t* second, uint8_t* dst)
{
    // The capture thread merges while the compute thread may run the pipeline on this object: the column
    // flags live on the stack, never in the object's working buffers. One block covers a full sensor row.
    const int w = roi_.w, h = roi_.h;
    const size_t n = roiArea(roi_);
    if (n == 0) return;
    std::memcpy(dst, first, n);
    constexpr int kBlock = 2048;
    uint8_t sat[kBlock];
    for (int c0 = 0; c0 < w; c0 += kBlock) {
        const int nc = std::min(kBlock, w - c0);
        std::memset(sat, 0, static_cast<size_t>(nc));
        for (int r = 0; r < h; ++r) {
            const uint8_t* a = first + static_cast<size_t>(r) * w + c0;
            for (int c = 0; c < nc; ++c) sat[c] |= static_cast<uint8_t>(a[c] == 255);
        }
        for (int r = 0; r < h; ++r) {
            const uint8_t* b = second + static_cast<size_t>(r) * w + c0;
            uint8_t* d = dst + static_cast<size_t>(r) * w + c0;
            // Both tests evaluated (no short cut), so the loop vectorises instead of branching per pixel.
            for (int c = 0; c < nc; ++c) d[c] = ((sat[c] == 0) & (b[c] >= 128)) ? b[c] : d[c];
        }
    }
}

void QuarrinLaserALGO::CalFuse(uint8_t* img) { fuseSpan(img, roiArea(roi_)); }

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
    prepareSpan(src, refFrame_.data(), dst, n);
}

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
    const float mean = static_cast<float>(sum) / static_cast<float>(static_cast<int64_t>(r1 - r0) * lit);
    const float diff = mean - static_cast<float>(target);
    if (std::fabs(diff) <= 1.0f) return current;
    double t = current * 1000.0;
    if (diff > 1.0f) {
        t = t * 0.8;
    } else {
        if (t > 19999.0)
            t = 19999.0;
        else if (t < 19999.0)
            t = t + (-diff / target) * (20000.0 - t);
    }
    if (shortest * 1000.0 <= t && t <= longest * 1000.0) return t / 1000.0;
    return current;
}
