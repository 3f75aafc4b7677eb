// How hard the simulated sensors' images are, set through the control interface and the device description:
// effect strengths, a camera that differs from its stored calibration, the scene's position, the truth's flags.
#include "sim_fixture.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using Truth = SimTruth;

bool sameEffects(const SimCameraEffects& a, const SimCameraEffects& b) {
    return a.speckle == b.speckle && a.materials == b.materials && a.glints == b.glints && a.ghosts == b.ghosts &&
           a.translucency == b.translucency && a.defocus == b.defocus && a.noise == b.noise &&
           a.hotPixels == b.hotPixels && a.blooming == b.blooming;
}

const SimCameraEffects kDefaults{1, 1, 1, 1, 1, 1, 1, 1, 1};

class SceneEffects : public SimCamera {
protected:
    // Laser on, as the laser SDK sets a sensor up on Linux.
    int openLit(const char* name) {
        const int h = open(name);
        EXPECT_EQ(CameraSetHardwareMirror(h, 1, 1), 0);
        EXPECT_EQ(CameraSetHardwareMirror(h, 0, 1), 0);
        EXPECT_EQ(CameraSetAnalogGainX(h, std::string(name).find("XK") != std::string::npos ? 1.25f : 16.0f), 0);
        EXPECT_EQ(CameraSetExposureTime(h, 1000.0), 0);
        EXPECT_EQ(CameraSetIOState(h, 1, 0), 0);
        return h;
    }
    Truth shoot(int h, const char* name) {
        std::vector<unsigned char> img;
        CameraFrameHead head{};
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        EXPECT_EQ(grab(h, &img, &head), 0);
        return truthOf(name);
    }
};

TEST_F(SceneEffects, StrengthsAreSetReadAndChecked) {
    const char* name = "R07A1XJ0001";
    SimCameraEffects e{};
    ASSERT_EQ(SimCameraGetEffects(name, &e), 0);
    EXPECT_TRUE(sameEffects(e, kDefaults));
    const SimCameraEffects want{0.5, 0, 2, 3, 1, 10, 0.25, 4, 0};
    ASSERT_EQ(SimCameraSetEffects(name, &want), 0);
    ASSERT_EQ(SimCameraGetEffects(name, &e), 0);
    EXPECT_TRUE(sameEffects(e, want));

    // Out of range or not a number: refused, nothing changes.
    const double bad[] = {-0.01, 10.01, std::nan(""), std::numeric_limits<double>::infinity()};
    double SimCameraEffects::*fields[] = {&SimCameraEffects::speckle, &SimCameraEffects::ghosts,
                                          &SimCameraEffects::blooming};
    for (auto field : fields) {
        for (double v : bad) {
            SimCameraEffects b = want;
            b.*field = v;
            EXPECT_EQ(SimCameraSetEffects(name, &b), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND) << v;
        }
    }
    ASSERT_EQ(SimCameraGetEffects(name, &e), 0);
    EXPECT_TRUE(sameEffects(e, want));
    EXPECT_EQ(SimCameraSetEffects("R07A1XJ9999", &want), CAMERA_STATUS_NO_DEVICE_FOUND);
    EXPECT_EQ(SimCameraGetEffects(name, nullptr), CAMERA_STATUS_PARAMETER_INVALID);

    ASSERT_EQ(SimCameraSetEffects(name, nullptr), 0); // the defaults
    ASSERT_EQ(SimCameraGetEffects(name, &e), 0);
    EXPECT_TRUE(sameEffects(e, kDefaults));
    ASSERT_EQ(SimCameraSetEffects(name, &want), 0);
    ASSERT_EQ(SimCameraReset(), 0); // a power cycle brings back what the device description says
    ASSERT_EQ(SimCameraGetEffects(name, &e), 0);
    EXPECT_TRUE(sameEffects(e, kDefaults));
}

// A device added through the control interface: a strength of 0 takes the default, a negative one switches
// the effect off, values beyond the range are refused and add nothing.
TEST_F(SceneEffects, AddedDeviceTakesItsDescription) {
    SimCameraDeviceSpec s = spec("R07A1XJ0100");
    s.effects.ghosts = -1.0;
    s.effects.noise = 2.5;
    ASSERT_EQ(SimCameraAddDevice(&s), 0);
    SimCameraEffects e{};
    ASSERT_EQ(SimCameraGetEffects("R07A1XJ0100", &e), 0);
    EXPECT_EQ(e.speckle, 1.0);
    EXPECT_EQ(e.ghosts, 0.0);
    EXPECT_EQ(e.noise, 2.5);

    const int before = SimCameraDeviceCount();
    SimCameraDeviceSpec tooStrong = spec("R07A1XJ0101");
    tooStrong.effects.glints = 11.0;
    EXPECT_EQ(SimCameraAddDevice(&tooStrong), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    SimCameraDeviceSpec notANumber = spec("R07A1XJ0102");
    notANumber.effects.speckle = std::nan("");
    EXPECT_EQ(SimCameraAddDevice(&notANumber), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    SimCameraDeviceSpec farOff = spec("R07A1XJ0103");
    farOff.calibrationError.laserPlane[0] = 2000.0;
    EXPECT_EQ(SimCameraAddDevice(&farOff), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(SimCameraDeviceCount(), before);
}

// The device file names the strengths and the calibration error; a section with a bad value is left out.
TEST_F(SceneEffects, DeviceFileCarriesEffectsAndCalibrationError) {
    const std::string ini = path("devices.ini");
    std::FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[a]\nFriendlyName=R07B2XJ0042\nSpeckle=0\nGhosts=2.5\nCalErrorFy=1.5\nCalErrorPlaneA= -0.8\n"
               "[b]\nFriendlyName=R07B2XJ0043\n"
               "[c]\nFriendlyName=R07B2XJ0044\nNoise=abc\n"
               "[d]\nFriendlyName=R07B2XJ0045\nBlooming=12\n"
               "[e]\nFriendlyName=R07B2XJ0046\nCalErrorK1=2\n"
               "[f]\nFriendlyName=R07B2XJ0047\nDefocus=1,5\n",
               f);
    std::fclose(f);
    setenv("QUARRIN_CAMERA_CONFIG", ini.c_str(), 1);
    ASSERT_EQ(SimCameraReset(), 0);
    EXPECT_EQ(SimCameraDeviceCount(), 2);
    SimCameraEffects e{};
    ASSERT_EQ(SimCameraGetEffects("R07B2XJ0042", &e), 0);
    EXPECT_EQ(e.speckle, 0.0);
    EXPECT_EQ(e.ghosts, 2.5);
    EXPECT_EQ(e.noise, 1.0);
    ASSERT_EQ(SimCameraGetEffects("R07B2XJ0043", &e), 0);
    EXPECT_TRUE(sameEffects(e, kDefaults));

    // Same family, same factory calibration: only the calibration error tells the two lines apart.
    for (const char* name : {"R07B2XJ0042", "R07B2XJ0043"}) ASSERT_EQ(SimCameraSetScene(name, 1), 0);
    const int a = openLit("R07B2XJ0042"), b = openLit("R07B2XJ0043");
    const Truth off = shoot(a, "R07B2XJ0042"), exact = shoot(b, "R07B2XJ0043");
    ASSERT_EQ(off.count(), 1920);
    ASSERT_EQ(exact.count(), 1920);
    EXPECT_GT(std::fabs(off.row[960] - exact.row[960]), 0.3);
    CameraUnInit(a);
    CameraUnInit(b);
    unsetenv("QUARRIN_CAMERA_CONFIG");
}

TEST_F(SceneEffects, CalibrationErrorIsCheckedAndMovesTheLine) {
    const char* name = "R07A1XK0001";
    ASSERT_EQ(SimCameraSetScene(name, 1), 0);
    const int h = openLit(name);
    const Truth exact = shoot(h, name);
    ASSERT_EQ(exact.count(), 1920);

    struct Bad {
        int index; // into the 17 values
        double value;
    };
    const Bad bad[] = {{0, 1000.5}, {5, -1001.0}, {9, 1.5}, {11, -1.01}, {14, 1000.5}, {15, 10.5}, {16, -11.0},
                       {2, std::nan("")}};
    for (const Bad& b : bad) {
        SimCameraCalibrationError err{};
        if (b.index < 9) err.cameraMatrix[b.index] = b.value;
        else if (b.index < 14) err.distortion[b.index - 9] = b.value;
        else err.laserPlane[b.index - 14] = b.value;
        EXPECT_EQ(SimCameraSetCalibrationError(name, &err), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND) << b.index;
    }
    EXPECT_EQ(shoot(h, name).row, exact.row); // nothing was applied

    SimCameraCalibrationError err{};
    err.cameraMatrix[5] = 2.0; // cy: the real camera sees the line two rows lower
    ASSERT_EQ(SimCameraSetCalibrationError(name, &err), 0);
    const Truth moved = shoot(h, name);
    EXPECT_NEAR(moved.row[960] - exact.row[960], 2.0, 0.05);
    EXPECT_NEAR(moved.z[960], exact.z[960], 1e-6); // the same floor point, seen elsewhere
    ASSERT_EQ(SimCameraSetCalibrationError(name, nullptr), 0);
    EXPECT_EQ(shoot(h, name).row, exact.row);
    EXPECT_EQ(SimCameraSetCalibrationError("R07A1XK9999", &err), CAMERA_STATUS_NO_DEVICE_FOUND);
    CameraUnInit(h);
}

// The conveyor runs on while the camera waits: the scene after an advance is the scene a sensor that kept
// taking frames sees, while the advanced sensor's frame counter stays where it was.
TEST_F(SceneEffects, SceneAdvancesWithoutExposure) {
    ASSERT_EQ(addDevice("R07A1XJ0002"), 0); // same family as R07A1XJ0001: same calibration, same scene
    const int a = openLit("R07A1XJ0001"), b = openLit("R07A1XJ0002");
    for (int h : {a, b}) ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 480, 1920, 320, 0, 0), 0);
    ASSERT_EQ(SimCameraAdvanceScene("R07A1XJ0001", 40), 0);
    const Truth advanced = shoot(a, "R07A1XJ0001");
    Truth running;
    for (int k = 0; k <= 40; ++k) running = shoot(b, "R07A1XJ0002");
    EXPECT_EQ(advanced.frameIndex, 0u);
    EXPECT_EQ(running.frameIndex, 40u);
    EXPECT_EQ(advanced.valid, running.valid);
    EXPECT_EQ(advanced.row, running.row);
    EXPECT_NE(advanced.row, shoot(b, "R07A1XJ0002").row); // the scene moves
    EXPECT_EQ(SimCameraAdvanceScene("R07A1XJ9999", 1), CAMERA_STATUS_NO_DEVICE_FOUND);
    CameraUnInit(a);
    CameraUnInit(b);
}

TEST_F(SceneEffects, TruthFlagsOfTheLastFrame) {
    const char* name = "R07A1XJ0001";
    ASSERT_EQ(SimCameraSetScene(name, 4), 0); // gauge blocks: edges and faces
    const int h = openLit(name);
    shoot(h, name);
    std::vector<unsigned char> flags(1920, 0xEE);
    int columns = 0;
    ASSERT_EQ(SimCameraGetFrameTruthFlags(name, 1920, flags.data(), &columns), 0);
    EXPECT_EQ(columns, 1920);
    const long marked = std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f != 0; });
    EXPECT_GT(marked, 10);
    EXPECT_LT(marked, 400);
    EXPECT_TRUE(std::all_of(flags.begin(), flags.end(), [](unsigned char f) { return f < 32; }));
    std::vector<unsigned char> part(20, 0xEE);
    ASSERT_EQ(SimCameraGetFrameTruthFlags(name, 10, part.data(), &columns), 0);
    EXPECT_EQ(part[10], 0xEE); // no more than asked for
    EXPECT_EQ(SimCameraGetFrameTruthFlags(name, -1, part.data(), &columns), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(SimCameraGetFrameTruthFlags(name, 0, nullptr, &columns), 0);

    // The plate mirrors the blocks' lines: the other lines of a column, strongest first, NaN after the last.
    std::vector<double> others(1920 * SIM_CAMERA_TRUTH_OTHER_LINES + 1, -1.0);
    ASSERT_EQ(SimCameraGetFrameTruthOtherLines(name, 1920, others.data(), &columns), 0);
    EXPECT_EQ(columns, 1920);
    EXPECT_EQ(others.back(), -1.0); // no more than asked for
    int listed = 0;
    for (int i = 0; i < 1920; ++i) {
        const double* o = &others[size_t(i) * SIM_CAMERA_TRUTH_OTHER_LINES];
        listed += !std::isnan(o[0]);
        for (int k = 1; k < SIM_CAMERA_TRUTH_OTHER_LINES; ++k)
            if (std::isnan(o[k - 1])) {
                EXPECT_TRUE(std::isnan(o[k])) << "column " << i;
            }
    }
    EXPECT_GT(listed, 10);
    EXPECT_EQ(SimCameraGetFrameTruthOtherLines(name, -1, others.data(), &columns), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(SimCameraGetFrameTruthOtherLines(name, 0, nullptr, &columns), 0);
    EXPECT_EQ(SimCameraGetFrameTruthOtherLines("R07A1XJ9999", 1, others.data(), &columns), CAMERA_STATUS_NO_DEVICE_FOUND);
    CameraUnInit(h);
}

// The straight line of scene 3 obeys the noise switch like every other scene: with every effect off the
// background away from the line is one flat level.
TEST_F(SceneEffects, StraightLineObeysTheNoiseSwitch) {
    const char* name = "R07A1XJ0001";
    ASSERT_EQ(SimCameraSetScene(name, 3), 0);
    const SimCameraEffects none{0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto levels = [&](const SimCameraEffects* effects) {
        EXPECT_EQ(SimCameraSetEffects(name, effects), 0);
        const int h = openLit(name);
        shoot(h, name);
        std::vector<unsigned char> img(1920 * 1200);
        int w = 0, ht = 0;
        EXPECT_EQ(SimCameraGetLastFrame(name, int(img.size()), img.data(), &w, &ht, nullptr), 0);
        CameraUnInit(h);
        std::vector<int> seen(256, 0);
        for (int c = 0; c < w; ++c) seen[img[size_t(c)]] = 1; // the top row: no line there
        return std::count(seen.begin(), seen.end(), 1);
    };
    EXPECT_GT(levels(nullptr), 2);
    EXPECT_EQ(levels(&none), 1);
}

// The camera's tone curve acts once, on the sensor's values before the 8-bit cut: at gamma 50 a dark frame holds
// levels 1 to 15, which a second curve on 8-bit values would lift to 16 and more.
TEST_F(SceneEffects, GammaActsOnceBeforeTheEightBitCut) {
    const int h = open("R07A1XK0001");
    ASSERT_EQ(CameraSetAnalogGainX(h, 1.25f), 0);
    ASSERT_EQ(CameraSetExposureTime(h, 100.0), 0); // dark: noise around the dark level
    ASSERT_EQ(CameraSetGamma(h, 50), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    const long low = std::count_if(img.begin(), img.end(), [](unsigned char p) { return p >= 1 && p < 16; });
    EXPECT_GT(low, 10000);
    CameraUnInit(h);
}

} // namespace
