// The laser's switch-off when it fails: the idle watchdog tries again at its next poll, and a shut-down
// tries again before it closes the camera. Neither records the laser as off while it is on.
#include "device/QuarrinLaserControl.h"
#include "device/QuarrinLaserModelFactory.h"
#include "models_fixture.h"
#include "wait_for.h"

#include <chrono>
#include <thread>

namespace models_test {
namespace {

int countCalls(const std::string& log, const std::string& name)
{
    int n = 0;
    for (const Call& c : parseLog(log)) n += c.name == name;
    return n;
}

TEST_F(ModelsTest, WatchdogRetriesAFailedSwitchOffAtItsNextPoll)
{
    // A model that makes no results, and a watchdog of 3 idle polls of 1 ms on a camera of the test's own.
    std::shared_ptr<CameraBase> idle = createModel(SensorModel::RX11);
    int h = -1;
    ASSERT_EQ(CameraInitEx2(kRX11, &h), 0);
    QuarrinLaserControl control(idle.get(), 3, std::chrono::milliseconds(1));
    ASSERT_EQ(control.init(0, h), 0);
    ASSERT_EQ(control.open(2), 0);

    ASSERT_EQ(SimCameraFailCall("CameraSetIOState", CAMERA_STATUS_IO_ERROR, -1), 0);
    SimCameraClearCallLog();
    const long long pollsBefore = control.pollCount();
    ASSERT_TRUE(waitFor([&] { return countCalls(callLogText(), "CameraSetIOState") >= 12; }));
    const int attempts = countCalls(callLogText(), "CameraSetIOState");
    const long long polls = control.pollCount() - pollsBefore;
    // Once the idle time is over, every poll tries again: not once per idle period.
    EXPECT_GT(attempts, polls / 2) << attempts << " attempts in " << polls << " polls";
    int level = -1;
    EXPECT_EQ(control.getLevel(level), 0);
    EXPECT_EQ(level, 2); // still on, as far as anyone can tell

    ASSERT_EQ(SimCameraFailCall(nullptr, 0, 0), 0);
    ASSERT_TRUE(waitFor([&] {
        int l = -1;
        control.getLevel(l);
        return l == 0;
    }));
    uint32_t line1 = 9, line2 = 9;
    SimCameraGetOutputLine(kRX11, 1, &line1);
    SimCameraGetOutputLine(kRX11, 2, &line2);
    EXPECT_EQ(line1, 1u);
    EXPECT_EQ(line2, 1u);
    control.stop();
    CameraUnInit(h);
}

TEST_F(ModelsTest, DisconnectSwitchesTheLaserOffDespiteAFailedLineWrite)
{
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetProjectLight(2), 0);
    ASSERT_EQ(SimCameraFailCall("CameraSetIOState", CAMERA_STATUS_IO_ERROR, 2), 0);
    EXPECT_EQ(laser->DeviceUnInit(), 0);
    uint32_t line1 = 9, line2 = 9;
    SimCameraGetOutputLine(kRX12, 1, &line1);
    SimCameraGetOutputLine(kRX12, 2, &line2);
    EXPECT_EQ(line1, 1u);
    EXPECT_EQ(line2, 1u);
}

} // namespace
} // namespace models_test
