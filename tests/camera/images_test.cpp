// Triggers, image transfer, output lines and the laser-line image.
#include "sim_fixture.h"
#include "thread_state.h"
#include "wait_for.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using Truth = SimTruth;

// Sub-pixel line row of column i: centroid of the brightest row and its neighbours above the background.
double lineRowAt(const std::vector<unsigned char>& img, int w, int h, int i, int* brightest) {
    int best = 0;
    for (int j = 1; j < h; ++j)
        if (img[size_t(j * w + i)] > img[size_t(best * w + i)]) best = j;
    *brightest = best;
    double sum = 0, weight = 0;
    for (int j = std::max(0, best - 4); j <= std::min(h - 1, best + 4); ++j) {
        const double v = std::max(0.0, double(img[size_t(j * w + i)]) - 8.0);
        sum += v * j;
        weight += v;
    }
    return weight > 0 ? sum / weight : -1;
}

void laserOn(int h, int level) {
    const uint32_t states[3][2] = {{1, 1}, {1, 0}, {0, 0}};
    ASSERT_EQ(CameraSetIOState(h, 1, states[level][0]), 0);
    ASSERT_EQ(CameraSetIOState(h, 2, states[level][1]), 0);
}

// Thread ids of this process's threads that draw a simulated sensor's images.
std::vector<pid_t> drawingThreadIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return ids;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        if (name == "qcam-draw") ids.push_back(pid_t(std::atoi(e->d_name)));
    }
    closedir(dir);
    return ids;
}

int drawingThreads() { return int(drawingThreadIds().size()); }

uint64_t drawnAhead(const char* name, uint64_t* used = nullptr) {
    uint64_t drawn = 0;
    EXPECT_EQ(SimCameraGetDrawAheadCounts(name, &drawn, used), 0);
    return drawn;
}

} // namespace

TEST_F(SimCamera, SoftTriggerDeliversOneFrameWithItsSettings) {
    int h = open();
    ASSERT_EQ(CameraSetExposureTime(h, 1500.0), 0);
    ASSERT_EQ(CameraSetAnalogGainX(h, 4.0f), 0);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 64, 100, 640, 240, 0, 0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);  // nothing was triggered
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_EQ(head.mediaType, CAMERA_MEDIA_TYPE_MONO8);
    EXPECT_EQ(head.width, 640);
    EXPECT_EQ(head.height, 240);
    EXPECT_EQ(head.bytes, 640u * 240u);
    EXPECT_DOUBLE_EQ(head.exposureUs, 1500.0);
    EXPECT_FLOAT_EQ(head.analogGain, 4.0f);
    const uint32_t first = head.frameIndex;
    EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);  // one trigger, one frame

    ASSERT_EQ(CameraSetTriggerCount(h, 3), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(grab(h, &img, &head), 0);
        EXPECT_EQ(head.frameIndex, first + k);
    }
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(CameraClearBuffer(h), 0);
    EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);
    CameraUnInit(h);
}

TEST_F(SimCamera, SoftTriggerNeedsSoftwareModeAndAPlayingCamera) {
    int h = open("R07A1XJ0001", CAMERA_TRIGGER_HARDWARE);
    EXPECT_EQ(CameraSoftTrigger(h), CAMERA_STATUS_NOT_SUPPORTED);
    ASSERT_EQ(CameraSetTriggerMode(h, CAMERA_TRIGGER_SOFTWARE), 0);
    ASSERT_EQ(CameraPause(h), 0);
    EXPECT_EQ(CameraSoftTrigger(h), CAMERA_STATUS_NOT_INITIALIZED);
    int mode = -1;
    ASSERT_EQ(CameraGetTriggerMode(h, &mode), 0);
    EXPECT_EQ(mode, CAMERA_TRIGGER_SOFTWARE);
    EXPECT_EQ(CameraSetTriggerMode(h, 3), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    CameraUnInit(h);
}

TEST_F(SimCamera, ImageBuffersAreCheckedOnProcessAndRelease) {
    int h = open();
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    CameraFrameHead head{};
    unsigned char* raw = nullptr;
    ASSERT_EQ(CameraGetImageBuffer(h, &head, &raw, 2000), 0);
    std::vector<unsigned char> dst(size_t(head.width) * size_t(head.height));
    unsigned char foreign[16] = {};
    EXPECT_EQ(CameraImageProcess(h, foreign, dst.data(), &head), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraImageProcess(h, raw, nullptr, &head), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraReleaseImageBuffer(h, foreign), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraReleaseImageBuffer(h, raw), 0);
    EXPECT_EQ(CameraReleaseImageBuffer(h, raw), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraImageProcess(h, raw, dst.data(), &head), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraGetImageBuffer(h, nullptr, &raw, 0), CAMERA_STATUS_PARAMETER_INVALID);
    CameraUnInit(h);
}

TEST_F(SimCamera, ContinuousModeStreamsWithoutTrigger) {
    int h = open("R07A1XJ0001", CAMERA_TRIGGER_CONTINUOUS);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 256, 64, 0, 0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(grab(h, &img, &head), 0);
    const uint32_t first = head.frameIndex;
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_EQ(head.frameIndex, first + 1);
    ASSERT_EQ(CameraPause(h), 0);
    EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);
    CameraUnInit(h);
}

TEST_F(SimCamera, HardwareTriggersFiredOneByOneAndByTheInternalSource) {
    EXPECT_EQ(SimCameraFireTrigger("R07A1XL0001"), CAMERA_STATUS_NOT_SUPPORTED);  // closed: the trigger is lost
    int h = open("R07A1XL0001", CAMERA_TRIGGER_HARDWARE);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 512, 1920, 128, 0, 0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(SimCameraFireTrigger("R07A1XL0001"), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    const uint32_t first = head.frameIndex;
    ASSERT_EQ(SimCameraFireTrigger("R07A1XL0001"), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_EQ(head.frameIndex, first + 1);
    EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);

    ASSERT_EQ(SimCameraSetTriggerRate("R07A1XL0001", 200.0), 0);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(grab(h, &img, &head), 0);
    ASSERT_EQ(SimCameraSetTriggerRate("R07A1XL0001", 0.0), 0);
    EXPECT_EQ(SimCameraSetTriggerRate("R07A1XL0001", -1.0), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(SimCameraSetTriggerRate("R07A1XL0001", NAN), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);

    ASSERT_EQ(CameraSetTriggerMode(h, CAMERA_TRIGGER_SOFTWARE), 0);
    EXPECT_EQ(SimCameraFireTrigger("R07A1XL0001"), CAMERA_STATUS_NOT_SUPPORTED);
    CameraUnInit(h);
}

// A frame not yet read when the trigger mode changes is dropped, as a real camera restarts its stream: a frame
// a software trigger took must not come out after the switch to hardware trigger as if a trigger had fired.
TEST_F(SimCamera, ATriggerModeChangeDropsTheFramesNotYetRead) {
    ASSERT_EQ(SimCameraSetRateLimit(0), 0);  // every frame readable at once: a wait of 0 finds a queued one
    const char* name = "R07A1XL0001";
    const auto trigger = [&](int h, int mode) {
        return mode == CAMERA_TRIGGER_SOFTWARE ? CameraSoftTrigger(h) : SimCameraFireTrigger(name);
    };
    const struct {
        const char* what;
        int from, to;
    } cases[] = {
        {"software to hardware", CAMERA_TRIGGER_SOFTWARE, CAMERA_TRIGGER_HARDWARE},
        {"hardware to software", CAMERA_TRIGGER_HARDWARE, CAMERA_TRIGGER_SOFTWARE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int h = open(name, c.from);
        ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 128, 32, 0, 0), 0);
        std::vector<unsigned char> img;
        CameraFrameHead head{};
        ASSERT_EQ(trigger(h, c.from), 0);
        ASSERT_EQ(grab(h, &img, &head, 0), 0);  // a queued frame is there at once

        ASSERT_EQ(trigger(h, c.from), 0);
        ASSERT_EQ(trigger(h, c.from), 0);
        ASSERT_EQ(CameraSetTriggerMode(h, c.to), 0);
        EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);

        ASSERT_EQ(trigger(h, c.to), 0);
        ASSERT_EQ(grab(h, &img, &head, 0), 0);
        EXPECT_EQ(head.frameIndex, truthOf(name).frameIndex);  // the new mode's own frame
        EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);
        CameraUnInit(h);
    }
}

// A frame is readable only once exposed and sent over the link; triggers that come while the sensor is busy
// are lost and counted. Lifting the limit delivers as fast as the images are rendered.
TEST_F(SimCamera, DeliveryRateOfARealSensor) {
    using Ms = std::chrono::duration<double, std::milli>;
    const char* name = "R07A1XL0001";
    int h = open(name, CAMERA_TRIGGER_SOFTWARE);
    ASSERT_EQ(CameraSetExposureTime(h, 150000.0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    const double fullFrameMs = 150.0 + 1920.0 * 1200.0 / 115e6 * 1e3;
    EXPECT_GE(Ms(std::chrono::steady_clock::now() - t0).count(), fullFrameMs);

    // A region transfers faster; the exposure stays.
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 512, 1920, 256, 0, 0), 0);
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_GE(Ms(std::chrono::steady_clock::now() - t0).count(), 150.0 + 1920.0 * 256.0 / 115e6 * 1e3);

    // A trigger while the sensor is busy is lost. The exposure is made far longer than two calls in a row
    // take on a loaded machine.
    ASSERT_EQ(CameraSetExposureTime(h, 1000000.0), 0);
    ASSERT_EQ(CameraSetTriggerMode(h, CAMERA_TRIGGER_HARDWARE), 0);
    uint64_t accepted0 = 0, lost0 = 0, accepted = 0, lost = 0;
    ASSERT_EQ(SimCameraGetTriggerCounts(name, &accepted0, &lost0), 0);
    ASSERT_EQ(SimCameraFireTrigger(name), 0);
    EXPECT_EQ(SimCameraFireTrigger(name), CAMERA_STATUS_NOT_SUPPORTED);  // the first is still exposing
    ASSERT_EQ(grab(h, &img, &head), 0);
    const uint32_t first = head.frameIndex;
    ASSERT_EQ(SimCameraFireTrigger(name), 0);  // free again once the frame is out
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_EQ(head.frameIndex, first + 1);
    ASSERT_EQ(SimCameraGetTriggerCounts(name, &accepted, &lost), 0);
    EXPECT_EQ(accepted - accepted0, 2u);
    EXPECT_EQ(lost - lost0, 1u);

    // The internal source fires faster than the sensor delivers: the surplus is lost, the frames come.
    ASSERT_EQ(CameraSetExposureTime(h, 1000.0), 0);
    ASSERT_EQ(SimCameraSetTriggerRate(name, 1000.0), 0);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(grab(h, &img, &head), 0);
    ASSERT_EQ(SimCameraSetTriggerRate(name, 0.0), 0);
    ASSERT_EQ(SimCameraGetTriggerCounts(name, &accepted0, &lost0), 0);
    EXPECT_GT(lost0, lost + 2 * (accepted0 - accepted));

    // Lifted: back-to-back triggers both expose, and a frame is there as soon as it is rendered. A frame of the
    // internal source may still be in transfer: it is cleared first, so the frames taken are the triggers' own.
    ASSERT_EQ(SimCameraSetRateLimit(0), 0);
    ASSERT_EQ(CameraClearBuffer(h), 0);
    ASSERT_EQ(CameraSetExposureTime(h, 150000.0), 0);
    ASSERT_EQ(SimCameraFireTrigger(name), 0);
    ASSERT_EQ(SimCameraFireTrigger(name), 0);
    ASSERT_EQ(grab(h, &img, &head, 0), 0);
    const uint32_t lifted = head.frameIndex;
    ASSERT_EQ(grab(h, &img, &head, 0), 0);
    EXPECT_EQ(head.frameIndex, lifted + 1);
    CameraUnInit(h);

    // The environment sets the limit at every power-up.
    setenv("QUARRIN_CAMERA_RATE_LIMIT", "1", 1);
    ASSERT_EQ(SimCameraReset(), 0);
    h = open(name, CAMERA_TRIGGER_HARDWARE);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 512, 1920, 256, 0, 0), 0);
    ASSERT_EQ(CameraSetExposureTime(h, 1000000.0), 0);
    ASSERT_EQ(SimCameraFireTrigger(name), 0);
    EXPECT_EQ(SimCameraFireTrigger(name), CAMERA_STATUS_NOT_SUPPORTED);
    CameraUnInit(h);
    setenv("QUARRIN_CAMERA_RATE_LIMIT", "0", 1);
    ASSERT_EQ(SimCameraReset(), 0);
    h = open(name, CAMERA_TRIGGER_HARDWARE);
    ASSERT_EQ(CameraSetExposureTime(h, 150000.0), 0);
    ASSERT_EQ(SimCameraFireTrigger(name), 0);
    EXPECT_EQ(SimCameraFireTrigger(name), 0);
    CameraUnInit(h);
    unsetenv("QUARRIN_CAMERA_RATE_LIMIT");
    ASSERT_EQ(SimCameraReset(), 0);
}

TEST_F(SimCamera, DroppedImagesTimeOutAtOnceWhenAsked) {
    int h = open();
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 128, 32, 0, 0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(SimCameraDropImages("R07A1XJ0001", 2, 1), 0);
    ASSERT_EQ(CameraClearBuffer(h), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    EXPECT_EQ(grab(h, &img, &head, 2000), CAMERA_STATUS_TIME_OUT);  // the dropped frame: no 2 s wait
    EXPECT_EQ(grab(h, &img, &head, 2000), CAMERA_STATUS_TIME_OUT);  // the second drop, without a trigger
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    EXPECT_EQ(grab(h, &img, &head), 0);  // drops used up

    ASSERT_EQ(SimCameraDropImages("R07A1XJ0001", 1, 0), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    EXPECT_EQ(grab(h, &img, &head, 20), CAMERA_STATUS_TIME_OUT);  // dropped quietly: the wait runs out
    EXPECT_EQ(SimCameraDropImages("R07A1XJ0001", -1, 0), CAMERA_STATUS_PARAMETER_INVALID);
    CameraUnInit(h);
}

TEST_F(SimCamera, ClosingOrLosingTheDeviceWakesAWaiter) {
    struct Case {
        bool remove;
        int status;
    } cases[] = {{false, CAMERA_STATUS_DEVICE_IS_CLOSED}, {true, CAMERA_STATUS_DEVICE_LOST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove ? "removed" : "closed");
        ASSERT_EQ(SimCameraReset(), 0);
        int h = open("R07A1XK0001", CAMERA_TRIGGER_HARDWARE);
        std::atomic<int> status{1};
        std::thread waiter = waiterAsleepInImageWait(h, 60000, status);
        if (c.remove)
            ASSERT_EQ(SimCameraRemoveDevice("R07A1XK0001"), 0);
        else
            ASSERT_EQ(CameraUnInit(h), 0);
        waiter.join();
        EXPECT_EQ(status.load(), c.status);
        if (c.remove) {
            EXPECT_EQ(CameraUnInit(h), 0);
        }
    }
}

TEST_F(SimCamera, OutputLinesDriveTheLaser) {
    // XJ and XK: lines 1 and 2 (1/1 off, 1/0 level 1, 0/0 level 2); XL: line 3 (1 off, 0 level 1).
    int h = open("R07A1XJ0001");
    double power = -1;
    uint32_t state = 9;
    for (int line = 0; line < 4; ++line) {
        ASSERT_EQ(CameraGetIOState(h, line, &state), 0);
        EXPECT_EQ(state, 1u);
    }
    ASSERT_EQ(SimCameraGetLaserPower("R07A1XJ0001", &power), 0);
    EXPECT_EQ(power, 0.0);
    ASSERT_EQ(CameraSetOutPutIOMode(h, 1, 3), 0);
    ASSERT_EQ(CameraSetOutPutIOMode(h, 2, 3), 0);
    struct Case {
        uint32_t line1, line2;
        double power;
    } cases[] = {{1, 1, 0.0}, {1, 0, 1.0}, {0, 0, 2.0}, {1, 1, 0.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(CameraSetIOState(h, 1, c.line1), 0);
        ASSERT_EQ(CameraSetIOState(h, 2, c.line2), 0);
        ASSERT_EQ(SimCameraGetLaserPower("R07A1XJ0001", &power), 0);
        EXPECT_EQ(power, c.power);
        ASSERT_EQ(SimCameraGetOutputLine("R07A1XJ0001", 2, &state), 0);
        EXPECT_EQ(state, c.line2);
    }
    EXPECT_EQ(CameraSetIOState(h, 4, 0), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetIOState(h, 1, 2), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetOutPutIOMode(h, -1, 3), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);

    int l = open("R07A1XL0001");
    ASSERT_EQ(CameraSetIOState(l, 1, 0), 0);
    ASSERT_EQ(SimCameraGetLaserPower("R07A1XL0001", &power), 0);
    EXPECT_EQ(power, 0.0);
    ASSERT_EQ(CameraSetIOState(l, 3, 0), 0);
    ASSERT_EQ(SimCameraGetLaserPower("R07A1XL0001", &power), 0);
    EXPECT_EQ(power, 1.0);
    CameraUnInit(l);
    // Lines are back to off at the next open.
    CameraUnInit(h);
    h = open("R07A1XJ0001");
    ASSERT_EQ(SimCameraGetLaserPower("R07A1XJ0001", &power), 0);
    EXPECT_EQ(power, 0.0);
    CameraUnInit(h);
}

TEST_F(SimCamera, LineImageMatchesItsTruthAndFollowsTheLaser) {
    int h = open();
    ASSERT_EQ(SimCameraSetScene("R07A1XJ0001", 3), 0); // the straight line
    ASSERT_EQ(CameraSetExposureTime(h, 1000.0), 0);
    ASSERT_EQ(CameraSetAnalogGainX(h, 12.0f), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};

    // Laser off: ambient light and noise only.
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_LT(*std::max_element(img.begin(), img.end()), 40);
    Truth t = truthOf("R07A1XJ0001");
    EXPECT_EQ(t.columns, 1920);
    EXPECT_TRUE(std::all_of(t.valid.begin(), t.valid.end(), [](unsigned char v) { return v == 0; }));

    laserOn(h, 1);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    t = truthOf("R07A1XJ0001");
    EXPECT_EQ(t.frameIndex, head.frameIndex);
    int checked = 0;
    for (int i = 0; i < head.width; i += 7) {
        ASSERT_TRUE(t.valid[size_t(i)]) << i;
        int brightest = 0;
        const double row = lineRowAt(img, head.width, head.height, i, &brightest);
        EXPECT_NEAR(row, t.row[size_t(i)], 0.5) << "column " << i;
        EXPECT_LE(std::fabs(brightest - t.row[size_t(i)]), 1.0) << "column " << i;
        // The truth's 3-D points lie in the XJ working range.
        EXPECT_GT(t.z[size_t(i)], 140.0);
        EXPECT_LT(t.z[size_t(i)], 270.0);
        ++checked;
    }
    EXPECT_GT(checked, 200);
    const double peak1 = img[size_t(std::lround(t.row[960])) * 1920 + 960];

    laserOn(h, 2);  // a stronger laser gives a brighter line
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_GT(img[size_t(std::lround(t.row[960])) * 1920 + 960], peak1 + 50);
    CameraUnInit(h);
}

TEST_F(SimCamera, MirroringAndRegionMoveTheLineAsOnTheSensor) {
    int h = open();
    ASSERT_EQ(SimCameraSetScene("R07A1XJ0001", 3), 0); // the straight line
    laserOn(h, 1);
    ASSERT_EQ(CameraSetExposureTime(h, 1000.0), 0);
    ASSERT_EQ(CameraSetAnalogGainX(h, 12.0f), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    auto shot = [&](int mirrorH, int mirrorV) {
        EXPECT_EQ(CameraSetHardwareMirror(h, 0, mirrorH), 0);
        EXPECT_EQ(CameraSetHardwareMirror(h, 1, mirrorV), 0);
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        EXPECT_EQ(grab(h, &img, &head), 0);
        return truthOf("R07A1XJ0001");
    };
    const Truth plain = shot(0, 0);
    const std::vector<unsigned char> plainImage = img;
    const Truth flippedH = shot(1, 0);
    const Truth flippedV = shot(0, 1);
    for (int i = 0; i < 1920; i += 101) {
        EXPECT_NEAR(flippedH.row[size_t(i)], plain.row[size_t(1919 - i)], 1e-9);
        EXPECT_NEAR(flippedV.row[size_t(i)], 1199.0 - plain.row[size_t(i)], 1e-9);
        int a = 0, b = 0;
        lineRowAt(img, 1920, 1200, i, &a);
        lineRowAt(plainImage, 1920, 1200, i, &b);
        EXPECT_NEAR(a, 1199 - b, 1);  // the image itself is flipped
    }
    EXPECT_NE(std::fabs(plain.row[0] - plain.row[1919]), 0.0);  // tilted: a horizontal flip shows

    // A region cut from the mirrored frame: truth rows shift by its offset.
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 320, 500, 640, 208, 0, 0), 0);
    const Truth region = shot(0, 1);
    ASSERT_EQ(region.columns, 640);
    EXPECT_EQ(head.width, 640);
    EXPECT_EQ(head.height, 208);
    for (int i = 0; i < 640; i += 37) {
        ASSERT_TRUE(region.valid[size_t(i)]);
        EXPECT_NEAR(region.row[size_t(i)], flippedV.row[size_t(320 + i)] - 500.0, 1e-9);
        int brightest = 0;
        EXPECT_NEAR(lineRowAt(img, 640, 208, i, &brightest), region.row[size_t(i)], 0.5);
    }
    // A region that misses the line: no valid column.
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 1920, 64, 0, 0), 0);
    const Truth empty = shot(0, 0);
    EXPECT_TRUE(std::all_of(empty.valid.begin(), empty.valid.begin() + empty.columns, [](unsigned char v) { return v == 0; }));
    CameraUnInit(h);
}

TEST_F(SimCamera, ExposureGainAndGammaShapeTheImage) {
    int h = open();
    ASSERT_EQ(SimCameraSetScene("R07A1XJ0001", 3), 0); // the straight line
    laserOn(h, 1);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 896, 560, 128, 96, 0, 0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    auto peak = [&] {
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        EXPECT_EQ(grab(h, &img, &head), 0);
        return int(*std::max_element(img.begin(), img.end()));
    };
    ASSERT_EQ(CameraSetExposureTime(h, 1000.0), 0);
    ASSERT_EQ(CameraSetAnalogGainX(h, 2.0f), 0);
    const int dim = peak();
    ASSERT_EQ(CameraSetAnalogGainX(h, 8.0f), 0);
    const int brighter = peak();
    EXPECT_GT(brighter, dim * 5 / 2);
    ASSERT_EQ(CameraSetExposureTime(h, 100000.0), 0);
    EXPECT_EQ(peak(), 255);  // saturated
    ASSERT_EQ(CameraSetExposureTime(h, 1000.0), 0);
    ASSERT_EQ(CameraSetAnalogGainX(h, 2.0f), 0);
    ASSERT_EQ(CameraSetGamma(h, 50), 0);  // gamma 0.5 lifts dark values
    EXPECT_GT(peak(), dim + 20);
    CameraUnInit(h);
}

TEST_F(SimCamera, ConcurrentTriggersAndReadersDeliverEveryFrame) {
    int h = open("R07A1XK0001", CAMERA_TRIGGER_HARDWARE);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 64, 32, 0, 0), 0);
    ASSERT_EQ(SimCameraSetTriggerRate("R07A1XK0001", 500.0), 0);
    std::atomic<int> received{0};
    std::thread reader([&] {
        for (int k = 0; k < 40; ++k) {
            CameraFrameHead head{};
            unsigned char* raw = nullptr;
            if (CameraGetImageBuffer(h, &head, &raw, 2000) != 0) continue;
            std::vector<unsigned char> img(size_t(head.width) * size_t(head.height));
            CameraImageProcess(h, raw, img.data(), &head);
            CameraReleaseImageBuffer(h, raw);
            ++received;
        }
    });
    for (int k = 0; k < 20; ++k) {
        SimCameraFireTrigger("R07A1XK0001");
        float t = 0;
        CameraSpecialControl(h, CAMERA_SPECIAL_TEMPERATURE, 0, &t);
        CameraSetExposureTime(h, 500.0 + k);
    }
    reader.join();
    EXPECT_EQ(received.load(), 40);
    ASSERT_EQ(SimCameraSetTriggerRate("R07A1XK0001", 0.0), 0);
    CameraUnInit(h);
}

// A frame still in transfer is cleared by another caller while a reader waits for it: the reader must not
// look at the freed frame when it wakes, and finds the queue empty.
TEST_F(SimCamera, FrameClearedWhileAReaderWaitsForItsTransfer) {
    int h = open();
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 128, 32, 0, 0), 0);
    ASSERT_EQ(CameraSetExposureTime(h, 1000000.0), 0);  // 1 s: the frame is readable only then
    ASSERT_EQ(CameraClearBuffer(h), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    SimCameraClearCallLog();
    std::atomic<int> status{1};
    std::thread waiter = waiterAsleepInImageWait(h, 1500, status);
    ASSERT_EQ(CameraClearBuffer(h), 0);
    waiter.join();
    EXPECT_EQ(status.load(), CAMERA_STATUS_TIME_OUT);
    CameraUnInit(h);
}

// While its settings hold still the sensor draws the next images before their triggers. Whatever changes
// between that drawing and the trigger, the frame delivered is the one the exposure makes: bit for bit the
// frame of a sensor that had the change from the start.
TEST_F(SimCamera, ImagesDrawnAheadAreTheImagesTheExposureMakes) {
    const char* name = "R07A1XJ0001";
    const auto setUp = [&] {
        EXPECT_EQ(SimCameraReset(), 0);
        EXPECT_EQ(SimCameraSetRateLimit(0), 0);
        const int h = open(name);
        // Narrow and full height: quick to draw, and the line crosses it.
        EXPECT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 896, 0, 128, 1200, 0, 0), 0);
        EXPECT_EQ(CameraSetExposureTime(h, 1000.0), 0);
        laserOn(h, 1);
        return h;
    };
    int h = setUp();
    unsigned char factory[136];
    ASSERT_EQ(CameraLoadUserData(h, 0, factory, sizeof factory), 0);
    CameraUnInit(h);

    SimCameraEffects plain{};
    plain.noise = 1.0;
    SimCameraCalibrationError error{};
    error.laserPlane[0] = 0.5;
    const struct {
        const char* what;
        std::function<void(int)> apply;
    } cases[] = {
        {"nothing", [](int) {}},
        {"exposure", [](int h) { EXPECT_EQ(CameraSetExposureTime(h, 1200.0), 0); }},
        {"gain", [](int h) { EXPECT_EQ(CameraSetAnalogGainX(h, 1.25f), 0); }},
        {"gamma", [](int h) { EXPECT_EQ(CameraSetGamma(h, 60), 0); }},
        {"region", [](int h) { EXPECT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 900, 0, 128, 1200, 0, 0), 0); }},
        {"mirror", [](int h) { EXPECT_EQ(CameraSetHardwareMirror(h, 1, 1), 0); }},
        {"laser level", [](int h) { laserOn(h, 2); }},
        {"scene", [&](int) { EXPECT_EQ(SimCameraSetScene(name, 1), 0); }},
        {"scene motion", [&](int) { EXPECT_EQ(SimCameraAdvanceScene(name, 7), 0); }},
        {"effects", [&](int) { EXPECT_EQ(SimCameraSetEffects(name, &plain), 0); }},
        {"calibration error", [&](int) { EXPECT_EQ(SimCameraSetCalibrationError(name, &error), 0); }},
        // Last: it stays in the sensor's memory. Written whole, so that writing it twice is writing it once.
        {"calibration in memory",
         [&](int h) {
             // Plane a, 5 % off: the floor moves. Stored little-endian.
             unsigned char changed[sizeof factory];
             std::memcpy(changed, factory, sizeof changed);
             uint64_t bits = 0;
             for (int i = 7; i >= 0; --i) bits = (bits << 8) | changed[112 + i];
             double a;
             std::memcpy(&a, &bits, sizeof a);
             a *= 1.05;
             std::memcpy(&bits, &a, sizeof bits);
             for (int i = 0; i < 8; ++i) changed[112 + i] = static_cast<unsigned char>(bits >> (8 * i));
             EXPECT_EQ(CameraSaveUserData(h, 0, changed, sizeof changed), 0);
         }},
    };
    struct Shot {
        std::vector<unsigned char> image;
        CameraFrameHead head{};
        Truth truth;
        uint64_t used = 0;
    };
    // Three frames, then the fourth with the change made either before them all or just before its trigger,
    // once the sensor has drawn ahead.
    const auto shoot = [&](const std::function<void(int)>& change, bool fromStart) {
        Shot s;
        const int h = setUp();
        if (fromStart) change(h);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(CameraSoftTrigger(h), 0);
            EXPECT_EQ(grab(h, &s.image, &s.head), 0);
        }
        if (!fromStart) {
            EXPECT_TRUE(waitFor([&] {
                uint64_t used = 0;
                const uint64_t drawn = drawnAhead(name, &used);
                return drawn >= used + 2; // the next two frames are drawn
            }));
            change(h);
        }
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        EXPECT_EQ(grab(h, &s.image, &s.head), 0);
        s.truth = truthOf(name);
        drawnAhead(name, &s.used);
        CameraUnInit(h);
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Shot late = shoot(c.apply, false);
        const Shot early = shoot(c.apply, true);
        EXPECT_EQ(late.head.frameIndex, 3u);
        EXPECT_EQ(late.head.frameIndex, early.head.frameIndex);
        EXPECT_EQ(late.head.width, early.head.width);
        EXPECT_DOUBLE_EQ(late.head.exposureUs, early.head.exposureUs);
        EXPECT_FLOAT_EQ(late.head.analogGain, early.head.analogGain);
        EXPECT_TRUE(late.image == early.image) << "the frame is not the one its exposure makes";
        EXPECT_EQ(late.truth.row, early.truth.row);
        EXPECT_EQ(late.truth.frameIndex, 3u);
        if (std::string(c.what) == "nothing") {
            EXPECT_GE(late.used, 2u); // the frames after the first two came drawn ahead
        }
    }
}

// The sensor draws on threads of its own while it streams; a paused or closed sensor has none.
TEST_F(SimCamera, DrawingThreadsRunOnlyWhileTheSensorStreams) {
    ASSERT_TRUE(waitFor([] { return drawingThreads() == 0; }));
    const int h = open("R07A1XK0001");
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 128, 32, 0, 0), 0);
    EXPECT_EQ(drawingThreads(), 0); // open and playing, yet nothing exposed
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_GT(drawingThreads(), 0);
    ASSERT_EQ(CameraPause(h), 0);
    EXPECT_TRUE(waitFor([] { return drawingThreads() == 0; })) << "paused, still drawing";
    ASSERT_EQ(CameraPlay(h), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    EXPECT_GT(drawingThreads(), 0);
    ASSERT_EQ(CameraUnInit(h), 0);
    EXPECT_TRUE(waitFor([] { return drawingThreads() == 0; })) << "closed, still drawing";
}

// How long the simulation takes to draw an image is no part of the sensor's timing: a frame the sensor has
// sent by the end of a wait is delivered, even by a wait of 0 that begins while it is still being drawn.
TEST_F(SimCamera, AFrameSentByTheDeadlineIsDeliveredWhileStillDrawn) {
    ASSERT_EQ(SimCameraSetRateLimit(0), 0); // sent the moment it is exposed
    const int h = open("R07A1XL0001");
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head, 0), 0); // a full frame: far slower to draw than this call
    EXPECT_EQ(head.height, 1200);
    EXPECT_EQ(grab(h, &img, &head, 0), CAMERA_STATUS_TIME_OUT);
    CameraUnInit(h);
}

// Drawing ahead comes to rest: once the next images are drawn, also after settings changed in between, the
// drawing threads sleep until something happens, however long no trigger comes.
TEST_F(SimCamera, DrawingAheadComesToRest) {
    const char* name = "R07A1XK0001";
    const int h = open(name);
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 128, 32, 0, 0), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(CameraSoftTrigger(h), 0);
        ASSERT_EQ(grab(h, &img, &head), 0);
    }
    const auto settled = [] {
        const std::vector<pid_t> ids = drawingThreadIds();
        return !ids.empty() && std::all_of(ids.begin(), ids.end(), threadAsleep);
    };
    ASSERT_TRUE(waitFor(settled));
    const uint64_t before = drawnAhead(name);
    ASSERT_EQ(CameraSetAnalogGainX(h, 2.0f), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0); // a miss: drawn on demand with the new gain
    ASSERT_EQ(grab(h, &img, &head), 0);
    ASSERT_EQ(CameraSetAnalogGainX(h, 3.0f), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0); // the settings differ from the last exposure's: none drawn ahead
    ASSERT_EQ(grab(h, &img, &head), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0); // steady again: the next ones are drawn ahead
    ASSERT_EQ(grab(h, &img, &head), 0);
    ASSERT_TRUE(waitFor([&] { return drawnAhead(name) >= before + 2; }));
    EXPECT_TRUE(waitFor(settled)) << "the sensor keeps drawing";
    CameraUnInit(h);
}
