// Single reconstruction through the SDK on the simulated sensors, checked against the sensors' own truth of
// each frame: every model and algorithm mode as the model runs it, on the bare floor, a tilted plane, gauge
// blocks, objects moving through the whole motion period, painted strips, a shiny part and an inside corner.
// The chain's sub-pixel rows come from running the production pipeline on the same frames, which must give the
// SDK's profile bit for bit; the check judges row errors against the truth (bias, RMS, errors over a pixel),
// gross errors (points far from every line of their column, flagged columns included), Z and X errors in image
// units per third of the columns, the share of clean columns found, and the gauge blocks' heights against their
// known values. Every deliberate defect of the chain's output or of the geometry must break the same limits.
#include "QuarrinLaser.h"
#include "algo/QuarrinLaserALGO.h"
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
    accuracy::Measured measured;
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
    if (c.scene == 0 || c.scene == 5 || c.scene == 6)
        n += "_from" + std::to_string(c.start);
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

// The largest |value| over the thirds of the columns.
double largest(const double (&v)[3]) { return std::max(std::fabs(v[0]), std::max(std::fabs(v[1]), std::fabs(v[2]))); }

// A defect must break the limits by at least this share of their margin (beyond the limit).
constexpr double kClearExcess = 0.2;

TEST_P(AccuracyTest, ChainMeetsItsMeasuredAccuracy)
{
    const Case& c = GetParam();
    Recording rec;
    ASSERT_TRUE(accuracy::record(sequenceOf(c), &rec)) << rec.error;
    expectSound(rec);
    const Figures f = accuracy::evaluate(rec);
    // The figures in the form of the table below, for re-deriving it.
    std::printf("    {%d, %d, %d, %d, %d, %d, {%.3f, %+.3f, %.3f, %.3f, %.4f, %.3f, %.3f}}, // eligible %d, flagged %d "
                "(found %.3f, p95 %.3f px), |dZ| %.4f/%.4f mm, spurious %d\n",
                c.model, c.mode, c.scene, c.frames, c.step, c.start, f.share, f.bias, f.rms, f.over1, f.grossShare,
                largest(f.zBias), largest(f.xBias), f.eligible, f.flagged, f.flaggedShare, f.flaggedP95, f.dzMedian,
                f.dzP95, f.spurious);
    RecordProperty("share", std::to_string(f.share));
    RecordProperty("rms_px", std::to_string(f.rms));
    RecordProperty("gross", std::to_string(f.grossShare));
    RecordProperty("median_dz_mm", std::to_string(f.dzMedian));
    ASSERT_GT(f.eligible, 1000);
    const Limits limits = accuracy::limitsFrom(c.measured);
    const std::vector<std::string> broken = accuracy::violations(f, limits);
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);

    // The check has the power to catch a lost sub-pixel, a misplaced point or a broken geometry: each
    // deliberate defect, applied to the chain's output (or to the calibration the geometry runs with), breaks
    // the limits, and by a clear part of their margin.
    for (const accuracy::Defect& d : accuracy::defects()) {
        if (d.shownBy && !d.shownBy(c.scene)) continue;
        const Figures g = accuracy::evaluate(rec, &d);
        const double e = accuracy::excess(g, limits, c.measured);
        const std::vector<std::string> why = accuracy::violations(g, limits);
        std::printf("  %-32s excess %7.2f %s\n", d.name, e, why.empty() ? "" : why.front().c_str());
        EXPECT_GE(e, kClearExcess) << d.name << " is not caught clearly: " << ::testing::PrintToString(why);
        if (d.breaks) {
            EXPECT_TRUE(std::any_of(why.begin(), why.end(), [&](const std::string& v) { return v.rfind(d.breaks, 0) == 0; }))
                << d.name << " must break the " << d.breaks << ": " << ::testing::PrintToString(why);
        }
    }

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

// Measured figures of each case, from which accuracy::limitsFrom draws its limits (the printed line of each
// case gives them again). Columns {model, mode, scene, frames, step, start, {share, bias, RMS, >1 px, gross,
// largest |Z bias|, largest |X bias|}}.
// RX12 mode 1 loses accuracy on the moving objects while the wedge and the block pass (starts 0 to 60): its
// frame-to-frame preparation keeps a brightening pixel at its previous value, so the line's leading edge is
// cut and its centre pulled back.
// Mode 0 of RX12 and RX13 on the shiny part lose accuracy to the glare around its glints: the halo's light next
// to the line pulls or captures their centres in columns it leaves unflagged (RX12 RMS 0.815 -> 0.949 px, gross
// 0.0002 -> 0.0010; RX13 bias -0.443 -> -0.469 px, RMS 4.259 -> 4.363 px).
// The lens's tail around every bright line (not only saturated light) costs RX11 mode 0 columns on the tilted
// plane, whose bright line it widens for the chain's screening (share 0.921 -> 0.899), and RX13 mode 1, whose
// tail is the widest, columns on the floor, the tilted plane, the gauge blocks and the moving objects (share
// 0.911 -> 0.899, 0.822 -> 0.809, 0.908 -> 0.895, 0.743 -> 0.725); it moves RX12 mode 1 on the strips (RMS
// 0.456 -> 0.446, gross 0.0059 -> 0.0054). On the shiny part RX13 gains from the reflections in
// the polished faces keeping only their sharp share (mode 0 bias -0.469 -> -0.403 px by that alone) and from the
// tail around the whole line (mode 0 bias -> -0.181 px, RMS 4.363 -> 2.879 px; mode 1 share 0.609 -> 0.573,
// bias -0.104 -> -0.014 px, RMS 2.256 -> 1.079 px).
// Columns whose drawn light holds more than their line (light beside it within 20 rows above 2 % of the
// line's, or a brighter light farther away) are flagged and leave the clean figures: RX11 mode 0 on the shiny
// part loses the glare-struck columns beside its glints (share 0.786 -> 0.803, bias +0.017 -> -0.013 px, RMS
// 1.259 -> 0.218 px), RX11 mode 1 on the moving objects the columns where light from below the translucent
// wedge spreads beside the line (bias +0.033 -> -0.005 px, RMS 0.277 -> 0.237 px, Z bias 0.109 -> 0.017 rows).
// Columns where light from below the translucent wedge moves the centre a finder takes by more than 0.05 px are
// flagged (below) and leave the clean figures of the moving objects: the wedge's deeper centre no longer counts
// as the chains' error. RX11 mode 0 share 0.946 -> 0.958, bias +0.008 -> -0.009 px, Z bias 0.061 -> 0.039 rows;
// RX12 mode 0 bias +0.038 -> -0.002 px, RMS 0.297 -> 0.260 px, Z bias 0.140 -> 0.033 rows; RX12 mode 1 while the
// wedge passes (starts 0 to 60) bias +0.18..+0.24 -> -0.015..+0.001 px, RMS 0.53..0.63 -> 0.38..0.43 px, Z bias
// 0.50..0.84 -> 0.015..0.025 rows, its share 0.956..0.982 -> 0.943..0.976 (the columns it found best on the
// wedge's flat top leave); from 270 RMS 1.234 -> 0.379 px; RX13 mode 0 share 0.920 -> 0.907, mode 1 share
// 0.725 -> 0.705 and bias +0.013 -> -0.001 px. What RX12 mode 1 still loses while the wedge passes (RMS 0.38..0.43
// against 0.33 px on the floor alone) is its frame-to-frame preparation.
const Case kCases[] = {
    {0, 0, 1, 4, 1, 0, {1.000, -0.010, 0.178, 0.000, 0.0000, 0.029, 0.023}},
    {0, 0, 2, 4, 1, 0, {0.899, -0.002, 0.167, 0.000, 0.0000, 0.010, 0.008}},
    {0, 0, 4, 4, 1, 0, {1.000, +0.004, 0.156, 0.000, 0.0000, 0.061, 0.038}},
    {0, 0, 0, 20, 15, 0, {0.958, -0.009, 0.224, 0.001, 0.0000, 0.039, 0.006}},
    {0, 0, 5, 20, 15, 0, {0.253, -0.011, 0.197, 0.000, 0.0000, 0.015, 0.010}},
    {0, 0, 6, 20, 15, 0, {0.803, -0.013, 0.218, 0.000, 0.0001, 0.049, 0.006}},
    {0, 0, 7, 4, 1, 0, {0.950, +0.008, 0.194, 0.000, 0.0006, 0.052, 0.034}},
    {0, 1, 1, 4, 1, 0, {1.000, -0.023, 0.221, 0.000, 0.0000, 0.064, 0.011}},
    {0, 1, 2, 4, 1, 0, {1.000, -0.007, 0.217, 0.000, 0.0000, 0.008, 0.005}},
    {0, 1, 4, 4, 1, 0, {1.000, +0.000, 0.208, 0.000, 0.0000, 0.025, 0.011}},
    {0, 1, 0, 20, 15, 0, {0.975, -0.005, 0.237, 0.001, 0.0000, 0.017, 0.004}},
    {0, 1, 5, 20, 15, 0, {0.337, -0.010, 0.265, 0.000, 0.0000, 0.045, 0.027}},
    {0, 1, 6, 20, 15, 0, {0.754, -0.002, 0.984, 0.001, 0.0001, 0.011, 0.008}},
    {0, 1, 7, 4, 1, 0, {1.000, -0.007, 0.231, 0.000, 0.0006, 0.042, 0.018}},
    {1, 0, 1, 4, 1, 0, {1.000, -0.015, 0.229, 0.000, 0.0000, 0.039, 0.022}},
    {1, 0, 2, 4, 1, 0, {0.999, +0.014, 0.224, 0.000, 0.0000, 0.023, 0.022}},
    {1, 0, 4, 4, 1, 0, {0.980, -0.002, 0.218, 0.000, 0.0006, 0.035, 0.020}},
    {1, 0, 0, 20, 15, 0, {0.975, -0.002, 0.260, 0.001, 0.0000, 0.033, 0.024}},
    {1, 0, 5, 20, 15, 0, {0.338, +0.012, 0.238, 0.000, 0.0000, 0.045, 0.023}},
    {1, 0, 6, 20, 15, 0, {0.815, +0.004, 0.949, 0.001, 0.0010, 0.034, 0.025}},
    {1, 0, 7, 4, 1, 0, {0.999, -0.002, 0.273, 0.001, 0.0000, 0.062, 0.043}},
    {1, 1, 1, 4, 1, 0, {1.000, +0.007, 0.234, 0.000, 0.0000, 0.021, 0.010}},
    {1, 1, 2, 4, 1, 0, {1.000, -0.008, 0.233, 0.000, 0.0000, 0.014, 0.005}},
    {1, 1, 4, 4, 1, 0, {1.000, -0.041, 0.237, 0.000, 0.0005, 0.068, 0.024}},
    // The frame-to-frame preparation needs frames in a row: runs of ten consecutive frames spread over the
    // whole motion period (300 frames), each from its own connect.
    {1, 1, 0, 10, 1, 0, {0.943, -0.001, 0.397, 0.027, 0.0026, 0.015, 0.010}},
    {1, 1, 0, 10, 1, 30, {0.957, +0.001, 0.384, 0.025, 0.0022, 0.016, 0.012}},
    {1, 1, 0, 10, 1, 60, {0.976, -0.015, 0.433, 0.036, 0.0043, 0.025, 0.020}},
    {1, 1, 0, 10, 1, 90, {0.989, -0.003, 0.411, 0.028, 0.0042, 0.003, 0.005}},
    {1, 1, 0, 10, 1, 120, {0.992, -0.008, 0.399, 0.027, 0.0032, 0.017, 0.015}},
    {1, 1, 0, 10, 1, 150, {0.988, -0.020, 0.396, 0.027, 0.0027, 0.027, 0.019}},
    {1, 1, 0, 10, 1, 180, {1.000, -0.013, 0.330, 0.011, 0.0002, 0.020, 0.007}},
    {1, 1, 0, 10, 1, 210, {1.000, -0.009, 0.332, 0.012, 0.0002, 0.017, 0.014}},
    {1, 1, 0, 10, 1, 240, {1.000, -0.001, 0.335, 0.012, 0.0002, 0.007, 0.005}},
    {1, 1, 0, 10, 1, 270, {0.963, -0.015, 0.379, 0.022, 0.0020, 0.040, 0.024}},
    {1, 1, 5, 10, 1, 0, {0.488, +0.010, 0.446, 0.021, 0.0054, 0.016, 0.013}},
    {1, 1, 5, 10, 1, 150, {0.489, +0.006, 0.351, 0.014, 0.0009, 0.015, 0.011}},
    {1, 1, 6, 10, 1, 0, {0.313, -0.016, 0.351, 0.019, 0.0014, 0.018, 0.016}},
    {1, 1, 6, 10, 1, 150, {0.978, -0.006, 0.338, 0.013, 0.0002, 0.027, 0.019}},
    {1, 1, 7, 4, 1, 0, {1.000, +0.016, 0.312, 0.003, 0.0000, 0.035, 0.020}},
    {2, 0, 1, 4, 1, 0, {0.997, +0.006, 0.259, 0.001, 0.0000, 0.009, 0.010}},
    {2, 0, 2, 4, 1, 0, {0.903, +0.004, 0.239, 0.001, 0.0000, 0.041, 0.030}},
    {2, 0, 4, 4, 1, 0, {0.995, +0.006, 0.257, 0.003, 0.0000, 0.033, 0.026}},
    {2, 0, 0, 20, 15, 0, {0.907, +0.006, 0.366, 0.016, 0.0000, 0.018, 0.006}},
    {2, 0, 5, 20, 15, 0, {0.252, +0.004, 0.288, 0.004, 0.0000, 0.009, 0.006}},
    {2, 0, 6, 20, 15, 0, {0.762, -0.181, 2.879, 0.019, 0.0002, 0.609, 0.477}},
    {2, 0, 7, 4, 1, 0, {0.927, -0.026, 0.341, 0.015, 0.0003, 0.031, 0.026}},
    {2, 1, 1, 4, 1, 0, {0.899, -0.007, 0.298, 0.003, 0.0000, 0.041, 0.037}},
    {2, 1, 2, 4, 1, 0, {0.809, -0.000, 0.275, 0.003, 0.0000, 0.018, 0.011}},
    {2, 1, 4, 4, 1, 0, {0.895, -0.022, 0.275, 0.003, 0.0000, 0.056, 0.050}},
    {2, 1, 0, 20, 15, 0, {0.705, -0.001, 0.398, 0.018, 0.0000, 0.009, 0.008}},
    {2, 1, 5, 20, 15, 0, {0.229, -0.011, 0.342, 0.006, 0.0000, 0.030, 0.024}},
    {2, 1, 6, 20, 15, 0, {0.573, -0.014, 1.079, 0.018, 0.0001, 0.076, 0.041}},
    {2, 1, 7, 4, 1, 0, {0.788, -0.019, 0.347, 0.013, 0.0002, 0.035, 0.035}},
};

INSTANTIATE_TEST_SUITE_P(Models, AccuracyTest, ::testing::ValuesIn(kCases), caseName);

// The straight line is a scene every model shows at its own defaults (exposure, gain, laser level): each
// chain finds it on nearly every column, close to the truth.
TEST(StraightLineTest, EveryModelFindsItAtItsDefaults)
{
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-e2e-line"));
    for (int model = 0; model < 3; ++model) {
        for (int mode = 0; mode < 2; ++mode) {
            Sequence s;
            s.model = model;
            s.mode = mode;
            s.scene = 3;
            s.frames = 2;
            s.roi = kBand;
            Recording rec;
            ASSERT_TRUE(accuracy::record(s, &rec)) << rec.error;
            const Figures f = accuracy::evaluate(rec);
            EXPECT_GT(f.eligible, 3000) << accuracy::kModelName[model] << " mode " << mode;
            EXPECT_GT(f.share, 0.95) << accuracy::kModelName[model] << " mode " << mode;
            EXPECT_LT(f.rms, 0.5) << accuracy::kModelName[model] << " mode " << mode;
        }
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
