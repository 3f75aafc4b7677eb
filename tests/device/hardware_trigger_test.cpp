// Hardware-triggered reconstruction into the result ring on the simulated sensors: ring order and
// capacity, the ring across visits to capture mode 2, triggers faster than the sensor, single exposures,
// the recorder of a trigger run, and a sensor that goes away.
#include "acquisition_fixture.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace models_test {
namespace {

class TriggerTest : public AcquisitionTest {
protected:
    // Capture mode 2 on a narrow region of the moving scene, so that every image differs.
    void triggered(const char* name, int rows = 256)
    {
        ready(name, 1, 0);
        narrowToLine(rows);
        ASSERT_EQ(laser->SetCaptureMode(2), 0);
    }

    // One trigger, once the sensor is free, and its result in the ring; the image the sensor sent.
    std::vector<unsigned char> fire(const char* name)
    {
        const int n = frames();
        EXPECT_EQ(SimCameraFireTrigger(name), 0);
        std::vector<QuarrinLaserResult> ring;
        EXPECT_TRUE(waitFor([&] {
            return laser->GetCloudBuffer(ring) == 0 && !ring.empty() && ring.back().nFrameNum == n;
        }));
        return lastFrame(name);
    }

    std::vector<int> ringNumbers()
    {
        std::vector<QuarrinLaserResult> ring;
        EXPECT_EQ(laser->GetCloudBuffer(ring), 0);
        std::vector<int> numbers;
        for (const QuarrinLaserResult& r : ring) numbers.push_back(r.nFrameNum);
        return numbers;
    }

    static std::vector<int> range(int first, int count)
    {
        std::vector<int> v;
        for (int k = 0; k < count; ++k) v.push_back(first + k);
        return v;
    }
};

TEST_F(TriggerTest, RingKeepsTheNewestResultsOldestFirst)
{
    triggered(kRX13);
    EXPECT_TRUE(ringNumbers().empty());
    const int base = frames();
    std::vector<std::vector<unsigned char>> shots;
    for (int k = 0; k < 11; ++k) shots.push_back(fire(kRX13));
    std::vector<QuarrinLaserResult> ring;
    ASSERT_EQ(laser->GetCloudBuffer(ring), 0);
    ASSERT_EQ(ring.size(), 10u);
    for (size_t j = 0; j < ring.size(); ++j) {
        SCOPED_TRACE(j);
        // Results 2 to 11: the first one made room for the eleventh.
        EXPECT_EQ(ring[j].nFrameNum, base + 1 + static_cast<int>(j));
        EXPECT_EQ(ring[j].iWidth, 1920);
        EXPECT_EQ(ring[j].iHeight, 256);
        EXPECT_EQ(ring[j].nPointNum, maskCount(ring[j]));
        ASSERT_EQ(shots[j + 1].size(), 1920u * 256u);
        EXPECT_EQ(std::memcmp(ring[j].GraySrcMap, shots[j + 1].data(), shots[j + 1].size()), 0);
    }
    // Reading does not consume: the same results again, in new hand-out copies.
    EXPECT_EQ(ringNumbers(), range(base + 1, 10));
}

TEST_F(TriggerTest, CapacityAndClearing)
{
    triggered(kRX11, 128);
    ASSERT_EQ(laser->SetCloudBufferNum(1), 0);
    EXPECT_TRUE(ringNumbers().empty());
    const int base = frames();
    fire(kRX11);
    fire(kRX11);
    EXPECT_EQ(ringNumbers(), range(base + 1, 1)); // only the newest

    for (int bad : {0, -5}) EXPECT_EQ(laser->SetCloudBufferNum(bad), -114) << bad;
    EXPECT_EQ(ringNumbers(), range(base + 1, 1)); // kept as it was

    ASSERT_EQ(laser->SetCloudBufferNum(5), 0);
    EXPECT_TRUE(ringNumbers().empty());
    for (int k = 0; k < 6; ++k) fire(kRX11);
    EXPECT_EQ(ringNumbers(), range(base + 3, 5));

    ASSERT_EQ(laser->ClearCloudBuffer(), 0);
    EXPECT_TRUE(ringNumbers().empty());
    for (int k = 0; k < 6; ++k) fire(kRX11);
    EXPECT_EQ(ringNumbers(), range(base + 9, 5)); // the capacity stayed
}

TEST_F(TriggerTest, RingOperationsOnlyInCaptureMode2)
{
    triggered(kRX12, 128);
    const int base = frames();
    fire(kRX12);
    for (int mode : {0, 1, 3}) {
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        std::vector<QuarrinLaserResult> mine(1);
        mine[0].nFrameNum = 777;
        EXPECT_EQ(laser->GetCloudBuffer(mine), -116) << mode;
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].nFrameNum, 777);
        EXPECT_EQ(laser->SetCloudBufferNum(3), -116) << mode;
        EXPECT_EQ(laser->ClearCloudBuffer(), -116) << mode;
    }
    // The ring survived the other modes, the results of the first visit are still there.
    ASSERT_EQ(laser->SetCaptureMode(2), 0);
    EXPECT_EQ(ringNumbers(), range(base, 1));
    fire(kRX12);
    EXPECT_EQ(ringNumbers(), range(base, 2));
}

// Triggers faster than the sensor delivers are lost at the sensor, visibly; the ring keeps consecutive,
// whole results.
TEST_F(TriggerTest, TriggersFasterThanTheSensorAreLostNotTheResults)
{
    ready(kRX11, 1, 0);
    ASSERT_EQ(laser->SetCaptureMode(2), 0); // full frame: about 21 ms per image
    const uint64_t lostBefore = triggersLost(kRX11);
    const int base = frames();
    ASSERT_EQ(SimCameraSetTriggerRate(kRX11, 200.0), 0);
    ASSERT_TRUE(waitForFrames(base + 12));
    ASSERT_EQ(SimCameraSetTriggerRate(kRX11, 0.0), 0);
    EXPECT_GT(triggersLost(kRX11), lostBefore);
    // A result is counted before it reaches the ring, and images the camera still holds may be
    // reconstructed while the ring is read: the ring is one snapshot of the newest ten, whatever follows.
    std::vector<QuarrinLaserResult> ring;
    ASSERT_TRUE(waitFor([&] {
        return laser->GetCloudBuffer(ring) == 0 && !ring.empty() && ring.back().nFrameNum >= base + 11;
    }));
    ASSERT_EQ(ring.size(), 10u);
    EXPECT_LT(ring.back().nFrameNum, frames());
    for (size_t j = 0; j < ring.size(); ++j) {
        EXPECT_EQ(ring[j].nFrameNum, ring.front().nFrameNum + static_cast<int>(j));
        EXPECT_EQ(ring[j].iWidth, 1920);
        EXPECT_EQ(ring[j].iHeight, 1200);
        EXPECT_EQ(ring[j].nPointNum, maskCount(ring[j]));
        EXPECT_GT(ring[j].nPointNum, 500);
    }
}

// In capture mode 2 every image is one exposure at the set time, two-exposure mode or not.
TEST_F(TriggerTest, TriggeredImagesAreSingleExposures)
{
    ready(kRX11, 1, 0);
    ASSERT_EQ(laser->SetExposureTime(1.5), 0);
    ASSERT_EQ(laser->SetHDR(2.0, 8.0, true), 0);
    ASSERT_EQ(laser->SetCaptureMode(2), 0);
    SimCameraClearCallLog();
    for (int k = 0; k < 3; ++k) fire(kRX11);
    const std::vector<Call> set = callsNamed("CameraSetExposureTime");
    ASSERT_GE(set.size(), 3u);
    for (const Call& c : set) EXPECT_EQ(std::lround(c.num(1)), 1500);
    EXPECT_TRUE(callsNamed("CameraSoftTrigger").empty());
}

// A recording armed before entering mode 2 is written when the mode is left; it cannot be changed while
// the trigger thread runs. It stays armed: the next visit to mode 2 records anew, from an empty list.
TEST_F(TriggerTest, RecordingOfATriggerRun)
{
    ready(kRX11, 1, 0);
    narrowToLine(128);
    const std::string path = tempPath("scan.pcd");
    ASSERT_EQ(laser->Record3DCloud(path, 1, 0.25f), 0);
    for (int shots : {4, 2}) {
        SCOPED_TRACE(shots);
        ASSERT_EQ(laser->SetCaptureMode(2), 0);
        EXPECT_EQ(laser->Record3DCloud(path, 0, 1.0f), -115);
        for (int k = 0; k < shots; ++k) fire(kRX11);
        EXPECT_EQ(std::filesystem::exists(path), shots != 4); // the first run's file comes at its end
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        std::ifstream in(path);
        std::string line;
        std::vector<std::string> header;
        for (int k = 0; k < 11 && std::getline(in, line); ++k) header.push_back(line);
        ASSERT_EQ(header.size(), 11u);
        EXPECT_EQ(header[9], "POINTS " + std::to_string(shots * 1920));
        int points = 0;
        while (std::getline(in, line)) ++points;
        EXPECT_EQ(points, shots * 1920);
        std::vector<std::array<float, 3>> cloud;
        ASSERT_EQ(laser->GetRecord3DCloud(cloud), 0);
        EXPECT_EQ(cloud.size(), static_cast<size_t>(shots) * 1920u);
    }
}

// The sensor goes away in capture mode 2: the ring still hands out what came before, with the device's
// status; leaving the mode and disconnecting return; the sensor connects again once it is back.
TEST_F(TriggerTest, SensorLostInCaptureMode2)
{
    triggered(kRX13, 128);
    const int base = frames();
    fire(kRX13);
    fire(kRX13);
    ASSERT_EQ(SimCameraRemoveDevice(kRX13), 0);
    std::vector<QuarrinLaserResult> ring;
    int rc = 0;
    ASSERT_TRUE(waitFor([&] { return (rc = laser->GetCloudBuffer(ring)) != 0; }));
    EXPECT_EQ(rc, CAMERA_STATUS_DEVICE_LOST);
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[1].nFrameNum, base + 1);
    EXPECT_NE(laser->SetCaptureMode(1), 0);
    EXPECT_EQ(laser->DeviceUnInit(), 0);

    SimCameraDeviceSpec spec{};
    std::snprintf(spec.friendlyName, sizeof(spec.friendlyName), "%s", kRX13);
    ASSERT_EQ(SimCameraAddDevice(&spec), 0);
    triggered(kRX13, 128);
    const int again = frames();
    fire(kRX13);
    EXPECT_EQ(ringNumbers(), range(again, 1));
}

// Callers read, clear and resize the ring and poll the sensor while the internal trigger source fires.
TEST_F(TriggerTest, RingUsedFromOtherThreadsWhileTriggersCome)
{
    triggered(kRX12, 64);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            std::vector<QuarrinLaserResult> ring;
            EXPECT_EQ(laser->GetCloudBuffer(ring), 0);
            for (size_t j = 1; j < ring.size(); ++j) EXPECT_GT(ring[j].nFrameNum, ring[j - 1].nFrameNum);
            for (const QuarrinLaserResult& r : ring) EXPECT_EQ(r.nPointNum, maskCount(r));
        }
    });
    std::thread resizer([&] {
        for (int k = 0; !done.load(); ++k) {
            EXPECT_EQ(k % 2 ? laser->ClearCloudBuffer() : laser->SetCloudBufferNum(3 + k % 5), 0);
            float t = 0.0f;
            EXPECT_EQ(laser->GetDevTemperature(t), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int base = frames();
    ASSERT_EQ(SimCameraSetTriggerRate(kRX12, 100.0), 0);
    EXPECT_TRUE(waitForFrames(base + 30));
    done = true;
    reader.join();
    resizer.join();
    ASSERT_EQ(SimCameraSetTriggerRate(kRX12, 0.0), 0);
    EXPECT_EQ(laser->SetCaptureMode(0), 0);
}

// A trigger run whose scan cannot be written (its folder deleted during the run): whatever ends the run says
// so (-112), and the profiles stay readable; after a disconnect that reported it the model is still there to
// read them from, and the next disconnect lets it go.
TEST_F(TriggerTest, AScanThatCannotBeWrittenIsReportedWhenTheRunEnds)
{
    ready(kRX11, 1, 0);
    narrowToLine(128);
    const std::string folderPath = tempPath("scans");
    const std::string path = folderPath + "/scan.pcd";
    for (bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "ended by DeviceUnInit" : "ended by SetCaptureMode");
        ASSERT_TRUE(std::filesystem::create_directories(folderPath));
        ASSERT_EQ(laser->Record3DCloud(path, 1, 0.25f), 0);
        ASSERT_EQ(laser->SetCaptureMode(2), 0);
        for (int k = 0; k < 3; ++k) fire(kRX11);
        std::filesystem::remove_all(folderPath);
        EXPECT_EQ(disconnect ? laser->DeviceUnInit() : laser->SetCaptureMode(1), -112);
        std::vector<std::array<float, 3>> cloud;
        ASSERT_EQ(laser->GetRecord3DCloud(cloud), 0);
        EXPECT_EQ(cloud.size(), 3u * 1920u);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(laser->DeviceUnInit(), 0);
    std::vector<std::array<float, 3>> cloud;
    EXPECT_EQ(laser->GetRecord3DCloud(cloud), -100);
}

} // namespace
} // namespace models_test
