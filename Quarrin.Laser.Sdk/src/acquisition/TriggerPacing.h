// When the sensor can take the next software trigger. A trigger that arrives while the sensor still
// exposes or sends a frame is lost, and the wait for its image then runs out the whole time-out. A fetch
// that fails early leaves the sensor busy with its frame for up to one frame time, so the next trigger
// waits until that frame is surely done.
#ifndef QUARRIN_TRIGGER_PACING_H
#define QUARRIN_TRIGGER_PACING_H

#include "acquisition/AcquisitionSupport.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

class TriggerPacing {
public:
    // The least image payload a gigabit link with the jumbo frames the connect insists on carries; the
    // estimate of a frame's transfer errs on the long side.
    static constexpr double kSlowestLinkBytesPerSecond = 100e6;

    // When the sensor can take the next trigger; the clock's epoch while nothing keeps it busy.
    acquisition::Clock::time_point freeAt() const
    {
        return acquisition::Clock::time_point(std::chrono::nanoseconds(busyUntilNs.load()));
    }

    // Sleeps until the sensor is done with a frame whose fetch failed; returns at once otherwise.
    void waitUntilFree() const
    {
        const auto end = freeAt();
        if (end > acquisition::Clock::now()) std::this_thread::sleep_until(end);
    }

    // The image of the trigger sent at `triggered` has arrived at `arrived`: the sensor is free, and the
    // time it took is what a frame takes.
    void delivered(acquisition::Clock::time_point triggered,
                   acquisition::Clock::time_point arrived = acquisition::Clock::now())
    {
        frameNs = std::chrono::nanoseconds(arrived - triggered).count();
        busyUntilNs = 0;
    }

    // The fetch of the trigger sent at `triggered` failed: the sensor may still be exposing `exposureMs`
    // and sending `bytes` until the longer of that estimate and the last frame's time has passed.
    void failed(acquisition::Clock::time_point triggered, double exposureMs, size_t bytes)
    {
        const double seconds =
            std::max(0.0, exposureMs) / 1000.0 + static_cast<double>(bytes) / kSlowestLinkBytesPerSecond;
        const int64_t estimate = static_cast<int64_t>(seconds * 1e9);
        const int64_t frame = std::max(estimate, frameNs.load());
        busyUntilNs = std::chrono::nanoseconds(triggered.time_since_epoch()).count() + frame;
    }

private:
    std::atomic<int64_t> busyUntilNs{0}; // steady clock; 0 when the sensor is free
    std::atomic<int64_t> frameNs{0};     // trigger to image, last time one arrived
};

#endif
