// The truth's "several lines" flag against the light itself: frames with noise, hot pixels and speckle off (the
// light before noise, on a flat background), checked column by column by a measure of its own. A column left
// unflagged must carry, within 20 rows of its line, no more than 2 % of the line's light beside the line itself,
// and nothing anywhere in it brighter than the line: in the image the region delivers, up to its edges.
#include "accuracy_support.h"
#include "column_light.h"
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
            const columnlight::ColumnLight m = columnlight::measureColumn(fr.image.data(), w, h, i, v);
            const bool beside = m.besideTooMuch(), far = m.brighterFar();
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
