// Hardware-trigger thread with its result ring.
// Stand-in: keeps the run state only; the trigger loop and the ring are added with hardware-trigger capture.
#ifndef QUARRIN_EXTERNAL_CAPTURE_THREAD_H
#define QUARRIN_EXTERNAL_CAPTURE_THREAD_H

#include <atomic>

class CameraBase;
class QuarrinLaserRecordRestructionResult;

class ExternalCaptureThread {
public:
    ExternalCaptureThread(CameraBase* camera, QuarrinLaserRecordRestructionResult* recorder);
    ~ExternalCaptureThread();
    ExternalCaptureThread(const ExternalCaptureThread&) = delete;
    ExternalCaptureThread& operator=(const ExternalCaptureThread&) = delete;

    void start();
    void stop();
    bool isRunning() const { return running.load(); }

private:
    CameraBase* camera;
    QuarrinLaserRecordRestructionResult* recorder;
    std::atomic<bool> running{false};
};

#endif
