// The row kernels of image preparation: each a plain loop, with vector variants chosen by the process's vector
// level (qlcpu::level) at each call. Every variant gives the plain loop's bytes and counts; the tests check
// each one against it.
#ifndef QUARRIN_LASER_ALGO_KERNELS_H
#define QUARRIN_LASER_ALGO_KERNELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qlalgo {

// The vector level in force: 0 plain, 1 SSE2, 2 AVX2, 3 AVX-512.
int vectorLevel();

// Normalised Gaussian taps of an odd size k, sigma 1.
void gaussKernel(int k, std::vector<double>& g);

inline uint8_t clampTrunc(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

// The 3-tap blur, exact to the double formula: one pixel, and spans o[i] = blur3(a[i], b[i], c[i]).
struct Blur3Fix;
const Blur3Fix& blur3Fix();
int blur3Pixel(int p0, int p1, int p2, const Blur3Fix& fix);
using Blur3Span = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, const Blur3Fix&);
Blur3Span blur3SpanFor(int level);
// The blur's row pass, o[i] = blur3(s[i], s[i + 1], s[i + 2]), and its column pass two rows at a time,
// o0[i] = blur3(a[i], b[i], c[i]) and o1[i] = blur3(b[i], c[i], d[i]). No output may overlap an input: steep
// pixels are corrected from the inputs after the outputs are stored.
using Blur3Row = void (*)(const uint8_t*, uint8_t*, int, const Blur3Fix&);
using Blur3Pair = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int,
                           const Blur3Fix&);
Blur3Row blur3RowFor(int level);
Blur3Pair blur3PairFor(int level);  // null on a level that runs the column pass row by row

// d = s > t ? s : 0 and f = s > t for n pixels; t[i] per pixel (perColumn) or t[0] for all. Without a flag
// image (f null) only the kept pixels are written: the run screening labels the runs itself.
void keepAbove(const uint8_t* s, const uint8_t* t, bool perColumn, uint8_t* d, int* f, int n);

// Byte counts in eight interleaved tables, filled from 8-byte words (a run of equal bytes does not wait on
// one counter, and one load serves eight pixels), added to hist by flush. Blocks of 16 bytes (32 with AVX2, 64
// with AVX-512) whose values all lie in the background window, 8 or 16 values from base_, are counted in vector
// lanes instead (with AVX2 and AVX-512 as popcounts of the offsets' bit planes; on the plain level in byte arrays
// the compiler vectorises, a block's values outside the window added to the tables lane by lane). The window is placed where the first spans counted hold the most values:
// the background of a laser image, dark or lit by ambient light. The 32-bit tables are flushed well before they
// could overflow.
class Histogram8 {
public:
    Histogram8()
    {
        std::memset(h_, 0, sizeof(h_));
        std::memset(planes_, 0, sizeof(planes_));
    }

    void add(const uint8_t* p, size_t n, int64_t* hist)
    {
        const bool window = spans_ >= kPlaceAfter;
        size_t i = 0;
        while (i < n) {
            const size_t take = std::min(n - i, kFlushAt - pending_);
            const size_t end = i + take;
            if (window) i += addDark(p + i, end - i);
            for (; i + 8 <= end; i += 8) word(p + i);
            for (; i < end; ++i) ++h_[0][p[i]];
            pending_ += take;
            if (pending_ == kFlushAt) flush(hist);
        }
        if (spans_ < kPlaceAfter && ++spans_ == kPlaceAfter) placeWindow();
    }

    void flush(int64_t* hist)
    {
        flushPlanes(hist);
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

    // Counts whole blocks of bytes inside the background window in vector lanes; returns how many bytes it
    // did.
    size_t addDark(const uint8_t* p, size_t n);
    // The background window: the 8 or 16 values that hold the most of the pending counts.
    void placeWindow();
    // The window's counts kept by bit planes (AVX2 and AVX-512) into hist.
    void flushPlanes(int64_t* hist);

    static constexpr int kTables = 8;
    static constexpr size_t kFlushAt = size_t(1) << 30;
    uint32_t h_[kTables][256];
    // planes_[t]: bytes inside the window whose offset from base_ has every bit of t set.
    uint64_t planes_[16];
    // The window is placed once this many spans are counted word by word: a blurred image's first row is
    // not smoothed across rows and is noisier than the rest.
    static constexpr int kPlaceAfter = 2;
    int spans_ = 0;
    bool narrow_ = false;  // 8 values, not 16
    uint8_t base_ = 0;
    size_t pending_ = 0;
};

void histogram(const uint8_t* p, size_t n, int64_t* hist);

// The contrast curve p * p / 255 on n pixels in place.
void fuseSpan(uint8_t* img, size_t n);

// The frame-to-frame preparation of n pixels: d from the new frame s and the reference ref, which then
// becomes s.
void prepareSpan(const uint8_t* s, uint8_t* ref, uint8_t* d, size_t n);
// n pixels of a row into the column maxima hi and minima lo.
void rowExtremes(const uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n);
// prepareSpan, then rowExtremes of d.
void prepareExtremes(const uint8_t* s, uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n);
// The same with ref left as it is: the caller keeps s as the next reference.
void prepareExtremesFrom(const uint8_t* s, const uint8_t* ref, uint8_t* d, uint8_t* hi, uint8_t* lo, size_t n);

// The glare scan of n <= 64 columns of a row: the run of each column brighter than 150 grows by one and is
// open, every other run is closed. Returns the columns whose run ends here (their lengths not yet cleared).
using GlareBlock = uint64_t (*)(const uint8_t* s, int* len, uint8_t* open, int n);
GlareBlock glareBlockFor(int level);

// Two blurred rows a and b into the band maxima hi and the column minima lo, n columns.
using BandExtremes = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);
BandExtremes bandExtremesFor(int level);

// ---- Column walks in vector lanes ----

// The rows above t of n <= 16 neighbouring columns as bits: bit k of bits[j] is p[k * stride + j] > t, for
// rows <= 64 rows. A tracked column costs a few bit operations instead of a walk down its rows.
using ColumnBits = void (*)(const uint8_t* p, size_t stride, int rows, int n, uint8_t t, uint64_t* bits);
ColumnBits columnBitsFor(int level);
// n <= 16 neighbouring columns of rows <= 64 rows laid out one column after another: out[j * 64 + k] is
// p[k * stride + j]. A column's rows are then contiguous bytes.
using ColumnsOf = void (*)(const uint8_t* p, size_t stride, int rows, int n, uint8_t* out);
ColumnsOf columnsOfFor(int level);
// The first 32 bytes of p above t as bits (bit k: p[k] > t).
using Above32 = uint32_t (*)(const uint8_t* p, uint8_t t);
Above32 above32For(int level);

// The nonzero bytes of a row of n as bits: bit k of bits[w] is p[w * 64 + k] != 0, for (n + 63) / 64 words, the
// bits past n clear. A row's run starts and ends are then its bits against the row above's.
using RowNonzero = void (*)(const uint8_t* p, int n, uint64_t* bits);
RowNonzero rowNonzeroFor(int level);

// ---- Refinement peaks in vector lanes ----

// How the 64 contiguous bytes p[0 .. 63] of a column compare, p[-1] readable too: bit k of above is p[k] > t,
// of rise p[k] > p[k - 1], of flat p[k] == p[k - 1]. A column's runs, peaks and plateaus then come from a few
// bit operations, with no branch per row.
struct ColumnShape {
    uint64_t above, rise, flat;
};
using ColumnShapeOf = void (*)(const uint8_t* p, uint8_t t, ColumnShape* out);
ColumnShapeOf columnShapeFor(int level);
// The sums of the first n <= 16 bytes of p (16 readable) as one word: the low 16 bits hold the sum of p[k], the
// high ones the sum of k * p[k]. A centre's rows summed with no loop whose end a branch must guess.
using WindowSums = uint32_t (*)(const uint8_t* p, int n);
WindowSums windowSumsFor(int level);

}  // namespace qlalgo

#endif
