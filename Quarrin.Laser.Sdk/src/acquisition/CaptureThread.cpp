#include "CaptureThread.h"

CaptureThread::CaptureThread(CameraBase* cameraModel, CaptureAndCompute* slot)
    : camera(cameraModel), captureAndCompute(slot)
{
    (void)camera;
    (void)captureAndCompute;
}

CaptureThread::~CaptureThread() { stop(); }

void CaptureThread::start() { running = true; }

void CaptureThread::stop() { running = false; }
