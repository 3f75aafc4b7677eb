#include "acquisition/CaptureThread.h"

#include "acquisition/AcquisitionSource.h"
#include "acquisition/AcquisitionSupport.h"
#include "acquisition/CaptureAndCompute.h"

#include <mutex>
#include <new>
#include <vector>

CaptureThread::CaptureThread(AcquisitionSource* cameraModel, CaptureAndCompute* slot)
    : camera(cameraModel), captureAndCompute(slot), worker([slot] { slot->wakeFrameWaits(); })
{
}

bool CaptureThread::start()
{
    worker.stop(); // joins a run that ended on its own
    {
        std::lock_guard<std::mutex> lock(captureAndCompute->frameMutex);
        captureAndCompute->frameBuffer.clear();
        captureAndCompute->captureEnded = false;
    }
    captureAndCompute->runStatus = 0;
    // However the run ends, the compute thread learns that no more images come.
    auto ended = [slot = captureAndCompute] {
        {
            std::lock_guard<std::mutex> lock(slot->frameMutex);
            slot->captureEnded = true;
        }
        slot->frameChanged.notify_all();
    };
    if (worker.start([this] { runLoop(); }, ended)) return true;
    ended();
    return false;
}

void CaptureThread::runLoop()
{
    CaptureAndCompute& slot = *captureAndCompute;
    QuarrinLaserImageResolution size{0, 0};
    const int sized = camera->GetImageResolution(&size);
    if (sized != QL_SUCCESS) {
        slot.runStatus = sized;
        return;
    }
    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    ImageBuffer image;
    while (worker.running()) {
        try {
            image.resize(bytes);
        } catch (const std::bad_alloc&) {
            ++slot.resultsLost;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int r = camera->Capture(image.data());
        if (r != QL_SUCCESS) {
            if (acquisition::deviceGone(r)) {
                slot.runStatus = r;
                return;
            }
            // The sensor took an image that never arrived: a lost image of the run.
            if (r == QL_ERR_NO_IMAGE) {
                ++slot.imagesCaptured;
                ++slot.imagesDropped;
            }
            // Too hot, no image, a camera call failed: try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ++slot.imagesCaptured;
        // The camera waits while the slot is full: it is paced by the reconstruction.
        std::unique_lock<std::mutex> lock(slot.frameMutex);
        slot.frameChanged.wait(lock, [&] { return slot.frameBuffer.empty() || !worker.running(); });
        if (!worker.running()) {
            ++slot.imagesDropped;
            return;
        }
        // The buffers change hands; the emptied one comes back for the next image.
        slot.frameBuffer.swap(image);
        lock.unlock();
        slot.frameChanged.notify_all();
    }
}
