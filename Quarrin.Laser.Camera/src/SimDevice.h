// The simulated GigE sensors and the registry that owns them.
#ifndef QUARRIN_SIM_DEVICE_H
#define QUARRIN_SIM_DEVICE_H

#include "CameraApi.h"
#include "DeviceStore.h"
#include "FrameGenerator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qcam {

// Settings a device powers up with at every open.
struct DeviceSettings {
    uint32_t outFormat = CAMERA_MEDIA_TYPE_MONO8;
    bool playing = false;
    int triggerMode = CAMERA_TRIGGER_CONTINUOUS;
    int triggerCount = 1;
    int extTrigSignalType = 0;
    uint32_t extTrigJitterUs = 0;
    int strobeMode = 0;
    int strobePolarity = 0;
    int aeState = 0;
    int frameSpeed = 0;
    double exposureUs = 10000.0;
    float analogGain = 1.0f;
    int gamma = 100;
    int contrast = 100;
    int lutMode = 0;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    int roiX = 0, roiY = 0, roiWidth = 1920, roiHeight = 1200;
    int outputMode[4] = {0, 0, 0, 0};
    uint32_t outputState[4] = {1, 1, 1, 1};  // 1 = inactive: laser off
    int inputMode[2] = {0, 0};
};

using Clock = std::chrono::steady_clock;

// Pixel buffers of frames the reader has given back, for the next exposures: a sensor streaming at its rate
// allocates no image memory in steady state.
class FramePool {
public:
    std::vector<unsigned char> take();
    void give(std::vector<unsigned char>&& pixels);

private:
    static constexpr size_t kMaxSpare = 8;
    std::mutex mu_;
    std::vector<std::vector<unsigned char>> spare_;
};

struct Frame {
    explicit Frame(FramePool* from = nullptr) : pool(from) {
        if (pool) pixels = pool->take();
    }
    ~Frame() {
        if (pool) pool->give(std::move(pixels));
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    FramePool* const pool;
    CameraFrameHead head{};
    std::vector<unsigned char> pixels;  // the drawing thread's alone until `drawn`
    bool drawn = true;  // false while the sensor's drawing thread still makes the image (device lock)
    bool lost = false;  // a dropped transfer: the waiting reader times out at once
    Clock::time_point readyAt{};  // when the last byte has arrived at the host
};

// What started an exposure: a trigger is lost while the sensor is busy; a free-running sensor starts its
// next frame as soon as the previous one is out.
enum class Exposure { Trigger, Stream };

// Payload rate of a gigabit link after protocol overhead, bytes per second.
constexpr double kLinkBytesPerSecond = 115e6;

class Device {
public:
    Device(const DeviceSpec& spec, uint32_t instance);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Exposes `count` frames now with the settings of this moment and queues them for the reader, each
    // readable once its exposure and transfer are over (when the delivery rate is limited) and drawn by the
    // device's drawing thread. A trigger that arrives while the sensor is still exposing or transferring is
    // lost and counted. False when nothing was exposed (trigger lost, device closed). Call without the
    // device lock.
    bool takeFrames(int count, int session, Exposure kind = Exposure::Trigger);
    // Internal trigger source: fires at `hz` (0 stops it). Call without the device lock.
    void setTriggerRate(double hz);
    // Persists name, persistent IP and user data; call with the device lock held. A state folder that cannot
    // be written leaves them in RAM only (told once on stderr), so the device keeps working.
    int persistLocked();
    double laserPowerLocked() const;
    float temperatureLocked() const;
    // Open / close (device lock held): a close or loss wakes every waiter.
    void closeLocked(bool lost);
    // The device started or stopped streaming (device lock held).
    void streamChangedLocked();

    const DeviceSpec spec;  // factory identity
    const uint32_t instance;
    FramePool framePool;    // outlives the frames below, which give their pixels back to it

    std::mutex mu;  // guards every field below
    std::condition_variable frameReady;
    std::string name;
    std::string ip, mask, gateway;
    bool hasPersistentIp = false;
    std::string persistentIp, persistentMask, persistentGateway;
    bool ipReadable = true;
    int linkSpeed, packetSize;
    bool linkSpeedReadable = true, packetSizeReadable = true;
    float temperature;
    uint64_t framesSinceTemperature = 0;
    std::vector<unsigned char> userData;

    int handle = 0;      // 0: closed
    int lockFd = -1;     // the cross-process lock while open
    int session = 0;     // grows with every open and close, so frames of an old session are never delivered
    bool lost = false;   // removed from the network while open
    DeviceSettings settings;
    // Frames exposed and not yet read, oldest first; a frame the drawing thread still makes is shared with it.
    std::deque<std::shared_ptr<Frame>> queue;
    std::map<const unsigned char*, std::shared_ptr<Frame>> lent;  // raw buffers handed out, until released
    uint64_t framesExposed = 0;
    Clock::time_point busyUntil{};  // the sensor exposes or transfers until then
    uint64_t triggersAccepted = 0;  // triggers that started an exposure
    uint64_t triggersLost = 0;      // triggers that came while the sensor was busy
    int dropCount = 0;
    bool immediateTimeout = false;
    int scene = 0;
    SimulationSettings simulation{spec.effects, spec.calibrationError, 0};
    FrameTruth truth;
    // Pixels of the last frame delivered to the queue, as the reader gets them.
    std::vector<unsigned char> lastPixels;
    int lastWidth = 0;
    int lastHeight = 0;
    uint32_t lastFrameIndex = 0;
    uint64_t framesDrawnAhead = 0;  // images drawn before their trigger came
    uint64_t framesUsedAhead = 0;   // of those, delivered: the exposure matched them

private:
    // An exposure, with the settings and user data it was taken with.
    struct Exposed {
        std::shared_ptr<Frame> frame;
        FrameRequest request;
        std::vector<unsigned char> memory;
    };
    // An image drawn before its trigger: while `drawing` or `taken` only the thread that set it touches
    // request, memory, pixels and truth; the states change under mu.
    struct Ahead {
        bool drawing = false;  // being drawn
        bool ready = false;    // drawn, for frame request.frameIndex
        bool taken = false;    // being compared with or copied to its exposure
        Exposed made;
        std::vector<unsigned char> pixels;
        FrameTruth truth;
    };
    // A drawing thread and what it keeps between images.
    struct Drawer {
        bool running = false;          // mu: runs and will look at the exposures
        std::unique_ptr<FrameGenerator> generator;  // its own: a generator keeps what it traced last
        FrameTruth truth;
        std::vector<unsigned char> copy;
        std::vector<unsigned char> memory;  // the user data of now, to compare drawn-ahead images with
    };
    static constexpr int kDrawers = 2;  // a busy frame can take longer to draw than the sensor takes for it

    // What the exposure of frame `frameIndex` would be made of now (mu held); its user data is copied to
    // `memory`.
    FrameRequest requestLocked(uint64_t frameIndex, std::vector<unsigned char>& memory) const;
    // Starts the drawing threads that do not run (mu held).
    void ensureDrawingLocked();
    void drawLoop(int drawer);
    void draw(Drawer& d, const FrameRequest& request, std::vector<unsigned char>& pixels, FrameTruth& frameTruth);
    // Makes the image of the exposure `job` (mu held on entry and on return) and hands it to the reader.
    void deliver(Exposed& job, Drawer& d, std::unique_lock<std::mutex>& lock);
    void triggerLoop(uint64_t generation);

    // The drawing threads make the images of the exposed frames, and, while the settings hold still, the
    // images of the next frames before their triggers, so a reader's wait finds them ready. They run while
    // the device streams (open and playing) or has exposures to draw, and are not there when it is idle.
    std::condition_variable drawWake_;  // with mu: an exposure, an image drawn, a pause, a close, the end
    std::condition_variable drawersGone_;  // with mu: a drawing thread ended
    Drawer drawers_[kDrawers];
    Ahead ahead_[kDrawers];
    std::deque<Exposed> exposed_;  // mu: exposures no thread has taken up yet, oldest first
    int delivering_ = 0;           // mu: exposures being drawn
    static constexpr size_t kMaxUndrawn = 4;  // exposures waiting for their images before a trigger waits
    Exposed lastExposed_;          // mu: the settings of the last exposure
    bool settingsSteady_ = false;  // mu: the last two exposures differed only in their frame
    uint64_t truthFrame_ = 0;      // mu: the frame `truth` belongs to (+1; 0: none yet)
    bool drawStop_ = false;        // mu: the device goes away

    std::mutex triggerMu_;  // guards the trigger source's thread object and rate
    std::condition_variable triggerWake_;
    std::thread triggerThread_;
    double triggerHz_ = 0.0;
    uint64_t triggerGeneration_ = 0;  // a source thread runs while the generation it was started with is current
};

class Registry {
public:
    static Registry& instance();  // created on first use, never destroyed

    std::mutex mu;  // guards devices, handles, nextHandle; never held while waiting for an image
    std::vector<std::shared_ptr<Device>> devices;
    std::map<int, std::shared_ptr<Device>> handles;
    int nextHandle = 1;
    uint32_t nextInstance = 0;

    std::shared_ptr<Device> byName(const std::string& name);  // mu held
    // Rebuilds the device list from the configuration; mu held. Old handles become invalid.
    void rebuildLocked();
    void removeLocked(const std::shared_ptr<Device>& device);
    // A stored friendly name that another device answers to (by its own name or by its factory name) would
    // hide that device: such a device goes back to its factory name. mu held.
    void uniqueNamesLocked();

    // Frames come no faster than exposure plus transfer allow; lifted for benchmarks of the SDK.
    std::atomic<bool> rateLimited{true};
    // The limit as the environment sets it (QUARRIN_CAMERA_RATE_LIMIT=0 lifts it).
    static bool rateLimitFromEnvironment();

private:
    Registry();
};

// Resolves a handle: on success *status is 0 and the device is returned with its lock not held.
std::shared_ptr<Device> deviceOf(int handle, int* status);

uint32_t monotonicMs();

} // namespace qcam

#endif
