// Reconstruction thread of continuous mode: takes each image out of the one-image slot, reconstructs it
// with the model's pipeline (publishing into the latest result), feeds the scan recorder and has it write
// its file when the run ends. Callers wait here for the newest result (CaptureFrame) or image (CameraOut).
#ifndef QUARRIN_COMPUTE_THREAD_H
#define QUARRIN_COMPUTE_THREAD_H

#include "QuarrinLaserDefine.h"
#include "acquisition/WorkerThread.h"

#include <atomic>

class AcquisitionSource;
class QuarrinLaserResultBuffers;
class QuarrinLaserRecordRestructionResult;
struct CaptureAndCompute;

class ComputeThread {
public:
    // resultBuffers: the model's latest and delivered results, in this order.
    ComputeThread(AcquisitionSource* camera, CaptureAndCompute* captureAndCompute,
                  QuarrinLaserResultBuffers** resultBuffers, QuarrinLaserRecordRestructionResult* recorder);
    ComputeThread(const ComputeThread&) = delete;
    ComputeThread& operator=(const ComputeThread&) = delete;

    // Starts a run whose results are numbered on from the model's counter; false when no thread could be
    // started. flag is handed to every reconstruction.
    bool start(const int& flag);
    // Clears the run flag, wakes the waits and joins: the recorder has written its file when this returns.
    void stop() { worker.stop(); }
    bool isRunning() const { return worker.running(); }
    // The result of writing the recorder's file at the end of the last run (0, or the writer's failure),
    // handed out once.
    int takeRecordingStatus() { return recordingStatus.exchange(0); }

    // The newest result of this run not yet delivered, copied into the delivered result; result then
    // points into it. -111 when none comes within ctime ms, -116 when no run is going (or it stops during
    // the wait), the device's status when the run ended because the device is gone.
    int getResult(QuarrinLaserResult* result, const int& ctime);
    // The image of the newest result of this run (iWidth x iHeight bytes into imgBuffer) by the same wait;
    // the result stays undelivered.
    int getFrame(unsigned char* imgBuffer, const int& ctime);

private:
    void runLoop(int flag);
    // Counts an image left in the slot as dropped and wakes the waits for images and results.
    void endRun();
    // Waits under resultMutex until this run has an undelivered result; 0, -111, -116 or the run's status.
    template <class Lock>
    int waitForResult(Lock& lock, int ctime);

    AcquisitionSource* camera;
    CaptureAndCompute* captureAndCompute;
    QuarrinLaserResultBuffers** resultBuffers;
    QuarrinLaserRecordRestructionResult* recorder;
    std::atomic<bool> hasResult{false};
    std::atomic<int> recordingStatus{0};
    WorkerThread worker; // last: its thread uses the members above
};

#endif
