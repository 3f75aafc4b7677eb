// Software-trigger capture thread of continuous reconstruction.
// Stand-in: keeps the run state only; the capture loop is added with continuous reconstruction.
#ifndef QUARRIN_CAPTURE_THREAD_H
#define QUARRIN_CAPTURE_THREAD_H

#include <atomic>

class CameraBase;
struct CaptureAndCompute;

class CaptureThread {
public:
    CaptureThread(CameraBase* camera, CaptureAndCompute* captureAndCompute);
    ~CaptureThread();
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    void start();
    void stop();
    bool isRunning() const { return running.load(); }

private:
    CameraBase* camera;
    CaptureAndCompute* captureAndCompute;
    std::atomic<bool> running{false};
};

#endif
