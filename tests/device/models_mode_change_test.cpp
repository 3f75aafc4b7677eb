// A capture-mode change that fails leaves model and camera in the mode they were in, as a whole.
#include "models_fixture.h"

#include <chrono>
#include <thread>

namespace models_test {
namespace {

constexpr double kStoredExposure = 2.0;  // ms
constexpr double kViewExposure = 120.0;  // ms, set in the full-frame view
const std::vector<int> kRegion = {64, 32, 640, 480};
const std::vector<int> kFullFrame = {0, 0, 1920, 1200};

class ModeChangeTest : public ModelsTest {
protected:
    // An RX12 (it has a camera gamma) in mode 1 with a region, an exposure, a Z range and a filter stored.
    void SetUp() override
    {
        ModelsTest::SetUp();
        ASSERT_EQ(connect(kRX12), 0);
        const std::vector<Call> opened = callsNamed("CameraGetCapability");
        ASSERT_FALSE(opened.empty());
        handle = static_cast<int>(opened.back().num(0));
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        ASSERT_EQ(laser->SetExposureTime(kStoredExposure), 0);
        ASSERT_EQ(laser->SetROI(kRegion[0], kRegion[1], kRegion[2], kRegion[3], true), 0);
        ASSERT_EQ(laser->SetZaxisRange(300, 600), 0);
        ASSERT_EQ(laser->SetFilter1(5, true), 0);
    }

    void enter(int mode)
    {
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        if (mode == 3) {
            ASSERT_EQ(laser->SetExposureTime(kViewExposure), 0);
        }
    }

    std::vector<unsigned char> storedBlock()
    {
        std::vector<unsigned char> block(104, 0);
        EXPECT_EQ(CameraLoadUserData(handle, 832, block.data(), 104), 0);
        return block;
    }

    double lastArgument(const char* call, size_t index)
    {
        const std::vector<Call> calls = callsNamed(call);
        return calls.empty() ? -1.0 : calls.back().num(index);
    }

    std::vector<int> cameraRegion()
    {
        const std::vector<Call> calls = callsNamed("CameraSetImageResolutionEx");
        if (calls.empty()) return {};
        const Call& c = calls.back();
        if (static_cast<int>(c.num(1)) == 0) return kFullFrame;
        return {static_cast<int>(c.num(4)), static_cast<int>(c.num(5)), static_cast<int>(c.num(6)),
                static_cast<int>(c.num(7))};
    }

    // Model and camera as they are in `mode`, told apart by what each mode allows and does.
    void expectMode(int mode)
    {
        const bool view = mode == 3;
        // The camera as the model left it.
        int trigger = -1;
        EXPECT_EQ(CameraGetTriggerMode(handle, &trigger), 0);
        EXPECT_EQ(trigger, mode == 2 ? 2 : 1) << "trigger";
        EXPECT_EQ(cameraRegion(), view ? kFullFrame : kRegion) << "camera region";
        EXPECT_EQ(lastArgument("CameraSetGamma", 1), view ? 100.0 : 50.0) << "gamma";
        double exposure = -1.0;
        EXPECT_EQ(laser->GetExposureTime(exposure), 0);
        EXPECT_DOUBLE_EQ(exposure, view ? kViewExposure : kStoredExposure) << "camera exposure";

        // The model's settings.
        int zMin = 0, zMax = 0, x = -1, y = -1, w = -1, h = -1;
        laser->GetZaxisRange(zMin, zMax);
        EXPECT_EQ(zMin, 300);
        EXPECT_EQ(zMax, 600);
        laser->GetROI(x, y, w, h);
        EXPECT_EQ((std::vector<int>{x, y, w, h}), kRegion) << "model region";

        // The mode: image size, the hardware-trigger thread (the exposure is then only stored), the
        // operations each mode allows.
        QuarrinLaserImageResolution size{};
        EXPECT_EQ(laser->GetImageResolution(&size), 0);
        EXPECT_EQ(size.width, view ? 1920 : 640);
        EXPECT_EQ(size.height, view ? 1200 : 480);
        if (mode == 2) {
            // The hardware-trigger thread runs: a trigger's result reaches the ring.
            std::vector<QuarrinLaserResult> ring;
            EXPECT_EQ(laser->ClearCloudBuffer(), 0);
            EXPECT_EQ(SimCameraFireTrigger(kRX12), 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (ring.empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                laser->GetCloudBuffer(ring);
            }
            EXPECT_EQ(ring.size(), 1u) << "hardware-trigger thread";
        } else {
            SimCameraClearCallLog();
            EXPECT_EQ(laser->SetExposureTime(view ? kViewExposure : kStoredExposure), 0);
            EXPECT_EQ(callsNamed("CameraSetExposureTime").size(), 1u);
        }
        EXPECT_EQ(laser->SetROI(kRegion[0], kRegion[1], kRegion[2], kRegion[3], true), mode <= 1 ? 0 : -116);
        QuarrinLaserResult result{};
        EXPECT_EQ(laser->SingleRestruction(&result, 0), mode == 1 ? 0 : -116);
    }

    int handle = -1;
};

TEST_F(ModeChangeTest, FailedChangeLeavesTheModeAsAWhole)
{
    const int kStatus = CAMERA_STATUS_IO_ERROR;
    struct Case {
        int from, to;
        const char* failing;
    };
    const Case cases[] = {
        {2, 1, "CameraSetTriggerMode"},       // nothing changed yet but the stopped thread
        {2, 0, "CameraLoadUserData"},         // stored block unreadable, camera already in software trigger
        {2, 3, "CameraSetGamma"},             // the view's last step
        {3, 1, "CameraLoadUserData"},
        {3, 2, "CameraSetImageResolutionEx"}, // the apply fails at the region
        {1, 3, "CameraSetGamma"},             // camera already on the full frame at 50 ms
        {1, 3, "CameraSetExposureTime"},
        {1, 2, "CameraSaveUserData"},         // applied, but the block cannot be written
        {0, 2, "CameraSetImageResolutionEx"},
        {1, 0, "CameraSetTriggerMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", " << c.failing << " fails");
        enter(c.from);
        const std::vector<unsigned char> block = storedBlock();
        ASSERT_EQ(SimCameraFailCall(c.failing, kStatus, 1), 0);
        EXPECT_EQ(laser->SetCaptureMode(c.to), kStatus);
        SimCameraFailCall(nullptr, 0, 0);
        EXPECT_EQ(storedBlock(), block);
        expectMode(c.from);
    }
}

// The stored block differs from the model's settings (another tool wrote it): an apply that fails half-way
// gives the model its own settings back, and the block keeps what it held.
TEST_F(ModeChangeTest, FailedApplyPutsTheModelsSettingsBack)
{
    std::vector<unsigned char> other = storedBlock();
    putF64(other, 8, 7.0);   // exposure
    putI32(other, 28, 0);    // no filter
    putI32(other, 64, 200);  // Z range
    putI32(other, 68, 900);
    ASSERT_EQ(CameraSaveUserData(handle, 832, other.data(), 104), 0);

    SimCameraFailCall("CameraSetImageResolutionEx", CAMERA_STATUS_IO_ERROR, 1);
    EXPECT_EQ(laser->SetCaptureMode(2), CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(storedBlock(), other);
    expectMode(1);

    // The next save stores the model's own values: the exposure and the filter it had before.
    ASSERT_EQ(laser->SetZaxisRange(300, 650), 0);
    const std::vector<unsigned char> saved = storedBlock();
    EXPECT_DOUBLE_EQ(getF64(saved, 8), kStoredExposure);
    EXPECT_EQ(getI32(saved, 28), 1);
    EXPECT_EQ(getI32(saved, 32), 5);
}

// A camera that fails once while the stored block is applied costs the sensor its mode change, not its
// stored settings: only values the model refuses replace the block by the defaults.
TEST_F(ModeChangeTest, CameraFailureDuringTheApplyKeepsTheStoredBlock)
{
    const std::vector<unsigned char> block = storedBlock();
    SimCameraFailCall("CameraSetExposureTime", CAMERA_STATUS_IO_ERROR, 1);
    EXPECT_EQ(laser->SetCaptureMode(1), CAMERA_STATUS_IO_ERROR);
    EXPECT_EQ(storedBlock(), block);
    expectMode(1);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    EXPECT_EQ(storedBlock(), block);
}

} // namespace
} // namespace models_test
