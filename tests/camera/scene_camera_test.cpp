// The scene through the camera calls, as the laser SDK and the end-to-end tests see it: trigger, fetch the
// image, read the frame's truth.
#include "sim_fixture.h"

#include "SceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using Truth = SimTruth;

double getDouble(const unsigned char* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void putDouble(unsigned char* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The 17 calibration values: camera matrix, k1 k2 p1 p2 k3, laser plane a b c.
struct Cal {
    double m[9], d[5], plane[3];
};

Cal readCal(int h) {
    unsigned char block[136];
    EXPECT_EQ(CameraLoadUserData(h, 0, block, 136), 0);
    Cal c;
    for (int i = 0; i < 9; ++i) c.m[i] = getDouble(block + 8 * i);
    for (int i = 0; i < 5; ++i) c.d[i] = getDouble(block + 72 + 8 * i);
    for (int i = 0; i < 3; ++i) c.plane[i] = getDouble(block + 112 + 8 * i);
    return c;
}

// The laser SDK's sensor frame, written out: Ra turns the plane normal onto Y, Ta = (0, a/c, 0).
void pose(const Cal& cal, double ra[9], double ta[3]) {
    const double a = cal.plane[0], b = cal.plane[1], c = cal.plane[2];
    double s = std::sqrt(1 + b * b + c * c);
    if (c < 0) s = -s;
    const double vp[3] = {b / s, c / s, -1 / s};
    double k[3] = {1 / s, 0, b / s};
    const double kn = std::sqrt(k[0] * k[0] + k[2] * k[2]);
    k[0] /= kn;
    k[2] /= kn;
    const double th = std::acos(vp[1]), ct = std::cos(th), st = std::sin(th);
    const double w[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) ra[3 * i + j] = (i == j ? ct : 0) + st * w[3 * i + j] + (1 - ct) * k[i] * k[j];
    ta[0] = 0;
    ta[1] = a / c;
    ta[2] = 0;
}

// A truth point back in the camera frame and on to its distorted pixel.
void pixelOf(const Cal& cal, const double p[3], double pc[3], double* u, double* v) {
    double ra[9], ta[3];
    pose(cal, ra, ta);
    const double q[3] = {p[0] - ta[0], p[1] - ta[1], p[2] - ta[2]};
    for (int i = 0; i < 3; ++i) pc[i] = ra[i] * q[0] + ra[3 + i] * q[1] + ra[6 + i] * q[2];
    const double x = pc[0] / pc[2], y = pc[1] / pc[2], r2 = x * x + y * y;
    const double g = 1 + cal.d[0] * r2 + cal.d[1] * r2 * r2 + cal.d[4] * r2 * r2 * r2;
    *u = cal.m[0] * (x * g + 2 * cal.d[2] * x * y + cal.d[3] * (r2 + 2 * x * x)) + cal.m[2];
    *v = cal.m[4] * (y * g + cal.d[2] * (r2 + 2 * y * y) + 2 * cal.d[3] * x * y) + cal.m[5];
}

class SceneCamera : public SimCamera {
protected:
    // The geometry and the line's optics alone: every effect off.
    static void plain(const char* name) {
        const SimCameraEffects none{0, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(SimCameraSetEffects(name, &none), 0);
    }
    // Opened as the laser SDK sets a sensor up on Linux: both mirrors on, its gain, 1 ms, laser on.
    int openLikeSdk(const char* name) {
        const int h = open(name);
        EXPECT_EQ(CameraSetHardwareMirror(h, 1, 1), 0);
        EXPECT_EQ(CameraSetHardwareMirror(h, 0, 1), 0);
        EXPECT_EQ(CameraSetAnalogGainX(h, std::string(name).find("XK") != std::string::npos ? 1.25f : 16.0f), 0);
        EXPECT_EQ(CameraSetExposureTime(h, 1000.0), 0);
        laser(h, name, 1);
        return h;
    }
    static void laser(int h, const char* name, int level) {
        if (std::string(name).find("XL") != std::string::npos) {
            EXPECT_EQ(CameraSetIOState(h, 3, level ? 0u : 1u), 0);
        } else {
            const uint32_t states[3][2] = {{1, 1}, {1, 0}, {0, 0}};
            EXPECT_EQ(CameraSetIOState(h, 1, states[level][0]), 0);
            EXPECT_EQ(CameraSetIOState(h, 2, states[level][1]), 0);
        }
    }
    Truth shoot(int h, const char* name, std::vector<unsigned char>* img, CameraFrameHead* head) {
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        EXPECT_EQ(grab(h, img, head), 0);
        return truthOf(name);
    }
};

TEST_F(SceneCamera, EveryModelImagesItsStoredCalibrationWithTruth) {
    const struct {
        const char* name;
        double zMin, zMax;
    } models[] = {{"R07A1XJ0001", 140, 270}, {"R07A1XK0001", 300, 700}, {"R07A1XL0001", 500, 3000}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.name);
        plain(m.name);
        const int h = openLikeSdk(m.name);
        const Cal cal = readCal(h);
        std::vector<unsigned char> img;
        CameraFrameHead head{};
        int gaps = 0, checked = 0, lineLike = 0;
        for (int frame = 0; frame < 3; ++frame) {
            const Truth t = shoot(h, m.name, &img, &head);
            ASSERT_EQ(t.columns, 1920);
            EXPECT_EQ(t.frameIndex, head.frameIndex);
            ASSERT_GT(t.count(), 1000);
            gaps += 1920 - t.count();
            const double a = cal.plane[0], b = cal.plane[1], c = cal.plane[2];
            for (int i = 0; i < 1920; i += 3) {
                if (!t.valid[size_t(i)]) continue;
                const double p[3] = {t.x[size_t(i)], t.y[size_t(i)], t.z[size_t(i)]};
                double pc[3], u, v;
                pixelOf(cal, p, pc, &u, &v);
                EXPECT_NEAR(pc[2], a + b * pc[0] + c * pc[1], 1e-6 * a);
                EXPECT_NEAR(u, i, 1e-6);
                EXPECT_NEAR(v, t.row[size_t(i)], 1e-6);
                EXPECT_GE(p[2], m.zMin);
                EXPECT_LE(p[2], m.zMax);
                // The image is bright at the truth row and dark well away from it (steep, grazing faces
                // of the objects are dimmer and spread over more rows).
                const int j = int(std::lround(t.row[size_t(i)]));
                ++checked;
                if (img[size_t(j) * 1920 + i] > 90 && (j < 30 || img[size_t(j - 30) * 1920 + i] < 40)) ++lineLike;
            }
        }
        EXPECT_GT(lineLike, checked * 95 / 100);
        // Shadows and occlusions of the objects leave columns without a line.
        EXPECT_GT(gaps, 0);
        CameraUnInit(h);
    }
}

TEST_F(SceneCamera, ScenesMoveOrStandStill) {
    const char* name = "R07A1XJ0001";
    const int h = openLikeSdk(name);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    auto profile = [&](int frames) {
        Truth t;
        for (int k = 0; k < frames; ++k) t = shoot(h, name, &img, &head);
        return t;
    };
    const Truth first = profile(1);
    const Truth later = profile(12);
    int moved = 0;
    for (int i = 0; i < 1920; ++i)
        if (first.valid[size_t(i)] != later.valid[size_t(i)] || std::fabs(first.z[size_t(i)] - later.z[size_t(i)]) > 1.0)
            ++moved;
    EXPECT_GT(moved, 50);

    ASSERT_EQ(SimCameraSetScene(name, 1), 0);
    const Truth floorA = profile(1);
    const Truth floorB = profile(5);
    EXPECT_EQ(floorA.count(), 1920);
    EXPECT_EQ(floorA.row, floorB.row);
    EXPECT_NEAR(floorA.z[0], floorA.z[1919], 1e-6);

    // Scenes that do not exist are refused and change nothing.
    for (int bad : {-1, 8, 1000}) EXPECT_EQ(SimCameraSetScene(name, bad), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(profile(1).row, floorA.row);
    EXPECT_EQ(SimCameraSetScene("R07A1XJ9999", 1), CAMERA_STATUS_NO_DEVICE_FOUND);
    CameraUnInit(h);
}

TEST_F(SceneCamera, RegionMirrorsAndLaserLevelActOnTheImage) {
    const char* name = "R07A1XL0001";
    plain(name);
    const int h = openLikeSdk(name);
    ASSERT_EQ(SimCameraSetScene(name, 2), 0); // static: frames differ only by noise
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    const Truth full = shoot(h, name, &img, &head);
    ASSERT_EQ(full.count(), 1920);

    // A region follows the same line, rows shifted by its offset.
    const int row0 = int(full.row[960]) - 100;
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 512, row0, 896, 256, 0, 0), 0);
    const Truth roi = shoot(h, name, &img, &head);
    ASSERT_EQ(roi.columns, 896);
    ASSERT_EQ(head.height, 256);
    int inside = 0;
    for (int i = 0; i < 896; ++i) {
        const double r = full.row[size_t(512 + i)] - row0;
        ASSERT_EQ(roi.valid[size_t(i)] != 0, r >= -0.5 && r <= 255.5) << i;
        if (!roi.valid[size_t(i)]) continue;
        ++inside;
        EXPECT_NEAR(roi.row[size_t(i)], r, 1e-9);
        EXPECT_GT(img[size_t(std::lround(r)) * 896 + i], 90);
    }
    EXPECT_GT(inside, 300);

    // Mirrors off: the calibrated frame arrives flipped both ways.
    ASSERT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 0, 0, 1920, 1200, 0, 0), 0);
    ASSERT_EQ(CameraSetHardwareMirror(h, 0, 0), 0);
    ASSERT_EQ(CameraSetHardwareMirror(h, 1, 0), 0);
    const Truth flipped = shoot(h, name, &img, &head);
    for (int i = 0; i < 1920; i += 10) {
        EXPECT_NEAR(flipped.row[size_t(1919 - i)], 1199.0 - full.row[size_t(i)], 1e-9);
        EXPECT_DOUBLE_EQ(flipped.x[size_t(1919 - i)], full.x[size_t(i)]);
    }

    // Laser off: no line and no truth.
    laser(h, name, 0);
    const Truth dark = shoot(h, name, &img, &head);
    EXPECT_EQ(dark.count(), 0);
    EXPECT_LT(*std::max_element(img.begin(), img.end()), 40);
    CameraUnInit(h);
}

// A buffer the reader gives back carries the next frame: a sensor streaming at its rate allocates no image
// memory in steady state. A buffer still lent is never written.
TEST_F(SceneCamera, ReleasedBuffersCarryTheNextFrames) {
    const char* name = "R07A1XJ0001";
    const int h = openLikeSdk(name);
    ASSERT_EQ(CameraSetTriggerMode(h, CAMERA_TRIGGER_SOFTWARE), 0);
    auto take = [&](CameraFrameHead* head) {
        unsigned char* raw = nullptr;
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        EXPECT_EQ(CameraGetImageBuffer(h, head, &raw, 2000), 0);
        return raw;
    };
    CameraFrameHead a{}, b{}, c{};
    unsigned char* first = take(&a);
    ASSERT_NE(first, nullptr);
    const std::vector<unsigned char> kept(first, first + a.bytes);
    unsigned char* held = take(&b); // while the first is still lent
    EXPECT_NE(held, first);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), first)) << "a lent buffer was written";
    ASSERT_EQ(CameraReleaseImageBuffer(h, first), 0);
    unsigned char* again = take(&c);
    EXPECT_EQ(again, first);
    EXPECT_EQ(c.frameIndex, b.frameIndex + 1);
    std::vector<unsigned char> last(size_t(c.bytes));
    int w = 0, ht = 0;
    ASSERT_EQ(SimCameraGetLastFrame(name, int(last.size()), last.data(), &w, &ht, nullptr), 0);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), again)) << "the reused buffer holds the new frame";
    EXPECT_EQ(CameraReleaseImageBuffer(h, held), 0);
    EXPECT_EQ(CameraReleaseImageBuffer(h, again), 0);
    CameraUnInit(h);
}

// A new calibration written into the sensor's memory is what the next image shows; a broken one falls back
// to the backup copy, as the laser SDK's own read does.
TEST_F(SceneCamera, ImagesFollowTheCalibrationInUserData) {
    const char* name = "R07A1XK0001";
    const int h = openLikeSdk(name);
    ASSERT_EQ(SimCameraSetScene(name, 1), 0);
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    const Truth before = shoot(h, name, &img, &head);

    unsigned char block[832];
    ASSERT_EQ(CameraLoadUserData(h, 0, block, 832), 0);
    ASSERT_EQ(CameraSaveUserData(h, 16384, block, 832), 0); // the backup the SDK keeps
    unsigned char changed[832];
    std::memcpy(changed, block, sizeof changed);
    putDouble(changed + 112, getDouble(block + 112) * 1.05); // plane a: the floor moves
    ASSERT_EQ(CameraSaveUserData(h, 0, changed, 832), 0);
    const Truth after = shoot(h, name, &img, &head);
    ASSERT_EQ(after.count(), 1920);
    EXPECT_GT(std::fabs(after.row[960] - before.row[960]), 1.0);
    const Cal cal = readCal(h);
    double pc[3], u, v;
    const double p[3] = {after.x[960], after.y[960], after.z[960]};
    pixelOf(cal, p, pc, &u, &v);
    EXPECT_NEAR(v, after.row[960], 1e-6);

    putDouble(changed + 8, std::nan("")); // primary unusable: the backup (the old block) is imaged
    ASSERT_EQ(CameraSaveUserData(h, 0, changed, 832), 0);
    const Truth repaired = shoot(h, name, &img, &head);
    EXPECT_EQ(repaired.row, before.row);
    CameraUnInit(h);
}

// A sensor streaming a moving scene draws each frame on what it traced for the last one. Whatever came before,
// every frame must be, bit for bit, the one a sensor that draws only that frame delivers: image, truth, flags and
// other lines, through consecutive frames, jumps, region and mirror changes, a dark frame, another scene and
// another strength of glints. A region works out only what it shows, yet shows what the full frame shows there.
TEST(SceneStream, EveryFrameIsTheFrameDrawnAlone) {
    struct Step {
        uint64_t frame;
        int scene;
        int roiX, width, height; // a region's rows are cut around the line
        bool mirrored;
        double level, glints;
    };
    const Step kSteps[] = {
        {0, 0, 0, 1920, 1200, true, 1, 1},    {1, 0, 0, 1920, 1200, true, 1, 1},
        {2, 0, 0, 1920, 256, true, 1, 1},     {3, 0, 600, 640, 256, true, 1, 1},
        {4, 0, 0, 1920, 1200, false, 1, 1},   {5, 0, 0, 1920, 1200, true, 0, 1},
        {6, 0, 0, 1920, 1200, true, 1, 1},    {7, 0, 0, 1920, 1200, true, 1, 1},
        {8, 6, 0, 1920, 1200, true, 1, 1},    {9, 6, 200, 640, 1200, true, 1, 1},
        {10, 6, 0, 1920, 1200, true, 1, 0},   {11, 6, 0, 1920, 1200, true, 1, 0},
        {12, 6, 0, 1920, 1200, true, 1, 1},   {13, 6, 0, 1920, 1200, true, 1, 1},
        {14, 0, 0, 1920, 1200, true, 1, 1},   {15, 0, 0, 1920, 1200, true, 1, 1},
        {90, 0, 0, 1920, 1200, true, 1, 1},   {91, 0, 0, 1920, 1200, true, 1, 1},
        {92, 0, 0, 1920, 1200, true, 1, 1},   {140, 6, 0, 1920, 1200, true, 1, 1},
        {141, 6, 0, 1920, 1200, true, 1, 1},  {142, 6, 0, 1920, 1200, true, 1, 1},
        // Jumps over which objects that hid part of the line pass beyond the plane.
        {259, 0, 0, 1920, 1200, true, 1, 1},  {339, 0, 0, 1920, 1200, true, 1, 1},
        {287, 6, 0, 1920, 1200, true, 1, 1},  {367, 6, 0, 1920, 1200, true, 1, 1},
        // Frames in which the edge of what hides the line moves between two neighbouring rays of the fan.
        {2, 6, 0, 1920, 1200, true, 1, 1},    {3, 6, 0, 1920, 1200, true, 1, 1},
        {284, 6, 0, 1920, 1200, true, 1, 1},  {285, 6, 0, 1920, 1200, true, 1, 1},
        {286, 6, 0, 1920, 1200, true, 1, 1},  {287, 6, 0, 1920, 1200, true, 1, 1},
    };
    auto sameBits = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
    };
    for (const char* name : {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"}) {
        qcam::SceneFrameGenerator streaming(name);
        int lineRow = 600; // regions are cut around the line of the last full frame
        for (const Step& s : kSteps) {
            SCOPED_TRACE(std::string(name) + " frame " + std::to_string(s.frame));
            qcam::FrameRequest r;
            r.roiX = s.roiX;
            r.roiY = s.height < 1200 ? std::min(1200 - s.height, std::max(0, lineRow - s.height / 2)) : 0;
            r.width = s.width;
            r.height = s.height;
            r.mirrorHorizontal = r.mirrorVertical = s.mirrored;
            r.analogGain = std::string(name).find("XK") != std::string::npos ? 1.25f : 16.0f;
            r.laserPower = s.level;
            r.scene = s.scene;
            r.frameIndex = s.frame;
            r.noiseSeed = 5;
            r.simulation.effects.glints = s.glints;
            std::vector<unsigned char> image(size_t(s.width) * size_t(s.height)), alone(image.size());
            qcam::FrameTruth t, u;
            streaming.render(r, image.data(), &t);
            qcam::SceneFrameGenerator(name).render(r, alone.data(), &u);
            EXPECT_TRUE(image == alone);
            EXPECT_TRUE(sameBits(t.row, u.row) && sameBits(t.x, u.x) && sameBits(t.y, u.y) && sameBits(t.z, u.z));
            EXPECT_TRUE(t.valid == u.valid && t.flags == u.flags && sameBits(t.others, u.others));
            if (s.level > 0) {
                EXPECT_GT(std::count(t.valid.begin(), t.valid.end(), 1), s.width / 3);
            }
            if (s.width < 1920 || s.height < 1200) {
                // A region is the same window of the full frame, glare from beyond its edges included.
                qcam::FrameRequest fr = r;
                fr.roiX = fr.roiY = 0;
                fr.width = 1920;
                fr.height = 1200;
                std::vector<unsigned char> full(size_t(1920) * 1200);
                qcam::SceneFrameGenerator(name).render(fr, full.data(), nullptr);
                int differ = 0;
                for (int y = 0; y < s.height; ++y)
                    for (int x = 0; x < s.width; ++x)
                        differ += image[size_t(y) * size_t(s.width) + size_t(x)] !=
                                  full[size_t(r.roiY + y) * 1920 + size_t(r.roiX + x)];
                EXPECT_EQ(differ, 0);
            }
            if (s.width == 1920 && s.height == 1200 && t.valid[960]) lineRow = int(t.row[960]);
        }
    }
}

} // namespace
