// The steps after line extraction on hand-made line points: image positions, Z clip, filters, downsampling.
#include "algo/QuarrinLaserALGO.h"
#include "cpu_level.h"
#include "device/QuarrinLaserPipeline.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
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

// The column passes give the plain loops' bits at every vector level, over outputs left from a former image:
// points that are not numbers or infinite, (0, 0, 0) and -0, Z on and just past the limits, coordinates beyond
// the float range, positions beyond the int range, columns without a point, and lists shorter than the
// region (23 columns: no multiple of four).
TEST(PipelineColumns, EveryLevelGivesThePlainBits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double zMin = 100.0, zMax = 300.0;
    const std::vector<tagQuarrinLaserPoint3d> points = {
        {1.5, 2.5, 200.0}, {0.0, 0.0, 0.0},  {-0.0, 0.0, -0.0}, {nan, 1.0, 200.0},  {1.0, inf, 200.0},
        {1.0, 1.0, -inf},  {1.0, 1.0, nan},  {3.0, 4.0, 100.0}, {3.0, 4.0, 300.0},  {3.0, 4.0, 99.999999},
        {3.0, 4.0, 300.0000001}, {1e300, -1e300, 150.0}, {0.0, 0.0, 200.0}, {7.25, 0.0, 0.0}, {2.0, 2.0, 250.0},
        {0.1, 0.2, 0.3},   {5.0, 5.0, 150.0}, {6.0, 6.0, 151.0}, {-1.0, 1e-310, 299.0}, {8.0, 8.0, 152.0},
        {9.0, 9.0, 153.0}, {10.0, 10.0, 154.0}, {11.0, 11.0, 155.0}};
    const std::vector<tagQuarrinLaserPoint2d> centres = {
        {100.7, 116.9}, {nan, 116.0},     {1e12, -1e12},        {63.5, 99.5},  {inf, -inf},
        {64.0, 100.0},  {63.0, 99.0},     {2147483711.9, 100.0}, {-2147483584.0, 99.0}, {-2147483585.5, 1.0},
        {75.25, 120.5}, {80.0, 131.75},   {1000.5, -5.5},       {64.99, 100.99}, {0.0, 0.0},
        {127.0, 131.0}, {90.0, 110.0},    {91.0, 111.0},        {92.0, 112.0}, {93.0, 113.0},
        {94.0, 114.0},  {95.0, 115.0},    {96.0, 116.0}};
    const tagROIInfo roi(64, 100, 23, 32);
    struct Columns {
        std::vector<bool> mask;
        std::vector<unsigned char> valid;
        std::vector<float> x, y, z;
        std::vector<int> posx, posy;
        int count;
    };
    auto run = [&](int level, size_t n) {
        QuarrinLaserPipeline p;
        p.resize(roi.w, roi.h);
        p.cloud.assign(points.begin(), points.begin() + n);
        p.pts.assign(centres.begin(), centres.begin() + n);
        for (int c = 0; c < roi.w; ++c) {
            p.mask[c] = c != 16 && c != 19; // good points without the extraction's mark
            p.valid[c] = 7;
            p.x[c] = p.y[c] = p.z[c] = 7.0f;
            p.posx[c] = p.posy[c] = 7;
        }
        EXPECT_EQ(useCpuLevel(level), level);
        Columns r;
        r.count = p.keepColumns(zMin, zMax);
        p.imagePositions(roi);
        r.mask.assign(p.mask.get(), p.mask.get() + roi.w);
        r.valid = p.valid;
        r.x = p.x;
        r.y = p.y;
        r.z = p.z;
        r.posx = p.posx;
        r.posy = p.posy;
        return r;
    };
    const int best = useBestCpuLevel();
    for (size_t n : {points.size(), size_t(21), size_t(3), size_t(0)}) {
        const Columns plain = run(0, n);
        if (n == points.size()) {
            EXPECT_EQ(plain.count, 11);
            EXPECT_EQ(plain.posx[2], INT_MAX);
            EXPECT_EQ(plain.posy[2], INT_MIN);
            EXPECT_EQ(plain.posx[4], 0);
            EXPECT_EQ(plain.valid[7] + plain.valid[8] + plain.valid[9] + plain.valid[10], 2);
        }
        for (int c = static_cast<int>(n); c < roi.w; ++c) {
            EXPECT_TRUE(plain.posx[c] == 0 && plain.posy[c] == 0 && plain.valid[c] == 0 && !plain.mask[c] &&
                        plain.x[c] == 0.0f && plain.z[c] == 0.0f)
                << "column " << c << " past " << n << " points";
        }
        for (int level = 1; level <= best; ++level) {
            const Columns wide = run(level, n);
            EXPECT_EQ(wide.count, plain.count) << "level " << level << ", " << n << " points";
            for (int c = 0; c < roi.w; ++c) {
                SCOPED_TRACE(testing::Message() << "level " << level << ", " << n << " points, column " << c);
                ASSERT_EQ(wide.mask[c], plain.mask[c]);
                ASSERT_EQ(wide.valid[c], plain.valid[c]);
                ASSERT_EQ(std::memcmp(&wide.x[c], &plain.x[c], sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(&wide.y[c], &plain.y[c], sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(&wide.z[c], &plain.z[c], sizeof(float)), 0);
                ASSERT_EQ(wide.posx[c], plain.posx[c]);
                ASSERT_EQ(wide.posy[c], plain.posy[c]);
            }
        }
    }
    useBestCpuLevel();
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
