// Line centres by column tracking.
#include "algo/QuarrinLaserALGO.h"
#include "algo/QuarrinLaserALGOKernels.h"

#include "CpuLevel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// ------------------------------------------------------------------------------------------------------------
// Line centres

void QuarrinLaserALGO::CalLineCenter(const int& column, const std::vector<int>& rows, const std::vector<int>& values,
                                     tagQuarrinLaserPoint2d& point, const int& rowOffset)
{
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
    double s = 0.0, m = 0.0;
    if (n <= 2048) {
        // Every partial sum of the double loop below is an integer under 2^53 here, so it is exact: integer
        // sums give the same bits without a chain of dependent floating-point adds.
        int64_t si = 0, mi = 0;
        for (int k = 0; k < n; ++k) {
            si += values[k];
            mi += static_cast<int64_t>(k) * values[k];
        }
        s = static_cast<double>(si);
        m = static_cast<double>(mi);
    } else {
        for (int k = 0; k < n; ++k) {
            s += values[k];
            m += static_cast<double>(k) * values[k];
        }
    }
    if (s != 0.0) point = tagQuarrinLaserPoint2d(column, firstRow + m / s);
}

void QuarrinLaserALGO::findpeaks(std::vector<int> data, std::vector<int>& locs, std::vector<int>& pks)
{
    peaksOf(data.data(), static_cast<int>(data.size()), locs, pks);
}

void QuarrinLaserALGO::peaksOf(const int* data, int n, std::vector<int>& locs, std::vector<int>& pks)
{
    locs.clear();
    pks.clear();
    for (int i = 1; i + 1 < n; ++i) {
        if (isPeak(data, i)) {
            locs.push_back(i);
            pks.push_back(data[i]);
        }
    }
}

float QuarrinLaserALGO::Subpixel(float x, float y, const uint8_t* img)
{
    const int w = roi_.w, h = roi_.h;
    if (w <= 0 || h <= 0 || !img) return 0.0f;
    // Clamped at the border: never reads outside the image.
    if (!(x >= 0.0f)) x = 0.0f;
    if (!(y >= 0.0f)) y = 0.0f;
    if (x > static_cast<float>(w - 1)) x = static_cast<float>(w - 1);
    if (y > static_cast<float>(h - 1)) y = static_cast<float>(h - 1);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(static_cast<int>(x + 1), w - 1), y1 = std::min(static_cast<int>(y + 1), h - 1);
    const float fx = x - x0, fy = y - y0;
    auto p = [&](int r, int c) { return static_cast<float>(img[static_cast<size_t>(r) * w + c]); };
    const float top = p(y0, x0) + (p(y0, x1) - p(y0, x0)) * fx;
    const float bottom = p(y1, x0) + (p(y1, x1) - p(y1, x0)) * fx;
    return top + (bottom - top) * fy;
}

void QuarrinLaserALGO::collectRuns(const uint8_t* img, int c, int r0, int r1, int threshold,
                                   std::vector<Run>& runs) const
{
    runs.clear();
    forEachStretch(c, r0, r1, threshold, [&](int s0, int s1) { appendRuns(img, c, s0, s1, threshold, runs); });
}

void QuarrinLaserALGO::appendRuns(const uint8_t* img, int c, int r0, int r1, int threshold,
                                  std::vector<Run>& runs) const
{
    const size_t w = static_cast<size_t>(roi_.w);
    // 64 rows at a time: the rows above the threshold as bits, with no branch per row, and the runs read
    // from the bits; a run reaching a chunk's end goes on into the next.
    for (int base = r0; base < r1; base += 64) {
        const int n = std::min(r1 - base, 64);
        uint64_t above = 0;
        const uint8_t* p = img + static_cast<size_t>(base) * w + c;
        for (int k = 0; k < n; ++k, p += w) above |= static_cast<uint64_t>(*p > threshold) << k;
        if ((above & 1) && !runs.empty() && runs.back().start + runs.back().len == base) {
            const uint64_t rest = above;
            const int len = rest == ~uint64_t(0) ? 64 : __builtin_ctzll(~rest);
            runs.back().len += len;
            above = len >= 64 ? 0 : above & ~((uint64_t(1) << len) - 1);
        }
        while (above) {
            const int s = __builtin_ctzll(above);
            const uint64_t rest = above >> s;
            const int len = rest == ~uint64_t(0) ? 64 : __builtin_ctzll(~rest);
            // Fields written in place: a whole Run built on the stack and copied is reloaded as one wide
            // word from two narrow stores, which stalls.
            Run& run = runs.emplace_back();
            run.start = base + s;
            run.len = len;
            above = s + len >= 64 ? 0 : above & ~((uint64_t(1) << (s + len)) - 1);
        }
    }
}

namespace {

// CalLineCenter over rows r0 .. r0 + n - 1 whose values value(k) gives, k = 0 .. n - 1. Every product and
// partial sum is a whole number far below 2^53, so integer sums converted once give the double sums bit for
// bit, without a conversion per row.
template <class Value>
double centreOf(Value value, int r0, int n, int rowOffset)
{
    int s = 0;
    int64_t m = 0;
    for (int k = 0; k < n; ++k) {
        const int v = value(k);
        s += v;
        m += static_cast<int64_t>(v) * (r0 + k);
    }
    return static_cast<double>(m) / s + rowOffset;
}

// The refinement's centres, in row order, of a column's rows rowBase .. rowBase + n - 1 held as bytes p[0 ..
// n - 1] whose comparisons sh holds: per run of rows above the threshold each peak as findpeaks finds it, its
// plateau and 3 rows either side clipped to the run. Rows from n on take no part; p[n .. 79] readable.
template <class Emit>
inline void centresOfShape(const qlalgo::ColumnShape& sh, const uint8_t* p, int n, int rowBase, int rowOffset,
                           qlalgo::WindowSums sums, Emit&& emit)
{
    const uint64_t a = n >= 64 ? sh.above : sh.above & ((uint64_t(1) << n) - 1);
    // A peak's row and both its neighbours lie in the run; it rises from the row before and the next row
    // does not rise from it.
    uint64_t peaks = a & (a << 1) & (a >> 1) & sh.rise & ~(sh.rise >> 1);
    // A plateau never leaves its run (a row equal to one above the threshold is above it); past the rows,
    // the run's end clips it.
    const uint64_t same = sh.flat;
    for (; peaks; peaks &= peaks - 1) {
        const int k = __builtin_ctzll(peaks);
        const int q = k + __builtin_ctzll(~(same >> (k + 1)));
        const uint64_t before = ~a & ((uint64_t(1) << k) - 1);
        const int first = before ? 64 - __builtin_clzll(before) : 0;
        const int last = k + __builtin_ctzll(~(a >> k)) - 1;
        const int lo = std::max(first, k - 3), hi = std::min(last, q + 3);
        const uint8_t* v = p + lo;
        if (hi - lo < 16) {
            // centreOf's integers, so the same centre.
            const uint32_t r = sums(v, hi - lo + 1);
            const int sum = static_cast<int>(r & 0xFFFF);
            const int64_t m = static_cast<int64_t>(r >> 16) + static_cast<int64_t>(sum) * (rowBase + lo);
            emit(static_cast<double>(m) / sum + rowOffset);
        } else {
            emit(centreOf([v](int i) { return static_cast<int>(v[i]); }, rowBase + lo, hi - lo + 1, rowOffset));
        }
    }
}

}  // namespace

double QuarrinLaserALGO::runCentre(const uint8_t* img, int c, int r0, int n) const
{
    const size_t w = static_cast<size_t>(roi_.w);
    const uint8_t* p = img + static_cast<size_t>(r0) * w + c;
    return centreOf([p, w](int k) { return static_cast<int>(p[k * w]); }, r0, n, roi_.y);
}

uint64_t QuarrinLaserALGO::readColumn(const uint8_t* img, int c, int r0, int n, int threshold, int* vals) const
{
    const size_t w = static_cast<size_t>(roi_.w);
    const uint8_t* p = img + static_cast<size_t>(r0) * w + c;
    uint64_t above = 0;
    for (int k = 0; k < n; ++k) {
        vals[k] = p[k * w];
        above |= static_cast<uint64_t>(vals[k] > threshold) << k;
    }
    return above;
}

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

void QuarrinLaserALGO::columnBounds(const uint8_t* img, int rows, int cols, const uint8_t* lowT)
{
    colB_.assign(cols, -1);
    colC_.assign(cols, -1);
    int* first = colB_.data();
    int* last = colC_.data();
    int r = 0;
#if defined(__SSE2__)
    // Rows as 16-bit lanes, eight columns to a vector: half the work of int lanes. The vector part covers
    // the columns of whole 16-column blocks; its bounds are widened to int at the end.
    const int vecCols = cols / 16 * 16;
    if (rows <= 32767 && vecCols > 0 && qlcpu::atLeast(qlcpu::CpuLevel::Sse2)) {
        colF16_.assign(vecCols, -1);
        colL16_.assign(vecCols, -1);
        int16_t* f16 = colF16_.data();
        int16_t* l16 = colL16_.data();
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i z = _mm_setzero_si128();
        for (int row = 0; row < rows; ++row) {
            const uint8_t* s = img + static_cast<size_t>(row) * cols;
            const __m128i vr = _mm_set1_epi16(static_cast<short>(row));
            // v > t  <=>  (v xor 0x80) > (t xor 0x80) as signed bytes.
            for (int c = 0; c < vecCols; c += 16) {
                const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)), bias);
                const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowT + c)), bias);
                const __m128i above = _mm_cmpgt_epi8(v, t);
                if (_mm_movemask_epi8(above) == 0) continue;
                const __m128i lane[2] = {_mm_unpacklo_epi8(above, above), _mm_unpackhi_epi8(above, above)};
                for (int q = 0; q < 2; ++q) {
                    __m128i* pf = reinterpret_cast<__m128i*>(f16 + c + 8 * q);
                    __m128i* pl = reinterpret_cast<__m128i*>(l16 + c + 8 * q);
                    const __m128i f = _mm_loadu_si128(pf), l = _mm_loadu_si128(pl);
                    const __m128i setF = _mm_and_si128(lane[q], _mm_cmplt_epi16(f, z));
                    _mm_storeu_si128(pf, _mm_or_si128(_mm_and_si128(setF, vr), _mm_andnot_si128(setF, f)));
                    _mm_storeu_si128(pl, _mm_or_si128(_mm_and_si128(lane[q], vr), _mm_andnot_si128(lane[q], l)));
                }
            }
            for (int c = vecCols; c < cols; ++c) {
                if (s[c] > lowT[c]) {
                    if (first[c] < 0) first[c] = row;
                    last[c] = row;
                }
            }
        }
        for (int c = 0; c < vecCols; ++c) {
            first[c] = f16[c];
            last[c] = l16[c];
        }
        r = rows;
    }
#endif
    if (r == 0 && rows <= 32767) {
        // The same in plain 16-bit lanes, without a branch per pixel, for the vectoriser.
        colF16_.assign(cols, -1);
        colL16_.assign(cols, -1);
        int16_t* f16 = colF16_.data();
        int16_t* l16 = colL16_.data();
        for (; r < rows; ++r) {
            const uint8_t* s = img + static_cast<size_t>(r) * cols;
            const int16_t row = static_cast<int16_t>(r);
            for (int c = 0; c < cols; ++c) {
                // Masks, not branches: all ones where the pixel is above, where no first row is set yet.
                const int16_t above = static_cast<int16_t>(-static_cast<int16_t>(s[c] > lowT[c]));
                const int16_t f = f16[c], l = l16[c];
                const int16_t setFirst = static_cast<int16_t>(above & (f >> 15));
                f16[c] = static_cast<int16_t>((row & setFirst) | (f & ~setFirst));
                l16[c] = static_cast<int16_t>((row & above) | (l & ~above));
            }
        }
        for (int c = 0; c < cols; ++c) {
            first[c] = f16[c];
            last[c] = l16[c];
        }
        return;
    }
    for (; r < rows; ++r) {
        const uint8_t* s = img + static_cast<size_t>(r) * cols;
        for (int c = 0; c < cols; ++c) {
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
    const int w = roi_.w, h = roi_.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    if (w > 0) std::memset(mask, 0, w);
    if (w <= 0 || h <= 0) return;
    const double H = threshold;
    int win, win34;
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
            const bool dark = v(g - 1, c) < H && v(g, c) < H && v(g + 1, c) < H;
            if (dark || !(v(g, c) > 0.9 * v(g, c - 1))) {
                tracking = false;
            } else {
                const int l = std::min(std::min(g + 2 * win34, h - 1) - g, g - std::max(0, g - win34));
                const int max3 = std::max(v(g - 1, c), std::max(v(g, c), v(g + 1, c)));
                const int level = static_cast<int>(std::max(H, max3 / 2.0));
                // CalLineCenter_new over the 2 l + 1 rows from g - l, the rows past a break being 0: the
                // integer sums it forms, formed as the walk goes.
                int64_t si = v(g, c), mi = static_cast<int64_t>(l) * v(g, c);
                for (int k = 1; k <= l; ++k) {
                    const int x = v(g + k, c);
                    if (x < level) break;
                    si += x;
                    mi += static_cast<int64_t>(l + k) * x;
                }
                for (int k = 1; k <= l; ++k) {
                    const int x = v(g - k, c);
                    if (x < level) break;
                    si += x;
                    mi += static_cast<int64_t>(l - k) * x;
                }
                const double s = static_cast<double>(si), m = static_cast<double>(mi);
                if (s != 0.0) pts[c] = tagQuarrinLaserPoint2d(c, (g - l) + m / s);
                mask[c] = true;
                g = static_cast<int>(pts[c].y + 0.5);
                continue;
            }
        }
        // Search from the top.
        if (useBounds && colB_[c] < 0) continue;
        for (int i = useBounds ? std::max(2, colB_[c]) : 2; i < h - win - 1; ++i) {
            const int x = v(i, c);
            if (!(x > H)) continue;
            const bool nb = v(i - 1, c + 1) > H || v(i, c + 1) > H || v(i + 1, c + 1) > H || v(i - 1, c) > H ||
                            v(i + 1, c) > H;
            if (!nb) continue;
            if (x < v(i - 1, c) && x < v(i + 1, c)) continue;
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
    for (auto& p : pts) {
        p.x += roi_.x;
        p.y += roi_.y;
    }
}

void QuarrinLaserALGO::bounds2Thresholds(int threshold, int cols)
{
    // Every search threshold is at least max(thr, column max / 2): rows outside the bounds never count.
    colFlag_.resize(cols);
    for (int c = 0; c < cols; ++c)
        colFlag_[c] = static_cast<uint8_t>(std::min(255, std::max(std::max(0, threshold), colMax_[c] / 2)));
}

void QuarrinLaserALGO::Cal2DPoint2(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts,
                                   const int& threshold)
{
    const int w = roi_.w, h = roi_.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    if (w > 0) std::memset(mask, 0, w);
    if (w <= 0 || h <= 0) return;
    columnMinMax(img, h, w);
    bounds2Thresholds(threshold, w);
    columnBounds(img, h, w, colFlag_.data());
    centres2(mask, img, pts, threshold);
}

void QuarrinLaserALGO::Cal2DPoint2Fused(bool* mask, const uint8_t* img, uint8_t* blurred,
                                        std::vector<tagQuarrinLaserPoint2d>& pts, int threshold)
{
    const int w = roi_.w, h = roi_.h;
    if (!img || !blurred || w < 3 || h < 3) {
        // The blur refuses such an image: the two calls as they are.
        GaussianBlur(img, blurred, 3);
        Cal2DPoint2(mask, blurred, pts, threshold);
        return;
    }
    pts.assign(w, tagQuarrinLaserPoint2d());
    std::memset(mask, 0, w);
    trackedBlur(img, blurred, nullptr);
    bounds2Thresholds(threshold, w);
    columnBoundsBanded(blurred, h, w, colFlag_.data());
    runBands_ = bandMax_.data();
    centres2(mask, blurred, pts, threshold);
    runBands_ = nullptr;
}

void QuarrinLaserALGO::trackedBlur(const uint8_t* img, uint8_t* blurred, uint8_t* fuse)
{
    const int w = roi_.w, h = roi_.h;
    const int bands = (h + kBand - 1) / kBand;
    bandMax_.resize(static_cast<size_t>(bands) * w);
    colMin_.assign(w, 255);
    RowWork work;
    work.track = true;
    work.fuse = fuse;
    blur3Fast(img, blurred, nullptr, &work);
    colMax_.assign(bandMax_.begin(), bandMax_.begin() + w);
    uint8_t* hi = colMax_.data();
    for (int b = 1; b < bands; ++b) {
        const uint8_t* m = bandMax_.data() + static_cast<size_t>(b) * w;
        for (int c = 0; c < w; ++c) hi[c] = std::max(hi[c], m[c]);
    }
}

void QuarrinLaserALGO::centres2(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts,
                                int threshold)
{
    const int w = roi_.w, h = roi_.h;
    std::vector<Run>& runs = runs_;
    bool tracking = false;
    int T = 0;
    auto windowOf = [&](int col, int& r0, int& r1) {
        const int rr = static_cast<int>(pts[col].y - roi_.y);
        r0 = std::max(0, rr - 12);
        r1 = std::min(rr + 12, h - 1);
    };
    auto setPoint = [&](int col, const Run& run) {
        pts[col] = tagQuarrinLaserPoint2d(col, runCentre(img, col, run.start, run.len));
    };
    // Without vector lanes a block costs more than the walks it saves.
    const bool lanes = qlalgo::vectorLevel() >= 1;
    const qlalgo::ColumnBits columnBits = qlalgo::columnBitsFor(qlalgo::vectorLevel());
    uint64_t laneBits[16];
    int laneC0 = 0, laneEnd = 0, laneT = -1, laneRow = 0, laneRows = 0;
    // The row of the centre of column rowCol, kept by the lane path.
    int row = 0, rowCol = -2;
    for (int c = 0; c < w; ++c) {
        if (!tracking) {
            T = std::max(T, static_cast<int>(colMax_[c]));
            T = std::max(threshold, T / 2);
            if (colB_[c] < 0)
                runs.clear();
            else
                collectRuns(img, c, colB_[c], colC_[c] + 1, T, runs);
            if (runs.size() != 1 || runs[0].len < 4 || runs[0].len > 19) continue;
            setPoint(c, runs[0]);
            tracking = true;
            for (int b = c - 1; b >= 0; --b) {
                if (!(pts[b + 1].y > 0) || pts[b].y > 0) continue;
                int r0, r1;
                windowOf(b + 1, r0, r1);
                collectRuns(img, b, r0, r1, T, runs);
                if (runs.empty()) break;
                const Run* pick = nullptr;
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
        if (rowCol == c - 1) {
            // The previous centre's row as windowOf finds it, without waiting on the division.
            r0 = std::max(0, row - 12);
            r1 = std::min(row + 12, h - 1);
        } else {
            windowOf(c - 1, r0, r1);
        }
        if (r0 >= r1) {
            tracking = false;
            continue;
        }
        if (lanes && T >= 0 && T <= 255) {
            // The window's rows as bits from the block of columns read in lanes; the block is read again
            // when the window leaves its rows, the columns end or the threshold changes.
            if (c >= laneEnd || T != laneT || r0 < laneRow || r1 > laneRow + laneRows) {
                laneRow = std::max(0, std::min(r0 - 20, h - 64));
                laneRows = std::min(64, h - laneRow);
                laneC0 = c;
                laneEnd = std::min(w, c + 16);
                laneT = T;
                columnBits(img + static_cast<size_t>(laneRow) * w + c, static_cast<size_t>(w), laneRows,
                           laneEnd - c, static_cast<uint8_t>(T), laneBits);
            }
            const int n = r1 - r0;
            const uint64_t win = (laneBits[c - laneC0] >> (r0 - laneRow)) & ((uint64_t(1) << n) - 1);
            const uint64_t starts = win & ~(win << 1);
            int s = -1;
            if (starts != 0 && (starts & (starts - 1)) == 0) {
                s = __builtin_ctzll(starts);
                if (__builtin_ctzll(~(win >> s)) > 19) s = -1;
            } else if (starts != 0) {
                // Exactly one run of four rows or more: one group of bits in `four`.
                const uint64_t four = win & (win >> 1) & (win >> 2) & (win >> 3);
                const uint64_t fours = four & ~(four << 1);
                if (fours != 0 && (fours & (fours - 1)) == 0) s = __builtin_ctzll(fours);
            }
            if (s < 0) {
                tracking = false;
                continue;
            }
            // centreOf's sums, so the same centre; and its whole rows, floor(m / sum): the centre's row,
            // since m / sum is an integer or at least 1 / sum from one, far more than the rounding.
            const int start = r0 + s, len = __builtin_ctzll(~(win >> s));
            const uint8_t* px = img + static_cast<size_t>(start) * w + c;
            int sum = 0, moment = 0;
            for (int k = 0; k < len; ++k) {
                const int v = px[static_cast<size_t>(k) * w];
                sum += v;
                moment += k * v;
            }
            const int64_t m = moment + static_cast<int64_t>(sum) * start;
            pts[c] = tagQuarrinLaserPoint2d(c, static_cast<double>(m) / sum + roi_.y);
            row = start + static_cast<int>(static_cast<unsigned>(moment) / static_cast<unsigned>(sum));
            rowCol = c;
            continue;
        }
        collectRuns(img, c, r0, r1, T, runs);
        const Run* pick = nullptr;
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
    for (int c = 0; c < w; ++c) {
        pts[c].x += roi_.x;
        mask[c] = pts[c].y > 0;
    }
}

template <class Emit>
void QuarrinLaserALGO::refinementOf(const uint8_t* img, int c,
                                    void (*shapeOf)(const uint8_t*, uint8_t, qlalgo::ColumnShape*), Emit&& emit)
{
    const int T2 = static_cast<int>((colMax_[c] + colMin_[c]) * 0.4);
    if (colB_[c] < 0) return;
    // The peaks of one run in order, as findpeaks lists them; vals[k] is row start + k.
    auto peaksOfRun = [&](const int* vals, int start, int len) {
        for (int p = 1; p + 1 < len; ++p) {
            if (!isPeak(vals, p)) continue;
            int q = p;
            while (q + 1 < len && vals[q + 1] == vals[p]) ++q;
            const int a = std::max(0, p - 3), b = std::min(len - 1, q + 3);
            const int* v = vals + a;
            emit(centreOf([v](int k) { return v[k]; }, start + a, b - a + 1, roi_.y));
        }
    };
    // Rows r0 .. r1 - 1 with no run crossing their ends: up to 64 rows are read once, the runs taken from
    // their bits; more are walked in runs.
    auto refineRows = [&](int r0, int r1) __attribute__((always_inline)) {
        const int n = r1 - r0;
        if (n <= 64 && shapeOf) {
            // The rows as bytes behind the byte the first row's rise test reads; bytes past them not taken.
            alignas(64) uint8_t bytes[160] = {};
            const size_t w = static_cast<size_t>(roi_.w);
            const uint8_t* px = img + static_cast<size_t>(r0) * w + c;
            for (int k = 0; k < n; ++k) bytes[64 + k] = px[k * w];
            qlalgo::ColumnShape sh;
            shapeOf(bytes + 64, static_cast<uint8_t>(T2), &sh);
            centresOfShape(sh, bytes + 64, n, r0, roi_.y, qlalgo::windowSumsFor(qlalgo::vectorLevel()), emit);
            return;
        }
        if (n <= 64) {
            int vals[64];
            uint64_t above = readColumn(img, c, r0, n, T2, vals);
            while (above) {
                const int s = __builtin_ctzll(above);
                const uint64_t rest = above >> s;
                const int len = rest == ~uint64_t(0) ? 64 : __builtin_ctzll(~rest);
                if (len >= 3) peaksOfRun(vals + s, r0 + s, len);
                above = s + len >= 64 ? 0 : above & ~((uint64_t(1) << (s + len)) - 1);
            }
            return;
        }
        runs_.clear();
        appendRuns(img, c, r0, r1, T2, runs_);
        const int w = roi_.w;
        for (const Run& run : runs_) {
            if (run.len < 3) continue;
            vals_.resize(run.len);
            for (int k = 0; k < run.len; ++k) vals_[k] = img[static_cast<size_t>(run.start + k) * w + c];
            peaksOfRun(vals_.data(), run.start, run.len);
        }
    };
    const int r0 = colB_[c], r1 = colC_[c] + 1;
    // The usual column is read whole; a longer one (a glint far from the line) by its stretches of bright
    // bands.
    if (r1 - r0 <= 64)
        refineRows(r0, r1);
    else
        forEachStretch(c, r0, r1, T2, refineRows);
}

void QuarrinLaserALGO::refineColumn(const uint8_t* img, int c, const std::vector<tagQuarrinLaserPoint2d>& pts)
{
    refinementOf(img, c, qlalgo::ColumnShapeOf(nullptr), [&](double y) {
        if (std::fabs(y - pts[c].y) > 0.8) supY_[c].push_back(y);
    });
}

void QuarrinLaserALGO::refinementInLanes(const uint8_t* img, int H)
{
    const int w = roi_.w, h = roi_.h;
    const size_t stride = static_cast<size_t>(w);
    const int level = qlalgo::vectorLevel();
    const qlalgo::ColumnsOf columnsOf = qlalgo::columnsOfFor(level);
    const qlalgo::ColumnShapeOf shapeOf = qlalgo::columnShapeFor(level);
    const qlalgo::WindowSums sums = qlalgo::windowSumsFor(level);
    refFrom_.resize(static_cast<size_t>(w) + 1);
    refY_.clear();
    // 16 columns laid out one after another, 64 bytes each, behind the byte the first one's rise test reads.
    // Bytes past a column's rows are never taken.
    alignas(64) uint8_t block[64 + 16 * 64 + 16] = {};
    uint8_t* const cols = block + 64;
    auto emit = [this](double y) { refY_.push_back(y); };
    // A block whose columns reach further (a second line, glints) by the stretches of bands in which one of
    // them has a pixel above its threshold: no run of any of them crosses the bands between. Up to eight
    // stretches of up to 64 rows each, laid out with the comparisons of the columns bright in them; otherwise
    // column by column.
    constexpr int kStretches = 8;
    alignas(64) uint8_t stretchCols[kStretches][64 + 16 * 64 + 16] = {};
    auto banded = [&](int c0) {
        int T2s[16];
        unsigned cand = 0;
        int bLo = h, bHi = -1;
        for (int j = 0; j < 16; ++j) {
            const int c = c0 + j;
            T2s[j] = static_cast<int>((colMax_[c] + colMin_[c]) * 0.4);
            if (!(colMax_[c] > H) || colB_[c] < 0) continue;
            cand |= 1u << j;
            bLo = std::min(bLo, colB_[c] / kBand);
            bHi = std::max(bHi, colC_[c] / kBand);
        }
        if (cand == 0) return false;
        // The candidates with a pixel above their threshold in band b, as bits.
        auto active = [&](int b) {
            const uint8_t* m = runBands_ + static_cast<size_t>(b) * stride + c0;
            unsigned bits = 0;
            for (int j = 0; j < 16; ++j) bits |= static_cast<unsigned>(m[j] > T2s[j]) << j;
            return bits & cand;
        };
        int from[kStretches], to[kStretches], k = 0;
        unsigned bright[kStretches];
        for (int b = bLo; b <= bHi;) {
            while (b <= bHi && active(b) == 0) ++b;
            if (b > bHi) break;
            const int first = b;
            unsigned any = 0, bits;
            while (b <= bHi && (bits = active(b)) != 0) {
                any |= bits;
                ++b;
            }
            if (k == kStretches) return false;
            from[k] = first * kBand;
            to[k] = std::min(h, b * kBand);
            bright[k] = any;
            if (to[k] - from[k] > 64) return false;
            ++k;
        }
        qlalgo::ColumnShape shapes[kStretches][16];
        for (int i = 0; i < k; ++i) {
            uint8_t* lanes = stretchCols[i] + 64;
            columnsOf(img + static_cast<size_t>(from[i]) * stride + c0, stride, to[i] - from[i], 16, lanes);
            for (unsigned m = bright[i]; m; m &= m - 1) {
                const int j = __builtin_ctz(m);
                shapeOf(lanes + j * 64, static_cast<uint8_t>(T2s[j]), &shapes[i][j]);
            }
        }
        for (int j = 0; j < 16; ++j) {
            refFrom_[c0 + j] = static_cast<int>(refY_.size());
            if (!((cand >> j) & 1)) continue;
            for (int i = 0; i < k; ++i)
                if ((bright[i] >> j) & 1)
                    centresOfShape(shapes[i][j], stretchCols[i] + 64 + j * 64, to[i] - from[i], from[i], roi_.y,
                                   sums, emit);
        }
        return true;
    };
    for (int c0 = 0; c0 < w; c0 += 16) {
        const int n = std::min(16, w - c0);
        // Rows outside a column's bounds are never above its threshold: the block reads the rows of all its
        // narrow columns' bounds, each column takes its runs from them.
        int lo = h, hi = -1;
        for (int c = c0; c < c0 + n; ++c) {
            if (colMax_[c] > H && colB_[c] >= 0 && colC_[c] - colB_[c] < 64) {
                lo = std::min(lo, colB_[c]);
                hi = std::max(hi, colC_[c]);
            }
        }
        const bool together = n == 16 && hi >= 0 && hi - lo < 64;
        if (!together && n == 16 && runBands_ && banded(c0)) continue;
        int rows = 0;
        if (together) {
            // Whole 16-row steps, which the layout does in lanes; the rows added lie outside every bound.
            rows = std::min(std::min(64, h), (hi - lo + 16) / 16 * 16);
            lo = std::max(0, std::min(lo, h - rows));
            columnsOf(img + static_cast<size_t>(lo) * stride + c0, stride, rows, 16, cols);
        }
        // The thresholds and comparisons of all columns first, so that no column's centres wait on the bytes
        // just laid out.
        qlalgo::ColumnShape shapes[16];
        int T2s[16];
        for (int j = 0; j < n; ++j) {
            const int c = c0 + j;
            // At most 0.8 of 255: a byte.
            T2s[j] = static_cast<int>((colMax_[c] + colMin_[c]) * 0.4);
            if (together) shapeOf(cols + j * 64, static_cast<uint8_t>(T2s[j]), &shapes[j]);
        }
        for (int c = c0; c < c0 + n; ++c) {
            refFrom_[c] = static_cast<int>(refY_.size());
            if (!(colMax_[c] > H) || colB_[c] < 0) continue;
            if (together && colC_[c] - colB_[c] < 64) {
                centresOfShape(shapes[c - c0], cols + (c - c0) * 64, rows, lo, roi_.y, sums, emit);
                continue;
            }
            refinementOf(img, c, shapeOf, emit);
        }
    }
    refFrom_[w] = static_cast<int>(refY_.size());
}

void QuarrinLaserALGO::bounds3Thresholds(int H, int cols)
{
    colFlag_.resize(cols);
    for (int c = 0; c < cols; ++c) {
        const int ts = std::max(H, colMax_[c] / 2);
        const int t2 = static_cast<int>((colMax_[c] + colMin_[c]) * 0.4);
        colFlag_[c] = static_cast<uint8_t>(std::min(ts, t2));
    }
}

void QuarrinLaserALGO::columnBoundsBanded(const uint8_t* img, int rows, int cols, const uint8_t* lowT)
{
    colB_.assign(cols, -1);
    colC_.assign(cols, -1);
    int* first = colB_.data();
    int* last = colC_.data();
    const int bands = (rows + kBand - 1) / kBand;
    const uint8_t* bm = bandMax_.data();
    const bool sse2 = qlcpu::atLeast(qlcpu::CpuLevel::Sse2);
    // Columns c0 .. c0 + n - 1 whose band b holds a pixel above lowT, as bits.
    // Columns c0 .. c0 + n - 1 of the row m (of band maxima or of pixels) above lowT, as bits.
    auto aboveAt = [&](const uint8_t* m, int c0, int n) {
#if defined(__SSE2__)
        if (n == 16 && sse2) {
            const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), bias);
            const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowT + c0)), bias);
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, t)));
        }
#endif
        unsigned bits = 0;
        for (int k = 0; k < n; ++k) bits |= static_cast<unsigned>(m[k] > lowT[c0 + k]) << k;
        return bits;
    };
    auto above = [&](int b, int c0, int n) { return aboveAt(bm + static_cast<size_t>(b) * cols + c0, c0, n); };
    // The first (or last) row of each column of `left` in the band: the block's rows read across its columns,
    // so a row serves all of them and a column costs no walk of its own.
    auto rowOfBand = [&](int b, int c0, int n, unsigned left, bool down, int* out) {
        const int top = b * kBand, bottom = std::min(rows, top + kBand) - 1;
        for (int r = down ? top : bottom; left; r += down ? 1 : -1) {
            unsigned hit = aboveAt(img + static_cast<size_t>(r) * cols + c0, c0, n) & left;
            left &= ~hit;
            for (; hit; hit &= hit - 1) out[c0 + __builtin_ctz(hit)] = r;
        }
    };
    for (int c0 = 0; c0 < cols; c0 += 16) {
        const int n = std::min(16, cols - c0);
        const unsigned all = n == 16 ? 0xFFFFu : (1u << n) - 1;
        unsigned pending = all;
        for (int b = 0; b < bands && pending; ++b) {
            const unsigned m = above(b, c0, n) & pending;
            pending &= ~m;
            if (m) rowOfBand(b, c0, n, m, true, first);
        }
        // The columns with a first row have a last one; the others have neither.
        pending = all & ~pending;
        for (int b = bands - 1; b >= 0 && pending; --b) {
            const unsigned m = above(b, c0, n) & pending;
            pending &= ~m;
            if (m) rowOfBand(b, c0, n, m, false, last);
        }
    }
}

namespace {

// The gray value that the contrast curve maps to 50.
int cal3Level() { return static_cast<int>(255.0f * std::sqrt(50.0f / 255.0f)); }

// A window's one run of four rows or more above the threshold (bit i of `above`: row i is above; the bits past
// the window clear): its first row and length. False when the window holds no such run or several.
inline bool oneRunOfFour(uint32_t above, int& start, int& length)
{
    // Bit i of four: rows i .. i + 3 all above, so each run of 4 rows or more leaves one group of bits.
    const uint32_t four = above & (above >> 1) & (above >> 2) & (above >> 3);
    const uint32_t starts = four & ~(four << 1);
    if (starts == 0 || (starts & (starts - 1)) != 0) return false;
    start = __builtin_ctz(starts);
    length = __builtin_ctz(~(above >> start));
    return true;
}

}  // namespace

void QuarrinLaserALGO::Cal2DPoint3(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts)
{
    const int w = roi_.w, h = roi_.h;
    pts.assign(std::max(0, w), tagQuarrinLaserPoint2d());
    if (w > 0) std::memset(mask, 0, w);
    if (w <= 0 || h <= 0) return;
    const int H = cal3Level();
    columnMinMax(img, h, w);
    // Search and refinement thresholds are at least this low bound: rows outside the bounds never count.
    bounds3Thresholds(H, w);
    columnBounds(img, h, w, colFlag_.data());
    centres3(mask, img, pts, H);
}

void QuarrinLaserALGO::Cal2DPoint3Fused(bool* mask, uint8_t* img, uint8_t* blurred,
                                        std::vector<tagQuarrinLaserPoint2d>& pts)
{
    const int w = roi_.w, h = roi_.h;
    if (!img || !blurred || w < 3 || h < 3) {
        // The blur refuses such an image: the three calls as they are.
        GaussianBlur(img, blurred, 3);
        Cal2DPoint3(mask, blurred, pts);
        if (img) CalFuse(img);
        return;
    }
    pts.assign(w, tagQuarrinLaserPoint2d());
    std::memset(mask, 0, w);
    const int H = cal3Level();
    trackedBlur(img, blurred, img);
    bounds3Thresholds(H, w);
    columnBoundsBanded(blurred, h, w, colFlag_.data());
    runBands_ = bandMax_.data();
    centres3(mask, blurred, pts, H);
    runBands_ = nullptr;
}

void QuarrinLaserALGO::centres3(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts, int H)
{
    const int w = roi_.w, h = roi_.h;
    auto isCand = [&](int c) { return colMax_[c] > H; };
    auto v = [&](int r, int c) -> int { return img[static_cast<size_t>(r) * w + c]; };
    std::vector<Run>& runs = runs_;
    // Without vector lanes a block costs more than the walks it saves.
    const bool lanes = qlalgo::vectorLevel() >= 1;
    const qlalgo::ColumnsOf columnsOf = qlalgo::columnsOfFor(qlalgo::vectorLevel());
    const qlalgo::Above32 above32 = qlalgo::above32For(qlalgo::vectorLevel());
    const qlalgo::ColumnShapeOf shapeOf = qlalgo::columnShapeFor(qlalgo::vectorLevel());
    const qlalgo::WindowSums sums = qlalgo::windowSumsFor(qlalgo::vectorLevel());
    // 16 columns of 64 rows behind the byte the first one's rise test reads, and room for a window's 32-byte
    // read from a last column's last rows.
    alignas(64) uint8_t lanes64[64 + 16 * 64 + 32] = {};
    uint8_t* const laneCols = lanes64 + 64;
    int laneC0 = 0, laneEnd = 0, laneRow = 0, laneRows = 0;
    // The tracking threshold of each pixel value, (int)(0.8 * v), without a conversion on the column chain.
    static const auto kTrack = [] {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(static_cast<int>(0.8 * v));
        return t;
    }();
    // The row of the centre of column rowCol, kept by the lane path.
    int row = 0, rowCol = -2;
    bool tracking = false;
    for (int c = 0; c < w; ++c) {
        if (!isCand(c)) continue;
        if (!tracking) {
            const int T = std::max(H, colMax_[c] / 2);
            if (colB_[c] < 0) continue;
            const int r0 = colB_[c], n = colC_[c] + 1 - r0;
            if (n <= 64) {
                // The usual column: its bright rows read once, the runs taken from their bits.
                int vals[64];
                const uint64_t above = readColumn(img, c, r0, n, T, vals);
                if (above == 0) continue;
                const int s = __builtin_ctzll(above);
                const uint64_t rest = above >> s;
                const int len = rest == ~uint64_t(0) ? 64 : __builtin_ctzll(~rest);
                const bool single = s + len >= 64 || (rest >> len) == 0;
                if ((single && len >= 4 && len <= 19) || c < 100 || c > w - 100) {
                    const int* pv = vals + s;
                    pts[c] = tagQuarrinLaserPoint2d(c, centreOf([pv](int k) { return pv[k]; }, r0 + s, len, roi_.y));
                    tracking = true;
                }
                continue;
            }
            collectRuns(img, c, r0, colC_[c] + 1, T, runs);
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
        if (c == 0 || !(pts[c - 1].y > 0)) {
            tracking = false;
            continue;
        }
        // The previous centre's row as the cast finds it, without waiting on the division when the lane path
        // kept it.
        const int r0c = rowCol == c - 1 ? row : static_cast<int>(pts[c - 1].y - roi_.y);
        const int r0 = std::max(0, r0c - 12), r1 = std::min(r0c + 12, h - 1);
        if (r0 >= r1 || r0c < 0 || r0c >= h) {
            tracking = false;
            continue;
        }
        const int T = kTrack[v(r0c, c)];
        // Each column waits on the one before: the window (at most 24 rows) is read once into registers and
        // bits, and its runs, their count and the peak come from those, with no list in memory.
        const int n = r1 - r0;
        int win[24];
        uint32_t above = 0;
        if (lanes) {
            // The window from a block of 16 columns laid out column by column (read again when the window
            // leaves its rows or the columns end): its rows are contiguous, tested in one compare.
            if (c >= laneEnd || r0 < laneRow || r1 > laneRow + laneRows) {
                laneRow = std::max(0, std::min(r0 - 20, h - 64));
                laneRows = std::min(64, h - laneRow);
                laneC0 = c;
                laneEnd = std::min(w, c + 16);
                columnsOf(img + static_cast<size_t>(laneRow) * w + c, static_cast<size_t>(w), laneRows,
                          laneEnd - c, laneCols);
            }
            const uint8_t* colTop = laneCols + (c - laneC0) * 64;
            const int o = r0 - laneRow;
            const uint8_t* col = colTop + o;
            const uint32_t nmask = (uint32_t(1) << n) - 1;
            above = above32(col, static_cast<uint8_t>(T)) & nmask;
            int s = 0, len = 0;
            if (!oneRunOfFour(above, s, len)) {
                tracking = false;
                continue;
            }
            const uint32_t run = static_cast<uint32_t>(((uint64_t(1) << len) - 1) << s);
            // The rows' rises and plateaus, which do not depend on the threshold.
            qlalgo::ColumnShape sh;
            shapeOf(colTop, 0, &sh);
            const uint32_t rise = static_cast<uint32_t>(sh.rise >> o), flat = static_cast<uint32_t>(sh.flat >> o);
            // findpeaks over the run: the row and both its neighbours in it, rising into it, not out of it.
            uint32_t peaks = run & (run << 1) & (run >> 1) & rise & ~(rise >> 1);
            if (peaks == 0) {
                tracking = false;
                continue;
            }
            // The highest, the first one of several equal.
            int p = __builtin_ctz(peaks);
            for (peaks &= peaks - 1; peaks; peaks &= peaks - 1) {
                const int k = __builtin_ctz(peaks);
                if (col[k] > col[p]) p = k;
            }
            // Its plateau never leaves the run (clipped to it below); 3 rows either side.
            const int q = p + __builtin_ctz(~(flat >> (p + 1)));
            const int a = std::max(s, p - 3), b = std::min(s + len - 1, q + 3);
            // centreOf's sums, so the same centre; and its whole rows, floor(m / sum): the centre's row, since
            // m / sum is an integer or at least 1 / sum from one, far more than the rounding.
            int sum = 0, moment = 0;
            if (b - a < 16) {
                const uint32_t r = sums(col + a, b - a + 1);
                sum = static_cast<int>(r & 0xFFFF);
                moment = static_cast<int>(r >> 16);
            } else {
                for (int k = 0; k <= b - a; ++k) {
                    const int x = col[a + k];
                    sum += x;
                    moment += k * x;
                }
            }
            const int start = r0 + a;
            const int64_t m = moment + static_cast<int64_t>(sum) * start;
            pts[c] = tagQuarrinLaserPoint2d(c, static_cast<double>(m) / sum + roi_.y);
            row = start + static_cast<int>(static_cast<unsigned>(moment) / static_cast<unsigned>(sum));
            rowCol = c;
            continue;
        } else {
            // Four interleaved accumulators: the rows' tests do not wait on one another.
            uint32_t acc[4] = {0, 0, 0, 0};
            const uint8_t* px = img + static_cast<size_t>(r0) * w + c;
            int k = 0;
            for (; k + 4 <= n; k += 4) {
                for (int j = 0; j < 4; ++j) {
                    win[k + j] = px[static_cast<size_t>(k + j) * w];
                    acc[j] |= static_cast<uint32_t>(win[k + j] > T) << (k + j);
                }
            }
            for (; k < n; ++k) {
                win[k] = px[static_cast<size_t>(k) * w];
                acc[0] |= static_cast<uint32_t>(win[k] > T) << k;
            }
            above = acc[0] | acc[1] | acc[2] | acc[3];
        }
        int s = 0, len = 0;
        if (!oneRunOfFour(above, s, len)) {
            tracking = false;
            continue;
        }
        const int* vals = win + s;
        // The highest peak findpeaks would list, the first one of several equal: the largest key, value
        // first, then the earlier position.
        int best = -1;
        for (int i = 1; i + 1 < len; ++i) {
            const int key = isPeak(vals, i) ? vals[i] * 32 + (31 - i) : -1;
            best = std::max(best, key);
        }
        if (best < 0) {
            tracking = false;
            continue;
        }
        const int p = 31 - (best & 31);
        int q = p;
        while (q + 1 < len && vals[q + 1] == vals[p]) ++q;
        const int a = std::max(0, p - 3), b = std::min(len - 1, q + 3);
        const int* pv = vals + a;
        pts[c] = tagQuarrinLaserPoint2d(c, centreOf([pv](int k) { return pv[k]; }, r0 + s + a, b - a + 1, roi_.y));
    }

    supY_.resize(w);
    for (int c = 0; c < w; ++c) {
        supY_[c].clear();
        if (pts[c].y > 0) supY_[c].push_back(pts[c].y);
    }
    // A column refined twice gets the same centres twice (pts does not change in between): the second time
    // they are copied, not walked again. refined_[c]: how many the first time, -1 when not refined.
    // With vector lanes every candidate's centres are found at once, 16 columns at a time; the passes then
    // take them from the list.
    if (lanes) refinementInLanes(img, H);
    auto refine = [&](int c) {
        if (!lanes) return refineColumn(img, c, pts);
        const double y0 = pts[c].y;
        for (int k = refFrom_[c]; k < refFrom_[c + 1]; ++k)
            if (std::fabs(refY_[k] - y0) > 0.8) supY_[c].push_back(refY_[k]);
    };
    refined_.assign(w, -1);
    for (int c = 1; c < w; ++c) {
        if (isCand(c) && (!(pts[c].y > 0) || supY_[c - 1].size() > 1)) {
            const size_t before = supY_[c].size();
            refine(c);
            refined_[c] = static_cast<int>(supY_[c].size() - before);
        }
    }
    for (int c = w - 2; c >= 0; --c) {
        if (!(isCand(c) && (supY_[c].empty() || pts[c].y > 0) && !supY_[c + 1].empty())) continue;
        if (refined_[c] < 0) {
            refine(c);
            continue;
        }
        std::vector<double>& ys = supY_[c];
        const size_t from = ys.size() - static_cast<size_t>(refined_[c]);
        for (int k = 0; k < refined_[c]; ++k) {
            const double y = ys[from + k];
            ys.push_back(y);
        }
    }
    for (int c = 0; c < w; ++c) {
        pts[c] = supY_[c].size() == 1 ? tagQuarrinLaserPoint2d(c, supY_[c][0]) : tagQuarrinLaserPoint2d();
    }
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
        s = e + 1;
    }
    for (int c = 0; c < w; ++c) {
        pts[c].x += roi_.x;
        mask[c] = pts[c].y > 0;
    }
}
