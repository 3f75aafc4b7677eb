#include "SimDevice.h"

#include "FactoryCalibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <set>
#include <system_error>

namespace qcam {

namespace {

constexpr size_t kMaxQueuedFrames = 16;  // the camera's frame buffers; the oldest frame is overwritten

// Gamma and contrast of the camera's image processing, on linear sensor values.
void applyToneCurve(unsigned char* pixels, size_t n, int gamma, int contrast, int lutMode) {
    if (lutMode != 0 || (gamma == 100 && contrast == 100)) return;
    unsigned char lut[256];
    for (int i = 0; i < 256; ++i) {
        double v = 255.0 * std::pow(i / 255.0, gamma / 100.0);
        v = 128.0 + (v - 128.0) * contrast / 100.0;
        lut[i] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    for (size_t i = 0; i < n; ++i) pixels[i] = lut[pixels[i]];
}

void factoryUserData(const std::string& name, std::vector<unsigned char>& data) {
    data.assign(CAMERA_USER_DATA_SIZE, 0);
    const Calibration c = factoryCalibration(name);
    writeCalibrationBlock(c, "2026-03-02 09:41", data.data() + kCalibrationOffset);
    // The backup holds the calibration and the (still empty) configuration block.
    std::memcpy(data.data() + kBackupOffset, data.data(), size_t(kCalibrationBytes + kConfigurationBytes));
}

} // namespace

uint32_t monotonicMs() {
    static const auto start = std::chrono::steady_clock::now();
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::vector<unsigned char> FramePool::take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.empty()) return {};
    std::vector<unsigned char> pixels = std::move(spare_.back());
    spare_.pop_back();
    return pixels;
}

void FramePool::give(std::vector<unsigned char>&& pixels) {
    if (pixels.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(pixels));
}

Device::Device(const DeviceSpec& s, uint32_t inst)
    : spec(s), instance(inst), name(s.name), ip(s.ip), mask(s.mask), gateway(s.gateway), linkSpeed(s.linkSpeed),
      packetSize(s.packetSize), temperature(s.temperature) {
    PersistentState st;
    if (loadState(s.name, &st)) {
        if (!st.friendlyName.empty()) name = st.friendlyName;
        if (st.hasPersistentIp) {
            hasPersistentIp = true;
            ip = persistentIp = st.ip;
            mask = persistentMask = st.mask;
            gateway = persistentGateway = st.gateway;
        }
        userData = st.userData;
    } else {
        factoryUserData(s.name, userData);
    }
}

Device::~Device() {
    setTriggerRate(0.0);
    {
        std::unique_lock<std::mutex> lock(mu);
        drawStop_ = true;
        drawWake_.notify_all();
        drawersGone_.wait(lock, [&] {
            return std::none_of(std::begin(drawers_), std::end(drawers_), [](const Drawer& d) { return d.running; });
        });
    }
    unlockDevice(lockFd);
}

int Device::persistLocked() {
    PersistentState st;
    st.friendlyName = name;
    st.hasPersistentIp = hasPersistentIp;
    st.ip = persistentIp;
    st.mask = persistentMask;
    st.gateway = persistentGateway;
    st.userData = userData;
    std::string why;
    if (saveState(spec.name, st, &why) != CAMERA_STATUS_SUCCESS) warnStateNotKept(stateFolder(), why);
    return CAMERA_STATUS_SUCCESS;
}

double Device::laserPowerLocked() const {
    const uint32_t* s = settings.outputState;
    // The XL family drives its laser through output 3, the others through outputs 1 and 2 (0 = active).
    if (sensorFamily(spec.name) == 2) return s[3] == 0 ? 1.0 : 0.0;
    return double((s[1] == 0) + (s[2] == 0));
}

float Device::temperatureLocked() const {
    // Warms up slowly while it works, by at most 1.5 degrees.
    return temperature + float(std::min(1.5, double(framesSinceTemperature) * 0.0005));
}

void Device::closeLocked(bool isLost) {
    if (isLost) lost = true;
    handle = 0;
    unlockDevice(lockFd);
    lockFd = -1;
    ++session;
    queue.clear();
    lent.clear();
    exposed_.clear();
    frameReady.notify_all();
    drawWake_.notify_all();
}

namespace {

// Exposure plus the transfer of the frame's bytes over the link.
Clock::duration frameTime(const DeviceSettings& s) {
    const double bytes = double(s.roiWidth) * double(s.roiHeight);
    const double seconds = std::max(0.0, s.exposureUs) * 1e-6 + bytes / kLinkBytesPerSecond;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The request with its user data where `memory` holds it: compared by its bytes.
FrameRequest withMemory(FrameRequest r, const std::vector<unsigned char>& memory) {
    r.userData = memory.data();
    r.userDataSize = int(memory.size());
    return r;
}

// Everything an image is made of but the frame it is: two exposures that agree here differ only in the
// scene's motion and the noise.
bool sameSettings(const FrameRequest& a, const std::vector<unsigned char>& memA, const FrameRequest& b,
                  const std::vector<unsigned char>& memB) {
    FrameRequest other = withMemory(b, memB);
    other.frameIndex = a.frameIndex;
    other.noiseSeed = a.noiseSeed;
    return withMemory(a, memA) == other;
}

// The same image, bit for bit.
bool sameImage(const FrameRequest& a, const std::vector<unsigned char>& memA, const FrameRequest& b,
               const std::vector<unsigned char>& memB) {
    return withMemory(a, memA) == withMemory(b, memB);
}

} // namespace

FrameRequest Device::requestLocked(uint64_t frameIndex, std::vector<unsigned char>& memory) const {
    const DeviceSettings& s = settings;
    FrameRequest req;
    req.roiX = s.roiX;
    req.roiY = s.roiY;
    req.width = s.roiWidth;
    req.height = s.roiHeight;
    req.exposureUs = s.exposureUs;
    req.analogGain = s.analogGain;
    req.gamma = s.gamma;
    req.contrast = s.contrast;
    req.lutMode = s.lutMode;
    req.mirrorHorizontal = s.mirrorHorizontal;
    req.mirrorVertical = s.mirrorVertical;
    req.laserPower = laserPowerLocked();
    req.frameIndex = frameIndex;
    req.noiseSeed = uint32_t(frameIndex * 2654435761u) ^ (instance * 40503u);
    req.scene = scene;
    req.simulation = simulation;
    memory = userData;
    req.userData = nullptr;  // set where the memory stays put: it may move with its record
    req.userDataSize = int(memory.size());
    return req;
}

bool Device::takeFrames(int count, int expectedSession, Exposure kind) {
    const bool limited = Registry::instance().rateLimited.load();
    bool any = false;
    {
        std::unique_lock<std::mutex> lock(mu);
        // Drawing that lags far behind holds the trigger back, as a sensor busy with its frames would: the
        // frames queued are then drawn before newer ones overwrite them, however slow the drawing.
        frameReady.wait(lock, [&] {
            return exposed_.size() + size_t(delivering_) < kMaxUndrawn || handle == 0 || lost ||
                   session != expectedSession || drawStop_;
        });
        const Clock::time_point arrival = Clock::now();
        for (int k = 0; k < count; ++k) {
            if (handle == 0 || lost || session != expectedSession) break;
            const DeviceSettings& s = settings;
            if (k == 0 && kind == Exposure::Trigger) {
                if (limited && arrival < busyUntil) {
                    ++triggersLost;
                    return false;
                }
                ++triggersAccepted;
            }
            any = true;
            // The frames of one trigger follow each other; a free-running sensor starts when it is free.
            Clock::time_point start = arrival;
            if (k > 0 || kind == Exposure::Stream) start = std::max(arrival, busyUntil);
            const Clock::time_point end = start + frameTime(s);
            const uint64_t frameIndex = framesExposed++;
            ++framesSinceTemperature;
            auto frame = std::make_shared<Frame>(&framePool);
            if (dropCount > 0) {
                --dropCount;
                if (immediateTimeout) {
                    // Abandoned at once: the reader hears of it now and the sensor is free again.
                    frame->lost = true;
                    frame->readyAt = arrival;
                    queue.push_back(std::move(frame));
                    frameReady.notify_all();
                } else if (limited) {
                    busyUntil = end;  // exposed and sent; the transfer never arrives
                }
                continue;
            }
            if (limited) busyUntil = end;
            frame->readyAt = limited ? end : arrival;
            frame->drawn = false;
            CameraFrameHead& h = frame->head;
            h.mediaType = CAMERA_MEDIA_TYPE_MONO8;
            h.width = h.zoomWidth = s.roiWidth;
            h.height = h.zoomHeight = s.roiHeight;
            h.bytes = uint32_t(s.roiWidth) * uint32_t(s.roiHeight);
            h.exposureUs = s.exposureUs;
            h.analogGain = s.analogGain;
            h.gamma = s.gamma;
            h.contrast = s.contrast;
            h.timestampMs = monotonicMs();
            h.frameIndex = uint32_t(frameIndex);
            Exposed e;
            e.frame = frame;
            e.request = requestLocked(frameIndex, e.memory);
            settingsSteady_ = !lastExposed_.memory.empty() &&
                              sameSettings(lastExposed_.request, lastExposed_.memory, e.request, e.memory);
            lastExposed_.request = e.request;
            lastExposed_.memory = e.memory;
            exposed_.push_back(std::move(e));
            if (queue.size() >= kMaxQueuedFrames) queue.pop_front();
            queue.push_back(std::move(frame));
        }
        drawWake_.notify_all();
        ensureDrawingLocked();
    }
    return any;
}

void Device::ensureDrawingLocked() {
    for (int i = 0; i < kDrawers && !drawStop_; ++i) {
        Drawer& d = drawers_[i];
        if (d.running) continue;
        // Detached: a thread that ends with the stream has no one to join it; the device waits for its
        // threads to end before it goes.
        try {
            std::thread(&Device::drawLoop, this, i).detach();
            d.running = true;
        } catch (const std::system_error&) {
            return;  // drawn by the threads there are; no exposure is left undrawn while one runs
        }
    }
}

void Device::drawLoop(int me) {
    (void)pthread_setname_np(pthread_self(), "qcam-draw");  // told apart in profilers and the benchmarks
    Drawer& d = drawers_[me];
    if (!d.generator) d.generator = createFrameGenerator(spec.name);
    std::unique_lock<std::mutex> lock(mu);
    auto drawingAhead = [&](uint64_t frame) {
        for (const Ahead& a : ahead_)
            if (a.drawing && a.made.request.frameIndex == frame) return true;
        return false;
    };
    while (!drawStop_) {
        // Exposures in order; one whose image is being drawn ahead is left to the thread that draws it.
        auto job = std::find_if(exposed_.begin(), exposed_.end(),
                                [&](const Exposed& e) { return !drawingAhead(e.request.frameIndex); });
        if (job != exposed_.end()) {
            Exposed mine = std::move(*job);
            exposed_.erase(job);
            deliver(mine, d, lock);
            continue;
        }
        const bool streaming = handle != 0 && !lost && settings.playing;
        if (exposed_.empty() && !streaming) break;  // the stream has ended: nothing comes
        // While the settings hold still, the next triggers' images are drawn now: their exposures will most
        // likely be made of exactly this, and a reader then waits for the sensor's time only.
        Ahead* slot = nullptr;
        uint64_t next = framesExposed;
        if (streaming && settingsSteady_) {
            const FrameRequest now = requestLocked(framesExposed, d.memory);
            for (Ahead& a : ahead_) {
                if (a.drawing || a.taken) continue;
                // A drawn image still of use: a frame to come, made with the settings of now.
                const bool useful = a.ready && a.made.request.frameIndex >= framesExposed &&
                                    sameSettings(a.made.request, a.made.memory, now, d.memory);
                if (useful) continue;
                slot = &a;
                break;
            }
            auto covered = [&](uint64_t frame) {
                for (const Ahead& a : ahead_)
                    if (&a != slot && (a.drawing || a.ready || a.taken) && a.made.request.frameIndex == frame)
                        return true;
                return false;
            };
            while (next < framesExposed + kDrawers && covered(next)) ++next;
        }
        if (slot && next < framesExposed + kDrawers) {
            slot->ready = false;
            slot->drawing = true;
            slot->made.request = requestLocked(next, slot->made.memory);
            slot->made.request.userData = slot->made.memory.data();
            lock.unlock();
            draw(d, slot->made.request, slot->pixels, slot->truth);
            lock.lock();
            slot->drawing = false;
            slot->ready = true;
            ++framesDrawnAhead;
            drawWake_.notify_all();  // its exposure may be waiting for it
            continue;
        }
        drawWake_.wait(lock);
    }
    d.running = false;
    drawersGone_.notify_all();  // the last touch of the device: the lock is given back on the way out
}

void Device::draw(Drawer& d, const FrameRequest& request, std::vector<unsigned char>& pixels, FrameTruth& frameTruth) {
    pixels.resize(size_t(request.width) * size_t(request.height));
    d.generator->render(request, pixels.data(), &frameTruth);
    if (!d.generator->appliesToneCurve())
        applyToneCurve(pixels.data(), pixels.size(), request.gamma, request.contrast, request.lutMode);
}

void Device::deliver(Exposed& job, Drawer& d, std::unique_lock<std::mutex>& lock) {
    auto queued = [&] { return std::find(queue.begin(), queue.end(), job.frame) != queue.end(); };
    if (!queued()) {
        frameReady.notify_all();  // cleared or overwritten before it was drawn: not drawn
        return;
    }
    ++delivering_;
    Ahead* slot = nullptr;
    for (Ahead& a : ahead_)
        if (a.ready && !a.taken && a.made.request.frameIndex == job.request.frameIndex) slot = &a;
    if (slot) slot->taken = true;
    lock.unlock();
    job.request.userData = job.memory.data();
    Frame& frame = *job.frame;
    const bool fromAhead =
        slot && sameImage(slot->made.request, slot->made.memory, job.request, job.memory);
    if (fromAhead) {
        // Copied rather than swapped: the frame keeps the buffer a reader gave back, so no image memory is
        // allocated in steady state; the drawn-ahead one becomes the copy of the last frame.
        frame.pixels.assign(slot->pixels.begin(), slot->pixels.end());
        d.copy.swap(slot->pixels);
        std::swap(d.truth, slot->truth);
    } else {
        draw(d, job.request, frame.pixels, d.truth);
        d.copy.assign(frame.pixels.begin(), frame.pixels.end());
    }
    lock.lock();
    if (slot) {
        slot->taken = false;
        slot->ready = false;  // its frame has been exposed: of no further use
    }
    if (fromAhead) ++framesUsedAhead;
    if (queued()) {
        // Images of two threads may be done out of order: the truth stays the newest frame's.
        if (job.request.frameIndex + 1 > truthFrame_) {
            truthFrame_ = job.request.frameIndex + 1;
            std::swap(truth, d.truth);
            std::swap(lastPixels, d.copy);
            lastWidth = job.request.width;
            lastHeight = job.request.height;
            lastFrameIndex = uint32_t(job.request.frameIndex);
        }
        frame.drawn = true;
    }
    --delivering_;
    frameReady.notify_all();
    drawWake_.notify_all();  // the next images may be drawn ahead
}

void Device::streamChangedLocked() { drawWake_.notify_all(); }

void Device::setTriggerRate(double hz) {
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(triggerMu_);
        triggerHz_ = hz;
        if (hz > 0.0 && triggerThread_.joinable()) {
            triggerWake_.notify_all();  // the running source picks up the new rate
            return;
        }
        ++triggerGeneration_;
        if (hz > 0.0) {
            triggerThread_ = std::thread(&Device::triggerLoop, this, triggerGeneration_);
            return;
        }
        triggerWake_.notify_all();
        old = std::move(triggerThread_);
    }
    if (old.joinable()) old.join();
}

void Device::triggerLoop(uint64_t generation) {
    auto next = Clock::now();
    for (;;) {
        uint64_t missed = 0;
        {
            std::unique_lock<std::mutex> lock(triggerMu_);
            auto stopped = [&] { return triggerGeneration_ != generation; };
            if (stopped()) return;
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / triggerHz_));
            next += period;
            const auto now = Clock::now();
            if (next < now) {
                // Ticks that fell while the last trigger's frame was being exposed: the sensor never saw them.
                missed = uint64_t((now - next) / period) + 1;
                next += period * int64_t(missed);
            }
            triggerWake_.wait_until(lock, next, stopped);
            if (stopped()) return;
        }
        int count = 0, current = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (handle != 0 && !lost && settings.playing && settings.triggerMode == CAMERA_TRIGGER_HARDWARE) {
                count = settings.triggerCount;
                current = session;
                triggersLost += missed;
            }
        }
        if (count > 0) takeFrames(count, current);
    }
}

Registry& Registry::instance() {
    // Never destroyed: the laser SDK's global object may close its sensor from its destructor at exit.
    static Registry* registry = new Registry();
    return *registry;
}

Registry::Registry() {
    rateLimited = rateLimitFromEnvironment();
    std::lock_guard<std::mutex> lock(mu);
    rebuildLocked();
}

bool Registry::rateLimitFromEnvironment() {
    const char* value = std::getenv("QUARRIN_CAMERA_RATE_LIMIT");
    if (!value) return true;
    const std::string v(value);
    return !(v == "0" || v == "off" || v == "false" || v == "no");
}

std::shared_ptr<Device> Registry::byName(const std::string& n) {
    for (auto& d : devices) {
        std::lock_guard<std::mutex> lock(d->mu);
        if (d->name == n) return d;
    }
    return nullptr;
}

void Registry::removeLocked(const std::shared_ptr<Device>& device) {
    {
        std::lock_guard<std::mutex> lock(device->mu);
        if (device->handle != 0) device->closeLocked(true);  // the handle stays known and answers "lost"
    }
    device->setTriggerRate(0.0);
    devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
}

void Registry::rebuildLocked() {
    for (auto& h : handles) {
        std::lock_guard<std::mutex> lock(h.second->mu);
        h.second->closeLocked(true);
    }
    handles.clear();
    auto old = std::move(devices);
    devices.clear();
    for (auto& d : old) d->setTriggerRate(0.0);
    old.clear();
    nextInstance = 0;
    for (const DeviceSpec& spec : configuredDevices()) devices.push_back(std::make_shared<Device>(spec, nextInstance++));
    uniqueNamesLocked();
}

void Registry::uniqueNamesLocked() {
    std::set<std::string> taken;
    for (const auto& d : devices) taken.insert(d->spec.name);
    for (const auto& d : devices) {
        std::lock_guard<std::mutex> lock(d->mu);
        if (d->name == d->spec.name) continue;
        if (taken.count(d->name)) {
            std::fprintf(stderr,
                         "QuarrinLaserCamera: stored name \"%s\" of %s is taken by another device; %s keeps its "
                         "configured name\n",
                         d->name.c_str(), d->spec.name.c_str(), d->spec.name.c_str());
            d->name = d->spec.name;
            continue;
        }
        taken.insert(d->name);
    }
}

std::shared_ptr<Device> deviceOf(int handle, int* status) {
    Registry& r = Registry::instance();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.handles.find(handle);
    if (handle <= 0 || it == r.handles.end()) {
        *status = CAMERA_STATUS_INVALID_HANDLE;
        return nullptr;
    }
    *status = CAMERA_STATUS_SUCCESS;
    return it->second;
}

} // namespace qcam
