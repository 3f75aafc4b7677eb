// Image preparation: blur, Otsu thresholds, two-exposure merge, gray fusion, frame-to-frame preparation.
#include "algo/QuarrinLaserALGO.h"

#include "algo/QuarrinLaserALGOKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace qlalgo;

namespace {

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
    const int level = vectorLevel();
    const Blur3Span span = blur3SpanFor(level);
    const Blur3Row rowSpan = blur3RowFor(level);
    const Blur3Pair pair = blur3PairFor(level);
    const int w = roi_.w, h = roi_.h;
    const Blur3Fix& fix = blur3Fix();
    rowBuf_.resize(static_cast<size_t>(w) * 6);
    // In place, the first and the last output row overwrite the raw rows their column pass reads, and a
    // steep pixel's correction reads them again after the store: those two rows are read from copies.
    const uint8_t* top = src;
    const uint8_t* bottom = src + static_cast<size_t>(h - 1) * w;
    if (src == dst) {
        uint8_t* copies = rowBuf_.data() + static_cast<size_t>(w) * 4;
        std::memcpy(copies, top, w);
        std::memcpy(copies + w, bottom, w);
        top = copies;
        bottom = copies + w;
    }
    // GaussianBlur refuses a 3-tap kernel on images narrower than 3 columns.
    auto rowPass = [&](int r) {
        const uint8_t* s = src + static_cast<size_t>(r) * w;
        uint8_t* o = rowBuf_.data() + static_cast<size_t>(r % 4) * w;
        o[0] = static_cast<uint8_t>(blur3Pixel(s[0], s[0], s[1], fix));
        rowSpan(s, o + 1, w - 2, fix);
        o[w - 1] = static_cast<uint8_t>(blur3Pixel(s[w - 2], s[w - 1], s[w - 1], fix));
    };
    // Row r of the row pass lives in rowBuf_ row r % 4; the rows above and below the image are the raw edge
    // rows, without horizontal smoothing.
    auto passed = [&](int r) -> const uint8_t* {
        if (r < 0) return top;
        if (r >= h) return bottom;
        return rowBuf_.data() + static_cast<size_t>(r % 4) * w;
    };
    auto finish = [&](int r) {
        uint8_t* out = dst + static_cast<size_t>(r) * w;
        // Counted while the row is still in the cache.
        if (hist) counts.add(out, static_cast<size_t>(w), hist);
        if (work && work->track) {
            // Rows in pairs (a band starts on an even row): the extremes are loaded and stored once for two.
            if (r % 2 == 1)
                trackRows3(out - w, out, r - 1, w);
            else if (r + 1 == h)
                trackRows3(out, out, r, w);
        }
        // Source row r is read no more: the row passes of the rows after it ran before this.
        if (work && work->fuse) fuseSpan(work->fuse + static_cast<size_t>(r) * w, static_cast<size_t>(w));
        if (work && work->prepared) prepareRow(out, r, *work);
    };
    rowPass(0);
    int r = 0;
    if (pair) {
        for (; r + 1 < h; r += 2) {
            rowPass(r + 1);
            if (r + 2 < h) rowPass(r + 2);
            pair(passed(r - 1), passed(r), passed(r + 1), passed(r + 2), dst + static_cast<size_t>(r) * w,
                 dst + static_cast<size_t>(r + 1) * w, w, fix);
            finish(r);
            finish(r + 1);
        }
    }
    for (; r < h; ++r) {
        if (r + 1 < h) rowPass(r + 1);
        span(passed(r - 1), passed(r), passed(r + 1), dst + static_cast<size_t>(r) * w, w, fix);
        finish(r);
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
    const qlalgo::GlareBlock block = qlalgo::glareBlockFor(qlalgo::vectorLevel());
    for (int c0 = 0; c0 < cols; c0 += 64) {
        for (uint64_t ends = block(s + c0, len + c0, open + c0, std::min(64, cols - c0)); ends;
             ends &= ends - 1)
            glareClose(c0 + __builtin_ctzll(ends), r, rows, cols);
    }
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
    if (!img || !thresholded || w < 3 || h < 3) {
        // The blur refuses such an image: the three calls as they are.
        std::vector<uint8_t> b, pr;
        if (!blurred && thresholded) b.resize(n);
        if (!prepared && thresholded) pr.resize(n);
        uint8_t* bp = blurred ? blurred : b.data();
        uint8_t* pp = prepared ? prepared : pr.data();
        if (!img || !bp || !pp || !thresholded) return;
        GaussianBlur(img, bp, 3);
        CalcImageBuffer(bp, pp, true);
        Otsu3(thresholded, nullptr, pp, h, w, 20);
        return;
    }
    RowWork work;
    // Without a prepared image the threshold works in place.
    work.prepared = prepared ? prepared : thresholded;
    work.firstFrame = refFrame_.size() != n;
    // Without a blurred image its rows are the next reference frame as they come: the reference is read, not
    // copied over, and the blurred image is written once.
    work.nextRef = !blurred;
    if (work.nextRef) {
        refNext_.resize(n);
    } else if (work.firstFrame) {
        refFrame_.resize(n);
    }
    glareStart(w);
    colMin_.assign(w, 255);
    colMax_.assign(w, 0);
    blur3Fast(img, work.nextRef ? refNext_.data() : blurred, nullptr, &work);
    if (work.nextRef) refFrame_.swap(refNext_);
    otsu3Finish(thresholded, nullptr, work.prepared, h, w, true);
}

void QuarrinLaserALGO::prepareRow(const uint8_t* blurredRow, int r, const RowWork& work)
{
    const int w = roi_.w, h = roi_.h;
    const size_t o = static_cast<size_t>(r) * w;
    uint8_t* d = work.prepared + o;
    uint8_t* hi = colMax_.data();
    uint8_t* lo = colMin_.data();
    if (work.firstFrame) {
        std::memcpy(d, blurredRow, w);
        if (!work.nextRef) std::memcpy(refFrame_.data() + o, blurredRow, w);
        rowExtremes(d, hi, lo, static_cast<size_t>(w));
    } else if (work.nextRef) {
        qlalgo::prepareExtremesFrom(blurredRow, refFrame_.data() + o, d, hi, lo, static_cast<size_t>(w));
    } else {
        qlalgo::prepareExtremes(blurredRow, refFrame_.data() + o, d, hi, lo, static_cast<size_t>(w));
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
