// Run screening: coarse and fine filters, centres of the screened runs.
#include "algo/QuarrinLaserALGO.h"

#include "CpuLevel.h"
#include "algo/QuarrinLaserALGOKernels.h"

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

// Calls onRun(c, start, len) for every vertical run of nonzero pixels inside rows [r0, r1), when it ends.
// Runs of one column come in top-to-bottom order. onRun may change pixels of the run it is given.
template <class F>
void forEachVerticalRun(const uint8_t* img, int rows, int cols, int r0, int r1, std::vector<int>& start,
                        std::vector<uint64_t>& rowBits, F&& onRun)
{
    if (r0 >= r1 || cols <= 0 || rows <= 0) return;
    start.assign(cols, 0);
    const int words = (cols + 63) / 64;
    // A row's bits are taken before any run ending on it is handed out, and onRun changes only rows above.
    rowBits.assign(2 * static_cast<size_t>(words), 0);
    uint64_t* prev = rowBits.data();
    uint64_t* cur = prev + words;
    const qlalgo::RowNonzero nonzero = qlalgo::rowNonzeroFor(qlalgo::vectorLevel());
    for (int r = r0; r < r1; ++r) {
        nonzero(img + static_cast<size_t>(r) * cols, cols, cur);
        for (int w = 0; w < words; ++w) {
            const uint64_t now = cur[w], before = prev[w];
            if (now == before) continue;
            // Starts first, then ends: a column has one or the other in a row, so the order within the row
            // changes nothing, and neither loop branches on which kind an edge is.
            for (uint64_t s = now & ~before; s; s &= s - 1) start[w * 64 + __builtin_ctzll(s)] = r;
            for (uint64_t e = before & ~now; e; e &= e - 1) {
                const int cc = w * 64 + __builtin_ctzll(e);
                onRun(cc, start[cc], r - start[cc]);
            }
        }
        std::swap(prev, cur);
    }
    const uint8_t* last = img + static_cast<size_t>(r1 - 1) * cols;
    for (int c = 0; c < cols; ++c) {
        if (last[c] != 0) onRun(c, start[c], r1 - start[c]);
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------------------
// Run screening

void QuarrinLaserALGO::coarseStart(int* runCount, std::vector<std::vector<int>>& vecMaxPoint,
                                   std::vector<std::vector<int>>& vecMaxIndex, int cols)
{
    std::fill(runCount, runCount + cols, 0);
    colPieces_.assign(cols, 0);
    vecMaxPoint.resize(cols);
    vecMaxIndex.resize(cols);
    for (int c = 0; c < cols; ++c) {
        vecMaxPoint[c].clear();
        vecMaxIndex[c].clear();
    }
}

// Labels, peaks and trimming of one run, then (regroup) its regrouping. A run's work reads and writes only
// its own rows of its own column, so doing the parts run by run gives what doing each part over the whole
// image gives. Every row of the run gets its label written (0 included): the caller need not clear them.
void QuarrinLaserALGO::coarseRun(const CoarseRun& k, int c, int s, int len)
{
    uint8_t* img = k.img;
    const int rows = k.rows, cols = k.cols;
    auto V = [&](int r) -> int { return img[static_cast<size_t>(r) * cols + c]; };
    auto L = [&](int r) -> int& { return k.labels[static_cast<size_t>(r - s) * k.stride]; };
    std::vector<int>& maxIndex = (*k.vecMaxIndex)[c];
    std::vector<int>& maxPoint = (*k.vecMaxPoint)[c];
    // With regrouping the peak rows of the pieces are replaced by those of the groups.
    int& pieces = k.regroup ? colPieces_[c] : k.runCount[c];

    // Part A: pieces and their peaks.
    if (len <= 3) {
        const int label = ++pieces;
        int best = -1, bestRow = s;
        for (int r = s; r < s + len; ++r) {
            L(r) = label;
            if (V(r) > best) {
                best = V(r);
                bestRow = r;
            }
        }
        maxPoint.push_back(best);
        if (!k.regroup) maxIndex.push_back(bestRow);
    } else {
        // Every row written, the count advanced by the test: no branch on noise, no growth check per peak.
        if (locs_.size() < static_cast<size_t>(len)) locs_.resize(static_cast<size_t>(len));
        int* locs = locs_.data();
        int P = 0;
        for (int j = 1; j <= len - 2; ++j) {
            const int a = V(s + j - 1), b = V(s + j), d = V(s + j + 1);
            locs[P] = s + j;
            P += (a < b) & (b >= d);
        }
        if (P == 0) {
            for (int r = s; r < s + len; ++r) L(r) = 0;
        } else {
            // Two peaks or more leave the run's last row unlabelled.
            if (P > 1) L(s + len - 1) = 0;
            for (int j = 0; j < P; ++j) {
                const int r0 = (j == 0) ? s : locs[j] - 1;
                const int r1 = (P == 1) ? s + len : (j == P - 1 ? s + len - 1 : locs[j + 1] - 1);
                const int label = ++pieces;
                for (int r = r0; r < r1; ++r) L(r) = label;
                const int pk = V(locs[j]);
                maxPoint.push_back(pk);
                if (k.regroup) continue;
                int64_t sum = 0;
                int n = 0;
                for (int r = r0; r < r1; ++r)
                    if (V(r) == pk) {
                        sum += r;
                        ++n;
                    }
                maxIndex.push_back(static_cast<int>(sum / n));
            }
        }
    }

    // Part B: trimming, on the run as cut to rows 1 .. rows - 2.
    const int f = std::max(s, 1), l = std::min(s + len - 1, rows - 2);
    if (f <= l) {
        int m = f;
        for (int r = f + 1; r <= l; ++r)
            if (V(r) > V(m)) m = r;
        const int top = V(m);
        auto trim = [&](int r, int below) {
            if (top - V(r) > below) {
                img[static_cast<size_t>(r) * cols + c] = 0;
                L(r) = 0;
            }
        };
        if (m > f) {
            int stop = -1;
            for (int j = 1; m - j >= f; ++j)
                if (std::abs(V(m - j) - top) > 40 || j == 6) {
                    stop = m - j;
                    break;
                }
            if (stop >= 0)
                for (int r = f; r <= stop; ++r) trim(r, k.upTrim);
        }
        if (m < l) {
            int stop = -1;
            for (int j = 1; m + j <= l; ++j)
                if (std::abs(V(m + j) - top) > 40 || j == 6) {
                    stop = m + j;
                    break;
                }
            if (stop >= 0)
                for (int r = stop; r <= l; ++r) trim(r, 5);
        }
    }

    // Part C: groups of labelled rows. Labelled pixels are nonzero, so every group lies inside this run.
    if (k.regroup) {
        int r = s;
        const int end = s + len;
        while (r < end) {
            if (L(r) <= 0) {
                ++r;
                continue;
            }
            const int g0 = r;
            while (r < end && L(r) > 0) ++r;
            const int n = r - g0;
            int value = 0;
            if (n <= 19) {
                value = ++k.runCount[c];
                maxIndex.push_back(static_cast<int>((static_cast<int64_t>(g0 + r - 1) * n / 2) / n));
            }
            for (int j = g0; j < r; ++j) L(j) = value;
        }
    }

    // Count and row sum of the labelled rows: the fine filter's seeds.
    if (k.seedCount) {
        for (int r = s; r < s + len; ++r)
            if (L(r) > 0) {
                ++k.seedCount[c];
                k.seedSum[c] += static_cast<uint32_t>(r);
            }
    }
}

void QuarrinLaserALGO::coarseImage(int* runCount, int* labels, uint8_t* thresholded,
                                   std::vector<std::vector<int>>& vecMaxPoint,
                                   std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols, bool variant2)
{
    if (rows <= 0 || cols <= 0) return;
    std::memset(labels, 0, static_cast<size_t>(rows) * cols * sizeof(int));
    coarseStart(runCount, vecMaxPoint, vecMaxIndex, cols);
    CoarseRun k{thresholded, nullptr, static_cast<size_t>(cols), rows, cols, variant2 ? 10 : 5, variant2,
                runCount, &vecMaxPoint, &vecMaxIndex, nullptr, nullptr};
    forEachVerticalRun(thresholded, rows, cols, 0, rows, colA_, rowBits_, [&](int c, int s, int len) {
        k.labels = labels + static_cast<size_t>(s) * cols + c;
        coarseRun(k, c, s, len);
    });
}

void QuarrinLaserALGO::coarsefilter(int* runCount, int* labels, uint8_t* thresholded,
                                    std::vector<std::vector<int>>& vecMaxPoint,
                                    std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    coarseImage(runCount, labels, thresholded, vecMaxPoint, vecMaxIndex, rows, cols, false);
}

void QuarrinLaserALGO::coarsefilter2(int* runCount, int* labels, uint8_t* thresholded,
                                     std::vector<std::vector<int>>& vecMaxPoint,
                                     std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    coarseImage(runCount, labels, thresholded, vecMaxPoint, vecMaxIndex, rows, cols, true);
}

void QuarrinLaserALGO::finefilter(uint8_t* screened, const uint8_t* thresholded, const int* labels,
                                  const int* runCount, std::vector<std::vector<int>>& /*vecMaxPoint*/,
                                  std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
    std::memset(screened, 0, static_cast<size_t>(rows) * cols);
    // Seeds: per column, count and sum of labelled rows.
    // 32-bit unsigned sums: they only matter for columns of at most 15 labelled rows, where they are exact.
    colU1_.assign(cols, 0);
    colU2_.assign(cols, 0);
    uint32_t* cnt = colU1_.data();
    uint32_t* sum = colU2_.data();
    const bool sse2 = qlcpu::atLeast(qlcpu::CpuLevel::Sse2);
    for (int r = 0; r < rows; ++r) {
        const int* l = labels + static_cast<size_t>(r) * cols;
        const uint32_t ur = static_cast<uint32_t>(r);
        int c = 0;
#if defined(__SSE2__)
        const __m128i vr = _mm_set1_epi32(r);
        const __m128i z = _mm_setzero_si128();
        for (; sse2 && c + 4 <= cols; c += 4) {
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
    fineChoose(thresholded, cnt, sum, runCount, vecMaxIndex, rows, cols);
    // Output bands around each chosen row.
    for (int c = 0; c < cols; ++c) {
        int r0, r1;
        if (!bandOf(thresholded, c, rows, cols, r0, r1)) continue;
        for (int r = r0; r <= r1; ++r) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            screened[i] = thresholded[i];
        }
    }
}

bool QuarrinLaserALGO::bandOf(const uint8_t* thresholded, int c, int rows, int cols, int& r0, int& r1) const
{
    const tagQuarrinLaserPoint2i& p = intpts_[c];
    if (p.x <= 0) return false;
    const int y = p.y;
    if (y < 0 || y >= rows || thresholded[static_cast<size_t>(y) * cols + c] <= 20) return false;
    r0 = std::max(0, y - 3);
    r1 = std::min(rows - 1, y + 3);
    return true;
}

void QuarrinLaserALGO::fineChoose(const uint8_t* thresholded, const uint32_t* cnt, const uint32_t* sum,
                                  const int* runCount, std::vector<std::vector<int>>& vecMaxIndex, int rows,
                                  int cols)
{
    std::vector<tagQuarrinLaserPoint2i>& ip = intpts_;
    ip.assign(cols, tagQuarrinLaserPoint2i());
    // Rows come from the caller's peak lists: read nothing outside the image.
    auto V = [&](int r, int c) -> int {
        return (r >= 0 && r < rows && c >= 0 && c < cols) ? thresholded[static_cast<size_t>(r) * cols + c] : 0;
    };
    auto chosen = [&](int c) { return ip[c].x > 0; };
    auto hasLabels = [&](int c) { return runCount[c] > 0 && c < static_cast<int>(vecMaxIndex.size()); };
    for (int c = 0; c < cols; ++c) {
        if (runCount[c] != 1 || cnt[c] > 15) continue;
        ip[c] = tagQuarrinLaserPoint2i(c, cnt[c] ? static_cast<int>(sum[c] / cnt[c]) : 0);
    }

    std::vector<int>& seg = vals_;
    auto endSegment = [&]() {
        if (!seg.empty() && seg.size() <= 30)
            for (int k : seg) ip[k] = tagQuarrinLaserPoint2i();
        seg.clear();
    };
    // Forward pass. Until a column is chosen the reference is (0, 0), as in the backward pass and the gap filling.
    {
        tagQuarrinLaserPoint2i ref;
        seg.clear();
        for (int c = 1; c < cols; ++c) {
            if (chosen(c - 1)) ref = ip[c - 1];
            if (hasLabels(c) || std::abs(ip[c].y - ref.y) > 8) {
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
            if (!chosen(c) || (ip[c - 1].y > 0 && std::abs(ip[c - 1].y - ip[c].y) > 10)) endSegment();
        }
    }
    // Backward pass.
    {
        tagQuarrinLaserPoint2i ref;
        seg.clear();
        for (int c = cols - 2; c >= 0; --c) {
            if (chosen(c + 1)) ref = ip[c + 1];
            if (hasLabels(c)) {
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
        colC_.assign(cols, 0);
        for (int c = 0; c < cols; ++c) colC_[c] = chosen(c);
        int prev = -1;
        for (int c = 0; c < cols - 1; ++c) {
            if (colC_[c]) {
                prev = c;
                continue;
            }
            if (!hasLabels(c)) continue;
            const int rIdx = colB_[c + 1];
            if (rIdx < 0) continue;
            const tagQuarrinLaserPoint2i Lp = prev < 0 ? tagQuarrinLaserPoint2i() : ip[prev], Rp = ip[rIdx];
            if (std::abs(Lp.y - Rp.y) > 19) continue;
            const float slope = static_cast<float>(Rp.y - Lp.y) / static_cast<float>(Rp.x - Lp.x);
            const float y = slope * static_cast<float>(c - Lp.x) + static_cast<float>(Lp.y);
            ip[c] = tagQuarrinLaserPoint2i(c, static_cast<int>(y));
        }
    }
}

void QuarrinLaserALGO::CalLineCenter2(bool* mask, const uint8_t* screened, std::vector<tagQuarrinLaserPoint2d>& pts,
                                      int, int, int rows, int cols)
{
    if (!startCentres(mask, pts, cols)) return;
    int* S = colA_.data();
    float* M = colM_.data();
    const bool sse2Rows = qlcpu::atLeast(qlcpu::CpuLevel::Sse2);
    for (int r = 1; r <= rows - 2; ++r) {
        const uint8_t* s = screened + static_cast<size_t>(r) * cols;
        int c = 0;
#if defined(__SSE2__)
        // Mostly empty rows: skip zero blocks (adding zero changes no sum).
        for (; sse2Rows && c + 16 <= cols; c += 16) {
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
    emitCentres(mask, S, M, pts, cols);
}

bool QuarrinLaserALGO::startCentres(bool* mask, std::vector<tagQuarrinLaserPoint2d>& pts, int cols)
{
    pts.clear();
    if (cols <= 0) return false;
    std::memset(mask, 0, cols);
    colA_.assign(cols, 0);
    colM_.assign(cols, 0.0f);
    return true;
}

void QuarrinLaserALGO::emitCentres(bool* mask, const int* S, const float* M, std::vector<tagQuarrinLaserPoint2d>& pts,
                                   int cols) const
{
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
    if (cols > 1) pts.emplace_back(cols - 1, 0.0);
}

void QuarrinLaserALGO::screenRuns(bool* mask, uint8_t* thresholded, int* runCount,
                                  std::vector<std::vector<int>>& vecMaxPoint,
                                  std::vector<std::vector<int>>& vecMaxIndex, std::vector<tagQuarrinLaserPoint2d>& pts,
                                  int rows, int cols, bool variant2)
{
    if (!startCentres(mask, pts, cols)) return;
    int* S = colA_.data();
    float* M = colM_.data();
    if (rows > 0) {
        // Coarse filter with the labels of one run at a time and the seeds counted as the runs close.
        coarseStart(runCount, vecMaxPoint, vecMaxIndex, cols);
        colU1_.assign(cols, 0);
        colU2_.assign(cols, 0);
        runLabels_.resize(rows);
        const CoarseRun k{thresholded, runLabels_.data(), 1, rows, cols, variant2 ? 10 : 5, variant2, runCount,
                          &vecMaxPoint, &vecMaxIndex, colU1_.data(), colU2_.data()};
        forEachVerticalRun(thresholded, rows, cols, 0, rows, colB_, rowBits_, [&](int c, int s, int len) {
            coarseRun(k, c, s, len);
        });
        fineChoose(thresholded, colU1_.data(), colU2_.data(), runCount, vecMaxIndex, rows, cols);
        // Centres straight from the bands: the screened image holds nothing else, and its rows 0 and
        // rows - 1 never count. Rows are added in the same order, so the float sums are the same.
        // A band's weighted sum stays below 2^24 on images this tall, so every float partial sum is an
        // exact integer: summing in integers and converting once gives the same bits without a chain
        // of float adds through memory.
        const bool exact = static_cast<int64_t>(rows) * 7 * 255 < (int64_t{1} << 24);
        for (int c = 1; c <= cols - 2; ++c) {
            int r0, r1;
            if (!bandOf(thresholded, c, rows, cols, r0, r1)) continue;
            const int a = std::max(r0, 1), b = std::min(r1, rows - 2);
            if (exact) {
                int sv = 0, sm = 0;
                for (int r = a; r <= b; ++r) {
                    const int v = thresholded[static_cast<size_t>(r) * cols + c];
                    sv += v;
                    sm += r * v;
                }
                S[c] = sv;
                M[c] = static_cast<float>(sm);
                continue;
            }
            for (int r = a; r <= b; ++r) {
                const int v = thresholded[static_cast<size_t>(r) * cols + c];
                S[c] += v;
                M[c] += static_cast<float>(r * v);
            }
        }
    }
    emitCentres(mask, S, M, pts, cols);
}
