// Control of the simulated sensors for demos and tests.
#include "SimulatedCameraControl.h"

#include "CallLog.h"
#include "SceneRenderer.h"
#include "SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace qcam;

namespace {

// Copies a fixed-size char field up to its first NUL, or all `size` chars when it has none, so an
// unterminated field is never read past its end; a 16-byte field holding "cam1" and zeros gives
// "cam1".
std::string specText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Runs f on the named device with its lock held; NO_DEVICE_FOUND when there is none.
template <typename F>
int withDevice(const char* name, F f) {
    if (!name) return CAMERA_STATUS_PARAMETER_INVALID;
    std::shared_ptr<Device> dev;
    {
        // The registry lock is let go before the device lock is taken, so this helper never holds
        // both at once; the shared_ptr keeps the device alive even if another thread removes it
        // from the registry meanwhile.
        Registry& r = Registry::instance();
        std::lock_guard<std::mutex> lock(r.mu);
        dev = r.byName(name);
    }
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    std::lock_guard<std::mutex> lock(dev->mu);
    // The callback's status is returned as is; it runs entirely under the device's own mutex.
    return f(*dev);
}

} // namespace

extern "C" {

int SimCameraReset(void) {
    // Injected failures and the log are both emptied, and the rate-limit flag is read again from
    // the environment, so a reset undoes SimCameraFailCall and SimCameraSetRateLimit.
    CallLog::instance().clearFailures();
    CallLog::instance().clear();
    Registry& r = Registry::instance();
    r.rateLimited = Registry::rateLimitFromEnvironment();
    std::lock_guard<std::mutex> lock(r.mu);
    // Open handles are closed as lost, every device is dropped with its trigger source stopped,
    // and the configured devices are built again with instance numbers from 0.
    r.rebuildLocked();
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraRemoveAllDevices(void) {
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    // Iterates over a copy because removeLocked erases from r.devices, which would invalidate a
    // loop over the live vector.
    auto all = r.devices;
    for (auto& d : all) r.removeLocked(d);
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraAddDevice(const SimCameraDeviceSpec* spec) {
    if (!spec) return CAMERA_STATUS_PARAMETER_INVALID;
    DeviceSpec d;
    d.name = specText(spec->friendlyName, sizeof spec->friendlyName);
    // The name is checked before any lock is taken; a duplicate of a current name (stored or
    // configured) is rejected below under the registry lock.
    if (!validFriendlyName(d.name)) return CAMERA_STATUS_PARAMETER_INVALID;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.byName(d.name)) return CAMERA_STATUS_PARAMETER_INVALID;
    d.ip = "192.168.1." + std::to_string(101 + r.devices.size() % 150);
    const std::string ip = specText(spec->ip, sizeof spec->ip), mask = specText(spec->mask, sizeof spec->mask),
                      gateway = specText(spec->gateway, sizeof spec->gateway);
    if (!ip.empty()) d.ip = ip;
    if (!mask.empty()) d.mask = mask;
    if (!gateway.empty()) d.gateway = gateway;
    if (!validIpText(d.ip) || !validIpText(d.mask) || !validIpText(d.gateway)) return CAMERA_STATUS_PARAMETER_INVALID;
    // Zero in the spec means keep DeviceSpec's default, so a temperature of exactly 0.0 can only
    // be set later with SimCameraSetTemperature.
    if (spec->linkSpeed != 0) d.linkSpeed = spec->linkSpeed;
    if (spec->packetSize != 0) d.packetSize = spec->packetSize;
    if (spec->temperature != 0.0f) d.temperature = spec->temperature;
    // Every check runs before the push, so a rejected spec leaves the registry unchanged.
    if (!simulationFromSpec(*spec, &d)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    // The instance number feeds each frame's noise seed; the constructor may take a stored name,
    // which uniqueNamesLocked resets when another device is configured with it.
    r.devices.push_back(std::make_shared<Device>(d, r.nextInstance++));
    r.uniqueNamesLocked();
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraRemoveDevice(const char* friendlyName) {
    if (!friendlyName) return CAMERA_STATUS_PARAMETER_INVALID;
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto dev = r.byName(friendlyName);
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    // An open handle is closed as lost, so later calls on it answer "lost", and the device's
    // trigger source is stopped before it leaves the list.
    r.removeLocked(dev);
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraDeviceCount(void) {
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    return int(r.devices.size());
}

int SimCameraSetTemperature(const char* friendlyName, float degrees) {
    // Non-finite values are refused before the lookup, so NaN gives PARAMETER_INVALID even for an
    // unknown name.
    if (!std::isfinite(degrees)) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        d.temperature = degrees;
        // Restarts the warm-up: the reported temperature rises by 0.0005 per frame up to 1.5, so
        // after 1000 frames it reads degrees + 0.5.
        d.framesSinceTemperature = 0;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraSetRegister(const char* friendlyName, uint32_t address, int value, int readable) {
    return withDevice(friendlyName, [&](Device& d) {
        // Only these two registers are simulated; any other address gives OUT_OF_BOUND and changes
        // nothing.
        if (address == CAMERA_REGISTER_LINK_SPEED) {
            d.linkSpeed = value;
            d.linkSpeedReadable = readable != 0;
        } else if (address == CAMERA_REGISTER_PACKET_SIZE) {
            d.packetSize = value;
            d.packetSizeReadable = readable != 0;
        } else {
            return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
        }
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraSetIpReadable(const char* friendlyName, int readable) {
    return withDevice(friendlyName, [&](Device& d) {
        d.ipReadable = readable != 0;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetIp(const char* friendlyName, char* ip, char* mask, char* gateway, char* persistentIp) {
    return withDevice(friendlyName, [&](Device& d) {
        auto put = [](char* dst, const std::string& s) {
            if (dst) copyText(dst, s, 16);
        };
        put(ip, d.ip);
        put(mask, d.mask);
        put(gateway, d.gateway);
        // Without a persistent address the caller receives an empty string.
        put(persistentIp, d.hasPersistentIp ? d.persistentIp : std::string());
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraFailCall(const char* callName, int status, int count) {
    // A null name clears every injected failure; otherwise the call named fails with `status` for
    // `count` calls.
    if (callName)
        CallLog::instance().fail(callName, status, count);
    else
        CallLog::instance().clearFailures();
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraDropImages(const char* friendlyName, int count, int immediateTimeout) {
    if (count < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        // takeFrames consumes dropCount: with immediateTimeout the frame is queued as lost at
        // once; otherwise, when rate-limited, the sensor stays busy for the frame's time and no
        // image arrives.
        d.dropCount = count;
        d.immediateTimeout = immediateTimeout != 0;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraFireTrigger(const char* friendlyName) {
    if (!friendlyName) return CAMERA_STATUS_PARAMETER_INVALID;
    std::shared_ptr<Device> dev;
    {
        Registry& r = Registry::instance();
        std::lock_guard<std::mutex> lock(r.mu);
        dev = r.byName(friendlyName);
    }
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    int count = 0, session = 0;
    {
        std::lock_guard<std::mutex> lock(dev->mu);
        if (dev->handle == 0 || dev->lost || !dev->settings.playing ||
            dev->settings.triggerMode != CAMERA_TRIGGER_HARDWARE)
            return CAMERA_STATUS_NOT_SUPPORTED;
        count = dev->settings.triggerCount;
        session = dev->session;
    }
    // False when no frame was taken, for example a trigger that came while the rate-limited sensor
    // was still busy.
    return dev->takeFrames(count, session) ? CAMERA_STATUS_SUCCESS : CAMERA_STATUS_NOT_SUPPORTED;
}

int SimCameraSetTriggerRate(const char* friendlyName, double hz) {
    if (!friendlyName) return CAMERA_STATUS_PARAMETER_INVALID;
    // Written as a negation so NaN fails too; 0 stops the trigger source.
    if (!(hz >= 0.0 && hz <= 1000.0)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    std::shared_ptr<Device> dev;
    {
        Registry& r = Registry::instance();
        std::lock_guard<std::mutex> lock(r.mu);
        dev = r.byName(friendlyName);
    }
    if (!dev) return CAMERA_STATUS_NO_DEVICE_FOUND;
    // Called without the device lock: the trigger source has its own mutex, and stopping it joins
    // its thread.
    dev->setTriggerRate(hz);
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraGetOutputLine(const char* friendlyName, int line, uint32_t* state) {
    // line indexes outputState, which is read as four entries, 0 to 3.
    if (!state || line < 0 || line > 3) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        *state = d.settings.outputState[line];
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetLaserPower(const char* friendlyName, double* power) {
    if (!power) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        *power = d.handle != 0 ? d.laserPowerLocked() : 0.0;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraSetScene(const char* friendlyName, int scene) {
    if (scene < 0 || scene >= qcam::SceneFrameGenerator::kSceneCount) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        d.scene = scene;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetFrameTruth(const char* friendlyName, int capacity, double* row, double* x, double* y, double* z,
                           unsigned char* valid, int* columns, uint32_t* frameIndex) {
    if (capacity < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        const FrameTruth& t = d.truth;
        // Copies min(capacity, width) columns into each non-null array; columns reports the full
        // width, so with capacity 640 and width 1280 only 640 are written and columns is 1280.
        const int n = std::min(capacity, t.width);
        for (int i = 0; i < n; ++i) {
            const size_t k = size_t(i);
            if (row) row[i] = t.row[k];
            if (x) x[i] = t.x[k];
            if (y) y[i] = t.y[k];
            if (z) z[i] = t.z[k];
            if (valid) valid[i] = t.valid[k];
        }
        if (columns) *columns = t.width;
        if (frameIndex) *frameIndex = uint32_t(t.frameIndex);
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetLastFrame(const char* friendlyName, int capacity, unsigned char* pixels, int* width, int* height,
                          uint32_t* frameIndex) {
    if (capacity < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        // Copies at most capacity bytes; comparing width*height with capacity tells whether the
        // image was cut short.
        const size_t n = std::min(size_t(capacity), d.lastPixels.size());
        if (pixels && n) std::memcpy(pixels, d.lastPixels.data(), n);
        if (width) *width = d.lastWidth;
        if (height) *height = d.lastHeight;
        if (frameIndex) *frameIndex = d.lastFrameIndex;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetCallLog(char* text, int size) {
    const std::string all = CallLog::instance().text();
    if (text && size > 0) {
        // One byte is kept for the NUL: a 100-char log with size 50 copies 49 and returns 100, so
        // a call with a null buffer gives the length to allocate.
        const size_t n = std::min(all.size(), size_t(size - 1));
        std::memcpy(text, all.data(), n);
        text[n] = 0;
    }
    return int(all.size());
}

int SimCameraClearCallLog(void) {
    CallLog::instance().clear();
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraSetRateLimit(int enabled) {
    // A plain atomic store without the registry lock; takeFrames reads the flag once per call.
    Registry::instance().rateLimited = enabled != 0;
    return CAMERA_STATUS_SUCCESS;
}

int SimCameraGetTriggerCounts(const char* friendlyName, uint64_t* accepted, uint64_t* lost) {
    return withDevice(friendlyName, [&](Device& d) {
        if (accepted) *accepted = d.triggersAccepted;
        if (lost) *lost = d.triggersLost;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetDrawAheadCounts(const char* friendlyName, uint64_t* drawn, uint64_t* used) {
    return withDevice(friendlyName, [&](Device& d) {
        if (drawn) *drawn = d.framesDrawnAhead;
        if (used) *used = d.framesUsedAhead;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraSetEffects(const char* friendlyName, const SimCameraEffects* effects) {
    // A null effects pointer installs a default-constructed SensorEffects; values are validated
    // before the lookup.
    SensorEffects e;
    if (effects) {
        e.speckle = effects->speckle;
        e.materials = effects->materials;
        e.glints = effects->glints;
        e.ghosts = effects->ghosts;
        e.translucency = effects->translucency;
        e.defocus = effects->defocus;
        e.noise = effects->noise;
        e.hotPixels = effects->hotPixels;
        e.blooming = effects->blooming;
        if (!effectsValid(e)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    }
    return withDevice(friendlyName, [&](Device& d) {
        d.simulation.effects = e;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetEffects(const char* friendlyName, SimCameraEffects* effects) {
    if (!effects) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        const SensorEffects& e = d.simulation.effects;
        *effects = SimCameraEffects{e.speckle,      e.materials, e.glints,    e.ghosts,  e.translucency,
                                    e.defocus,      e.noise,     e.hotPixels, e.blooming};
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraSetCalibrationError(const char* friendlyName, const SimCameraCalibrationError* error) {
    CalibrationError e;
    if (error) {
        // Sizes are taken from CalibrationError's arrays, so the public struct's arrays must be at
        // least as large.
        std::memcpy(e.cameraMatrix, error->cameraMatrix, sizeof e.cameraMatrix);
        std::memcpy(e.distortion, error->distortion, sizeof e.distortion);
        std::memcpy(e.laserPlane, error->laserPlane, sizeof e.laserPlane);
        if (!calibrationErrorValid(e)) return CAMERA_STATUS_PARAMETER_OUT_OF_BOUND;
    }
    return withDevice(friendlyName, [&](Device& d) {
        d.simulation.calibrationError = e;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraAdvanceScene(const char* friendlyName, uint32_t frames) {
    return withDevice(friendlyName, [&](Device& d) {
        // Adds to any advance already asked for rather than replacing it.
        d.simulation.sceneAdvance += frames;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetFrameTruthFlags(const char* friendlyName, int capacity, unsigned char* flags, int* columns) {
    if (capacity < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        const FrameTruth& t = d.truth;
        // Bounded by both capacity and the number of flags held.
        const int n = std::min(capacity, int(t.flags.size()));
        if (flags && n > 0) std::memcpy(flags, t.flags.data(), size_t(n));
        if (columns) *columns = t.width;
        return CAMERA_STATUS_SUCCESS;
    });
}

int SimCameraGetFrameTruthOtherLines(const char* friendlyName, int capacity, double* rows, int* columns) {
    // Keeps the public count of other lines equal to the internal one.
    static_assert(SIM_CAMERA_TRUTH_OTHER_LINES == kTruthOtherLines, "one count of other lines");
    if (capacity < 0) return CAMERA_STATUS_PARAMETER_INVALID;
    return withDevice(friendlyName, [&](Device& d) {
        const FrameTruth& t = d.truth;
        // capacity counts columns, not doubles: with capacity 10 and K other lines, rows must hold
        // 10*K doubles, and entries past the stored ones are NaN.
        const size_t n = size_t(std::min(capacity, t.width)) * kTruthOtherLines;
        for (size_t k = 0; rows && k < n; ++k)
            rows[k] = k < t.others.size() ? double(t.others[k]) : std::numeric_limits<double>::quiet_NaN();
        if (columns) *columns = t.width;
        return CAMERA_STATUS_SUCCESS;
    });
}

} // extern "C"
