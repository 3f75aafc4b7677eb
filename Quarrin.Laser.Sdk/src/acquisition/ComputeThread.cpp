#include "acquisition/ComputeThread.h"

#include "acquisition/AcquisitionSource.h"
#include "acquisition/AcquisitionSupport.h"
#include "acquisition/CaptureAndCompute.h"
#include "acquisition/QuarrinLaserRecordRestructionResult.h"
#include "QuarrinLaserResultBuffers.h"

#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <new>
#include <vector>

ComputeThread::ComputeThread(AcquisitionSource* cameraModel, CaptureAndCompute* slot,
                             QuarrinLaserResultBuffers** results, QuarrinLaserRecordRestructionResult* resultRecorder)
    : camera(cameraModel), captureAndCompute(slot), resultBuffers(results), recorder(resultRecorder),
      worker([slot] { slot->wakeFrameWaits(); })
{
}

bool ComputeThread::start(const int& flag)
{
    worker.stop(); // joins a run that ended on its own
    recordingStatus = 0;
    hasResult = false;
    return worker.start([this, flag] { runLoop(flag); }, [this] { endRun(); });
}

void ComputeThread::endRun()
{
    {
        std::lock_guard<std::mutex> lock(captureAndCompute->frameMutex);
        if (!captureAndCompute->frameBuffer.empty()) ++captureAndCompute->imagesDropped;
        captureAndCompute->frameBuffer.clear();
    }
    captureAndCompute->frameChanged.notify_all();
    // A run that ended on its own wakes the callers waiting for its results.
    { std::lock_guard<std::mutex> lock(captureAndCompute->resultMutex); }
    captureAndCompute->resultChanged.notify_all();
}

void ComputeThread::runLoop(int flag)
{
    CaptureAndCompute& slot = *captureAndCompute;
    // Woken by each image the capture thread hands over, this thread would otherwise take the core from it
    // before its next trigger, and the sensor would idle for a whole reconstruction every frame.
    const sched_param batch{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    recorder->clear();
    const auto start = acquisition::nowMs();
    ImageBuffer image; // takes the slot's buffer in turn with the capture thread
    QuarrinLaserResult result{};
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(slot.frameMutex);
            slot.frameChanged.wait(lock, [&] {
                return !worker.running() || !slot.frameBuffer.empty() || slot.captureEnded;
            });
            // Nothing left to give, or stopped while the capture side still runs. Once the capture thread
            // has ended (a stop ends it first), the image it left in the slot is still reconstructed.
            if (slot.frameBuffer.empty() || (!worker.running() && !slot.captureEnded)) break;
            image.swap(slot.frameBuffer);
            slot.frameBuffer.clear();
        }
        slot.frameChanged.notify_all();
        bool computed = false;
        try {
            (void)camera->Restruction(&result, image.data(), flag);
            computed = true;
            ++slot.imagesComputed;
            recorder->push_back(&result);
        } catch (const std::bad_alloc&) {
            ++slot.resultsLost;
            if (!computed) ++slot.imagesDropped;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(slot.resultMutex);
            hasResult = true;
        }
        slot.resultChanged.notify_all();
    }
    recordingStatus = acquisition::finishRecording(*recorder, start);
}

template <class Lock>
int ComputeThread::waitForResult(Lock& lock, int ctime)
{
    const auto start = acquisition::nowMs();
    // "More than ctime whole milliseconds have passed" is true from this point on.
    const auto late = start + std::chrono::milliseconds(static_cast<long long>(ctime) + 1);
    const QuarrinLaserResult* latest = resultBuffers[0]->getQuarrinLaserResult();
    const QuarrinLaserResult* delivered = resultBuffers[1]->getQuarrinLaserResult();
    for (;;) {
        const bool fresh = hasResult.load() && latest->nFrameNum != delivered->nFrameNum;
        const int status = captureAndCompute->runStatus.load();
        // A run ended by a lost device still hands out what it reconstructed before.
        if (!worker.running() && !(fresh && status != 0)) return status != 0 ? status : QL_ERR_CAPTURE_MODE;
        const auto now = acquisition::nowMs();
        if (now >= late) return QL_ERR_TIMEOUT;
        if (fresh) return QL_SUCCESS;
        captureAndCompute->resultChanged.wait_until(lock, late);
    }
}

int ComputeThread::getResult(QuarrinLaserResult* result, const int& ctime)
{
    if (result == nullptr) return QL_ERR_ARGUMENT;
    std::unique_lock<std::mutex> lock(captureAndCompute->resultMutex);
    const int r = waitForResult(lock, ctime);
    if (r != QL_SUCCESS) return r;
    QuarrinLaserResult* delivered = resultBuffers[1]->getQuarrinLaserResult();
    acquisition::copyHeldResult(*delivered, *resultBuffers[0]->getQuarrinLaserResult());
    *result = *delivered;
    return QL_SUCCESS;
}

int ComputeThread::getFrame(unsigned char* imgBuffer, const int& ctime)
{
    if (imgBuffer == nullptr) return QL_ERR_ARGUMENT;
    std::unique_lock<std::mutex> lock(captureAndCompute->resultMutex);
    const int r = waitForResult(lock, ctime);
    if (r != QL_SUCCESS) return r;
    const QuarrinLaserResult* latest = resultBuffers[0]->getQuarrinLaserResult();
    const size_t bytes = static_cast<size_t>(latest->iWidth) * static_cast<size_t>(latest->iHeight);
    std::memcpy(imgBuffer, latest->GraySrcMap, bytes);
    return QL_SUCCESS;
}
