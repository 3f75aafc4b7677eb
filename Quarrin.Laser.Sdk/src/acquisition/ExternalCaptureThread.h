// Hardware-trigger thread: waits for each triggered image, reconstructs it, feeds the scan recorder and
// keeps a copy of the result in a bounded ring of the newest results (the cloud buffer), which callers
// read, clear and resize. The ring belongs to this object, not to a run: it survives leaving capture mode 2.
#ifndef QUARRIN_EXTERNAL_CAPTURE_THREAD_H
#define QUARRIN_EXTERNAL_CAPTURE_THREAD_H

#include "QuarrinLaserDefine.h"
#include "acquisition/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class AcquisitionSource;
class QuarrinLaserRecordRestructionResult;
class QuarrinLaserResultBuffers;

class ExternalCaptureThread {
public:
    static constexpr int kDefaultCloudBufferNum = 10;

    ExternalCaptureThread(AcquisitionSource* camera, QuarrinLaserRecordRestructionResult* recorder);
    ExternalCaptureThread(const ExternalCaptureThread&) = delete;
    ExternalCaptureThread& operator=(const ExternalCaptureThread&) = delete;

    // Starts a run; false when no thread could be started.
    bool start();
    // Clears the run flag and joins: the recorder has written its file when this returns. The image wait
    // inside the model's ExternalCapture is cut short by the model, not by this object.
    void stop() { worker.stop(); }
    bool isRunning() const { return worker.running(); }
    // The device status that ended the last run on its own (device gone), else 0.
    int runStatus() const { return endStatus.load(); }
    // The result of writing the recorder's file at the end of the last run (0, or the writer's failure),
    // handed out once.
    int takeRecordingStatus() { return recordingStatus.exchange(0); }

    // num <= 0: -114, nothing changed; else the ring is emptied and holds up to num results from now on.
    int setCloudBufferNum(const int& num);
    // Empties the ring; its capacity stays.
    int clearCloudBuffer();
    // Copies of the ring, oldest first, in records that stay valid until the next call. The ring is not
    // consumed. On failure the caller's vector is left as it was.
    int getCloudBuffer(std::vector<QuarrinLaserResult>& result);

private:
    using Entry = std::unique_ptr<QuarrinLaserResultBuffers>;

    void runLoop();
    // Takes a copy of the result into the ring, dropping the oldest entries beyond the capacity.
    void keep(const QuarrinLaserResult& result);

    AcquisitionSource* camera;
    QuarrinLaserRecordRestructionResult* recorder;
    std::atomic<int> endStatus{0};
    std::atomic<int> recordingStatus{0};
    std::atomic<uint64_t> resultsLost{0}; // dropped because memory ran out

    std::mutex cloudMutex; // guards cloudBuffer, cloudBufferNum and cloudBufferOut
    std::deque<Entry> cloudBuffer;
    int cloudBufferNum = kDefaultCloudBufferNum;
    std::vector<Entry> cloudBufferOut;
    Entry spare; // the trigger thread's next ring entry, filled outside the lock
    WorkerThread worker; // last: its thread uses the members above
};

#endif
