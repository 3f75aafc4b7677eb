// The camera calls, answered by the simulated sensors of the registry.
#include "CameraApi.h"

#include "ImageFiles.h"
#include "SimDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace qcam;

namespace {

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
    return "\"" + std::string(s, strnlen(s, 64)) + "\"";
}

std::string recordName(const CameraDeviceInfo* d) {
    return d ? std::string(d->friendlyName, strnlen(d->friendlyName, sizeof d->friendlyName)) : std::string();
}

#define ENTER(...)                                                                 \
    do {                                                                           \
        const int fault_ = Registry::instance().enter(__func__, fmt(__VA_ARGS__)); \
        if (fault_ != 0) return fault_;                                            \
    } while (0)

struct Held {
    std::shared_ptr<Device> device;
    std::unique_lock<std::mutex> lock;
    int status = 0;
};

// The open device behind a handle, locked.
Held hold(int handle) {
    Held h;
    h.device = deviceOf(handle, &h.status);
    if (!h.device) return h;
    h.lock = std::unique_lock<std::mutex>(h.device->mu);
    if (h.device->lost)
        h.status = CAMERA_STATUS_DEVICE_LOST;
    else if (h.device->handle != handle)
        h.status = CAMERA_STATUS_INVALID_HANDLE;
    return h;
}

#define HOLD(handle)                   \
    Held held_ = hold(handle);         \
    if (held_.status != 0) return held_.status; \
    Device& d = *held_.device

void copyText(char* dst, const std::string& s, size_t size) {
    std::strncpy(dst, s.c_str(), size - 1);
    dst[size - 1] = 0;
}

bool isBool(int v) { return v == 0 || v == 1; }

} // namespace

extern "C" {

int CameraEnumerateDeviceEx(void) {
    ENTER("%s", "");
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    return int(r.devices.size());
}

int CameraEnumerateDevice(CameraDeviceInfo* list, int* count) {
    ENTER("%d", count ? *count : -1);
    if (!list || !count || *count < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    const int n = std::min(*count, int(r.devices.size()));
    for (int i = 0; i < n; ++i) {
        Device& d = *r.devices[size_t(i)];
        std::lock_guard<std::mutex> dl(d.mu);
        CameraDeviceInfo& rec = list[i];
        std::memset(&rec, 0, sizeof rec);
        copyText(rec.productSeries, "GigE-Mono", sizeof rec.productSeries);
        copyText(rec.productName, "QLC-GE1920M", sizeof rec.productName);
        std::strncpy(rec.friendlyName, d.name.c_str(), sizeof rec.friendlyName);  // 32 characters fill it
        copyText(rec.linkName, "GigE:" + d.ip, sizeof rec.linkName);
        copyText(rec.driverVersion, "1.0.5", sizeof rec.driverVersion);
        copyText(rec.sensorType, "CMOS 1920x1200 mono", sizeof rec.sensorType);
        copyText(rec.portType, "GigE 1000M", sizeof rec.portType);
        copyText(rec.serialNumber, d.spec.name, sizeof rec.serialNumber);
        rec.instance = uint32_t(i);  // position among the devices found
    }
    *count = n;
    return r.devices.empty() ? CAMERA_STATUS_NO_DEVICE_FOUND : CAMERA_STATUS_SUCCESS;
}

int CameraGigeGetIp(const CameraDeviceInfo* device, char* camIp, char* camMask, char* camGateway, char* hostIp,
                    char* hostMask, char* hostGateway) {
    ENTER("%s", device ? q(recordName(device).c_str()).c_str() : "NULL");
    if (!device || !camIp || !camMask || !camGateway || !hostIp || !hostMask || !hostGateway)
        return CAMERA_STATUS_PARAMETER_INVALID;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto dev = r.byName(recordName(device));
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    std::lock_guard<std::mutex> dl(dev->mu);
    if (!dev->ipReadable) return CAMERA_STATUS_COMM_ERROR;
    copyText(camIp, dev->ip, 16);
    copyText(camMask, dev->mask, 16);
    copyText(camGateway, dev->gateway, 16);
    copyText(hostIp, dev->spec.hostIp, 16);
    copyText(hostMask, dev->spec.hostMask, 16);
    copyText(hostGateway, dev->spec.hostGateway, 16);
    return CAMERA_STATUS_SUCCESS;
}

int CameraGigeSetIp(const CameraDeviceInfo* device, const char* ip, const char* mask, const char* gateway,
                    int persistent) {
    ENTER("%s, %s, %s, %s, %d", device ? q(recordName(device).c_str()).c_str() : "NULL", q(ip).c_str(),
          q(mask).c_str(), q(gateway).c_str(), persistent);
    if (!device || !ip || !mask || !gateway) return CAMERA_STATUS_PARAMETER_INVALID;
    if (!validIpText(ip) || !validIpText(mask) || !validIpText(gateway)) return CAMERA_STATUS_PARAMETER_INVALID;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto dev = r.byName(recordName(device));
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    std::lock_guard<std::mutex> dl(dev->mu);
    if (persistent) {
        const bool had = dev->hasPersistentIp;
        const std::string oldIp = dev->persistentIp, oldMask = dev->persistentMask, oldGw = dev->persistentGateway;
        dev->hasPersistentIp = true;
        dev->persistentIp = ip;
        dev->persistentMask = mask;
        dev->persistentGateway = gateway;
        const int status = dev->persistLocked();
        if (status != CAMERA_STATUS_SUCCESS) {
            dev->hasPersistentIp = had;
            dev->persistentIp = oldIp;
            dev->persistentMask = oldMask;
            dev->persistentGateway = oldGw;
            return status;
        }
    }
    dev->ip = ip;
    dev->mask = mask;
    dev->gateway = gateway;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetSysOption(const char* name, const char* value) {
    ENTER("%s, %s", q(name).c_str(), q(value).c_str());
    if (!name || !value) return CAMERA_STATUS_PARAMETER_INVALID;
    if (std::strcmp(name, "ReconnTimeLimit") == 0) {
        if (std::strcmp(value, "disable") == 0) return CAMERA_STATUS_SUCCESS;
        char* end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        return (*value && end && !*end && ms >= 0) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_PARAMETER_INVALID;
    }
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
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto dev = r.byName(friendlyName);
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    std::lock_guard<std::mutex> dl(dev->mu);
    if (dev->handle != 0) return CAMERA_STATUS_DEVICE_IS_OPENED;
    const int locked = lockDevice(dev->spec.name, &dev->lockFd);
    if (locked != CAMERA_STATUS_SUCCESS) return locked;  // another process controls it
    const int h = r.nextHandle++;
    dev->handle = h;
    ++dev->session;
    dev->settings = DeviceSettings();
    dev->queue.clear();
    dev->lent.clear();
    r.handles[h] = dev;
    *handle = h;
    return CAMERA_STATUS_SUCCESS;
}

int CameraUnInit(int handle) {
    ENTER("%d", handle);
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.handles.find(handle);
    if (it == r.handles.end()) return CAMERA_STATUS_INVALID_HANDLE;
    auto dev = it->second;
    r.handles.erase(it);
    std::lock_guard<std::mutex> dl(dev->mu);
    if (dev->handle == handle) dev->closeLocked(false);
    return CAMERA_STATUS_SUCCESS;
}

int CameraGetCapability(int handle, CameraCapability* capability) {
    ENTER("%d", handle);
    if (!capability) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    (void)d;
    std::memset(capability, 0, sizeof *capability);
    capability->triggerDescCount = 3;
    capability->resolutionDescCount = 1;
    capability->frameSpeedCount = 3;
    capability->maxWidth = 1920;
    capability->maxHeight = 1200;
    capability->minWidth = 16;
    capability->minHeight = 16;
    capability->sensorBitDepth = 8;
    capability->exposureMinUs = 10.0;
    capability->exposureMaxUs = 1000000.0;
    capability->analogGainMin = 1.0f;
    capability->analogGainMax = 16.0f;
    capability->ioInputCount = 2;
    capability->ioOutputCount = 4;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetIspOutFormat(int handle, uint32_t format) {
    ENTER("%d, 0x%08X", handle, format);
    HOLD(handle);
    if (format != CAMERA_MEDIA_TYPE_MONO8) return CAMERA_STATUS_NOT_SUPPORTED;
    d.settings.outFormat = format;
    return CAMERA_STATUS_SUCCESS;
}

int CameraPlay(int handle) {
    ENTER("%d", handle);
    HOLD(handle);
    d.settings.playing = true;
    return CAMERA_STATUS_SUCCESS;
}

int CameraPause(int handle) {
    ENTER("%d", handle);
    HOLD(handle);
    d.settings.playing = false;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetTriggerMode(int handle, int mode) {
    ENTER("%d, %d", handle, mode);
    HOLD(handle);
    if (mode < CAMERA_TRIGGER_CONTINUOUS || mode > CAMERA_TRIGGER_HARDWARE) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    if (mode != d.settings.triggerMode) d.queue.clear();  // a new mode restarts the stream
    d.settings.triggerMode = mode;
    return CAMERA_STATUS_SUCCESS;
}

int CameraGetTriggerMode(int handle, int* mode) {
    ENTER("%d", handle);
    if (!mode) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    *mode = d.settings.triggerMode;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetExtTrigSignalType(int handle, int type) {
    ENTER("%d, %d", handle, type);
    HOLD(handle);
    if (type < 0 || type > 3) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;  // rising, falling, high, low
    d.settings.extTrigSignalType = type;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetExtTrigJitterTime(int handle, uint32_t jitterUs) {
    ENTER("%d, %u", handle, jitterUs);
    HOLD(handle);
    if (jitterUs > 1000000u) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.extTrigJitterUs = jitterUs;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetStrobeMode(int handle, int mode) {
    ENTER("%d, %d", handle, mode);
    HOLD(handle);
    if (!isBool(mode)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.strobeMode = mode;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetStrobePolarity(int handle, int polarity) {
    ENTER("%d, %d", handle, polarity);
    HOLD(handle);
    if (!isBool(polarity)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.strobePolarity = polarity;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetAeState(int handle, int autoExposure) {
    ENTER("%d, %d", handle, autoExposure);
    HOLD(handle);
    if (!isBool(autoExposure)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.aeState = autoExposure;  // the simulated sensor keeps its manual exposure either way
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetTriggerCount(int handle, int count) {
    ENTER("%d, %d", handle, count);
    HOLD(handle);
    if (count < 1 || count > 1000) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.triggerCount = count;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetFrameSpeed(int handle, int index) {
    ENTER("%d, %d", handle, index);
    HOLD(handle);
    if (index < 0 || index > 2) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.frameSpeed = index;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetOutPutIOMode(int handle, int line, int mode) {
    ENTER("%d, %d, %d", handle, line, mode);
    HOLD(handle);
    if (line < 0 || line > 3 || mode < 0 || mode > 3) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.outputMode[line] = mode;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetInPutIOMode(int handle, int line, int mode) {
    ENTER("%d, %d, %d", handle, line, mode);
    HOLD(handle);
    if (line < 0 || line > 1 || mode < 0 || mode > 3) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.inputMode[line] = mode;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetAnalogGainX(int handle, float gain) {
    ENTER("%d, %g", handle, double(gain));
    HOLD(handle);
    if (!(gain >= 1.0f && gain <= 16.0f)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.analogGain = gain;
    return CAMERA_STATUS_SUCCESS;
}

int CameraGetAnalogGainX(int handle, float* gain) {
    ENTER("%d", handle);
    if (!gain) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    *gain = d.settings.analogGain;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetHardwareMirror(int handle, int direction, int enable) {
    ENTER("%d, %d, %d", handle, direction, enable);
    HOLD(handle);
    if (!isBool(direction) || !isBool(enable)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    (direction == 0 ? d.settings.mirrorHorizontal : d.settings.mirrorVertical) = enable == 1;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetImageResolutionEx(int handle, int index, int mode, int modeSize, int offsetX, int offsetY, int width,
                               int height, int zoomWidth, int zoomHeight) {
    ENTER("%d, %d, %d, %d, %d, %d, %d, %d, %d, %d", handle, index, mode, modeSize, offsetX, offsetY, width, height,
          zoomWidth, zoomHeight);
    HOLD(handle);
    DeviceSettings& s = d.settings;
    if (index == 0) {
        s.roiX = s.roiY = 0;
        s.roiWidth = 1920;
        s.roiHeight = 1200;
    } else if (index == 255) {
        if (mode != 0 || modeSize != 0) return CAMERA_STATUS_NOT_SUPPORTED;  // no binning or skipping
        if (offsetX < 0 || offsetY < 0 || width < 16 || height < 16 || width > 1920 - offsetX ||
            height > 1200 - offsetY || offsetX % 4 != 0 || width % 4 != 0)
            return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
        if ((zoomWidth != 0 && zoomWidth != width) || (zoomHeight != 0 && zoomHeight != height))
            return CAMERA_STATUS_NOT_SUPPORTED;  // no scaling
        s.roiX = offsetX;
        s.roiY = offsetY;
        s.roiWidth = width;
        s.roiHeight = height;
    } else {
        return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    }
    d.queue.clear();  // frames of the old size are gone with the restarted stream
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetLutMode(int handle, int mode) {
    ENTER("%d, %d", handle, mode);
    HOLD(handle);
    if (mode < 0 || mode > 2) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;  // by parameters, preset, user
    d.settings.lutMode = mode;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetContrast(int handle, int contrast) {
    ENTER("%d, %d", handle, contrast);
    HOLD(handle);
    if (contrast < 0 || contrast > 200) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.contrast = contrast;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetGamma(int handle, int gamma) {
    ENTER("%d, %d", handle, gamma);
    HOLD(handle);
    if (gamma < 1 || gamma > 1000) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.gamma = gamma;
    return CAMERA_STATUS_SUCCESS;
}

int CameraCommonCall(int handle, const char* command, char* result, uint32_t resultSize) {
    ENTER("%d, %s, %u", handle, q(command).c_str(), resultSize);
    if (!command || (!result && resultSize != 0)) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    (void)d;
    const std::string c(command, strnlen(command, 256));
    const size_t open = c.find('(');
    const std::string verb = c.substr(0, open);
    if (verb != "set_isp_nr2_enable" && verb != "set_isp_nr2_alg" && verb != "set_isp_nr2_alg_param")
        return CAMERA_STATUS_NOT_SUPPORTED;
    if (open == std::string::npos || c.size() < open + 3 || c.back() != ')') return CAMERA_STATUS_PARAMETER_INVALID;
    const std::string arg = c.substr(open + 1, c.size() - open - 2);
    bool ok = false;
    if (verb == "set_isp_nr2_enable") {
        ok = arg == "0" || arg == "1";
    } else if (verb == "set_isp_nr2_alg") {
        ok = arg.find_first_of(" ()") == std::string::npos;
    } else {
        char alg[64], param[64];
        double value;
        char extra;
        ok = std::sscanf(arg.c_str(), "%63s %63s %lf %c", alg, param, &value, &extra) == 3 && std::isfinite(value);
    }
    if (!ok) return CAMERA_STATUS_PARAMETER_INVALID;
    if (result && resultSize > 0) result[0] = 0;
    return CAMERA_STATUS_SUCCESS;
}

int CameraSetFriendlyName(int handle, const char* name) {
    ENTER("%d, %s", handle, q(name).c_str());
    if (!name) return CAMERA_STATUS_PARAMETER_INVALID;
    const size_t n = strnlen(name, 32);
    if (n == 0 || n > 31) return CAMERA_STATUS_PARAMETER_INVALID;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F) return CAMERA_STATUS_PARAMETER_INVALID;
    int status = 0;
    auto dev = deviceOf(handle, &status);
    if (!dev) return status;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto other = r.byName(name);
    std::lock_guard<std::mutex> dl(dev->mu);
    if (dev->lost) return CAMERA_STATUS_DEVICE_LOST;
    if (dev->handle != handle) return CAMERA_STATUS_INVALID_HANDLE;
    if (other && other != dev) return CAMERA_STATUS_PARAMETER_INVALID;  // names identify devices
    const std::string old = dev->name;
    dev->name = name;
    status = dev->persistLocked();
    if (status != CAMERA_STATUS_SUCCESS) dev->name = old;
    return status;
}

int CameraSetExposureTime(int handle, double exposureUs) {
    ENTER("%d, %.3f", handle, exposureUs);
    HOLD(handle);
    if (!(exposureUs >= 10.0 && exposureUs <= 1000000.0)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.exposureUs = exposureUs;
    return CAMERA_STATUS_SUCCESS;
}

int CameraGetExposureTime(int handle, double* exposureUs) {
    ENTER("%d", handle);
    if (!exposureUs) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    *exposureUs = d.settings.exposureUs;
    return CAMERA_STATUS_SUCCESS;
}

int CameraClearBuffer(int handle) {
    ENTER("%d", handle);
    HOLD(handle);
    d.queue.clear();
    return CAMERA_STATUS_SUCCESS;
}

int CameraSoftTrigger(int handle) {
    ENTER("%d", handle);
    HOLD(handle);
    if (d.settings.triggerMode != CAMERA_TRIGGER_SOFTWARE) return CAMERA_STATUS_NOT_SUPPORTED;
    if (!d.settings.playing) return CAMERA_STATUS_NOT_INITIALIZED;
    const int count = d.settings.triggerCount, session = d.session;
    held_.lock.unlock();
    d.takeFrames(count, session);
    return CAMERA_STATUS_SUCCESS;
}

int CameraGetImageBuffer(int handle, CameraFrameHead* head, unsigned char** raw, uint32_t waitMs) {
    ENTER("%d, %u", handle, waitMs);
    if (!head || !raw) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const int session = d.session;
    for (;;) {
        if (d.lost) return CAMERA_STATUS_DEVICE_LOST;
        if (d.handle != handle || d.session != session) return CAMERA_STATUS_DEVICE_IS_CLOSED;
        const auto now = Clock::now();
        if (!d.queue.empty()) {
            Frame& front = *d.queue.front();
            if (front.lost) {
                d.queue.pop_front();
                return CAMERA_STATUS_TIME_OUT;
            }
            if (front.readyAt <= now) {
                std::unique_ptr<Frame> frame = std::move(d.queue.front());
                d.queue.pop_front();
                *head = frame->head;
                *raw = frame->pixels.data();
                d.lent[*raw] = std::move(frame);
                return CAMERA_STATUS_SUCCESS;
            }
            if (now >= deadline) return CAMERA_STATUS_TIME_OUT;
            d.frameReady.wait_until(held_.lock, std::min(front.readyAt, deadline));  // still in transfer
            continue;
        }
        if (d.dropCount > 0 && d.immediateTimeout) {
            --d.dropCount;
            return CAMERA_STATUS_TIME_OUT;
        }
        if (d.settings.playing && d.settings.triggerMode == CAMERA_TRIGGER_CONTINUOUS) {
            held_.lock.unlock();  // a streaming camera: the next frame is exposed as soon as the sensor is free
            d.takeFrames(1, session, Exposure::Stream);
            held_.lock.lock();
            continue;
        }
        if (now >= deadline) return CAMERA_STATUS_TIME_OUT;
        d.frameReady.wait_until(held_.lock, deadline);
    }
}

int CameraImageProcess(int handle, const unsigned char* raw, unsigned char* dst, CameraFrameHead* head) {
    ENTER("%d", handle);
    if (!raw || !dst || !head) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    auto it = d.lent.find(raw);
    if (it == d.lent.end()) return CAMERA_STATUS_PARAMETER_INVALID;
    const Frame& f = *it->second;
    std::memcpy(dst, f.pixels.data(), f.pixels.size());
    head->mediaType = CAMERA_MEDIA_TYPE_MONO8;
    head->width = f.head.width;
    head->height = f.head.height;
    head->bytes = f.head.bytes;
    return CAMERA_STATUS_SUCCESS;
}

int CameraReleaseImageBuffer(int handle, unsigned char* raw) {
    ENTER("%d", handle);
    if (!raw) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    return d.lent.erase(raw) == 1 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_PARAMETER_INVALID;
}

int CameraSetIOState(int handle, int line, uint32_t state) {
    ENTER("%d, %d, %u", handle, line, state);
    HOLD(handle);
    if (line < 0 || line > 3 || state > 1) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    d.settings.outputState[line] = state;
    return CAMERA_STATUS_SUCCESS;
}

int CameraGetIOState(int handle, int line, uint32_t* state) {
    ENTER("%d, %d", handle, line);
    if (!state) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    if (line < 0 || line > 3) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    *state = d.settings.outputState[line];
    return CAMERA_STATUS_SUCCESS;
}

int CameraLoadUserData(int handle, uint32_t offset, unsigned char* buffer, int bytes) {
    ENTER("%d, %u, %d", handle, offset, bytes);
    if (!buffer) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    if (bytes < 0 || uint64_t(offset) + uint64_t(bytes) > uint64_t(d.userData.size()))
        return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    if (bytes > 0) std::memcpy(buffer, d.userData.data() + offset, size_t(bytes));
    return CAMERA_STATUS_SUCCESS;
}

int CameraSaveUserData(int handle, uint32_t offset, const unsigned char* buffer, int bytes) {
    ENTER("%d, %u, %d", handle, offset, bytes);
    if (!buffer) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    if (bytes < 0 || uint64_t(offset) + uint64_t(bytes) > uint64_t(d.userData.size()))
        return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    if (bytes == 0) return CAMERA_STATUS_SUCCESS;
    std::vector<unsigned char> previous(d.userData.begin() + offset, d.userData.begin() + offset + bytes);
    std::memcpy(d.userData.data() + offset, buffer, size_t(bytes));
    const int status = d.persistLocked();
    if (status != CAMERA_STATUS_SUCCESS) std::memcpy(d.userData.data() + offset, previous.data(), previous.size());
    return status;
}

int CameraSpecialControl(int handle, uint32_t command, uint32_t param, void* data) {
    ENTER("%d, %u, 0x%X", handle, command, param);
    if (!data) return CAMERA_STATUS_PARAMETER_INVALID;
    HOLD(handle);
    if (command == CAMERA_SPECIAL_TEMPERATURE) {
        *static_cast<float*>(data) = d.temperatureLocked();
        return CAMERA_STATUS_SUCCESS;
    }
    if (command == CAMERA_SPECIAL_REGISTER) {
        if (param == CAMERA_REGISTER_LINK_SPEED) {
            if (!d.linkSpeedReadable) return CAMERA_STATUS_COMM_ERROR;
            *static_cast<int*>(data) = d.linkSpeed;
            return CAMERA_STATUS_SUCCESS;
        }
        if (param == CAMERA_REGISTER_PACKET_SIZE) {
            if (!d.packetSizeReadable) return CAMERA_STATUS_COMM_ERROR;
            *static_cast<int*>(data) = d.packetSize;
            return CAMERA_STATUS_SUCCESS;
        }
        return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    }
    return CAMERA_STATUS_NOT_SUPPORTED;
}

int CameraSaveImage(int handle, const char* path, const unsigned char* image, const CameraFrameHead* head,
                    int fileType, int quality) {
    ENTER("%d, %s, %d, %d", handle, q(path).c_str(), fileType, quality);
    // Any handle: saving needs only the image.
    if (!path || !*path || !image || !head) return CAMERA_STATUS_PARAMETER_INVALID;
    if (head->mediaType != CAMERA_MEDIA_TYPE_MONO8) return CAMERA_STATUS_NOT_SUPPORTED;
    if (head->width <= 0 || head->height <= 0 || head->width > 16384 || head->height > 16384 ||
        (head->bytes != 0 && uint64_t(head->bytes) != uint64_t(head->width) * uint64_t(head->height)))
        return CAMERA_STATUS_PARAMETER_INVALID;
    switch (fileType) {
    case CAMERA_FILE_BMP:
        return writeGrayBmp(path, image, head->width, head->height);
    case CAMERA_FILE_PNG:
        return writeGrayPng(path, image, head->width, head->height);
    case CAMERA_FILE_JPG:
        if (quality < 1 || quality > 100) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
        return writeGrayJpeg(path, image, head->width, head->height, quality);
    default:
        return CAMERA_STATUS_NOT_SUPPORTED;
    }
}

} // extern "C"
