// Placeholder until the simulated devices land.
#include "SimulatedCameraControl.h"
extern "C" {
// Every simulation control in this build refuses with NOT_SUPPORTED and changes nothing, so
// callers must check the status; even SimCameraDeviceCount and SimCameraGetCallLog return that
// status in place of a count or a length, and no output buffer is written.
int SimCameraReset() { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraRemoveAllDevices() { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraAddDevice(const SimCameraDeviceSpec*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraRemoveDevice(const char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraDeviceCount() { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraSetTemperature(const char*, float) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraSetRegister(const char*, uint32_t, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraSetIpReadable(const char*, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraGetIp(const char*, char*, char*, char*, char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraFailCall(const char*, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraDropImages(const char*, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraFireTrigger(const char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraSetTriggerRate(const char*, double) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraGetOutputLine(const char*, int, uint32_t*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraGetCallLog(char*, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int SimCameraClearCallLog() { return CAMERA_STATUS_NOT_SUPPORTED; }
}
