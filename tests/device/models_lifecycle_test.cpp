// A closed model object must not reach the camera through its old handle.
#include "CameraApi.h"
#include "device/QuarrinLaserSDK_RX11.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr const char* kDevice = "R07A1XJ0001";

TEST(ModelsLifecycle, ClosedModelLeavesTheNextConnectionsLaserAlone)
{
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-models-life"));
    {
        QuarrinLaserSDK_RX11 first;
        ASSERT_EQ(first.DeviceConnect(kDevice, 0, false), 0);
        ASSERT_EQ(first.DeviceUnInit(), 0);
        EXPECT_EQ(first.DeviceUnInit(), 0); // twice is harmless

        QuarrinLaserSDK_RX11 second;
        ASSERT_EQ(second.DeviceConnect(kDevice, 0, false), 0);
        ASSERT_EQ(second.SetProjectLight(2), 0);

        // The first object still exists; whatever it is asked, the second connection's lines stay, and it
        // does not even try its old handle (a camera SDK may give that number to the next connection).
        SimCameraClearCallLog();
        EXPECT_NE(first.SetProjectLight(0), 0);
        char log[4096] = {};
        SimCameraGetCallLog(log, sizeof(log));
        EXPECT_EQ(std::string(log).rfind("CameraSetIOState(-1,", 0), 0u) << log;
        uint32_t line1 = 9, line2 = 9;
        SimCameraGetOutputLine(kDevice, 1, &line1);
        SimCameraGetOutputLine(kDevice, 2, &line2);
        EXPECT_EQ(line1, 0u);
        EXPECT_EQ(line2, 0u);
        int level = -1;
        EXPECT_EQ(second.GetProjectLight(level), 0);
        EXPECT_EQ(level, 2);
        EXPECT_EQ(second.DeviceUnInit(), 0);
    }
}

// Dropping a model during a continuous run stops its threads and the light watchdog before anything they
// call goes (the sanitizer builds see a thread that outlives its object).
TEST(ModelsLifecycle, ModelDroppedDuringAContinuousRunStopsItsThreads)
{
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-models-drop"));
    int handle = -1;
    {
        QuarrinLaserSDK_RX11 model;
        ASSERT_EQ(model.DeviceConnect(kDevice, 0, false), 0);
        handle = model.cameraHandle();
        ASSERT_EQ(model.SetCaptureMode(QL_CAPTURE_SOFTWARE), 0);
        ASSERT_EQ(model.ContinuousRestructionStart(0), 0);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (model.acquisitionCounters().computed < 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(model.acquisitionCounters().computed, 2u);
    }
    EXPECT_EQ(CameraUnInit(handle), 0); // the model leaves the camera open
}

} // namespace
