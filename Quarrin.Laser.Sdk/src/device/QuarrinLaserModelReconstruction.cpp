// One image to one profile: capture with the temperature guard and the two-exposure merge, the model's
// pipeline, publishing into latestResult, the raw camera image, and the filters a caller applies afterwards.
#include "device/QuarrinLaserModel.h"

#include "CameraApi.h"
#include "acquisition/CaptureAndCompute.h"
#include "acquisition/CaptureThread.h"
#include "acquisition/ComputeThread.h"
#include "algo/QuarrinLaserALGO.h"
#include "QuarrinLaserResultBuffers.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kMaxTemperature = 70.0f;

bool validWindow(int window) { return window >= 2 && window <= 7; }

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Capture

int QuarrinLaserModel::Capture(unsigned char* imgBuffer)
{
    if (imgBuffer == nullptr) return QL_ERR_ARGUMENT;
    float temperature = 0.0f;
    int r = GetDevTemperature(temperature);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    if (!(temperature <= kMaxTemperature)) return QL_ERR_TEMPERATURE;

    QuarrinLaserImageResolution size{0, 0};
    const QuarrinLaserSettings now = settingsSnapshot();
    if (!now.hdr) {
        r = GetImageResolution(&size);
        if (r != QL_SUCCESS) return r;
        r = setCameraExposureTime(now.exposureTime);
        if (r != CAMERA_STATUS_SUCCESS) return r;
        return singleCapture(imgBuffer, size);
    }

    // The size is read under the lock that guards the exposure buffers: both images and the merge keep to
    // it, whatever the region becomes meanwhile.
    std::lock_guard<std::mutex> lock(captureMutex);
    r = GetImageResolution(&size);
    if (r != QL_SUCCESS) return r;
    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    exposureImage1.resize(bytes);
    exposureImage2.resize(bytes);
    r = setCameraExposureTime(now.hdrTime1);
    if (r == CAMERA_STATUS_SUCCESS) r = singleCapture(exposureImage1.data(), size);
    if (r == QL_SUCCESS) r = setCameraExposureTime(now.hdrTime2);
    if (r == CAMERA_STATUS_SUCCESS) r = singleCapture(exposureImage2.data(), size);
    if (r != QL_SUCCESS) return r;
    // Not the model's extraction object: its region belongs to the pipeline and may already be another.
    const tagROIInfo region(0, 0, size.width, size.height);
    QuarrinLaserALGO merger(&region);
    merger.MergeImg(exposureImage1.data(), exposureImage2.data(), imgBuffer);
    return QL_SUCCESS;
}

int QuarrinLaserModel::SingleRestruction(QuarrinLaserResult* result, const int& flag)
{
    if (captureMode.load() != QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    if (continuousBusy()) return QL_ERR_BUSY;
    if (result == nullptr) return QL_ERR_ARGUMENT;
    const tagROIInfo roi = regionOfInterest();
    // Runs under the API lock, so the one image buffer serves every call.
    singleImage.resize(static_cast<size_t>(roi.w) * static_cast<size_t>(roi.h));
    const int r = Capture(singleImage.data());
    if (r != QL_SUCCESS) return r;
    return Restruction(result, singleImage.data(), flag);
}

// ---------------------------------------------------------------------------------------------------------
// Reconstruction

int QuarrinLaserModel::Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag)
{
    (void)flag;
    if (result == nullptr || imgBuffer == nullptr) return QL_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(pipelineMutex);
    const tagROIInfo& roi = algo->GetROIInfo();
    pipeline->resize(roi.w, roi.h);
    const QuarrinLaserSettings now = settingsSnapshot();
    pipeline->extract(*algo, traits.kind, now.algoMode, imgBuffer);
    const int points = pipeline->profile(*algo, calibration(), traits.kind, now);
    publish(result, imgBuffer, points);
    return QL_SUCCESS;
}

void QuarrinLaserModel::publish(QuarrinLaserResult* result, const unsigned char* imgBuffer, int points)
{
    const QuarrinLaserPipeline& p = *pipeline;
    const size_t w = static_cast<size_t>(p.w);
    const size_t pixels = w * static_cast<size_t>(p.h);
    std::lock_guard<std::mutex> lock(captureAndCompute->resultMutex);
    QuarrinLaserResult* latest = latestResult->getQuarrinLaserResult();
    // Only what the result holds is copied; latestResult keeps its full-frame capacity.
    std::memcpy(latest->pointx, p.x.data(), w * sizeof(float));
    std::memcpy(latest->pointy, p.y.data(), w * sizeof(float));
    std::memcpy(latest->pointz, p.z.data(), w * sizeof(float));
    std::memcpy(latest->mask, p.valid.data(), w);
    std::memcpy(latest->posx, p.posx.data(), w * sizeof(int));
    std::memcpy(latest->posy, p.posy.data(), w * sizeof(int));
    std::memcpy(latest->GraySrcMap, imgBuffer, pixels);
    latest->nPointNum = points;
    latest->nFrameNum = frameCount.fetch_add(1);
    latest->iWidth = p.w;
    latest->iHeight = p.h;
    *result = *latest;
}

// ---------------------------------------------------------------------------------------------------------
// Raw camera image

int QuarrinLaserModel::CameraOut(unsigned char* imgBuffer)
{
    if (imgBuffer == nullptr) return QL_ERR_ARGUMENT;
    const int mode = captureMode.load();
    if (mode == QL_CAPTURE_IDLE) {
        const int r = singleCapture(imgBuffer);
        // The RX12 shows the image its pipeline sees in algorithm mode 0: the fused one.
        if (r == QL_SUCCESS && traits.kind == SensorModel::RX12 && settingsSnapshot().algoMode == 0) {
            std::lock_guard<std::mutex> lock(pipelineMutex);
            algo->CalFuse(imgBuffer);
        }
        return r;
    }
    if (mode == QL_CAPTURE_FULL_FRAME) return singleCapture(imgBuffer);
    // Capture mode 1 hands out the newest continuous image, which exists only while continuous
    // reconstruction runs.
    if (mode == QL_CAPTURE_SOFTWARE) return cameraOutContinuous(imgBuffer);
    return QL_ERR_CAPTURE_MODE;
}

// ---------------------------------------------------------------------------------------------------------
// Filters on a caller's result

int QuarrinLaserModel::filterResult(
    QuarrinLaserResult* result,
    const std::function<void(QuarrinLaserALGO&, std::vector<tagQuarrinLaserPoint3d>&)>& filter)
{
    if (result == nullptr || result->iWidth < 0 || result->iWidth > QL_MAX_WIDTH) return QL_ERR_ARGUMENT;
    if (result->iWidth > 0 && (result->pointx == nullptr || result->pointy == nullptr ||
                               result->pointz == nullptr || result->mask == nullptr)) {
        return QL_ERR_ARGUMENT;
    }
    const int w = result->iWidth;
    // A private extraction object sized to the record: the record may come from another region than the
    // current one, and the model's own object may be in use by a running pipeline.
    const tagROIInfo region(0, 0, w, 1);
    QuarrinLaserALGO local(&region);
    std::vector<tagQuarrinLaserPoint3d> points(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) points[i] = tagQuarrinLaserPoint3d(result->pointx[i], result->pointy[i], result->pointz[i]);
    filter(local, points);
    int count = 0;
    for (int i = 0; i < w; ++i) {
        const tagQuarrinLaserPoint3d& p = points[i];
        result->pointx[i] = static_cast<float>(p.x);
        result->pointy[i] = static_cast<float>(p.y);
        result->pointz[i] = static_cast<float>(p.z);
        // A point the filter removed reads (0, 0, 0) and is no point any more.
        if (result->mask[i] && p.x == 0.0 && p.y == 0.0 && p.z == 0.0) result->mask[i] = 0;
        if (result->mask[i]) ++count;
    }
    result->nPointNum = count;
    return QL_SUCCESS;
}

int QuarrinLaserModel::CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold)
{
    if (!validWindow(window) || !(threshold >= 1.0f && threshold <= 10.0f)) return QL_ERR_ARGUMENT;
    const int win = window;
    const float thd = threshold;
    return filterResult(result, [win, thd](QuarrinLaserALGO& a, std::vector<tagQuarrinLaserPoint3d>& points) {
        a.Outlierdetect(points, win, thd);
    });
}

int QuarrinLaserModel::CloudFilter1(QuarrinLaserResult* result, const int& window)
{
    if (!validWindow(window)) return QL_ERR_ARGUMENT;
    const int win = window;
    return filterResult(result, [win](QuarrinLaserALGO& a, std::vector<tagQuarrinLaserPoint3d>& points) {
        a.medianfilter(points, win);
    });
}

int QuarrinLaserModel::CloudFilter2(QuarrinLaserResult* result, const int& window)
{
    if (!validWindow(window)) return QL_ERR_ARGUMENT;
    const int win = window;
    return filterResult(result, [win](QuarrinLaserALGO& a, std::vector<tagQuarrinLaserPoint3d>& points) {
        a.Gaussianfilter(points, win);
    });
}
