// Test and benchmark support for line extraction: a synthetic line renderer, plain scalar reference
// implementations of the hot image stages (written straight from the rules, column by column, with the
// double formulas), and the extraction chain of each sensor model and algorithm mode.
#ifndef QUARRIN_EXTRACTION_SUPPORT_H
#define QUARRIN_EXTRACTION_SUPPORT_H

#include "QuarrinLaserALGO.h"
#include "QuarrinLaserPipeline.h"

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
    double ambient = 0.0;
    unsigned seed = 1;
};

// One laser line: centre[c] is the sub-pixel row of column c (negative: no line in that column).
// The profile is symmetric about the centre, so a centre on a whole or half row gives mirror-equal pixels.
inline std::vector<uint8_t> renderLine(int w, int h, const std::vector<double>& centre, const LineSpec& s = {})
{
    std::vector<uint8_t> img(static_cast<size_t>(w) * h, 0);
    std::mt19937 rng(s.seed);
    std::normal_distribution<double> nd(0.0, s.noise > 0 ? s.noise : 1.0);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            double v = s.ambient;
            if (centre[c] >= 0) {
                const double d = r - centre[c];
                v += s.peak * std::exp(-(d * d) / (2.0 * s.sigma * s.sigma));
            }
            if (s.noise > 0) v += nd(rng);
            const long q = std::lround(v);
            img[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(std::clamp<long>(q, 0, 255));
        }
    }
    return img;
}

inline std::vector<double> flatCentres(int w, double y) { return std::vector<double>(w, y); }

inline std::vector<double> wavyCentres(int w, double base, double amp, double period)
{
    std::vector<double> c(w);
    for (int i = 0; i < w; ++i) c[i] = base + amp * std::sin(6.283185307179586 * i / period);
    return c;
}

// ---- scalar references --------------------------------------------------------------------------------------

inline uint8_t refClampTrunc(double v)
{
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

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
    const int half = k / 2, pw = w + 2 * half, ph = h + 2 * half;
    std::vector<double> g;
    refKernel(k, g);
    std::vector<uint8_t> P(static_cast<size_t>(pw) * ph), H;
    auto p = [&](int r, int c) -> uint8_t& { return P[static_cast<size_t>(r) * pw + c]; };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < pw; ++c) p(r + half, c) = src[static_cast<size_t>(r) * w + std::clamp(c - half, 0, w - 1)];
    for (int i = 0; i < half; ++i)
        for (int c = 0; c < pw; ++c) {
            p(i, c) = p(half, c);
            p(half + h + i, c) = p(half + h - 1, c);
        }
    H = P;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double v = 0;
            for (int m = -half; m <= half; ++m) v += g[m + half] * p(r + half, c + half + m);
            H[static_cast<size_t>(r + half) * pw + c + half] = refClampTrunc(v);
        }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double v = 0;
            for (int m = 0; m <= 2 * half; ++m) v += g[m] * H[static_cast<size_t>(r + m) * pw + c + half];
            dst[static_cast<size_t>(r) * w + c] = refClampTrunc(v);
        }
}

inline void refOtsu2Fixed(int t, uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] > t ? src[i] : 0;
}

// Probabilities per level, class sums recomputed for every candidate.
inline int refOtsuThreshold(const uint8_t* v, size_t n, int offset)
{
    std::vector<double> pr(256, 0.0);
    for (size_t i = 0; i < n; ++i) pr[v[i]] += 1.0;
    std::vector<long long> cnt(256);
    for (int i = 0; i < 256; ++i) cnt[i] = static_cast<long long>(pr[i]);
    double best = 0;
    int bestK = 0;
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
        const double wA = static_cast<double>(nA) / n, wB = static_cast<double>(nB) / n;
        const double mA = static_cast<double>(sA) / nA, mB = static_cast<double>(sB) / nB;
        const double score = (mA - mB) * (mA - mB) * wA * wB;
        if (score > best) {
            best = score;
            bestK = k;
        }
    }
    return std::max(20, bestK + offset);
}

inline void refOtsu2Image(uint8_t* dst, int* flags, const uint8_t* src, int rows, int cols, int offset)
{
    const size_t n = static_cast<size_t>(rows) * cols;
    const int t = refOtsuThreshold(src, n, offset);
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i] > t ? src[i] : 0;
        flags[i] = src[i] > t;
    }
}

// Column by column, as the rules read (open glare runs at the bottom counted).
inline void refOtsu3(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols)
{
    std::vector<uint8_t> mask(static_cast<size_t>(rows) * cols, 0);
    auto at = [&](int r, int c) { return static_cast<size_t>(r) * cols + c; };
    long long count = 0, rowSum = 0, colSum = 0;
    for (int c = 0; c < cols; ++c) {
        std::vector<int> coll;
        for (int r = 0; r <= rows; ++r) {
            if (r < rows && src[at(r, c)] > 150) {
                coll.push_back(r);
                continue;
            }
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
    if (count > 100) {
        const long long mc = colSum / count, mr = rowSum / count;
        const long long c0 = std::max(0LL, mc - 500), c1 = std::min<long long>(cols - 1, mc + 500);
        long long r0 = 0, r1 = 0;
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
        const int t = std::max(20, lo + (hi - lo) / 2);
        for (int r = 0; r < rows; ++r) {
            const bool keep = src[at(r, c)] > t;
            dst[at(r, c)] = keep ? src[at(r, c)] : 0;
            flags[at(r, c)] = keep;
        }
    }
}

struct RefReferenceFrame {
    std::vector<uint8_t> ref;
    void off() { ref.clear(); }
    void on(const uint8_t* src, uint8_t* dst, size_t n)
    {
        if (ref.size() != n) {
            std::copy(src, src + n, dst);
            ref.assign(src, src + n);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            const int d = static_cast<int>(src[i]) - ref[i];
            dst[i] = static_cast<uint8_t>(std::max(0, src[i] - std::abs(d)));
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
    std::fill(labels, labels + static_cast<size_t>(rows) * cols, 0);
    vmp.assign(cols, {});
    vmi.assign(cols, {});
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
            for (int k = 1; k <= len - 2; ++k)
                if (V(s + k - 1, c) < V(s + k, c) && V(s + k, c) >= V(s + k + 1, c)) loc.push_back(s + k);
            const int P = static_cast<int>(loc.size());
            for (int j = 0; j < P; ++j) {
                const int a = j == 0 ? s : loc[j] - 1;
                const int b = P == 1 ? r : (j == P - 1 ? r - 1 : loc[j + 1] - 1);
                ++label;
                for (int k = a; k < b; ++k) L(k, c) = label;
                vmp[c].push_back(V(loc[j], c));
                vmi[c].push_back(meanOf(c, a, b, V(loc[j], c)));
            }
        }
        runCount[c] = label;
    }
    for (int c = 0; c < cols; ++c) {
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
            for (int side = 0; side < 2; ++side) {
                const int dir = side == 0 ? -1 : 1;
                const int end = side == 0 ? f : l;
                const int trim = side == 0 ? (variant2 ? 10 : 5) : 5;
                if (m == end) continue;
                int stop = -1;
                for (int k = 1;; ++k) {
                    const int rr = m + dir * k;
                    if ((dir < 0 && rr < f) || (dir > 0 && rr > l)) break;
                    if (std::abs(V(rr, c) - top) > 40 || k == 6) {
                        stop = rr;
                        break;
                    }
                }
                if (stop < 0) continue;
                for (int rr = std::min(stop, end); rr <= std::max(stop, end); ++rr)
                    if (top - V(rr, c) > trim) {
                        img[static_cast<size_t>(rr) * cols + c] = 0;
                        L(rr, c) = 0;
                    }
            }
        }
    }
    if (!variant2) return;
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
            pts.emplace_back(static_cast<float>(c + roi.x), M / static_cast<float>(S) + static_cast<float>(roi.y));
            mask[c] = true;
        } else {
            pts.emplace_back(static_cast<float>(c + roi.x), 0);
        }
    }
    pts.emplace_back(cols - 1, 0);
}

// ---- the extraction chain of each model and algorithm mode ---------------------------------------------------

using Model = QuarrinLaserModelKind;

// The production working set, plus the test's own image and the reference frame of the scalar chain.
struct ChainBuffers : QuarrinLaserPipeline {
    std::vector<uint8_t> image;
    RefReferenceFrame refFrame;

    void resize(int w_, int h_)
    {
        QuarrinLaserPipeline::resize(w_, h_);
        image.assign(static_cast<size_t>(w_) * h_, 0);
    }
};

// The production chain; `in` is the camera image (changed in place only by RX12 mode 0, as in the pipeline).
inline void runChain(QuarrinLaserALGO& algo, Model m, int mode, uint8_t* in, ChainBuffers& b)
{
    b.extract(algo, m, mode, in);
}

// The same chain on the scalar references (per-column tracking and the fine filter have no separate fast path
// and run as they are). Buffers are cleared first, as a caller of the plain rules must.
inline void runReferenceChain(QuarrinLaserALGO& algo, Model m, int mode, uint8_t* in, ChainBuffers& b)
{
    const int rows = b.h, cols = b.w;
    const size_t n = static_cast<size_t>(rows) * cols;
    const tagROIInfo& roi = algo.GetROIInfo();
    bool* mask = b.mask.get();
    std::fill(mask, mask + cols, false);
    b.pts.clear();
    std::fill(b.thresholded.begin(), b.thresholded.end(), 0);
    switch (m) {
    case Model::RX11:
        refGaussianBlur(in, b.blurred.data(), cols, rows, 3);
        if (mode == 0) {
            algo.Cal2DPoint2(mask, b.blurred.data(), b.pts, 70);
        } else {
            refOtsu2Image(b.thresholded.data(), b.flags.data(), b.blurred.data(), rows, cols, -10);
            refCoarse(b.runCount.data(), b.flags.data(), b.thresholded.data(), b.vecMaxPoint, b.vecMaxIndex, rows,
                      cols, false);
            algo.finefilter(b.screened.data(), b.thresholded.data(), b.flags.data(), b.runCount.data(), b.vecMaxPoint,
                            b.vecMaxIndex, rows, cols);
            refCalLineCenter2(mask, b.screened.data(), b.pts, rows, cols, roi);
        }
        break;
    case Model::RX12:
        refGaussianBlur(in, b.blurred.data(), cols, rows, 3);
        if (mode == 0) {
            algo.Cal2DPoint3(mask, b.blurred.data(), b.pts);
            b.refFrame.off();
            for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(in[i] * in[i] / 255);
        } else {
            b.refFrame.on(b.blurred.data(), b.prepared.data(), n);
            refOtsu3(b.thresholded.data(), b.flags.data(), b.prepared.data(), rows, cols);
            refCoarse(b.runCount.data(), b.flags.data(), b.thresholded.data(), b.vecMaxPoint, b.vecMaxIndex, rows,
                      cols, true);
            algo.finefilter(b.screened.data(), b.thresholded.data(), b.flags.data(), b.runCount.data(), b.vecMaxPoint,
                            b.vecMaxIndex, rows, cols);
            refCalLineCenter2(mask, b.screened.data(), b.pts, rows, cols, roi);
        }
        break;
    case Model::RX13:
        refOtsu2Fixed(mode == 0 ? 140 : 20, b.thresholded.data(), in, n);
        algo.Cal2DPoint1(mask, b.thresholded.data(), b.pts, mode == 0 ? 140 : 180);
        break;
    }
}

inline const char* modelName(Model m) { return m == Model::RX11 ? "RX11" : (m == Model::RX12 ? "RX12" : "RX13"); }

}  // namespace extraction

#endif
