// Software-trigger capture thread of continuous reconstruction: takes one image after another with the
// model's Capture and hands each to the compute thread through the one-image slot.
#ifndef QUARRIN_CAPTURE_THREAD_H
#define QUARRIN_CAPTURE_THREAD_H

#include <atomic>
#include <thread>

class CameraBase;
struct CaptureAndCompute;

class CaptureThread {
public:
    CaptureThread(CameraBase* camera, CaptureAndCompute* captureAndCompute);
    ~CaptureThread();
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Empties the slot and starts a new run; false when no thread could be started.
    bool start();
    // Clears the run flag, wakes a wait for the slot and joins the thread. Returns at once when idle.
    void stop();
    bool isRunning() const { return running.load(); }

private:
    void captureLoop();
    void runLoop();

    CameraBase* camera;
    CaptureAndCompute* captureAndCompute;
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{true};
    std::thread thread;
};

#endif
