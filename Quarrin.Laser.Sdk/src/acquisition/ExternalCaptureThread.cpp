#include "ExternalCaptureThread.h"

ExternalCaptureThread::ExternalCaptureThread(CameraBase* cameraModel, QuarrinLaserRecordRestructionResult* resultRecorder)
    : camera(cameraModel), recorder(resultRecorder)
{
    (void)camera;
    (void)recorder;
}

ExternalCaptureThread::~ExternalCaptureThread() { stop(); }

void ExternalCaptureThread::start() { running = true; }

void ExternalCaptureThread::stop() { running = false; }
