// The truth's "several lines" flag against the light itself: frames with noise, hot pixels and speckle off (the
// light before noise, on a flat background), checked column by column by a measure of its own. A column left
// unflagged must carry, within 20 rows of its line, no more than 2 % of the line's light beside the line itself,
// and nothing anywhere in it brighter than the line.
#include "accuracy_support.h"
#include "sim_state_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using accuracy::Frame;
using accuracy::Recording;
using accuracy::Sequence;

struct FlagCase {
    int model;
    int scene;
    int frames;
    int step;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << accuracy::kModelName[c.model] << " scene " << c.scene; }

// What the light of one column says about its line at row `v`: the light beside the line within 20 rows
// against the line's own, and whether anything farther away is brighter than the line.
struct ColumnLight {
    double line = 0.0;   // the line's light: the rows around its peak down to 1 % of it (at most 8 rows beyond
                         // its saturated ones)
    double beside = 0.0; // within 20 rows, outside those
    double peak = 0.0;   // the line's brightest pixel
    double farPeak = 0.0; // the brightest pixel more than 20 rows away
};

// `col` holds the column's gray values above its background. Light beside the line counts only beyond 1.5 gray:
// fainter light than a gray is none an 8-bit image shows, and rounding to whole grays adds up to half a gray.
ColumnLight measure(const std::vector<double>& col, const std::vector<int>& raw, double v)
{
    ColumnLight m;
    const int h = static_cast<int>(col.size()), c = static_cast<int>(std::lround(v));
    int top = c;
    for (int r = std::max(0, c - 3); r <= std::min(h - 1, c + 3); ++r)
        if (col[static_cast<size_t>(r)] > col[static_cast<size_t>(top)]) top = r;
    m.peak = col[static_cast<size_t>(top)];
    // A saturated run is the line's, however long; its light is cut at 255.
    int lo = top, hi = top;
    while (lo > 0 && col[static_cast<size_t>(lo - 1)] >= col[static_cast<size_t>(top)] && raw[static_cast<size_t>(lo - 1)] == 255) --lo;
    while (hi < h - 1 && col[static_cast<size_t>(hi + 1)] >= col[static_cast<size_t>(top)] && raw[static_cast<size_t>(hi + 1)] == 255) ++hi;
    const int lo0 = lo, hi0 = hi;
    // Half a gray below the edge: a pixel the rounding took under it is still the line's.
    const double edge = 0.01 * m.peak - 0.5;
    while (lo > 0 && lo0 - lo < 8 && col[static_cast<size_t>(lo - 1)] > edge) --lo;
    while (hi < h - 1 && hi - hi0 < 8 && col[static_cast<size_t>(hi + 1)] > edge) ++hi;
    for (int r = 0; r < h; ++r) {
        const double g = col[static_cast<size_t>(r)];
        if (r >= lo && r <= hi)
            m.line += g;
        else if (std::fabs(r - v) <= 20.0)
            m.beside += std::max(0.0, g - 1.5);
        else
            m.farPeak = std::max(m.farPeak, g - 1.5);
    }
    return m;
}

class TruthFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(TruthFlagsTest, UnflaggedColumnsHoldOneLine)
{
    const FlagCase& c = GetParam();
    SimStateFolder folder;
    ASSERT_TRUE(folder.open("ql-e2e-flags"));
    Sequence s;
    s.model = c.model;
    s.mode = 1; // a linear tone curve on every model
    s.scene = c.scene;
    s.frames = c.frames;
    s.step = c.step;
    s.roi = tagROIInfo(0, 352, 1920, 576);
    s.keepImages = true;
    s.effectsGiven = true;
    s.effects = SimCameraEffects{0, 1, 1, 1, 1, 1, 0, 0, 1}; // speckle, noise and hot pixels off
    Recording rec;
    ASSERT_TRUE(accuracy::record(s, &rec)) << rec.error;
    const int w = s.roi.w, h = s.roi.h;
    int lit = 0, flagged = 0, besideBroken = 0, farBroken = 0;
    std::string examples;
    for (size_t f = 0; f < rec.frames.size(); ++f) {
        const Frame& fr = rec.frames[f];
        for (int i = 0; i < w; ++i) {
            if (!fr.valid[static_cast<size_t>(i)]) continue;
            ++lit;
            if (fr.flags[static_cast<size_t>(i)] & accuracy::kAmbiguous) {
                ++flagged;
                continue;
            }
            const double v = fr.row[static_cast<size_t>(i)];
            if (v < 21.0 || v > h - 22.0) continue; // the whole window inside the image
            std::vector<double> col(static_cast<size_t>(h));
            std::vector<int> raw(static_cast<size_t>(h));
            for (int r = 0; r < h; ++r) raw[static_cast<size_t>(r)] = fr.image[static_cast<size_t>(r) * w + i];
            std::vector<int> sorted = raw;
            // With noise off the background is flat along the column: its most common level.
            std::sort(sorted.begin(), sorted.end());
            const double background = sorted[static_cast<size_t>(h) / 4];
            for (int r = 0; r < h; ++r)
                col[static_cast<size_t>(r)] = fr.image[static_cast<size_t>(r) * w + i] - background;
            const ColumnLight m = measure(col, raw, v);
            const bool beside = m.beside > 0.02 * m.line, far = m.farPeak > m.peak;
            besideBroken += beside;
            farBroken += far;
            if ((beside || far) && examples.size() < 600)
                examples += " frame " + std::to_string(f) + " column " + std::to_string(i) + " (line " +
                            std::to_string(m.line) + ", beside " + std::to_string(m.beside) + ", peak " +
                            std::to_string(m.peak) + ", far peak " + std::to_string(m.farPeak) + ");";
        }
    }
    std::printf("%s scene %d: lit %d flagged %d (%.3f), unflagged with light beside %d, with a brighter far light %d\n",
                accuracy::kModelName[c.model], c.scene, lit, flagged, lit ? double(flagged) / lit : 0.0, besideBroken,
                farBroken);
    EXPECT_GT(lit, 1000);
    EXPECT_EQ(besideBroken, 0) << examples;
    EXPECT_EQ(farBroken, 0) << examples;
}

std::string flagCaseName(const ::testing::TestParamInfo<FlagCase>& info)
{
    const char* const scene[8] = {"objects", "floor", "tilted", "line", "gauge", "strips", "shiny", "corner"};
    return std::string(accuracy::kModelName[info.param.model]) + "_" + scene[info.param.scene];
}

INSTANTIATE_TEST_SUITE_P(Models, TruthFlagsTest,
                         ::testing::Values(FlagCase{0, 6, 12, 25}, FlagCase{1, 6, 12, 25}, FlagCase{2, 6, 12, 25},
                                           FlagCase{0, 7, 1, 1}, FlagCase{1, 7, 1, 1}, FlagCase{2, 7, 1, 1},
                                           FlagCase{0, 0, 12, 25}, FlagCase{1, 0, 12, 25}, FlagCase{2, 0, 12, 25}),
                         flagCaseName);

} // namespace
