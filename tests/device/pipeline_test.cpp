// The steps after line extraction on hand-made line points: image positions, Z clip, filters, downsampling.
#include "algo/QuarrinLaserALGO.h"
#include "device/QuarrinLaserPipeline.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Sensor frame equal to the camera frame and a laser plane Zc = 200 for every ray: a point at pixel (u, v)
// lands at X = (u - cx) / fx * 200, Z = 200 exactly.
tagCalibrationInfo flatPlane()
{
    tagCalibrationInfo c{};
    c.cameraMatrix[0] = 1000.0;
    c.cameraMatrix[2] = 960.0;
    c.cameraMatrix[4] = 1000.0;
    c.cameraMatrix[5] = 600.0;
    c.cameraMatrix[8] = 1.0;
    c.laserPlane[0] = 200.0;
    c.Ra[0] = c.Ra[4] = c.Ra[8] = 1.0;
    return c;
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { start(tagROIInfo(64, 100, 64, 32)); }

    // Every column lit at row 116 of the sensor.
    void start(const tagROIInfo& r)
    {
        roi = r;
        algo.SetROIInfo(&roi);
        p.resize(roi.w, roi.h);
        p.pts.clear();
        for (int c = 0; c < roi.w; ++c) {
            p.pts.emplace_back(c + roi.x, 116.0);
            p.mask[c] = true;
        }
        s.zMin = 100;
        s.zMax = 300;
    }

    int validCount() const
    {
        int n = 0;
        for (int c = 0; c < p.w; ++c) n += p.valid[c];
        return n;
    }

    tagROIInfo roi;
    QuarrinLaserALGO algo{&roi};
    QuarrinLaserPipeline p;
    QuarrinLaserSettings s;
};

TEST_F(PipelineTest, ImagePositionsAreRelativeToTheRegionAndTruncated)
{
    p.pts[36] = tagQuarrinLaserPoint2d(100.7, 116.9);
    p.pts[1] = tagQuarrinLaserPoint2d(std::numeric_limits<double>::quiet_NaN(), 116.0);
    p.pts[2] = tagQuarrinLaserPoint2d(1e12, -1e12);
    p.pts[3] = tagQuarrinLaserPoint2d(63.5, 99.5); // just left of and above the region: toward zero
    p.mask[1] = p.mask[2] = p.mask[3] = false;
    EXPECT_EQ(p.profile(algo, flatPlane(), SensorModel::RX11, s), roi.w - 3);
    EXPECT_EQ(p.posx[36], 36);
    EXPECT_EQ(p.posy[36], 16);
    EXPECT_EQ(p.posx[1], 0);
    EXPECT_EQ(p.posx[2], INT_MAX);
    EXPECT_EQ(p.posy[2], INT_MIN);
    EXPECT_EQ(p.posx[3], 0);
    EXPECT_EQ(p.posy[3], 0);
    // Positions are filled where there is no point too.
    EXPECT_EQ(p.valid[5], 1);
    p.mask[5] = false;
    p.profile(algo, flatPlane(), SensorModel::RX11, s);
    EXPECT_EQ(p.valid[5], 0);
    EXPECT_EQ(p.posx[5], 5);
    EXPECT_EQ(p.posy[5], 16);
}

TEST_F(PipelineTest, ZClipKeepsTheLimitsAndDropsEverythingOutside)
{
    struct Case {
        int zMin, zMax;
        bool kept;
    };
    const Case cases[] = {{200, 200, true}, {100, 200, true}, {200, 300, true},
                          {201, 300, false}, {100, 199, false}};
    for (const Case& c : cases) {
        start(roi);
        s.zMin = c.zMin;
        s.zMax = c.zMax;
        const int n = p.profile(algo, flatPlane(), SensorModel::RX11, s);
        EXPECT_EQ(n, c.kept ? roi.w : 0) << c.zMin << ".." << c.zMax;
        EXPECT_EQ(validCount(), n);
        EXPECT_EQ(p.z[10], c.kept ? 200.0f : 0.0f);
        EXPECT_EQ(p.x[10], c.kept ? static_cast<float>((74.0 - 960.0) / 1000.0 * 200.0) : 0.0f);
    }
}

// A ray that meets no plane gives no point, even when the Z range would take the (0, 0, 0) it stands for.
TEST_F(PipelineTest, ColumnsWithoutIntersectionAreNeverValid)
{
    tagCalibrationInfo c = flatPlane();
    c.laserPlane[0] = 0.0; // every point at the camera centre: (0, 0, 0)
    s.zMin = -10;
    s.zMax = 10;
    EXPECT_EQ(p.profile(algo, c, SensorModel::RX11, s), 0);
    EXPECT_EQ(validCount(), 0);
}

TEST_F(PipelineTest, OutlierRemovedByTheFilterLosesItsMask)
{
    tagCalibrationInfo c = flatPlane();
    p.pts[20].y = 500.0; // same plane Z, but far off in Y: the outlier filter works on Z, so tilt the plane
    c.laserPlane[2] = 0.2;
    s.outlierDetect = true;
    s.outlierWin = 3;
    s.outlierThd = 2.0f;
    s.zMin = 0;
    s.zMax = 1000;
    for (SensorModel kind : {SensorModel::RX11, SensorModel::RX12}) {
        const int n = p.profile(algo, c, kind, s);
        EXPECT_EQ(p.valid[20], 0);
        EXPECT_EQ(p.z[20], 0.0f);
        EXPECT_EQ(n, validCount());
        EXPECT_EQ(n, roi.w - 1);
        p.mask[20] = true;
    }
}

TEST_F(PipelineTest, DownsamplingPacksFewPointsAndMasksTheRest)
{
    for (int c = 0; c < roi.w; ++c) p.mask[c] = c % 8 == 0; // 8 points: too few to resample
    s.downsampling = true;
    s.downsamplingRate = 0.5f;
    const int n = p.profile(algo, flatPlane(), SensorModel::RX11, s);
    EXPECT_EQ(n, 8);
    for (int i = 0; i < roi.w; ++i) {
        EXPECT_EQ(p.valid[i], i < 8 ? 1 : 0) << i;
        if (i < 8) EXPECT_EQ(p.x[i], static_cast<float>((roi.x + 8 * i - 960.0) / 1000.0 * 200.0)) << i;
        else EXPECT_EQ(p.x[i], 0.0f) << i;
    }
    // Entries past the points still give the image positions of their columns.
    EXPECT_EQ(p.posx[40], 40);
}

TEST_F(PipelineTest, ResampledPointsAreValidExactlyUpToTheKeptCount)
{
    s.downsampling = true;
    s.downsamplingRate = 1.0f; // points are 0.2 mm apart: five to a bin
    const int n = p.profile(algo, flatPlane(), SensorModel::RX11, s);
    EXPECT_GT(n, 10);
    EXPECT_LT(n, roi.w);
    for (int i = 0; i < roi.w; ++i) EXPECT_EQ(p.valid[i], i < n ? 1 : 0) << i;
    for (int i = 1; i < n; ++i) EXPECT_GT(p.x[i], p.x[i - 1]);
}

// A model without a chain finds no line, even in a bright image and after points of an earlier image.
TEST_F(PipelineTest, NoModelExtractsNothing)
{
    std::vector<uint8_t> image(static_cast<size_t>(roi.w) * static_cast<size_t>(roi.h), 255);
    p.extract(algo, SensorModel::None, 0, image.data());
    EXPECT_TRUE(p.pts.empty());
    for (int c = 0; c < roi.w; ++c) EXPECT_FALSE(p.mask[c]) << c;
    EXPECT_EQ(p.profile(algo, flatPlane(), SensorModel::None, s), 0);
}

} // namespace
