// The simulated sensor's scene renderer: its images against its own ground truth, and the truth against
// an independent camera model written here.
#include "SceneRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using qcam::FrameRequest;
using qcam::FrameTruth;
using qcam::SceneCalibration;
using qcam::SceneFrameGenerator;

constexpr int kUserDataSize = 32768;

void putDouble(unsigned char* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void writeBlock(const SceneCalibration& c, unsigned char* block) {
    std::memset(block, 0, 832);
    for (int i = 0; i < 9; ++i) putDouble(block + 8 * i, c.cameraMatrix[i]);
    for (int i = 0; i < 5; ++i) putDouble(block + 72 + 8 * i, c.distortion[i]);
    for (int i = 0; i < 3; ++i) putDouble(block + 112 + 8 * i, c.laserPlane[i]);
    std::strcpy(reinterpret_cast<char*>(block + 800), "2026-12-14 09:30");
}

// A calibration unlike the built-in one, so that the tests show the stored block is what gets imaged.
SceneCalibration storedCalibration(const std::string& name) {
    SceneCalibration c = SceneFrameGenerator::defaultCalibration(name);
    c.cameraMatrix[0] += 13.0;
    c.cameraMatrix[2] += 4.5;
    c.cameraMatrix[5] -= 7.25;
    c.distortion[0] = -0.11;
    c.distortion[2] = 0.0009;
    c.laserPlane[1] = -0.004;
    c.laserPlane[0] *= 1.01;
    return c;
}

struct Model {
    const char* name;
    float gain; // what the laser SDK sets at connect
    double zMin, zMax;
};
const Model kModels[] = {
    {"R07A1XJ0001", 16.0f, 140.0, 270.0},
    {"R07A1XK0001", 1.25f, 300.0, 700.0},
    {"R07A1XL0001", 16.0f, 500.0, 3000.0},
};

// Camera model of the sensor, written out independently of the renderer.
void toPixel(const SceneCalibration& c, const double pc[3], double* u, double* v) {
    const double x = pc[0] / pc[2], y = pc[1] / pc[2];
    const double k1 = c.distortion[0], k2 = c.distortion[1], p1 = c.distortion[2], p2 = c.distortion[3],
                 k3 = c.distortion[4];
    const double r2 = x * x + y * y;
    const double g = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    *u = c.cameraMatrix[0] * (x * g + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)) + c.cameraMatrix[2];
    *v = c.cameraMatrix[4] * (y * g + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y) + c.cameraMatrix[5];
}

// Sensor frame -> camera frame with the pose the renderer reports (a rotation: its inverse is its transpose).
void toCamera(const SceneFrameGenerator& g, const double p[3], double pc[3]) {
    const double* r = g.rotation();
    const double* t = g.translation();
    const double q[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    for (int i = 0; i < 3; ++i) pc[i] = r[i] * q[0] + r[3 + i] * q[1] + r[6 + i] * q[2];
}

class SceneRendererTest : public ::testing::Test {
protected:
    FrameRequest request(const Model& m, int scene, uint64_t frame = 0) {
        userData_.assign(kUserDataSize, 0);
        cal_ = storedCalibration(m.name);
        writeBlock(cal_, userData_.data());
        FrameRequest r;
        current_ = m.name;
        r.analogGain = m.gain;
        r.exposureUs = 1000.0;
        r.laserPower = 1.0;
        r.mirrorHorizontal = true; // the orientation the calibration holds for
        r.mirrorVertical = true;
        r.scene = scene;
        r.frameIndex = frame;
        r.noiseSeed = 77;
        r.userData = userData_.data();
        r.userDataSize = kUserDataSize;
        return r;
    }
    // One device per model, as the registry holds them.
    SceneFrameGenerator& gen() {
        std::unique_ptr<SceneFrameGenerator>& g = devices_[current_];
        if (!g) g.reset(new SceneFrameGenerator(current_));
        return *g;
    }
    std::vector<unsigned char> render(const FrameRequest& r, FrameTruth* truth) {
        std::vector<unsigned char> img(size_t(r.width) * size_t(r.height), 0xCD);
        gen().render(r, img.data(), truth);
        return img;
    }
    static int countValid(const FrameTruth& t) { return int(std::count(t.valid.begin(), t.valid.end(), 1)); }

    std::map<std::string, std::unique_ptr<SceneFrameGenerator>> devices_;
    std::string current_;
    std::vector<unsigned char> userData_;
    SceneCalibration cal_;
};

// Every model and scene: the image's line sits where the truth says, to a fraction of a pixel.
TEST_F(SceneRendererTest, LineCentreMatchesTruthRow) {
    for (const Model& m : kModels) {
        for (int scene = 0; scene < SceneFrameGenerator::kStraightLine; ++scene) {
            SCOPED_TRACE(std::string(m.name) + " scene " + std::to_string(scene));
            FrameTruth t;
            const FrameRequest r = request(m, scene, 40);
            const std::vector<unsigned char> img = render(r, &t);
            ASSERT_EQ(t.row.size(), size_t(r.width));
            int checked = 0;
            double worst = 0.0, sum = 0.0;
            for (int i = 2; i + 2 < r.width; ++i) {
                // Away from corners and steep faces, where the line's centre is a matter of definition.
                bool smooth = true;
                for (int k = -2; k <= 2; ++k)
                    smooth = smooth && t.valid[size_t(i + k)] && std::fabs(t.row[size_t(i + k)] - t.row[size_t(i)]) < 1.0;
                if (!smooth) continue;
                if (t.row[size_t(i)] < 10 || t.row[size_t(i)] > r.height - 11) continue;
                int best = 0;
                for (int j = 1; j < r.height; ++j)
                    if (img[size_t(j) * r.width + i] > img[size_t(best) * r.width + i]) best = j;
                const int peak = img[size_t(best) * r.width + i];
                ASSERT_GT(peak, 60) << "column " << i;
                EXPECT_LE(std::fabs(best - t.row[size_t(i)]), 1.5) << "column " << i;
                // Background-corrected centre of the rows around the peak.
                auto px = [&](int j) { return double(img[size_t(std::min(std::max(j, 0), r.height - 1)) * r.width + i]); };
                double bg = 0;
                for (int k = 12; k < 20; ++k) bg += px(best - k) + px(best + k);
                bg /= 16;
                double s = 0, sm = 0;
                for (int j = best - 8; j <= best + 8; ++j) {
                    const double w = std::max(0.0, px(j) - bg);
                    s += w;
                    sm += w * j;
                }
                const double err = std::fabs(sm / s - t.row[size_t(i)]);
                worst = std::max(worst, err);
                sum += err;
                ++checked;
            }
            ASSERT_GT(checked, r.width / 2);
            EXPECT_LT(sum / checked, 0.05);
            EXPECT_LT(worst, 0.35); // single columns: noise
        }
    }
}

// The truth lies on the stored laser plane, inside the model's range, and images back to its pixel.
TEST_F(SceneRendererTest, TruthPointsLieOnPlaneInRangeAndProjectToTheirPixel) {
    for (const Model& m : kModels) {
        for (uint64_t frame : {0u, 25u, 70u, 140u}) {
            SCOPED_TRACE(std::string(m.name) + " frame " + std::to_string(frame));
            FrameTruth t;
            const FrameRequest r = request(m, SceneFrameGenerator::kMovingObjects, frame);
            render(r, &t);
            ASSERT_GT(countValid(t), r.width / 2);
            EXPECT_DOUBLE_EQ(gen().zRangeMin(), m.zMin);
            EXPECT_DOUBLE_EQ(gen().zRangeMax(), m.zMax);
            const double a = cal_.laserPlane[0], b = cal_.laserPlane[1], c = cal_.laserPlane[2];
            const double s = std::sqrt(1 + b * b + c * c);
            for (int i = 0; i < r.width; ++i) {
                if (!t.valid[size_t(i)]) continue;
                const double p[3] = {t.x[size_t(i)], t.y[size_t(i)], t.z[size_t(i)]};
                // Every plane point has the same sensor Y.
                EXPECT_NEAR(p[1], a / c - a / s, 1e-6);
                EXPECT_GE(p[2], m.zMin);
                EXPECT_LE(p[2], m.zMax);
                double pc[3];
                toCamera(gen(), p, pc);
                EXPECT_NEAR(pc[2], a + b * pc[0] + c * pc[1], 1e-6 * a) << "column " << i;
                double u, v;
                toPixel(cal_, pc, &u, &v);
                EXPECT_NEAR(u, i, 1e-6);
                EXPECT_NEAR(v, t.row[size_t(i)], 1e-6);
            }
        }
    }
}

// The pose is the laser SDK's: for the plane (100, 0, 1) a 45 degree turn about X and Ta = (0, 100, 0).
TEST_F(SceneRendererTest, SensorPoseOfAKnownPlane) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kBareFloor);
    cal_.laserPlane[0] = 100.0;
    cal_.laserPlane[1] = 0.0;
    cal_.laserPlane[2] = 1.0;
    writeBlock(cal_, userData_.data());
    FrameTruth t;
    render(r, &t);
    const double h = std::sqrt(0.5);
    const double expected[9] = {1, 0, 0, 0, h, -h, 0, h, h};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(gen().rotation()[i], expected[i], 1e-12) << i;
    EXPECT_NEAR(gen().translation()[0], 0.0, 1e-12);
    EXPECT_NEAR(gen().translation()[1], 100.0, 1e-12);
    EXPECT_NEAR(gen().translation()[2], 0.0, 1e-12);
}

TEST_F(SceneRendererTest, ObjectsMoveWhileFloorAndTiltedPlaneStayPut) {
    const Model& m = kModels[0];
    auto truthAt = [&](int scene, uint64_t frame) {
        FrameTruth t;
        render(request(m, scene, frame), &t);
        return t;
    };
    int changed = 0;
    const FrameTruth a = truthAt(SceneFrameGenerator::kMovingObjects, 10);
    const FrameTruth b = truthAt(SceneFrameGenerator::kMovingObjects, 60);
    for (size_t i = 0; i < a.z.size(); ++i)
        if (a.valid[i] != b.valid[i] || std::fabs(a.z[i] - b.z[i]) > 1.0) ++changed;
    EXPECT_GT(changed, 100);
    // The motion repeats with its period.
    const FrameTruth c = truthAt(SceneFrameGenerator::kMovingObjects, 10 + gen().motionPeriodFrames());
    EXPECT_EQ(a.valid, c.valid);
    for (size_t i = 0; i < a.z.size(); ++i) EXPECT_NEAR(a.z[i], c.z[i], 1e-6);

    for (int scene : {int(SceneFrameGenerator::kBareFloor), int(SceneFrameGenerator::kTiltedPlane)}) {
        const FrameTruth p = truthAt(scene, 3), q = truthAt(scene, 300);
        EXPECT_EQ(p.valid, q.valid);
        EXPECT_EQ(p.row, q.row);
        EXPECT_EQ(countValid(p), int(p.valid.size()));
    }
    // The tilted plane's height changes across the profile, the floor's does not.
    const FrameTruth floor = truthAt(SceneFrameGenerator::kBareFloor, 0);
    const FrameTruth tilted = truthAt(SceneFrameGenerator::kTiltedPlane, 0);
    EXPECT_NEAR(floor.z.front(), floor.z.back(), 1e-6);
    EXPECT_GT(std::fabs(tilted.z.front() - tilted.z.back()), 0.2 * (m.zMax - m.zMin));
}

// Just before the block reaches the plane (the end of each motion period) nothing in the plane but the floor
// is lit, yet the block, between the plane and the camera, hides a stretch of the floor's line.
TEST_F(SceneRendererTest, ObjectsBetweenPlaneAndCameraHideTheLine) {
    const Model& m = kModels[0];
    FrameRequest floorReq = request(m, SceneFrameGenerator::kBareFloor);
    floorReq.roiY = 400; // the rows the line runs in
    floorReq.height = 500;
    FrameTruth floor;
    render(floorReq, &floor);
    ASSERT_EQ(countValid(floor), floorReq.width);
    const double floorZ = floor.z[960];
    bool occluded = false;
    for (uint64_t frame = 250; frame < 275 && !occluded; frame += 4) {
        FrameRequest r = floorReq;
        r.scene = SceneFrameGenerator::kMovingObjects;
        r.frameIndex = frame;
        FrameTruth t;
        render(r, &t);
        bool onlyFloor = true;
        int gap = 0, longest = 0;
        for (size_t i = 0; i < t.valid.size(); ++i) {
            if (t.valid[i]) {
                onlyFloor = onlyFloor && std::fabs(t.z[i] - floorZ) < 1e-6;
                gap = 0;
            } else {
                longest = std::max(longest, ++gap);
            }
        }
        occluded = onlyFloor && longest >= 50 && countValid(t) > floorReq.width / 2;
    }
    EXPECT_TRUE(occluded);
}

TEST_F(SceneRendererTest, LaserOffGivesNoLine) {
    FrameRequest r = request(kModels[1], SceneFrameGenerator::kMovingObjects);
    r.laserPower = 0.0;
    FrameTruth t;
    const std::vector<unsigned char> img = render(r, &t);
    EXPECT_EQ(countValid(t), 0);
    EXPECT_LT(*std::max_element(img.begin(), img.end()), 40);
}

TEST_F(SceneRendererTest, BrightnessFollowsExposureGainAndLevel) {
    auto peakAt = [&](double exposureUs, float gain, double level) {
        FrameRequest r = request(kModels[0], SceneFrameGenerator::kBareFloor);
        r.exposureUs = exposureUs;
        r.analogGain = gain;
        r.laserPower = level;
        FrameTruth t;
        const std::vector<unsigned char> img = render(r, &t);
        const int col = r.width / 2;
        int peak = 0;
        for (int j = 0; j < r.height; ++j) peak = std::max<int>(peak, img[size_t(j) * r.width + col]);
        return peak;
    };
    const int moderate = peakAt(1000, 16, 1);
    EXPECT_GT(moderate, 100);
    EXPECT_LT(moderate, 230);
    EXPECT_LT(peakAt(500, 16, 1), moderate);
    EXPECT_LT(peakAt(1000, 8, 1), moderate);
    EXPECT_GT(peakAt(1000, 16, 2), moderate);
    EXPECT_EQ(peakAt(20000, 16, 1), 255); // over-exposed: the line saturates

    // At long exposure the whole line core saturates, and the background stays dark.
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kMovingObjects);
    r.exposureUs = 20000;
    FrameTruth t;
    const std::vector<unsigned char> img = render(r, &t);
    int saturated = 0;
    for (int i = 0; i < r.width; ++i) {
        if (!t.valid[size_t(i)]) continue;
        const int j = int(std::lround(t.row[size_t(i)]));
        if (img[size_t(j) * r.width + i] == 255) ++saturated;
    }
    EXPECT_GT(saturated, countValid(t) * 9 / 10);
    EXPECT_LT(img[size_t(20) * r.width + 20], 100);
}

TEST_F(SceneRendererTest, RegionIsTheSameWindowOfTheFullFrame) {
    for (bool mirror : {true, false}) {
        FrameRequest full = request(kModels[2], SceneFrameGenerator::kMovingObjects, 33);
        full.mirrorHorizontal = mirror;
        full.mirrorVertical = mirror;
        FrameTruth tf, tr;
        const std::vector<unsigned char> a = render(full, &tf);
        FrameRequest roi = full;
        roi.roiX = 640;
        roi.roiY = mirror ? 600 : full.sensorHeight - 600 - 256; // where the line runs
        roi.width = 704;
        roi.height = 256;
        const std::vector<unsigned char> b = render(roi, &tr);
        int diff = 0;
        for (int j = 0; j < roi.height; ++j)
            for (int i = 0; i < roi.width; ++i)
                if (b[size_t(j) * roi.width + i] != a[size_t(j + roi.roiY) * full.width + i + roi.roiX]) ++diff;
        EXPECT_EQ(diff, 0);
        int inside = 0;
        for (int i = 0; i < roi.width; ++i) {
            const size_t f = size_t(i + roi.roiX);
            const bool in = tf.valid[f] && tf.row[f] - roi.roiY >= -0.5 && tf.row[f] - roi.roiY <= roi.height - 0.5;
            ASSERT_EQ(tr.valid[size_t(i)] != 0, in) << "column " << i;
            if (!in) continue;
            ++inside;
            EXPECT_DOUBLE_EQ(tr.row[size_t(i)], tf.row[f] - roi.roiY);
            EXPECT_DOUBLE_EQ(tr.z[size_t(i)], tf.z[f]);
        }
        EXPECT_GT(inside, 100);
    }
}

TEST_F(SceneRendererTest, MirroringFlipsImageAndTruth) {
    FrameRequest base = request(kModels[0], SceneFrameGenerator::kMovingObjects, 12);
    base.roiX = 320; // an off-centre region: the camera mirrors the frame, then cuts the region
    base.roiY = 100;
    base.width = 1280;
    base.height = 1000;
    FrameTruth t0;
    const std::vector<unsigned char> a = render(base, &t0);
    const int W = base.width, H = base.height;

    FrameRequest hr = base;
    hr.mirrorHorizontal = false;
    hr.roiX = base.sensorWidth - base.roiX - W;
    FrameTruth th;
    const std::vector<unsigned char> h = render(hr, &th);
    FrameRequest vr = base;
    vr.mirrorVertical = false;
    vr.roiY = base.sensorHeight - base.roiY - H;
    FrameTruth tv;
    const std::vector<unsigned char> v = render(vr, &tv);

    int diffH = 0, diffV = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const unsigned char p = a[size_t(j) * W + i];
            if (h[size_t(j) * W + (W - 1 - i)] != p) ++diffH;
            if (v[size_t(H - 1 - j) * W + i] != p) ++diffV;
        }
    EXPECT_EQ(diffH, 0);
    EXPECT_EQ(diffV, 0);
    ASSERT_GT(countValid(t0), W / 2);
    for (int i = 0; i < W; ++i) {
        const size_t m = size_t(W - 1 - i);
        ASSERT_EQ(th.valid[m], t0.valid[size_t(i)]);
        ASSERT_EQ(tv.valid[size_t(i)], t0.valid[size_t(i)]);
        if (!t0.valid[size_t(i)]) continue;
        EXPECT_DOUBLE_EQ(th.row[m], t0.row[size_t(i)]);
        EXPECT_DOUBLE_EQ(th.x[m], t0.x[size_t(i)]);
        EXPECT_NEAR(tv.row[size_t(i)], H - 1 - t0.row[size_t(i)], 1e-9);
    }
}

TEST_F(SceneRendererTest, NoiseIsSeeded) {
    const FrameRequest r = request(kModels[0], SceneFrameGenerator::kMovingObjects, 5);
    FrameTruth t;
    const std::vector<unsigned char> a = render(r, &t);
    SceneFrameGenerator other(kModels[0].name); // a second device with the same settings and seed
    std::vector<unsigned char> b(a.size());
    other.render(r, b.data(), nullptr);
    EXPECT_EQ(a, b);

    FrameRequest seeded = r;
    seeded.noiseSeed = 78;
    const std::vector<unsigned char> c = render(seeded, &t);
    FrameRequest next = r;
    next.scene = SceneFrameGenerator::kBareFloor;
    const std::vector<unsigned char> d = render(next, &t);
    next.frameIndex += 1;
    const std::vector<unsigned char> e = render(next, &t);
    EXPECT_NE(a, c);
    EXPECT_NE(d, e); // a static scene still shows fresh noise in every frame
}

// The stored block is what gets imaged; an unusable one falls back to the backup, then to the factory values.
TEST_F(SceneRendererTest, CalibrationComesFromUserData) {
    const Model& m = kModels[0];
    auto truthWith = [&](const std::vector<unsigned char>& data) {
        FrameRequest r = request(m, SceneFrameGenerator::kBareFloor);
        userData_ = data;
        r.userData = userData_.data();
        r.userDataSize = int(userData_.size());
        FrameTruth t;
        render(r, &t);
        return t;
    };
    std::vector<unsigned char> stored(kUserDataSize, 0);
    writeBlock(storedCalibration(m.name), stored.data());
    std::vector<unsigned char> factory(kUserDataSize, 0);
    writeBlock(SceneFrameGenerator::defaultCalibration(m.name), factory.data());
    const FrameTruth fromStored = truthWith(stored);
    const FrameTruth fromFactory = truthWith(factory);
    ASSERT_NE(fromStored.row, fromFactory.row);

    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        bool expectStored;
    };
    std::vector<Case> cases;
    cases.push_back({"all zeros", std::vector<unsigned char>(kUserDataSize, 0), false});
    {
        std::vector<unsigned char> d(kUserDataSize, 0);
        writeBlock(storedCalibration(m.name), d.data() + 16384);
        cases.push_back({"zero primary, valid backup", d, true});
        putDouble(d.data() + 8 * 3, 1e6); // primary with one value out of range
        cases.push_back({"out-of-range primary, valid backup", d, true});
        putDouble(d.data() + 8 * 3, std::nan(""));
        cases.push_back({"NaN in primary, valid backup", d, true});
    }
    {
        std::vector<unsigned char> d = stored;
        putDouble(d.data() + 16 * 8, 0.0); // c = 0: no sensor frame
        cases.push_back({"plane without a sensor frame", d, false});
        d = stored;
        putDouble(d.data() + 0, -2400.0);
        cases.push_back({"negative focal length", d, false});
    }
    cases.push_back({"memory too small", std::vector<unsigned char>(stored.begin(), stored.begin() + 400), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FrameTruth t = truthWith(c.data);
        EXPECT_EQ(t.row, c.expectStored ? fromStored.row : fromFactory.row);
        EXPECT_EQ(countValid(t), int(t.valid.size()));
    }
    // No user data at all.
    FrameRequest r = request(m, SceneFrameGenerator::kBareFloor);
    r.userData = nullptr;
    r.userDataSize = 0;
    FrameTruth t;
    render(r, &t);
    EXPECT_EQ(t.row, fromFactory.row);
}

TEST_F(SceneRendererTest, OddRequestsAreSafe) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kMovingObjects);
    FrameTruth t;
    gen().render(r, nullptr, &t); // no image buffer: nothing written
    r.width = 0;
    render(r, &t);
    EXPECT_TRUE(t.valid.empty());

    // A region reaching past the sensor, an unknown scene, a bad exposure, an unknown name.
    r = request(kModels[0], 99);
    r.roiX = 1800;
    r.roiY = 1150;
    r.width = 300;
    r.height = 100;
    r.exposureUs = std::nan("");
    r.analogGain = -3.0f;
    render(r, &t);
    EXPECT_EQ(t.valid.size(), 300u);

    r = request(kModels[0], SceneFrameGenerator::kBareFloor);
    r.userData = nullptr;
    r.userDataSize = 0;
    current_ = "SomeOtherCamera";
    const std::vector<unsigned char> img = render(r, &t);
    EXPECT_GT(countValid(t), r.width / 2);
    EXPECT_GT(*std::max_element(img.begin(), img.end()), 100);
}

} // namespace
