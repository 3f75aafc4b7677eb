// The simulated sensor's scene renderer: its images against its own ground truth, and the truth against
// an independent camera model written here.
#include "SceneRenderer.h"
#include "Halo.h"
#include "SceneRendererParts.h"
#include "column_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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
    unsigned char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(bits >> (8 * i));
    std::memcpy(p, le, sizeof le);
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

// Pixel -> laser-plane point in the sensor frame with the pose the renderer reports, written out.
void fromPixel(const SceneFrameGenerator& g, const SceneCalibration& c, double u, double v, double p[3]) {
    const double x0 = (u - c.cameraMatrix[2]) / c.cameraMatrix[0], y0 = (v - c.cameraMatrix[5]) / c.cameraMatrix[4];
    double x = x0, y = y0;
    for (int k = 0; k < 100; ++k) {
        const double r2 = x * x + y * y;
        const double g = 1 + r2 * (c.distortion[0] + r2 * (c.distortion[1] + r2 * c.distortion[4]));
        const double dx = 2 * c.distortion[2] * x * y + c.distortion[3] * (r2 + 2 * x * x);
        const double dy = c.distortion[2] * (r2 + 2 * y * y) + 2 * c.distortion[3] * x * y;
        x = (x0 - dx) / g;
        y = (y0 - dy) / g;
    }
    const double zc = c.laserPlane[0] / (1 - c.laserPlane[1] * x - c.laserPlane[2] * y);
    const double pc[3] = {x * zc, y * zc, zc};
    const double* r = g.rotation();
    const double* t = g.translation();
    for (int i = 0; i < 3; ++i) p[i] = r[3 * i] * pc[0] + r[3 * i + 1] * pc[1] + r[3 * i + 2] * pc[2] + t[i];
}

// Sensor frame -> camera frame with the pose the renderer reports (a rotation: its inverse is its transpose).
void toCamera(const SceneFrameGenerator& g, const double p[3], double pc[3]) {
    const double* r = g.rotation();
    const double* t = g.translation();
    const double q[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    for (int i = 0; i < 3; ++i) pc[i] = r[i] * q[0] + r[3 + i] * q[1] + r[6 + i] * q[2];
}

// Every effect off: the geometry and the line's optics alone.
qcam::SensorEffects noEffects() {
    qcam::SensorEffects e;
    e.speckle = e.materials = e.glints = e.ghosts = e.translucency = e.defocus = e.noise = e.hotPixels = e.blooming = 0.0;
    return e;
}

// Background-corrected centre of column i over all its rows, and the line's second moment about it. The
// background is the column's median (most of a column is dark) plus the gray step its slow fall-off makes.
struct ColumnCentre {
    bool ok = false;
    double centre = 0.0, width = 0.0, sum = 0.0;
    int first = -1, last = -1; // rows with light
};
ColumnCentre columnCentre(const std::vector<unsigned char>& img, int W, int H, int i, int lo = 0, int hi = -1) {
    if (hi < 0) hi = H - 1;
    std::vector<unsigned char> col;
    for (int j = 0; j < H; ++j) col.push_back(img[size_t(j) * W + i]);
    std::vector<unsigned char> sorted = col;
    std::nth_element(sorted.begin(), sorted.begin() + H / 2, sorted.end());
    const double bg = sorted[size_t(H / 2)] + 1.5;
    ColumnCentre c;
    double m = 0.0, m2 = 0.0;
    for (int j = lo; j <= hi; ++j) {
        const double w = std::max(0.0, col[size_t(j)] - bg);
        if (w > 0.0) {
            if (c.first < 0) c.first = j;
            c.last = j;
        }
        c.sum += w;
        m += w * j;
        m2 += w * j * double(j);
    }
    if (c.sum <= 0.0) return c;
    c.ok = true;
    c.centre = m / c.sum;
    c.width = std::sqrt(std::max(0.0, m2 / c.sum - c.centre * c.centre));
    return c;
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

// With every effect off the light of each column is centred on the truth row: the truth is the centre of the
// line over the column's width, also where the surface is steep or a corner lies inside the column (where the
// line's row at the column's centre would be off by up to 2 px).
TEST_F(SceneRendererTest, CleanColumnsAreCentredOnTheTruthRow) {
    const struct {
        int scene;
        uint64_t frame;
    } views[] = {{SceneFrameGenerator::kMovingObjects, 40}, {SceneFrameGenerator::kBareFloor, 0},
                 {SceneFrameGenerator::kTiltedPlane, 0},    {SceneFrameGenerator::kGaugeBlock, 0},
                 {SceneFrameGenerator::kInsideCorner, 0}};
    for (const Model& m : kModels) {
        for (const auto& view : views) {
            SCOPED_TRACE(std::string(m.name) + " scene " + std::to_string(view.scene));
            FrameRequest r = request(m, view.scene, view.frame);
            r.simulation.effects = noEffects();
            // Long enough that the dim light of steep faces rises well above the 8-bit steps; saturated cores
            // stay symmetric.
            r.exposureUs = 4000.0;
            FrameTruth t;
            const std::vector<unsigned char> img = render(r, &t);
            ASSERT_EQ(t.row.size(), size_t(r.width));
            ASSERT_EQ(t.flags.size(), size_t(r.width));
            int checked = 0, steep = 0;
            double worst = 0.0, sum = 0.0;
            for (int i = 0; i < r.width; ++i) {
                // Steep and corner columns count; where the line ends or another line joins it, the centre is a
                // matter of definition.
                const unsigned char other = qcam::kTruthSeveral | qcam::kTruthRunEnd | qcam::kTruthLimb;
                if (!t.valid[size_t(i)] || (t.flags[size_t(i)] & other)) continue;
                if (t.row[size_t(i)] < 30 || t.row[size_t(i)] > r.height - 31) continue;
                const ColumnCentre c = columnCentre(img, r.width, r.height, i);
                ASSERT_TRUE(c.ok) << "column " << i;
                // A face seen edge-on spreads its light so thin that most of it stays below the 8-bit steps.
                if (c.last - c.first > 40) continue;
                const double err = std::fabs(c.centre - t.row[size_t(i)]);
                worst = std::max(worst, err);
                sum += err;
                ++checked;
                steep += (t.flags[size_t(i)] & qcam::kTruthSteep) != 0;
                EXPECT_LT(err, 0.12) << "column " << i << " flags " << int(t.flags[size_t(i)]);
            }
            ASSERT_GT(checked, r.width / 2);
            EXPECT_LT(sum / checked, 0.02);
            if (view.scene == SceneFrameGenerator::kGaugeBlock || view.scene == SceneFrameGenerator::kInsideCorner) {
                EXPECT_GT(steep, 0); // faces seen edge-on: their line crosses many rows inside one column
            }
        }
    }
}

// The real sensor on the bare plate: speckle and noise move each column's centre, but not all of them the
// same way, and the line still sits on the truth on average.
TEST_F(SceneRendererTest, SpeckleAndNoiseMoveCentresWithoutBias) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        const FrameRequest r = request(m, SceneFrameGenerator::kBareFloor, 3);
        FrameTruth t;
        const std::vector<unsigned char> img = render(r, &t);
        double s = 0.0, s2 = 0.0;
        int n = 0;
        for (int i = 2; i + 2 < r.width; ++i) {
            if (!t.valid[size_t(i)] || t.flags[size_t(i)]) continue;
            const int j = int(std::lround(t.row[size_t(i)]));
            const ColumnCentre c = columnCentre(img, r.width, r.height, i, j - 8, j + 8);
            ASSERT_TRUE(c.ok);
            const double e = c.centre - t.row[size_t(i)];
            s += e;
            s2 += e * e;
            ++n;
        }
        ASSERT_GT(n, r.width * 9 / 10);
        EXPECT_LT(std::fabs(s / n), 0.03);
        const double rms = std::sqrt(s2 / n);
        EXPECT_GT(rms, 0.05);
        EXPECT_LT(rms, 0.3);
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
    // The tilted plane's height changes across the profile, the floor's does not (the truth is the centre of
    // the curved image of the line over each column's width: within a few nanometres of the surface point).
    const FrameTruth floor = truthAt(SceneFrameGenerator::kBareFloor, 0);
    const FrameTruth tilted = truthAt(SceneFrameGenerator::kTiltedPlane, 0);
    EXPECT_NEAR(floor.z.front(), floor.z.back(), 1e-4);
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
                // Where the line ends inside a column its centre is that of the part the column holds.
                onlyFloor = onlyFloor && (t.flags[i] || std::fabs(t.z[i] - floorZ) < 1e-4);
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
    // Dark but for a few hot pixels.
    const long bright = std::count_if(img.begin(), img.end(), [](unsigned char p) { return p >= 40; });
    EXPECT_LT(bright, 200);
    r.simulation.effects.hotPixels = 0.0;
    const std::vector<unsigned char> clean = render(r, &t);
    EXPECT_LT(*std::max_element(clean.begin(), clean.end()), 40);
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

// Regions over and away from the line, at the frame's edges and beside glints, under several effects: each is the
// same window of the full frame, pixels and line truth, as a fresh device renders it. A line within 3 rows of the
// region's edge is marked as cut there. The light-based flags and the other lines tell what the region's image
// shows: none for a line outside it, other lines only inside it (the full frame's among them, in its order), and
// where the light is drawn without noise, a column left unflagged holds one line in the region's own pixels.
TEST_F(SceneRendererTest, RegionsAreWindowsOfTheFullFrameBitForBit) {
    constexpr unsigned char kLightFlags = qcam::kTruthSeveral | qcam::kTruthBelow;
    struct Region {
        int x, y, w, h;
    };
    const Region kRegions[] = {{0, 472, 1920, 256}, {0, 0, 1920, 256}, {0, 944, 1920, 256},
                               {300, 500, 640, 300}, {1200, 560, 720, 64}, {0, 0, 1920, 1199}};
    struct Effects {
        const char* what;
        int scene;
        uint64_t frame;
        qcam::SimulationSettings settings;
        bool noiseFree; // no noise, speckle or hot pixels: the image shows the light the flags are judged from
    };
    auto with = [](std::function<void(qcam::SensorEffects*)> set) {
        qcam::SimulationSettings s;
        set(&s.effects);
        return s;
    };
    const Effects kEffects[] = {
        {"defaults, objects", SceneFrameGenerator::kMovingObjects, 37, qcam::SimulationSettings{}, false},
        {"defaults, shiny part", SceneFrameGenerator::kShinyPart, 150, qcam::SimulationSettings{}, false},
        {"optics and blooming, shiny part", SceneFrameGenerator::kShinyPart, 0,
         with([](qcam::SensorEffects* e) { *e = noEffects(); e->glints = e->ghosts = e->translucency = e->blooming = 1.0; }),
         true},
        {"strong glints and blooming, corner", SceneFrameGenerator::kInsideCorner, 0,
         with([](qcam::SensorEffects* e) { e->glints = 4.0; e->blooming = 4.0; }), false},
        {"every effect off, objects", SceneFrameGenerator::kMovingObjects, 151,
         with([](qcam::SensorEffects* e) { *e = noEffects(); }), true},
    };
    for (const Model& m : kModels) {
        for (const Effects& fx : kEffects) {
            FrameRequest full = request(m, fx.scene, fx.frame);
            full.simulation = fx.settings;
            full.exposureUs = 3000.0; // saturated cores: blooming and the halo at work
            FrameTruth tf;
            const std::vector<unsigned char> a = render(full, &tf);
            for (const Region& g : kRegions) {
                SCOPED_TRACE(std::string(m.name) + " " + fx.what + " region " + std::to_string(g.x) + "," +
                             std::to_string(g.y) + " " + std::to_string(g.w) + "x" + std::to_string(g.h));
                FrameRequest roi = full;
                roi.roiX = g.x;
                roi.roiY = g.y;
                roi.width = g.w;
                roi.height = g.h;
                SceneFrameGenerator fresh(m.name);
                std::vector<unsigned char> b(size_t(g.w) * size_t(g.h));
                FrameTruth tr;
                fresh.render(roi, b.data(), &tr);
                int diff = 0;
                for (int j = 0; j < g.h; ++j)
                    for (int i = 0; i < g.w; ++i)
                        diff += b[size_t(j) * g.w + i] != a[size_t(j + g.y) * full.width + i + g.x];
                EXPECT_EQ(diff, 0);
                const bool cutTop = g.y > 0, cutBottom = g.y + g.h < full.sensorHeight;
                auto inside = [&](double row) { return (!cutTop || row >= -0.5) && (!cutBottom || row <= g.h - 0.5); };
                int truthDiff = 0, lightFlagsOutside = 0, othersWrong = 0, unflaggedChecked = 0, unflaggedBroken = 0;
                int clearChecked = 0, clearFlagged = 0;
                for (int i = 0; i < g.w; ++i) {
                    const size_t f = size_t(i + g.x), k = size_t(i);
                    const double row = tf.row[f] - g.y;
                    const bool in = tf.valid[f] && row >= -0.5 && row <= g.h - 0.5;
                    const bool cut = in && (row < 2.5 || row > g.h - 3.5);
                    truthDiff += (tr.valid[k] != 0) != in;
                    truthDiff += (tr.flags[k] & ~kLightFlags) != ((tf.flags[f] & ~kLightFlags) | (cut ? qcam::kTruthRunEnd : 0));
                    lightFlagsOutside += tf.valid[f] && !in && (tr.flags[k] & kLightFlags) != 0;
                    // The full frame's other lines inside the region lead the region's list, which holds no others.
                    int at = 0;
                    for (int o = 0; o < qcam::kTruthOtherLines; ++o) {
                        const float x = tf.others[f * qcam::kTruthOtherLines + size_t(o)];
                        if (std::isnan(x) || !inside(double(x) - g.y)) continue;
                        othersWrong += tr.others[k * qcam::kTruthOtherLines + size_t(at++)] != float(double(x) - g.y);
                    }
                    for (int o = 0; o < qcam::kTruthOtherLines; ++o) {
                        const float y = tr.others[k * qcam::kTruthOtherLines + size_t(o)];
                        othersWrong += !std::isnan(y) && !inside(y);
                    }
                    if (!in || !tr.valid[k]) continue;
                    truthDiff += tr.row[k] != row || tr.x[k] != tf.x[f] || tr.y[k] != tf.y[f] || tr.z[k] != tf.z[f];
                    if (!fx.noiseFree) continue;
                    const columnlight::ColumnLight light = columnlight::measureColumn(b.data(), g.w, g.h, i, tr.row[k]);
                    if (!(tr.flags[k] & qcam::kTruthSeveral)) {
                        ++unflaggedChecked;
                        unflaggedBroken += light.besideTooMuch() || light.brighterFar();
                    }
                    // The full frame's column shows other light, which the region leaves out: it shows one line.
                    if (!(tf.flags[f] & qcam::kTruthSeveral) || !(light.beside < 0.002 * light.line) ||
                        !(light.farPeak < 0.25 * light.peak))
                        continue;
                    const columnlight::ColumnLight whole =
                        columnlight::measureColumn(a.data() + g.x, full.width, full.height, i, tf.row[f]);
                    if ((whole.brighterFar() || whole.besideTooMuch()) && std::isnan(tr.others[k * qcam::kTruthOtherLines])) {
                        ++clearChecked;
                        clearFlagged += (tr.flags[k] & qcam::kTruthSeveral) != 0;
                    }
                }
                EXPECT_EQ(truthDiff, 0);
                EXPECT_EQ(lightFlagsOutside, 0);
                EXPECT_EQ(othersWrong, 0);
                EXPECT_EQ(unflaggedBroken, 0) << "of " << unflaggedChecked << " unflagged columns";
                EXPECT_EQ(clearFlagged, 0) << "of " << clearChecked << " columns whose other light the region leaves out";
            }
        }
    }
}

// A region's pixels where the halo is faint are drawn when a line far outside the region lifts the halo of their
// column above the floor on the full frame: that line's columns are worked out too, though its light never
// reaches the region.
TEST(SceneRegionHalo, FaintHaloBesideALineOutsideTheRegionIsAsOnTheFullFrame) {
    FrameRequest full;
    full.mirrorHorizontal = full.mirrorVertical = true;
    full.analogGain = 1.25f;
    full.exposureUs = 3000.0;
    full.laserPower = 1.0;
    full.scene = SceneFrameGenerator::kMovingObjects;
    full.simulation.effects.glints = 4.0;
    std::vector<unsigned char> a(size_t(full.width) * size_t(full.height));
    FrameTruth t;
    SceneFrameGenerator("R07A1XK0001").render(full, a.data(), &t);
    for (int top : {524, 692}) {
        FrameRequest roi = full;
        roi.roiY = top;
        roi.height = 64;
        std::vector<unsigned char> b(size_t(roi.width) * size_t(roi.height));
        SceneFrameGenerator("R07A1XK0001").render(roi, b.data(), &t);
        int diff = 0;
        for (int j = 0; j < roi.height; ++j)
            for (int i = 0; i < roi.width; ++i) diff += b[size_t(j) * roi.width + i] != a[size_t(j + top) * full.width + i];
        EXPECT_EQ(diff, 0) << "region from row " << top;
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

// ---- effects: each on its own against a sensor without effects ------------------------------------------

// Line light of column i: the column's pixels within `reach` rows of the truth row, less the column's median.
double lineSum(const std::vector<unsigned char>& img, int W, int H, int i, double row, int reach = 8) {
    const int j = int(std::lround(row));
    return columnCentre(img, W, H, i, std::max(0, j - reach), std::min(H - 1, j + reach)).sum;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        ma += a[k];
        mb += b[k];
    }
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        sab += (a[k] - ma) * (b[k] - mb);
        saa += (a[k] - ma) * (a[k] - ma);
        sbb += (b[k] - mb) * (b[k] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// Speckle belongs to the surface: a still scene shows the same grains in every frame, a moving belt new ones,
// and the picture depends on where the scene is, not on how many frames were taken.
TEST_F(SceneRendererTest, SpeckleIsTiedToTheSurface) {
    const Model& m = kModels[0];
    auto speckle = [](double strength) {
        qcam::SensorEffects e = noEffects();
        e.speckle = strength;
        return e;
    };
    FrameRequest r = request(m, SceneFrameGenerator::kBareFloor, 0);
    r.simulation.effects = speckle(1.0);
    FrameTruth t;
    const std::vector<unsigned char> a = render(r, &t);
    r.frameIndex = 9;
    EXPECT_EQ(render(r, &t), a);
    // How much the line's light changes from one column to the next, relative to its level.
    auto variation = [&](const std::vector<unsigned char>& img) {
        double d = 0, s = 0;
        double prev = lineSum(img, r.width, r.height, 9, t.row[9]);
        for (int i = 10; i < r.width - 10; ++i) {
            const double v = lineSum(img, r.width, r.height, i, t.row[size_t(i)]);
            d += std::fabs(v - prev);
            s += v;
            prev = v;
        }
        return d / s;
    };
    const double grainy = variation(a);
    r.simulation.effects = speckle(0.0);
    const double smooth = variation(render(r, &t));
    EXPECT_GT(grainy, 0.03);
    EXPECT_LT(smooth, grainy / 3);

    FrameRequest belt = request(m, SceneFrameGenerator::kMovingObjects, 20);
    belt.simulation.effects = speckle(1.0);
    FrameTruth t20;
    const std::vector<unsigned char> at20 = render(belt, &t20);
    FrameRequest later = belt;
    later.frameIndex = 17;
    later.simulation.sceneAdvance = 3;
    EXPECT_EQ(render(later, &t), at20);
    later.frameIndex = 21;
    later.simulation.sceneAdvance = 0;
    FrameTruth t21;
    const std::vector<unsigned char> at21 = render(later, &t21);
    std::vector<double> s20, s21, s20again;
    for (int i = 10; i < belt.width - 10; ++i) {
        // Belt columns: the floor in both frames.
        if (!t20.valid[size_t(i)] || !t21.valid[size_t(i)] || t20.flags[size_t(i)] || t21.flags[size_t(i)]) continue;
        if (std::fabs(t20.z[size_t(i)] - t21.z[size_t(i)]) > 1e-6 || t20.z[size_t(i)] < t20.z[size_t(belt.width / 2)] - 1e-3)
            continue;
        s20.push_back(lineSum(at20, belt.width, belt.height, i, t20.row[size_t(i)]));
        s21.push_back(lineSum(at21, belt.width, belt.height, i, t21.row[size_t(i)]));
    }
    ASSERT_GT(s20.size(), 300u);
    // Grains, not the line's slow fall-off toward the ends of the fan: differences of neighbouring columns.
    auto grains = [](const std::vector<double>& v) {
        std::vector<double> d;
        for (size_t k = 1; k < v.size(); ++k) d.push_back(v[k] - v[k - 1]);
        return d;
    };
    EXPECT_LT(correlation(grains(s20), grains(s21)), 0.3);
    EXPECT_GT(correlation(grains(s20), grains(s20)), 0.99);
}

// Speckle integrated over a pixel has the statistics of fully developed speckle: gamma distributed with the
// material's contrast, skewed toward bright grains, with dark holes. Measured on the plate's line at a strength
// that gives it contrast 0.6: the light at each column's line row with speckle over the light without.
TEST_F(SceneRendererTest, SpeckleIsGammaDistributed) {
    const Model& m = kModels[0];
    FrameRequest r = request(m, SceneFrameGenerator::kBareFloor, 0);
    r.simulation.effects = noEffects();
    FrameTruth t;
    const std::vector<unsigned char> probe = render(r, &t);
    // Bright enough to resolve the dark holes, dark enough that the bright grains stay below full scale.
    r.exposureUs *= 40.0 / probe[size_t(std::lround(t.row[960])) * r.width + 960];
    const std::vector<unsigned char> smooth = render(r, &t);
    const double contrast = 0.6, plate = 0.12;
    r.simulation.effects.speckle = contrast / plate;
    const std::vector<unsigned char> grainy = render(r, &t);
    std::vector<double> ratio;
    for (int i = 8; i < r.width - 8; ++i) {
        if (!t.valid[size_t(i)]) continue;
        const size_t at = size_t(std::lround(t.row[size_t(i)])) * r.width + size_t(i);
        const size_t away = (size_t(std::lround(t.row[size_t(i)])) - 30) * r.width + size_t(i);
        const double base = smooth[away];
        if (smooth[at] - base < 25.0) continue;
        ratio.push_back((grainy[at] - base) / (smooth[at] - base));
    }
    ASSERT_GT(ratio.size(), 1500u);
    double mean = 0.0;
    for (double x : ratio) mean += x;
    mean /= double(ratio.size());
    double m2 = 0.0, m3 = 0.0;
    int holes = 0;
    for (double x : ratio) {
        m2 += (x - mean) * (x - mean);
        m3 += (x - mean) * (x - mean) * (x - mean);
        holes += x < 0.3 * mean;
    }
    m2 /= double(ratio.size());
    m3 /= double(ratio.size());
    const double skew = m3 / std::pow(m2, 1.5);
    std::printf("speckle contrast %.3f skew %.3f under 0.3 of the mean %.4f\n", std::sqrt(m2) / mean, skew,
                double(holes) / double(ratio.size()));
    EXPECT_NEAR(mean, 1.0, 0.08);
    EXPECT_NEAR(std::sqrt(m2) / mean, contrast, 0.12);
    EXPECT_GT(skew, 0.6);      // gamma of contrast 0.6: 1.2; a Gaussian field clipped at zero: about 0.1
    EXPECT_GT(holes, int(ratio.size()) / 20); // gamma: 13 % of the pixels
}

TEST_F(SceneRendererTest, MaterialsSpanDarkAndBrightSurfaces) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kStrips, 0);
    auto spread = [&](double materials) {
        r.simulation.effects = noEffects();
        r.simulation.effects.materials = materials;
        FrameTruth t;
        const std::vector<unsigned char> img = render(r, &t);
        double lo = 1e9, hi = 0;
        for (int i = 10; i < r.width - 10; ++i) {
            if (!t.valid[size_t(i)]) continue;
            const double v = lineSum(img, r.width, r.height, i, t.row[size_t(i)]);
            lo = std::min(lo, std::max(v, 1.0));
            hi = std::max(hi, v);
        }
        return hi / lo;
    };
    EXPECT_GT(spread(1.0), 20.0);
    EXPECT_LT(spread(0.0), 2.0); // the fan's fall-off toward its ends
}

// The strips belt is flat: from frame to frame its paint travels under a line that stays put. A device that has
// rendered the belt before gives the same image and truth as a new one rendering that frame first.
TEST_F(SceneRendererTest, StripsPaintTravelsUnderAStillLine) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        FrameRequest r = request(m, SceneFrameGenerator::kStrips, 0);
        r.simulation.effects = noEffects();
        r.simulation.effects.materials = 1.0;
        r.simulation.effects.speckle = 1.0;
        FrameTruth t0, t1, fresh;
        const std::vector<unsigned char> first = render(r, &t0);
        r.frameIndex = 7; // the belt has moved by more than one band of the crossed strips
        const std::vector<unsigned char> later = render(r, &t1);
        SceneFrameGenerator other(m.name);
        std::vector<unsigned char> direct(later.size());
        other.render(r, direct.data(), &fresh);
        EXPECT_TRUE(later == direct) << "a device that rendered the belt before draws another frame";
        EXPECT_TRUE(t1.row == fresh.row && t1.flags == fresh.flags);
        EXPECT_TRUE(t0.row == t1.row) << "the line moved on a flat belt";
        int changed = 0;
        for (int i = 0; i < r.width; ++i) {
            if (!t1.valid[size_t(i)]) continue;
            const size_t at = size_t(std::lround(t1.row[size_t(i)])) * size_t(r.width) + size_t(i);
            changed += std::abs(int(first[at]) - int(later[at])) > 4;
        }
        EXPECT_GT(changed, r.width / 50) << "the paint did not travel";
    }
}

// A device keeps what the moving scenes' floor looks like from frame to frame. Whatever it rendered before
// (other frames, other effects, another camera), a frame comes out as a new device draws it first.
TEST_F(SceneRendererTest, MovingScenesDrawAFrameAlikeWhateverCameBefore) {
    struct Step {
        const char* what;
        uint64_t frame;
        double glints, defocus, translucency, materials;
        double cameraFx;   // px added to fx of the camera the image is taken with
        bool storedLevel;  // the stored laser plane without its tilt b, the camera keeping it
    };
    const Step kSteps[] = {
        {"the first frames", 3, 1, 1, 1, 1, 0, false},     {"later on", 41, 1, 1, 1, 1, 0, false},
        {"glints off", 42, 0, 1, 1, 1, 0, false},          {"glints back", 43, 1, 1, 1, 1, 0, false},
        {"less defocus", 44, 1, 0.5, 1, 1, 0, false},      {"no translucency", 45, 1, 1, 0, 1, 0, false},
        {"plain materials", 46, 1, 1, 1, 0, 0, false},     {"another camera", 47, 1, 1, 1, 1, 8, false},
        {"the camera back", 48, 1, 1, 1, 1, 0, false},
        {"the same camera, stored otherwise", 49, 1, 1, 1, 1, 0, true},
    };
    for (const Model& m : kModels) {
        for (int scene : {SceneFrameGenerator::kMovingObjects, SceneFrameGenerator::kShinyPart}) {
            SCOPED_TRACE(std::string(m.name) + " scene " + std::to_string(scene));
            FrameRequest r = request(m, scene, 0);
            for (uint64_t f = 0; f < 3; ++f) {
                r.frameIndex = f;
                FrameTruth t;
                render(r, &t);
            }
            for (const Step& s : kSteps) {
                r.frameIndex = s.frame;
                r.simulation.effects.glints = s.glints;
                r.simulation.effects.defocus = s.defocus;
                r.simulation.effects.translucency = s.translucency;
                r.simulation.effects.materials = s.materials;
                SceneCalibration stored = storedCalibration(m.name);
                r.simulation.calibrationError.cameraMatrix[0] = s.cameraFx;
                r.simulation.calibrationError.laserPlane[1] = s.storedLevel ? stored.laserPlane[1] : 0.0;
                if (s.storedLevel) stored.laserPlane[1] = 0.0;
                writeBlock(stored, userData_.data());
                FrameTruth kept, fresh;
                const std::vector<unsigned char> image = render(r, &kept);
                SceneFrameGenerator other(m.name);
                std::vector<unsigned char> direct(image.size());
                other.render(r, direct.data(), &fresh);
                EXPECT_TRUE(image == direct) << s.what;
                EXPECT_TRUE(kept.row == fresh.row && kept.x == fresh.x && kept.y == fresh.y && kept.z == fresh.z &&
                            kept.valid == fresh.valid && kept.flags == fresh.flags)
                    << s.what;
                EXPECT_GT(countValid(kept), r.width / 2) << s.what;
            }
        }
    }
}

// Shiny faces show the line a second time: the V-groove's flanks mirror each other, the wall mirrors the plate.
// Reflections at the inside corner: second lines in the image, each one on the truth's list of the column's other
// lines. A column is flagged as holding several lines as far as the image shows: where a reflection's light within
// the 20 rows a chain searches around the line is a clear share of the line's own, and not where it is a trace.
TEST_F(SceneRendererTest, ReflectionsShowAsSecondLines) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        FrameRequest r = request(m, SceneFrameGenerator::kInsideCorner, 0);
        auto view = [&](double ghosts, double power, double exposure, FrameTruth* t) {
            r.simulation.effects = noEffects();
            r.simulation.effects.ghosts = ghosts;
            r.laserPower = power;
            r.exposureUs = exposure;
            return render(r, t);
        };
        FrameTruth t, scratch;
        const std::vector<unsigned char> dark = view(1.0, 0.0, 1000.0, &scratch), plain = view(0.0, 1.0, 1000.0, &scratch);
        // Four times the light shows what the 8-bit steps hide beside the line (its own core saturates there).
        const std::vector<unsigned char> plain4 = view(0.0, 1.0, 4000.0, &scratch), bright4 = view(1.0, 1.0, 4000.0, &scratch);
        auto seconds = [&](double ghosts, std::vector<double>* ratios, int* near, int* clear, int* trace) {
            const std::vector<unsigned char> img = view(ghosts, 1.0, 1000.0, &t);
            int columns = 0;
            for (int i = 0; i < r.width; ++i) {
                if (!t.valid[size_t(i)] || (t.flags[size_t(i)] & (qcam::kTruthSteep | qcam::kTruthCorner))) continue;
                const int j = int(std::lround(t.row[size_t(i)]));
                int main = 0, second = 0, at = -1;
                double line = 0.0, extra = 0.0, faint = 0.0;
                for (int k = 0; k < r.height; ++k) {
                    const size_t px = size_t(k) * r.width + i;
                    const int p = img[px];
                    if (std::abs(k - j) <= 20) {
                        line += double(plain[px]) - dark[px];
                        extra += double(p) - plain[px];
                        if (std::abs(k - j) > 6) faint += 0.25 * (double(bright4[px]) - plain4[px]);
                    }
                    if (std::abs(k - j) <= 6) main = std::max(main, p);
                    else if (p > second) {
                        second = p;
                        at = k;
                    }
                }
                bool overlaps = false; // a reflection inside the line's core, where the brighter frame saturates
                for (int k = 0; k < qcam::kTruthOtherLines; ++k)
                    overlaps = overlaps || std::fabs(t.others[size_t(i) * qcam::kTruthOtherLines + size_t(k)] - j) < 8.0;
                const bool several = (t.flags[size_t(i)] & qcam::kTruthSeveral) != 0;
                if (extra > 0.05 * line) {
                    ++*clear;
                    EXPECT_TRUE(several) << "column " << i << " reflected light " << extra / line << " of the line's";
                } else if (!overlaps && faint < 0.005 * line) {
                    ++*trace;
                    EXPECT_FALSE(several) << "column " << i << " reflected light " << faint / line << " of the line's";
                }
                if (second < 15) continue;
                ++columns;
                bool listed = false;
                for (int k = 0; k < qcam::kTruthOtherLines; ++k)
                    listed = listed || std::fabs(t.others[size_t(i) * qcam::kTruthOtherLines + size_t(k)] - at) < 3.0;
                // Close to the line the brightest pixel beside it may be the flank of a reflection overlapping it.
                if (std::abs(at - j) > 10) {
                    EXPECT_TRUE(listed) << "column " << i << " second line at row " << at;
                }
                if (std::abs(at - j) < 16) {
                    ++*near;
                    EXPECT_TRUE(several) << "column " << i << " second line " << at - j << " rows away";
                }
                if (ratios) ratios->push_back(double(second - 3) / double(main - 3));
            }
            return columns;
        };
        std::vector<double> ratios;
        int near = 0, clear = 0, trace = 0;
        EXPECT_GT(seconds(1.0, &ratios, &near, &clear, &trace), 30);
        EXPECT_GT(near, 0);
        EXPECT_GT(clear, 0);
        EXPECT_GT(trace, 0);
        // Dimmer, a reflection's faint lobe sinks below the noise floor and stops counting; nothing new appears.
        FrameTruth dim;
        view(1.0, 1.0, 1000.0, &t);
        view(1.0, 1.0, 125.0, &dim);
        int kept = 0, dropped = 0;
        for (int i = 0; i < r.width; ++i) {
            const bool was = (t.flags[size_t(i)] & qcam::kTruthSeveral) != 0, is = (dim.flags[size_t(i)] & qcam::kTruthSeveral) != 0;
            EXPECT_FALSE(is && !was) << "column " << i;
            kept += was && is;
            dropped += was && !is;
        }
        EXPECT_GT(kept, 0);
        EXPECT_GT(dropped, 0);
        EXPECT_EQ(seconds(0.0, nullptr, &near, &clear, &trace), 0);
        std::sort(ratios.begin(), ratios.end());
        ASSERT_FALSE(ratios.empty());
        EXPECT_GT(ratios[ratios.size() / 2], 0.05);
        EXPECT_LT(ratios[ratios.size() / 2], 0.5);
    }
}

// A face's roughness takes light out of its sharp mirror image into a glossy lobe: the rougher the face, the
// smaller the sharp share and the wider the lobe; the lobe widens with the way from the face to the line too.
TEST(SceneMirror, RoughnessMovesLightFromTheSharpImageIntoAWiderLobe) {
    const double rough[] = {0.0, 0.04, 0.08, 0.12, 0.15, 0.20, 0.30};
    SceneFrameGenerator::MirrorSpread prev = SceneFrameGenerator::mirrorSpread(rough[0], 20.0, 200.0, 2400.0);
    EXPECT_EQ(prev.sharp, 1.0);
    EXPECT_EQ(prev.lobeRows, 0.0);
    for (size_t k = 1; k < sizeof rough / sizeof rough[0]; ++k) {
        SCOPED_TRACE(rough[k]);
        const SceneFrameGenerator::MirrorSpread s = SceneFrameGenerator::mirrorSpread(rough[k], 20.0, 200.0, 2400.0);
        EXPECT_LT(s.sharp, prev.sharp);
        EXPECT_GT(s.lobeRows, prev.lobeRows);
        // Twice the rms slope over the mirror distance, seen over the whole path.
        EXPECT_NEAR(s.lobeRows, 2.0 * rough[k] * 20.0 / 200.0 * 2400.0, 1e-9);
        EXPECT_GT(SceneFrameGenerator::mirrorSpread(rough[k], 40.0, 200.0, 2400.0).lobeRows, s.lobeRows);
        prev = s;
    }
    // Polished steel keeps most of its image sharp, a bead-blasted plate next to none.
    EXPECT_GT(SceneFrameGenerator::mirrorSpread(0.04, 20.0, 200.0, 2400.0).sharp, 0.9);
    EXPECT_LT(SceneFrameGenerator::mirrorSpread(0.30, 20.0, 200.0, 2400.0).sharp, 0.05);
}

// The mirror images of the line are looked for only among the points a face's bounds admit: every point of the
// laser plane whose image the camera sees through the face lies inside them, up to the face's own 1e-6 tolerance,
// while most of the plane lies outside. Faces across the travel, along it, tilted, on top, and one turned away.
TEST(SceneMirror, FaceBoundsHoldEveryPointSeenThroughTheFace) {
    using qcam::scene::Plane;
    using qcam::scene::dot;
    auto box = [](double x0, double x1, double y0, double y1, double z0, double z1) {
        SceneFrameGenerator::Solid s;
        const Plane planes[6] = {{{0, -1, 0}, -y0}, {{0, 1, 0}, y1},   {{-1, 0, 0}, -x0},
                                 {{1, 0, 0}, x1},   {{0, 0, -1}, -z0}, {{0, 0, 1}, z1}};
        std::copy(planes, planes + 6, s.planes);
        s.planeCount = 6;
        s.xMin = x0, s.xMax = x1, s.yMin = y0, s.yMax = y1, s.zMin = z0, s.zMax = z1;
        return s;
    };
    auto cut = [](SceneFrameGenerator::Solid s, double nx, double ny, double nz, double x, double y, double z) {
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        Plane p{{nx / len, ny / len, nz / len}, 0.0};
        p.d = p.n[0] * x + p.n[1] * y + p.n[2] * z;
        s.planes[s.planeCount++] = p;
        return s;
    };
    // Laser plane Y = 0, the camera 150 mm beside it looking down +Z, the floor at Z = 250.
    const double cam[3] = {5.0, 150.0, 0.0};
    const SceneFrameGenerator::Solid across = box(-40, -10, -30, 30, 200, 250);
    const SceneFrameGenerator::Solid ahead = box(-20, 40, -60, -10, 180, 250);
    const SceneFrameGenerator::Solid along = box(-40, -10, -30, 200, 200, 250); // past the camera
    const SceneFrameGenerator::Solid chamfered = cut(box(10, 50, -30, 30, 190, 250), 1, 0, -1, 40, 0, 190);
    const SceneFrameGenerator::Solid away = cut(box(-30, 30, -40, 40, 170, 250), 0, 0.3, -1, 0, -40, 250);
    const SceneFrameGenerator::Solid ramp = cut(box(-30, 30, -60, -5, 170, 250), 0, 1, -1, 0, -30, 220);
    // The long way: reflect the point in the face's plane, meet that plane on the way to the image, inside the
    // solid's other planes within 1e-6.
    auto seenThrough = [&](const SceneFrameGenerator::Solid& s, int face, double x, double z) {
        const Plane& f = s.planes[face];
        const double p[3] = {x, 0.0, z};
        const double side = dot(f.n, p) - f.d;
        if (side <= 1e-6) return false;
        double ray[3], at[3];
        for (int i = 0; i < 3; ++i) ray[i] = p[i] - 2.0 * side * f.n[i] - cam[i];
        const double den = dot(f.n, ray);
        if (den == 0.0) return false;
        const double t = (f.d - dot(f.n, cam)) / den;
        if (!(t > 0.0 && t < 1.0)) return false;
        for (int i = 0; i < 3; ++i) at[i] = cam[i] + t * ray[i];
        for (int j = 0; j < s.planeCount; ++j)
            if (j != face && dot(s.planes[j].n, at) > s.planes[j].d + 1e-6) return false;
        return true;
    };
    struct Case {
        const char* what;
        const SceneFrameGenerator::Solid* solid;
        int face;
        bool images; // the camera sees some of the line in it
    };
    const Case cases[] = {
        {"side across the travel", &across, 3, true}, {"top", &across, 4, true},
        {"face toward the camera", &ahead, 1, true},  {"chamfer", &chamfered, 6, true},
        {"ramp", &ramp, 6, true},                     {"ramp turned from the line", &away, 6, false},
        {"side reaching past the camera", &along, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SceneFrameGenerator::Solid& s = *c.solid;
        double b[4] = {-HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL};
        // Some of the plane lies on the camera's side of its mirror image, some beyond: no bounds.
        const bool bounded = c.solid != &along;
        EXPECT_EQ(SceneFrameGenerator::faceImageBounds(s, c.face, cam, 0.0, b), bounded);
        auto seen = [&](double x, double z) { return seenThrough(s, c.face, x, z); };
        int images = 0, outside = 0, total = 0;
        for (double x = -150.0; x <= 150.0; x += 0.25) {
            for (double z = 100.0; z <= 300.0; z += 0.25) {
                ++total;
                const bool in = x >= b[0] && x <= b[1] && z >= b[2] && z <= b[3];
                outside += !in;
                if (!seen(x, z)) continue;
                ++images;
                EXPECT_TRUE(in) << x << " " << z;
            }
        }
        EXPECT_EQ(images > 0, c.images);
        if (!bounded) continue;
        EXPECT_GT(outside, total * 3 / 4);
    }
    // Where the face's tolerance reaches past its corners: a point seen through a corner of the side, half the
    // tolerance outside both of its edges there, lies inside the bounds too.
    double b[4];
    ASSERT_TRUE(SceneFrameGenerator::faceImageBounds(across, 3, cam, 0.0, b));
    const double mirrored[3] = {-20.0 - cam[0], cam[1], cam[2]}; // the camera's image in the side X = -10
    int corners = 0;
    for (double y : {-30.0, 30.0}) {
        for (double z : {200.0, 250.0}) {
            const double at[3] = {-10.0, y + std::copysign(0.5e-6, y), z + (z < 225.0 ? -0.5e-6 : 0.5e-6)};
            const double lam = -mirrored[1] / (at[1] - mirrored[1]);
            if (!(lam > 1.0)) continue; // the corner is seen beyond the plane
            const double x = mirrored[0] + lam * (at[0] - mirrored[0]), zp = mirrored[2] + lam * (at[2] - mirrored[2]);
            SCOPED_TRACE(std::to_string(y) + " " + std::to_string(z));
            ++corners;
            EXPECT_TRUE(seenThrough(across, 3, x, zp));
            EXPECT_TRUE(x >= b[0] && x <= b[1] && zp >= b[2] && zp <= b[3]) << x << " " << zp;
        }
    }
    EXPECT_EQ(corners, 2);
}

// Only the fan's rays that can reach such bounds are looked at: every ray meeting the laser plane inside them is
// among them, and a small box leaves out most of the fan.
TEST(SceneMirror, FanRaysThroughBoundsHoldEveryRayThatMeetsThem) {
    const int rays = 2048;
    const double phiMin = -0.6, step = 1.2 / (rays - 1);
    const double boxes[][4] = {
        {-40, -10, 160, 320}, {-5, 5, 100, 110}, {10, 40, 300, 400}, {-300, -250, 600, 620}, {-1, 1, 2000, 3000},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]));
        int first = -1, last = -1, met = 0;
        SceneFrameGenerator::fanRaysThrough(b, phiMin, step, rays, &first, &last);
        for (int i = 0; i < rays; ++i) {
            const double phi = phiMin + step * i, dx = std::sin(phi), dz = std::cos(phi);
            for (int k = 0; k <= 64; ++k) {
                const double r = (b[2] + (b[3] - b[2]) * k / 64.0) / dz;
                const double x = r * dx, z = r * dz;
                if (!(x >= b[0] && x <= b[1] && z >= b[2] && z <= b[3])) continue;
                ++met;
                EXPECT_TRUE(i >= first && i <= last) << i << " " << first << " " << last;
                break;
            }
        }
        EXPECT_GT(met, 0);
        EXPECT_LT(last - first, rays / 4);
    }
    // Bounds reaching behind the fan's origin or without an edge: every ray.
    const double open[][4] = {{-10, 10, -5, 100}, {-HUGE_VAL, 10, 100, 200}, {-10, 10, 100, HUGE_VAL}};
    for (const auto& b : open) {
        int first = -1, last = -1;
        SceneFrameGenerator::fanRaysThrough(b, phiMin, step, rays, &first, &last);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, rays - 1);
    }
}

// In the image: the machined faces of the inside corner mirror the line as a sharp core, no wider than the
// line, holding only part of the reflection's light; the rest lies around it in a lobe over tens of rows.
TEST_F(SceneRendererTest, ReflectionsOffMachinedFacesHaveASharpCoreAndAGlossyLobe) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        FrameRequest r = request(m, SceneFrameGenerator::kInsideCorner, 0);
        r.simulation.effects = noEffects();
        r.exposureUs = 3000.0;
        FrameTruth t, t0;
        r.simulation.effects.ghosts = 1.0;
        const std::vector<unsigned char> img = render(r, &t);
        r.simulation.effects.ghosts = 0.0;
        const std::vector<unsigned char> plain = render(r, &t0);
        std::vector<double> shares, widths, reach, lineWidths;
        for (int i = 0; i < r.width; ++i) {
            if (!t.valid[size_t(i)]) continue;
            const int j = int(std::lround(t.row[size_t(i)]));
            if (!(t.flags[size_t(i)] & ~qcam::kTruthSeveral) && j > 10 && j < r.height - 11) {
                double s0 = 0.0, s1 = 0.0, s2 = 0.0;
                for (int k = j - 4; k <= j + 4; ++k) {
                    const double v = plain[size_t(k) * r.width + i];
                    s0 += v, s1 += v * k, s2 += v * k * double(k);
                }
                lineWidths.push_back(std::sqrt(std::max(0.0, s2 / s0 - (s1 / s0) * (s1 / s0))));
            }
            // The reflection alone: what the mirror adds to the frame without it.
            std::vector<double> d(size_t(r.height), 0.0);
            int p = -1;
            for (int k = 0; k < r.height; ++k) {
                if (std::abs(k - j) <= 12) continue;
                d[size_t(k)] = double(img[size_t(k) * r.width + i]) - plain[size_t(k) * r.width + i];
                if (p < 0 || d[size_t(k)] > d[size_t(p)]) p = k;
            }
            if (p < 0 || d[size_t(p)] < 40.0 || std::abs(p - j) < 60 || p < 70 || p > r.height - 71) continue;
            double core = 0.0, m1 = 0.0, m2 = 0.0, all = 0.0;
            int lo = p, hi = p;
            for (int k = 0; k < r.height; ++k) {
                const double v = d[size_t(k)];
                if (std::abs(k - p) > 60 || std::abs(k - j) <= 12) continue;
                all += v;
                if (v >= 1.0) lo = std::min(lo, k), hi = std::max(hi, k);
                if (std::abs(k - p) <= 4) {
                    core += v;
                    m1 += v * k;
                    m2 += v * k * double(k);
                }
            }
            const double c = m1 / core;
            shares.push_back(core / all);
            widths.push_back(std::sqrt(std::max(0.0, m2 / core - c * c)));
            reach.push_back(std::min(p - lo, hi - p));
        }
        ASSERT_GT(shares.size(), 20u);
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        // Machined aluminium keeps about half its reflection sharp; the rest spreads over tens of rows.
        EXPECT_GT(median(shares), 0.45);
        EXPECT_LT(median(shares), 0.85);
        EXPECT_LT(median(widths), median(lineWidths) + 0.1);
        EXPECT_GT(median(reach), 20.0);
    }
}

TEST_F(SceneRendererTest, GlintsSaturateAndBloom) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kShinyPart, 30);
    auto saturated = [&](double glints, double blooming, int* columns) {
        r.simulation.effects = noEffects();
        r.simulation.effects.glints = glints;
        r.simulation.effects.blooming = blooming;
        FrameTruth t;
        const std::vector<unsigned char> img = render(r, &t);
        int pixels = 0;
        *columns = 0;
        for (int i = 0; i < r.width; ++i) {
            int n = 0;
            for (int j = 0; j < r.height; ++j) n += img[size_t(j) * r.width + i] == 255;
            pixels += n;
            *columns += n >= 3;
        }
        return pixels;
    };
    int glinting = 0, dull = 0, sharp = 0;
    const int bloomed = saturated(1.0, 1.0, &glinting);
    saturated(0.0, 1.0, &dull);
    const int contained = saturated(1.0, 0.0, &sharp);
    EXPECT_GT(glinting, 50);
    EXPECT_EQ(dull, 0);
    EXPECT_GT(bloomed, contained * 6 / 5);
}

// The lens's tail around one bright spot: it falls off smoothly over several pixels in both directions, the
// same way along rows and columns, and keeps the light it spreads.
TEST(SceneHalo, TailFallsOffAndKeepsItsLight) {
    for (double length : {3.0, 4.0}) {
        SCOPED_TRACE(length);
        SceneFrameGenerator::Halo h;
        h.reset(200, 150, length, 0.0);
        h.add(100, 70, 900.0);
        h.add(100, 71, 100.0);
        h.add(101, 70, 1000.0);
        h.spread();
        double total = 0.0;
        for (int k = 0; k < 200; ++k)
            for (int r = 0; r < 150; ++r) total += h.at(k, r);
        EXPECT_NEAR(total, 2000.0, 2000.0 * 0.01);
        // From the spot's centre outwards, left and right along its row, up and down its column.
        const int steps[] = {2, 4, 8};
        double prev[4] = {1e30, 1e30, 1e30, 1e30};
        for (int d : steps) {
            const double seen[4] = {h.at(100 - d, 70), h.at(101 + d, 70), h.at(100, 70 - d), h.at(100, 71 + d)};
            for (int k = 0; k < 4; ++k) {
                EXPECT_GT(seen[k], 0.01) << "distance " << d << " direction " << k;
                EXPECT_LT(seen[k], prev[k] * 0.8) << "distance " << d << " direction " << k;
                prev[k] = seen[k];
            }
            // The spot is nearly round: the row and column fall off alike.
            EXPECT_NEAR(seen[0] / seen[2], 1.0, 0.25) << "distance " << d;
        }
        // Nothing beyond the reach, nothing left over from a source of an earlier spread.
        EXPECT_EQ(h.at(100 - h.reach - 1, 70), 0.0);
        EXPECT_EQ(h.at(100, 70 + h.reach + 2), 0.0);
        h.reset(200, 150, length, 0.0);
        h.spread();
        EXPECT_EQ(h.at(100, 70), 0.0);
    }
}

// Over-exposed, the floor's line saturates; the glare around it is the only light far from the line, falls off
// over several rows on both sides (the saturated edge is soft), and goes with the glints switch. The truth stays
// where the geometry puts it.
TEST_F(SceneRendererTest, SaturatedLineHasAHaloThatFallsOff) {
    for (const Model& m : {kModels[0], kModels[2]}) {
        SCOPED_TRACE(m.name);
        FrameRequest r = request(m, SceneFrameGenerator::kBareFloor);
        r.simulation.effects = noEffects();
        r.exposureUs = 20000;
        auto view = [&](double glints, double power, FrameTruth* t) {
            r.simulation.effects.glints = glints;
            r.laserPower = power;
            return render(r, t);
        };
        FrameTruth dark, off, on, dim;
        const std::vector<unsigned char> bg = view(1.0, 0.0, &dark), plain = view(0.0, 1.0, &off),
                                         glare = view(1.0, 1.0, &on);
        r.exposureUs = 1000;
        view(1.0, 1.0, &dim);
        EXPECT_EQ(dim.row, on.row);
        // Mean light over the background, per distance from the saturated run of each column, above and below.
        const int steps[] = {1, 2, 4, 8};
        double halo[2][4] = {}, bare[2][4] = {};
        int columns = 0;
        for (int i = 0; i < r.width; ++i) {
            if (!on.valid[size_t(i)]) continue;
            const int j = int(std::lround(on.row[size_t(i)]));
            if (glare[size_t(j) * r.width + i] != 255 || j < 40 || j > r.height - 41) continue;
            int top = j, bottom = j;
            while (glare[size_t(top - 1) * r.width + i] == 255) --top;
            while (glare[size_t(bottom + 1) * r.width + i] == 255) ++bottom;
            ++columns;
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < 4; ++k) {
                    const int row = side == 0 ? top - steps[k] : bottom + steps[k];
                    const size_t at = size_t(row) * r.width + i;
                    halo[side][k] += double(glare[at]) - bg[at];
                    bare[side][k] += double(plain[at]) - bg[at];
                }
            // Beyond the line's own light only the glare differs from the dark frame.
            for (int row : {j - 30, j + 30}) EXPECT_EQ(plain[size_t(row) * r.width + i], bg[size_t(row) * r.width + i]);
        }
        ASSERT_GT(columns, r.width / 2);
        for (int side = 0; side < 2; ++side) {
            // Today's sharp edge: the line's own light is gone a few rows out.
            EXPECT_LT(bare[side][3] / columns, 0.05) << side;
            for (int k = 0; k < 4; ++k) {
                const double mean = halo[side][k] / columns;
                EXPECT_GT(mean, k == 3 ? 0.5 : 2.0) << "side " << side << " distance " << steps[k];
                if (k > 0) {
                    EXPECT_LT(mean, halo[side][k - 1] / columns) << "side " << side << " distance " << steps[k];
                }
            }
            // The edge is soft: from the saturated run the light falls over more than one row, well above the
            // line's own light there.
            EXPECT_GT(halo[side][1] / columns, 15.0) << side;
            EXPECT_GT(halo[side][1], bare[side][1] + 10.0 * columns) << side;
        }
    }
}

// Below full scale the lens spreads the line's light too: a bright line that saturates nowhere has a tail on both
// sides that falls off over several rows, the light it takes from the line's core comes back in the tail, and a
// region shows the same pixels as the full frame.
TEST_F(SceneRendererTest, BrightUnsaturatedLineHasATailThatKeepsItsLight) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        FrameRequest r = request(m, SceneFrameGenerator::kBareFloor);
        r.simulation.effects = noEffects();
        auto view = [&](double glints, double power, double exposure, FrameTruth* t) {
            r.simulation.effects.glints = glints;
            r.laserPower = power;
            r.exposureUs = exposure;
            return render(r, t);
        };
        FrameTruth t, scratch;
        // The brightest exposure that leaves every pixel of the line below full scale.
        double exposure = 4000.0;
        std::vector<unsigned char> tail;
        while (true) {
            tail = view(1.0, 1.0, exposure, &t);
            if (*std::max_element(tail.begin(), tail.end()) < 230) break;
            exposure *= 0.8;
        }
        std::vector<int> rows(size_t(r.width), -1);
        int columns = 0;
        for (int i = 0; i < r.width; ++i) {
            const int j = int(std::lround(t.row[size_t(i)]));
            if (!t.valid[size_t(i)] || t.flags[size_t(i)] || j < 40 || j > r.height - 41) continue;
            rows[size_t(i)] = j;
            ++columns;
        }
        ASSERT_GT(columns, r.width / 2);

        // Where the line's own light has faded, the tail goes on on both sides, falling from row to row.
        const std::vector<unsigned char> sharp = view(0.0, 1.0, exposure, &scratch);
        const int steps[] = {4, 5, 6, 7};
        double added[2][4] = {};
        for (int i = 0; i < r.width; ++i) {
            const int j = rows[size_t(i)];
            if (j < 0) continue;
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < 4; ++k) {
                    const size_t at = size_t(side == 0 ? j - steps[k] : j + steps[k]) * r.width + i;
                    added[side][k] += double(tail[at]) - sharp[at];
                }
        }
        for (int side = 0; side < 2; ++side) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_GT(added[side][k] / columns, 0.3) << "side " << side << " distance " << steps[k];
                if (k > 0) {
                    EXPECT_LT(added[side][k], added[side][k - 1]) << "side " << side << " distance " << steps[k];
                }
            }
        }

        // A region cut from the frame, its edges beside the line, shows the frame's pixels.
        FrameRequest cut = r;
        cut.simulation.effects.glints = 1.0;
        cut.roiX = 700;
        cut.width = 300;
        cut.roiY = std::max(0, rows[size_t(cut.roiX)] - 12);
        cut.height = 24;
        const std::vector<unsigned char> part = render(cut, &scratch);
        int diff = 0;
        for (int y = 0; y < cut.height; ++y)
            for (int x = 0; x < cut.width; ++x)
                diff += part[size_t(y) * cut.width + x] != tail[size_t(y + cut.roiY) * r.width + x + cut.roiX];
        EXPECT_EQ(diff, 0);

        // Light moved, not made or lost, but for the faint end of the tail under the floor. At a sixteenth of
        // the light the tail stays below the noise everywhere and the line keeps all its light. The same noise in
        // every frame dithers the 8-bit steps, so that sums over many columns count light.
        r.simulation.effects.noise = 1.0;
        const std::vector<unsigned char> noisy = view(1.0, 1.0, exposure, &scratch), dark = view(1.0, 0.0, exposure, &scratch),
                                         dim = view(1.0, 1.0, exposure / 16.0, &scratch),
                                         dimDark = view(1.0, 0.0, exposure / 16.0, &scratch);
        double bright = 0.0, faint = 0.0;
        for (int i = 0; i < r.width; ++i) {
            const int j = rows[size_t(i)];
            if (j < 0) continue;
            for (int k = j - 30; k <= j + 30; ++k) {
                const size_t at = size_t(k) * r.width + i;
                bright += double(noisy[at]) - dark[at];
                faint += double(dim[at]) - dimDark[at];
            }
        }
        EXPECT_NEAR(bright / (16.0 * faint), 1.0, 0.015);
    }
}

// A device keeps a static scene's halo while its light stays the same, and only then: every frame of a run of
// changing exposures and regions is what a fresh device renders.
TEST_F(SceneRendererTest, HaloOfAStaticSceneFollowsEveryChange) {
    FrameRequest r = request(kModels[2], SceneFrameGenerator::kBareFloor);
    const struct {
        double exposure;
        int roiX, width;
    } runs[] = {{20000, 0, 1920}, {20000, 0, 1920}, {8000, 0, 1920}, {20000, 0, 1920}, {20000, 600, 200}, {20000, 0, 1920}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::to_string(run.exposure) + " " + std::to_string(run.roiX));
        r.exposureUs = run.exposure;
        r.roiX = run.roiX;
        r.width = run.width;
        const std::vector<unsigned char> kept = render(r, nullptr);
        SceneFrameGenerator fresh(current_);
        std::vector<unsigned char> once(kept.size());
        fresh.render(r, once.data(), nullptr);
        EXPECT_TRUE(kept == once);
    }
}

// Glints on the shiny part throw a halo as far as the glints switch lets them, in the full frame as in a region
// cut from it (light outside the region reaches in); where the halo moves a column's centre the truth says so,
// and the truth's rows stay put.
TEST_F(SceneRendererTest, GlintHaloIsTheSameInARegionAndFlagsTheColumnsItMoves) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kShinyPart, 30);
    r.simulation.effects = noEffects();
    r.simulation.effects.glints = 1.0;
    r.exposureUs = 3000;
    FrameTruth full, dim, part;
    const std::vector<unsigned char> a = render(r, &full);
    FrameRequest low = r;
    low.exposureUs = 200; // nothing saturates
    render(low, &dim);
    EXPECT_EQ(full.row, dim.row);
    // Flags the longer exposure adds lie next to its saturated pixels.
    std::vector<int> saturated(size_t(r.width), 0);
    for (int i = 0; i < r.width; ++i)
        for (int j = 0; j < r.height; ++j) saturated[size_t(i)] += a[size_t(j) * r.width + i] == 255;
    int added = 0, far = 0;
    for (int i = 0; i < r.width; ++i) {
        if (!(full.flags[size_t(i)] & qcam::kTruthSeveral) || (dim.flags[size_t(i)] & qcam::kTruthSeveral)) continue;
        ++added;
        bool near = false;
        for (int k = std::max(0, i - 20); k <= std::min(r.width - 1, i + 20); ++k) near = near || saturated[size_t(k)] > 0;
        far += !near;
    }
    EXPECT_GT(added, 5);
    EXPECT_EQ(far, 0);
    EXPECT_LT(added, r.width / 10);

    // A region whose edge runs next to the most glaring column.
    int glaring = -1, most = 0;
    for (int i = 0; i < r.width; ++i)
        if (saturated[size_t(i)] > most) most = saturated[size_t(i)], glaring = i;
    ASSERT_GT(most, 2);
    FrameRequest roi = r;
    roi.roiX = std::min(r.width - 64, glaring + 3);
    roi.roiY = 0;
    roi.width = 64;
    roi.height = r.height;
    const std::vector<unsigned char> b = render(roi, &part);
    int diff = 0;
    for (int j = 0; j < roi.height; ++j)
        for (int i = 0; i < roi.width; ++i) diff += b[size_t(j) * roi.width + i] != a[size_t(j) * r.width + i + roi.roiX];
    EXPECT_EQ(diff, 0);
    for (int i = 0; i < roi.width; ++i) EXPECT_EQ(part.flags[size_t(i)], full.flags[size_t(i + roi.roiX)]) << i;
}

// The translucent wedge sends light back from below its surface: the line there is wider and its centre lies
// deeper, while the truth stays at the surface.
TEST_F(SceneRendererTest, TranslucentLightComesFromBelowTheSurface) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kMovingObjects, 40);
    auto view = [&](double translucency, FrameTruth* t) {
        r.simulation.effects = noEffects();
        r.simulation.effects.translucency = translucency;
        return render(r, t);
    };
    FrameTruth opaqueT, clearT;
    const std::vector<unsigned char> opaque = view(0.0, &opaqueT), clear = view(1.0, &clearT);
    EXPECT_EQ(opaqueT.row, clearT.row);
    int shifted = 0, unchanged = 0;
    for (int i = 0; i < r.width; ++i) {
        if (!opaqueT.valid[size_t(i)] || opaqueT.flags[size_t(i)]) continue;
        const int j = int(std::lround(opaqueT.row[size_t(i)]));
        const ColumnCentre a = columnCentre(opaque, r.width, r.height, i, std::max(0, j - 60), std::min(r.height - 1, j + 60));
        const ColumnCentre b = columnCentre(clear, r.width, r.height, i, std::max(0, j - 60), std::min(r.height - 1, j + 60));
        ASSERT_TRUE(a.ok && b.ok);
        if (std::fabs(b.centre - a.centre) > 0.3 && b.width > a.width * 1.2) ++shifted;
        if (std::fabs(b.centre - a.centre) < 0.05) ++unchanged;
    }
    EXPECT_GT(shifted, 100);   // the wedge
    EXPECT_GT(unchanged, 500); // belt and metal
}

// Where the light from below the wedge's surface moves the centre a finder takes (the rows above a tenth of the
// column's peak) the truth says so; every column it leaves unflagged shows the centre the opaque wedge shows.
TEST_F(SceneRendererTest, LightFromBelowTheSurfaceIsFlaggedWhereItMovesTheCentre) {
    auto finderCentre = [](const std::vector<unsigned char>& img, int W, int H, int i, int j) {
        int top = std::max(0, std::min(H - 1, j));
        for (int k = std::max(0, j - 3); k <= std::min(H - 1, j + 3); ++k)
            if (img[size_t(k) * W + i] > img[size_t(top) * W + i]) top = k;
        const double bg = img[size_t(j < H / 2 ? H - 1 : 0) * W + i], peak = img[size_t(top) * W + i] - bg;
        double m = 0.0, s = 0.0;
        for (int dir : {-1, 1})
            for (int k = dir < 0 ? top : top + 1; k >= 0 && k < H; k += dir) {
                const double g = img[size_t(k) * W + i] - bg;
                if (g < 0.1 * peak) break;
                m += g * k;
                s += g;
            }
        return m / s;
    };
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        FrameRequest r = request(m, SceneFrameGenerator::kMovingObjects, 40);
        auto view = [&](double translucency, FrameTruth* t) {
            r.simulation.effects = noEffects();
            r.simulation.effects.translucency = translucency;
            r.simulation.effects.defocus = 1.0;
            return render(r, t);
        };
        FrameTruth opaqueT, clearT;
        const std::vector<unsigned char> opaque = view(0.0, &opaqueT), clear = view(1.0, &clearT);
        int below = 0, clean = 0;
        double worst = 0.0;
        for (int i = 0; i < r.width; ++i) {
            if (!clearT.valid[size_t(i)] || opaqueT.flags[size_t(i)]) continue;
            if (clearT.flags[size_t(i)] & qcam::kTruthBelow) ++below;
            if (clearT.flags[size_t(i)]) continue;
            ++clean;
            const int j = int(std::lround(clearT.row[size_t(i)]));
            const double shift = finderCentre(clear, r.width, r.height, i, j) - finderCentre(opaque, r.width, r.height, i, j);
            worst = std::max(worst, std::fabs(shift));
        }
        EXPECT_GT(below, 50);
        EXPECT_GT(clean, 500);
        // The flag's 0.05 px and the 8-bit steps of a dim line's centroid (peaks of 50 gray on RX13).
        EXPECT_LT(worst, 0.15);
    }
}

// Line width: laser sheet and camera focus widen the line away from their best depth, and a surface tilted
// along the travel shows the sheet's cut at another width (wider as it turns toward the camera, narrower as it
// turns away, like the wedge's ramp).
TEST_F(SceneRendererTest, LineWidthFollowsTheOptics) {
    FrameRequest r = request(kModels[2], SceneFrameGenerator::kBareFloor, 0);
    auto floorWidth = [&](double defocus) {
        r.simulation.effects = noEffects();
        r.simulation.effects.defocus = defocus;
        FrameTruth t;
        const std::vector<unsigned char> img = render(r, &t);
        return columnCentre(img, r.width, r.height, r.width / 2).width;
    };
    const double sharp = floorWidth(0.0), normal = floorWidth(1.0), blurred = floorWidth(4.0);
    EXPECT_LT(sharp, normal);
    EXPECT_GT(blurred, normal * 1.3);

    FrameRequest w = request(kModels[0], SceneFrameGenerator::kMovingObjects, 40);
    w.simulation.effects = noEffects();
    FrameTruth t;
    const std::vector<unsigned char> img = render(w, &t);
    const double floorZ = t.z[10];
    double floorSd = 0, rampSd = 0;
    int floorN = 0, rampN = 0;
    for (int i = 10; i < w.width - 10; ++i) {
        if (!t.valid[size_t(i)] || t.flags[size_t(i)]) continue;
        const ColumnCentre c = columnCentre(img, w.width, w.height, i);
        if (std::fabs(t.z[size_t(i)] - floorZ) < 1e-3) {
            floorSd += c.width;
            ++floorN;
        } else if (i > w.width * 2 / 3) { // the wedge rising along the travel
            rampSd += c.width;
            ++rampN;
        }
    }
    ASSERT_GT(floorN, 100);
    ASSERT_GT(rampN, 100);
    EXPECT_LT(rampSd / rampN, 0.85 * floorSd / floorN);
}

TEST_F(SceneRendererTest, SensorNoiseFixedPatternsAndHotPixels) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kBareFloor, 0);
    r.laserPower = 0.0;
    auto dark = [&](double noise, double hot, uint64_t frame) {
        r.simulation.effects = noEffects();
        r.simulation.effects.noise = noise;
        r.simulation.effects.hotPixels = hot;
        r.frameIndex = frame;
        FrameTruth t;
        return render(r, &t);
    };
    // Spread of a central patch, and of its row means (row noise).
    auto spread = [&](const std::vector<unsigned char>& img, double* rows) {
        double s = 0, s2 = 0, rs = 0, rs2 = 0;
        int n = 0;
        for (int j = 500; j < 700; ++j) {
            double row = 0;
            for (int i = 800; i < 1100; ++i) {
                const double p = img[size_t(j) * r.width + i];
                s += p;
                s2 += p * p;
                row += p;
                ++n;
            }
            row /= 300;
            rs += row;
            rs2 += row * row;
        }
        *rows = std::sqrt(rs2 / 200 - (rs / 200) * (rs / 200));
        return std::sqrt(s2 / n - (s / n) * (s / n));
    };
    double rowsQuiet, rowsNormal, rowsLoud;
    const double quiet = spread(dark(0.0, 0.0, 0), &rowsQuiet);
    const double normal = spread(dark(1.0, 0.0, 0), &rowsNormal);
    const double loud = spread(dark(3.0, 0.0, 0), &rowsLoud);
    EXPECT_LT(quiet, 0.6);
    EXPECT_GT(normal, 1.0);
    EXPECT_GT(loud, 2.0 * normal);
    EXPECT_GT(rowsNormal, 0.1);
    EXPECT_GT(rowsNormal, 3.0 * rowsQuiet);

    // Hot pixels stay where they are from frame to frame.
    auto hotSet = [&](const std::vector<unsigned char>& img) {
        std::vector<size_t> at;
        for (size_t k = 0; k < img.size(); ++k)
            if (img[k] >= 20) at.push_back(k);
        return at;
    };
    const std::vector<size_t> first = hotSet(dark(0.0, 1.0, 0)), again = hotSet(dark(0.0, 1.0, 7));
    EXPECT_GT(first.size(), 10u);
    EXPECT_LT(first.size(), 300u);
    EXPECT_EQ(first, again);
    EXPECT_TRUE(hotSet(dark(0.0, 0.0, 0)).empty());
    EXPECT_GT(hotSet(dark(0.0, 5.0, 0)).size(), 3 * first.size());
}

// Each pixel has an offset of its own that stays from frame to frame: two averages of separate dark frames
// agree beyond their row and column means, which the read noise alone would not make them do.
TEST_F(SceneRendererTest, PixelOffsetsAreAFixedPattern) {
    FrameRequest r = request(kModels[0], SceneFrameGenerator::kBareFloor, 0);
    r.laserPower = 0.0;
    r.roiX = 800;
    r.roiY = 500;
    r.width = 200;
    r.height = 100;
    r.simulation.effects = noEffects();
    r.simulation.effects.noise = 4.0; // offsets and noise both four times their size: well above the 8-bit steps
    auto average = [&](uint64_t first) {
        std::vector<double> sum(size_t(r.width) * r.height, 0.0);
        FrameTruth t;
        for (uint64_t f = first; f < first + 16; ++f) {
            r.frameIndex = f;
            r.noiseSeed = uint32_t(f * 2654435761u);
            const std::vector<unsigned char> img = render(r, &t);
            for (size_t k = 0; k < img.size(); ++k) sum[k] += img[k];
        }
        // Less the row and column means: what is left belongs to single pixels.
        std::vector<double> rowMean(size_t(r.height), 0.0), colMean(size_t(r.width), 0.0);
        for (int j = 0; j < r.height; ++j)
            for (int i = 0; i < r.width; ++i) {
                rowMean[size_t(j)] += sum[size_t(j) * r.width + i] / r.width;
                colMean[size_t(i)] += sum[size_t(j) * r.width + i] / r.height;
            }
        for (int j = 0; j < r.height; ++j)
            for (int i = 0; i < r.width; ++i) sum[size_t(j) * r.width + i] -= rowMean[size_t(j)] + colMean[size_t(i)];
        return sum;
    };
    EXPECT_GT(correlation(average(0), average(100)), 0.15);
}

// The camera's gamma acts on the sensor's values before they are cut to 8 bits: at gamma 50 a dark image holds
// levels below 16, which a curve applied to 8-bit values could not make (it takes 1 to 16).
TEST_F(SceneRendererTest, GammaActsBeforeTheEightBitCut) {
    FrameRequest r = request(kModels[1], SceneFrameGenerator::kBareFloor, 0);
    r.laserPower = 0.0;
    r.gamma = 50;
    FrameTruth t;
    const std::vector<unsigned char> img = render(r, &t);
    const long between = std::count_if(img.begin(), img.end(), [](unsigned char p) { return p >= 1 && p < 16; });
    EXPECT_GT(between, 1000);
    r.lutMode = 1; // the curve is left out
    const std::vector<unsigned char> linear = render(r, &t);
    r.gamma = 100;
    r.lutMode = 0;
    EXPECT_EQ(render(r, &t), linear);
    EXPECT_NE(img, linear);
}

// A camera that differs from its stored calibration images the scene where the real camera puts it; the truth
// is told in the stored calibration's sensor frame, as the SDK measures, so the error shows in Z.
TEST_F(SceneRendererTest, CalibrationErrorMovesTheImageAndShowsInZ) {
    const Model& m = kModels[0];
    FrameRequest r = request(m, SceneFrameGenerator::kTiltedPlane, 0);
    r.simulation.effects = noEffects();
    FrameTruth exact, off;
    render(r, &exact);
    r.simulation.calibrationError.cameraMatrix[0] = 6.0;
    r.simulation.calibrationError.cameraMatrix[5] = -2.0;
    r.simulation.calibrationError.distortion[2] = 0.0005;
    r.simulation.calibrationError.laserPlane[0] = 1.5;
    render(r, &off);
    SceneCalibration real = cal_;
    real.cameraMatrix[0] += 6.0;
    real.cameraMatrix[5] -= 2.0;
    real.distortion[2] += 0.0005;
    real.laserPlane[0] += 1.5;
    double moved = 0.0, dz = 0.0;
    int n = 0;
    for (int i = 0; i < r.width; i += 7) {
        if (!exact.valid[size_t(i)] || !off.valid[size_t(i)]) continue;
        moved = std::max(moved, std::fabs(off.row[size_t(i)] - exact.row[size_t(i)]));
        const double p[3] = {off.x[size_t(i)], off.y[size_t(i)], off.z[size_t(i)]};
        double pc[3];
        toCamera(gen(), p, pc); // the stored pose takes the truth back to the camera frame
        EXPECT_NEAR(pc[2], real.laserPlane[0] + real.laserPlane[1] * pc[0] + real.laserPlane[2] * pc[1], 1e-6 * pc[2]);
        double u, v;
        toPixel(real, pc, &u, &v);
        EXPECT_NEAR(u, i, 1e-6);
        EXPECT_NEAR(v, off.row[size_t(i)], 1e-6);
        // What the stored calibration makes of that pixel: the point the SDK reports.
        double measured[3];
        fromPixel(gen(), cal_, i, off.row[size_t(i)], measured);
        dz += std::fabs(measured[2] - off.z[size_t(i)]);
        ++n;
    }
    ASSERT_GT(n, 200);
    EXPECT_GT(moved, 1.0);
    EXPECT_GT(dz / n, 0.05);
}

TEST_F(SceneRendererTest, TruthFlagsMarkAmbiguousColumns) {
    const Model& m = kModels[0];
    auto flagsOf = [&](int scene, uint64_t frame) {
        FrameTruth t;
        render(request(m, scene, frame), &t);
        return t;
    };
    auto count = [](const FrameTruth& t, unsigned char f) {
        return int(std::count_if(t.flags.begin(), t.flags.end(), [f](unsigned char x) { return (x & f) != 0; }));
    };
    const FrameTruth floor = flagsOf(SceneFrameGenerator::kBareFloor, 0);
    EXPECT_EQ(count(floor, 0xFF), 0);
    const FrameTruth gauge = flagsOf(SceneFrameGenerator::kGaugeBlock, 0);
    EXPECT_GT(count(gauge, qcam::kTruthSteep), 0);
    EXPECT_GT(count(gauge, qcam::kTruthCorner), 0);
    EXPECT_GT(count(gauge, qcam::kTruthRunEnd), 0);
    EXPECT_LT(count(gauge, 0xFF), int(gauge.flags.size()) / 5);
    const FrameTruth corner = flagsOf(SceneFrameGenerator::kInsideCorner, 0);
    EXPECT_GT(count(corner, qcam::kTruthCorner), 0);
    EXPECT_GT(count(corner, qcam::kTruthSeveral), 0);
    int limbs = 0;
    for (uint64_t frame = 0; frame < 300; frame += 15) limbs += count(flagsOf(SceneFrameGenerator::kMovingObjects, frame), qcam::kTruthLimb);
    EXPECT_GT(limbs, 0);

    // A region whose edge cuts the line's cross-section marks those columns.
    FrameRequest r = request(m, SceneFrameGenerator::kBareFloor, 0);
    FrameTruth full;
    render(r, &full);
    r.roiY = int(full.row[960]) - 1;
    r.height = 100;
    FrameTruth cut;
    render(r, &cut);
    EXPECT_TRUE(cut.valid[960]);
    EXPECT_TRUE(cut.flags[960] & qcam::kTruthRunEnd);
}

} // namespace
