#include "ComputeThread.h"

ComputeThread::ComputeThread(CameraBase* cameraModel, CaptureAndCompute* slot, QuarrinLaserResultBuffers** results,
                             QuarrinLaserRecordRestructionResult* resultRecorder)
    : camera(cameraModel), captureAndCompute(slot), resultBuffers(results), recorder(resultRecorder)
{
    (void)camera;
    (void)captureAndCompute;
    (void)resultBuffers;
    (void)recorder;
}

ComputeThread::~ComputeThread() { stop(); }

void ComputeThread::start(const int& flag)
{
    (void)flag;
    running = true;
}

void ComputeThread::stop() { running = false; }
