/*
 * Drives the laser light through the camera's output lines and runs a watchdog thread that
 * switches it off after a quiet spell. init configures the lines for the I/O type, restarts the
 * watchdog and switches the light off. open maps a level onto one or two line states under
 * linesMutex. The watchdog polls the model's frame counter and calls open(0) once it has stayed
 * unchanged for idlePolls waits. hCamera, ioType and level are atomics shared between the caller's
 * thread and the watchdog; release stops the thread before forgetting the handle.
 */
#include "device/QuarrinLaserControl.h"

#include "CameraApi.h"
#include "device/CameraBase.h"

#include <thread>

// Defaults to 9000 polls of 100 ms, 15 minutes of idleness.
QuarrinLaserControl::QuarrinLaserControl(CameraBase* cameraModel)
    : QuarrinLaserControl(cameraModel, kIdlePolls, kPollInterval)
{
}

QuarrinLaserControl::QuarrinLaserControl(CameraBase* cameraModel, int polls, std::chrono::milliseconds interval)
    : camera(cameraModel), idlePolls(polls), pollInterval(interval), watchdog([this] {
          // Taking the lock orders the fallen flag before a poll's wait begins, so no wake-up is lost.
          std::lock_guard<std::mutex> lock(wakeMutex);
          wake.notify_all();
      })
{
}

QuarrinLaserControl::~QuarrinLaserControl() { stop(); }

// An unknown type returns QL_ERR_ARGUMENT without touching the camera. A failed line configuration
// leaves the earlier handle, type and watchdog as they were.
int QuarrinLaserControl::init(const int& type, const int& handle)
{
    int status;
    if (type == 0) {
        status = CameraSetOutPutIOMode(handle, 1, 3);
        if (status == CAMERA_STATUS_SUCCESS) status = CameraSetOutPutIOMode(handle, 2, 3);
    } else if (type == 1) {
        status = CameraSetOutPutIOMode(handle, 3, 3);
    } else {
        return QL_ERR_ARGUMENT;
    }
    if (status != CAMERA_STATUS_SUCCESS) return status;
    // The old watchdog stops before handle and type change, so it never switches lines through a
    // mismatched pair.
    stop();
    hCamera = handle;
    ioType = type;
    if (!start()) return QL_ERR_BUSY;
    // The light always starts off after an init.
    return open(0);
}

int QuarrinLaserControl::open(const int& requested)
{
    std::lock_guard<std::mutex> lock(linesMutex);
    const int handle = hCamera.load();
    const int type = ioType.load();
    int status;
    if (type == 1) {
        if (requested != 0 && requested != 1) return QL_ERR_ARGUMENT;
        status = CameraSetIOState(handle, 3, requested == 1 ? 0u : 1u);
    } else if (type == 0) {
        if (requested < 0 || requested > 2) return QL_ERR_ARGUMENT;
        static const unsigned kLine1[3] = {1u, 1u, 0u};
        static const unsigned kLine2[3] = {1u, 0u, 0u};
        status = CameraSetIOState(handle, 1, kLine1[requested]);
        if (status == CAMERA_STATUS_SUCCESS) status = CameraSetIOState(handle, 2, kLine2[requested]);
    } else {
        return QL_ERR_ARGUMENT;
    }
    if (status != CAMERA_STATUS_SUCCESS) return status;
    level = requested;
    return QL_SUCCESS;
}

int QuarrinLaserControl::switchOff()
{
    // Up to 11 tries in all, each retry after pollInterval: about 1 s at most with 100 ms. Before
    // init, ioType -1 gives QL_ERR_ARGUMENT and ends at once.
    int status = open(0);
    for (int k = 0; k < kSwitchOffRetries && status != QL_SUCCESS; ++k) {
        // An unplugged or closed device cannot be switched; waiting would only hold up the shut-down.
        if (status == CAMERA_STATUS_DEVICE_LOST || status == CAMERA_STATUS_INVALID_HANDLE ||
            status == CAMERA_STATUS_DEVICE_IS_CLOSED || status == QL_ERR_ARGUMENT) {
            break;
        }
        std::this_thread::sleep_for(pollInterval);
        status = open(0);
    }
    return status;
}

int QuarrinLaserControl::getLevel(int& out)
{
    // The last level set successfully, not a reading from the camera.
    out = level.load();
    return QL_SUCCESS;
}

bool QuarrinLaserControl::start()
{
    if (watchdog.running()) return true;
    return watchdog.start([this] { watchdogLoop(); });
}

void QuarrinLaserControl::stop() { watchdog.stop(); }

void QuarrinLaserControl::release()
{
    stop();
    // Reset only after the thread has stopped, so no watchdog poll can still use the old handle.
    hCamera = -1;
}

void QuarrinLaserControl::watchdogLoop()
{
    // last starts at 0, so a counter that never moves from 0 counts as idle from the start.
    int last = 0;
    int polls = 0;
    while (watchdog.running()) {
        int frameNum = 0;
        // The status is ignored; only a change of the number matters.
        camera->GetCaptureFrameNum(frameNum);
        if (frameNum != last) {
            last = frameNum;
            polls = 0;
        } else if (polls < idlePolls) {
            std::unique_lock<std::mutex> lock(wakeMutex);
            // The predicate ends the wait as soon as the watchdog stops, so a stop does not sit
            // out the 100 ms.
            wake.wait_for(lock, pollInterval, [this] { return !watchdog.running(); });
            ++polls;
            ++polled;
        } else if (open(0) == QL_SUCCESS) {
            // Resetting polls means a counter that stays still gets the light switched off again
            // every idle period.
            polls = 0;
        } else {
            // The laser is still on: the switch-off is tried again at the next poll, not after another
            // idle period.
            std::unique_lock<std::mutex> lock(wakeMutex);
            wake.wait_for(lock, pollInterval, [this] { return !watchdog.running(); });
            ++polled;
        }
    }
}
