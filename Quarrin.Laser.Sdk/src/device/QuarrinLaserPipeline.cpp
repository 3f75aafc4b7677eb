#include "device/QuarrinLaserPipeline.h"

#include "algo/QuarrinLaserALGO.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Image position relative to the region, truncated toward zero; a position that is not a number is 0
// and one beyond the int range is held at its end rather than converted with undefined behaviour.
int imagePosition(double v)
{
    if (!std::isfinite(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// An image of the region, sized on first use by the chain that needs it; its content is overwritten whole
// by the stage that writes it before any stage reads it.
uint8_t* image(std::vector<uint8_t>& v, size_t n)
{
    if (v.size() != n) v.assign(n, 0);
    return v.data();
}

bool hasPoint(const tagQuarrinLaserPoint3d& p)
{
    return (p.x != 0.0 || p.y != 0.0 || p.z != 0.0) && std::isfinite(p.x) && std::isfinite(p.y) &&
           std::isfinite(p.z);
}

} // namespace

void QuarrinLaserPipeline::resize(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == w && height == h && mask) return;
    w = width;
    h = height;
    runCount.assign(w, 0);
    vecMaxPoint.assign(w, {});
    vecMaxIndex.assign(w, {});
    pts.reserve(w);
    mask.reset(new bool[w > 0 ? w : 1]());
    cloud.reserve(w);
    x.assign(w, 0.0f);
    y.assign(w, 0.0f);
    z.assign(w, 0.0f);
    valid.assign(w, 0);
    posx.assign(w, 0);
    posy.assign(w, 0);
}

void QuarrinLaserPipeline::extract(QuarrinLaserALGO& algo, SensorModel kind, int algoMode, uint8_t* img)
{
    const int rows = h, cols = w;
    bool* m = mask.get();
    std::memset(m, 0, static_cast<size_t>(w));
    pts.clear();
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    switch (kind) {
    case SensorModel::RX11: {
        uint8_t* blur = image(blurred, n);
        if (algoMode == 0) {
            algo.Cal2DPoint2Fused(m, img, blur, pts, 70);
        } else {
            int64_t hist[256] = {};
            algo.GaussianBlur3Counted(img, blur, hist);
            uint8_t* thr = image(thresholded, n);
            algo.Otsu2Counted(thr, nullptr, blur, hist, -10);
            algo.screenRuns(m, thr, runCount.data(), vecMaxPoint, vecMaxIndex, pts, rows, cols, false);
        }
        break;
    }
    case SensorModel::RX12: {
        uint8_t* blur = image(blurred, n);
        if (algoMode == 0) {
            algo.Cal2DPoint3Fused(m, img, blur, pts);
            algo.CalcImageBuffer(nullptr, nullptr, false);
        } else {
            uint8_t* prep = image(prepared, n);
            uint8_t* thr = image(thresholded, n);
            algo.PrepareOtsu3Fused(img, blur, prep, thr);
            algo.screenRuns(m, thr, runCount.data(), vecMaxPoint, vecMaxIndex, pts, rows, cols, true);
        }
        break;
    }
    case SensorModel::RX13: {
        // No blur on this model: the fixed thresholds work on the raw image.
        uint8_t* thr = image(thresholded, n);
        algo.Otsu2(algoMode == 0 ? 140 : 20, thr, img);
        algo.Cal2DPoint1(m, thr, pts, algoMode == 0 ? 140 : 180);
        break;
    }
    case SensorModel::None: break; // no chain: no line points
    }
}

int QuarrinLaserPipeline::profile(QuarrinLaserALGO& algo, const tagCalibrationInfo& calibration,
                                  SensorModel kind, const QuarrinLaserSettings& s)
{
    const size_t cols = static_cast<size_t>(w);
    const tagROIInfo& roi = algo.GetROIInfo();
    bool* m = mask.get();

    algo.undistortPoints2(&calibration, pts);
    // Image positions of every column, valid or not, from the undistorted points.
    for (size_t i = 0; i < cols; ++i) {
        if (i < pts.size()) {
            posx[i] = imagePosition(pts[i].x - static_cast<double>(roi.x));
            posy[i] = imagePosition(pts[i].y - static_cast<double>(roi.y));
        } else {
            posx[i] = 0;
            posy[i] = 0;
        }
    }

    algo.Cal3DPoint1(m, &calibration, pts, cloud);
    cloud.resize(cols);
    const bool rx11 = kind == SensorModel::RX11;
    if (s.outlierDetect) {
        if (rx11) algo.Outlierdetect2(cloud, s.outlierWin, s.outlierThd);
        else algo.Outlierdetect(cloud, s.outlierWin, s.outlierThd);
    }
    if (s.filter1) {
        if (rx11) algo.medianfilter2(cloud, s.filter1Win);
        else algo.medianfilter(cloud, s.filter1Win);
    }
    if (s.filter2) algo.Gaussianfilter(cloud, s.filter2Win);
    // A column whose ray met no plane, or whose point a filter removed, has no point whatever the Z range.
    for (size_t i = 0; i < cols; ++i) m[i] = m[i] && hasPoint(cloud[i]);

    if (s.downsampling) {
        int kept = 0;
        algo.Downsample(cloud, cloud, s.downsamplingRate, kept); // the first argument is a copy
        // From here entry i is the i-th resampled point, no longer image column i.
        const size_t n = std::min(cloud.size(), cols);
        for (size_t i = 0; i < cols; ++i) m[i] = kept > 0 && i < static_cast<size_t>(kept) && i < n;
    }

    const size_t n = std::min(cloud.size(), cols);
    const double zMin = s.zMin, zMax = s.zMax;
    int count = 0;
    for (size_t i = 0; i < cols; ++i) {
        const tagQuarrinLaserPoint3d& p = i < n ? cloud[i] : tagQuarrinLaserPoint3d();
        // Written as a keep test so that a Z that is not a number is never kept.
        const bool keep = i < n && m[i] && zMin <= p.z && p.z <= zMax;
        valid[i] = keep ? 1 : 0;
        if (keep) {
            x[i] = static_cast<float>(p.x);
            y[i] = static_cast<float>(p.y);
            z[i] = static_cast<float>(p.z);
            ++count;
        } else {
            x[i] = y[i] = z[i] = 0.0f;
        }
    }
    return count;
}
