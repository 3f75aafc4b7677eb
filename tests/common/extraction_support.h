// Test and benchmark support for line extraction: a synthetic line renderer, plain scalar reference
// implementations of every extraction stage (written straight from the rules, column by column, with the
// double formulas), and the extraction chain of each sensor model and algorithm mode.
#ifndef QUARRIN_EXTRACTION_SUPPORT_H
#define QUARRIN_EXTRACTION_SUPPORT_H

#include "algo/QuarrinLaserALGO.h"
#include "device/QuarrinLaserPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace extraction {

// ---- synthetic frames ---------------------------------------------------------------------------------------

struct LineSpec {
    double sigma = 2.0;   // Gaussian cross-section, rows
    double peak = 250.0;  // gray value at the centre
    double noise = 0.0;   // standard deviation of additive noise
    // Added to every pixel before the noise and before rounding, so a column with no line still
    // reads this value.
    double ambient = 0.0;
    // Seeds the generator, so two calls with equal specs and sizes give identical images, noise
    // included.
    unsigned seed = 1;
};

// One laser line: centre[c] is the sub-pixel row of column c (negative: no line in that column).
// The profile is symmetric about the centre, so a centre on a whole or half row gives mirror-equal pixels.
inline std::vector<uint8_t> renderLine(int w, int h, const std::vector<double>& centre, const LineSpec& s = {})
{
    // Row-major, w columns by h rows; centre must hold at least w entries.
    std::vector<uint8_t> img(static_cast<size_t>(w) * h, 0);
    std::mt19937 rng(s.seed);
    // The distribution needs a positive spread, so 1.0 stands in when noise is 0; no sample is
    // drawn in that case (see the check below).
    std::normal_distribution<double> nd(0.0, s.noise > 0 ? s.noise : 1.0);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            double v = s.ambient;
            if (centre[c] >= 0) {
                const double d = r - centre[c];
                // Example: sigma 2, peak 250, a pixel 2 rows from the centre gets 250 * exp(-4/8)
                // ≈ 151.6, which rounds to 152.
                v += s.peak * std::exp(-(d * d) / (2.0 * s.sigma * s.sigma));
            }
            // Samples are drawn in row-major order, so the noise at a pixel depends on w and h as
            // well as the seed.
            if (s.noise > 0) v += nd(rng);
            // lround rounds halves away from zero; the clamp then keeps the value within 0..255.
            const long q = std::lround(v);
            img[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(std::clamp<long>(q, 0, 255));
        }
    }
    return img;
}

// A level line at sub-pixel row y in every column.
inline std::vector<double> flatCentres(int w, double y) { return std::vector<double>(w, y); }

inline std::vector<double> wavyCentres(int w, double base, double amp, double period)
{
    std::vector<double> c(w);
    // The constant is 2π, so the row repeats every `period` columns; e.g. base 100, amp 5, period
    // 40 gives row 105 at column 10.
    for (int i = 0; i < w; ++i) c[i] = base + amp * std::sin(6.283185307179586 * i / period);
    return c;
}

// ---- scalar references --------------------------------------------------------------------------------------

inline uint8_t refClampTrunc(double v)
{
    // Clamps to 0..255 and truncates instead of rounding: 12.9 becomes 12, -3 becomes 0, 300
    // becomes 255.
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

// k taps of a Gaussian with sigma 1 centred on tap k/2, normalised to sum 1; for k = 3 the taps
// are about 0.274, 0.452, 0.274.
inline void refKernel(int k, std::vector<double>& g)
{
    const int half = k / 2;
    const double sigma = 1.0;
    g.assign(k, 0.0);
    double sum = 0;
    for (int i = 0; i < k; ++i) {
        g[i] = std::exp(-((i - half) * (i - half)) / (2.0 * sigma * sigma));
        sum += g[i];
    }
    for (double& x : g) x /= sum;
}

// Padded copy, row pass into a separate image, column pass; double accumulation.
inline void refGaussianBlur(const uint8_t* src, uint8_t* dst, int w, int h, int k)
{
    // The padded image adds `half` rows and columns on each side; for k = 3 that is one.
    const int half = k / 2, pw = w + 2 * half, ph = h + 2 * half;
    std::vector<double> g;
    refKernel(k, g);
    std::vector<uint8_t> P(static_cast<size_t>(pw) * ph), H;
    auto p = [&](int r, int c) -> uint8_t& { return P[static_cast<size_t>(r) * pw + c]; };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < pw; ++c) p(r + half, c) = src[static_cast<size_t>(r) * w + std::clamp(c - half, 0, w - 1)];
    // Pad rows copy the already padded first and last rows, so the corners repeat the corner
    // pixels too.
    for (int i = 0; i < half; ++i)
        for (int c = 0; c < pw; ++c) {
            p(i, c) = p(half, c);
            p(half + h + i, c) = p(half + h - 1, c);
        }
    // Only H's interior is overwritten by the row pass, so its pad rows keep P's unblurred copies,
    // and the column pass reads those at the top and bottom borders.
    H = P;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double v = 0;
            for (int m = -half; m <= half; ++m) v += g[m + half] * p(r + half, c + half + m);
            // Each pass is truncated to a byte before the next reads it, so a pixel is truncated
            // twice.
            H[static_cast<size_t>(r + half) * pw + c + half] = refClampTrunc(v);
        }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double v = 0;
            // m runs over the padded rows r..r+2*half, which are image rows r-half..r+half.
            for (int m = 0; m <= 2 * half; ++m) v += g[m] * H[static_cast<size_t>(r + m) * pw + c + half];
            dst[static_cast<size_t>(r) * w + c] = refClampTrunc(v);
        }
}

inline void refOtsu2Fixed(int t, uint8_t* dst, const uint8_t* src, size_t n)
{
    // Strictly above t keeps its value; e.g. with t = 140, a 140 becomes 0 and a 141 stays 141.
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] > t ? src[i] : 0;
}

// Otsu's k from the rule itself: class counts and sums recomputed for every candidate, and the scores
// compared exactly. Score(k) = (muA - muB)^2 wA wB = x^2 / (nA nB n^2) with x = sA nB - sB nA, so
// score(k1) > score(k2) exactly when x1^2 nA2 nB2 > x2^2 nA1 nB1; both sides are formed in 192 bits
// (x^2 < 2^128, nA nB < 2^64 for any image of at most 2^32 pixels). Rounding a double score instead
// breaks ties between mathematically equal scores towards whichever rounds up.
struct RefU192 {
    unsigned __int128 lo = 0;  // low 128 bits
    uint64_t hi = 0;           // high 64 bits
    // Compares as one unsigned 192-bit number, high word first.
    bool operator>(const RefU192& o) const { return hi != o.hi ? hi > o.hi : lo > o.lo; }
};

// a is split as aH·2^64 + aL; both partial products fit 128 bits, and the carry out of adding the
// shifted high part to the low part goes into the top word.
inline RefU192 refMul128x64(unsigned __int128 a, uint64_t b)
{
    const unsigned __int128 low = static_cast<unsigned __int128>(static_cast<uint64_t>(a)) * b;
    const unsigned __int128 high = static_cast<unsigned __int128>(static_cast<uint64_t>(a >> 64)) * b;
    RefU192 r;
    r.lo = low + (high << 64);
    // A sum below one of its addends means the 128-bit addition wrapped, which is the carry.
    r.hi = static_cast<uint64_t>(high >> 64) + (r.lo < low ? 1 : 0);
    return r;
}

inline int refOtsuThreshold(const uint8_t* v, size_t n, int offset)
{
    // Histogram of the 256 gray values.
    long long cnt[256] = {};
    for (size_t i = 0; i < n; ++i) ++cnt[v[i]];
    int bestK = 0;
    bool have = false;
    unsigned __int128 bestX2 = 0;
    uint64_t bestD = 1;
    // Candidate k splits the values into class A (below k) and class B (k and above); k = 0 leaves
    // A empty and is skipped.
    for (int k = 0; k < 256; ++k) {
        long long nA = 0, nB = 0, sA = 0, sB = 0;
        for (int i = 0; i < 256; ++i) {
            if (i < k) {
                nA += cnt[i];
                sA += cnt[i] * i;
            } else {
                nB += cnt[i];
                sB += cnt[i] * i;
            }
        }
        if (!nA || !nB) continue;
        // sA and sB are below 255·2^32, so each product stays below 2^72 and fits the signed
        // 128-bit type.
        const __int128 x = static_cast<__int128>(sA) * nB - static_cast<__int128>(sB) * nA;
        const unsigned __int128 ax = static_cast<unsigned __int128>(x < 0 ? -x : x);
        const unsigned __int128 x2 = ax * ax;
        const uint64_t d = static_cast<uint64_t>(nA) * static_cast<uint64_t>(nB);
        // The best score starts at 0: a candidate must beat it strictly, so a zero score never wins.
        const bool better = have ? refMul128x64(x2, bestD) > refMul128x64(bestX2, d) : x2 > 0;
        if (better) {
            have = true;
            bestX2 = x2;
            bestD = d;
            bestK = k;
        }
    }
    // The offset is added and the result floored at 20; bestK 100 with offset -10 gives 90, bestK
    // 25 gives 20. With no nonzero score, e.g. a uniform image, bestK stays 0.
    return std::max(20, bestK + offset);
}

inline void refOtsu2Image(uint8_t* dst, int* flags, const uint8_t* src, int rows, int cols, int offset)
{
    const size_t n = static_cast<size_t>(rows) * cols;
    const int t = refOtsuThreshold(src, n, offset);
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i] > t ? src[i] : 0;
        // Flags are 1 exactly where a pixel was kept.
        flags[i] = src[i] > t;
    }
}

// Column by column, as the rules read (open glare runs at the bottom counted).
inline void refOtsu3(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols)
{
    // Marks glare pixels, which are left out of the per-column thresholds below.
    std::vector<uint8_t> mask(static_cast<size_t>(rows) * cols, 0);
    auto at = [&](int r, int c) { return static_cast<size_t>(r) * cols + c; };
    long long count = 0, rowSum = 0, colSum = 0;
    for (int c = 0; c < cols; ++c) {
        std::vector<int> coll;
        // r runs one past the last row so that a bright run touching the bottom is closed and
        // counted there.
        for (int r = 0; r <= rows; ++r) {
            if (r < rows && src[at(r, c)] > 150) {
                coll.push_back(r);
                continue;
            }
            // Only runs of at least 16 rows above 150 count as glare; shorter bright runs are
            // dropped without marking.
            if (coll.size() >= 16) {
                for (int x : coll) {
                    mask[at(x, c)] = 1;
                    rowSum += x;
                    colSum += c;
                    ++count;
                }
            }
            coll.clear();
        }
    }
    // More than 100 glare pixels in all blank a block around their integer mean row and column.
    if (count > 100) {
        const long long mc = colSum / count, mr = rowSum / count;
        // Columns mc-500 up to c1, clipped to the image; the loop stops before c1.
        const long long c0 = std::max(0LL, mc - 500), c1 = std::min<long long>(cols - 1, mc + 500);
        long long r0 = 0, r1 = 0;
        // Glare in the lower half blanks from a fifth of the height above its mean row to the
        // bottom, otherwise from the top to a fifth below it. Example: 1000 rows and mean row 700
        // blank rows 500..999; mean row 300 blanks rows 0..499.
        if (mr > rows / 2) {
            r0 = mr - rows / 5;
            r1 = rows;
        } else {
            r0 = 0;
            r1 = mr + rows / 5;
        }
        for (long long r = r0; r < r1; ++r)
            for (long long c = c0; c < c1; ++c) {
                mask[at(static_cast<int>(r), static_cast<int>(c))] = 1;
                // The source is written too, so the caller's image comes back with the block
                // zeroed.
                src[at(static_cast<int>(r), static_cast<int>(c))] = 0;
            }
    }
    for (int c = 0; c < cols; ++c) {
        int lo = 255, hi = 0;
        for (int r = 0; r < rows; ++r)
            if (!mask[at(r, c)]) {
                lo = std::min<int>(lo, src[at(r, c)]);
                hi = std::max<int>(hi, src[at(r, c)]);
            }
        // Threshold is the midpoint of the unmasked minimum and maximum, at least 20: lo 10 and hi
        // 200 give 105. A fully masked column keeps lo 255 and hi 0, and the truncating division
        // gives 255 - 127 = 128.
        const int t = std::max(20, lo + (hi - lo) / 2);
        for (int r = 0; r < rows; ++r) {
            // Masked pixels are tested against t too; inside the blanked block they are 0 and so
            // dropped.
            const bool keep = src[at(r, c)] > t;
            dst[at(r, c)] = keep ? src[at(r, c)] : 0;
            flags[at(r, c)] = keep;
        }
    }
}

// Holds the previous input frame for a frame-to-frame difference.
struct RefReferenceFrame {
    std::vector<uint8_t> ref;
    // Forgets the stored frame, so the next on() passes its input through unchanged.
    void off() { ref.clear(); }
    void on(const uint8_t* src, uint8_t* dst, size_t n)
    {
        // First frame, or a frame of another size: copied through and stored.
        if (ref.size() != n) {
            std::copy(src, src + n, dst);
            ref.assign(src, src + n);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            const int d = static_cast<int>(src[i]) - ref[i];
            // The output is the pixel less its change since the last frame, floored at 0: src 200
            // after 180 gives 180, src 100 after 220 gives 0.
            dst[i] = static_cast<uint8_t>(std::max(0, src[i] - std::abs(d)));
            // The stored frame is the raw input, not the dimmed output.
            ref[i] = src[i];
        }
    }
};

// Coarse filter, column by column: runs, peaks and labels; trimming; regrouping (variant 2).
inline void refCoarse(int* runCount, int* labels, uint8_t* img, std::vector<std::vector<int>>& vmp,
                      std::vector<std::vector<int>>& vmi, int rows, int cols, bool variant2)
{
    auto V = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * cols + c]; };
    auto L = [&](int r, int c) -> int& { return labels[static_cast<size_t>(r) * cols + c]; };
    // labels, vmp and vmi are rebuilt from scratch for every call.
    std::fill(labels, labels + static_cast<size_t>(rows) * cols, 0);
    vmp.assign(cols, {});
    vmi.assign(cols, {});
    // Integer mean of the rows in [r0, r1) that equal val, truncated; the callers' ranges always
    // contain the peak row, so n is at least 1.
    auto meanOf = [&](int c, int r0, int r1, int val) {
        int s = 0, n = 0;
        for (int r = r0; r < r1; ++r)
            if (V(r, c) == val) {
                s += r;
                ++n;
            }
        return s / n;
    };
    for (int c = 0; c < cols; ++c) {
        int label = 0;
        int r = 0;
        while (r < rows) {
            if (!V(r, c)) {
                ++r;
                continue;
            }
            const int s = r;
            while (r < rows && V(r, c)) ++r;
            const int len = r - s;
            // Runs of up to 3 rows get one label; the peak is the first row holding the run's
            // maximum.
            if (len <= 3) {
                ++label;
                int best = -1, br = s;
                for (int k = s; k < r; ++k) {
                    L(k, c) = label;
                    if (V(k, c) > best) {
                        best = V(k, c);
                        br = k;
                    }
                }
                vmp[c].push_back(best);
                vmi[c].push_back(br);
                continue;
            }
            std::vector<int> loc;
            // Interior peaks: strictly rising into the row and not falling after it, so a plateau
            // reports its first row. A longer run with no such peak gets no label and stays 0.
            for (int k = 1; k <= len - 2; ++k)
                if (V(s + k - 1, c) < V(s + k, c) && V(s + k, c) >= V(s + k + 1, c)) loc.push_back(s + k);
            const int P = static_cast<int>(loc.size());
            for (int j = 0; j < P; ++j) {
                // Segments run from one row before each peak to one row before the next. With
                // several peaks the last segment stops before the run's final row: a run on rows
                // 10..19 with peaks at 13 and 17 labels rows 10..15 and 16..18, and row 19 stays
                // 0.
                const int a = j == 0 ? s : loc[j] - 1;
                const int b = P == 1 ? r : (j == P - 1 ? r - 1 : loc[j + 1] - 1);
                ++label;
                for (int k = a; k < b; ++k) L(k, c) = label;
                vmp[c].push_back(V(loc[j], c));
                // The row index is the mean row of the pixels equal to the peak value in the
                // segment, i.e. the middle of a plateau.
                vmi[c].push_back(meanOf(c, a, b, V(loc[j], c)));
            }
        }
        // runCount is the number of labels given in the column.
        runCount[c] = label;
    }
    for (int c = 0; c < cols; ++c) {
        // Trimming starts at row 1 and stops before the last row, so runs are cut at the image's
        // first and last rows.
        int r = 1;
        while (r < rows - 1) {
            if (!V(r, c)) {
                ++r;
                continue;
            }
            const int f = r;
            while (r < rows - 1 && V(r, c)) ++r;
            const int l = r - 1;
            int m = f;
            for (int k = f; k <= l; ++k)
                if (V(k, c) > V(m, c)) m = k;
            const int top = V(m, c);
            // Side 0 walks up from the peak, side 1 down; the upward tolerance is 10 in variant 2
            // and 5 otherwise.
            for (int side = 0; side < 2; ++side) {
                const int dir = side == 0 ? -1 : 1;
                const int end = side == 0 ? f : l;
                const int trim = side == 0 ? (variant2 ? 10 : 5) : 5;
                if (m == end) continue;
                int stop = -1;
                // The walk stops at the first row more than 40 away from the peak value, or at
                // distance 6; reaching the run's end first leaves that side untouched.
                for (int k = 1;; ++k) {
                    const int rr = m + dir * k;
                    if ((dir < 0 && rr < f) || (dir > 0 && rr > l)) break;
                    if (std::abs(V(rr, c) - top) > 40 || k == 6) {
                        stop = rr;
                        break;
                    }
                }
                if (stop < 0) continue;
                // From the stop row out to the run's end, pixels more than `trim` below the peak
                // are zeroed in the image and the labels. Rows between the peak and the stop are
                // not touched; runCount and the peak lists are not updated here.
                for (int rr = std::min(stop, end); rr <= std::max(stop, end); ++rr)
                    if (top - V(rr, c) > trim) {
                        img[static_cast<size_t>(rr) * cols + c] = 0;
                        L(rr, c) = 0;
                    }
            }
        }
    }
    if (!variant2) return;
    // Variant 2 regroups what the trimming left: contiguous labelled rows form one group, even
    // where they held several labels before.
    for (int c = 0; c < cols; ++c) {
        vmi[c].clear();
        int label = 0, r = 0;
        while (r < rows) {
            if (L(r, c) <= 0) {
                ++r;
                continue;
            }
            const int s = r;
            int sum = 0;
            while (r < rows && L(r, c) > 0) sum += r++;
            const int n = r - s;
            // Groups of up to 19 rows get a new label and their truncated mean row; longer groups
            // are cleared to 0 and not counted.
            const int value = n <= 19 ? ++label : 0;
            if (n <= 19) vmi[c].push_back(sum / n);
            for (int k = s; k < r; ++k) L(k, c) = value;
        }
        runCount[c] = label;
    }
}

inline void refCalLineCenter2(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts, int rows,
                              int cols, const tagROIInfo& roi)
{
    pts.clear();
    std::fill(mask, mask + cols, false);
    // Column 0 gets a placeholder (0, 0); border rows and columns are never summed.
    pts.emplace_back(0, 0);
    for (int c = 1; c <= cols - 2; ++c) {
        int S = 0;
        float M = 0;
        for (int r = 1; r <= rows - 2; ++r) {
            const int v = img[static_cast<size_t>(r) * cols + c];
            S += v;
            M += static_cast<float>(r * v);
        }
        if (S > 0) {
            // Intensity-weighted mean row plus the region offset; e.g. 100 at row 10 and 100 at
            // row 11 give 2100 / 200 = 10.5.
            pts.emplace_back(static_cast<float>(c + roi.x), M / static_cast<float>(S) + static_cast<float>(roi.y));
            mask[c] = true;
        } else {
            // A dark column keeps y = 0 and mask false.
            pts.emplace_back(static_cast<float>(c + roi.x), 0);
        }
    }
    // The last column's placeholder has no region offset added.
    pts.emplace_back(cols - 1, 0);
}

// ---- plain references of the line-centre stages and the fine filter ------------------------------------------
// Straight from the rules, one column at a time, with lists of runs instead of the class's bounds and scratch.
// They keep the class's deliberate departures from the literal rules: tracking ends (and the next column
// searches afresh) when the tracked row leaves the region or the left neighbour has no point, and the fine
// filter has no reference row before its first chosen row and never reads a column without one as the pixel
// (0, 0).

struct RefRun {
    // Parallel lists: consecutive rows, top to bottom, and their values.
    std::vector<int> rows, values;
    int len() const { return static_cast<int>(rows.size()); }
};

// Runs of pixels above t among rows [r0, r1) of column c, top to bottom.
inline std::vector<RefRun> refRunsAbove(const uint8_t* img, int w, int c, int r0, int r1, int t)
{
    std::vector<RefRun> runs;
    for (int r = r0; r < r1; ++r) {
        const int v = img[static_cast<size_t>(r) * w + c];
        if (v <= t) continue;
        // A run starts at r0 or after a row at or below t; rows above r0 are never consulted.
        if (r == r0 || img[static_cast<size_t>(r - 1) * w + c] <= t) runs.emplace_back();
        runs.back().rows.push_back(r);
        runs.back().values.push_back(v);
    }
    return runs;
}

// Intensity-weighted mean row of entries [a, b] of a run: int sum of the values, double sum of value * row.
inline double refRunCentre(const RefRun& run, int a, int b, int rowOffset)
{
    int sum = 0;
    double moment = 0;
    for (int k = a; k <= b; ++k) {
        // Zero values add nothing; refRunsAbove only yields values above t, so they occur only in
        // hand-made runs.
        if (run.values[k] == 0) continue;
        sum += run.values[k];
        // Example: rows 10, 11, 12 with values 100, 200, 100 give 4400 / 400 = 11.0 before the
        // offset.
        moment += run.values[k] * run.rows[k];
    }
    return moment / sum + rowOffset;
}

inline std::vector<int> refPeaks(const std::vector<int>& d)
{
    std::vector<int> locs;
    // The first and last entries are never peaks; {1, 3, 3, 2} yields index 1 only, the start of
    // the plateau.
    for (int i = 1; i + 1 < static_cast<int>(d.size()); ++i)
        if (d[i - 1] < d[i] && d[i] >= d[i + 1]) locs.push_back(i);
    return locs;
}

inline void refCal2DPoint1(const tagROIInfo& roi, bool* mask, const uint8_t* img,
                           std::vector<tagQuarrinLaserPoint2d>& pts, int threshold)
{
    const int w = roi.w, h = roi.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    std::fill(mask, mask + std::max(0, w), false);
    auto v = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * w + c]; };
    const double H = threshold;
    // Windows shrink for short images: h = 30 gives win 14 and win34 10.
    const int win = h > 40 ? 20 : h / 2 - 1;
    const int win34 = h > 40 ? 15 : win * 3 / 4;
    // CalLineCenter_new: first row plus the weighted mean offset; no weight leaves the point as it is.
    auto centre = [&](int c, int first, const std::vector<int>& vals) {
        double sum = 0, moment = 0;
        for (size_t k = 0; k < vals.size(); ++k) {
            sum += vals[k];
            moment += static_cast<double>(k) * vals[k];
        }
        if (sum != 0) pts[c] = tagQuarrinLaserPoint2d(c, first + moment / sum);
        // The mask is set even when no weight moved the point.
        mask[c] = true;
    };
    bool tracking = false;
    int g = 0;
    for (int c = 1; c <= w - 2; ++c) {
        if (tracking) {
            // The tracked row needs a row above and below it inside the image.
            if (g < 1 || g > h - 2) {
                tracking = false;
                continue;
            }
            const bool dark = v(g - 1, c) < H && v(g, c) < H && v(g + 1, c) < H;
            // Tracking continues only while the three rows around g are not all dark and the pixel
            // at g is above 90% of the same row in the previous column.
            if (!dark && v(g, c) > 0.9 * v(g, c - 1)) {
                // l is the smaller of the room below (up to 2*win34) and above (up to win34), so
                // the window is 2l+1 rows centred on g. Example: g 50, h 200, win34 15 give 30
                // below, 15 above, l = 15.
                const int l = std::min(std::min(g + 2 * win34, h - 1) - g, g - std::max(0, g - win34));
                const int max3 = std::max(v(g - 1, c), std::max(v(g, c), v(g + 1, c)));
                // Neighbours are kept down to the larger of the threshold and half the brightest
                // of the three centre rows; each side stops at its first dimmer row.
                const int level = static_cast<int>(std::max(H, max3 / 2.0));
                std::vector<int> vals(2 * l + 1, 0);
                vals[l] = v(g, c);
                for (int k = 1; k <= l && v(g + k, c) >= level; ++k) vals[l + k] = v(g + k, c);
                for (int k = 1; k <= l && v(g - k, c) >= level; ++k) vals[l - k] = v(g - k, c);
                // The window's first row is g - l, so index l maps back to g.
                centre(c, g - l, vals);
                // Rounds the new centre to the nearest row for the next column.
                g = static_cast<int>(pts[c].y + 0.5);
                continue;
            }
            // The column falls through to the fresh search below.
            tracking = false;
        }
        // The search leaves room for a 2*win window below the starting row.
        for (int i = 2; i < h - win - 1; ++i) {
            const int x = v(i, c);
            if (!(x > H)) continue;
            // A bright pixel needs a bright neighbour: one of three rows in the next column or the
            // row above or below.
            if (!(v(i - 1, c + 1) > H || v(i, c + 1) > H || v(i + 1, c + 1) > H || v(i - 1, c) > H ||
                  v(i + 1, c) > H))
                continue;
            // Local minima are skipped.
            if (x < v(i - 1, c) && x < v(i + 1, c)) continue;
            std::vector<int> vals;
            for (int r = i; r <= std::min(i + 2 * win, h - 1) && v(r, c) >= H; ++r) vals.push_back(v(r, c));
            centre(c, i, vals);
            g = static_cast<int>(pts[c].y + 0.5);
            tracking = true;
            break;
        }
    }
    // Offsets are added to every point, the unset ones included.
    for (auto& p : pts) {
        p.x += roi.x;
        p.y += roi.y;
    }
}

inline void refCal2DPoint2(const tagROIInfo& roi, bool* mask, const uint8_t* img,
                           std::vector<tagQuarrinLaserPoint2d>& pts, int thr)
{
    const int w = roi.w, h = roi.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    std::fill(mask, mask + std::max(0, w), false);
    // T persists across columns, so each fresh search starts from the last search's threshold.
    int T = 0;
    // Runs of column c in the window around the point of column `from`; false when the window is empty.
    auto windowRuns = [&](int c, int from, std::vector<RefRun>& runs) {
        // The window is the previous point's image row ±12; refRunsAbove excludes its upper bound.
        const int r0 = static_cast<int>(pts[from].y - roi.y);
        const int lo = std::max(0, r0 - 12), hi = std::min(r0 + 12, h - 1);
        runs = refRunsAbove(img, w, c, lo, hi, T);
        return lo < hi;
    };
    auto setPoint = [&](int c, const RefRun& run) {
        pts[c] = tagQuarrinLaserPoint2d(c, refRunCentre(run, 0, run.len() - 1, roi.y));
    };
    auto longRuns = [](const std::vector<RefRun>& runs) {
        std::vector<const RefRun*> sel;
        for (const RefRun& r : runs)
            if (r.len() >= 4) sel.push_back(&r);
        return sel;
    };
    bool tracking = false;
    for (int c = 0; c < w; ++c) {
        if (!tracking) {
            int brightest = 0;
            for (int r = 0; r < h; ++r) brightest = std::max<int>(brightest, img[static_cast<size_t>(r) * w + c]);
            T = std::max(T, brightest);
            // T becomes half the larger of the old T and the column's brightest pixel, floored at
            // thr. Example: thr 70, brightest 200 gives 100; a later search with brightest 120
            // gives max(70, 60) = 70.
            T = std::max(thr, T / 2);
            std::vector<RefRun> runs = refRunsAbove(img, w, c, 0, h, T);
            // A seed needs exactly one run of 4..19 rows in the whole column.
            if (runs.size() != 1 || runs[0].len() < 4 || runs[0].len() > 19) continue;
            setPoint(c, runs[0]);
            tracking = true;
            // After a seed, columns to its left are filled backwards from their right neighbour
            // until a column cannot be resolved.
            for (int b = c - 1; b >= 0; --b) {
                if (!(pts[b + 1].y > 0) || pts[b].y > 0) continue;
                windowRuns(b, b + 1, runs);
                if (runs.empty()) break;
                if (runs.size() == 1) {
                    if (runs[0].len() > 19) break;
                    setPoint(b, runs[0]);
                } else {
                    // With several runs, exactly one may be 4 rows or longer, and it must not
                    // exceed 19.
                    const auto sel = longRuns(runs);
                    if (sel.size() != 1 || sel[0]->len() > 19) break;
                    setPoint(b, *sel[0]);
                }
            }
            continue;
        }
        std::vector<RefRun> runs;
        // Losing the left point or an empty window ends tracking, and this column is not searched
        // afresh.
        if (!(pts[c - 1].y > 0) || !windowRuns(c, c - 1, runs)) {
            tracking = false;
            continue;
        }
        // A single run of any length up to 19 continues; a single longer run ends tracking.
        if (runs.size() == 1 && runs[0].len() <= 19) {
            setPoint(c, runs[0]);
        } else if (runs.size() > 1 && longRuns(runs).size() == 1) {
            setPoint(c, *longRuns(runs)[0]);
        } else {
            tracking = false;
        }
    }
    for (int c = 0; c < w; ++c) {
        pts[c].x += roi.x;
        // y already carries roi.y from refRunCentre; a point counts only with y above 0.
        mask[c] = pts[c].y > 0;
    }
}

inline void refCal2DPoint3(const tagROIInfo& roi, bool* mask, const uint8_t* img,
                           std::vector<tagQuarrinLaserPoint2d>& pts)
{
    const int w = roi.w, h = roi.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    std::fill(mask, mask + std::max(0, w), false);
    auto v = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * w + c]; };
    // Evaluates to 112.
    const int H = static_cast<int>(255.0f * std::sqrt(50.0f / 255.0f));
    std::vector<int> hi(w, 0), lo(w, 255);
    for (int c = 0; c < w; ++c)
        for (int r = 0; r < h; ++r) {
            hi[c] = std::max(hi[c], v(r, c));
            lo[c] = std::min(lo[c], v(r, c));
        }
    // Only columns whose maximum exceeds H are considered; other columns are skipped without
    // changing the tracking state.
    auto candidate = [&](int c) { return hi[c] > H; };
    // The peak's window: from 3 before the peak to 3 after the end of its plateau, inside the run.
    auto peakCentre = [&](const RefRun& run, int p) {
        int q = p;
        while (q + 1 < run.len() && run.values[q + 1] == run.values[p]) ++q;
        return refRunCentre(run, std::max(0, p - 3), std::min(run.len() - 1, q + 3), roi.y);
    };
    bool tracking = false;
    for (int c = 0; c < w; ++c) {
        if (!candidate(c)) continue;
        if (!tracking) {
            // The search threshold is the larger of H and half the column maximum.
            const std::vector<RefRun> runs = refRunsAbove(img, w, c, 0, h, std::max(H, hi[c] / 2));
            if (runs.empty()) continue;
            const bool seed = runs.size() == 1 && runs[0].len() >= 4 && runs[0].len() <= 19;
            // Within 100 columns of either edge the topmost run seeds whatever its shape.
            if (seed || c < 100 || c > w - 100) {
                pts[c] = tagQuarrinLaserPoint2d(c, refRunCentre(runs[0], 0, runs[0].len() - 1, roi.y));
                tracking = true;
            }
            continue;
        }
        // Tracking is re-armed only when this column yields a point.
        tracking = false;
        if (c == 0 || !(pts[c - 1].y > 0)) continue;
        const int r0 = static_cast<int>(pts[c - 1].y - roi.y);
        const int top = std::max(0, r0 - 12), bottom = std::min(r0 + 12, h - 1);
        if (top >= bottom) continue;
        // The run threshold is 80% of this column's pixel at the previous point's row.
        const std::vector<RefRun> runs = refRunsAbove(img, w, c, top, bottom, static_cast<int>(0.8 * v(r0, c)));
        const RefRun* run = nullptr;
        int longOnes = 0;
        for (const RefRun& r : runs)
            if (r.len() >= 4) {
                ++longOnes;
                run = &r;
            }
        if (longOnes != 1) continue;
        const std::vector<int> locs = refPeaks(run->values);
        if (locs.empty()) continue;
        // The brightest peak of the run, the first of equals.
        int p = locs[0];
        for (int l : locs)
            if (run->values[l] > run->values[p]) p = l;
        pts[c] = tagQuarrinLaserPoint2d(c, peakCentre(*run, p));
        tracking = true;
    }

    // Candidate rows per column, starting with the tracked point.
    std::vector<std::vector<double>> supY(w);
    for (int c = 0; c < w; ++c)
        if (pts[c].y > 0) supY[c].push_back(pts[c].y);
    auto refine = [&](int c) {
        // Runs above 40% of the column's max plus min; every peak centre more than 0.8 rows from
        // the tracked point is added. A column without a point has y 0, so any centre above 0.8 is
        // added.
        const int t2 = static_cast<int>((hi[c] + lo[c]) * 0.4);
        for (const RefRun& run : refRunsAbove(img, w, c, 0, h, t2)) {
            if (run.len() < 3) continue;
            for (int p : refPeaks(run.values)) {
                const double y = peakCentre(run, p);
                if (std::fabs(y - pts[c].y) > 0.8) supY[c].push_back(y);
            }
        }
    };
    // Left to right: refine columns without a point, or whose left neighbour is ambiguous.
    for (int c = 1; c < w; ++c)
        if (candidate(c) && (!(pts[c].y > 0) || supY[c - 1].size() > 1)) refine(c);
    // Right to left: refine columns still empty or holding a point, when the right neighbour has
    // candidates.
    for (int c = w - 2; c >= 0; --c)
        if (candidate(c) && (supY[c].empty() || pts[c].y > 0) && !supY[c + 1].empty()) refine(c);
    for (int c = 0; c < w; ++c)
        pts[c] = supY[c].size() == 1 ? tagQuarrinLaserPoint2d(c, supY[c][0]) : tagQuarrinLaserPoint2d();

    for (int s = 2; s < w;) {
        // A gap starts at an ambiguous column right after a single-candidate anchor a.
        if (supY[s].size() < 2 || supY[s - 1].size() != 1) {
            ++s;
            continue;
        }
        const int a = s - 1;
        const double ya = supY[a][0];
        int e = -1;
        bool anchoredBySlope = false;
        // e is the next single-candidate column, searching on until one lies within a slope of 0.4
        // rows per column from a; if none does, e is the last one found.
        for (int i = s + 1; i < w && !anchoredBySlope; ++i) {
            if (supY[i].size() != 1) continue;
            e = i;
            anchoredBySlope = std::fabs((supY[i][0] - ya) / (i - a)) <= 0.4;
        }
        // No single-candidate column to the right ends the filling.
        if (e < 0) break;
        const double ye = supY[e][0];
        for (int j = s; j < e; ++j) {
            const float t = static_cast<float>(j - a) / static_cast<float>(e - a);
            const float expected = static_cast<float>(ya + t * (ye - ya));
            float best = 1200.0f;
            double chosen = 0;
            for (double y : supY[j]) {
                const float d = static_cast<float>(std::fabs(y - expected));
                // The nearest candidate to the interpolated row wins, the later one on ties.
                // Example: rows 100 at column 10 and 104 at 14 expect 102 at column 12, so 101.5
                // beats 95.
                if (d <= best) {
                    best = d;
                    chosen = y;
                }
            }
            // A candidate 2 rows or more from the expected row leaves the column as it was.
            if (best < 2.0f) pts[j] = tagQuarrinLaserPoint2d(j, chosen);
        }
        // An end not anchored by slope finishes the filling after this gap.
        if (!anchoredBySlope) break;
        s = e + 1;
    }
    for (int c = 0; c < w; ++c) {
        pts[c].x += roi.x;
        mask[c] = pts[c].y > 0;
    }
}

inline void refFinefilter(uint8_t* screened, const uint8_t* thr, const int* labels, const int* runCount,
                          const std::vector<std::vector<int>>& vmi, int rows, int cols)
{
    using P = tagQuarrinLaserPoint2i;
    std::fill(screened, screened + static_cast<size_t>(rows) * cols, 0);
    // Reads outside the image give 0.
    auto V = [&](int r, int c) -> int {
        return r >= 0 && r < rows && c >= 0 && c < cols ? thr[static_cast<size_t>(r) * cols + c] : 0;
    };
    std::vector<P> ip(cols);
    // A column counts as chosen only when x > 0, so column 0 never does.
    auto chosen = [&](int c) { return ip[c].x > 0; };
    // Label-group rows of column c within 7 rows of y.
    auto near = [&](int c, int y) {
        std::vector<int> rows7;
        if (runCount[c] > 0)
            for (int idx : vmi[c])
                if (std::abs(idx - y) <= 7) rows7.push_back(idx);
        return rows7;
    };
    for (int c = 0; c < cols; ++c) {
        if (runCount[c] != 1) continue;
        int n = 0, sum = 0;
        for (int r = 0; r < rows; ++r)
            if (labels[static_cast<size_t>(r) * cols + c] > 0) {
                ++n;
                sum += r;
            }
        // Seeds are columns with exactly one group of at most 15 labelled pixels, at their
        // truncated mean row.
        if (n <= 15) ip[c] = P(c, n ? sum / n : 0);
    }
    std::vector<int> seg;
    // Segments of at most 30 columns, including the column that closed them, are erased; a segment
    // still open when a pass ends is kept.
    auto closeSegment = [&]() {
        if (seg.size() <= 30)
            for (int k : seg) ip[k] = P();
        seg.clear();
    };
    {
        P L;
        for (int c = 1; c < cols; ++c) {
            if (chosen(c - 1)) L = ip[c - 1];
            // A column is re-examined when it has groups or lies more than 8 rows from the last
            // chosen point L.
            if (runCount[c] > 0 || std::abs(ip[c].y - L.y) > 8) {
                const std::vector<int> cand = near(c, L.y);
                if (cand.size() == 1) {
                    ip[c] = P(c, cand[0]);
                    L = ip[c];
                } else if (V(L.y, c) > 0.8 * V(L.y, L.x)) {
                    ip[c] = P(c, L.y);
                    L = ip[c];
                }
            }
            seg.push_back(c);
            // A segment closes at an unchosen column or a jump of more than 10 rows from the
            // previous column.
            if (!chosen(c) || (ip[c - 1].y > 0 && std::abs(ip[c - 1].y - ip[c].y) > 10)) closeSegment();
        }
    }
    seg.clear();
    {
        P R;
        // The right-to-left pass looks only at columns with groups; among several candidates the
        // last one above the 80% test wins.
        for (int c = cols - 2; c >= 0; --c) {
            if (chosen(c + 1)) R = ip[c + 1];
            if (runCount[c] > 0) {
                const std::vector<int> cand = near(c, R.y);
                if (cand.size() == 1) {
                    ip[c] = P(c, cand[0]);
                    R = ip[c];
                } else {
                    for (int y : cand)
                        if (V(y, c) > 0.8 * V(R.y, R.x)) {
                            ip[c] = P(c, y);
                            R = ip[c];
                        }
                }
            }
            seg.push_back(c);
            if (!chosen(c) || (ip[c + 1].y > 0 && std::abs(ip[c + 1].y - ip[c].y) > 10)) closeSegment();
        }
    }
    // Interpolation reads only points chosen by the two passes, not ones it fills itself.
    const std::vector<P> before = ip;
    for (int c = 0; c + 1 < cols; ++c) {
        if (before[c].x > 0 || runCount[c] <= 0) continue;
        int l = c - 1, r = c + 1;
        while (l >= 0 && !(before[l].x > 0)) --l;
        while (r < cols && !(before[r].x > 0)) ++r;
        // Needs a chosen column to the right; with none on the left, L is a default point.
        if (r >= cols) continue;
        const P L = l < 0 ? P() : before[l], R = before[r];
        if (std::abs(L.y - R.y) > 19) continue;
        // Linear interpolation, truncated: L (10, 100) and R (20, 110) give row 104 at column 14.
        const float y = static_cast<float>(R.y - L.y) / static_cast<float>(R.x - L.x) * static_cast<float>(c - L.x) +
                        static_cast<float>(L.y);
        ip[c] = P(c, static_cast<int>(y));
    }
    for (int c = 0; c < cols; ++c) {
        // Chosen columns whose centre pixel exceeds 20 copy a 7-row band of thresholded pixels.
        if (!chosen(c) || V(ip[c].y, ip[c].x) <= 20) continue;
        for (int r = std::max(0, ip[c].y - 3); r <= std::min(rows - 1, ip[c].y + 3); ++r)
            screened[static_cast<size_t>(r) * cols + c] = thr[static_cast<size_t>(r) * cols + c];
    }
}

// ---- the extraction chain of each model and algorithm mode ---------------------------------------------------

using Model = SensorModel;

// The production working set, plus the test's own image, the prepared, label and screened images of the plain
// stages (the pipeline makes none of them) and the reference frame of the scalar chain. Every image is sized
// here, since the pipeline sizes only those of the chain it runs.
struct ChainBuffers : QuarrinLaserPipeline {
    // Test-only images: the camera copy, the frame-difference output and the fine filter's output.
    std::vector<uint8_t> image, prepared, screened;
    std::vector<int> flags;
    RefReferenceFrame refFrame;

    void resize(int w_, int h_)
    {
        QuarrinLaserPipeline::resize(w_, h_);
        const size_t n = static_cast<size_t>(w_) * h_;
        // blurred and thresholded are pipeline members, reset here so every chain finds them
        // sized.
        for (std::vector<uint8_t>* v : {&image, &blurred, &prepared, &thresholded, &screened}) v->assign(n, 0);
        flags.assign(n, 0);
    }
};

// The production chain; `in` is the camera image (changed in place only by RX12 mode 0, as in the pipeline).
inline void runChain(QuarrinLaserALGO& algo, Model m, int mode, uint8_t* in, ChainBuffers& b)
{
    // The pipeline's own extraction, for comparison with runReferenceChain.
    b.extract(algo, m, mode, in);
}

// The same chain on the plain references, every stage. Buffers are cleared first, as a caller of the plain
// rules must.
inline void runReferenceChain(QuarrinLaserALGO& algo, Model m, int mode, uint8_t* in, ChainBuffers& b)
{
    // Sizes come from the last resize(), which must match the image behind `in`.
    const int rows = b.h, cols = b.w;
    const size_t n = static_cast<size_t>(rows) * cols;
    const tagROIInfo& roi = algo.GetROIInfo();
    bool* mask = b.mask.get();
    std::fill(mask, mask + cols, false);
    b.pts.clear();
    // Chains that never write thresholded (mode 0 of RX11 and RX12) leave it all zero.
    std::fill(b.thresholded.begin(), b.thresholded.end(), 0);
    switch (m) {
    case Model::RX11:
        refGaussianBlur(in, b.blurred.data(), cols, rows, 3);
        if (mode == 0) {
            refCal2DPoint2(roi, mask, b.blurred.data(), b.pts, 70);
        } else {
            refOtsu2Image(b.thresholded.data(), b.flags.data(), b.blurred.data(), rows, cols, -10);
            // The labels are written over the threshold flags, so flags holds the label image from
            // here on.
            refCoarse(b.runCount.data(), b.flags.data(), b.thresholded.data(), b.vecMaxPoint, b.vecMaxIndex, rows,
                      cols, false);
            refFinefilter(b.screened.data(), b.thresholded.data(), b.flags.data(), b.runCount.data(), b.vecMaxIndex,
                          rows, cols);
            refCalLineCenter2(mask, b.screened.data(), b.pts, rows, cols, roi);
        }
        break;
    case Model::RX12:
        refGaussianBlur(in, b.blurred.data(), cols, rows, 3);
        if (mode == 0) {
            // The reference frame is dropped so a later mode-1 frame starts afresh; the camera
            // image is then squared and scaled in place, e.g. 200 becomes 40000 / 255 = 156.
            refCal2DPoint3(roi, mask, b.blurred.data(), b.pts);
            b.refFrame.off();
            for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(in[i] * in[i] / 255);
        } else {
            // The frame difference lands in prepared, which refOtsu3 may blank further around
            // glare.
            b.refFrame.on(b.blurred.data(), b.prepared.data(), n);
            refOtsu3(b.thresholded.data(), b.flags.data(), b.prepared.data(), rows, cols);
            refCoarse(b.runCount.data(), b.flags.data(), b.thresholded.data(), b.vecMaxPoint, b.vecMaxIndex, rows,
                      cols, true);
            refFinefilter(b.screened.data(), b.thresholded.data(), b.flags.data(), b.runCount.data(), b.vecMaxIndex,
                          rows, cols);
            refCalLineCenter2(mask, b.screened.data(), b.pts, rows, cols, roi);
        }
        break;
    case Model::RX13:
        // RX13 works on the raw image, unblurred: thresholds 140 and 140 in mode 0, 20 and 180
        // otherwise.
        refOtsu2Fixed(mode == 0 ? 140 : 20, b.thresholded.data(), in, n);
        refCal2DPoint1(roi, mask, b.thresholded.data(), b.pts, mode == 0 ? 140 : 180);
        break;
    // No stage runs; the cleared buffers stay empty.
    case Model::None: break;
    }
}

// Any model other than RX11 and RX12, None included, is named RX13.
inline const char* modelName(Model m) { return m == Model::RX11 ? "RX11" : (m == Model::RX12 ? "RX12" : "RX13"); }

}  // namespace extraction

#endif
