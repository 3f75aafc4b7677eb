// The plain functions' sensor at process exit: a thread still calling them must not crash the exit, nor may a
// continuous run still going; the sensor is shut down (laser off, camera closed) and calls after that answer
// -100.
#include "QuarrinLaser.h"
#include "SimulatedCameraControl.h"
#include "sim_state_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kRX11 = "R07A1XJ0001";

// Registered before the SDK's own exit handler, so it runs after it.
void checkAfterShutdown()
{
    float temperature = 0;
    const bool refused = GetDevTemperature(&temperature) == -100 && DeviceConnect(0) == -100;
    double power = -1;
    SimCameraGetLaserPower(kRX11, &power);
    int handle = -1;
    const bool closed = CameraInitEx2(kRX11, &handle) == 0; // a camera still held would be busy
    std::_Exit(refused && power == 0.0 && closed ? 0 : 3);
}

// In the child: the shut-down check goes first, then the RX11 is connected with its laser on.
void connectWithTheLaserOn()
{
    std::atexit(checkAfterShutdown);
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0, index = -1;
    GetDeviceList(list, &n);
    for (int i = 0; i < n; ++i)
        if (std::strncmp(list[i].CameraName, kRX11, 32) == 0) index = i;
    if (DeviceConnect(index) != 0 || SetProjectLight(1) != 0) std::_Exit(4);
}

void exitWhileAnotherThreadCalls()
{
    connectWithTheLaserOn();
    static std::atomic<long> calls{0};
    std::thread([] {
        for (;;) {
            QuarrinLaserCameraInfo entries[QL_MAX_DEVICES];
            int count = 0;
            float t = 0;
            GetDeviceList(entries, &count);
            GetDevTemperature(&t);
            ++calls;
        }
    }).detach();
    while (calls.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(0);
}

// Another thread ends the process while the capture thread takes full frames: the exit must find the camera
// layer whole until the SDK has stopped its threads.
void exitDuringAContinuousRun()
{
    connectWithTheLaserOn();
    if (SetCaptureMode(1) != 0 || ContinuousRestructionStart(0) != 0) std::_Exit(5);
    QuarrinLaserResult r{};
    if (CaptureFrame(&r, 30000) != 0) std::_Exit(6);
    std::thread([] { std::exit(0); }).detach();
    for (;;) CaptureFrame(&r, 1000);
}

TEST(ProcessExit, SensorIsShutDownUnderRunningCalls)
{
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-exit"));
    // A fresh process, so that the SDK's exit handler is registered after the test's own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileAnotherThreadCalls(), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessExit, ExitFromAnotherThreadDuringAContinuousRun)
{
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-exit-run"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 20; ++run) {
        EXPECT_EXIT(exitDuringAContinuousRun(), ::testing::ExitedWithCode(0), "") << "run " << run;
    }
}

} // namespace
