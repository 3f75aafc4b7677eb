// Run screening: coarse and fine filters, centres of the screened runs.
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

// Calls onRun(c, start, len) for every vertical run of nonzero pixels inside rows [r0, r1), when it ends.
// Runs of one column come in top-to-bottom order. onRun may change pixels of the run it is given.
template <class F>
void forEachVerticalRun(const uint8_t* img, int rows, int cols, int r0, int r1, std::vector<int>& start, F&& onRun)
{
    if (r0 >= r1 || cols <= 0 || rows <= 0) return;
    start.assign(cols, 0);
    for (int r = r0; r < r1; ++r) {
        const uint8_t* cur = img + static_cast<size_t>(r) * cols;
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
        for (; c + 64 <= cols; c += 64) {
            // Quick test of 64 columns: does any pixel change between zero and nonzero?
            __m128i ch = z;
            for (int k = 0; k < 64; k += 16) {
                const __m128i zc = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + c + k)), z);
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
        for (; c < cols; ++c) {
            const bool nc = cur[c] != 0;
            const bool np = prev && prev[c] != 0;
            if (nc && !np)
                start[c] = r;
            else if (!nc && np)
                onRun(c, start[c], r - start[c]);
        }
    }
    const uint8_t* last = img + static_cast<size_t>(r1 - 1) * cols;
    for (int c = 0; c < cols; ++c) {
        if (last[c] != 0) onRun(c, start[c], r1 - start[c]);
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------------------
// Run screening

void QuarrinLaserALGO::coarsePartsAB(int* runCount, int* labels, uint8_t* img,
                                     std::vector<std::vector<int>>& vecMaxPoint,
                                     std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols, int upTrim)
{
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
        locs.clear();
        for (int k = 1; k <= len - 2; ++k) {
            const int a = V(s + k - 1, c), b = V(s + k, c), d = V(s + k + 1, c);
            if (a < b && b >= d) locs.push_back(s + k);
        }
        if (locs.empty()) return;
        const int P = static_cast<int>(locs.size());
        for (int j = 0; j < P; ++j) {
            const int r0 = (j == 0) ? s : locs[j] - 1;
            const int r1 = (P == 1) ? s + len : (j == P - 1 ? s + len - 1 : locs[j + 1] - 1);
            const int label = ++runCount[c];
            for (int r = r0; r < r1; ++r) L(r, c) = label;
            const int pk = V(locs[j], c);
            vecMaxPoint[c].push_back(pk);
            vecMaxIndex[c].push_back(meanRowOf(c, r0, r1, pk));
        }
    });
    if (rows < 3) return;
    forEachVerticalRun(img, rows, cols, 1, rows - 1, colA_, [&](int c, int f, int len) {
        const int l = f + len - 1;
        int m = f;
        for (int r = f + 1; r <= l; ++r)
            if (V(r, c) > V(m, c)) m = r;
        const int top = V(m, c);
        if (m > f) {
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
    coarsePartsAB(runCount, labels, thresholded, vecMaxPoint, vecMaxIndex, rows, cols, 5);
}

void QuarrinLaserALGO::coarsefilter2(int* runCount, int* labels, uint8_t* thresholded,
                                     std::vector<std::vector<int>>& vecMaxPoint,
                                     std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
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
        if (runCount[c] != 1 || cnt[c] > 15) continue;
        ip[c] = tagQuarrinLaserPoint2i(c, cnt[c] ? static_cast<int>(sum[c] / cnt[c]) : 0);
    }

    std::vector<int>& seg = vals_;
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
            if (!hasLabels(c) || prev < 0) continue;
            const int rIdx = colB_[c + 1];
            if (rIdx < 0) continue;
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
    if (cols > 1) pts.emplace_back(cols - 1, 0.0);
}
