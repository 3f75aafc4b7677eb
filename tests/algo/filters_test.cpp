#include "algo/QuarrinLaserALGO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using P = tagQuarrinLaserPoint3d;
using Profile = std::vector<P>;

const double kEmpty = std::numeric_limits<double>::lowest(); // marks a column without a point

// One column per z value, x = column + 1 (so never 0), y = 0.5; kEmpty leaves the column (0, 0, 0).
Profile line(const std::vector<double>& zs, double dx = 1.0)
{
    Profile p;
    for (size_t i = 0; i < zs.size(); i++) {
        if (zs[i] == kEmpty) {
            p.emplace_back();
        } else {
            p.emplace_back((static_cast<double>(i) + 1.0) * dx, 0.5, zs[i]);
        }
    }
    return p;
}

bool same(const Profile& a, const Profile& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
    return true;
}

bool sameBits(const P& a, const P& b) { return std::memcmp(&a, &b, sizeof(P)) == 0; }

bool isZero(const P& p) { return p.x == 0 && p.y == 0 && p.z == 0; }

struct Fixture {
    explicit Fixture(int w = 1920) : roi(0, 0, w, 100), algo(&roi) {}
    tagROIInfo roi;
    QuarrinLaserALGO algo;
};

} // namespace

// W = 3 needs 7 present points; empty columns between them do not count.
TEST(ProfileFilters, NeedTwoWindowsPlusOnePresentPoints)
{
    Fixture f;
    struct Case {
        std::string name;
        std::function<void(Profile&)> apply;
        std::vector<double> seven; // z of 7 present points; the 6-point case drops the first
    };
    const std::vector<Case> cases = {
        {"median", [&](Profile& p) { f.algo.medianfilter(p, 3); }, {10, 10, 10, 10, 10, 10, 60}},
        {"median2", [&](Profile& p) { f.algo.medianfilter2(p, 3); }, {10, 10, 10, 10, 10, 10, 60}},
        {"gaussian", [&](Profile& p) { f.algo.Gaussianfilter(p, 3); }, {10, 11, 12, 13, 14, 15, 16}},
        {"outlier", [&](Profile& p) { f.algo.Outlierdetect(p, 3, 5.0f); }, {10, 10, 10, 10, 10, 10, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t count : {6u, 7u}) {
            std::vector<double> zs(c.seven.end() - static_cast<long>(count), c.seven.end());
            zs.insert(zs.begin() + 2, {kEmpty, kEmpty}); // gaps inside the window
            zs.push_back(kEmpty);
            Profile p = line(zs);
            const Profile before = p;
            c.apply(p);
            EXPECT_EQ(!same(p, before), count == 7) << count;
            for (size_t i = 0; i < p.size(); i++) {
                EXPECT_EQ(p[i].x == 0, before[i].x == 0 || (c.name == "outlier" && count == 7 && i + 2 == p.size()));
            }
        }
    }
}

TEST(ProfileFilters, OutlierdetectRemovesSpikeAndKeepsLine)
{
    Fixture f;
    Profile flat = line(std::vector<double>(20, 10.0));
    const Profile before = flat;
    f.algo.Outlierdetect(flat, 3, 5.0f);
    EXPECT_TRUE(same(flat, before)); // ends included: at least 4 height agreements

    std::vector<double> zs(20, 10.0);
    zs[10] = 60;
    zs[4] = 0; // z == 0 is not a point for this filter and stays as it is
    zs[5] = std::numeric_limits<double>::quiet_NaN();
    Profile spike = line(zs);
    f.algo.Outlierdetect(spike, 3, 5.0f);
    for (size_t i = 0; i < spike.size(); i++) {
        SCOPED_TRACE(i);
        if (i == 10) {
            EXPECT_TRUE(isZero(spike[i]));
        } else {
            EXPECT_EQ(spike[i].x, static_cast<double>(i) + 1.0);
        }
    }
    EXPECT_EQ(spike[4].z, 0.0);
    EXPECT_TRUE(std::isnan(spike[5].z));
}

// A point whose height agrees with no neighbour survives when its slope agrees with more than W of theirs:
// on a ramp of slope 0.5 (x per z), a point whose own slope is 0.5 + 0.29 stays and one with 0.5 + 0.31 goes.
TEST(ProfileFilters, OutlierdetectSlopesAgreeWithinPointThree)
{
    Fixture f;
    for (double delta : {0.29, 0.31}) {
        std::vector<double> zs = {0.0};
        for (int i = 1; i < 15; i++) zs.push_back(zs.back() + (i == 7 ? 1.0 / (0.5 + delta) : 2.0));
        for (double& z : zs) z += 100.0;
        Profile p = line(zs);
        f.algo.Outlierdetect(p, 3, 1.0f);
        EXPECT_EQ(isZero(p[7]), delta > 0.3) << delta;
        EXPECT_FALSE(isZero(p[6])) << delta;
        EXPECT_FALSE(isZero(p[8])) << delta;
    }
}

// The outlier rule, neighbour by neighbour, against the filter on profiles that mix ramps, flats, spikes,
// repeated heights (slopes that are infinite or not a number), slopes just either side of 0.3 in single
// precision, gaps and values far beyond the float range, for every window and threshold.
TEST(ProfileFilters, OutlierdetectFollowsItsRuleOnEveryNeighbour)
{
    Fixture f(400);
    std::mt19937 rng(29);
    std::vector<double> zs(400);
    double z = 100.0;
    for (double& v : zs) {
        switch (rng() % 8) {
        case 0: v = kEmpty; continue;
        case 1: break;                                  // the same height again
        case 2: z += 1.0 / (0.5 + 0.3 * (rng() % 3)); break; // slope steps of 0.3 from a neighbour's
        case 3: z += 1e40; break;
        case 4: z = 100.0 + rng() % 50; break;          // a spike or a jump
        default: z += 2.0; break;                       // a ramp of slope 0.5
        }
        v = z;
    }
    const Profile input = line(zs);
    for (int window : {2, 3, 5, 7}) {
        for (float threshold : {1.0f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << "window " << window << ", threshold " << threshold);
            Profile p = input;
            f.algo.Outlierdetect(p, window, threshold);
            std::vector<size_t> col;
            for (size_t i = 0; i < input.size(); ++i)
                if (input[i].x != 0.0 && input[i].z != 0.0) col.push_back(i);
            const long long n = static_cast<long long>(col.size()), w = window;
            auto at = [&](long long k) { return input[col[static_cast<size_t>(k)]]; };
            auto slope = [&](long long k) {
                return k == 0 ? 0.0 : (at(k).x - at(k - 1).x) / (at(k).z - at(k - 1).z);
            };
            const float inf = std::numeric_limits<float>::infinity();
            auto single = [&](double v) { return v > FLT_MAX ? inf : v < -FLT_MAX ? -inf : static_cast<float>(v); };
            for (long long j = 0; j < n; ++j) {
                const float sj = j >= 2 ? single(slope(j)) : 0.0f;
                long long heights = 0, slopes = 0;
                for (long long k = std::max(0LL, j - w); k <= std::min(n - 1, j + w); ++k) {
                    heights += std::fabs(at(k).z - at(j).z) < threshold;
                    if (sj != 0.0f && k > 0 && k != j) slopes += single(std::fabs(double(sj) - slope(k))) < 0.3f;
                }
                const bool removed = heights <= w && slopes <= w;
                ASSERT_EQ(isZero(p[col[static_cast<size_t>(j)]]), removed) << "point " << j << " of " << n;
            }
        }
    }
}

TEST(ProfileFilters, Outlierdetect2DropsShortClosedSegments)
{
    Fixture f;
    struct Case {
        std::vector<double> zs;
        std::vector<bool> kept; // per column
    };
    const double E = kEmpty;
    const std::vector<Case> cases = {
        // segments of 5, 2 and 4 points: only the 2-point one goes
        {{10, 10, 10, 10, 10, 40, 40, 70, 70, 70, 70},
         {true, true, true, true, true, false, false, true, true, true, true}},
        // 2, 5, 2: the open segment at the end stays whatever its length
        {{10, 10, 40, 40, 40, 40, 40, 70, 70}, {false, false, true, true, true, true, true, true, true}},
        // a gap of empty columns within the threshold does not split a segment
        {{10, 10, E, E, 10, 10, 40, 40, 40}, {true, true, false, false, true, true, true, true, true}},
        // closed segments of exactly W points are long enough
        {{10, 10, 10, 40, 40, 40, 70, 70, 70, 70}, std::vector<bool>(10, true)},
    };
    for (const Case& c : cases) {
        Profile p = line(c.zs);
        f.algo.Outlierdetect2(p, 3, 5.0f);
        for (size_t i = 0; i < p.size(); i++) EXPECT_EQ(!isZero(p[i]), c.kept[i]) << i;
    }
}

TEST(ProfileFilters, MedianOfCutWindowsInSinglePrecision)
{
    Fixture f;
    Profile p = line({1, 9, kEmpty, 2, 8, 3});
    f.algo.medianfilter(p, 2);
    const std::vector<double> expected = {2, 8, 0, 3, 8, 3};
    for (size_t i = 0; i < p.size(); i++) {
        EXPECT_EQ(p[i].z, expected[i]) << i;
        EXPECT_EQ(p[i].x, i == 2 ? 0.0 : static_cast<double>(i) + 1.0);
    }

    Profile q = line({1.1, 1.1, 1.1, 1.1, 1.1});
    f.algo.medianfilter(q, 2);
    for (const P& pt : q) EXPECT_EQ(pt.z, static_cast<double>(1.1f));
}

// The median of each window as sorting that window gives it, bit for bit, on profiles with gaps, repeated
// heights, +0 beside -0 and heights beyond the float range, for every window size.
TEST(ProfileFilters, MedianEqualsTheSortedWindowOfEveryPoint)
{
    Fixture f(300);
    std::mt19937 rng(17);
    const double levels[] = {0.0, -0.0, 1.5, 1.5000001, 2.0, -3.25, 1e39, -1e39, 7.0};
    std::vector<double> zs(300);
    for (double& z : zs) z = rng() % 7 == 0 ? kEmpty : levels[rng() % 9];
    const Profile input = line(zs);
    for (int window = 1; window <= 7; ++window) {
        SCOPED_TRACE(window);
        Profile p = input;
        f.algo.medianfilter(p, window);
        std::vector<size_t> col;
        for (size_t i = 0; i < input.size(); ++i)
            if (input[i].x != 0.0) col.push_back(i);
        const size_t n = col.size(), w = static_cast<size_t>(window);
        for (size_t i = 0; i < n; ++i) {
            std::vector<float> around;
            for (size_t k = i >= w ? i - w : 0; k <= std::min(n - 1, i + w); ++k) {
                const double z = input[col[k]].z;
                around.push_back(z > FLT_MAX    ? std::numeric_limits<float>::infinity()
                                 : z < -FLT_MAX ? -std::numeric_limits<float>::infinity()
                                                : static_cast<float>(z));
            }
            std::stable_sort(around.begin(), around.end());
            const P expected(input[col[i]].x, input[col[i]].y, around[around.size() / 2]);
            ASSERT_TRUE(sameBits(p[col[i]], expected)) << "column " << col[i] << ": " << p[col[i]].z;
        }
    }
}

TEST(ProfileFilters, GaussianKeepsStepsAndWeighsBySigma)
{
    Fixture f;
    std::vector<double> zs(10, 10.0);
    zs.insert(zs.end(), 10, 20.0);
    Profile step = line(zs);
    f.algo.Gaussianfilter(step, 3);
    for (size_t i = 0; i < step.size(); i++) EXPECT_DOUBLE_EQ(step[i].z, zs[i]) << i;

    // A bump of 1 takes the centre weight of a kernel with sigma = (2W + 1) / 3.
    std::vector<double> bump(11, 10.0);
    bump[5] = 11.0;
    Profile b = line(bump);
    f.algo.Gaussianfilter(b, 2);
    const double g0 = 1.0 / (1.0 + 2.0 * std::exp(-0.18) + 2.0 * std::exp(-0.72));
    const double g1 = std::exp(-0.18) * g0;
    EXPECT_NEAR(b[5].z, 10.0 + g0, 1e-12);
    EXPECT_NEAR(b[4].z, 10.0 + g1, 1e-12);
    EXPECT_DOUBLE_EQ(b[0].z, 10.0);

    // A ramp keeps its interior (symmetric kernel); its ends are pulled inwards.
    std::vector<double> ramp;
    for (int i = 0; i < 11; i++) ramp.push_back(10.0 + 0.5 * i);
    Profile r = line(ramp);
    f.algo.Gaussianfilter(r, 2);
    EXPECT_NEAR(r[5].z, ramp[5], 1e-12);
    EXPECT_GT(r[0].z, ramp[0]);
    EXPECT_LT(r[10].z, ramp[10]);
}

TEST(Downsample, PacksWhenResamplingDoesNotApply)
{
    Fixture f(20);
    std::vector<double> zs;
    for (int i = 0; i < 10; i++) {
        zs.push_back(5.0 + i);
        zs.push_back(kEmpty);
    }
    Profile ten = line(zs, 0.05);
    Profile out(3, P(9, 9, 9));
    int kept = -1;
    f.algo.Downsample(ten, out, 0.1f, kept);
    EXPECT_EQ(kept, 10);
    ASSERT_EQ(out.size(), 10u); // packed, no zero entries after them
    for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i].z, 5.0 + static_cast<double>(i));

    // spacing 0.2 is not below the rate 0.1
    Profile sparse = line(std::vector<double>(15, 7.0), 0.2);
    f.algo.Downsample(sparse, out, 0.1f, kept);
    EXPECT_EQ(kept, 15);
    EXPECT_TRUE(same(out, sparse));
}

TEST(Downsample, MeansPerBinOnARegularGrid)
{
    struct Case {
        double x0;
        int count;
        std::vector<double> means;
    };
    // points 0.05 apart in the middle of 0.1-wide half-bins; the rate is the float 0.1f
    const std::vector<Case> cases = {
        {0.025, 11, {0.05, 0.15, 0.25, 0.35, 0.45, 0.525}},
        // across X = 0: the bin there is as wide as the others
        {-0.275, 12, {-0.25, -0.15, -0.05, 0.05, 0.15, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0);
        Fixture f(20);
        Profile p;
        for (int k = 0; k < c.count; k++) p.emplace_back(c.x0 + 0.05 * k, 2.0 * k, 10.0 + k);
        Profile out;
        int kept = -1;
        f.algo.Downsample(p, out, 0.1f, kept);
        ASSERT_EQ(kept, static_cast<int>(c.means.size()));
        ASSERT_EQ(out.size(), 20u);
        for (int i = 0; i < kept; i++) {
            EXPECT_NEAR(out[static_cast<size_t>(i)].x, c.means[static_cast<size_t>(i)], 1e-12) << i;
            const double k0 = (out[static_cast<size_t>(i)].x - c.x0) / 0.05; // mean index of the bin
            EXPECT_NEAR(out[static_cast<size_t>(i)].y, 2.0 * k0, 1e-9);
            EXPECT_NEAR(out[static_cast<size_t>(i)].z, 10.0 + k0, 1e-9);
        }
        for (size_t i = static_cast<size_t>(kept); i < out.size(); i++) EXPECT_TRUE(isZero(out[i])) << i;
    }
}

TEST(Downsample, HeightJumpRestartsBinAndOutliersOfRangeAreDropped)
{
    Fixture f(20);
    Profile p;
    for (int k = 0; k < 12; k++) p.emplace_back(0.025 + 0.05 * k, 0.0, 10.0);
    p[1].z = 20.0;        // second point of bin 0 jumps by 10: the bin restarts with it alone
    p[6].x = 5.0;         // beyond the last point's bin: dropped
    Profile out;
    int kept = 0;
    f.algo.Downsample(p, out, 0.1f, kept);
    ASSERT_EQ(kept, 6);
    EXPECT_DOUBLE_EQ(out[0].x, 0.075);
    EXPECT_DOUBLE_EQ(out[0].z, 20.0);
    EXPECT_DOUBLE_EQ(out[3].x, 0.375); // bin 3 keeps only its second point
}

// Whatever a pipeline hands over, the filters return without throwing and never emit a non-finite point.
TEST(ProfileFilters, HostileInputsAreHarmless)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Profile hostile = line(std::vector<double>(30, 10.0), 0.01);
    hostile[3] = P(nan, 1, 1);
    hostile[7] = P(1, nan, 1);
    hostile[9] = P(inf, 0, 10);
    hostile[12].z = -inf;
    for (int w : {0, 5, 30, 1920}) {
        Fixture f(w);
        for (int window : {-1, 0, 2, 7, INT_MAX}) {
            Profile p = hostile;
            EXPECT_NO_THROW(f.algo.Outlierdetect(p, window, 5.0f));
            EXPECT_NO_THROW(f.algo.Outlierdetect2(p, window, nan));
            EXPECT_NO_THROW(f.algo.medianfilter(p, window));
            EXPECT_NO_THROW(f.algo.Gaussianfilter(p, window));
            for (size_t i = static_cast<size_t>(std::min(w, 30)); i < p.size(); i++)
                EXPECT_TRUE(sameBits(p[i], hostile[i])) << "beyond the ROI width";
        }
        for (float rate : {0.0f, -1.0f, 0.1f, 1e-30f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
            Profile out;
            int kept = -1;
            EXPECT_NO_THROW(f.algo.Downsample(hostile, out, rate, kept));
            EXPECT_GE(kept, 0);
            EXPECT_LE(static_cast<size_t>(kept), out.size());
            for (const P& q : out) EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
        }
        Profile empty, out;
        int kept = -1;
        f.algo.Downsample(empty, out, 0.1f, kept);
        EXPECT_EQ(kept, 0);
        EXPECT_TRUE(out.empty());
    }
}
