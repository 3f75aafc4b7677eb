// Profile filters and downsampling. Nothing here may throw: the callers are reconstruction threads and
// the exported filters.
#include "algo/QuarrinLaserALGO.h"

#include "algo/Matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

bool finite3(const tagQuarrinLaserPoint3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A profile entry holds a point when x != 0; a non-finite point is never one.
bool present(const tagQuarrinLaserPoint3d& p) { return p.x != 0.0 && finite3(p); }

// Double to float with overflow going to infinity explicitly rather than through an undefined conversion.
float toFloat(double v)
{
    if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Entries to walk: the ROI width, or the list's length when shorter.
size_t walkLength(const std::vector<tagQuarrinLaserPoint3d>& points, int w)
{
    return w <= 0 ? 0 : std::min(points.size(), static_cast<size_t>(w));
}

// Filters need at least 2W + 1 present points; W < 1 filters nothing.
// Columns and Z of the present points among the first len entries, in column order.
void collectPresentZ(const std::vector<tagQuarrinLaserPoint3d>& points, size_t len, std::vector<size_t>& col,
                     std::vector<double>& z)
{
    col.reserve(len);
    z.reserve(len);
    for (size_t i = 0; i < len; i++) {
        if (present(points[i])) {
            col.push_back(i);
            z.push_back(points[i].z);
        }
    }
}

bool tooShort(size_t n, int window)
{
    return window < 1 || static_cast<long long>(n) < 2LL * window + 1;
}

} // namespace

void QuarrinLaserALGO::Outlierdetect(std::vector<tagQuarrinLaserPoint3d>& points, int window, float threshold)
{
    const size_t len = walkLength(points, roi_.w);
    std::vector<size_t> col;
    std::vector<tagQuarrinLaserPoint3d> temppoint;
    col.reserve(len);
    temppoint.reserve(len);
    for (size_t i = 0; i < len; i++) {
        if (present(points[i]) && points[i].z != 0.0) {
            col.push_back(i);
            temppoint.push_back(points[i]);
        }
    }
    const size_t N = temppoint.size();
    if (tooShort(N, window)) return;
    const long long W = window;
    const double T = threshold;

    // slope[n] relates point n to point n - 1; a zero z step gives inf or NaN, which never agrees.
    std::vector<double> slope(N, 0.0);
    for (size_t n = 1; n < N; n++) {
        slope[n] = (temppoint[n].x - temppoint[n - 1].x) / (temppoint[n].z - temppoint[n - 1].z);
    }
    std::vector<double> z(N);
    for (size_t n = 0; n < N; n++) z[n] = temppoint[n].z;
    std::vector<char> outlier(N, 0);
    // The neighbours' tests without a branch each. Slopes agree when their difference, in single precision,
    // is below 0.3; a difference of 1 or more (or one beyond the float range) never does.
    auto slopesAgree = [&](double s, size_t from, size_t to) {
        long long agree = 0;
        for (size_t n = from; n < to; n++)
            agree += static_cast<float>(std::min(std::fabs(s - slope[n]), 1.0)) < 0.3f;
        return agree;
    };
    const size_t Wn = static_cast<size_t>(W);
    for (size_t j = 0; j < N; j++) {
        const float sj = j >= 2 ? toFloat(slope[j]) : 0.0f;
        const size_t lo = j >= Wn ? j - Wn : 0, hi = std::min(N - 1, j + Wn);
        long long heightAgree = 0, slopeAgree = 0;
        for (size_t n = lo; n <= hi; n++) heightAgree += std::fabs(z[n] - z[j]) < T;
        // Slope 0 has no meaning (the first point's), and a point is no neighbour of its own.
        if (sj != 0.0f) slopeAgree = slopesAgree(sj, std::max<size_t>(lo, 1), j) + slopesAgree(sj, j + 1, hi + 1);
        outlier[j] = heightAgree <= W && slopeAgree <= W;
    }
    for (size_t j = 0; j < N; j++)
        if (outlier[j]) points[col[j]] = tagQuarrinLaserPoint3d();
}

void QuarrinLaserALGO::Outlierdetect2(std::vector<tagQuarrinLaserPoint3d>& points, int window, float threshold)
{
    const size_t len = walkLength(points, roi_.w);
    const double T = threshold;
    std::vector<size_t> temppoint; // columns of the current segment
    std::vector<size_t> removed;
    for (size_t i = 0; i < len; i++) {
        if (!present(points[i])) continue;
        if (!temppoint.empty()) {
            const tagQuarrinLaserPoint3d& last = points[temppoint.back()];
            if (!(std::fabs(points[i].z - last.z) < T && std::fabs(points[i].x - last.x) < T)) {
                if (static_cast<long long>(temppoint.size()) < window)
                    removed.insert(removed.end(), temppoint.begin(), temppoint.end());
                temppoint.clear();
            }
        }
        temppoint.push_back(i);
    }
    // The segment still open at the end is kept whatever its length.
    for (size_t c : removed) points[c] = tagQuarrinLaserPoint3d();
}

void QuarrinLaserALGO::medianfilter(std::vector<tagQuarrinLaserPoint3d>& points, int window)
{
    const size_t len = walkLength(points, roi_.w);
    std::vector<size_t> col;
    std::vector<double> z;
    collectPresentZ(points, len, col, z);
    const size_t N = z.size();
    if (tooShort(N, window)) return;
    const size_t W = static_cast<size_t>(window);
    // The window sorted by value, equal values in column order (what sorting each window anew gives, as a
    // sort of so few values keeps equal ones in order), kept as it slides: one value leaves, one comes in.
    struct Entry {
        float v;
        size_t k;
    };
    std::vector<Entry> sorted;
    sorted.reserve(2 * W + 1);
    auto enter = [&](size_t k) {
        const float v = toFloat(z[k]);
        const auto at =
            std::upper_bound(sorted.begin(), sorted.end(), v, [](float a, const Entry& e) { return a < e.v; });
        sorted.insert(at, Entry{v, k});
    };
    for (size_t n = 0; n <= std::min(N - 1, W); n++) enter(n);
    for (size_t i = 0; i < N; i++) {
        if (i > W)
            sorted.erase(
                std::find_if(sorted.begin(), sorted.end(), [&](const Entry& e) { return e.k == i - 1 - W; }));
        if (i > 0 && i + W < N) enter(i + W);
        points[col[i]].z = sorted[sorted.size() / 2].v;
    }
}

void QuarrinLaserALGO::medianfilter2(std::vector<tagQuarrinLaserPoint3d>& points, int window)
{
    medianfilter(points, window);
}

void QuarrinLaserALGO::Gaussianfilter(std::vector<tagQuarrinLaserPoint3d>& points, int window)
{
    const size_t len = walkLength(points, roi_.w);
    std::vector<size_t> col;
    std::vector<double> z;
    collectPresentZ(points, len, col, z);
    const size_t N = z.size();
    if (tooShort(N, window)) return;
    const long long W = window;
    const double sigma = (2.0 * W + 1.0) / 3.0;
    std::vector<double> g(static_cast<size_t>(2 * W + 1));
    double gsum = 0.0;
    for (long long m = -W; m <= W; m++) {
        const double v = std::exp(-static_cast<double>(m * m) / (2.0 * sigma * sigma));
        g[static_cast<size_t>(m + W)] = v;
        gsum += v;
    }
    for (double& v : g) v /= gsum;
    for (size_t i = 0; i < N; i++) {
        double sum = 0.0, total = 0.0;
        for (long long m = -W; m <= W; m++) {
            const long long n = static_cast<long long>(i) + m;
            if (n < 0 || n >= static_cast<long long>(N)) continue;
            // Only neighbours on the same level: keeps steps sharp.
            if (std::fabs(z[i] - z[static_cast<size_t>(n)]) < 5.0) {
                sum += g[static_cast<size_t>(m + W)] * z[static_cast<size_t>(n)];
                total += g[static_cast<size_t>(m + W)];
            }
        }
        points[col[i]].z = sum / total;
    }
}

void QuarrinLaserALGO::Downsample(std::vector<tagQuarrinLaserPoint3d> points,
                                  std::vector<tagQuarrinLaserPoint3d>& out, float rate, int& kept)
{
    const size_t len = walkLength(points, roi_.w);
    std::vector<tagQuarrinLaserPoint3d> temppoint;
    temppoint.reserve(len);
    for (size_t i = 0; i < len; i++)
        if (present(points[i])) temppoint.push_back(points[i]);
    const size_t N = temppoint.size();
    const double R = rate;

    bool resample = false;
    double firstBin = 0.0, binCount = 0.0;
    if (N > 10) {
        const double d = (temppoint.back().x - temppoint.front().x) / static_cast<double>(N - 1);
        if (d > 0.0 && d < R) {
            firstBin = std::floor(temppoint.front().x / R);
            binCount = std::floor(temppoint.back().x / R) - firstBin + 1.0;
            // d < R bounds the count by N + 1; anything else is an overflowed quotient.
            resample = std::isfinite(binCount) && binCount >= 1.0 && binCount <= static_cast<double>(N) + 2.0;
        }
    }
    if (!resample) {
        out = std::move(temppoint);
        kept = static_cast<int>(N);
        return;
    }

    struct Bin {
        double sx = 0.0, sy = 0.0, sz = 0.0, z0 = 0.0;
        long count = 0;
    };
    std::vector<Bin> bins(static_cast<size_t>(binCount));
    for (const tagQuarrinLaserPoint3d& p : temppoint) {
        // floor, not truncation: the bin around X = 0 is as wide as every other one.
        const double b = std::floor(p.x / R) - firstBin;
        if (!(b >= 0.0 && b < binCount)) continue;
        Bin& bin = bins[static_cast<size_t>(b)];
        if (bin.count > 0 && std::fabs(p.z - bin.z0) > 5.0) bin = Bin();
        if (bin.count == 0) bin.z0 = p.z;
        bin.sx += p.x;
        bin.sy += p.y;
        bin.sz += p.z;
        bin.count++;
    }
    out.clear();
    for (const Bin& bin : bins) {
        if (bin.count == 0) continue;
        const double n = static_cast<double>(bin.count);
        out.emplace_back(bin.sx / n, bin.sy / n, bin.sz / n);
    }
    kept = static_cast<int>(out.size());
    if (roi_.w > 0 && out.size() < static_cast<size_t>(roi_.w)) out.resize(static_cast<size_t>(roi_.w));
}
