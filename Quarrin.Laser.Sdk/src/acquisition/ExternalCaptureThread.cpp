#include "acquisition/ExternalCaptureThread.h"

#include "acquisition/AcquisitionSource.h"
#include "acquisition/AcquisitionSupport.h"
#include "acquisition/QuarrinLaserRecordRestructionResult.h"
#include "QuarrinLaserResultBuffers.h"

#include <new>

ExternalCaptureThread::ExternalCaptureThread(AcquisitionSource* cameraModel,
                                             QuarrinLaserRecordRestructionResult* resultRecorder)
    : camera(cameraModel), recorder(resultRecorder)
{
}

bool ExternalCaptureThread::start()
{
    worker.stop(); // joins a run that ended on its own
    endStatus = 0;
    recordingStatus = 0;
    return worker.start([this] { runLoop(); });
}

void ExternalCaptureThread::runLoop()
{
    recorder->clear();
    QuarrinLaserImageResolution size{0, 0};
    const int sized = camera->GetImageResolution(&size);
    if (sized != QL_SUCCESS) {
        endStatus = sized;
        return;
    }
    std::vector<unsigned char> image(static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
    const auto start = acquisition::nowMs();
    QuarrinLaserResult result{};
    while (worker.running()) {
        const int r = camera->ExternalCapture(image.data());
        if (r != QL_SUCCESS) {
            if (acquisition::deviceGone(r)) {
                endStatus = r;
                break;
            }
            // A time-out has already paused inside the wait; anything else must not spin.
            if (r != QL_ERR_NO_IMAGE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        try {
            (void)camera->Restruction(&result, image.data(), 0);
            recorder->push_back(&result);
            keep(result);
        } catch (const std::bad_alloc&) {
            ++resultsLost;
        }
    }
    recordingStatus = acquisition::finishRecording(*recorder, start);
}

void ExternalCaptureThread::keep(const QuarrinLaserResult& result)
{
    // The copy is made outside the lock, so readers of the ring wait only for pointers to move.
    if (!spare) spare.reset(new QuarrinLaserResultBuffers(QL_MAX_WIDTH, QL_MAX_HEIGHT));
    acquisition::copyHeldResult(*spare->getQuarrinLaserResult(), result);
    Entry dropped;
    {
        std::lock_guard<std::mutex> lock(cloudMutex);
        cloudBuffer.push_back(std::move(spare));
        while (cloudBuffer.size() > static_cast<size_t>(cloudBufferNum)) {
            dropped = std::move(cloudBuffer.front());
            cloudBuffer.pop_front();
        }
    }
    spare = std::move(dropped); // the oldest entry's buffers take the next result
}

int ExternalCaptureThread::setCloudBufferNum(const int& num)
{
    if (num <= 0) return QL_ERR_ARGUMENT;
    std::deque<Entry> old;
    {
        std::lock_guard<std::mutex> lock(cloudMutex);
        old.swap(cloudBuffer);
        cloudBufferNum = num;
    }
    return QL_SUCCESS; // the old entries are freed here, outside the lock
}

int ExternalCaptureThread::clearCloudBuffer()
{
    std::deque<Entry> old;
    {
        std::lock_guard<std::mutex> lock(cloudMutex);
        old.swap(cloudBuffer);
    }
    return QL_SUCCESS;
}

int ExternalCaptureThread::getCloudBuffer(std::vector<QuarrinLaserResult>& result)
{
    std::lock_guard<std::mutex> lock(cloudMutex);
    try {
        const size_t n = cloudBuffer.size();
        std::vector<QuarrinLaserResult> records;
        records.reserve(n);
        // The hand-out copies of the previous call are reused; they were valid only until this call.
        while (cloudBufferOut.size() < n) cloudBufferOut.emplace_back(new QuarrinLaserResultBuffers(QL_MAX_WIDTH, QL_MAX_HEIGHT));
        cloudBufferOut.resize(n);
        for (size_t k = 0; k < n; ++k) {
            QuarrinLaserResult* copy = cloudBufferOut[k]->getQuarrinLaserResult();
            acquisition::copyHeldResult(*copy, *cloudBuffer[k]->getQuarrinLaserResult());
            records.push_back(*copy);
        }
        result.swap(records);
    } catch (const std::bad_alloc&) {
        return QL_ERR_ARGUMENT;
    }
    return QL_SUCCESS;
}
