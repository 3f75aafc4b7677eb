#include "cpu_level.h"
#include "algo/QuarrinLaserALGO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kSqrt2 = std::sqrt(2.0);

tagCalibrationInfo makeCalibration(bool distorted)
{
    tagCalibrationInfo cal{};
    const double K[9] = {2400.5, 0.0, 963.37, 0.0, 2395.25, 598.81, 0.0, 0.0, 1.0};
    std::copy(K, K + 9, cal.cameraMatrix);
    if (distorted) {
        const double D[5] = {-0.08, 0.12, 7e-4, -4e-4, -0.05}; // k1, k2, p1, p2, k3
        std::copy(D, D + 5, cal.distCoeffs);
    }
    cal.laserPlane[0] = 300.0; // Zc = a + b Xc + c Yc
    cal.laserPlane[1] = 0.05;
    cal.laserPlane[2] = -1.2;
    return cal;
}

// Forward lens model, independent of the code under test.
tagQuarrinLaserPoint2d project(const tagCalibrationInfo& cal, double Xc, double Yc, double Zc)
{
    const double x = Xc / Zc, y = Yc / Zc;
    const double k1 = cal.distCoeffs[0], k2 = cal.distCoeffs[1], p1 = cal.distCoeffs[2];
    const double p2 = cal.distCoeffs[3], k3 = cal.distCoeffs[4];
    const double r2 = x * x + y * y;
    const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    return {xd * cal.cameraMatrix[0] + cal.cameraMatrix[2], yd * cal.cameraMatrix[4] + cal.cameraMatrix[5]};
}

// Rotation taking unit vector n onto the Y axis, built as I + [v]x + [v]x^2 / (1 + n.y) with v = n x y.
std::vector<double> rotationOntoY(const double n[3])
{
    const double v[3] = {-n[2], 0.0, n[0]};
    const double c = n[1];
    const double V[9] = {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0};
    std::vector<double> R(9);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v2 = 0;
            for (int k = 0; k < 3; k++) v2 += V[i * 3 + k] * V[k * 3 + j];
            R[static_cast<size_t>(i * 3 + j)] = (i == j ? 1.0 : 0.0) + V[i * 3 + j] + v2 / (1.0 + c);
        }
    return R;
}

struct Fixture {
    tagROIInfo roi{0, 0, 1920, 1200};
    QuarrinLaserALGO algo{&roi};
};

} // namespace

TEST(Undistort, ZeroDistortionIsIdentity)
{
    Fixture f;
    const tagCalibrationInfo cal = makeCalibration(false);
    const std::vector<tagQuarrinLaserPoint2d> in = {{0, 0}, {1919.75, 1199.5}, {963.37, 598.81}, {-40, 1500}, {0, 0}};
    std::vector<tagQuarrinLaserPoint2d> pts = in;
    f.algo.undistortPoints2(&cal, pts);
    ASSERT_EQ(pts.size(), in.size());
    for (size_t i = 0; i < in.size(); i++) {
        EXPECT_NEAR(pts[i].x, in[i].x, 1e-9);
        EXPECT_NEAR(pts[i].y, in[i].y, 1e-9);
    }
    std::vector<tagQuarrinLaserPoint2d> none;
    f.algo.undistortPoints2(&cal, none);
    EXPECT_TRUE(none.empty());
}

TEST(Undistort, RoundTripsDistortedPoints)
{
    // Five fixed iterations contract the error by roughly |2 k1 r^2| < 0.1 each at the frame corners:
    // a start error of some pixels ends far below 1e-4 px.
    Fixture f;
    const tagCalibrationInfo cal = makeCalibration(true);
    for (double u : {0.0, 480.3, 963.37, 1500.9, 1919.0}) {
        for (double v : {0.0, 300.7, 598.81, 1199.0}) {
            const double x = (u - cal.cameraMatrix[2]) / cal.cameraMatrix[0];
            const double y = (v - cal.cameraMatrix[5]) / cal.cameraMatrix[4];
            std::vector<tagQuarrinLaserPoint2d> pts = {project(cal, x, y, 1.0)};
            f.algo.undistortPoints2(&cal, pts);
            EXPECT_NEAR(pts[0].x, u, 1e-4) << u << "," << v;
            EXPECT_NEAR(pts[0].y, v, 1e-4) << u << "," << v;
        }
    }
}

// Calibrations no connect accepts still never make the geometry divide by zero: without a focal length the
// points stay as found and give no 3-D point; a lens model without an inverse keeps its last estimate.
TEST(Undistort, DegenerateCalibrationsNeverDivideByZero)
{
    Fixture f;
    const std::vector<tagQuarrinLaserPoint2d> in = {{100.5, 200.25}, {1800.0, 50.0}};
    struct Case {
        const char* what;
        int index; // into the camera matrix (0..8) or, from 9 on, the distortion coefficients
        double value;
    };
    const Case cases[] = {{"fx = 0", 0, 0.0}, {"fy = 0", 4, 0.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tagCalibrationInfo cal = makeCalibration(true);
        cal.cameraMatrix[k.index] = k.value;
        cal.Ra[0] = cal.Ra[4] = cal.Ra[8] = 1.0;
        std::vector<tagQuarrinLaserPoint2d> pts = in;
        f.algo.undistortPoints2(&cal, pts);
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(pts[i].x, in[i].x);
            EXPECT_EQ(pts[i].y, in[i].y);
        }
        const bool valid[2] = {true, true};
        tagROIInfo two(0, 0, 2, 1);
        QuarrinLaserALGO narrow(&two);
        std::vector<tagQuarrinLaserPoint2d> cols = {{0.25, 200.0}, {1.0, 50.0}};
        std::vector<tagQuarrinLaserPoint3d> out;
        narrow.Cal3DPoint1(valid, &cal, cols, out);
        ASSERT_EQ(out.size(), 2u);
        for (const tagQuarrinLaserPoint3d& p : out) EXPECT_TRUE(p.x == 0.0 && p.y == 0.0 && p.z == 0.0);
    }

    // k1 = -1: the radial factor is zero on the unit circle around the centre, where the iteration starts.
    tagCalibrationInfo lens = makeCalibration(false);
    lens.distCoeffs[0] = -1.0;
    const double cx = lens.cameraMatrix[2], cy = lens.cameraMatrix[5], fx = lens.cameraMatrix[0];
    std::vector<tagQuarrinLaserPoint2d> onCircle = {{cx + fx, cy}};
    f.algo.undistortPoints2(&lens, onCircle);
    EXPECT_TRUE(std::isfinite(onCircle[0].x) && std::isfinite(onCircle[0].y));
    EXPECT_EQ(onCircle[0].x, cx + fx);
}

// The plain loop over blocks of points, the two-, four- and eight-at-a-time kernels and several of their groups
// side by side give the bits of each point undistorted alone: lens points all over the sensor and beyond, odd
// counts, points that are not numbers, runs of (0, 0), and a point where the lens model has no inverse
// (1 + k1 r^2 = 0), alone and beside a regular point.
TEST(Undistort, PairKernelMatchesThePlainOneBitForBit)
{
    Fixture f;
    tagCalibrationInfo cal = makeCalibration(true);
    tagCalibrationInfo noInverse = makeCalibration(false);
    noInverse.distCoeffs[0] = -1.0;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-400.0, 2400.0), v(-300.0, 1500.0);
    std::vector<tagQuarrinLaserPoint2d> pts(1921);
    for (auto& p : pts) p = tagQuarrinLaserPoint2d(u(rng), v(rng));
    pts[7].x = std::numeric_limits<double>::quiet_NaN();
    pts[10] = tagQuarrinLaserPoint2d(0.0, 0.0);
    const tagQuarrinLaserPoint2d singular(noInverse.cameraMatrix[2] + noInverse.cameraMatrix[0],
                                          noInverse.cameraMatrix[5]);
    pts[12] = singular;
    pts[15] = singular; // its pair partner 14 is regular, 12 to 15 are one group of four, 8 to 15 one of eight,
                        // and each lies in the first of the groups that run side by side
    // Columns without a line point hold (0, 0), in runs that fill whole groups, and alone at a group's start.
    std::fill(pts.begin() + 64, pts.begin() + 192, tagQuarrinLaserPoint2d(0.0, 0.0));
    pts[256] = tagQuarrinLaserPoint2d(0.0, 0.0);
    pts[288] = tagQuarrinLaserPoint2d(0.0, 0.0);
    pts[289] = tagQuarrinLaserPoint2d(0.0, 0.0);
    const int best = useBestCpuLevel();
    for (const tagCalibrationInfo* c : {&cal, &noInverse}) {
        // Each point alone takes the one-point loop.
        std::vector<tagQuarrinLaserPoint2d> alone(pts);
        ASSERT_EQ(useCpuLevel(0), 0);
        for (tagQuarrinLaserPoint2d& p : alone) {
            std::vector<tagQuarrinLaserPoint2d> one{p};
            f.algo.undistortPoints2(c, one);
            p = one[0];
        }
        for (size_t n : {pts.size(), size_t(9), size_t(6), size_t(2), size_t(1), size_t(0)}) {
            for (int level = 0; level <= best; ++level) {
                std::vector<tagQuarrinLaserPoint2d> wide(pts.begin(), pts.begin() + n);
                ASSERT_EQ(useCpuLevel(level), level);
                f.algo.undistortPoints2(c, wide);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(std::memcmp(&alone[i], &wide[i], sizeof alone[i]), 0)
                        << "kernel " << level << " point " << i << " of " << n << (c == &cal ? "" : " (no inverse)");
            }
        }
        useCpuLevel(best);
    }
    // The singular point kept its first estimate: the same as plain undistortion stopping at once.
    std::vector<tagQuarrinLaserPoint2d> one{singular};
    f.algo.undistortPoints2(&noInverse, one);
    EXPECT_DOUBLE_EQ(one[0].x, singular.x);
}

TEST(Intersect, RangeTestFlagsAndEmptyColumns)
{
    tagCalibrationInfo cal = makeCalibration(false);
    QuarrinLaserALGO probe(nullptr);
    const double plane[3] = {100, 0, 1};
    double RT[12];
    probe.CalRT(plane, RT);
    std::copy(RT, RT + 9, cal.Ra);
    std::copy(RT + 9, RT + 12, cal.Ta);
    std::copy(plane, plane + 3, cal.laserPlane);

    struct Case {
        tagROIInfo roi;
        double u;
        bool yields;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1200}, -0.5, false},  {{0, 0, 1920, 1200}, -0.49, true},
        {{0, 0, 1920, 1200}, 1919.4, true}, {{0, 0, 1920, 1200}, 1919.6, false},
        {{640, 0, 640, 1200}, 100, true},   {{640, 0, 640, 1200}, 1279.4, true},
        {{640, 0, 640, 1200}, 1279.6, false}, {{0, 0, 1920, 1200}, nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        QuarrinLaserALGO algo(&c.roi);
        const size_t w = static_cast<size_t>(c.roi.w);
        std::vector<tagQuarrinLaserPoint2d> pts(w, tagQuarrinLaserPoint2d(500, 300));
        pts[7].x = c.u;
        std::unique_ptr<bool[]> valid(new bool[w]());
        valid[7] = true;
        std::vector<tagQuarrinLaserPoint3d> out(3000, tagQuarrinLaserPoint3d(1, 1, 1));
        algo.Cal3DPoint1(valid.get(), &cal, pts, out);
        ASSERT_EQ(out.size(), w);
        EXPECT_EQ(out[7].x != 0 || out[7].y != 0 || out[7].z != 0, c.yields);
        for (size_t i = 0; i < w; i++)
            if (i != 7) {
                EXPECT_TRUE(out[i].x == 0 && out[i].y == 0 && out[i].z == 0) << i;
            }
    }

    // Bad inputs give empty columns, never a point at infinity or a read past the list.
    Fixture f;
    std::vector<tagQuarrinLaserPoint3d> out;
    bool valid[1920];
    std::fill(valid, valid + 1920, true);
    std::vector<tagQuarrinLaserPoint2d> few = {{500, nan}, {448, 300}};
    tagCalibrationInfo parallel = cal;
    parallel.cameraMatrix[0] = 2048; // x' = -0.25 exactly at u = 448
    parallel.cameraMatrix[2] = 960;
    parallel.laserPlane[1] = -4; // 1 - b x' - c y' = 0: the ray runs parallel to the plane
    parallel.laserPlane[2] = 0;
    f.algo.Cal3DPoint1(valid, &parallel, few, out);
    ASSERT_EQ(out.size(), 1920u);
    for (const tagQuarrinLaserPoint3d& p : out) EXPECT_TRUE(p.x == 0 && p.y == 0 && p.z == 0);
    f.algo.Cal3DPoint1(nullptr, &cal, few, out);
    EXPECT_EQ(out.size(), 1920u);
}

// The intersection at every level, in blocks of columns, gives on every column the bits of that column done
// alone: points in and out of the region, not a number, rays parallel to the plane, columns without a point,
// a width that is no multiple of four and a point list shorter than the region; also into a list left over
// from a former profile.
TEST(Intersect, FourColumnKernelMatchesThePlainOneBitForBit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    tagCalibrationInfo cal = makeCalibration(false);
    QuarrinLaserALGO probe(nullptr);
    double RT[12];
    probe.CalRT(cal.laserPlane, RT);
    std::copy(RT, RT + 9, cal.Ra);
    std::copy(RT + 9, RT + 12, cal.Ta);
    tagCalibrationInfo parallel = cal;
    parallel.cameraMatrix[0] = 2048; // x' = -0.25 exactly at u = 448 + roi.x
    parallel.cameraMatrix[2] = 960;
    parallel.laserPlane[1] = -4;
    parallel.laserPlane[2] = 0;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-300.0, 2300.0), v(-200.0, 1400.0);
    const int best = useBestCpuLevel();
    for (const tagROIInfo& roi : {tagROIInfo(0, 0, 1920, 1200), tagROIInfo(64, 300, 1917, 256)}) {
        const size_t w = static_cast<size_t>(roi.w);
        QuarrinLaserALGO algo(&roi);
        std::vector<tagQuarrinLaserPoint2d> pts(w);
        std::unique_ptr<bool[]> valid(new bool[w]);
        for (size_t i = 0; i < w; ++i) {
            pts[i] = (i % 3 == 0) ? tagQuarrinLaserPoint2d(roi.x + i + 0.25, v(rng)) : tagQuarrinLaserPoint2d(u(rng), v(rng));
            valid[i] = rng() % 5 != 0;
        }
        pts[5].x = nan;
        pts[6].y = nan;
        pts[9].x = 448;
        pts[10].x = roi.x - 0.5;
        pts[11].x = roi.x + roi.w - 0.5;
        for (const tagCalibrationInfo* c : {&cal, &parallel}) {
            for (size_t n : {w, w - 3, size_t(6)}) {
                const std::vector<tagQuarrinLaserPoint2d> some(pts.begin(), pts.begin() + n);
                // Each column alone takes the one-column loop; columns past the points have none.
                std::vector<tagQuarrinLaserPoint3d> plain(w);
                ASSERT_EQ(useCpuLevel(0), 0);
                for (size_t i = 0; i < n; ++i) {
                    const std::vector<tagQuarrinLaserPoint2d> one{some[i]};
                    std::vector<tagQuarrinLaserPoint3d> single;
                    algo.Cal3DPoint1(valid.get() + i, c, one, single);
                    plain[i] = single[0];
                }
                // A list that already has the size holds a former profile: every column must be written anew.
                for (int level = 0; level <= best; ++level) {
                    std::vector<tagQuarrinLaserPoint3d> reused(w, tagQuarrinLaserPoint3d(7, 7, 7));
                    ASSERT_EQ(useCpuLevel(level), level);
                    algo.Cal3DPoint1(valid.get(), c, some, reused);
                    ASSERT_EQ(reused.size(), w);
                    for (size_t i = 0; i < w; ++i)
                        ASSERT_EQ(std::memcmp(&plain[i], &reused[i], sizeof plain[i]), 0)
                            << "kernel " << level << " column " << i << " of " << n;
                }
                int points = 0;
                for (size_t i = 0; i < w; ++i) points += plain[i].z != 0.0;
                if (c == &cal && n == w) {
                    EXPECT_GT(points, static_cast<int>(w) / 3);
                }
            }
        }
    }
}

TEST(Pose, TiltedPlanesAboutTheXAxis)
{
    QuarrinLaserALGO algo(nullptr);
    const double h = std::sqrt(0.5);
    struct Case {
        double plane[3];
        double Ra[9];
        double Ty;
        double planeY;
    };
    const Case cases[] = {
        {{100, 0, 1}, {1, 0, 0, 0, h, -h, 0, h, h}, 100, 100 - 100 / kSqrt2},
        {{100, 0, -1}, {1, 0, 0, 0, h, h, 0, -h, h}, -100, -100 + 100 / kSqrt2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane[2]);
        double RT[12];
        algo.CalRT(c.plane, RT);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(RT[i], c.Ra[i], 1e-15) << i;
        EXPECT_EQ(RT[9], 0.0);
        EXPECT_EQ(RT[10], c.Ty);
        EXPECT_EQ(RT[11], 0.0);
        EXPECT_TRUE(QuarrinLaserALGO::IsPoseFinite(RT));
        // Every laser-plane point lands on one sensor Y.
        for (double Yc : {-50.0, 0.0, 80.0}) {
            const double Zc = c.plane[0] + c.plane[2] * Yc;
            const double Y = RT[3] * 10.0 + RT[4] * Yc + RT[5] * Zc + RT[10];
            EXPECT_NEAR(Y, c.planeY, 1e-12);
        }
    }
}

TEST(Pose, GeneralPlaneMatchesIndependentRotation)
{
    QuarrinLaserALGO algo(nullptr);
    const double planes[][3] = {{150, 0.3, 0.8}, {250, -0.4, -1.7}};
    for (const double* plane : planes) {
        const double a = plane[0], b = plane[1], c = plane[2];
        double RT[12];
        algo.CalRT(plane, RT);
        double s = std::sqrt(1 + b * b + c * c);
        if (c < 0) s = -s;
        const double n[3] = {b / s, c / s, -1 / s};
        const std::vector<double> R = rotationOntoY(n);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(RT[i], R[static_cast<size_t>(i)], 1e-14) << i;
        EXPECT_NEAR(RT[10], a / c, 1e-12);
        for (double Xc : {-30.0, 40.0})
            for (double Yc : {-20.0, 60.0}) {
                const double Zc = a + b * Xc + c * Yc;
                EXPECT_NEAR(RT[3] * Xc + RT[4] * Yc + RT[5] * Zc + RT[10], a / c - a / s, 1e-11);
            }
    }
}

TEST(Pose, DegeneratePlanesGiveNonFinitePose)
{
    QuarrinLaserALGO algo(nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bad[][3] = {{100, 0.2, 0}, {0, 0, 0}, {nan, 0, 1}, {100, inf, 1}, {100, 0, nan}};
    for (const auto& plane : bad) {
        double RT[12];
        algo.CalRT(plane, RT);
        EXPECT_FALSE(QuarrinLaserALGO::IsPoseFinite(RT));
    }
    EXPECT_FALSE(QuarrinLaserALGO::IsPoseFinite(nullptr));

    // Normal along Y within rounding: no rotation rather than a division by a zero angle.
    const double steep[3] = {100, 0, 1e12};
    double RT[12];
    algo.CalRT(steep, RT);
    ASSERT_TRUE(QuarrinLaserALGO::IsPoseFinite(RT));
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) EXPECT_EQ(RT[i], I[i]);
}

// Profiles of a known plane and cylinder in the sensor frame, projected through the full lens model,
// come back through undistortion, intersection and the pose.
TEST(GroundTruth, PlaneAndCylinderRoundTrip)
{
    for (bool distorted : {false, true}) {
        SCOPED_TRACE(distorted ? "distorted" : "ideal");
        tagCalibrationInfo cal = makeCalibration(distorted);
        Fixture f;
        double RT[12];
        f.algo.CalRT(cal.laserPlane, RT);
        ASSERT_TRUE(QuarrinLaserALGO::IsPoseFinite(RT));
        std::copy(RT, RT + 9, cal.Ra);
        std::copy(RT + 9, RT + 12, cal.Ta);
        const double a = cal.laserPlane[0], b = cal.laserPlane[1], c = cal.laserPlane[2];
        const double sensorY = a / c - a / -std::sqrt(1 + b * b + c * c);

        // Sensor frame of the optical-axis point, to place the scene in view.
        const double Xc0 = 0, Yc0 = 0, Zc0 = a;
        const double X0 = RT[0] * Xc0 + RT[1] * Yc0 + RT[2] * Zc0 + RT[9];
        const double Z0 = RT[6] * Xc0 + RT[7] * Yc0 + RT[8] * Zc0 + RT[11];

        std::vector<tagQuarrinLaserPoint3d> truth;
        for (int k = 0; k <= 60; k++) {
            const double X = X0 - 105 + 3.5 * k;
            truth.emplace_back(X, sensorY, Z0 + 8 + 0.25 * (X - X0)); // a tilted plane
        }
        for (int k = 0; k <= 60; k++) {
            const double X = X0 - 60 + 2.0 * k;
            const double dx = X - X0;
            truth.emplace_back(X, sensorY, Z0 + 70 - std::sqrt(60.0 * 60.0 - dx * dx)); // cylinder, r = 60
        }

        std::vector<tagQuarrinLaserPoint2d> pts;
        for (const tagQuarrinLaserPoint3d& P : truth) {
            // Camera frame: Pc = Ra^T (P - Ta).
            const double d[3] = {P.x - RT[9], P.y - RT[10], P.z - RT[11]};
            const double Xc = RT[0] * d[0] + RT[3] * d[1] + RT[6] * d[2];
            const double Yc = RT[1] * d[0] + RT[4] * d[1] + RT[7] * d[2];
            const double Zc = RT[2] * d[0] + RT[5] * d[1] + RT[8] * d[2];
            ASSERT_NEAR(Zc, a + b * Xc + c * Yc, 1e-9); // the scene lies in the laser plane
            ASSERT_GT(Zc, 0);
            pts.push_back(project(cal, Xc, Yc, Zc));
            ASSERT_GT(pts.back().x, 0);
            ASSERT_LT(pts.back().x, 1919);
            ASSERT_GT(pts.back().y, 0);
            ASSERT_LT(pts.back().y, 1199);
        }
        pts.resize(1920);
        std::unique_ptr<bool[]> valid(new bool[1920]());
        std::fill(valid.get(), valid.get() + truth.size(), true);

        f.algo.undistortPoints2(&cal, pts);
        std::vector<tagQuarrinLaserPoint3d> cloud;
        f.algo.Cal3DPoint1(valid.get(), &cal, pts, cloud);
        ASSERT_EQ(cloud.size(), 1920u);

        // Ideal lens: only rounding separates the two paths (1e-9 mm). Distorted lens: the scene spans
        // columns 77..1735, where each fixed-point iteration shrinks the error about 80-fold; after the
        // 5 iterations about 3e-10 mm remains (4 would leave ~3e-8, 6 ~4e-12). The band 1e-11 .. 5e-9 mm
        // keeps a 15-fold margin each way and fails if the count changes or a convergence test stops early
        // or late.
        const double tol = distorted ? 5e-9 : 1e-9;
        double worst = 0;
        for (size_t i = 0; i < truth.size(); i++) {
            worst = std::max({worst, std::fabs(cloud[i].x - truth[i].x), std::fabs(cloud[i].y - truth[i].y),
                              std::fabs(cloud[i].z - truth[i].z)});
        }
        EXPECT_LT(worst, tol);
        if (distorted) {
            EXPECT_GT(worst, 1e-11);
        }
        for (size_t i = truth.size(); i < cloud.size(); i++) EXPECT_EQ(cloud[i].x, 0.0);
    }
}
