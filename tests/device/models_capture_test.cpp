// Image fetch of a sensor model: the frame's size must match what the model delivers.
#include "device/QuarrinLaserSDK_RX11.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kDevice = "R07A1XJ0001";

class ModelsCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.open("ql-models-capture"));
        ASSERT_EQ(model.DeviceConnect(kDevice, 0, false), 0);
    }

    void TearDown() override
    {
        model.DeviceUnInit();
        folder.close();
    }

    // The model's camera handle, as the camera logged it with the last call.
    int handle()
    {
        char text[1 << 16];
        SimCameraGetCallLog(text, sizeof(text));
        const std::string log(text);
        const size_t at = log.rfind("CameraSetTriggerMode(");
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + std::strlen("CameraSetTriggerMode("));
    }

    QuarrinLaserSDK_RX11 model;
    SimStateFolder folder;
};

TEST_F(ModelsCaptureTest, ImageOfTheRegionsSizeIsTaken)
{
    ASSERT_EQ(model.SetROI(0, 0, 640, 480, true), 0);
    ASSERT_EQ(model.SetCaptureMode(1), 0);
    std::vector<unsigned char> image(640 * 480, 0);
    EXPECT_EQ(model.singleCapture(image.data()), 0);

    ASSERT_EQ(model.SetCaptureMode(3), 0);
    std::vector<unsigned char> full(1920 * 1200, 0);
    EXPECT_EQ(model.singleCapture(full.data()), 0);
}

TEST_F(ModelsCaptureTest, FrameOfAnotherSizeIsRefused)
{
    ASSERT_EQ(model.SetROI(0, 0, 640, 480, true), 0);
    ASSERT_EQ(model.SetCaptureMode(1), 0);
    const int h = handle();
    ASSERT_GT(h, 0);
    // Someone moved the camera to the full frame behind the model's back.
    ASSERT_EQ(CameraSetImageResolutionEx(h, 0, 0, 0, 0, 0, 1920, 1200, 0, 0), 0);
    std::vector<unsigned char> image(640 * 480, 0xAB);
    EXPECT_EQ(model.singleCapture(image.data()), -108);
    EXPECT_EQ(image, std::vector<unsigned char>(640 * 480, 0xAB));
}

TEST_F(ModelsCaptureTest, MissingImageAndFailingTrigger)
{
    ASSERT_EQ(model.SetCaptureMode(1), 0);
    std::vector<unsigned char> image(1920 * 1200, 0);
    ASSERT_EQ(SimCameraDropImages(kDevice, 1, 1), 0);
    EXPECT_EQ(model.singleCapture(image.data()), -108);
    SimCameraFailCall("CameraSoftTrigger", CAMERA_STATUS_IO_ERROR, 1);
    EXPECT_EQ(model.singleCapture(image.data()), CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(model.singleCapture(nullptr), -114);
}

// The sensor is unplugged while a single capture waits for its image: the capture answers with the device's
// status, not with "no image" that would invite another try.
TEST_F(ModelsCaptureTest, SensorUnpluggedDuringTheImageWait)
{
    ASSERT_EQ(model.SetCaptureMode(1), 0);
    ASSERT_EQ(SimCameraDropImages(kDevice, 1, 0), 0); // the image never comes: the wait runs on
    SimCameraClearCallLog();
    QuarrinLaserResult result{};
    auto capture = std::async(std::launch::async, [&] { return model.SingleRestruction(&result, 0); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        char text[1 << 14];
        SimCameraGetCallLog(text, sizeof(text));
        if (std::strstr(text, "CameraGetImageBuffer(") != nullptr) break;
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(SimCameraRemoveDevice(kDevice), 0);
    EXPECT_EQ(capture.get(), CAMERA_STATUS_DEVICE_LOST);
}

} // namespace
