/*
 * Carries out the camera SDK calls on the simulated devices kept in the Registry. Calls that take
 * a handle go through hold(), which locks the device and checks that it is still open under that
 * handle and not lost. Calls that take a friendly name go through withNamed(), which locks the
 * registry and then the device, the same order close and setFriendlyName use. Settings are
 * range-checked by limitsOf() and read or written through visit(). waitImage lends each delivered
 * frame under its pixel pointer in `lent` until processImage and releaseImage are done with it.
 * Triggers call takeFrames with the device lock released.
 */
#include "SimulatedBackend.h"

#include "DeviceStore.h"
#include "ImageFiles.h"
#include "SimDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace qcam {

namespace {

// The result of hold(): the device, its lock once the device is found, and a status that the
// caller returns when it is nonzero. The lock is released when the Held goes out of scope.
struct Held {
    std::shared_ptr<Device> device;
    std::unique_lock<std::mutex> lock;
    int status = 0;
};

// The open device behind a handle, locked.
Held hold(int handle) {
    // deviceOf resolves the handle without the device lock, so both checks are repeated under the
    // lock. If handle 3 was closed and the device reopened as handle 4 in between, d.handle is 4
    // and the old caller gets INVALID_HANDLE. A lost device reports DEVICE_LOST before any handle
    // mismatch.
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

// Declares held_ and d in the calling function. The device lock is held until that function
// returns, unless it unlocks held_.lock itself, as softTrigger does.
#define HOLD(handle)                                \
    Held held_ = hold(handle);                      \
    if (held_.status != 0) return held_.status;     \
    Device& d = *held_.device

// Runs f(registry, device) on the named device with the registry's and the device's locks held.
template <typename F>
int withNamed(const std::string& name, F f) {
    // f runs with both locks held, so it must not wait for images or take the registry lock again.
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto dev = r.byName(name);
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    std::lock_guard<std::mutex> dl(dev->mu);
    return f(r, dev);
}

// What the sensor accepts for a setting; a value outside answers `status`.
struct Limits {
    // lo and hi are inclusive. Valid line indices are 0 to lines - 1.
    double lo, hi;
    int lines;
    int status;
};

// A value outside the range answers `status`. OutFormat therefore answers NOT_SUPPORTED for
// anything but MONO8, while other settings answer OUT_OF_BOUND. The settings that break out of the
// switch get the range 0..1 on one line.
Limits limitsOf(Setting s) {
    constexpr int out = CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    switch (s) {
    case Setting::OutFormat: return {CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO8, 1, CAMERA_STATUS_NOT_SUPPORTED};
    case Setting::TriggerMode: return {CAMERA_TRIGGER_CONTINUOUS, CAMERA_TRIGGER_HARDWARE, 1, out};
    case Setting::ExtTrigSignalType: return {0, 3, 1, out};  // rising, falling, high, low
    case Setting::ExtTrigJitter: return {0, 1000000, 1, out};
    case Setting::TriggerCount: return {1, 1000, 1, out};
    case Setting::FrameSpeed: return {0, 2, 1, out};
    case Setting::OutputMode: return {0, 3, 4, out};
    case Setting::InputMode: return {0, 3, 2, out};
    case Setting::OutputState: return {0, 1, 4, out};
    case Setting::AnalogGain: return {1, 16, 1, out};
    case Setting::Mirror: return {0, 1, 2, out};  // horizontal, vertical
    case Setting::LutMode: return {0, 2, 1, out};  // by parameters, preset, user
    case Setting::Contrast: return {0, 200, 1, out};
    case Setting::Gamma: return {1, 1000, 1, out};
    case Setting::Exposure: return {10, 1000000, 1, out};
    case Setting::Playing:
    case Setting::StrobeMode:
    case Setting::StrobePolarity:
    case Setting::AutoExposure:  // the simulated sensor keeps its manual exposure either way
        break;
    }
    return {0, 1, 1, out};
}

// Calls f with the field that holds a setting.
template <typename F>
void visit(DeviceSettings& s, Setting key, int line, F f) {
    switch (key) {
    case Setting::OutFormat: return f(s.outFormat);
    case Setting::Playing: return f(s.playing);
    case Setting::TriggerMode: return f(s.triggerMode);
    case Setting::ExtTrigSignalType: return f(s.extTrigSignalType);
    case Setting::ExtTrigJitter: return f(s.extTrigJitterUs);
    case Setting::StrobeMode: return f(s.strobeMode);
    case Setting::StrobePolarity: return f(s.strobePolarity);
    case Setting::AutoExposure: return f(s.aeState);
    case Setting::TriggerCount: return f(s.triggerCount);
    case Setting::FrameSpeed: return f(s.frameSpeed);
    case Setting::OutputMode: return f(s.outputMode[line]);
    case Setting::InputMode: return f(s.inputMode[line]);
    case Setting::OutputState: return f(s.outputState[line]);
    case Setting::AnalogGain: return f(s.analogGain);
    case Setting::Mirror: return f(line == 0 ? s.mirrorHorizontal : s.mirrorVertical);
    case Setting::LutMode: return f(s.lutMode);
    case Setting::Contrast: return f(s.contrast);
    case Setting::Gamma: return f(s.gamma);
    case Setting::Exposure: return f(s.exposureUs);
    }
}

} // namespace

int SimulatedBackend::deviceCount() {
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    return int(r.devices.size());
}

// *count is the capacity of list on entry and the number of records written on return.
// rec.instance is the position in the registry list, not Device::instance.
int SimulatedBackend::enumerate(CameraDeviceInfo* list, int* count) {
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
    // With no devices this reports NO_DEVICE_FOUND and *count is 0.
    return r.devices.empty() ? CAMERA_STATUS_NO_DEVICE_FOUND : CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::network(const std::string& friendlyName, NetworkSettings* out) {
    return withNamed(friendlyName, [&](Registry&, const std::shared_ptr<Device>& dev) -> int {
        // ipReadable lets the simulation fail this read as a communication error. The host-side
        // addresses come from the factory spec.
        if (!dev->ipReadable) return CAMERA_STATUS_COMM_ERROR;
        *out = NetworkSettings{dev->ip,          dev->mask,          dev->gateway,
                               dev->spec.hostIp, dev->spec.hostMask, dev->spec.hostGateway};
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimulatedBackend::setNetwork(const std::string& friendlyName, const std::string& ip, const std::string& mask,
                                 const std::string& gateway, bool persistent) {
    return withNamed(friendlyName, [&](Registry&, const std::shared_ptr<Device>& dev) -> int {
        // The old persistent values are kept so a failed persistLocked can put them back. RAM then
        // matches what is stored, and the live address stays unchanged because it is set only
        // after the save succeeds.
        if (persistent) {
            const bool had = dev->hasPersistentIp;
            const std::string oldIp = dev->persistentIp, oldMask = dev->persistentMask,
                              oldGw = dev->persistentGateway;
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
        // A non-persistent change only moves the current address; the stored one stays as it was.
        dev->ip = ip;
        dev->mask = mask;
        dev->gateway = gateway;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimulatedBackend::open(const std::string& friendlyName, int* handle) {
    return withNamed(friendlyName, [&](Registry& r, const std::shared_ptr<Device>& dev) -> int {
        // A device has at most one handle at a time. lockDevice adds the cross-process lock.
        if (dev->handle != 0) return CAMERA_STATUS_DEVICE_IS_OPENED;
        const int locked = lockDevice(dev->spec.name, &dev->lockFd);
        if (locked != CAMERA_STATUS_SUCCESS) return locked;  // another process controls it
        // Handles come from a counter that only grows. A device closed as handle 1 and reopened by
        // the next open gets handle 2.
        const int h = r.nextHandle++;
        dev->handle = h;
        // The new session makes the device drop frames from exposures taken before this open.
        // Settings go back to their power-up defaults, and frames that were queued or lent are
        // dropped.
        ++dev->session;
        dev->settings = DeviceSettings();
        dev->queue.clear();
        dev->lent.clear();
        r.handles[h] = dev;
        *handle = h;
        return CAMERA_STATUS_SUCCESS;
    });
}

// The handle entry is removed even when the device has moved on to another handle. The device is
// closed only if it still answers to this one, and either way the call returns success.
int SimulatedBackend::close(int handle) {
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

int SimulatedBackend::check(int handle) { return hold(handle).status; }

// The values agree with limitsOf: exposure 10 to 1000000 us, gain 1 to 16, 2 input and 4 output
// lines.
int SimulatedBackend::capability(int handle, CameraCapability* capability) {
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

int SimulatedBackend::setFriendlyName(int handle, const std::string& name) {
    int status = 0;
    // deviceOf runs before the registry lock is taken, and then the registry and device locks are
    // taken in the usual order. lost and handle are checked again because the device may have
    // changed in between.
    auto dev = deviceOf(handle, &status);
    if (!dev) return status;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto other = r.byName(name);
    std::lock_guard<std::mutex> dl(dev->mu);
    if (dev->lost) return CAMERA_STATUS_DEVICE_LOST;
    if (dev->handle != handle) return CAMERA_STATUS_INVALID_HANDLE;
    // Renaming a device to the name it already answers to is allowed, because `other` is then the
    // device itself.
    if (other && other != dev) return CAMERA_STATUS_PARAMETER_INVALID;  // names identify devices
    const std::string old = dev->name;
    dev->name = name;
    status = dev->persistLocked();
    // The old name is restored when the save fails.
    if (status != CAMERA_STATUS_SUCCESS) dev->name = old;
    return status;
}

int SimulatedBackend::set(int handle, Setting setting, int line, double value) {
    HOLD(handle);
    const Limits l = limitsOf(setting);
    if (line < 0 || line >= l.lines) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    // The negated form also rejects NaN, because every comparison with NaN is false.
    if (!(value >= l.lo && value <= l.hi)) return l.status;
    // A new trigger mode restarts the stream.
    if (setting == Setting::TriggerMode && int(value) != d.settings.triggerMode) d.queue.clear();
    // The value is cast to the field's type. A TriggerCount of 2.9 is stored as 2, and Playing 1.0
    // becomes true.
    visit(d.settings, setting, line, [value](auto& field) { field = static_cast<std::decay_t<decltype(field)>>(value); });
    // The call comes after the store, so streamChangedLocked sees the new value.
    if (setting == Setting::Playing) d.streamChangedLocked();
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::get(int handle, Setting setting, int line, double* value) {
    HOLD(handle);
    // Only the line is checked. Every field reads back as a double.
    if (line < 0 || line >= limitsOf(setting).lines) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    visit(d.settings, setting, line, [value](auto& field) { *value = double(field); });
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::setResolution(int handle, int index, int mode, int modeSize, int offsetX, int offsetY,
                                    int width, int height, int zoomWidth, int zoomHeight) {
    HOLD(handle);
    DeviceSettings& s = d.settings;
    // Index 0 is the full 1920x1200 frame and index 255 a user ROI; every other index is refused.
    if (index == 0) {
        s.roiX = s.roiY = 0;
        s.roiWidth = 1920;
        s.roiHeight = 1200;
    } else if (index == 255) {
        if (mode != 0 || modeSize != 0) return CAMERA_STATUS_NOT_SUPPORTED;  // no binning or skipping
        // Offset and width must be multiples of 4 and the window must fit the sensor. offsetX 100
        // with width 1820 ends at 1920 and passes; offsetX 102 fails the multiple-of-4 test.
        // Nothing is changed before every check has passed.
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
    // The queue is cleared even when the ROI ends up the same as before.
    d.queue.clear();  // frames of the old size are gone with the restarted stream
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::command(int handle, const std::string& c, char* result, uint32_t resultSize) {
    HOLD(handle);
    (void)d;
    // Without a '(' the verb is the whole string. Unknown verbs answer NOT_SUPPORTED before the
    // syntax is looked at.
    const size_t open = c.find('(');
    const std::string verb = c.substr(0, open);
    if (verb != "set_isp_nr2_enable" && verb != "set_isp_nr2_alg" && verb != "set_isp_nr2_alg_param")
        return CAMERA_STATUS_NOT_SUPPORTED;
    // Requires "verb(arg)" with at least one character between the parentheses.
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
        // The trailing %c detects extra text. "a b 0.5" scans 3 fields and passes; "a b 0.5 x"
        // scans 4 and is refused.
        ok = std::sscanf(arg.c_str(), "%63s %63s %lf %c", alg, param, &value, &extra) == 3 && std::isfinite(value);
    }
    if (!ok) return CAMERA_STATUS_PARAMETER_INVALID;
    // Nothing is applied to the image; the result text is left empty.
    if (result && resultSize > 0) result[0] = 0;
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::temperature(int handle, float* degrees) {
    HOLD(handle);
    *degrees = d.temperatureLocked();
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::readRegister(int handle, uint32_t address, int* value) {
    HOLD(handle);
    // Only these two registers exist. Their readable flags let the simulation fail a read as a
    // communication error.
    if (address == CAMERA_REGISTER_LINK_SPEED) {
        if (!d.linkSpeedReadable) return CAMERA_STATUS_COMM_ERROR;
        *value = d.linkSpeed;
        return CAMERA_STATUS_SUCCESS;
    }
    if (address == CAMERA_REGISTER_PACKET_SIZE) {
        if (!d.packetSizeReadable) return CAMERA_STATUS_COMM_ERROR;
        *value = d.packetSize;
        return CAMERA_STATUS_SUCCESS;
    }
    return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
}

int SimulatedBackend::clearBuffer(int handle) {
    HOLD(handle);
    // Frames already lent through waitImage stay valid; only unread frames are dropped.
    d.queue.clear();
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::softTrigger(int handle) {
    HOLD(handle);
    if (d.settings.triggerMode != CAMERA_TRIGGER_SOFTWARE) return CAMERA_STATUS_NOT_SUPPORTED;
    if (!d.settings.playing) return CAMERA_STATUS_NOT_INITIALIZED;
    // count and session are copied under the lock. The lock is then released because takeFrames
    // must be called without it. If the device is closed or reopened meanwhile, the new session
    // keeps this trigger's frames from reaching the next reader. A lost trigger still answers
    // success.
    const int count = d.settings.triggerCount, session = d.session;
    held_.lock.unlock();
    d.takeFrames(count, session);
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::waitImage(int handle, CameraFrameHead* head, unsigned char** raw, uint32_t waitMs) {
    HOLD(handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // A close or reopen during the wait changes the session and ends the wait with
    // DEVICE_IS_CLOSED.
    const int session = d.session;
    for (;;) {
        if (d.lost) return CAMERA_STATUS_DEVICE_LOST;
        if (d.handle != handle || d.session != session) return CAMERA_STATUS_DEVICE_IS_CLOSED;
        const auto now = Clock::now();
        if (!d.queue.empty()) {
            const Frame& front = *d.queue.front();
            // A dropped transfer is removed from the queue and ends this wait at once.
            if (front.lost) {
                d.queue.pop_front();
                return CAMERA_STATUS_TIME_OUT;
            }
            // The frame moves into `lent` under its pixel pointer. It stays there until
            // releaseImage, and processImage finds it there.
            if (front.drawn && front.readyAt <= now) {
                std::shared_ptr<Frame> frame = std::move(d.queue.front());
                d.queue.pop_front();
                *head = frame->head;
                *raw = frame->pixels.data();
                d.lent[*raw] = std::move(frame);
                return CAMERA_STATUS_SUCCESS;
            }
            // The frame arrives after this deadline. A wakeup before the deadline loops back to
            // check the queue again.
            if (front.readyAt > deadline) {
                if (now >= deadline) return CAMERA_STATUS_TIME_OUT;
                d.frameReady.wait_until(held_.lock, deadline);  // arrives too late for this wait
            } else if (!front.drawn) {
                // The sensor has it by the deadline: how long the simulation takes to draw it is no part of
                // the wait. The drawing thread wakes us when it is drawn or dropped.
                d.frameReady.wait(held_.lock);
            } else {
                // A copy: the frame may be cleared or taken by another caller while the lock is released.
                const Clock::time_point until = front.readyAt;
                d.frameReady.wait_until(held_.lock, until);  // still in transfer
            }
            continue;
        }
        // Each simulated drop answers one call with an immediate timeout.
        if (d.dropCount > 0 && d.immediateTimeout) {
            --d.dropCount;
            return CAMERA_STATUS_TIME_OUT;
        }
        // The loop checks the queue again afterwards. takeFrames may have queued a frame, or the
        // device may have been closed while the lock was released.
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

int SimulatedBackend::processImage(int handle, const unsigned char* raw, unsigned char* dst, CameraFrameHead* head) {
    HOLD(handle);
    auto it = d.lent.find(raw);
    if (it == d.lent.end()) return CAMERA_STATUS_PARAMETER_INVALID;
    const Frame& f = *it->second;
    // dst must hold pixels.size() bytes, which are the bytes of the frame's ROI. Only the four
    // head fields below are set.
    std::memcpy(dst, f.pixels.data(), f.pixels.size());
    head->mediaType = CAMERA_MEDIA_TYPE_MONO8;
    head->width = f.head.width;
    head->height = f.head.height;
    head->bytes = f.head.bytes;
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::releaseImage(int handle, unsigned char* raw) {
    HOLD(handle);
    // Erasing the entry drops the device's hold on the frame. Once no other owner remains, its
    // destructor gives the pixels back to framePool. A second release of the same buffer answers
    // PARAMETER_INVALID.
    return d.lent.erase(raw) == 1 ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_PARAMETER_INVALID;
}

int SimulatedBackend::loadUserData(int handle, uint32_t offset, unsigned char* buffer, int bytes) {
    HOLD(handle);
    // The sum is taken in 64 bits, so a large offset cannot wrap past the end. An offset of
    // 0xFFFFFFFF with 2 bytes is refused.
    if (bytes < 0 || uint64_t(offset) + uint64_t(bytes) > uint64_t(d.userData.size()))
        return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    if (bytes > 0) std::memcpy(buffer, d.userData.data() + offset, size_t(bytes));
    return CAMERA_STATUS_SUCCESS;
}

int SimulatedBackend::saveUserData(int handle, uint32_t offset, const unsigned char* buffer, int bytes) {
    HOLD(handle);
    if (bytes < 0 || uint64_t(offset) + uint64_t(bytes) > uint64_t(d.userData.size()))
        return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    // A write of zero bytes succeeds without persisting.
    if (bytes == 0) return CAMERA_STATUS_SUCCESS;
    // The overwritten bytes are kept and put back if the save fails, so RAM stays as it is stored.
    std::vector<unsigned char> previous(d.userData.begin() + offset, d.userData.begin() + offset + bytes);
    std::memcpy(d.userData.data() + offset, buffer, size_t(bytes));
    const int status = d.persistLocked();
    if (status != CAMERA_STATUS_SUCCESS) std::memcpy(d.userData.data() + offset, previous.data(), previous.size());
    return status;
}

int SimulatedBackend::saveImage(const char* path, const unsigned char* image, int width, int height, int fileType,
                                int quality) {
    // The call uses no handle or lock. quality is checked only for JPEG.
    switch (fileType) {
    case CAMERA_FILE_BMP:
        return writeGrayBmp(path, image, width, height);
    case CAMERA_FILE_PNG:
        return writeGrayPng(path, image, width, height);
    case CAMERA_FILE_JPG:
        if (quality < 1 || quality > 100) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
        return writeGrayJpeg(path, image, width, height, quality);
    default:
        return CAMERA_STATUS_NOT_SUPPORTED;
    }
}

} // namespace qcam
