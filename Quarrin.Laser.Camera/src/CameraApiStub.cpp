// Placeholder until the simulated devices land.
#include "CameraApi.h"
extern "C" {
int CameraEnumerateDeviceEx() { return CAMERA_STATUS_NOT_SUPPORTED; }
// Neither the list nor *count is written, so a caller that reads *count after this call sees the
// value it passed in; test the returned status before trusting either.
int CameraEnumerateDevice(CameraDeviceInfo*, int*) { return CAMERA_STATUS_NOT_SUPPORTED; }
// All six output strings are left exactly as the caller passed them.
int CameraGigeGetIp(const CameraDeviceInfo*, char*, char*, char*, char*, char*, char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraGigeSetIp(const CameraDeviceInfo*, const char*, const char*, const char*, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetSysOption(const char*, const char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
// *handle is not set, so this call yields no handle; every handle call below returns
// CAMERA_STATUS_NOT_SUPPORTED for whatever handle it is given.
int CameraInitEx2(const char*, int*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraUnInit(int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraGetCapability(int, CameraCapability*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetIspOutFormat(int, uint32_t) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraPlay(int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraPause(int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetTriggerMode(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
// Like the other getters, this leaves the value behind its output pointer unchanged.
int CameraGetTriggerMode(int, int*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetExtTrigSignalType(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetExtTrigJitterTime(int, uint32_t) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetStrobeMode(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetStrobePolarity(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetAeState(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetTriggerCount(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetFrameSpeed(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetOutPutIOMode(int, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetInPutIOMode(int, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetAnalogGainX(int, float) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraGetAnalogGainX(int, float*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetHardwareMirror(int, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetImageResolutionEx(int, int, int, int, int, int, int, int, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetLutMode(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetContrast(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetGamma(int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
// The result buffer is not written, not even a terminating zero.
int CameraCommonCall(int, const char*, char*, uint32_t) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetFriendlyName(int, const char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetExposureTime(int, double) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraGetExposureTime(int, double*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraClearBuffer(int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSoftTrigger(int) { return CAMERA_STATUS_NOT_SUPPORTED; }
// Neither the frame head nor *raw is written, and no buffer is lent, so there is nothing to hand
// back to CameraReleaseImageBuffer.
int CameraGetImageBuffer(int, CameraFrameHead*, unsigned char**, uint32_t) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraImageProcess(int, const unsigned char*, unsigned char*, CameraFrameHead*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraReleaseImageBuffer(int, unsigned char*) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSetIOState(int, int, uint32_t) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraGetIOState(int, int, uint32_t*) { return CAMERA_STATUS_NOT_SUPPORTED; }
// The caller's buffer is not filled, and no byte count or offset is checked.
int CameraLoadUserData(int, uint32_t, unsigned char*, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSaveUserData(int, uint32_t, const unsigned char*, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
int CameraSpecialControl(int, uint32_t, uint32_t, void*) { return CAMERA_STATUS_NOT_SUPPORTED; }
// No file is created or written, whatever the path, file type or quality.
int CameraSaveImage(int, const char*, const unsigned char*, const CameraFrameHead*, int, int) { return CAMERA_STATUS_NOT_SUPPORTED; }
}
