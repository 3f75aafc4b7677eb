// Single capture and reconstruction on the simulated sensors: guards, two exposures, publishing, the raw
// image output and the filters a caller applies to a result it holds.
#include "models_fixture.h"

#include <cmath>
#include <cstring>

namespace models_test {
namespace {

class ReconstructionTest : public ModelsTest {
protected:
    // Connected, laser on, software-triggered reconstruction on a static scene.
    void ready(const char* name, int scene = 1)
    {
        ASSERT_EQ(SimCameraSetScene(name, scene), 0);
        ASSERT_EQ(connect(name), 0);
        ASSERT_EQ(laser->SetProjectLight(1), 0);
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
    }

};

TEST_F(ReconstructionTest, SingleRestructionOnlyInSoftwareTriggerMode)
{
    ready(kRX11);
    for (int mode : {0, 2, 3}) {
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        QuarrinLaserResult result{};
        result.nFrameNum = 77;
        EXPECT_EQ(laser->SingleRestruction(&result, 0), -116) << "mode " << mode;
        EXPECT_EQ(result.nFrameNum, 77);
        EXPECT_EQ(result.pointx, nullptr);
    }
    int frames = -1;
    EXPECT_EQ(laser->GetCaptureFrameNum(frames), 0);
    EXPECT_EQ(frames, 0);
}

TEST_F(ReconstructionTest, PublishesOneNumberedResultPerImage)
{
    ready(kRX11);
    for (int k = 0; k < 3; ++k) {
        QuarrinLaserResult result{};
        ASSERT_EQ(laser->SingleRestruction(&result, 0), 0);
        EXPECT_EQ(result.nFrameNum, k);
        EXPECT_EQ(result.iWidth, 1920);
        EXPECT_EQ(result.iHeight, 1200);
        EXPECT_EQ(result.nPointNum, maskCount(result));
        EXPECT_GT(result.nPointNum, 1800);
        // The published image is the frame the sensor delivered.
        const std::vector<unsigned char> frame = lastFrame(kRX11);
        ASSERT_EQ(frame.size(), 1920u * 1200u);
        EXPECT_EQ(std::memcmp(result.GraySrcMap, frame.data(), frame.size()), 0);
    }
    int frames = -1;
    EXPECT_EQ(laser->GetCaptureFrameNum(frames), 0);
    EXPECT_EQ(frames, 3);
}

// The guard reads the temperature before anything else: 70.0 is accepted, above it no trigger goes out.
TEST_F(ReconstructionTest, TemperatureGuard)
{
    ready(kRX11);
    QuarrinLaserResult result{};
    ASSERT_EQ(SimCameraSetTemperature(kRX11, 70.0f), 0);
    EXPECT_EQ(laser->SingleRestruction(&result, 0), 0);

    ASSERT_EQ(SimCameraSetTemperature(kRX11, 70.1f), 0);
    SimCameraClearCallLog();
    QuarrinLaserResult untouched{};
    untouched.nFrameNum = -5;
    EXPECT_EQ(laser->SingleRestruction(&untouched, 0), -123);
    EXPECT_EQ(untouched.nFrameNum, -5);
    EXPECT_TRUE(callsNamed("CameraSoftTrigger").empty());
    EXPECT_TRUE(callsNamed("CameraSetExposureTime").empty());

    // A temperature that cannot be read ends the capture with the camera's status.
    ASSERT_EQ(SimCameraSetTemperature(kRX11, 45.0f), 0);
    ASSERT_EQ(SimCameraFailCall("CameraSpecialControl", -17, 1), 0);
    EXPECT_EQ(laser->SingleRestruction(&untouched, 0), -17);
    EXPECT_EQ(untouched.nFrameNum, -5);
}

TEST_F(ReconstructionTest, NoImageLeavesTheCallersRecordAndTheCounterAlone)
{
    ready(kRX12);
    QuarrinLaserResult first{};
    ASSERT_EQ(laser->SingleRestruction(&first, 0), 0);
    QuarrinLaserResult record{};
    std::memset(&record, 0x5A, sizeof(record));
    QuarrinLaserResult before;
    std::memcpy(&before, &record, sizeof(record));
    ASSERT_EQ(SimCameraDropImages(kRX12, 1, 1), 0);
    EXPECT_EQ(laser->SingleRestruction(&record, 0), -108);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0);
    int frames = -1;
    laser->GetCaptureFrameNum(frames);
    EXPECT_EQ(frames, 1);
    // Failing camera calls on the way are passed through as well.
    for (const char* call : {"CameraClearBuffer", "CameraSoftTrigger", "CameraSetExposureTime"}) {
        ASSERT_EQ(SimCameraFailCall(call, -9, 1), 0);
        EXPECT_EQ(laser->SingleRestruction(&record, 0), -9) << call;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0) << call;
    }
}

// Two exposures in order, first the short one; the next one-exposure capture sets its own time again.
TEST_F(ReconstructionTest, TwoExposureCaptureSetsBothTimesInOrder)
{
    ready(kRX11);
    ASSERT_EQ(laser->SetExposureTime(1.5), 0);
    ASSERT_EQ(laser->SetHDR(2.0, 8.0, true), 0);
    SimCameraClearCallLog();
    QuarrinLaserResult result{};
    ASSERT_EQ(laser->SingleRestruction(&result, 0), 0);
    std::vector<std::string> seen;
    for (const Call& c : callLog()) {
        if (c.name == "CameraSetExposureTime") seen.push_back("exposure " + std::to_string(std::lround(c.num(1))));
        if (c.name == "CameraSoftTrigger") seen.push_back("trigger");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"exposure 2000", "trigger", "exposure 8000", "trigger"}));
    double exposure = 0.0;
    // Reading the exposure back shows the camera left at the second time.
    ASSERT_EQ(laser->GetExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 8.0);

    ASSERT_EQ(laser->SetHDR(2.0, 8.0, false), 0);
    SimCameraClearCallLog();
    ASSERT_EQ(laser->SingleRestruction(&result, 0), 0);
    const std::vector<Call> set = callsNamed("CameraSetExposureTime");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(std::lround(set[0].num(1)), 1500);
}

// The caller's image through the pipeline: the published image is that image (fused on RX12 mode 0, the
// only chain that changes it), and the counter is shared with single reconstruction.
TEST_F(ReconstructionTest, RestructionPublishesTheGivenImage)
{
    struct Case {
        const char* name;
        int algoMode;
        bool fused;
    };
    for (const Case& c : {Case{kRX11, 0, false}, Case{kRX11, 1, false}, Case{kRX12, 0, true},
                          Case{kRX12, 1, false}, Case{kRX13, 0, false}}) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.algoMode));
        ready(c.name);
        ASSERT_EQ(laser->SetAlgoMode(c.algoMode), 0);
        ASSERT_EQ(laser->SetROI(0, 400, 1920, 400, true), 0);
        std::vector<unsigned char> image(1920 * 400);
        ASSERT_EQ(laser->SetCaptureMode(0), 0);
        ASSERT_EQ(laser->CameraOut(image.data()), 0);
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        // CameraOut already fuses on RX12 mode 0; the raw frame is the sensor's.
        const std::vector<unsigned char> raw = lastFrame(c.name);
        ASSERT_EQ(raw.size(), image.size());
        std::vector<unsigned char> expected = raw;
        if (c.fused) {
            for (unsigned char& p : expected) p = static_cast<unsigned char>(p * p / 255);
            EXPECT_EQ(image, expected) << "CameraOut gives the fused image";
        } else {
            EXPECT_EQ(image, raw);
        }
        std::vector<unsigned char> input = raw;
        QuarrinLaserResult result{};
        ASSERT_EQ(laser->Restruction(&result, input.data(), 0), 0);
        EXPECT_EQ(result.iWidth, 1920);
        EXPECT_EQ(result.iHeight, 400);
        EXPECT_EQ(input, expected) << "only RX12 mode 0 changes the caller's image";
        EXPECT_EQ(std::memcmp(result.GraySrcMap, expected.data(), expected.size()), 0);
        EXPECT_EQ(result.nPointNum, maskCount(result));
        EXPECT_GT(result.nPointNum, 1500);
        EXPECT_EQ(result.nFrameNum, 0);
        ASSERT_EQ(laser->SingleRestruction(&result, 0), 0);
        EXPECT_EQ(result.nFrameNum, 1);
        ASSERT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ReconstructionTest, CameraOutByCaptureMode)
{
    ready(kRX11);
    std::vector<unsigned char> image(1920 * 1200);
    EXPECT_EQ(laser->CameraOut(image.data()), -116); // mode 1 without a continuous run
    ASSERT_EQ(laser->SetCaptureMode(2), 0);
    EXPECT_EQ(laser->CameraOut(image.data()), -116);
    ASSERT_EQ(laser->SetCaptureMode(3), 0);
    SimCameraClearCallLog();
    EXPECT_EQ(laser->CameraOut(image.data()), 0);
    EXPECT_TRUE(callsNamed("CameraSetExposureTime").empty()); // the camera view keeps its own exposure
    EXPECT_EQ(image, lastFrame(kRX11));
    EXPECT_EQ(laser->CameraOut(nullptr), -114);
    int frames = -1;
    laser->GetCaptureFrameNum(frames);
    EXPECT_EQ(frames, 0); // raw images are no results
}

class CloudFilterTest : public ReconstructionTest {
protected:
    // A flat profile with one spike, as a caller would hold it.
    void SetUp() override
    {
        ReconstructionTest::SetUp();
        ASSERT_EQ(connect(kRX11), 0);
        for (int i = 0; i < kWidth; ++i) {
            x[i] = 0.5f * (i + 1);
            y[i] = 0.0f;
            z[i] = 150.0f;
            mask[i] = 1;
        }
        z[20] = 190.0f;
        record = QuarrinLaserResult{};
        record.pointx = x;
        record.pointy = y;
        record.pointz = z;
        record.mask = mask;
        record.posx = posx;
        record.posy = posy;
        record.nPointNum = kWidth;
        record.nFrameNum = 12;
        record.iWidth = kWidth;
        record.iHeight = 1;
    }

    std::vector<float> snapshot() const
    {
        std::vector<float> v(x, x + kWidth);
        v.insert(v.end(), y, y + kWidth);
        v.insert(v.end(), z, z + kWidth);
        for (int i = 0; i < kWidth; ++i) v.push_back(mask[i]);
        return v;
    }

    static constexpr int kWidth = 40;
    float x[kWidth], y[kWidth], z[kWidth];
    unsigned char mask[kWidth];
    int posx[kWidth] = {}, posy[kWidth] = {};
    QuarrinLaserResult record;
};

TEST_F(CloudFilterTest, OutOfRangeArgumentsLeaveTheRecordUnchanged)
{
    const std::vector<float> before = snapshot();
    EXPECT_EQ(laser->CloudFilter1(&record, 8), -114);
    EXPECT_EQ(laser->CloudFilter1(&record, 1), -114);
    EXPECT_EQ(laser->CloudFilter2(&record, 8), -114);
    EXPECT_EQ(laser->CloudOutlierDetect(&record, 3, 0.5f), -114);
    EXPECT_EQ(laser->CloudOutlierDetect(&record, 3, 10.5f), -114);
    EXPECT_EQ(laser->CloudOutlierDetect(&record, 3, std::nanf("")), -114);
    EXPECT_EQ(laser->CloudOutlierDetect(&record, 9, 2.0f), -114);
    EXPECT_EQ(laser->CloudFilter1(nullptr, 3), -114);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(record.nPointNum, kWidth);
}

TEST_F(CloudFilterTest, SmoothingChangesOnlyTheCoordinates)
{
    for (int which : {1, 2}) {
        SetUp();
        z[20] = 152.0f; // a bump the Gaussian filter, which keeps steps sharp, also smooths
        ASSERT_EQ(which == 1 ? laser->CloudFilter1(&record, 2) : laser->CloudFilter2(&record, 2), 0);
        EXPECT_LT(z[20], 152.0f) << which;
        EXPECT_GE(z[20], 150.0f) << which;
        EXPECT_EQ(record.nPointNum, kWidth);
        EXPECT_EQ(record.nFrameNum, 12);
        for (int i = 0; i < kWidth; ++i) EXPECT_EQ(mask[i], 1) << i;
        TearDown();
    }
}

// A point the filter removes is no point any more: its mask goes to 0 and the count follows.
TEST_F(CloudFilterTest, RemovedOutlierLosesItsMask)
{
    ASSERT_EQ(laser->CloudOutlierDetect(&record, 3, 2.0f), 0);
    EXPECT_EQ(x[20], 0.0f);
    EXPECT_EQ(z[20], 0.0f);
    EXPECT_EQ(mask[20], 0);
    EXPECT_EQ(record.nPointNum, kWidth - 1);
    EXPECT_EQ(z[19], 150.0f);
    EXPECT_EQ(mask[19], 1);
}

} // namespace
} // namespace models_test
