// A recorded continuous scan of the moving scene against the simulated objects: the step heights of the
// block and the radius of the cylinder in the stacked cloud match those of the sensor's ground truth.
#include "acquisition_fixture.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace models_test {
namespace {

struct Point2 {
    double x, z;
};
using Profiles = std::vector<std::vector<Point2>>; // one list of valid points per profile

// The middle band of the field, where only the cylinder rises above the floor.
bool onCylinder(const Point2& q, double floorZ, double xMid, double width)
{
    return q.z < floorZ - 1.0 && q.x > xMid - 0.15 * width && q.x < xMid + 0.12 * width;
}

// Floor and block-top levels: the floor is the most common Z of the whole field, the tops the two most
// common Z levels above it on the block's side of the field (X below xLimit); each refined as the mean of
// the points within 1 mm.
struct Levels {
    double floor = 0, low = 0, high = 0;
};

double refine(const Profiles& profiles, double around)
{
    double sum = 0;
    int n = 0;
    for (const auto& p : profiles) {
        for (const Point2& q : p) {
            if (std::fabs(q.z - around) <= 1.0) {
                sum += q.z;
                ++n;
            }
        }
    }
    return n ? sum / n : around;
}

Levels levels(const Profiles& profiles, double xLimit)
{
    std::map<long, int> all, side; // 0.25 mm bins of Z
    for (const auto& p : profiles) {
        for (const Point2& q : p) {
            ++all[std::lround(q.z * 4.0)];
            if (q.x < xLimit) ++side[std::lround(q.z * 4.0)];
        }
    }
    auto peak = [](const std::map<long, int>& bins, const std::vector<double>& excluded) {
        long best = 0;
        int count = -1;
        for (const auto& b : bins) {
            bool near = false;
            for (double e : excluded) near = near || std::fabs(b.first / 4.0 - e) < 3.0;
            if (!near && b.second > count) {
                best = b.first;
                count = b.second;
            }
        }
        return best / 4.0;
    };
    Levels l;
    l.floor = refine(profiles, peak(all, {}));
    const double a = refine(profiles, peak(side, {l.floor}));
    const double b = refine(profiles, peak(side, {l.floor, a}));
    l.low = std::max(a, b); // nearer the floor (Z grows away from the sensor)
    l.high = std::min(a, b);
    return l;
}

// Least-squares circle through the points above the floor in the middle band of the field, where only
// the cylinder rises: its radius.
double cylinderRadius(const Profiles& profiles, double floorZ, double xMid, double width)
{
    double sx = 0, sz = 0, sxx = 0, szz = 0, sxz = 0, sxr = 0, szr = 0, sr = 0;
    int n = 0;
    for (const auto& p : profiles) {
        for (const Point2& q : p) {
            if (!onCylinder(q, floorZ, xMid, width)) continue;
            const double r = q.x * q.x + q.z * q.z;
            sx += q.x;
            sz += q.z;
            sxx += q.x * q.x;
            szz += q.z * q.z;
            sxz += q.x * q.z;
            sxr += q.x * r;
            szr += q.z * r;
            sr += r;
            ++n;
        }
    }
    if (n < 10) return 0.0;
    // x^2 + z^2 = A x + B z + C, solved by Cramer's rule.
    const double m[3][3] = {{sxx, sxz, sx}, {sxz, szz, sz}, {sx, sz, double(n)}};
    const double v[3] = {sxr, szr, sr};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double s[3];
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) t[i][j] = j == c ? v[i] : m[i][j];
        }
        s[c] = det(t) / d;
    }
    const double cx = s[0] / 2, cz = s[1] / 2;
    return std::sqrt(s[2] + cx * cx + cz * cz);
}

using ScanShapeTest = AcquisitionTest;

TEST_F(ScanShapeTest, StackedScanMatchesTheObjects)
{
    // The objects appear above the floor line in the image, up to about 210 rows on this model: a region
    // from 256 rows above the floor to 32 below holds the whole scene at a quarter of the full frame's cost.
    ready(kRX11, 1, 1);
    QuarrinLaserResult floor{};
    ASSERT_EQ(laser->SingleRestruction(&floor, 0), 0);
    ASSERT_NE(floor.mask[960], 0);
    ASSERT_EQ(laser->SetROI(0, floor.posy[960] - 256, 1920, 288, true), 0);
    ASSERT_EQ(SimCameraSetScene(kRX11, 0), 0);
    // Plain grey surfaces: the stacking geometry is under test here, not how the chain copes with the
    // scene's black anodised step (the end-to-end accuracy tests cover that).
    SimCameraEffects effects{1, 0, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(SimCameraSetEffects(kRX11, &effects), 0);
    ASSERT_EQ(laser->Record3DCloud(tempPath("scan.pcd"), 1, 1.0f), 0);

    // The sensor's truth of every frame the run takes, read while it runs.
    std::map<uint32_t, std::vector<Point2>> truth;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        std::vector<double> x(1920), y(1920), z(1920);
        std::vector<unsigned char> valid(1920);
        while (!done.load()) {
            int columns = 0;
            uint32_t index = 0;
            if (SimCameraGetFrameTruth(kRX11, 1920, nullptr, x.data(), y.data(), z.data(), valid.data(), &columns,
                                       &index) == 0 &&
                columns > 0 && truth.count(index) == 0) {
                std::vector<Point2>& profile = truth[index];
                for (int i = 0; i < columns; ++i) {
                    if (valid[static_cast<size_t>(i)]) profile.push_back({x[static_cast<size_t>(i)], z[static_cast<size_t>(i)]});
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int before = frames();
    ASSERT_EQ(laser->ContinuousRestructionStart(0), 0);
    EXPECT_TRUE(waitFor([&] { return frames() >= before + 180; }, 300.0));
    EXPECT_EQ(laser->ContinuousRestructionStop(), 0);
    done = true;
    watcher.join();

    std::vector<std::array<float, 3>> cloud;
    ASSERT_EQ(laser->GetRecord3DCloud(cloud), 0);
    ASSERT_EQ(cloud.size() % 1920, 0u);
    ASSERT_GE(cloud.size(), 180u * 1920u);
    Profiles scanned(cloud.size() / 1920);
    std::vector<double> scannedY(scanned.size(), 0.0);
    for (size_t k = 0; k < cloud.size(); ++k) {
        if (cloud[k][2] == 0.0f) continue;
        scanned[k / 1920].push_back({cloud[k][0], cloud[k][2]});
        scannedY[k / 1920] = cloud[k][1];
    }
    Profiles truthProfiles;
    std::vector<double> truthY; // stacked one step per frame, as the recorder stacks one per result
    double xMin = 1e9, xMax = -1e9;
    for (const auto& t : truth) {
        truthProfiles.push_back(t.second);
        truthY.push_back(static_cast<double>(t.first));
        for (const Point2& q : t.second) {
            xMin = std::min(xMin, q.x);
            xMax = std::max(xMax, q.x);
        }
    }
    // The watcher polls, so on a busy machine it misses some frames; half of them are plenty.
    ASSERT_GE(truthProfiles.size() * 2, scanned.size());
    // The block stands on one side of the field, the cylinder in the middle, the wedge on the other side.
    const double xMid = 0.5 * (xMin + xMax), width = xMax - xMin;
    const Levels want = levels(truthProfiles, xMid - 0.17 * width), got = levels(scanned, xMid - 0.17 * width);
    const double rWant = cylinderRadius(truthProfiles, want.floor, xMid, width);
    const double rGot = cylinderRadius(scanned, got.floor, xMid, width);
    ASSERT_GT(want.floor - want.low, 5.0);
    ASSERT_GT(want.low - want.high, 5.0);
    ASSERT_GT(rWant, 5.0);
    // Half a millimetre: about two image rows of depth at the floor of this model.
    EXPECT_NEAR(got.floor - got.low, want.floor - want.low, 0.5);
    EXPECT_NEAR(got.floor - got.high, want.floor - want.high, 0.5);
    EXPECT_NEAR(rGot, rWant, 0.5);

    // Along the travel: the cylinder is as long in the stacked scan as the frames that saw it, so no
    // result went missing or out of order.
    struct Extent {
        size_t first = 0, last = 0; // the profiles that saw it
        double length = 0.0;
    };
    auto extent = [&](const Profiles& profiles, const std::vector<double>& ys, double floorZ) {
        Extent e{profiles.size(), 0, 0.0};
        for (size_t k = 0; k < profiles.size(); ++k) {
            int n = 0;
            for (const Point2& q : profiles[k]) n += onCylinder(q, floorZ, xMid, width);
            if (n < 20) continue;
            e.first = std::min(e.first, k);
            e.last = k;
        }
        if (e.first < profiles.size()) e.length = ys[e.last] - ys[e.first];
        return e;
    };
    const Extent seen = extent(truthProfiles, truthY, want.floor);
    const Extent stacked = extent(scanned, scannedY, got.floor);
    EXPECT_GT(seen.length, 50.0);
    // The watcher may have missed frames on a busy machine: frames missing just outside the cylinder's
    // first and last seen frame may have seen it too.
    double missed = 0.0;
    if (seen.first > 0) missed += truthY[seen.first] - truthY[seen.first - 1] - 1.0;
    if (seen.last + 1 < truthY.size()) missed += truthY[seen.last + 1] - truthY[seen.last] - 1.0;
    EXPECT_GE(stacked.length, seen.length - 1.01);
    EXPECT_LE(stacked.length, seen.length + missed + 1.01);
}

} // namespace
} // namespace models_test
