// Reconstruction thread of continuous mode.
// Stand-in: keeps the run state only; the compute loop is added with continuous reconstruction.
#ifndef QUARRIN_COMPUTE_THREAD_H
#define QUARRIN_COMPUTE_THREAD_H

#include <atomic>

class CameraBase;
class QuarrinLaserResultBuffers;
class QuarrinLaserRecordRestructionResult;
struct CaptureAndCompute;

class ComputeThread {
public:
    ComputeThread(CameraBase* camera, CaptureAndCompute* captureAndCompute,
                  QuarrinLaserResultBuffers** resultBuffers, QuarrinLaserRecordRestructionResult* recorder);
    ~ComputeThread();
    ComputeThread(const ComputeThread&) = delete;
    ComputeThread& operator=(const ComputeThread&) = delete;

    void start(const int& flag);
    void stop();
    bool isRunning() const { return running.load(); }

private:
    CameraBase* camera;
    CaptureAndCompute* captureAndCompute;
    QuarrinLaserResultBuffers** resultBuffers;
    QuarrinLaserRecordRestructionResult* recorder;
    std::atomic<bool> running{false};
};

#endif
