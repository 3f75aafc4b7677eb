// The camera calls: the call log and the checks of their arguments, then the backend.
#include "CameraApi.h"

#include "CallLog.h"
#include "DeviceStore.h"
#include "SimulatedBackend.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace qcam;

namespace {

// Builds the argument text of a call's log line; vsnprintf cuts output longer than 511 characters.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Quoted text for the call log (at most 64 characters shown).
std::string q(const char* s) {
    if (!s) return "NULL";
    // strnlen reads at most 64 bytes, so a long or unterminated text is cut instead of being
    // scanned to its end.
    return "\"" + std::string(s, strnlen(s, 64)) + "\"";
}

std::string recordName(const CameraDeviceInfo* d) {
    // The record's name field need not end in NUL, because at most its 32 bytes are read. A NULL
    // record gives an empty name.
    return d ? std::string(d->friendlyName, strnlen(d->friendlyName, sizeof d->friendlyName)) : std::string();
}

// Logs the call under __func__, so the log and SimCameraFailCall use the C function's name, such
// as "CameraPlay". It runs first in every call, so an injected status is returned before any
// argument check, even for NULL pointers.
#define ENTER(...)                                                                 \
    do {                                                                           \
        const int fault_ = CallLog::instance().enter(__func__, fmt(__VA_ARGS__));  \
        if (fault_ != 0) return fault_;                                            \
    } while (0)

// Created on first use and never destroyed, like the devices behind it.
CameraBackend& backend() {
    // Every call goes through this one SimulatedBackend, created once on first use.
    static CameraBackend* b = new SimulatedBackend();
    return *b;
}

} // namespace

extern "C" {

int CameraEnumerateDeviceEx(void) {
    ENTER("%s", "");
    // The device count itself is the return value (>= 0) unless a fault is injected.
    return backend().deviceCount();
}

int CameraEnumerateDevice(CameraDeviceInfo* list, int* count) {
    // Logs *count, the list's capacity on entry, or -1 when count is NULL.
    ENTER("%d", count ? *count : -1);
    // A negative capacity is refused here; the backend writes the records and updates *count.
    if (!list || !count || *count < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().enumerate(list, count);
}

int CameraGigeGetIp(const CameraDeviceInfo* device, char* camIp, char* camMask, char* camGateway, char* hostIp,
                    char* hostMask, char* hostGateway) {
    // Only the device's name is logged and passed on; the backend finds the device by that name,
    // not by the rest of the record.
    ENTER("%s", device ? q(recordName(device).c_str()).c_str() : "NULL");
    if (!device || !camIp || !camMask || !camGateway || !hostIp || !hostMask || !hostGateway)
        return CAMERA_STATUS_PARAMETER_INVALID;
    NetworkSettings n;
    const int status = backend().network(recordName(device), &n);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    // Each of the six outputs goes through copyText with the bound 16, so every caller buffer must
    // hold 16 bytes.
    copyText(camIp, n.ip, 16);
    copyText(camMask, n.mask, 16);
    copyText(camGateway, n.gateway, 16);
    copyText(hostIp, n.hostIp, 16);
    copyText(hostMask, n.hostMask, 16);
    copyText(hostGateway, n.hostGateway, 16);
    return CAMERA_STATUS_SUCCESS;
}

int CameraGigeSetIp(const CameraDeviceInfo* device, const char* ip, const char* mask, const char* gateway,
                    int persistent) {
    ENTER("%s, %s, %s, %s, %d", device ? q(recordName(device).c_str()).c_str() : "NULL", q(ip).c_str(),
          q(mask).c_str(), q(gateway).c_str(), persistent);
    if (!device || !ip || !mask || !gateway) return CAMERA_STATUS_PARAMETER_INVALID;
    // All three texts are checked before the backend is called, so one invalid text leaves the
    // settings unchanged.
    if (!validIpText(ip) || !validIpText(mask) || !validIpText(gateway)) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().setNetwork(recordName(device), ip, mask, gateway, persistent != 0);
}

int CameraSetSysOption(const char* name, const char* value) {
    ENTER("%s, %s", q(name).c_str(), q(value).c_str());
    if (!name || !value) return CAMERA_STATUS_PARAMETER_INVALID;
    // ReconnTimeLimit accepts "disable" or a whole non-negative decimal number. "500" succeeds,
    // while "", "-1" and "5ms" are refused. The value is only checked; nothing is stored.
    if (std::strcmp(name, "ReconnTimeLimit") == 0) {
        if (std::strcmp(value, "disable") == 0) return CAMERA_STATUS_SUCCESS;
        char* end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        return (*value && end && !*end && ms >= 0) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_PARAMETER_INVALID;
    }
    // IpCheck takes exactly one of three words; any other option name answers NOT_SUPPORTED.
    if (std::strcmp(name, "IpCheck") == 0) {
        for (const char* v : {"repair", "enable", "disable"})
            if (std::strcmp(value, v) == 0) return CAMERA_STATUS_SUCCESS;
        return CAMERA_STATUS_PARAMETER_INVALID;
    }
    return CAMERA_STATUS_NOT_SUPPORTED;
}

int CameraInitEx2(const char* friendlyName, int* handle) {
    ENTER("%s", q(friendlyName).c_str());
    if (!friendlyName || !handle) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().open(friendlyName, handle);
}

int CameraUnInit(int handle) {
    ENTER("%d", handle);
    return backend().close(handle);
}

int CameraGetCapability(int handle, CameraCapability* capability) {
    ENTER("%d", handle);
    if (!capability) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().capability(handle, capability);
}

int CameraSetIspOutFormat(int handle, uint32_t format) {
    ENTER("%d, 0x%08X", handle, format);
    return backend().set(handle, Setting::OutFormat, 0, format);
}

int CameraPlay(int handle) {
    ENTER("%d", handle);
    // Play and pause are one setting, Playing, set to 1 or 0.
    return backend().set(handle, Setting::Playing, 0, 1);
}

int CameraPause(int handle) {
    ENTER("%d", handle);
    return backend().set(handle, Setting::Playing, 0, 0);
}

int CameraSetTriggerMode(int handle, int mode) {
    ENTER("%d, %d", handle, mode);
    return backend().set(handle, Setting::TriggerMode, 0, mode);
}

int CameraGetTriggerMode(int handle, int* mode) {
    ENTER("%d", handle);
    if (!mode) return CAMERA_STATUS_PARAMETER_INVALID;
    double value = 0.0;
    // get always returns a double, which is converted to the caller's type. *mode is left
    // untouched on failure.
    const int status = backend().get(handle, Setting::TriggerMode, 0, &value);
    if (status == CAMERA_STATUS_SUCCESS) *mode = int(value);
    return status;
}

int CameraSetExtTrigSignalType(int handle, int type) {
    ENTER("%d, %d", handle, type);
    return backend().set(handle, Setting::ExtTrigSignalType, 0, type);
}

int CameraSetExtTrigJitterTime(int handle, uint32_t jitterUs) {
    ENTER("%d, %u", handle, jitterUs);
    return backend().set(handle, Setting::ExtTrigJitter, 0, jitterUs);
}

int CameraSetStrobeMode(int handle, int mode) {
    ENTER("%d, %d", handle, mode);
    return backend().set(handle, Setting::StrobeMode, 0, mode);
}

int CameraSetStrobePolarity(int handle, int polarity) {
    ENTER("%d, %d", handle, polarity);
    return backend().set(handle, Setting::StrobePolarity, 0, polarity);
}

int CameraSetAeState(int handle, int autoExposure) {
    ENTER("%d, %d", handle, autoExposure);
    return backend().set(handle, Setting::AutoExposure, 0, autoExposure);
}

int CameraSetTriggerCount(int handle, int count) {
    ENTER("%d, %d", handle, count);
    return backend().set(handle, Setting::TriggerCount, 0, count);
}

int CameraSetFrameSpeed(int handle, int index) {
    ENTER("%d, %d", handle, index);
    return backend().set(handle, Setting::FrameSpeed, 0, index);
}

int CameraSetOutPutIOMode(int handle, int line, int mode) {
    ENTER("%d, %d, %d", handle, line, mode);
    // The line number travels in set's index argument, where device-wide settings pass 0.
    return backend().set(handle, Setting::OutputMode, line, mode);
}

int CameraSetInPutIOMode(int handle, int line, int mode) {
    ENTER("%d, %d, %d", handle, line, mode);
    return backend().set(handle, Setting::InputMode, line, mode);
}

int CameraSetAnalogGainX(int handle, float gain) {
    ENTER("%d, %g", handle, double(gain));
    return backend().set(handle, Setting::AnalogGain, 0, gain);
}

int CameraGetAnalogGainX(int handle, float* gain) {
    ENTER("%d", handle);
    if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
    double value = 0.0;
    const int status = backend().get(handle, Setting::AnalogGain, 0, &value);
    if (status == CAMERA_STATUS_SUCCESS) *gain = float(value);
    return status;
}

int CameraSetHardwareMirror(int handle, int direction, int enable) {
    ENTER("%d, %d, %d", handle, direction, enable);
    // direction is passed as the index and enable as the value.
    return backend().set(handle, Setting::Mirror, direction, enable);
}

int CameraSetImageResolutionEx(int handle, int index, int mode, int modeSize, int offsetX, int offsetY, int width,
                               int height, int zoomWidth, int zoomHeight) {
    ENTER("%d, %d, %d, %d, %d, %d, %d, %d, %d, %d", handle, index, mode, modeSize, offsetX, offsetY, width, height,
          zoomWidth, zoomHeight);
    return backend().setResolution(handle, index, mode, modeSize, offsetX, offsetY, width, height, zoomWidth,
                                   zoomHeight);
}

int CameraSetLutMode(int handle, int mode) {
    ENTER("%d, %d", handle, mode);
    return backend().set(handle, Setting::LutMode, 0, mode);
}

int CameraSetContrast(int handle, int contrast) {
    ENTER("%d, %d", handle, contrast);
    return backend().set(handle, Setting::Contrast, 0, contrast);
}

int CameraSetGamma(int handle, int gamma) {
    ENTER("%d, %d", handle, gamma);
    return backend().set(handle, Setting::Gamma, 0, gamma);
}

int CameraCommonCall(int handle, const char* command, char* result, uint32_t resultSize) {
    ENTER("%d, %s, %u", handle, q(command).c_str(), resultSize);
    // result may be NULL only when resultSize is 0. At most 256 bytes of the command are read.
    if (!command || (!result && resultSize != 0)) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().command(handle, std::string(command, strnlen(command, 256)), result, resultSize);
}

int CameraSetFriendlyName(int handle, const char* name) {
    ENTER("%d, %s", handle, q(name).c_str());
    if (!name) return CAMERA_STATUS_PARAMETER_INVALID;
    // At most kMaxFriendlyName + 1 bytes are read, so a name that is too long still reaches
    // validFriendlyName longer than kMaxFriendlyName instead of being cut to fit.
    const std::string text(name, strnlen(name, kMaxFriendlyName + 1));
    if (!validFriendlyName(text)) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().setFriendlyName(handle, text);
}

int CameraSetExposureTime(int handle, double exposureUs) {
    ENTER("%d, %.3f", handle, exposureUs);
    return backend().set(handle, Setting::Exposure, 0, exposureUs);
}

int CameraGetExposureTime(int handle, double* exposureUs) {
    ENTER("%d", handle);
    if (!exposureUs) return CAMERA_STATUS_PARAMETER_INVALID;
    // Exposure is already a double, so the backend writes the caller's variable directly.
    return backend().get(handle, Setting::Exposure, 0, exposureUs);
}

int CameraClearBuffer(int handle) {
    ENTER("%d", handle);
    return backend().clearBuffer(handle);
}

int CameraSoftTrigger(int handle) {
    ENTER("%d", handle);
    return backend().softTrigger(handle);
}

int CameraGetImageBuffer(int handle, CameraFrameHead* head, unsigned char** raw, uint32_t waitMs) {
    ENTER("%d, %u", handle, waitMs);
    if (!head || !raw) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().waitImage(handle, head, raw, waitMs);
}

int CameraImageProcess(int handle, const unsigned char* raw, unsigned char* dst, CameraFrameHead* head) {
    ENTER("%d", handle);
    if (!raw || !dst || !head) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().processImage(handle, raw, dst, head);
}

int CameraReleaseImageBuffer(int handle, unsigned char* raw) {
    ENTER("%d", handle);
    if (!raw) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().releaseImage(handle, raw);
}

int CameraSetIOState(int handle, int line, uint32_t state) {
    ENTER("%d, %d, %u", handle, line, state);
    return backend().set(handle, Setting::OutputState, line, state);
}

int CameraGetIOState(int handle, int line, uint32_t* state) {
    ENTER("%d, %d", handle, line);
    if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
    double value = 0.0;
    const int status = backend().get(handle, Setting::OutputState, line, &value);
    // The double from get is truncated to uint32_t.
    if (status == CAMERA_STATUS_SUCCESS) *state = uint32_t(value);
    return status;
}

int CameraLoadUserData(int handle, uint32_t offset, unsigned char* buffer, int bytes) {
    ENTER("%d, %u, %d", handle, offset, bytes);
    if (!buffer) return CAMERA_STATUS_PARAMETER_INVALID;
    // Only the pointer is checked here; offset and bytes go to the backend as given.
    return backend().loadUserData(handle, offset, buffer, bytes);
}

int CameraSaveUserData(int handle, uint32_t offset, const unsigned char* buffer, int bytes) {
    ENTER("%d, %u, %d", handle, offset, bytes);
    if (!buffer) return CAMERA_STATUS_PARAMETER_INVALID;
    return backend().saveUserData(handle, offset, buffer, bytes);
}

int CameraSpecialControl(int handle, uint32_t command, uint32_t param, void* data) {
    // param is logged in hex, the form in which register addresses such as 0x670 are written.
    ENTER("%d, %u, 0x%X", handle, command, param);
    if (!data) return CAMERA_STATUS_PARAMETER_INVALID;
    if (command == CAMERA_SPECIAL_TEMPERATURE) return backend().temperature(handle, static_cast<float*>(data));
    if (command == CAMERA_SPECIAL_REGISTER) return backend().readRegister(handle, param, static_cast<int*>(data));
    // For other commands the handle is still checked, so a bad handle answers its own status and a
    // good one answers NOT_SUPPORTED.
    const int status = backend().check(handle);
    return status != CAMERA_STATUS_SUCCESS ? status : CAMERA_STATUS_NOT_SUPPORTED;
}

int CameraSaveImage(int handle, const char* path, const unsigned char* image, const CameraFrameHead* head,
                    int fileType, int quality) {
    ENTER("%d, %s, %d, %d", handle, q(path).c_str(), fileType, quality);
    // Any handle: saving needs only the image.
    if (!path || !*path || !image || !head) return CAMERA_STATUS_PARAMETER_INVALID;
    // Only 8-bit monochrome images are written.
    if (head->mediaType != CAMERA_MEDIA_TYPE_MONO8) return CAMERA_STATUS_NOT_SUPPORTED;
    // A bytes value of 0 skips the size check; otherwise it must equal width x height, so 1920 x
    // 256 needs 491520. The product is taken in 64 bits, and the 16384 limits keep it at most
    // 268435456.
    if (head->width <= 0 || head->height <= 0 || head->width > 16384 || head->height > 16384 ||
        (head->bytes != 0 && uint64_t(head->bytes) != uint64_t(head->width) * uint64_t(head->height)))
        return CAMERA_STATUS_PARAMETER_INVALID;
    // Only the size and the pixels go on; fileType and quality pass here unchecked.
    return backend().saveImage(path, image, head->width, head->height, fileType, quality);
}

} // extern "C"
