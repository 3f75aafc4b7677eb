// Continuous reconstruction on the simulated sensors: numbering, the operations a run refuses, settings
// changed during a run, the wait for a result, the raw image of a run, the recorder at the end of a run,
// and a sensor that goes away in the middle of one.
#include "device/QuarrinLaserSDK_RX11.h"
#include "acquisition_fixture.h"
#include "thread_state.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace models_test {
namespace {

using ContinuousTest = AcquisitionTest;

TEST_F(ContinuousTest, NumbersRiseStrictlyOverHundredsOfResults)
{
    ready(kRX11, 1);
    narrowToLine(128);
    const int before = frames();
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    int last = before - 1;
    for (int k = 0; k < 300; ++k) {
        QuarrinLaserResult r{};
        ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0) << k;
        ASSERT_GT(r.nFrameNum, last) << k;
        last = r.nFrameNum;
        ASSERT_EQ(r.iWidth, 1920);
        ASSERT_EQ(r.iHeight, 128);
        ASSERT_EQ(r.nPointNum, maskCount(r)) << k;
    }
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
    EXPECT_GE(frames(), last + 1);
}

// The delivered result starts as no result at all, so a run's very first result is handed out; and a
// run never hands out a result from before its start.
TEST_F(ContinuousTest, FirstResultOfARunIsItsOwn)
{
    ready(kRX11, 1);
    narrowToLine(128); // quick images: the sanitizer builds run this on a loaded machine
    const int first = frames();
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    QuarrinLaserResult r{};
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    EXPECT_GE(r.nFrameNum, first); // this run's, not the single result before it
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);

    QuarrinLaserResult single{};
    ASSERT_EQ(laser->SingleRestruction(&single, 0), 0);
    ASSERT_EQ(laser->SingleRestruction(&single, 0), 0);
    const int before = frames();
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    EXPECT_GE(r.nFrameNum, before);
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
}

TEST_F(ContinuousTest, ARunRefusesWhatWouldDisturbIt)
{
    ready(kRX12, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    QuarrinLaserResult r{};
    const std::string ini = tempPath("p.ini");
    const struct {
        const char* name;
        std::function<int()> call;
    } busy[] = {
        {"second start", [&] { return laser->ContinuousRestructionStart(0); }},
        {"single reconstruction", [&] { return laser->SingleRestruction(&r, 0); }},
        {"region", [&] { return laser->SetROI(0, 0, 1920, 1200, false); }},
        {"capture mode 0", [&] { return laser->SetCaptureMode(0); }},
        {"capture mode 1", [&] { return laser->SetCaptureMode(1); }},
        {"capture mode 2", [&] { return laser->SetCaptureMode(2); }},
        {"capture mode 3", [&] { return laser->SetCaptureMode(3); }},
        {"algorithm mode", [&] { return laser->SetAlgoMode(1); }},
        {"recorder", [&] { return laser->Record3DCloud(tempPath("r.pcd"), 1, 1.0f); }},
        {"settings reset", [&] { return laser->ResetUserSettingData(); }},
        {"settings file", [&] { return laser->LoadUserSettingData(ini); }},
    };
    for (const auto& c : busy) EXPECT_EQ(c.call(), -115) << c.name;
    // The run goes on, in its mode, with its region.
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    EXPECT_EQ(r.iHeight, 128);
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);

    for (int mode : {0, 2, 3}) {
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        EXPECT_EQ(laser->ContinuousRestructionStart(0), -116) << mode;
        EXPECT_EQ(laser->CaptureFrame(&r, 10), -116) << mode;
        EXPECT_EQ(laser->ContinuousRestructionStop(), -116) << mode;
    }
}

// A setter during a run only stores its value; the next image is taken with it, and the whole settings
// block is written once, when the run stops.
TEST_F(ContinuousTest, SettingsChangedDuringARunReachTheNextImageAndAreStoredOnceAtStop)
{
    ready(kRX11, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->SetExposureTime(1.0), 0);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    QuarrinLaserResult r{};
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    SimCameraClearCallLog();
    ASSERT_EQ(laser->SetExposureTime(2.5), 0);
    ASSERT_EQ(laser->SetFilter1(4, true), 0);
    ASSERT_EQ(laser->SetZaxisRange(150, 260), 0);
    (void)CameraClearBuffer(-77); // marks the moment the setters returned in the call log
    double exposure = 0.0;
    ASSERT_EQ(laser->GetExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 2.5);
    // Each image's exposure is set before it is taken. Images taken before the setters returned may still
    // become results after it, so the wait is for the calls, not for results.
    std::vector<Call> log;
    std::vector<long> exposures;
    ASSERT_TRUE(waitFor([&] {
        log = callLog();
        size_t mark = 0;
        while (mark < log.size() && !(log[mark].name == "CameraClearBuffer" && log[mark].num(0) == -77)) ++mark;
        exposures.clear();
        for (size_t k = mark; k < log.size(); ++k) {
            if (log[k].name == "CameraSetExposureTime") exposures.push_back(std::lround(log[k].num(1)));
        }
        return exposures.size() >= 3;
    }));
    for (const Call& c : log) EXPECT_NE(c.name, "CameraSaveUserData") << "written during the run";
    // The first may have been read just before the setter; every later image has the new time.
    ASSERT_GE(exposures.size(), 2u);
    for (size_t k = 1; k < exposures.size(); ++k) EXPECT_EQ(exposures[k], 2500) << k;

    SimCameraClearCallLog();
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
    const std::vector<Call> saves = callsNamed("CameraSaveUserData");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].num(1), 832);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> block = readUserData(kRX11, 832, 104);
    EXPECT_DOUBLE_EQ(getF64(block, 8), 2.5);
    EXPECT_EQ(getI32(block, 64), 150);
    EXPECT_EQ(getI32(block, 68), 260);
}

// A disconnect in the middle of a run (the application's close, the binding's Dispose) ends it as a stop
// would: the settings changed during the run are stored, once.
TEST_F(ContinuousTest, DisconnectDuringARunStoresTheSettingsChangedInIt)
{
    ready(kRX11, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->SetExposureTime(1.0), 0);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    QuarrinLaserResult r{};
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    ASSERT_EQ(laser->SetExposureTime(2.5), 0);
    ASSERT_EQ(laser->SetZaxisRange(150, 260), 0);
    SimCameraClearCallLog();
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_EQ(callsNamed("CameraSaveUserData").size(), 1u);
    const std::vector<unsigned char> block = readUserData(kRX11, 832, 104);
    EXPECT_DOUBLE_EQ(getF64(block, 8), 2.5);
    EXPECT_EQ(getI32(block, 64), 150);
    EXPECT_EQ(getI32(block, 68), 260);
}

// Storing the settings at the end of a run fails: Stop says so, and nothing is left running.
TEST_F(ContinuousTest, AFailedStoreAtStopIsReportedAfterTheThreadsStopped)
{
    ready(kRX11, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    ASSERT_EQ(laser->SetExposureTime(2.0), 0);
    ASSERT_EQ(SimCameraFailCall("CameraSaveUserData", CAMERA_STATUS_IO_ERROR, 1), 0);
    EXPECT_EQ(laser->ContinuousRestructionStop(), CAMERA_STATUS_IO_ERROR);
    QuarrinLaserResult r{};
    EXPECT_EQ(laser->CaptureFrame(&r, 10), -116);
    EXPECT_EQ(laser->SingleRestruction(&r, 0), 0);
    // Stopping without a run stores again, with the value of the run.
    SimCameraClearCallLog();
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
    EXPECT_EQ(callsNamed("CameraSaveUserData").size(), 1u);
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    EXPECT_DOUBLE_EQ(getF64(readUserData(kRX11, 832, 104), 8), 2.0);
}

// A sensor above 70 degrees yields no results: the wait runs out, the caller's record stays as it was;
// once it cools down results come again.
TEST_F(ContinuousTest, CaptureFrameTimesOutWhileNoResultComes)
{
    ready(kRX11, 1);
    narrowToLine(128);
    const int results = frames();
    const uint64_t accepted = triggersAccepted(kRX11);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    QuarrinLaserResult r{};
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    ASSERT_TRUE(heatUntilQuiet(kRX11, results, accepted));
    if (r.nFrameNum != frames() - 1) {
        ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0); // the last one that was under way
    }
    ASSERT_EQ(r.nFrameNum, frames() - 1);
    const int last = r.nFrameNum;
    QuarrinLaserResult untouched{};
    untouched.nFrameNum = 4242;
    for (int ctime : {50, 1, 0, -1}) {
        EXPECT_EQ(laser->CaptureFrame(&untouched, ctime), -111) << ctime;
        EXPECT_EQ(untouched.nFrameNum, 4242);
        EXPECT_EQ(untouched.pointx, nullptr);
    }
    EXPECT_EQ(laser->CaptureFrame(nullptr, 10), -114);
    ASSERT_EQ(SimCameraSetTemperature(kRX11, 45.0f), 0);
    ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
    EXPECT_GT(r.nFrameNum, last);
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
}

// The end of a run wakes every caller waiting for a result, at once: their own time-out lies far beyond the
// test's bound, so a waiter that returns is one the stop woke.
TEST_F(ContinuousTest, StopWakesEveryWaitingCaptureFrameAtOnce)
{
    ready(kRX11, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    ASSERT_EQ(SimCameraSetTemperature(kRX11, 75.0f), 0); // no new images: the waits last until the stop
    constexpr int kWaiters = 3;
    constexpr int kWaitMs = 600000;
    std::atomic<pid_t> ids[kWaiters] = {};
    std::atomic<int> status[kWaiters] = {};
    std::atomic<int> finished{0};
    std::atomic<bool> rescue{false};
    std::vector<std::thread> waiters;
    for (int k = 0; k < kWaiters; ++k) {
        waiters.emplace_back([&, k] {
            ids[k] = currentThreadId();
            QuarrinLaserResult r{};
            int rc;
            // Results of images already under way may still come; then wait again.
            while ((rc = laser->CaptureFrame(&r, kWaitMs)) == 0 && !rescue.load()) {
            }
            status[k] = rc;
            ++finished;
        });
    }
    // Every waiter inside its wait before the stop (the threads must be joined whatever happens).
    EXPECT_TRUE(waitFor([&] {
        for (const auto& id : ids) {
            if (!threadAsleep(id.load())) return false;
        }
        return true;
    }));
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
    const bool woken = waitFor([&] { return finished.load() == kWaiters; }, 120.0);
    EXPECT_TRUE(woken) << kWaiters - finished.load() << " waiters slept on after the run ended";
    if (!woken) {
        // Hand the sleepers a result of a new run, so that they can be joined.
        rescue = true;
        EXPECT_EQ(SimCameraSetTemperature(kRX11, 45.0f), 0);
        EXPECT_EQ(laser->ContinuousRestructionStart(0), 0);
        for (std::thread& w : waiters) w.join();
        EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
        return;
    }
    for (std::thread& w : waiters) w.join();
    for (int k = 0; k < kWaiters; ++k) EXPECT_EQ(status[k].load(), -116) << k;
}

// While a result waits: a wait of 0 ms hands it out (when the clock does not tick during the call: then it
// is tried again), and a wait whose time is over when it finds the result leaves it undelivered (-111).
TEST_F(ContinuousTest, AWaitingResultIsHandedOutOnlyWithinTheWait)
{
    ready(kRX11, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    QuarrinLaserResult delivered{};
    ASSERT_EQ(laser->CaptureFrame(&delivered, 5000), 0);
    std::vector<unsigned char> image(1920 * 128);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // CameraOut returns once a result nobody has fetched exists, and leaves it so.
        ASSERT_TRUE(waitFor([&] { return laser->CameraOut(image.data()) == 0; }));
        QuarrinLaserResult untouched{};
        untouched.nFrameNum = 4242;
        EXPECT_EQ(laser->CaptureFrame(&untouched, -1), -111);
        EXPECT_EQ(untouched.nFrameNum, 4242);
        EXPECT_EQ(untouched.pointx, nullptr);
        QuarrinLaserResult r{};
        int rc = -111;
        ASSERT_TRUE(waitFor([&] { return (rc = laser->CaptureFrame(&r, 0)) != -111; }));
        ASSERT_EQ(rc, 0);
        EXPECT_GT(r.nFrameNum, delivered.nFrameNum);
        EXPECT_EQ(r.nPointNum, maskCount(r));
        delivered = r;
    }
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
}

// The raw image of a run is the newest result's image, and reading it does not use the result up.
TEST_F(ContinuousTest, CameraOutShowsTheNewestImageWithoutTakingItsResult)
{
    ready(kRX11, 0); // moving objects: every image differs
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    narrowToLine(256);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    std::vector<unsigned char> image(1920 * 256);
    bool seen = false;
    int delivered = -1;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        // A result nobody has fetched yet.
        ASSERT_TRUE(waitFor([&] { return frames() - 1 > delivered; }));
        const int before = frames();
        ASSERT_EQ(laser->CameraOut(image.data()), 0);
        QuarrinLaserResult r{};
        ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
        delivered = r.nFrameNum;
        // Nothing newer came in between: the result is the one whose image CameraOut gave.
        if (frames() != before || r.nFrameNum != before - 1) continue;
        seen = true;
        EXPECT_EQ(std::memcmp(r.GraySrcMap, image.data(), image.size()), 0);
    }
    EXPECT_TRUE(seen);
    ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
    EXPECT_EQ(laser->CameraOut(image.data()), -116);
}

// A recording armed before the start is on disk, whole, when Stop returns: every result of the run, also
// those nobody fetched. The next run starts a new list and writes the file again.
TEST_F(ContinuousTest, ArmedRecordingIsWrittenWholeWhenStopReturns)
{
    ready(kRX11, 1);
    narrowToLine(128);
    const std::string path = tempPath("scan.txt");
    ASSERT_EQ(laser->Record3DCloud(path, 1, 0.5f), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const int before = frames();
        ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
        ASSERT_TRUE(waitForFrames(before + 5 + run * 3));
        ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
        const int results = frames() - before;
        std::vector<std::array<float, 3>> cloud;
        ASSERT_EQ(laser->GetRecord3DCloud(cloud), 0);
        ASSERT_EQ(cloud.size(), static_cast<size_t>(results) * 1920);

        std::ifstream in(path);
        ASSERT_TRUE(in.good());
        std::vector<std::array<float, 3>> file;
        float x, y, z;
        while (in >> x >> y >> z) file.push_back({x, y, z});
        ASSERT_EQ(file.size(), cloud.size());
        int valid = 0;
        for (size_t k = 0; k < cloud.size(); ++k) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(file[k][c], cloud[k][c], 1e-3f + 1e-5f * std::fabs(cloud[k][c]));
            }
            valid += cloud[k][2] != 0.0f;
        }
        EXPECT_GT(valid, results * 1800);
        // Profile k lies 0.5 * k further along Y than the first one.
        const size_t last = static_cast<size_t>(results - 1) * 1920;
        for (int i = 900; i < 1020; ++i) {
            if (cloud[static_cast<size_t>(i)][2] == 0.0f || cloud[last + static_cast<size_t>(i)][2] == 0.0f) continue;
            EXPECT_NEAR(cloud[last + static_cast<size_t>(i)][1] - cloud[static_cast<size_t>(i)][1], 0.5f * (results - 1),
                        0.01f);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// The sensor goes away in the middle of a run: the run ends with the device's status, stop and disconnect
// return, and the sensor can be connected again once it is back.
TEST_F(ContinuousTest, SensorLostDuringARun)
{
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop, then disconnect" : "disconnect only");
        ready(kRX11, 1);
        narrowToLine(128);
        ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
        QuarrinLaserResult r{};
        ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
        ASSERT_EQ(SimCameraRemoveDevice(kRX11), 0);
        int rc = 0;
        for (int k = 0; k < 20 && (rc == 0 || rc == -111); ++k) rc = laser->CaptureFrame(&r, 3000);
        EXPECT_EQ(rc, CAMERA_STATUS_DEVICE_LOST);
        if (stopFirst) {
            EXPECT_EQ(laser->ContinuousRestructionStop(), CAMERA_STATUS_DEVICE_LOST);
        }
        EXPECT_EQ(laser->DeviceUnInit(), 0);

        SimCameraDeviceSpec spec{};
        std::snprintf(spec.friendlyName, sizeof(spec.friendlyName), "%s", kRX11);
        ASSERT_EQ(SimCameraAddDevice(&spec), 0);
        ready(kRX11, 1);
        narrowToLine(128);
        ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
        EXPECT_EQ(laser->CaptureFrame(&r, 5000), 0);
        EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
        ASSERT_EQ(laser->DeviceUnInit(), 0);
    }
}

// A sensor that is gone before the run starts: the start says so at once, and no run is left behind.
TEST_F(ContinuousTest, StartOnARemovedSensorFails)
{
    ready(kRX11, 1);
    ASSERT_EQ(SimCameraRemoveDevice(kRX11), 0);
    EXPECT_EQ(laser->ContinuousRestructionStart(0), CAMERA_STATUS_DEVICE_LOST);
    QuarrinLaserResult r{};
    EXPECT_EQ(laser->CaptureFrame(&r, 0), QL_ERR_CAPTURE_MODE); // no run: nothing to wait for
    EXPECT_EQ(laser->DeviceUnInit(), 0);
}

// Setters, temperature polls and result fetching from several threads while the run goes on.
TEST_F(ContinuousTest, CallersOnOtherThreadsDuringARun)
{
    ready(kRX12, 1);
    narrowToLine(128);
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    std::atomic<bool> done{false};
    std::thread setters([&] {
        for (int k = 0; !done.load(); ++k) {
            EXPECT_EQ(laser->SetExposureTime(1.0 + 0.1 * (k % 5)), 0);
            EXPECT_EQ(laser->SetFilter1(3, k % 2 == 0), 0);
            EXPECT_EQ(laser->SetOutlierDetect(3, 2.0f, k % 3 == 0), 0);
            EXPECT_EQ(laser->SetDownsampling(0.5f, k % 4 == 0), 0);
            double e = 0.0;
            EXPECT_EQ(laser->GetExposureTime(e), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread polls([&] {
        while (!done.load()) {
            float t = 0.0f;
            EXPECT_EQ(laser->GetDevTemperature(t), 0);
            int n = 0;
            EXPECT_EQ(laser->GetCaptureFrameNum(n), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int last = -1;
    for (int k = 0; k < 40; ++k) {
        QuarrinLaserResult r{};
        ASSERT_EQ(laser->CaptureFrame(&r, 5000), 0);
        EXPECT_GT(r.nFrameNum, last);
        last = r.nFrameNum;
        EXPECT_EQ(r.nPointNum, maskCount(r));
    }
    done = true;
    setters.join();
    polls.join();
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
}

// A scan that cannot be written when the run ends (a full disk, or its folder deleted during the run): Stop
// says so (-112), no earlier file of that name passes for the scan, and its profiles stay readable until the
// next run starts.
TEST_F(ContinuousTest, AScanThatCannotBeWrittenIsReportedByStop)
{
    ready(kRX11, 1);
    narrowToLine(128);
    const std::string folderPath = tempPath("scans");
    const std::string path = folderPath + "/scan.txt";
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const struct {
        const char* name;
        std::function<void()> during; // while the run goes on
        std::function<void()> before; // just before Stop
    } cases[] = {
        {"disk full", [] {}, [&] {
             rlimit small = unlimited;
             small.rlim_cur = 128 * 1024; // the sensor's stored settings fit, eight profiles do not
             setrlimit(RLIMIT_FSIZE, &small);
         }},
        {"folder deleted", [&] { std::filesystem::remove_all(folderPath); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(folderPath);
        ASSERT_EQ(laser->Record3DCloud(path, 1, 0.5f), 0);
        int before = frames();
        ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
        ASSERT_TRUE(waitForFrames(before + 3));
        ASSERT_EQ(laser->ContinuousRestructionStop(), 0);
        ASSERT_TRUE(std::filesystem::exists(path)); // the earlier scan

        before = frames();
        ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
        c.during();
        ASSERT_TRUE(waitForFrames(before + 8));
        c.before();
        const int stopped = laser->ContinuousRestructionStop();
        setrlimit(RLIMIT_FSIZE, &unlimited);
        EXPECT_EQ(stopped, -112);
        EXPECT_FALSE(std::filesystem::exists(path));
        const int results = frames() - before;
        std::vector<std::array<float, 3>> cloud;
        ASSERT_EQ(laser->GetRecord3DCloud(cloud), 0);
        EXPECT_EQ(cloud.size(), static_cast<size_t>(results) * 1920);
    }
    std::signal(SIGXFSZ, oldHandler);
    // The next run starts a new recording, and with a folder to write to it is written again.
    std::filesystem::create_directories(folderPath);
    const int before = frames();
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    ASSERT_TRUE(waitForFrames(before + 2));
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The sensor model itself, whose image figures tell what became of every image of a run.
class ContinuousFiguresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.open("ql-figures"));
        ASSERT_EQ(SimCameraSetScene(kRX11, 1), 0);
        ASSERT_EQ(model.DeviceConnect(kRX11, 0, false), 0);
        ASSERT_EQ(model.SetProjectLight(1), 0);
        ASSERT_EQ(model.SetCaptureMode(1), 0);
    }

    void TearDown() override
    {
        model.DeviceUnInit();
        folder.close();
    }

    AcquisitionCounters figures() { return model.acquisitionCounters(); }

    bool waitForComputed(uint64_t n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (figures().computed < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static uint64_t triggersLost()
    {
        uint64_t lost = 0;
        EXPECT_EQ(SimCameraGetTriggerCounts(kRX11, nullptr, &lost), 0);
        return lost;
    }

    SimStateFolder folder;
    QuarrinLaserSDK_RX11 model;
};

// The capture thread waits for the slot, so no image is lost while a run goes on; a stop, which ends the
// capture thread first, drops at most one image: the compute thread still reconstructs the one left in the
// slot. The reconstruction is made the slower side (quick plain full frames off the link's limit, the
// heavier extraction), so that the slot is often full when the stop comes.
TEST_F(ContinuousFiguresTest, NoImageIsDroppedDuringARunAndStopDropsAtMostOne)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const int runs = 2; // full frames are slow there; the release build runs them all
#else
    const int runs = 10;
#endif
    ASSERT_EQ(model.SetAlgoMode(1), 0);
    ASSERT_EQ(SimCameraSetRateLimit(0), 0);
    const SimCameraEffects plain{};
    ASSERT_EQ(SimCameraSetEffects(kRX11, &plain), 0);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const AcquisitionCounters before = figures();
        ASSERT_EQ(model.ContinuousRestructionStart(0), 0);
        ASSERT_TRUE(waitForComputed(before.computed + 4));
        EXPECT_EQ(figures().dropped, before.dropped);
        ASSERT_EQ(model.ContinuousRestructionStop(), 0);
        const AcquisitionCounters after = figures();
        EXPECT_EQ(after.captured - before.captured,
                  (after.computed - before.computed) + (after.dropped - before.dropped));
        EXPECT_LE(after.dropped - before.dropped, 1u);
    }
}

// One failed image fetch at full frame costs that one image: the next trigger waits until the sensor is done
// with the frame in transfer, so it is not lost, and the run goes on without sitting out the image time-out
// (which would have cost a second image).
TEST_F(ContinuousFiguresTest, AFailedFetchCostsOneImageAndNoTrigger)
{
    ASSERT_EQ(model.ContinuousRestructionStart(0), 0);
    ASSERT_TRUE(waitForComputed(2));
    const uint64_t lost = triggersLost();
    const AcquisitionCounters before = figures();
    ASSERT_EQ(SimCameraFailCall("CameraGetImageBuffer", CAMERA_STATUS_IO_ERROR, 1), 0);
    ASSERT_TRUE(waitForComputed(before.computed + 4));
    const AcquisitionCounters resumed = figures();
    EXPECT_EQ(resumed.dropped - before.dropped, 1u);
    EXPECT_EQ(triggersLost(), lost);
    ASSERT_EQ(model.ContinuousRestructionStop(), 0);
}

// After a failed fetch the run is back to its rate within a few frames: the next trigger waits for the frame
// the sensor may still be busy with and no longer (an exposure of 1 ms taken in the wrong unit would cost a
// second). Counted in frames of the same run: the five frames after the failure come in less time than the
// hundred before it. A machine busy at the wrong moment gets three tries; a wait of a second fails them all.
TEST_F(ContinuousFiguresTest, AfterAFailedFetchTheRunIsBackToItsRateWithinAFewFrames)
{
    ASSERT_EQ(model.SetExposureTime(1.0), 0);
    ASSERT_EQ(model.SetROI(0, 536, 1920, 128, true), 0);
    ASSERT_EQ(model.ContinuousRestructionStart(0), 0);
    ASSERT_TRUE(waitForComputed(figures().computed + 5));
    bool recovered = false;
    for (int attempt = 0; attempt < 3 && !recovered; ++attempt) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForComputed(figures().computed + 100));
        const auto hundred = std::chrono::steady_clock::now() - t0;

        const AcquisitionCounters before = figures();
        const auto t1 = std::chrono::steady_clock::now();
        ASSERT_EQ(SimCameraFailCall("CameraGetImageBuffer", CAMERA_STATUS_IO_ERROR, 1), 0);
        ASSERT_TRUE(waitForComputed(before.computed + 5));
        const auto five = std::chrono::steady_clock::now() - t1;
        EXPECT_EQ(figures().dropped, before.dropped + 1) << "the failure came after the five frames";
        recovered = five < hundred;
    }
    EXPECT_TRUE(recovered);
    ASSERT_EQ(model.ContinuousRestructionStop(), 0);
}

} // namespace
} // namespace models_test
