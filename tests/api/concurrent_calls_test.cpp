// Calls of one facade on several threads, each case a fault the random stress of the programming interface
// once found: run under ASan and TSan, they must show no report, and every buffer gets only what fits it.
#include "models_fixture.h"
#include "wait_for.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace models_test {
namespace {

using ConcurrentCallsTest = ModelsTest;

constexpr size_t kGuardBytes = 1920 * 1200;
constexpr unsigned char kGuard = 0xCD;

// Room for one image of `bytes` and a guard band behind it that no capture may touch.
std::vector<unsigned char> guarded(size_t bytes) { return std::vector<unsigned char>(bytes + kGuardBytes, kGuard); }

bool guardIntact(const std::vector<unsigned char>& buffer, size_t bytes)
{
    for (size_t i = bytes; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) return false;
    return true;
}

// The position of the first `name` call after `from` in the log text, or npos.
size_t callAfter(const std::string& log, const std::string& name, size_t from)
{
    return from == std::string::npos ? std::string::npos : log.find(name + "(", from);
}

// Two-exposure captures: a second capture has read the region and waits for the first, which waits for an image
// that never comes; meanwhile the region grows to the full frame. The second capture must deliver an image of
// the size it started with, or refuse the larger one, and never write beyond it.
TEST_F(ConcurrentCallsTest, TwoExposureCaptureWhileTheRegionGrows)
{
    ASSERT_EQ(connect(kRX11), 0);
    ASSERT_EQ(laser->SetROI(0, 300, 1920, 512, true), 0);
    ASSERT_EQ(laser->SetHDR(0.1, 0.2, true), 0);
    const size_t bytes = 1920 * 512;
    std::vector<unsigned char> first = guarded(bytes), second = guarded(bytes);
    ASSERT_EQ(SimCameraDropImages(kRX11, 1, 0), 0); // the first capture's image never arrives: it waits 2 s
    SimCameraClearCallLog();

    auto one = std::async(std::launch::async, [&] { return laser->Capture(first.data()); });
    ASSERT_TRUE(waitFor([&] { return callLogText().find("CameraGetImageBuffer(") != std::string::npos; }));
    auto two = std::async(std::launch::async, [&] { return laser->Capture(second.data()); });
    // The second capture has begun its own camera calls (its exposure) after the first one's wait began.
    ASSERT_TRUE(waitFor([&] {
        const std::string log = callLogText();
        return callAfter(log, "CameraSetExposureTime", log.find("CameraGetImageBuffer(")) != std::string::npos;
    }));
    ASSERT_EQ(laser->SetROI(0, 0, 1920, 1200, false), 0);

    EXPECT_EQ(one.get(), QL_ERR_NO_IMAGE);
    const int r = two.get();
    EXPECT_TRUE(r == 0 || r == QL_ERR_NO_IMAGE) << r;
    EXPECT_TRUE(guardIntact(first, bytes));
    EXPECT_TRUE(guardIntact(second, bytes));

    // The full frame is what a capture now delivers.
    std::vector<unsigned char> full = guarded(1920 * 1200);
    EXPECT_EQ(laser->Capture(full.data()), 0);
    EXPECT_TRUE(guardIntact(full, 1920 * 1200));
}

// A setter called on another thread while a settings file is applied: whichever comes last wins, and what the
// model works with is what is stored; the apply must not swallow the setter's store.
TEST_F(ConcurrentCallsTest, SetterDuringASettingsLoadIsStoredAsLive)
{
    ASSERT_EQ(connect(kRX12), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    ASSERT_EQ(laser->SetExposureTime(2.0), 0);
    const std::string file = folder.root() + "/settings.ini";
    const std::string check = folder.root() + "/check.ini";
    ASSERT_EQ(laser->SaveUserSettingData(file), 0);
    const auto storedExposure = [&] {
        EXPECT_EQ(laser->SaveUserSettingData(check), 0);
        std::ifstream in(check);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.find("time = ");
        return at == std::string::npos ? -1.0 : std::strtod(text.c_str() + at + 7, nullptr);
    };
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const double value = 3.0 + 0.5 * (k % 8);
        SimCameraClearCallLog();
        auto load = std::async(std::launch::async, [&] { return laser->LoadUserSettingData(file); });
        // The setter comes once the apply has begun: its first step sets the file's exposure on the camera.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (callLogText().find("CameraSetExposureTime(") == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_EQ(laser->SetExposureTime(value), 0);
        EXPECT_EQ(load.get(), 0);
        double live = 0.0;
        ASSERT_EQ(laser->GetExposureTime(live), 0);
        EXPECT_TRUE(live == value || live == 2.0) << live;
        EXPECT_NEAR(storedExposure(), live, 1e-6);
    }
}

} // namespace
} // namespace models_test
