// Single reconstruction through the SDK on the simulated sensors, checked against the sensors' own truth of
// each frame: every model and algorithm mode as the model runs it, on the bare floor, a tilted plane, gauge
// blocks and objects moving through the whole motion period. The chain's sub-pixel rows come from running the
// production pipeline on the same frames, which must give the SDK's profile bit for bit; the check judges row
// errors against the truth (bias, RMS, errors over a pixel), Z and X errors in image units per third of the
// columns, the share of clean columns found, and the gauge blocks' heights against their known values.
#include "QuarrinLaser.h"
#include "QuarrinLaserALGO.h"
#include "SimulatedCameraControl.h"
#include "accuracy_support.h"
#include "sim_state_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using accuracy::Figures;
using accuracy::Limits;
using accuracy::Recording;
using accuracy::Sequence;

const char* const kSceneName[8] = {"objects", "floor", "tilted", "line", "gauge", "strips", "shiny", "corner"};

struct Case {
    int model;  // 0 RX11, 1 RX12, 2 RX13
    int mode;
    int scene;
    int frames;
    int step;   // scene steps between recorded frames
    int start;  // scene steps before the first
    Limits limits;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << accuracy::kModelName[c.model] << " mode " << c.mode << " " << kSceneName[c.scene] << " from step "
        << c.start;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    std::string n = std::string(accuracy::kModelName[c.model]) + "_mode" + std::to_string(c.mode) + "_" +
                    kSceneName[c.scene];
    if (c.scene == 0) n += "_from" + std::to_string(c.start);
    return n;
}

// Rows 504 to 855 hold the lines of these scenes (but the lowest part of RX13's tilted plane); the band keeps
// the sanitizer build quick.
const tagROIInfo kBand(0, 504, 1920, 352);

Sequence sequenceOf(const Case& c)
{
    Sequence s;
    s.model = c.model;
    s.mode = c.mode;
    s.scene = c.scene;
    s.frames = c.frames;
    s.step = c.step;
    s.start = c.start;
    s.roi = kBand;
    return s;
}

void expectSound(const Recording& rec)
{
    EXPECT_EQ(rec.mismatches, 0) << "the re-run chain must be the SDK's";
    EXPECT_EQ(rec.imageMismatches, 0) << "the published image is the frame the chain worked on";
    for (size_t f = 0; f < rec.frames.size(); ++f) {
        const accuracy::Frame& fr = rec.frames[f];
        EXPECT_EQ(fr.frameNumber, static_cast<int>(f));
        int spurious = 0;
        for (size_t i = 0; i < fr.sdkMask.size(); ++i) {
            if (!fr.sdkMask[i] || !fr.valid[i]) continue;
            // Every point lies in the laser plane: one sensor Y for all.
            EXPECT_NEAR(fr.sdkY[i], fr.y[i], 1e-3) << "column " << i;
            (void)spurious;
        }
    }
}

// Gauge block heights from the profile: the largest error measured was 0.27 rows of Z (RX13 mode 1); the
// chains' sub-pixel error does not average out over a flat level, whose line keeps one sub-pixel position.
constexpr double kGaugeTolerance = 0.4; // rows of Z

class AccuracyTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.open("ql-e2e")); }
    SimStateFolder folder_;
};

TEST_P(AccuracyTest, ChainMeetsItsMeasuredAccuracy)
{
    const Case& c = GetParam();
    Recording rec;
    ASSERT_TRUE(accuracy::record(sequenceOf(c), &rec)) << rec.error;
    expectSound(rec);
    const Figures f = accuracy::evaluate(rec);
    std::printf("%s mode %d %s from %d: eligible %d share %.4f bias %+.4f rms %.4f p95 %.4f >1px %.4f "
                "Z %+.3f %+.3f %+.3f X %+.3f %+.3f %+.3f |dZ| %.4f/%.4f mm spurious %d\n",
                accuracy::kModelName[c.model], c.mode, kSceneName[c.scene], c.start, f.eligible, f.share, f.bias, f.rms,
                f.p95, f.over1, f.zBias[0], f.zBias[1], f.zBias[2], f.xBias[0], f.xBias[1], f.xBias[2], f.dzMedian,
                f.dzP95, f.spurious);
    RecordProperty("share", std::to_string(f.share));
    RecordProperty("rms_px", std::to_string(f.rms));
    RecordProperty("median_dz_mm", std::to_string(f.dzMedian));
    ASSERT_GT(f.eligible, 1000);
    const std::vector<std::string> broken = accuracy::violations(f, c.limits);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);

    if (c.scene == 4) {
        // Gauge blocks: their heights above the plate from the published profile alone, against the known
        // heights; no truth and no pose formula enter.
        const double mmPerRow = std::fabs(rec.frames[0].zPerRow[kBand.w / 2]);
        double worst = 0.0;
        for (const accuracy::Frame& fr : rec.frames) {
            const std::vector<double> h = accuracy::gaugeHeights(fr.sdkZ, fr.sdkMask, 3.0 * mmPerRow);
            ASSERT_EQ(h.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(h[k], accuracy::kGaugeHeights[c.model][k], kGaugeTolerance * mmPerRow) << "block " << k;
                worst = std::max(worst, std::fabs(h[k] - accuracy::kGaugeHeights[c.model][k]) / mmPerRow);
            }
        }
        std::printf("gauge heights: worst error %.3f rows (%.4f mm per row)\n", worst, mmPerRow);
    }
}


// Limits: the figures measured when this table was written (frames, seeds and scenes are fixed, so they repeat
// exactly) with a margin: share found 2 points below, |row bias| 0.06 px beyond, row RMS 20 % + 0.01 px above,
// errors over 1 px 1.5 points above, the Z and X biases of each third 0.08 (rows, columns) beyond the largest
// measured. Columns {model, mode, scene, frames, step, start, {share, bias, RMS, >1 px, Z bias, X bias}}.
// RX12 mode 1 loses accuracy on the moving objects while the wedge and the block pass (starts 0 to 60): its
// frame-to-frame preparation keeps a brightening pixel at its previous value, so the line's leading edge is
// cut and its centre pulled back.
const Case kCases[] = {
    {0, 0, 1, 4, 1, 0, {0.980, 0.07, 0.23, 0.015, 0.11, 0.11}},
    {0, 0, 2, 4, 1, 0, {0.898, 0.07, 0.22, 0.015, 0.10, 0.09}},
    {0, 0, 4, 4, 1, 0, {0.980, 0.07, 0.20, 0.015, 0.15, 0.12}},
    {0, 0, 0, 20, 15, 0, {0.925, 0.07, 0.30, 0.017, 0.14, 0.11}},
    {0, 1, 1, 4, 1, 0, {0.980, 0.09, 0.28, 0.015, 0.15, 0.09}},
    {0, 1, 2, 4, 1, 0, {0.980, 0.07, 0.27, 0.015, 0.09, 0.09}},
    {0, 1, 4, 4, 1, 0, {0.980, 0.07, 0.27, 0.015, 0.11, 0.10}},
    {0, 1, 0, 20, 15, 0, {0.957, 0.10, 0.35, 0.018, 0.20, 0.14}},
    {1, 0, 1, 4, 1, 0, {0.980, 0.08, 0.29, 0.015, 0.12, 0.11}},
    {1, 0, 2, 4, 1, 0, {0.979, 0.08, 0.29, 0.015, 0.11, 0.11}},
    {1, 0, 4, 4, 1, 0, {0.960, 0.07, 0.28, 0.015, 0.12, 0.10}},
    {1, 0, 0, 20, 15, 0, {0.958, 0.10, 0.38, 0.018, 0.23, 0.18}},
    {1, 1, 1, 4, 1, 0, {0.980, 0.08, 0.29, 0.015, 0.11, 0.09}},
    {1, 1, 2, 4, 1, 0, {0.980, 0.07, 0.30, 0.015, 0.10, 0.09}},
    {1, 1, 4, 4, 1, 0, {0.980, 0.11, 0.30, 0.015, 0.15, 0.11}},
    // The frame-to-frame preparation needs frames in a row: runs of ten consecutive frames spread over the
    // whole motion period (300 frames), each from its own connect.
    {1, 1, 0, 10, 1, 0, {0.927, 0.24, 0.65, 0.086, 0.59, 0.41}},
    {1, 1, 0, 10, 1, 30, {0.948, 0.29, 0.71, 0.118, 0.71, 0.49}},
    {1, 1, 0, 10, 1, 60, {0.961, 0.31, 0.80, 0.164, 0.92, 0.63}},
    {1, 1, 0, 10, 1, 90, {0.962, 0.07, 0.55, 0.053, 0.09, 0.09}},
    {1, 1, 0, 10, 1, 120, {0.970, 0.07, 0.53, 0.049, 0.10, 0.10}},
    {1, 1, 0, 10, 1, 150, {0.969, 0.09, 0.51, 0.047, 0.11, 0.11}},
    {1, 1, 0, 10, 1, 180, {0.979, 0.08, 0.43, 0.029, 0.10, 0.09}},
    {1, 1, 0, 10, 1, 210, {0.979, 0.07, 0.43, 0.031, 0.10, 0.10}},
    {1, 1, 0, 10, 1, 240, {0.980, 0.07, 0.43, 0.030, 0.09, 0.09}},
    {1, 1, 0, 10, 1, 270, {0.938, 0.08, 0.50, 0.043, 0.13, 0.11}},
    {2, 0, 1, 4, 1, 0, {0.975, 0.07, 0.33, 0.017, 0.10, 0.10}},
    {2, 0, 2, 4, 1, 0, {0.882, 0.07, 0.31, 0.017, 0.13, 0.12}},
    {2, 0, 4, 4, 1, 0, {0.974, 0.07, 0.33, 0.018, 0.12, 0.11}},
    {2, 0, 0, 20, 15, 0, {0.911, 0.08, 0.45, 0.034, 0.12, 0.11}},
    {2, 1, 1, 4, 1, 0, {0.891, 0.07, 0.38, 0.019, 0.13, 0.13}},
    {2, 1, 2, 4, 1, 0, {0.801, 0.07, 0.35, 0.020, 0.10, 0.09}},
    {2, 1, 4, 4, 1, 0, {0.890, 0.09, 0.34, 0.017, 0.14, 0.13}},
    {2, 1, 0, 20, 15, 0, {0.734, 0.08, 0.49, 0.034, 0.14, 0.13}},
};

INSTANTIATE_TEST_SUITE_P(Models, AccuracyTest, ::testing::ValuesIn(kCases), caseName);

// The check has the power to catch a lost sub-pixel or a broken geometry: each deliberate defect, applied to
// the chain's output (or to the calibration the geometry runs with) on the frames of a few cases, breaks the
// limits of at least one of them, while the chain as it is keeps them all.
TEST(AccuracyCheck, EachDeliberateDefectFailsTheCheck)
{
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-e2e-defects"));
    std::vector<Case> witnesses;
    for (const Case& c : kCases)
        if ((c.model == 0 && c.mode == 0 && c.scene == 1) || (c.model == 1 && c.mode == 1 && c.scene == 4) ||
            (c.model == 2 && c.mode == 0 && c.scene == 2))
            witnesses.push_back(c);
    ASSERT_EQ(witnesses.size(), 3u);
    std::vector<Recording> recordings(witnesses.size());
    for (size_t k = 0; k < witnesses.size(); ++k) {
        ASSERT_TRUE(accuracy::record(sequenceOf(witnesses[k]), &recordings[k])) << recordings[k].error;
        const std::vector<std::string> broken = accuracy::violations(accuracy::evaluate(recordings[k]), witnesses[k].limits);
        EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(witnesses[k]) << ::testing::PrintToString(broken);
    }
    for (const accuracy::Defect& d : accuracy::defects()) {
        int failing = 0;
        std::string why;
        for (size_t k = 0; k < witnesses.size(); ++k) {
            const std::vector<std::string> broken =
                accuracy::violations(accuracy::evaluate(recordings[k], &d), witnesses[k].limits);
            failing += !broken.empty();
            if (!broken.empty()) why += ::testing::PrintToString(witnesses[k]) + ": " + broken.front() + "; ";
        }
        EXPECT_GT(failing, 0) << d.name << " passes the check";
        std::printf("%-30s fails %d of %zu: %s\n", d.name, failing, witnesses.size(), why.c_str());
    }
}

} // namespace


namespace {

const char* modelOf(const std::string& name)
{
    return name[6] == 'K' ? "RX12" : (name[6] == 'L' ? "RX13" : "RX11");
}

struct Truth {
    std::vector<unsigned char> image;
    int width = 0, height = 0;
};

// The sensor's last frame.
Truth frameTruth(const std::string& name)
{
    Truth t;
    t.image.assign(1920 * 1200, 0);
    EXPECT_EQ(SimCameraGetLastFrame(name.c_str(), 1920 * 1200, t.image.data(), &t.width, &t.height, nullptr), 0);
    t.image.resize(static_cast<size_t>(t.width) * t.height);
    return t;
}

// The same image cut to a region gives the same points on the region's columns: the region's offset goes
// into the geometry, and the image positions are relative to it. Chains whose threshold comes from the
// histogram of the whole region (RX11 and RX12 in mode 1) give it only for a cut across the columns; RX11's
// mode 0 carries its threshold from column to column, so where the walk starts matters and it is left out.
struct RegionCase {
    const char* name;
    int mode;
    bool rowBand; // also cut to a band of rows around the line
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name << " mode " << c.mode; }

class RegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionTest, RegionResultEqualsTheFullFrameOnItsColumns)
{
    const RegionCase& c = GetParam();
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-e2e-region"));
    QUARRINLASER::QuarrinLaser sdk;
    ASSERT_EQ(SimCameraSetScene(c.name, 2), 0);
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0, index = -1;
    ASSERT_EQ(sdk.GetDeviceList(list, &n), 0);
    for (int i = 0; i < n; ++i)
        if (std::string(c.name) == std::string(list[i].CameraName, strnlen(list[i].CameraName, 32))) index = i;
    ASSERT_EQ(sdk.DeviceConnect(index), 0);
    ASSERT_EQ(sdk.SetProjectLight(1), 0);
    ASSERT_EQ(sdk.SetAlgoMode(c.mode), 0);
    ASSERT_EQ(sdk.SetCaptureMode(1), 0);
    QuarrinLaserResult whole{};
    ASSERT_EQ(sdk.SingleRestruction(&whole, 0), 0);
    const Truth t = frameTruth(c.name);
    const std::vector<float> wx(whole.pointx, whole.pointx + 1920), wz(whole.pointz, whole.pointz + 1920);
    const std::vector<unsigned char> wm(whole.mask, whole.mask + 1920);
    const std::vector<int> wpx(whole.posx, whole.posx + 1920), wpy(whole.posy, whole.posy + 1920);

    tagROIInfo part(640, 0, 640, 1200);
    if (c.rowBand) {
        int top = 1200, bottom = 0;
        for (int k = part.x; k < part.x + part.w; ++k) {
            if (!wm[k]) continue;
            top = std::min(top, wpy[k]);
            bottom = std::max(bottom, wpy[k]);
        }
        ASSERT_LT(top, bottom);
        part.y = std::max(0, (top - 64) / 16 * 16);
        part.h = std::min(1200 - part.y, (bottom + 64 - part.y + 15) / 16 * 16);
    }
    ASSERT_EQ(sdk.SetROI(part.x, part.y, part.w, part.h, true), 0);
    std::vector<unsigned char> cut;
    for (int r = part.y; r < part.y + part.h; ++r)
        cut.insert(cut.end(), t.image.begin() + r * 1920 + part.x, t.image.begin() + r * 1920 + part.x + part.w);
    QuarrinLaserResult region{};
    ASSERT_EQ(sdk.Restruction(&region, cut.data(), 0), 0);
    ASSERT_EQ(region.iWidth, part.w);
    ASSERT_EQ(region.iHeight, part.h);
    int same = 0, compared = 0, points = 0;
    // The chains look at neighbouring columns: the first and last few of the region may differ.
    for (int i = 8; i < part.w - 8; ++i) {
        const int k = i + part.x;
        ++compared;
        points += wm[k];
        same += region.mask[i] == wm[k] && region.pointx[i] == wx[k] && region.pointz[i] == wz[k] &&
                (!wm[k] || (region.posx[i] == wpx[k] - part.x && region.posy[i] == wpy[k] - part.y));
    }
    EXPECT_GT(points, compared * 3 / 4); // enough of the region has a point to compare
    EXPECT_EQ(same, compared);
    sdk.DeviceUnInit();
}

std::string regionCaseName(const ::testing::TestParamInfo<RegionCase>& info)
{
    return std::string(modelOf(info.param.name)) + "_mode" + std::to_string(info.param.mode) +
           (info.param.rowBand ? "_band" : "_columns");
}

INSTANTIATE_TEST_SUITE_P(Models, RegionTest,
                         ::testing::Values(RegionCase{"R07A1XJ0001", 1, false}, RegionCase{"R07A1XK0001", 0, true},
                                           RegionCase{"R07A1XK0001", 1, false}, RegionCase{"R07A1XL0001", 0, true},
                                           RegionCase{"R07A1XL0001", 1, true}),
                         regionCaseName);

} // namespace
