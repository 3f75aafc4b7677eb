// Single reconstruction through the SDK on the simulated sensors, checked against the sensors' own truth of
// each frame: every model and algorithm mode on the bare floor, a tilted plane and moving objects.
#include "QuarrinLaser.h"
#include "QuarrinLaserALGO.h"
#include "SimulatedCameraControl.h"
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

struct Case {
    const char* name;
    int mode;
    int scene;         // 1 bare floor, 2 tilted plane, 0 moving objects (shadows and occlusions leave gaps)
    double coverage;   // share of lit columns that must get a point
    double medianPx;   // median Z error, in rows of the image it corresponds to
    double p95Px;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " mode " << c.mode << " scene " << c.scene; }

const char* modelOf(const std::string& name)
{
    return name[6] == 'K' ? "RX12" : (name[6] == 'L' ? "RX13" : "RX11");
}

struct Truth {
    std::vector<double> row, x, y, z;
    std::vector<unsigned char> valid;
    std::vector<unsigned char> image;
    int width = 0, height = 0;
};

Truth frameTruth(const std::string& name)
{
    Truth t;
    t.row.assign(1920, 0);
    t.x.assign(1920, 0);
    t.y.assign(1920, 0);
    t.z.assign(1920, 0);
    t.valid.assign(1920, 0);
    int columns = 0;
    EXPECT_EQ(SimCameraGetFrameTruth(name.c_str(), 1920, t.row.data(), t.x.data(), t.y.data(), t.z.data(),
                                     t.valid.data(), &columns, nullptr),
              0);
    t.image.assign(1920 * 1200, 0);
    EXPECT_EQ(SimCameraGetLastFrame(name.c_str(), 1920 * 1200, t.image.data(), &t.width, &t.height, nullptr), 0);
    t.image.resize(static_cast<size_t>(t.width) * t.height);
    EXPECT_EQ(columns, t.width);
    return t;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* scenes[] = {"objects", "floor", "tilted"};
    return std::string(modelOf(info.param.name)) + "_mode" + std::to_string(info.param.mode) + "_" +
           scenes[info.param.scene];
}

class GeometryTruthTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.open("ql-e2e")); }
    void TearDown() override { sdk_.DeviceUnInit(); }

    void connect(const std::string& name, int scene, int mode, const tagROIInfo& roi)
    {
        ASSERT_EQ(SimCameraSetScene(name.c_str(), scene), 0);
        QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
        int n = 0;
        ASSERT_EQ(sdk_.GetDeviceList(list, &n), 0);
        int index = -1;
        for (int i = 0; i < n; ++i)
            if (name == std::string(list[i].CameraName, strnlen(list[i].CameraName, 32))) index = i;
        ASSERT_GE(index, 0);
        ASSERT_EQ(sdk_.DeviceConnect(index), 0);
        ASSERT_EQ(sdk_.SetProjectLight(1), 0);
        ASSERT_EQ(sdk_.SetAlgoMode(mode), 0);
        ASSERT_EQ(sdk_.SetROI(roi.x, roi.y, roi.w, roi.h, true), 0);
        ASSERT_EQ(sdk_.SetCaptureMode(1), 0);
        std::vector<double> para;
        ASSERT_EQ(sdk_.GetPara(para), 0);
        ASSERT_EQ(para.size(), 17u);
        std::copy(para.begin(), para.begin() + 9, calibration_.cameraMatrix);
        std::copy(para.begin() + 9, para.begin() + 14, calibration_.distCoeffs);
        std::copy(para.begin() + 14, para.end(), calibration_.laserPlane);
        QuarrinLaserALGO algo(&roi);
        double rt[12];
        algo.CalRT(calibration_.laserPlane, rt);
        std::copy(rt, rt + 9, calibration_.Ra);
        std::copy(rt + 9, rt + 12, calibration_.Ta);
    }

    // Millimetres of Z per image row at each column's true line position, from the sensor geometry: turns a
    // Z error into the row error of the line centre that would cause it.
    std::vector<double> zPerRow(const tagROIInfo& roi, const Truth& t) const
    {
        QuarrinLaserALGO algo(&roi);
        std::vector<double> out(static_cast<size_t>(roi.w), 0.0);
        std::vector<tagQuarrinLaserPoint2d> lo, hi;
        for (int c = 0; c < roi.w; ++c) {
            lo.emplace_back(c + roi.x, t.row[c] + roi.y - 0.5);
            hi.emplace_back(c + roi.x, t.row[c] + roi.y + 0.5);
        }
        algo.undistortPoints2(&calibration_, lo);
        algo.undistortPoints2(&calibration_, hi);
        std::vector<bool> on(static_cast<size_t>(roi.w), true);
        std::unique_ptr<bool[]> valid(new bool[roi.w]);
        std::fill(valid.get(), valid.get() + roi.w, true);
        std::vector<tagQuarrinLaserPoint3d> a, b;
        algo.Cal3DPoint1(valid.get(), &calibration_, lo, a);
        algo.Cal3DPoint1(valid.get(), &calibration_, hi, b);
        for (int c = 0; c < roi.w; ++c) out[c] = std::fabs(b[c].z - a[c].z);
        return out;
    }

    QUARRINLASER::QuarrinLaser sdk_;
    tagCalibrationInfo calibration_{};
    SimStateFolder folder_;
};

TEST_P(GeometryTruthTest, ProfileMatchesTheSensorsTruth)
{
    const Case& c = GetParam();
    // A band of rows around the line keeps the sanitizer build quick; the offset is part of the geometry.
    const tagROIInfo roi(0, 400, 1920, 400);
    connect(c.name, c.scene, c.mode, roi);
    ASSERT_FALSE(HasFailure());

    std::vector<double> errMm, errPx;
    int lit = 0, found = 0, spurious = 0, positioned = 0;
    for (int frame = 0; frame < 3; ++frame) {
        QuarrinLaserResult r{};
        ASSERT_EQ(sdk_.SingleRestruction(&r, 0), 0);
        const Truth t = frameTruth(c.name);
        ASSERT_EQ(t.width, roi.w);
        ASSERT_EQ(t.height, roi.h);
        ASSERT_EQ(r.iWidth, roi.w);
        ASSERT_EQ(r.iHeight, roi.h);
        EXPECT_EQ(r.nFrameNum, frame);

        // The published image is the frame (fused as p * p / 255 by the RX12's mode-0 chain).
        std::vector<unsigned char> expected = t.image;
        if (std::string(modelOf(c.name)) == "RX12" && c.mode == 0)
            for (unsigned char& p : expected) p = static_cast<unsigned char>(p * p / 255);
        EXPECT_EQ(std::memcmp(r.GraySrcMap, expected.data(), expected.size()), 0);

        const std::vector<double> perRow = zPerRow(roi, t);
        std::vector<tagQuarrinLaserPoint2d> undistorted;
        for (int i = 0; i < roi.w; ++i) undistorted.emplace_back(i + roi.x, t.row[i] + roi.y);
        QuarrinLaserALGO(&roi).undistortPoints2(&calibration_, undistorted);
        int masked = 0;
        for (int i = 0; i < roi.w; ++i) {
            masked += r.mask[i] != 0;
            if (!t.valid[i]) {
                spurious += r.mask[i] != 0;
                continue;
            }
            ++lit;
            if (!r.mask[i]) continue;
            ++found;
            const double dz = std::fabs(r.pointz[i] - t.z[i]);
            errMm.push_back(dz);
            errPx.push_back(dz / perRow[i]);
            // Image positions: the true line point undistorted, relative to the region, truncated (up to a
            // pixel) after the centre's own error.
            positioned += std::fabs(r.posx[i] - (undistorted[i].x - roi.x)) <= 1.5 &&
                          std::fabs(r.posy[i] - (undistorted[i].y - roi.y)) <= 1.5;
            EXPECT_NEAR(r.pointy[i], t.y[i], 1e-3) << "column " << i; // every point lies in the laser plane
        }
        EXPECT_EQ(r.nPointNum, masked);
    }
    ASSERT_GT(lit, roi.w);
    ASSERT_FALSE(errPx.empty());
    std::sort(errMm.begin(), errMm.end());
    std::sort(errPx.begin(), errPx.end());
    const double coverage = double(found) / lit;
    const double medMm = errMm[errMm.size() / 2], p95Mm = errMm[errMm.size() * 95 / 100];
    const double medPx = errPx[errPx.size() / 2], p95Px = errPx[errPx.size() * 95 / 100];
    std::printf("%s mode %d scene %d: lit columns found %.4f, |dZ| median %.4f mm p95 %.4f mm "
                "(%.3f / %.3f px), spurious %d\n",
                modelOf(c.name), c.mode, c.scene, coverage, medMm, p95Mm, medPx, p95Px, spurious);
    RecordProperty("coverage", std::to_string(coverage));
    RecordProperty("median_dz_mm", std::to_string(medMm));
    RecordProperty("p95_dz_mm", std::to_string(p95Mm));
    EXPECT_GE(coverage, c.coverage);
    EXPECT_GE(positioned, found * 97 / 100);
    EXPECT_LE(medPx, c.medianPx);
    EXPECT_LE(p95Px, c.p95Px);
    EXPECT_LE(spurious, 3 * roi.w * 2 / 100) << "points where the sensor sees no line";
}

// Tolerances from the sensor geometry, in image rows: the chains find the line to about a tenth of a row
// (median) and a third of a row (p95); a chain that lost its sub-pixel step would sit at a quarter of a row
// median and half a row p95. RX13's tilted plane runs partly out of its fixed-threshold band, and the moving
// objects cast shadows and hide parts of the line, so fewer columns have a point there.
INSTANTIATE_TEST_SUITE_P(
    Models, GeometryTruthTest,
    ::testing::Values(Case{"R07A1XJ0001", 0, 1, 0.97, 0.20, 0.40}, Case{"R07A1XJ0001", 1, 1, 0.97, 0.20, 0.40},
                      Case{"R07A1XK0001", 0, 1, 0.97, 0.20, 0.50}, Case{"R07A1XK0001", 1, 1, 0.97, 0.20, 0.50},
                      Case{"R07A1XL0001", 0, 1, 0.97, 0.22, 0.45}, Case{"R07A1XL0001", 1, 1, 0.97, 0.22, 0.45},
                      Case{"R07A1XJ0001", 0, 2, 0.97, 0.20, 0.40}, Case{"R07A1XJ0001", 1, 2, 0.97, 0.20, 0.40},
                      Case{"R07A1XK0001", 0, 2, 0.97, 0.20, 0.50}, Case{"R07A1XK0001", 1, 2, 0.97, 0.20, 0.50},
                      Case{"R07A1XL0001", 0, 2, 0.85, 0.22, 0.45}, Case{"R07A1XL0001", 1, 2, 0.85, 0.22, 0.45},
                      Case{"R07A1XJ0001", 0, 0, 0.92, 0.20, 0.40}, Case{"R07A1XJ0001", 1, 0, 0.92, 0.20, 0.40},
                      Case{"R07A1XK0001", 0, 0, 0.92, 0.20, 0.50}, Case{"R07A1XK0001", 1, 0, 0.92, 0.20, 0.50},
                      Case{"R07A1XL0001", 0, 0, 0.90, 0.22, 0.45}, Case{"R07A1XL0001", 1, 0, 0.90, 0.22, 0.45}),
    caseName);

} // namespace

namespace {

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
    EXPECT_GT(points, compared * 9 / 10);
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
