// Continuous reconstruction (capture and compute threads), hardware-triggered capture with its result ring,
// and the scan recorder, as the model offers them.
#include "device/QuarrinLaserModel.h"

#include "CameraApi.h"
#include "acquisition/AcquisitionSupport.h"
#include "acquisition/CaptureAndCompute.h"
#include "acquisition/CaptureThread.h"
#include "acquisition/ComputeThread.h"
#include "acquisition/ExternalCaptureThread.h"
#include "acquisition/QuarrinLaserRecordRestructionResult.h"

#include <new>

namespace {

constexpr int kCameraOutWaitMs = 2000;

} // namespace

int QuarrinLaserModel::stopContinuousThreads()
{
    ++imageWaitAborts;
    // The capture thread first: it takes no more images, and the compute thread still reconstructs the one
    // left in the slot. At most one image of the run is dropped: the one the capture thread held or was
    // fetching when it stopped.
    captureThread->stop();
    computeThread->stop();
    --imageWaitAborts;
    return computeThread->takeRecordingStatus();
}

int QuarrinLaserModel::stopTriggerThread()
{
    ++imageWaitAborts;
    externalCaptureThread->stop();
    --imageWaitAborts;
    return externalCaptureThread->takeRecordingStatus();
}

AcquisitionCounters QuarrinLaserModel::acquisitionCounters() const
{
    AcquisitionCounters c;
    c.captured = captureAndCompute->imagesCaptured.load();
    c.computed = captureAndCompute->imagesComputed.load();
    c.dropped = captureAndCompute->imagesDropped.load();
    return c;
}

// ---------------------------------------------------------------------------------------------------------
// Continuous reconstruction

int QuarrinLaserModel::ContinuousRestructionStart(const int& flag)
{
    if (captureMode.load() != QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    if (continuousBusy()) return QL_ERR_BUSY;
    // A sensor that is gone is told now, not first at the caller's next CaptureFrame.
    float temperature = 0.0f;
    const int reached = GetDevTemperature(temperature);
    if (acquisition::deviceGone(reached)) return reached;
    if (!captureThread->start()) return QL_ERR_BUSY;
    if (!computeThread->start(flag)) {
        stopContinuousThreads();
        return QL_ERR_BUSY;
    }
    return QL_SUCCESS;
}

int QuarrinLaserModel::ContinuousRestructionStop()
{
    if (captureMode.load() != QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    // A scan that could not be written is told first; its profiles stay readable until the next run.
    const int written = stopContinuousThreads();
    // The settings changed during the run are stored once, now; a run the device ended is reported after.
    const int stored = saveRunSettings();
    const int ended = captureAndCompute->runStatus.exchange(0);
    if (written != QL_SUCCESS) return written;
    return stored != QL_SUCCESS ? stored : ended;
}

int QuarrinLaserModel::CaptureFrame(QuarrinLaserResult* result, const int& ctime)
{
    if (captureMode.load() != QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    return computeThread->getResult(result, ctime);
}

int QuarrinLaserModel::cameraOutContinuous(unsigned char* imgBuffer)
{
    return computeThread->getFrame(imgBuffer, kCameraOutWaitMs);
}

// ---------------------------------------------------------------------------------------------------------
// Hardware trigger

int QuarrinLaserModel::ExternalCapture(unsigned char* imgBuffer)
{
    if (imgBuffer == nullptr) return QL_ERR_ARGUMENT;
    // Triggered images are single exposures at the set time, whatever the two-exposure mode says.
    const int r = setCameraExposureTime(settingsSnapshot().exposureTime);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    return externalCapture(imgBuffer);
}

int QuarrinLaserModel::SetCloudBufferNum(const int& num)
{
    if (captureMode.load() != QL_CAPTURE_HARDWARE) return QL_ERR_CAPTURE_MODE;
    return externalCaptureThread->setCloudBufferNum(num);
}

int QuarrinLaserModel::ClearCloudBuffer()
{
    if (captureMode.load() != QL_CAPTURE_HARDWARE) return QL_ERR_CAPTURE_MODE;
    return externalCaptureThread->clearCloudBuffer();
}

int QuarrinLaserModel::GetCloudBuffer(std::vector<QuarrinLaserResult>& result)
{
    if (captureMode.load() != QL_CAPTURE_HARDWARE) return QL_ERR_CAPTURE_MODE;
    const int r = externalCaptureThread->getCloudBuffer(result);
    if (r != QL_SUCCESS) return r;
    // The results up to a lost device are handed out; the code says no more will come.
    return externalCaptureThread->isRunning() ? QL_SUCCESS : externalCaptureThread->runStatus();
}

// ---------------------------------------------------------------------------------------------------------
// Scan recorder

int QuarrinLaserModel::Record3DCloud(const std::string& filePath, const int& flag, const float& para)
{
    if (acquisitionBusy()) return QL_ERR_BUSY;
    return recorder->setRecord(filePath, flag, para);
}

int QuarrinLaserModel::GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud)
{
    try {
        return recorder->getRecordCloud(cloud);
    } catch (const std::bad_alloc&) {
        return QL_ERR_ARGUMENT; // cloud is left as it was
    }
}
