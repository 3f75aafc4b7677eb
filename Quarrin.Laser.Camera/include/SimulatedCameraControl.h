// Control of the simulated sensors for demos and tests. The laser SDK never calls these.
#ifndef QUARRIN_SIMULATED_CAMERA_CONTROL_H
#define QUARRIN_SIMULATED_CAMERA_CONTROL_H

#include "CameraApi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Description of one simulated device. Unset texts take defaults derived from the name.
typedef struct SimCameraDeviceSpec {
    char friendlyName[32];
    char ip[16];
    char mask[16];
    char gateway[16];
    int linkSpeed;       // register 0x670, default 1000
    int packetSize;      // register 0xD04, default 8164
    float temperature;   // degrees Celsius, default 45
} SimCameraDeviceSpec;

// Forget every device, injected fault and log entry, and build the registry anew
// (from QUARRIN_CAMERA_CONFIG, or the three built-in sensors). Open handles become invalid.
QCAM_API int SimCameraReset(void);
// Registry with no device at all.
QCAM_API int SimCameraRemoveAllDevices(void);
QCAM_API int SimCameraAddDevice(const SimCameraDeviceSpec* spec);
QCAM_API int SimCameraRemoveDevice(const char* friendlyName);
QCAM_API int SimCameraDeviceCount(void);

// Device properties
QCAM_API int SimCameraSetTemperature(const char* friendlyName, float degrees);
// Register value for 0x670 / 0xD04; readable = 0 makes the read fail.
QCAM_API int SimCameraSetRegister(const char* friendlyName, uint32_t address, int value, int readable);
// readable = 0 makes CameraGigeGetIp fail for this device.
QCAM_API int SimCameraSetIpReadable(const char* friendlyName, int readable);
// Current (and persistent) IP settings of a device.
QCAM_API int SimCameraGetIp(const char* friendlyName, char* ip, char* mask, char* gateway, char* persistentIp);

// Fault injection: the next `count` calls of the camera call named `callName` (e.g. "CameraPlay")
// return `status` (count < 0: every call until cleared). callName NULL clears all faults.
QCAM_API int SimCameraFailCall(const char* callName, int status, int count);

// Image delivery: drop the next `count` frames of a device; immediateTimeout != 0 makes the
// waiting call return the time-out status at once instead of after its full wait.
QCAM_API int SimCameraDropImages(const char* friendlyName, int count, int immediateTimeout);
// Hardware trigger: fire one trigger now; rate in Hz of the internal trigger source (0 = off).
QCAM_API int SimCameraFireTrigger(const char* friendlyName);
QCAM_API int SimCameraSetTriggerRate(const char* friendlyName, double hz);

// State of an output line as last written with CameraSetIOState.
QCAM_API int SimCameraGetOutputLine(const char* friendlyName, int line, uint32_t* state);

// Call log: one line per camera call, "Name(arg, arg, ...)"; text is NUL-terminated and cut to size.
// Returns the number of bytes the whole log needs (without NUL).
QCAM_API int SimCameraGetCallLog(char* text, int size);
QCAM_API int SimCameraClearCallLog(void);

#ifdef __cplusplus
}
#endif

#endif
