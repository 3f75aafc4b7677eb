// Software-trigger capture thread of continuous reconstruction: takes one image after another with the
// model's Capture and hands each to the compute thread through the one-image slot.
#ifndef QUARRIN_CAPTURE_THREAD_H
#define QUARRIN_CAPTURE_THREAD_H

#include "acquisition/WorkerThread.h"

class AcquisitionSource;
struct CaptureAndCompute;

class CaptureThread {
public:
    CaptureThread(AcquisitionSource* camera, CaptureAndCompute* captureAndCompute);
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Empties the slot and starts a new run; false when no thread could be started.
    bool start();
    // Clears the run flag, wakes a wait for the slot and joins the thread. Returns at once when idle.
    void stop() { worker.stop(); }
    bool isRunning() const { return worker.running(); }

private:
    void runLoop();

    AcquisitionSource* camera;
    CaptureAndCompute* captureAndCompute;
    WorkerThread worker; // last: its thread uses the members above
};

#endif
