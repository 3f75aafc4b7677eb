// The laser's idle watchdog, on a short poll: it switches the laser off after the idle polls without a new
// result, again after every further idle period, and never switches it on.
#include "device/QuarrinLaserControl.h"
#include "device/QuarrinLaserSDK_RX11.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

constexpr const char* kDevice = "R07A1XJ0001";
constexpr int kIdlePolls = 20;

// A sensor whose result counter the test drives: while results come, it advances on every fifth read, well
// within the idle period.
class CountingSensor : public QuarrinLaserModel {
public:
    CountingSensor() : QuarrinLaserModel(QuarrinLaserSDK_RX11::traits) {}

    int GetCaptureFrameNum(int& num) override
    {
        const int n = ++reads;
        if (results.load() && n % 5 == 0) ++counter;
        num = counter.load();
        return 0;
    }

    std::atomic<bool> results{false};
    std::atomic<int> reads{0};
    std::atomic<int> counter{0};
};

class LightControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.open("ql-light"));
        ASSERT_EQ(CameraInitEx2(kDevice, &handle), 0);
    }
    void TearDown() override
    {
        control.stop();
        CameraUnInit(handle);
        folder.close();
    }

    // Both laser lines of the two-line wiring: {1, 1} is off.
    std::pair<uint32_t, uint32_t> lines()
    {
        uint32_t a = 9, b = 9;
        EXPECT_EQ(SimCameraGetOutputLine(kDevice, 1, &a), 0);
        EXPECT_EQ(SimCameraGetOutputLine(kDevice, 2, &b), 0);
        return {a, b};
    }

    int level()
    {
        int l = -1;
        EXPECT_EQ(control.getLevel(l), 0);
        return l;
    }

    // Lets the watchdog poll `polls` more times.
    void pollsPass(int polls)
    {
        const int until = sensor.reads.load() + polls;
        ASSERT_TRUE(waitFor([&] { return sensor.reads.load() >= until; }));
    }

    SimStateFolder folder;
    int handle = -1;
    CountingSensor sensor;
    QuarrinLaserControl control{&sensor, kIdlePolls, std::chrono::milliseconds(1)};
};

TEST_F(LightControlTest, IdleLaserIsSwitchedOffAndStaysOff)
{
    ASSERT_EQ(control.init(0, handle), 0);
    EXPECT_EQ(lines(), std::make_pair(1u, 1u));
    ASSERT_EQ(control.open(2), 0);

    // Results keep coming: many idle periods' worth of polls leave the laser on.
    sensor.results = true;
    pollsPass(20 * kIdlePolls);
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(lines(), std::make_pair(0u, 0u));

    // No result any more: off after the idle polls.
    sensor.results = false;
    ASSERT_TRUE(waitFor([&] { return level() == 0; }));
    EXPECT_EQ(lines(), std::make_pair(1u, 1u));

    // New results do not switch it back on.
    sensor.results = true;
    pollsPass(5 * kIdlePolls);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(lines(), std::make_pair(1u, 1u));

    // Switched on again and left idle: off again after a further idle period.
    ASSERT_EQ(control.open(1), 0);
    EXPECT_EQ(lines(), std::make_pair(1u, 0u));
    sensor.results = false;
    ASSERT_TRUE(waitFor([&] { return level() == 0; }));
    EXPECT_EQ(lines(), std::make_pair(1u, 1u));
}

TEST_F(LightControlTest, StopEndsAPollAtOnceAndInitStartsTheWatchdogAgain)
{
    // A poll far longer than the bound below: only the stop's wake-up can end it in time.
    QuarrinLaserControl slow{&sensor, kIdlePolls, std::chrono::minutes(2)};
    for (int round = 0; round < 2; ++round) {
        const int readsBefore = sensor.reads.load();
        ASSERT_EQ(slow.init(0, handle), 0);
        ASSERT_TRUE(waitFor([&] { return sensor.reads.load() > readsBefore; })) << "round " << round;
        auto stopped = std::async(std::launch::async, [&] { slow.stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "round " << round;
    }
}

} // namespace
