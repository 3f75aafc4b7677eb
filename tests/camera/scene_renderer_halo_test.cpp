// The glare halo's field against the kernel summed straight, in double, pixel by pixel.
#include "SceneRenderer.h"
#include "Halo.h"
#include "SceneRendererParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Halo = qcam::SceneFrameGenerator::Halo;

struct Spot {
    int u, r; // optical column, sensor row
    double light;
};

// The kernel of the renderer's description: a^|d| / sum over |d| <= reach along and across, applied to
// every source.
std::vector<double> reference(const std::vector<Spot>& spots, int origin, int width, int height, double length) {
    const int reach = Halo::reachOf(length);
    const double a = std::exp(-1.0 / length);
    double sum = 0.0;
    for (int d = -reach; d <= reach; ++d) sum += std::pow(a, std::abs(d));
    std::vector<double> field(size_t(width) * size_t(height), 0.0);
    for (const Spot& s : spots)
        for (int k = s.u - origin - reach; k <= s.u - origin + reach; ++k)
            for (int r = s.r - reach; r <= s.r + reach; ++r)
                if (k >= 0 && k < width && r >= 0 && r < height)
                    field[size_t(k) * size_t(height) + size_t(r)] +=
                        s.light * std::pow(a, std::abs(k - (s.u - origin))) / sum * std::pow(a, std::abs(r - s.r)) / sum;
    return field;
}

// Sources come by column, then row; those outside the columns are dropped, as a region drops them. Every
// row of the optical columns `whole` is asked for.
void spread(Halo* h, std::vector<Spot> spots, int origin, int width, int height, double length, double floor,
            const std::vector<int>& whole = {}) {
    std::sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) { return a.u != b.u ? a.u < b.u : a.r < b.r; });
    h->reset(width, height, length, floor, origin);
    for (const Spot& s : spots)
        if (s.u >= origin && s.u < origin + width) h->add(s.u - origin, s.r, s.light);
    for (int u : whole)
        if (u >= origin && u < origin + width) h->want(u - origin, 0, height - 1);
    h->spread();
}

// Bright spots where the running sums start and stop: both edges of blocks of reach + 1 columns (they sit at
// multiples of reach + 1 in optical columns), the first and last column and row, two spots in one block,
// and a column far from all of them; and a line over many columns, whose halo adds up from all of them.
std::vector<Spot> edgeSpots(int origin, int width, int height, int reach) {
    const int L = reach + 1;
    std::vector<Spot> spots;
    auto put = [&](int u, int r, double light) {
        if (u >= origin && u < origin + width) spots.push_back({u, r, light});
    };
    const int firstBlock = (origin + 3 * L) / L * L - L; // an edge a few blocks in
    put(origin, 0, 2000.0);
    put(origin, height / 2, 900.0);
    put(firstBlock - 1, height / 2 + 1, 1500.0);
    put(firstBlock, height / 2 + 1, 1500.0);
    put(firstBlock, height / 2 + 2, 700.0);
    put(firstBlock + L - 1, 20, 1200.0);
    put(firstBlock + 2 * L, height - 1, 3000.0);
    put(firstBlock + 2 * L + 3, height - 3, 400.0);
    put(origin + width - 1, height - 1, 2500.0);
    put(origin + width - 1, 10, 800.0);
    for (int u = origin + 50; u < origin + 130; ++u) put(u, 55, 300.0);
    return spots;
}

// With no floor every row a source reaches is worked out: the field is the straight sum to float rounding
// (a few hundred float steps at most, all terms positive) and exactly zero where no source is within reach.
TEST(SceneHaloField, EqualsTheStraightSumAndIsZeroBeyondReach) {
    const struct {
        double length;
        int origin;
    } cases[] = {{3.0, 0}, {3.0, -17}, {4.0, 5}, {4.0, -20}, {4.0, 1899}};
    const int width = 150, height = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " origin " + std::to_string(c.origin));
        const int reach = Halo::reachOf(c.length);
        const std::vector<Spot> spots = edgeSpots(c.origin, width, height, reach);
        Halo h;
        spread(&h, spots, c.origin, width, height, c.length, 0.0);
        const std::vector<double> want = reference(spots, c.origin, width, height, c.length);
        int zeros = 0;
        for (int k = 0; k < width; ++k)
            for (int r = 0; r < height; ++r) {
                const double ref = want[size_t(k) * size_t(height) + size_t(r)], got = h.at(k, r);
                if (ref == 0.0) {
                    ++zeros;
                    ASSERT_EQ(got, 0.0) << k << " " << r;
                    continue;
                }
                ASSERT_NEAR(got, ref, 2e-6 * ref) << k << " " << r;
            }
        EXPECT_GT(zeros, width * height / 10);
    }
}

// Above the floor the field holds every row the halo is drawn on, and no row it leaves out rises above the
// floor; a region cut anywhere, with a block edge near its own, shows the full frame's values bit for bit.
TEST(SceneHaloField, DrawnRowsAreWholeAndTheSameInARegion) {
    const int width = 160, height = 80;
    for (double length : {3.0, 4.0}) {
        SCOPED_TRACE(length);
        const int reach = Halo::reachOf(length), origin = -reach;
        const double floor = 0.25;
        const std::vector<Spot> spots = edgeSpots(origin, width, height, reach);
        Halo h;
        spread(&h, spots, origin, width, height, length, floor);
        const std::vector<double> want = reference(spots, origin, width, height, length);
        int drawn = 0;
        for (int k = 0; k < width; ++k) {
            int lo = 0, hi = -1;
            h.rowsOf(k, &lo, &hi);
            for (int r = 0; r < height; ++r) {
                const double ref = want[size_t(k) * size_t(height) + size_t(r)];
                if (r >= lo && r <= hi) {
                    ++drawn;
                    ASSERT_NEAR(h.at(k, r), ref, 2e-6 * ref) << k << " " << r;
                } else {
                    ASSERT_LE(ref, floor) << k << " " << r;
                }
            }
        }
        EXPECT_GT(drawn, 200);
        for (int start : {reach + 1, 2 * reach + 1, 37, 60}) {
            SCOPED_TRACE(start);
            const int w = 70;
            Halo part;
            spread(&part, spots, origin + start, w, height, length, floor);
            for (int k = reach; k < w - reach; ++k) {
                int lo = 0, hi = -1, plo = 0, phi = -1;
                const bool full = h.rowsOf(start + k, &lo, &hi), cut = part.rowsOf(k, &plo, &phi);
                ASSERT_EQ(full, cut) << k;
                if (!full) continue;
                ASSERT_EQ(lo, plo) << k;
                ASSERT_EQ(hi, phi) << k;
                for (int r = lo; r <= hi; ++r) {
                    const float a = float(h.at(start + k, r)), b = float(part.at(k, r));
                    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k << " " << r;
                }
            }
        }
    }
}

// Rows asked for hold the halo however faint, in a region as in the full frame: around one spot, whose halo
// rises above the floor only near it.
TEST(SceneHaloField, AskedRowsHoldTheFaintHalo) {
    const int width = 200, height = 80;
    for (double length : {3.0, 4.0}) {
        SCOPED_TRACE(length);
        const int reach = Halo::reachOf(length);
        const std::vector<Spot> spots = {{100, 40, 30.0}};
        const std::vector<int> whole = {100, 103, 100 + reach};
        Halo h;
        spread(&h, spots, 0, width, height, length, 0.25, whole);
        const std::vector<double> want = reference(spots, 0, width, height, length);
        int faint = 0;
        for (int k : whole)
            for (int r = 0; r < height; ++r) {
                const double ref = want[size_t(k) * size_t(height) + size_t(r)];
                faint += ref > 0.0 && ref <= 0.25;
                ASSERT_NEAR(h.at(k, r), ref, 2e-6 * ref) << k << " " << r;
            }
        EXPECT_GT(faint, 40);
        Halo part;
        const int start = 100 - 2 * reach - 3;
        spread(&part, spots, start, 4 * reach + 8, height, length, 0.25, whole);
        for (int k : whole)
            for (int r = 0; r < height; ++r) {
                const float a = float(h.at(k, r)), b = float(part.at(k - start, r));
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k << " " << r;
            }
    }
}

// The wider vector unit's loops give the plain loops' field bit for bit.
TEST(SceneHaloField, WideLoopsMatchThePlainOnes) {
    if (!Halo::wideLoops()) GTEST_SKIP() << "no wide vector unit on this processor";
    const int width = 300, height = 120;
    for (double length : {3.0, 4.0}) {
        SCOPED_TRACE(length);
        std::vector<Spot> spots;
        for (int u = 3; u < width; u += 7)
            for (int r = 30 + u % 40; r < 45 + u % 40; ++r) spots.push_back({u, r, 50.0 + (u * 37 + r * 11) % 900});
        Halo wide, plain;
        plain.plain = true;
        spread(&wide, spots, -9, width, height, length, 0.25);
        spread(&plain, spots, -9, width, height, length, 0.25);
        ASSERT_EQ(wide.field.size(), plain.field.size());
        EXPECT_EQ(std::memcmp(wide.field.data(), plain.field.data(), wide.field.size() * sizeof(float)), 0);
        EXPECT_EQ(wide.colLo, plain.colLo);
        EXPECT_EQ(wide.colHi, plain.colHi);
    }
}

} // namespace
