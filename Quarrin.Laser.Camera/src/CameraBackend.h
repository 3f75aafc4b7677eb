// What stands behind the camera calls: a transport and the devices it finds. The calls keep the call log and
// the checks of their pointer arguments; a backend answers everything a device decides (its handles, its
// limits, its images), so a second transport is one more class.
#ifndef QUARRIN_CAMERA_BACKEND_H
#define QUARRIN_CAMERA_BACKEND_H

#include "CameraApi.h"

#include <cstdint>
#include <string>

namespace qcam {

// Settings held by an open device, each a number. Indexed settings (one per line or direction) take `line`;
// the others take line 0.
enum class Setting {
    OutFormat, Playing, TriggerMode, ExtTrigSignalType, ExtTrigJitter, StrobeMode, StrobePolarity, AutoExposure,
    TriggerCount, FrameSpeed, OutputMode, InputMode, OutputState, AnalogGain, Mirror, LutMode, Contrast, Gamma,
    Exposure,
};

// The network settings of a device and of the host interface that reaches it.
struct NetworkSettings {
    std::string ip, mask, gateway, hostIp, hostMask, hostGateway;
};

// Every handle call answers CAMERA_STATUS_INVALID_HANDLE for a handle it did not open (or closed) and
// CAMERA_STATUS_DEVICE_LOST once its device left the network, before looking at its other arguments.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    // Devices and their network settings, by friendly name.
    virtual int deviceCount() = 0;
    // Fills up to *count records; *count becomes the number filled.
    virtual int enumerate(CameraDeviceInfo* list, int* count) = 0;
    virtual int network(const std::string& friendlyName, NetworkSettings* out) = 0;
    virtual int setNetwork(const std::string& friendlyName, const std::string& ip, const std::string& mask,
                           const std::string& gateway, bool persistent) = 0;

    virtual int open(const std::string& friendlyName, int* handle) = 0;
    virtual int close(int handle) = 0;
    // The status a call on the handle answers before its own checks.
    virtual int check(int handle) = 0;
    virtual int capability(int handle, CameraCapability* capability) = 0;
    virtual int setFriendlyName(int handle, const std::string& name) = 0;

    virtual int set(int handle, Setting setting, int line, double value) = 0;
    virtual int get(int handle, Setting setting, int line, double* value) = 0;
    // Region of interest: index 0 is the full frame, 255 the given region.
    virtual int setResolution(int handle, int index, int mode, int modeSize, int offsetX, int offsetY, int width,
                              int height, int zoomWidth, int zoomHeight) = 0;
    // Commands of the image processor, as text "verb(arguments)".
    virtual int command(int handle, const std::string& command, char* result, uint32_t resultSize) = 0;
    virtual int temperature(int handle, float* degrees) = 0;
    virtual int readRegister(int handle, uint32_t address, int* value) = 0;

    virtual int clearBuffer(int handle) = 0;
    virtual int softTrigger(int handle) = 0;
    // Lends the next image's buffer until releaseImage; waits at most waitMs, never holding a lock that other
    // calls need, and wakes at once when the device closes.
    virtual int waitImage(int handle, CameraFrameHead* head, unsigned char** raw, uint32_t waitMs) = 0;
    virtual int processImage(int handle, const unsigned char* raw, unsigned char* dst, CameraFrameHead* head) = 0;
    virtual int releaseImage(int handle, unsigned char* raw) = 0;

    virtual int loadUserData(int handle, uint32_t offset, unsigned char* buffer, int bytes) = 0;
    virtual int saveUserData(int handle, uint32_t offset, const unsigned char* buffer, int bytes) = 0;

    // An 8-bit gray image of width x height to a file of the given CAMERA_FILE_* type.
    virtual int saveImage(const char* path, const unsigned char* image, int width, int height, int fileType,
                          int quality) = 0;
};

} // namespace qcam

#endif
