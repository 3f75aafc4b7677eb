// When the next software trigger may go after a fetch failed: the sensor may still be exposing and sending
// the frame, for the longer of the estimate from exposure and size and the last frame's measured time.
#include "acquisition/TriggerPacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace {

using acquisition::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TriggerPacing, AfterAFailureTheSensorIsBusyForTheLongerOfEstimateAndLastFrame)
{
    struct Case {
        const char* what;
        std::optional<milliseconds> lastFrame; // trigger to image of the last delivered frame
        double exposureMs;
        size_t bytes;
        nanoseconds busy; // from the failed frame's trigger
    } cases[] = {
        // 2 ms exposure and 1 MB at 100 MB/s.
        {"no frame measured yet: the estimate", std::nullopt, 2.0, 1000000, milliseconds(12)},
        {"a frame quicker than the estimate", milliseconds(5), 2.0, 1000000, milliseconds(12)},
        {"a frame slower than the estimate", milliseconds(40), 2.0, 1000000, milliseconds(40)},
        {"exposure in milliseconds, not microseconds", std::nullopt, 1.0, 0, milliseconds(1)},
        {"a full frame at 1 ms", std::nullopt, 1.0, 1920 * 1200, milliseconds(1) + nanoseconds(23040000)},
        {"no negative exposure", std::nullopt, -5.0, 1000000, milliseconds(10)},
    };
    const Clock::time_point t0 = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriggerPacing pacing;
        if (c.lastFrame) pacing.delivered(t0, t0 + *c.lastFrame);
        EXPECT_EQ(pacing.freeAt(), Clock::time_point()) << "a delivered frame leaves the sensor free";
        const Clock::time_point triggered = t0 + milliseconds(100);
        pacing.failed(triggered, c.exposureMs, c.bytes);
        // Within a microsecond: the estimate is worked out in floating point.
        EXPECT_NEAR(double((pacing.freeAt() - triggered).count()), double(c.busy.count()), 1000.0);
    }
}

TEST(TriggerPacing, ADeliveredFrameFreesTheSensorAndSetsTheFrameTime)
{
    TriggerPacing pacing;
    const Clock::time_point t0 = Clock::now();
    pacing.failed(t0, 50.0, 0);
    EXPECT_EQ(pacing.freeAt(), t0 + milliseconds(50));
    pacing.delivered(t0 + milliseconds(60), t0 + milliseconds(90));
    EXPECT_EQ(pacing.freeAt(), Clock::time_point());
    pacing.waitUntilFree(); // returns at once: nothing to wait for
    // The next failure waits for the 30 ms frame rather than the 1 ms estimate.
    pacing.failed(t0 + milliseconds(100), 1.0, 0);
    EXPECT_EQ(pacing.freeAt(), t0 + milliseconds(130));
    // A sleep until then ends no earlier.
    pacing.failed(Clock::now(), 1.0, 0);
    const Clock::time_point until = pacing.freeAt();
    pacing.waitUntilFree();
    EXPECT_GE(Clock::now(), until);
}

} // namespace
