#include "CaptureThread.h"

#include "AcquisitionSupport.h"
#include "CameraBase.h"
#include "CaptureAndCompute.h"

#include <new>
#include <system_error>
#include <vector>

CaptureThread::CaptureThread(CameraBase* cameraModel, CaptureAndCompute* slot)
    : camera(cameraModel), captureAndCompute(slot)
{
}

CaptureThread::~CaptureThread() { stop(); }

bool CaptureThread::start()
{
    stop(); // joins a run that ended on its own
    {
        std::lock_guard<std::mutex> lock(captureAndCompute->frameMutex);
        captureAndCompute->frameBuffer.clear();
        captureAndCompute->captureEnded = false;
    }
    captureAndCompute->runStatus = 0;
    running = true;
    stopped = false;
    try {
        thread = std::thread(&CaptureThread::captureLoop, this);
    } catch (const std::system_error&) {
        running = false;
        stopped = true;
        std::lock_guard<std::mutex> lock(captureAndCompute->frameMutex);
        captureAndCompute->captureEnded = true;
        return false;
    }
    return true;
}

void CaptureThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(captureAndCompute->frameMutex);
        running = false;
    }
    captureAndCompute->frameChanged.notify_all();
    if (thread.joinable()) thread.join();
}

void CaptureThread::captureLoop()
{
    try {
        runLoop();
    } catch (...) {
        // Nothing may leave the thread; the run just ends.
        running = false;
    }
    {
        std::lock_guard<std::mutex> lock(captureAndCompute->frameMutex);
        captureAndCompute->captureEnded = true;
    }
    captureAndCompute->frameChanged.notify_all();
    stopped = true;
}

void CaptureThread::runLoop()
{
    CaptureAndCompute& slot = *captureAndCompute;
    QuarrinLaserImageResolution size{0, 0};
    const int sized = camera->GetImageResolution(&size);
    if (sized != QL_SUCCESS) {
        slot.runStatus = sized;
        running = false;
        return;
    }
    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    std::vector<unsigned char> image;
    while (running.load()) {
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
                running = false;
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
        slot.frameChanged.wait(lock, [&] { return slot.frameBuffer.empty() || !running.load(); });
        if (!running.load()) {
            ++slot.imagesDropped;
            return;
        }
        // The buffers change hands; the emptied one comes back for the next image.
        slot.frameBuffer.swap(image);
        lock.unlock();
        slot.frameChanged.notify_all();
    }
}
