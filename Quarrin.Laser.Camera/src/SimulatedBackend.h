// The simulated GigE sensors of the registry behind the camera calls.
#ifndef QUARRIN_SIMULATED_BACKEND_H
#define QUARRIN_SIMULATED_BACKEND_H

#include "CameraBackend.h"

namespace qcam {

// Final implementation of CameraBackend. Each method reports its outcome as an int and hands any
// results back through its pointer arguments.
class SimulatedBackend final : public CameraBackend {
public:
    int deviceCount() override;
    int enumerate(CameraDeviceInfo* list, int* count) override;
    // Network settings are read and changed by friendly name, not by an open handle.
    int network(const std::string& friendlyName, NetworkSettings* out) override;
    int setNetwork(const std::string& friendlyName, const std::string& ip, const std::string& mask,
                   const std::string& gateway, bool persistent) override;

    // open writes the handle that the per-device calls below take as their first argument.
    int open(const std::string& friendlyName, int* handle) override;
    int close(int handle) override;
    int check(int handle) override;
    int capability(int handle, CameraCapability* capability) override;
    int setFriendlyName(int handle, const std::string& name) override;

    // set and get share the same Setting and line pair; get writes the value back through its
    // pointer.
    int set(int handle, Setting setting, int line, double value) override;
    int get(int handle, Setting setting, int line, double* value) override;
    int setResolution(int handle, int index, int mode, int modeSize, int offsetX, int offsetY, int width,
                      int height, int zoomWidth, int zoomHeight) override;
    // The reply is written into result, whose capacity in bytes is resultSize.
    int command(int handle, const std::string& command, char* result, uint32_t resultSize) override;
    int temperature(int handle, float* degrees) override;
    int readRegister(int handle, uint32_t address, int* value) override;

    int clearBuffer(int handle) override;
    int softTrigger(int handle) override;
    // Hands out a frame pointer through raw; processImage and releaseImage each take such a
    // pointer back.
    int waitImage(int handle, CameraFrameHead* head, unsigned char** raw, uint32_t waitMs) override;
    int processImage(int handle, const unsigned char* raw, unsigned char* dst, CameraFrameHead* head) override;
    int releaseImage(int handle, unsigned char* raw) override;

    int loadUserData(int handle, uint32_t offset, unsigned char* buffer, int bytes) override;
    int saveUserData(int handle, uint32_t offset, const unsigned char* buffer, int bytes) override;

    // Takes no handle, so it works on an image in memory rather than on a device.
    int saveImage(const char* path, const unsigned char* image, int width, int height, int fileType,
                  int quality) override;
};

} // namespace qcam

#endif
