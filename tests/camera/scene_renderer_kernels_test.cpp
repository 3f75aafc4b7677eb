// The sensor's pixel kernels: the wide variant gives the plain loop's bytes, tails, clamps and tone curve
// included.
#include "SceneRendererKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using qcam::scene::BackgroundKernel;
using qcam::scene::BackgroundRow;

struct RowCase {
    int count;
    int base;   // 1/16 gray
    int spread; // +- range of each per-pixel term
};

// Lengths either side of the vector widths; sums far below zero and far above full scale; rows whose values
// span fewer than 256 steps of the curve, at its ends too, and rows that span more.
const RowCase kCases[] = {
    {1, 32, 16},      {15, 32, 100},    {16, 0, 400},      {17, 4000, 300},    {31, -200, 100},
    {33, 2000, 8000}, {255, 100, 960},  {1920, 32, 960},   {1920, 7000, 960},  {4096, -7000, 8000},
    {64, 500, 20},    {127, 64, 42},    {200, 4060, 30},   {1920, 3900, 40},   {130, 10, 50},
    {1920, 700, 42},  {1921, 1500, 45}, {640, 2500, 1},    {1920, 1000, 50},
};

void fill(std::mt19937* rng, int spread, std::vector<int16_t>* v) {
    std::uniform_int_distribution<int> d(-spread, spread);
    for (int16_t& x : *v) x = int16_t(d(*rng));
}

TEST(SceneRendererKernels, WideBackgroundRowsMatchThePlainLoop) {
    const BackgroundKernel wide = qcam::scene::backgroundRowWide(), tables = qcam::scene::backgroundRowTables();
    if (!wide && !tables) GTEST_SKIP() << "no wide vector unit on this processor";
    std::vector<uint8_t> curve(4096);
    for (int q = 0; q < 4096; ++q) curve[size_t(q)] = uint8_t(std::lround(255.0 * std::sqrt(q / 4095.0)));
    // Neighbouring entries all different: an entry taken from the wrong byte shows.
    std::vector<uint8_t> scrambled(4096);
    for (int q = 0; q < 4096; ++q) scrambled[size_t(q)] = uint8_t(q * 37 % 251);
    std::mt19937 rng(7);
    for (const RowCase& c : kCases) {
        for (const uint8_t* lut : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(curve.data()),
                                   static_cast<const uint8_t*>(scrambled.data())}) {
            const size_t n = size_t(c.count);
            std::vector<int16_t> column(n), offset(n), read(n), scratch(n);
            fill(&rng, c.spread, &column);
            fill(&rng, std::min(c.spread, 960), &offset);
            fill(&rng, std::min(c.spread, 960), &read);
            const BackgroundRow row{int16_t(c.base), column.data(), offset.data(), read.data(), c.count};
            std::vector<uint8_t> plain(n + 1, 0xA5);
            qcam::scene::backgroundRowPlain(row, lut, scratch.data(), plain.data());
            for (const BackgroundKernel kernel : {wide, tables}) {
                if (!kernel) continue;
                std::vector<uint8_t> fast(n + 1, 0xA5);
                kernel(row, lut, scratch.data(), fast.data());
                EXPECT_EQ(plain, fast) << (kernel == wide ? "wide" : "tables") << ", count " << c.count << " base "
                                       << c.base << (lut ? " curve" : " linear");
                EXPECT_EQ(fast[n], 0xA5) << "wrote past the row, count " << c.count;
            }
        }
    }
}

// Rows whose values take 255 and 256 steps exactly, each value once, at both ends of the curve.
TEST(SceneRendererKernels, TableBackgroundRowsAtTheEdgeOfTheirWindow) {
    const BackgroundKernel tables = qcam::scene::backgroundRowTables();
    if (!tables) GTEST_SKIP() << "no byte-table unit on this processor";
    std::vector<uint8_t> scrambled(4096);
    for (int q = 0; q < 4096; ++q) scrambled[size_t(q)] = uint8_t(q * 37 % 251);
    for (int first : {0, 1000, 3839, 3840}) {
        for (int steps : {256, 257}) {
            const int n = 320;
            std::vector<int16_t> column(320), zero(320, 0), scratch(320);
            for (int k = 0; k < n; ++k) column[size_t(k)] = int16_t(std::min(4095, first + (k * 7919) % steps));
            const BackgroundRow row{0, column.data(), zero.data(), zero.data(), n};
            std::vector<uint8_t> plain(320), fast(320);
            qcam::scene::backgroundRowPlain(row, scrambled.data(), scratch.data(), plain.data());
            tables(row, scrambled.data(), scratch.data(), fast.data());
            EXPECT_EQ(plain, fast) << "values from " << first << " over " << steps << " steps";
        }
    }
}

TEST(SceneRendererKernels, PlainBackgroundRowRoundsAndHoldsToFullScale) {
    // base + column + offset + read, in 1/16 gray -> gray
    const struct {
        int16_t sum;
        uint8_t linear;
    } kSums[] = {{-5, 0}, {0, 0}, {7, 0}, {8, 1}, {24, 2}, {4087, 255}, {4095, 255}, {6000, 255}};
    for (const auto& s : kSums) {
        const int16_t column[3] = {int16_t(s.sum - 10), int16_t(s.sum - 10), int16_t(s.sum - 10)};
        const int16_t offset[3] = {4, 4, 4}, read[3] = {6, 6, 6};
        int16_t scratch[3];
        uint8_t out[3];
        qcam::scene::backgroundRowPlain({0, column, offset, read, 3}, nullptr, scratch, out);
        EXPECT_EQ(out[2], s.linear) << "sum " << s.sum;
        std::vector<uint8_t> lut(4096);
        for (int q = 0; q < 4096; ++q) lut[size_t(q)] = uint8_t(q % 251);
        qcam::scene::backgroundRowPlain({0, column, offset, read, 3}, lut.data(), scratch, out);
        const int held = s.sum < 0 ? 0 : (s.sum > 4095 ? 4095 : s.sum);
        EXPECT_EQ(out[2], lut[size_t(held)]) << "sum " << s.sum;
    }
}

// Rows whose field lies far below the mean (no light: the dark holes), around it and far above, over lengths
// either side of the vector widths.
// Rows on both sides of the lattice's zero, on its nodes exactly (integer positions of a unit grain) and between
// them, grains finer and coarser than a pixel: the wide loop picks the same cells and gives the same bits.
TEST(SceneRendererKernels, WideSpeckleRowsMatchThePlainLoop) {
    const qcam::scene::SpeckleKernel wide = qcam::scene::speckleRowsWide();
    if (!wide) GTEST_SKIP() << "no wide vector unit on this processor";
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> field(0.0, 1.5);
    const struct {
        double start, grain;
        float vRef;
        int r0;
    } kPlaces[] = {{0.0, 1.0, 0.0f, 0}, {-37.25, 2.0, 611.37f, 600}, {1234.5678, 0.7, 13.9f, 1100},
                   {-3.0, 3.3, 2.5f, -2}, {987654.321, 2.0, 1000.01f, 990}};
    int holes = 0;
    for (const auto& place : kPlaces) {
        for (int count : {1, 3, 4, 5, 7, 9, 64, 481}) {
            for (double contrast : {0.1, 0.6, 1.2}) {
                const size_t n = size_t(count);
                auto cellOf = [&](int k) {
                    return std::floor((place.start + double(float(place.r0 + k) - place.vRef)) / place.grain);
                };
                const int64_t ib0 = int64_t(cellOf(0));
                const size_t cells = size_t(int64_t(cellOf(count - 1)) - ib0) + 2;
                std::vector<double> edge0(cells), edge1(cells), light(n);
                for (size_t j = 0; j < cells; ++j) edge0[j] = field(rng), edge1[j] = field(rng);
                for (size_t k = 0; k < n; ++k) light[k] = k % 5 == 0 ? 0.0 : 100.0 * unit(rng);
                const double fa = unit(rng), wa = (1 - fa) * (1 - fa) + fa * fa;
                const qcam::scene::SpeckleRows rows{edge0.data(), edge1.data(), place.start, place.grain,
                                                    place.vRef, place.r0, ib0, fa, wa,
                                                    1.0 - contrast * contrast / 9.0, contrast / 3.0, count};
                // Out of place into the plain loop's output, in place in the wide one's.
                std::vector<double> plain(n, -1.0), fast = light;
                qcam::scene::speckleRowsPlain(rows, light.data(), plain.data());
                wide(rows, fast.data(), fast.data());
                for (size_t k = 0; k < n; ++k) {
                    EXPECT_EQ(std::memcmp(&plain[k], &fast[k], sizeof(double)), 0)
                        << "row " << k << " of " << count << " from " << place.start << ": " << plain[k] << " vs "
                        << fast[k];
                    EXPECT_GE(plain[k], 0.0);
                    holes += plain[k] == 0.0 && light[k] > 0.0;
                }
            }
        }
    }
    EXPECT_GT(holes, 0) << "no row's field fell below the gamma distribution's zero";
}

// A line's light over the pixels: all of it on the rows it covers, each pixel its share of the Gaussian.
TEST(SceneRendererKernels, GaussianRowsHoldTheLinesPowerPixelByPixel) {
    const struct {
        double v, sigma;
    } kLines[] = {{100.0, 1.0}, {100.37, 0.6}, {57.5, 2.5}, {12.01, 0.25}};
    for (const auto& l : kLines) {
        const int r0 = int(std::floor(l.v - 9.0 * l.sigma)), count = int(std::ceil(18.0 * l.sigma)) + 2;
        std::vector<double> edges(size_t(count) + 1), light(size_t(count), 1.0);
        qcam::scene::gaussianRowsPlain({qcam::scene::normalCdfTable(), l.v, 1.0 / l.sigma, 200.0, r0, count}, edges.data(),
                                       light.data());
        double sum = 0.0;
        for (int k = 0; k < count; ++k) {
            const double r = r0 + k;
            const double share = 0.5 * (std::erf((r + 0.5 - l.v) / (l.sigma * std::sqrt(2.0))) -
                                        std::erf((r - 0.5 - l.v) / (l.sigma * std::sqrt(2.0))));
            EXPECT_NEAR(light[size_t(k)], 1.0 + 200.0 * share, 2e-3) << "row " << r << " of the line at " << l.v;
            sum += light[size_t(k)] - 1.0;
        }
        EXPECT_NEAR(sum, 200.0, 1e-9) << "line at " << l.v;
    }
}

// Edges far beyond the table on either side, on it, and exactly at its ends, over lengths either side of the
// vector widths.
TEST(SceneRendererKernels, WideGaussianRowsMatchThePlainLoop) {
    const qcam::scene::GaussianKernel wide = qcam::scene::gaussianRowsWide();
    if (!wide) GTEST_SKIP() << "no wide vector unit on this processor";
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int count : {1, 2, 3, 4, 5, 8, 9, 30, 257}) {
        for (double sigma : {0.125, 0.7, 1.9, 6.0}) {
            // Centres on a pixel edge put edges exactly 8 sigmas out when sigma is a power of two.
            for (double v : {20.5, 20.0 + unit(rng), -40.0 + 100.0 * unit(rng)}) {
                const size_t n = size_t(count);
                std::vector<double> light(n);
                for (double& x : light) x = 10.0 * unit(rng);
                const qcam::scene::GaussianRows rows{qcam::scene::normalCdfTable(), v, 1.0 / sigma, 300.0 * unit(rng),
                                                     int(v) - count / 2, count};
                std::vector<double> plainEdges(n + 2, -1.0), fastEdges(n + 2, -1.0), plain = light, fast = light;
                qcam::scene::gaussianRowsPlain(rows, plainEdges.data(), plain.data());
                wide(rows, fastEdges.data(), fast.data());
                for (size_t k = 0; k < n; ++k)
                    EXPECT_EQ(std::memcmp(&plain[k], &fast[k], sizeof(double)), 0)
                        << "row " << k << " of " << count << ", sigma " << sigma << ", v " << v << ": " << plain[k]
                        << " vs " << fast[k];
                EXPECT_EQ(fastEdges[n + 1], -1.0) << "wrote past the edges, count " << count;
            }
        }
    }
}

TEST(SceneRendererKernels, LitRowsAddGainAndShotNoiseToTheBackground) {
    // background 1/16 gray, light, gain noise, shot noise -> gray, with gainSigma 0.02 and shotK 0.04, and the
    // ADC's count: rounded half up, held to 0..4095
    const struct {
        int32_t background;
        double light;
        float gain, shot;
        double px;
        int count;
    } kRows[] = {
        {32, 100.0, 0.5f, -1.0f, 2.0 + 101.0 - 2.0, 1616},
        {32, 0.0, 3.0f, 4.0f, 2.0, 32},
        {-48, 25.0, -1.0f, 2.0f, -3.0 + 24.5 + 2.0, 376},
        {8000, 400.0, 0.0f, 0.5f, 500.0 + 400.0 + 2.0, 4095},
        {32, 0.03125, 0.0f, 0.0f, 2.03125, 33},
        {-800, 0.0, 0.0f, 0.0f, -50.0, 0},
        {65504, 0.0, 0.0f, 0.0f, 4094.0, 4095},
    };
    for (const auto& r : kRows) {
        double px = -1.0;
        uint16_t count = 9999;
        qcam::scene::litRowsPlain({&r.light, &r.background, &r.gain, &r.shot, 0.02, 0.04, 1}, &px, &count);
        EXPECT_DOUBLE_EQ(px, r.px) << "background " << r.background << " light " << r.light;
        EXPECT_EQ(count, r.count) << "background " << r.background << " light " << r.light;
    }
}

// Dark rows, rows at full scale and beyond, over lengths either side of the vector widths.
TEST(SceneRendererKernels, WideLitRowsMatchThePlainLoop) {
    const qcam::scene::LitKernel wide = qcam::scene::litRowsWide();
    if (!wide) GTEST_SKIP() << "no wide vector unit on this processor";
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int count : {1, 3, 4, 5, 7, 8, 9, 64, 481}) {
        for (double shotK : {0.0, 0.01, 1.6}) {
            const size_t n = size_t(count);
            std::vector<double> light(n);
            std::vector<int32_t> background(n);
            std::vector<float> gain(n), shot(n);
            for (size_t k = 0; k < n; ++k) {
                light[k] = k % 4 == 0 ? 0.0 : 3000.0 * unit(rng) * unit(rng);
                background[k] = int32_t(-500 + 9000 * unit(rng));
                gain[k] = noise(rng);
                shot[k] = noise(rng);
            }
            const qcam::scene::LitRows rows{light.data(), background.data(), gain.data(), shot.data(), 0.03, shotK, count};
            std::vector<double> plain(n + 1, -7.0), fast(n + 1, -7.0);
            std::vector<uint16_t> plainCount(n + 1, 7), fastCount(n + 1, 7);
            qcam::scene::litRowsPlain(rows, plain.data(), plainCount.data());
            wide(rows, fast.data(), fastCount.data());
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(std::memcmp(&plain[k], &fast[k], sizeof(double)), 0)
                    << "row " << k << " of " << count << ": " << plain[k] << " vs " << fast[k];
                EXPECT_EQ(plainCount[k], fastCount[k]) << "row " << k << " of " << count << ": " << plain[k];
            }
            EXPECT_EQ(fast[n], -7.0) << "wrote past the rows, count " << count;
            EXPECT_EQ(fastCount[n], 7) << "wrote past the counts, count " << count;
        }
    }
}

} // namespace
