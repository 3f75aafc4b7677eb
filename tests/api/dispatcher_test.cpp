// The dispatcher's model lifetime: replacing, dropping and using a model from several threads.
#include "models_fixture.h"

#include <atomic>
#include <thread>

namespace models_test {
namespace {

using DispatcherTest = ModelsTest;

// An unlocked poll (as the application's temperature poller does) racing connects and disconnects must
// never touch a freed model; ASan and TSan watch this test. Each poll gets the sensor's real value or a
// clean refusal: no sensor (-100) or, while the model has no open camera, the camera's invalid handle.
TEST_F(DispatcherTest, PollsDuringConnectAndDisconnectAreSafe)
{
    ASSERT_EQ(SimCameraSetTemperature(kRX11, 47.25f), 0);
    ASSERT_EQ(SimCameraSetTemperature(kRX12, 47.25f), 0);
    ASSERT_EQ(connect(kRX11), 0);
    const int index = indexOf(kRX12);
    std::atomic<bool> done{false};
    std::atomic<int> readings{0};
    std::thread poller([&] {
        while (!done) {
            float t = -1.0f;
            const int rc = laser->GetDevTemperature(t);
            if (rc == 0) {
                ++readings;
                EXPECT_GE(t, 47.25f); // the sensor warms up by at most 1.5 degrees while it works
                EXPECT_LE(t, 48.75f);
            } else {
                EXPECT_TRUE(rc == QL_ERR_NO_DEVICE || rc == CAMERA_STATUS_INVALID_HANDLE) << rc;
                EXPECT_EQ(t, -1.0f);
            }
            double e = -1.0;
            const int re = laser->GetExposureTime(e);
            EXPECT_TRUE(re == 0 || re == QL_ERR_NO_DEVICE || re == CAMERA_STATUS_INVALID_HANDLE) << re;
            if (re == 0) {
                EXPECT_GE(e, 0.01); // what the camera holds: its power-up value or the applied setting
                EXPECT_LE(e, 50.0);
            }
        }
    });
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(laser->DeviceConnect(index), 0);
        float t = 0.0f;
        EXPECT_EQ(laser->GetDevTemperature(t), 0); // connected: the poller has a sensor to read as well
        EXPECT_EQ(laser->DeviceUnInit(), 0);
    }
    done = true;
    poller.join();
}

// Connecting again replaces the model and closes the previous camera, so the same sensor can be
// connected again and no laser is left on.
TEST_F(DispatcherTest, ReconnectClosesThePreviousSensor)
{
    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetProjectLight(2), 0);
    ASSERT_EQ(connect(kRX11), 0); // the same sensor again: must not fail with "device is opened"
    uint32_t line1 = 0, line2 = 0;
    ASSERT_EQ(SimCameraGetOutputLine(kRX11, 1, &line1), 0);
    ASSERT_EQ(SimCameraGetOutputLine(kRX11, 2, &line2), 0);
    EXPECT_EQ(line1, 1u); // off
    EXPECT_EQ(line2, 1u);

    ASSERT_EQ(laser->SetProjectLight(1), 0);
    ASSERT_EQ(connect(kRX13), 0); // another sensor: the first one is switched off and closed
    ASSERT_EQ(SimCameraGetOutputLine(kRX11, 1, &line1), 0);
    ASSERT_EQ(SimCameraGetOutputLine(kRX11, 2, &line2), 0);
    EXPECT_EQ(line1, 1u);
    EXPECT_EQ(line2, 1u);
    EXPECT_EQ(connect(kRX11), 0);
}

// Destroying a facade with a connected sensor closes it: the next facade can open the same camera.
TEST_F(DispatcherTest, DestroyedFacadeReleasesItsSensor)
{
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetProjectLight(1), 0);
    laser.reset(new QUARRINLASER::QuarrinLaser());
    uint32_t line2 = 0;
    ASSERT_EQ(SimCameraGetOutputLine(kRX12, 2, &line2), 0);
    EXPECT_EQ(line2, 1u);
    EXPECT_EQ(connect(kRX12), 0);
}

// A failed connect keeps its model stored: operations reach it instead of answering -100.
TEST_F(DispatcherTest, FailedConnectKeepsTheModelStored)
{
    const int index = indexOf(kRX11);
    ASSERT_EQ(SimCameraFailCall("CameraPlay", CAMERA_STATUS_COMM_ERROR, 1), 0);
    EXPECT_EQ(laser->DeviceConnect(index), CAMERA_STATUS_COMM_ERROR);
    double e = 0;
    EXPECT_NE(laser->GetExposureTime(e), QL_ERR_NO_DEVICE);
    EXPECT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(laser->GetExposureTime(e), QL_ERR_NO_DEVICE);
}

// After -104 the connected sensor stays connected and usable.
TEST_F(DispatcherTest, UnknownModelLeavesTheConnectedSensor)
{
    SimCameraDeviceSpec s;
    std::memset(&s, 0, sizeof(s));
    std::strcpy(s.friendlyName, "R07A1XZ0001");
    std::strcpy(s.ip, "192.168.1.120");
    ASSERT_EQ(SimCameraAddDevice(&s), 0);
    ASSERT_EQ(connect(kRX13), 0);
    ASSERT_EQ(laser->SetExposureTime(3.0), 0);
    EXPECT_EQ(laser->DeviceConnect(indexOf("R07A1XZ0001")), QL_ERR_UNKNOWN_MODEL);
    double e = 0;
    EXPECT_EQ(laser->GetExposureTime(e), 0);
    EXPECT_DOUBLE_EQ(e, 3.0);
    int zMin = 0, zMax = 0;
    EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
    EXPECT_EQ(zMin, 500);
}

} // namespace
} // namespace models_test
