// Parameter setters and getters, region of interest and capture modes.
#include "models_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace models_test {
namespace {

// Used as setter arguments so the range checks are shown to reject non-finite values with -114 as
// well as out-of-range ones; every comparison with NaN is false, so a NaN is never inside a range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Helpers that read back both the model and the simulated camera's call log. Tests that loop over
// devices call DeviceUnInit before connecting the next one.
class ParamsTest : public ModelsTest {
protected:
    // Each test starts in mode 1, where accepted setters save to the camera's stored block. An
    // ASSERT failing inside this void helper returns only from the helper, not from the calling
    // test.
    void connectInMode1(const char* device)
    {
        ASSERT_EQ(connect(device), 0);
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
    }

    // Runs one setter call and reports whether it touched the camera's memory.
    struct Outcome {
        // The setter's return value, with the count of CameraSaveUserData and CameraLoadUserData
        // calls it made.
        int result;
        size_t writes;
        size_t reads;
    };
    // The log is cleared first, so the counts cover only this one call. A rejected setter must
    // show zero saves and an accepted one exactly one.
    Outcome run(const std::function<int()>& call)
    {
        SimCameraClearCallLog();
        const int r = call();
        return {r, callsNamed("CameraSaveUserData").size(), callsNamed("CameraLoadUserData").size()};
    }

    // Gives the most recent call of that name, or a default-constructed Call when the log holds
    // none.
    Call lastCall(const std::string& name)
    {
        const std::vector<Call> calls = callsNamed(name);
        return calls.empty() ? Call{} : calls.back();
    }

    // Reads the model's own region through GetROI. It can differ from the camera's region: mode 3
    // keeps the stored region while the camera runs on the full frame.
    void expectRegion(int x, int y, int w, int h)
    {
        int gx = -1, gy = -1, gw = -1, gh = -1;
        EXPECT_EQ(laser->GetROI(gx, gy, gw, gh), 0);
        EXPECT_EQ(gx, x);
        EXPECT_EQ(gy, y);
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
    }

    // The size the model reports follows the active region. For example it is 640x480 after
    // SetROI(64, 32, 640, 480), and 1920x1200 in mode 3 or with the region off.
    void expectResolution(int w, int h)
    {
        QuarrinLaserImageResolution res{};
        EXPECT_EQ(laser->GetImageResolution(&res), 0);
        EXPECT_EQ(res.width, w);
        EXPECT_EQ(res.height, h);
    }

    // The camera's current region as the last resolution call set it: x, y, w, h.
    std::vector<int> cameraRegion()
    {
        // With fewer than eight arguments, including the default Call of an empty log, an empty
        // vector comes back and no missing argument is read.
        const Call c = lastCall("CameraSetImageResolutionEx");
        if (c.args.size() < 8) return {};
        // Argument 1 is 0 when the region is off; an active region passes 255 (see the rules
        // test). Then the coordinate arguments are not used and the whole 1920x1200 sensor is
        // returned.
        if (static_cast<int>(c.num(1)) == 0) return {0, 0, 1920, 1200};
        return {static_cast<int>(c.num(4)), static_cast<int>(c.num(5)), static_cast<int>(c.num(6)),
                static_cast<int>(c.num(7))};
    }

    // Gives -1 when GetExposureTime fails and leaves the value untouched.
    double exposure()
    {
        double e = -1.0;
        EXPECT_EQ(laser->GetExposureTime(e), 0);
        return e;
    }
};

TEST_F(ParamsTest, ExposureTimeLimitsPerCaptureMode)
{
    connectInMode1(kRX11);
    struct Case {
        double value;
        int expected;
    };
    // The bounds 0.01 and 20 ms are inclusive. Values just outside them, zero, negative, NaN and
    // infinity all give -114 with no save, and the last accepted value stays readable.
    const Case mode1[] = {{0.01, 0},  {20.0, 0},  {0.0099, -114}, {20.0001, -114}, {0.0, -114},
                          {-1.0, -114}, {kNaN, -114}, {kInf, -114}, {7.5, 0}};
    // Tracks the last value the model took, starting from whatever the connection left. After this
    // list it is 7.5.
    double accepted = exposure();
    for (const Case& c : mode1) {
        SCOPED_TRACE(c.value);
        const Outcome o = run([&] { return laser->SetExposureTime(c.value); });
        EXPECT_EQ(o.result, c.expected);
        EXPECT_EQ(o.writes, c.expected == 0 ? 1u : 0u);
        if (c.expected == 0) accepted = c.value;
        EXPECT_NEAR(exposure(), accepted, 1e-9);
    }

    // Full-frame view: up to 200 ms, in the camera only.
    ASSERT_EQ(laser->SetCaptureMode(3), 0);
    // Entering the view sets the camera to 50 ms whatever was stored.
    EXPECT_NEAR(exposure(), 50.0, 1e-9);
    // In the view the upper bound is 200 ms, while the lower bound stays 0.01 ms.
    const Case mode3[] = {{200.0, 0}, {200.5, -114}, {0.0099, -114}, {kNaN, -114}, {120.0, 0}};
    double camera = 50.0;
    for (const Case& c : mode3) {
        SCOPED_TRACE(c.value);
        const Outcome o = run([&] { return laser->SetExposureTime(c.value); });
        EXPECT_EQ(o.result, c.expected);
        // No save even for accepted values: exposures set in the view never reach the stored
        // block.
        EXPECT_EQ(o.writes, 0u);
        if (c.expected == 0) camera = c.value;
        EXPECT_NEAR(exposure(), camera, 1e-9);
    }
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    EXPECT_NEAR(exposure(), accepted, 1e-9); // the stored exposure comes back
}

TEST_F(ParamsTest, TwoExposureLimitsAndOrder)
{
    connectInMode1(kRX12);
    struct Case {
        double t1, t2;
        bool open;
        int expected;
        double stored1, stored2; // GetHDR afterwards
    };
    // After every rejected case GetHDR still gives the earlier pair 0.01/20.0. Switching off with
    // any arguments, even NaN, succeeds and saves once but keeps the stored times. Only the last
    // case replaces them with 2.0/3.0.
    const Case cases[] = {
        {0.01, 20.0, true, 0, 0.01, 20.0},
        {5.0, 5.0, true, -114, 0.01, 20.0},   // the first must be the shorter
        {6.0, 5.0, true, -114, 0.01, 20.0},
        {0.0099, 5.0, true, -114, 0.01, 20.0},
        {1.0, 20.01, true, -114, 0.01, 20.0},
        {kNaN, 5.0, true, -114, 0.01, 20.0},
        {1.0, kNaN, true, -114, 0.01, 20.0},
        {5.0, 5.0, false, 0, 0.01, 20.0},     // switching off ignores the arguments
        {-3.0, kNaN, false, 0, 0.01, 20.0},
        {2.0, 3.0, true, 0, 2.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t1 << ", " << c.t2 << ", " << c.open);
        const Outcome o = run([&] { return laser->SetHDR(c.t1, c.t2, c.open); });
        EXPECT_EQ(o.result, c.expected);
        EXPECT_EQ(o.writes, c.expected == 0 ? 1u : 0u);
        double t1 = 0.0, t2 = 0.0;
        EXPECT_EQ(laser->GetHDR(t1, t2), 0);
        EXPECT_DOUBLE_EQ(t1, c.stored1);
        EXPECT_DOUBLE_EQ(t2, c.stored2);
    }
}

TEST_F(ParamsTest, FilterWindowsAndThresholds)
{
    connectInMode1(kRX11);
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    // Windows 2..7 and thresholds 1.0..10.0 are accepted, both ends inclusive. A filter switched
    // off takes any window or threshold unchecked.
    const Case cases[] = {
        {"outlier 2, 1.0", [&] { return laser->SetOutlierDetect(2, 1.0f, true); }, 0},
        {"outlier 7, 10.0", [&] { return laser->SetOutlierDetect(7, 10.0f, true); }, 0},
        {"outlier window 1", [&] { return laser->SetOutlierDetect(1, 5.0f, true); }, -114},
        {"outlier window 8", [&] { return laser->SetOutlierDetect(8, 5.0f, true); }, -114},
        {"outlier threshold 0.99", [&] { return laser->SetOutlierDetect(3, 0.99f, true); }, -114},
        {"outlier threshold 10.01", [&] { return laser->SetOutlierDetect(3, 10.01f, true); }, -114},
        {"outlier threshold NaN", [&] { return laser->SetOutlierDetect(3, fNaN, true); }, -114},
        {"outlier off unchecked", [&] { return laser->SetOutlierDetect(1, 0.5f, false); }, 0},
        {"median 2", [&] { return laser->SetFilter1(2, true); }, 0},
        {"median 7", [&] { return laser->SetFilter1(7, true); }, 0},
        {"median 1", [&] { return laser->SetFilter1(1, true); }, -114},
        {"median 8", [&] { return laser->SetFilter1(8, true); }, -114},
        {"median off unchecked", [&] { return laser->SetFilter1(100, false); }, 0},
        {"gauss 2", [&] { return laser->SetFilter2(2, true); }, 0},
        {"gauss 7", [&] { return laser->SetFilter2(7, true); }, 0},
        {"gauss 1", [&] { return laser->SetFilter2(1, true); }, -114},
        {"gauss 8", [&] { return laser->SetFilter2(8, true); }, -114},
        {"gauss off unchecked", [&] { return laser->SetFilter2(-4, false); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.call);
        EXPECT_EQ(o.result, c.expected);
        EXPECT_EQ(o.writes, c.expected == 0 ? 1u : 0u);
        // An accepted setter loads the stored block once, changes its fields and saves it once; a
        // rejected one touches neither.
        EXPECT_EQ(o.reads, c.expected == 0 ? 1u : 0u);
    }
    // Switched off, the stored windows and threshold stay: outlier 7 / 10.0, median 7, Gaussian 7.
    ASSERT_EQ(laser->SetFilter1(7, false), 0);
    // Closing the model first, then reading the 104-byte block at 832 straight from the simulated
    // camera.
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> block = readUserData(kRX11, 832, 104);
    // As this test reads the block: byte 16 is the outlier switch, 20 its window, 24 its float
    // threshold and 28 the median switch. The last outlier call was "off" with window 1 and 0.5,
    // yet window 7 and threshold 10.0 remain.
    EXPECT_EQ(block[16], 0);
    EXPECT_EQ(getI32(block, 20), 7);
    float thd = 0.0f;
    // Copies the four bytes into a float rather than reading them through a cast byte pointer.
    std::memcpy(&thd, &block[24], 4);
    EXPECT_FLOAT_EQ(thd, 10.0f);
    EXPECT_EQ(getI32(block, 28), 0);
}

TEST_F(ParamsTest, DownsamplingRatePerModel)
{
    struct Case {
        float rate;
        int rx11, rx13; // RX12 behaves as RX11
    };
    // RX11 and RX12 accept 0.1..2.0 and RX13 accepts 0.1..10.0. For example 5.0 gives -114 on RX11
    // but 0 on RX13, while 0.09, NaN and -1 fail everywhere.
    const Case cases[] = {{0.1f, 0, 0},      {0.09f, -114, -114}, {2.0f, 0, 0},     {2.01f, -114, 0},
                          {5.0f, -114, 0},   {10.0f, -114, 0},    {10.01f, -114, -114},
                          {std::numeric_limits<float>::quiet_NaN(), -114, -114}, {-1.0f, -114, -114}};
    for (const char* device : {kRX11, kRX12, kRX13}) {
        SCOPED_TRACE(device);
        connectInMode1(device);
        const bool rx13 = std::string(device) == kRX13;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rate);
            EXPECT_EQ(laser->SetDownsampling(c.rate, true), rx13 ? c.rx13 : c.rx11);
            // Switched off, every rate passes, NaN and negative ones included.
            EXPECT_EQ(laser->SetDownsampling(c.rate, false), 0); // off: not checked
        }
        ASSERT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ParamsTest, ZRangeLimitsPerModel)
{
    struct Model {
        const char* device;
        int lo, hi;
    };
    // The inclusive Z bounds in each model.
    const Model models[] = {{kRX11, 50, 1200}, {kRX12, 100, 1200}, {kRX13, 400, 3100}};
    for (const Model& m : models) {
        SCOPED_TRACE(m.device);
        connectInMode1(m.device);
        struct Case {
            int min, max, expected;
        };
        // Both ends are inclusive and min equal to max is allowed. An inverted range is refused,
        // e.g. 350..250 on RX11.
        const Case cases[] = {
            {m.lo, m.hi, 0},        {m.lo - 1, m.hi, -114}, {m.lo, m.hi + 1, -114}, {m.hi, m.hi, 0},
            {m.lo, m.lo, 0},        {m.hi + 1, m.hi + 2, -114}, {300 + m.lo, 200 + m.lo, -114},
            {m.lo + 10, m.lo + 20, 0},
        };
        // Starts from the range the connection left. Each rejected case must leave the last
        // accepted pair in place.
        int accMin = 0, accMax = 0;
        laser->GetZaxisRange(accMin, accMax);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
            EXPECT_EQ(laser->SetZaxisRange(c.min, c.max), c.expected);
            if (c.expected == 0) {
                accMin = c.min;
                accMax = c.max;
            }
            int zMin = 0, zMax = 0;
            EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
            EXPECT_EQ(zMin, accMin);
            EXPECT_EQ(zMax, accMax);
        }
        ASSERT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ParamsTest, AlgorithmModeAndTheGammaOfRX12)
{
    for (const char* device : {kRX11, kRX12}) {
        SCOPED_TRACE(device);
        connectInMode1(device);
        const bool rx12 = std::string(device) == kRX12;
        for (int mode : {1, 0}) {
            SimCameraClearCallLog();
            EXPECT_EQ(laser->SetAlgoMode(mode), 0);
            const std::vector<Call> log = callLog();
            std::vector<std::string> names;
            for (const Call& c : log) names.push_back(c.name);
            // On RX12 each call first sets LUT mode 0, then contrast 100, then gamma: 50 for
            // algorithm mode 0 and 100 for mode 1. RX11 makes no gamma call.
            if (rx12) {
                ASSERT_GE(log.size(), 3u);
                EXPECT_EQ(log[0].name, "CameraSetLutMode");
                EXPECT_EQ(log[0].num(1), 0);
                EXPECT_EQ(log[1].name, "CameraSetContrast");
                EXPECT_EQ(log[1].num(1), 100);
                EXPECT_EQ(log[2].name, "CameraSetGamma");
                EXPECT_EQ(log[2].num(1), mode == 0 ? 50 : 100);
            } else {
                EXPECT_TRUE(callsNamed("CameraSetGamma").empty());
            }
        }
        // Only algorithm modes 0 and 1 exist.
        EXPECT_EQ(laser->SetAlgoMode(2), -114);
        EXPECT_EQ(laser->SetAlgoMode(-1), -114);
        ASSERT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ParamsTest, RegionOfInterestRules)
{
    connectInMode1(kRX13);
    struct Case {
        int x, y, w, h;
        bool on;
        int expected;
        const char* why;
    };
    // On the 1920x1200 sensor, x and w must be multiples of 32 and h a multiple of 16, with w and
    // h at least 32 and y free. x + w must not exceed 1920, nor y + h 1200. For example x 1888
    // with w 32 ends exactly at 1920 and is taken, while w 64 would reach 1952.
    const Case cases[] = {
        {32, 5, 64, 48, true, 0, "y needs no multiple"},
        {16, 0, 64, 48, true, -114, "x not a multiple of 32"},
        {0, 0, 64, 40, true, -114, "h not a multiple of 16"},
        {0, 0, 48, 32, true, -114, "w not a multiple of 32"},
        {1888, 0, 64, 32, true, -114, "x + w above 1920"},
        {1888, 0, 32, 32, true, 0, "right edge"},
        {0, 1168, 32, 32, true, 0, "bottom edge"},
        {0, 1168, 32, 48, true, -114, "y + h above 1200"},
        {0, 1169, 32, 32, true, -114, "y above 1168"},
        {1920, 0, 32, 32, true, -114, "x above 1888"},
        {-32, 0, 64, 32, true, -114, "negative x"},
        {0, -1, 64, 32, true, -114, "negative y"},
        {0, 0, 16, 32, true, -114, "w below 32"},
        {0, 0, 32, 16, true, -114, "h below 32"},
        {0, 0, 1952, 32, true, -114, "w above 1920"},
        {0, 0, 32, 1216, true, -114, "h above 1200"},
        {256, 64, 1024, 512, true, 0, "inside"},
    };
    // The expected model region starts as the full frame. Each accepted case replaces it; each
    // rejected case keeps it and must make no resolution call and no save.
    int ex = 0, ey = 0, ew = 1920, eh = 1200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome o = run([&] { return laser->SetROI(c.x, c.y, c.w, c.h, c.on); });
        EXPECT_EQ(o.result, c.expected);
        if (c.expected == 0) {
            ex = c.x, ey = c.y, ew = c.w, eh = c.h;
            EXPECT_EQ(cameraRegion(), (std::vector<int>{c.x, c.y, c.w, c.h}));
            EXPECT_EQ(static_cast<int>(lastCall("CameraSetImageResolutionEx").num(1)), 255);
        } else {
            EXPECT_TRUE(callsNamed("CameraSetImageResolutionEx").empty());
            EXPECT_EQ(o.writes, 0u);
        }
        expectRegion(ex, ey, ew, eh);
        expectResolution(ew, eh);
    }

    // The full frame, switched on or off, is stored as switched off; off ignores the four values.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // Each round starts from a real region, so the switch back to the full frame shows in the
        // call log.
        ASSERT_EQ(laser->SetROI(64, 0, 640, 480, true), 0);
        SimCameraClearCallLog();
        if (on) {
            EXPECT_EQ(laser->SetROI(0, 0, 1920, 1200, true), 0);
        } else {
            // Nonsense values are accepted because switching off ignores them.
            EXPECT_EQ(laser->SetROI(-5, 7, 3, 1, false), 0);
        }
        const Call c = lastCall("CameraSetImageResolutionEx");
        EXPECT_EQ(static_cast<int>(c.num(1)), 0);
        EXPECT_EQ(cameraRegion(), (std::vector<int>{0, 0, 1920, 1200}));
        expectRegion(0, 0, 1920, 1200);
    }
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    // The full frame leaves byte 44 of the stored block at 0, the region stored as off.
    EXPECT_EQ(readUserData(kRX13, 832, 104)[44], 0);

    // After DeviceUnInit a new connection is made. A null result pointer is refused with -114
    // rather than written through.
    QuarrinLaserImageResolution* none = nullptr;
    ASSERT_EQ(connect(kRX13), 0);
    EXPECT_EQ(laser->GetImageResolution(none), -114);
}

TEST_F(ParamsTest, CaptureModeValuesAndTriggers)
{
    connectInMode1(kRX11);
    // Only capture modes 0..3 are valid.
    EXPECT_EQ(laser->SetCaptureMode(4), -114);
    EXPECT_EQ(laser->SetCaptureMode(-1), -114);

    SimCameraClearCallLog();
    ASSERT_EQ(laser->SetCaptureMode(2), 0);
    // Mode 2 puts the camera in trigger mode 2, while mode 0 uses trigger mode 1 as the views do.
    EXPECT_EQ(lastCall("CameraSetTriggerMode").num(1), 2);
    // A thread acquires in this mode: the exposure is only stored. The trigger thread sets the camera's
    // exposure before each image wait, so the call log cannot tell who set it; a camera that refuses every
    // exposure call can: the setter succeeds only if it leaves the camera alone.
    ASSERT_EQ(SimCameraFailCall("CameraSetExposureTime", CAMERA_STATUS_IO_ERROR, -1), 0);
    // The failure stays armed for every exposure call until the nullptr call clears it. So a 0
    // here proves the setter made no camera call.
    const int stored = laser->SetExposureTime(3.0);
    ASSERT_EQ(SimCameraFailCall(nullptr, 0, 0), 0);
    EXPECT_EQ(stored, 0);
    // Region changes are refused with -116 while the trigger thread owns acquisition.
    EXPECT_EQ(laser->SetROI(0, 0, 640, 480, true), -116);

    SimCameraClearCallLog();
    ASSERT_EQ(laser->SetCaptureMode(0), 0);
    EXPECT_EQ(lastCall("CameraSetTriggerMode").num(1), 1);
    // The 3.0 only stored in mode 2 reaches the camera when mode 0 applies the stored block.
    EXPECT_NEAR(exposure(), 3.0, 1e-9); // applied from the stored block
}

TEST_F(ParamsTest, FullFrameViewKeepsTheRegionAndLeavingItRestoresIt)
{
    for (const char* device : {kRX11, kRX12}) {
        SCOPED_TRACE(device);
        const bool rx12 = std::string(device) == kRX12;
        connectInMode1(device);
        ASSERT_EQ(laser->SetExposureTime(2.0), 0);
        ASSERT_EQ(laser->SetROI(64, 32, 640, 480, true), 0);

        SimCameraClearCallLog();
        ASSERT_EQ(laser->SetCaptureMode(3), 0);
        EXPECT_EQ(lastCall("CameraSetTriggerMode").num(1), 1);
        EXPECT_EQ(cameraRegion(), (std::vector<int>{0, 0, 1920, 1200}));
        // The camera call gets 50000 for the 50 ms the view starts at.
        EXPECT_NEAR(lastCall("CameraSetExposureTime").num(1), 50000.0, 1e-6);
        EXPECT_EQ(callsNamed("CameraSaveUserData").size(), 0u); // nothing stored
        if (rx12) {
            EXPECT_EQ(lastCall("CameraSetGamma").num(1), 100);
        }
        expectResolution(1920, 1200);
        expectRegion(64, 32, 640, 480);
        // The view refuses a new region but keeps the stored one, which GetROI reported just
        // above.
        EXPECT_EQ(laser->SetROI(0, 0, 320, 240, true), -116);

        SimCameraClearCallLog();
        // Leaving the view reapplies the stored block: the region, the 2.0 ms exposure and, on
        // RX12, the gamma of the current algorithm mode.
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        expectResolution(640, 480);
        EXPECT_EQ(cameraRegion(), (std::vector<int>{64, 32, 640, 480}));
        EXPECT_NEAR(exposure(), 2.0, 1e-9);
        if (rx12) {
            EXPECT_EQ(lastCall("CameraSetGamma").num(1), 50); // algorithm mode 0
        }
        ASSERT_EQ(laser->DeviceUnInit(), 0);
    }
}

TEST_F(ParamsTest, CameraFailuresLeaveTheSettingsAsTheyWere)
{
    const int kStatus = CAMERA_STATUS_IO_ERROR;
    connectInMode1(kRX12);
    ASSERT_EQ(laser->SetExposureTime(2.0), 0);
    ASSERT_EQ(laser->SetROI(64, 32, 640, 480, true), 0);

    // A single failing camera call makes the setter return the camera's status and keep 2.0 ms.
    SimCameraFailCall("CameraSetExposureTime", kStatus, 1);
    EXPECT_EQ(laser->SetExposureTime(4.0), kStatus);
    EXPECT_NEAR(exposure(), 2.0, 1e-9);

    SimCameraFailCall("CameraSetImageResolutionEx", kStatus, 1);
    EXPECT_EQ(laser->SetROI(0, 0, 320, 240, true), kStatus);
    expectRegion(64, 32, 640, 480);
    expectResolution(640, 480);

    SimCameraFailCall("CameraSetGamma", kStatus, 1);
    // The gamma call failed, so the algorithm mode is not saved.
    const Outcome gamma = run([&] { return laser->SetAlgoMode(1); });
    EXPECT_EQ(gamma.result, kStatus);
    EXPECT_EQ(gamma.writes, 0u);

    SimCameraFailCall("CameraGetExposureTime", kStatus, 1);
    double e = -1.0;
    EXPECT_EQ(laser->GetExposureTime(e), kStatus);
    // A failed read leaves the caller's variable untouched.
    EXPECT_EQ(e, -1.0);

    // Only the closing save failed: the values stay in the model.
    SimCameraFailCall("CameraSaveUserData", kStatus, 1);
    // The range was taken before the closing save failed, so GetZaxisRange below still reports
    // 200..800.
    EXPECT_EQ(laser->SetZaxisRange(200, 800), kStatus);
    SimCameraFailCall("CameraLoadUserData", kStatus, 1);
    // With the block unreadable the filter setter stops with the camera's status, and the Z range
    // set before stays.
    EXPECT_EQ(laser->SetFilter1(5, true), kStatus);
    int zMin = 0, zMax = 0;
    laser->GetZaxisRange(zMin, zMax);
    EXPECT_EQ(zMin, 200);
    EXPECT_EQ(zMax, 800);
}

TEST_F(ParamsTest, FailedModeChangesKeepCameraFramesAndBuffersInStep)
{
    const int kStatus = CAMERA_STATUS_IO_ERROR;
    connectInMode1(kRX12);
    ASSERT_EQ(laser->SetROI(64, 32, 640, 480, true), 0);

    // Entering the full-frame view fails after the camera went to the full frame.
    for (const char* failing : {"CameraSetExposureTime", "CameraSetGamma"}) {
        SCOPED_TRACE(failing);
        SimCameraClearCallLog();
        SimCameraFailCall(failing, kStatus, 1);
        EXPECT_EQ(laser->SetCaptureMode(3), kStatus);
        expectResolution(640, 480);
        EXPECT_EQ(cameraRegion(), (std::vector<int>{64, 32, 640, 480}));
    }

    // Trigger change refused: the mode stays.
    ASSERT_EQ(laser->SetCaptureMode(3), 0);
    SimCameraFailCall("CameraSetTriggerMode", kStatus, 1);
    // A refused trigger change keeps mode 3, so the size stays 1920x1200.
    EXPECT_EQ(laser->SetCaptureMode(1), kStatus);
    expectResolution(1920, 1200);

    // Leaving the full-frame view with an unreadable settings block: the view stays, camera on the full frame.
    SimCameraClearCallLog();
    // The block cannot be read, so the view is kept and the camera's last region call is still the
    // full frame.
    SimCameraFailCall("CameraLoadUserData", kStatus, 1);
    EXPECT_EQ(laser->SetCaptureMode(1), kStatus);
    expectResolution(1920, 1200);
    EXPECT_EQ(cameraRegion(), (std::vector<int>{0, 0, 1920, 1200}));
    EXPECT_EQ(laser->SetROI(64, 32, 320, 240, true), -116); // still the full-frame view
}

} // namespace
} // namespace models_test

namespace models_test {
namespace {

// Two setters on two threads rewrite the stored block at the same time (run under ThreadSanitizer too);
// the block ends with both final values.
TEST_F(ParamsTest, ConcurrentSettersEndWithBothFinalValues)
{
    connectInMode1(kRX11);
    constexpr int kRounds = 60;
    // The Z thread moves the minimum from 100 to 159 with the maximum fixed at 900. The filter
    // thread cycles the median window through 2..7.
    std::thread zThread([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_EQ(laser->SetZaxisRange(100 + i, 900), 0);
    });
    std::thread filterThread([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_EQ(laser->SetFilter1(2 + i % 6, true), 0);
    });
    zThread.join();
    filterThread.join();
    ASSERT_EQ(laser->DeviceUnInit(), 0);
    const std::vector<unsigned char> block = readUserData(kRX11, 832, 104);
    // Each setter loads, changes and saves the block, so interleaved calls could save a stale copy
    // of the other field. The end must hold minimum 159, the median switched on, and window 2 + 59
    // % 6 = 7.
    EXPECT_EQ(getI32(block, 64), 100 + kRounds - 1);
    EXPECT_EQ(getI32(block, 28), 1);
    EXPECT_EQ(getI32(block, 32), 2 + (kRounds - 1) % 6);
}

} // namespace
} // namespace models_test
