#include "algo/QuarrinLaserALGOKernels.h"
#include "cpu_level.h"
#include "extraction_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace extraction;

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    int w, h;
    Bytes px;
    Frame(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, 0) {}
    void put(int c, int r0, std::initializer_list<int> values)
    {
        int r = r0;
        for (int v : values) px[static_cast<size_t>(r++) * w + c] = static_cast<uint8_t>(v);
    }
};

struct Result {
    std::vector<tagQuarrinLaserPoint2d> pts;
    std::vector<char> mask;
};

enum class Op { P1, P2, P3 };

Result run(Op op, const Frame& f, int thr, tagROIInfo roi)
{
    roi.w = f.w;
    roi.h = f.h;
    QuarrinLaserALGO algo(&roi);
    Result res;
    std::unique_ptr<bool[]> mask(new bool[f.w]);
    std::fill(mask.get(), mask.get() + f.w, true);  // stale: every column must be set
    res.pts.assign(3, tagQuarrinLaserPoint2d(9, 9));
    if (op == Op::P1) algo.Cal2DPoint1(mask.get(), f.px.data(), res.pts, thr);
    if (op == Op::P2) algo.Cal2DPoint2(mask.get(), f.px.data(), res.pts, thr);
    if (op == Op::P3) algo.Cal2DPoint3(mask.get(), f.px.data(), res.pts);
    res.mask.assign(mask.get(), mask.get() + f.w);
    return res;
}

}  // namespace

TEST(ExtractionTracking, FindpeaksAndCentres)
{
    tagROIInfo roi(0, 0, 4, 4);
    QuarrinLaserALGO algo(&roi);
    std::vector<int> locs = {7}, pks = {7};
    algo.findpeaks({1, 3, 3, 2}, locs, pks);
    EXPECT_EQ(locs, std::vector<int>{1});
    EXPECT_EQ(pks, std::vector<int>{3});
    algo.findpeaks({1, 2, 3}, locs, pks);
    EXPECT_TRUE(locs.empty());
    EXPECT_TRUE(pks.empty());
    algo.findpeaks({4, 9}, locs, pks);
    EXPECT_TRUE(locs.empty());
    algo.findpeaks({0, 5, 1, 6, 6, 6, 0}, locs, pks);
    EXPECT_EQ(locs, (std::vector<int>{1, 3}));

    tagQuarrinLaserPoint2d p(-1, -1);
    algo.CalLineCenter(7, {10, 11, 12}, {100, 0, 100}, p, 500);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 511.0);
    algo.CalLineCenter(8, {10, 11}, {0, 0}, p, 500);  // no weight: unchanged
    EXPECT_EQ(p.x, 7);
    const int vals[] = {50, 100, 50, 0};
    algo.CalLineCenter_new(3, 40, 4, vals, p);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 41.0);
    const int none[] = {0, 0};
    algo.CalLineCenter_new(4, 40, 2, none, p);
    EXPECT_EQ(p.x, 3);
}

TEST(ExtractionTracking, SubpixelIsBilinearAndClampedAtTheBorder)
{
    tagROIInfo roi(0, 0, 3, 2);
    QuarrinLaserALGO algo(&roi);
    const Bytes img = {0, 100, 200, 50, 150, 250};  // exactly w * h: reading outside would trip ASan
    EXPECT_FLOAT_EQ(algo.Subpixel(0.5f, 0.5f, img.data()), 75.0f);
    EXPECT_FLOAT_EQ(algo.Subpixel(1.0f, 0.0f, img.data()), 100.0f);
    EXPECT_FLOAT_EQ(algo.Subpixel(2.0f, 1.0f, img.data()), 250.0f);
    EXPECT_FLOAT_EQ(algo.Subpixel(2.0f, 0.5f, img.data()), 225.0f);
    EXPECT_FLOAT_EQ(algo.Subpixel(7.5f, 9.0f, img.data()), 250.0f);
    EXPECT_FLOAT_EQ(algo.Subpixel(-3.0f, -1.0f, img.data()), 0.0f);
    EXPECT_FLOAT_EQ(algo.Subpixel(std::nanf(""), 0.0f, img.data()), 0.0f);
}

TEST(ExtractionTracking, Point1FollowsARowProfileWithRegionOffset)
{
    Frame f(10, 100);
    for (int c = 0; c < f.w; ++c) f.put(c, 48, {50, 200, 250, 200, 50});
    for (tagROIInfo roi : {tagROIInfo(0, 0), tagROIInfo(64, 500)}) {
        Result r = run(Op::P1, f, 140, roi);
        ASSERT_EQ(r.pts.size(), 10u);
        for (int c = 0; c < f.w; ++c) {
            const bool inner = c >= 1 && c <= f.w - 2;
            EXPECT_EQ(r.mask[c], inner) << c;
            EXPECT_EQ(r.pts[c].x, c * inner + roi.x) << c;
            EXPECT_EQ(r.pts[c].y, inner ? 50.0 + roi.y : roi.y) << c;
        }
    }
}

TEST(ExtractionTracking, Point1LosesTheTrackAtNineTenthsOfTheLeftNeighbour)
{
    for (int dip : {225, 226}) {
        Frame f(8, 120);
        for (int c = 0; c < f.w; ++c) f.put(c, 58, {50, 200, 250, 200, 50});
        f.put(5, 58, {50, 200, dip, 200, 50});
        f.put(5, 20, {50, 200, 250, 200, 50});  // a second line higher up in that column
        Result r = run(Op::P1, f, 140, tagROIInfo());
        // Lost: column 5 is searched from the top and finds the upper line; kept: it stays on row 60.
        EXPECT_EQ(r.pts[5].y, dip == 225 ? 22.0 : 60.0) << dip;
        EXPECT_EQ(r.pts[4].y, 60.0);
    }
}

TEST(ExtractionTracking, Point1SearchesAfreshWhenTheTrackLeavesTheRegion)
{
    Frame f(12, 100);
    f.put(1, 2, {200, 250, 200});
    f.put(2, 0, {0, 250, 250, 230});
    f.put(3, 0, {250, 250, 240});
    f.put(4, 0, {250, 240});  // tracked centre 0.49: row 0
    for (int c = 5; c < f.w; ++c) f.put(c, 48, {50, 200, 250, 200, 50});
    Result r = run(Op::P1, f, 140, tagROIInfo());
    EXPECT_TRUE(r.mask[4]);
    EXPECT_LT(r.pts[4].y, 0.5);
    EXPECT_FALSE(r.mask[5]);  // the column where the track has left the region
    for (int c = 6; c <= f.w - 2; ++c) {
        EXPECT_TRUE(r.mask[c]) << c;
        EXPECT_EQ(r.pts[c].y, 50.0) << c;
    }
}

TEST(ExtractionTracking, Point2SeedsBackfillsAndTracks)
{
    Frame f(12, 120);
    for (int c = 0; c < 5; ++c) f.put(c, 48, {60, 150, 200, 150, 60});            // 3 rows above T: no seed
    for (int c = 5; c < f.w; ++c) f.put(c, 48, {160, 190, 200, 190, 160});  // 5 rows: seed at 5
    for (tagROIInfo roi : {tagROIInfo(0, 0), tagROIInfo(32, 500)}) {
        Result r = run(Op::P2, f, 70, roi);
        for (int c = 0; c < f.w; ++c) {
            EXPECT_TRUE(r.mask[c]) << c;
            EXPECT_EQ(r.pts[c].x, c + roi.x);
            EXPECT_EQ(r.pts[c].y, 50.0 + roi.y) << c;
        }
    }
}

TEST(ExtractionTracking, Point2RunRules)
{
    {  // two separate runs of five rows in every column: no start anywhere
        Frame f(4, 120);
        for (int c = 0; c < f.w; ++c) {
            f.put(c, 20, {160, 190, 200, 190, 160});
            f.put(c, 80, {160, 190, 200, 190, 160});
        }
        Result r = run(Op::P2, f, 70, tagROIInfo());
        for (int c = 0; c < f.w; ++c) {
            EXPECT_FALSE(r.mask[c]);
            EXPECT_EQ(r.pts[c].y, 0.0);
        }
    }
    {  // tracking: a 2-row run and a 20-row run in the window continue with the long one
        Frame f(3, 120);
        f.put(0, 48, {160, 190, 200, 190, 160});
        f.put(1, 38, {200, 200});
        for (int r = 42; r < 62; ++r) f.put(1, r, {200});
        Result r = run(Op::P2, f, 70, tagROIInfo());
        EXPECT_TRUE(r.mask[1]);
        EXPECT_EQ(r.pts[1].y, 51.5);
    }
    {  // tracking: one run of 20 rows alone ends the track; the column gets nothing and is not searched
        Frame f(3, 120);
        f.put(0, 48, {160, 190, 200, 190, 160});
        for (int r = 40; r < 60; ++r) f.put(1, r, {200});
        f.put(2, 48, {160, 190, 200, 190, 160});
        Result r = run(Op::P2, f, 70, tagROIInfo());
        EXPECT_FALSE(r.mask[1]);
        EXPECT_TRUE(r.mask[2]);  // searched afresh
    }
}

TEST(ExtractionTracking, Point2SearchesAfreshAfterAPointOnTheTopRow)
{
    Frame f(8, 60);
    for (int c = 0; c < 3; ++c) f.put(c, 8, {160, 190, 200, 190, 160});
    f.put(3, 0, {200});  // the only run in the window: its centre is row 0, which is no point
    for (int c = 4; c < f.w; ++c) f.put(c, 30, {160, 190, 200, 190, 160});
    Result r = run(Op::P2, f, 70, tagROIInfo());
    EXPECT_FALSE(r.mask[3]);
    // Column 4 finds its left neighbour empty and stops tracking; column 5 starts afresh and its
    // backward pass fills column 4.
    for (int c = 4; c < f.w; ++c) {
        EXPECT_TRUE(r.mask[c]) << c;
        EXPECT_EQ(r.pts[c].y, 32.0) << c;
    }
}

TEST(ExtractionTracking, Point3DarkImageAndEdgeColumns)
{
    Frame dark(300, 60);
    for (auto& p : dark.px) p = 112;
    Result r = run(Op::P3, dark, 0, tagROIInfo(16, 500));
    for (int c = 0; c < dark.w; ++c) {
        EXPECT_FALSE(r.mask[c]);
        EXPECT_EQ(r.pts[c].x, 16.0);
        EXPECT_EQ(r.pts[c].y, 0.0);
    }
    for (int col : {10, 150}) {
        Frame f(300, 120);
        f.put(col, 28, {130, 190, 250, 190, 130});
        f.put(col, 78, {130, 190, 250, 190, 130});
        Result q = run(Op::P3, f, 0, tagROIInfo(0, 500));
        if (col == 10) {
            EXPECT_TRUE(q.mask[col]);
            EXPECT_EQ(q.pts[col].y, 530.0);
        } else {
            EXPECT_FALSE(q.mask[col]);  // both refinement candidates stay: ambiguous
        }
    }
}

TEST(ExtractionTracking, Point3FollowsALineInAnOffsetRegion)
{
    Frame f(260, 200);
    for (int c = 0; c < f.w; ++c) f.put(c, 117 + (c / 40), {60, 130, 200, 250, 200, 130, 60});
    Result r = run(Op::P3, f, 0, tagROIInfo(0, 500));
    for (int c = 0; c < f.w; ++c) {
        EXPECT_TRUE(r.mask[c]) << c;
        EXPECT_EQ(r.pts[c].y, 620.0 + c / 40) << c;
    }
}

namespace {

// One row of a rule table: a frame, the operation's threshold, and the expected outcome in one column.
struct ColumnCase {
    const char* rule;
    std::function<Frame()> frame;
    int threshold;
    int column;
    bool hasPoint;
    double y;  // region rows; only when hasPoint
};

void expectColumn(Op op, const ColumnCase& k)
{
    SCOPED_TRACE(k.rule);
    const Frame f = k.frame();
    Result r = run(op, f, k.threshold, tagROIInfo());
    ASSERT_EQ(static_cast<int>(r.pts.size()), f.w);
    EXPECT_EQ(r.mask[k.column], k.hasPoint);
    if (k.hasPoint) {
        EXPECT_NEAR(r.pts[k.column].y, k.y, 1e-9);
    }
}

// Weighted mean row of values placed from row r0 on.
double centreOf(int r0, std::initializer_list<int> values)
{
    double s = 0, m = 0;
    int r = r0;
    for (int v : values) {
        s += v;
        m += static_cast<double>(v) * r++;
    }
    return m / s;
}

// A clean line centred on `row` in columns [c0, c1), wide enough to be tracked: five rows above 0.8 of its peak.
void line(Frame& f, int c0, int c1, int row)
{
    for (int c = c0; c < c1; ++c) f.put(c, row - 4, {60, 130, 210, 240, 250, 240, 210, 130, 60});
}

}  // namespace

TEST(ExtractionTracking, Point1StartAndTrackingRules)
{
    const ColumnCase cases[] = {
        // Row 2 (200) lies below both neighbours: the start is row 3, whose run ends at once.
        {"a start row is not below both its neighbours",
         [] {
             Frame f(3, 100);
             f.put(1, 1, {250, 200, 250});
             return f;
         },
         140, 1, true, 3.0},
        {"a bright pixel without a bright neighbour starts nothing",
         [] {
             Frame f(3, 100);
             f.put(1, 30, {250});
             f.put(1, 49, {200, 250, 200});
             return f;
         },
         140, 1, true, 50.0},
        // Column 2 is tracked on row 50: the level is max(50, 250 / 2) = 125, so the 120 and the 90 beside
        // the peak are not taken.
        {"the tracking level is half the brightest of the three rows",
         [] {
             Frame f(4, 100);
             f.put(1, 48, {50, 200, 250, 200, 50});
             f.put(2, 48, {60, 120, 250, 90, 60});
             return f;
         },
         50, 2, true, 50.0},
        // Column 1 sets the track on row 49; column 2's line reaches 13 rows above it and 9 below: with
        // 15 rows either way all of it counts (rows 36 .. 58).
        {"tracking takes up to 15 rows either side",
         [] {
             Frame f(4, 100);
             for (int r = 40; r <= 58; ++r) f.put(1, r, {200});
             for (int r = 36; r <= 58; ++r) f.put(2, r, {200});
             return f;
         },
         140, 2, true, 47.0},
        // With 100 rows and a 20-row window the search examines rows 2 .. 78.
        {"the search ends 21 rows above the bottom",
         [] {
             Frame f(3, 100);
             f.put(1, 79, {200, 250, 200});
             return f;
         },
         140, 1, false, 0.0},
        {"a line starting on the last searched row is found",
         [] {
             Frame f(3, 100);
             f.put(1, 78, {200, 250, 200});
             return f;
         },
         140, 1, true, 79.0},
    };
    for (const ColumnCase& k : cases) expectColumn(Op::P1, k);
}

TEST(ExtractionTracking, Point2ThresholdAndRunRules)
{
    const ColumnCase cases[] = {
        // Column 0 (a 2-row run, no start) leaves T = 125; column 1's brightest is 110, so its search
        // threshold is max(20, max(125, 110) / 2) = 62 and only its two 110 rows are above it.
        {"the search threshold carries over from the column before",
         [] {
             Frame f(2, 40);
             f.put(0, 10, {250, 250});
             f.put(1, 20, {56, 60, 110, 110, 60, 56});
             return f;
         },
         20, 1, false, 0.0},
        {"a start run has at most 19 rows",
         [] {
             Frame f(1, 60);
             for (int r = 10; r < 30; ++r) f.put(0, r, {200});
             return f;
         },
         70, 0, false, 0.0},
        {"a start run of 19 rows",
         [] {
             Frame f(1, 60);
             for (int r = 10; r < 29; ++r) f.put(0, r, {200});
             return f;
         },
         70, 0, true, 19.0},
        {"a start run has at least 4 rows",
         [] {
             Frame f(1, 60);
             f.put(0, 20, {200, 200, 200});
             return f;
         },
         70, 0, false, 0.0},
        {"a start run of 4 rows",
         [] {
             Frame f(1, 60);
             f.put(0, 20, {200, 200, 200, 200});
             return f;
         },
         70, 0, true, 21.5},
        // Column 1 starts the line on row 40; going back, column 0 holds a 2-row run and a 20-row run in
        // the window: the one long run is too long, the walk stops.
        {"going back, the one run of 4 rows or more has at most 19",
         [] {
             Frame f(2, 80);
             f.put(1, 38, {160, 190, 200, 190, 160});
             f.put(0, 28, {200, 200});
             for (int r = 31; r <= 50; ++r) f.put(0, r, {200});
             return f;
         },
         70, 0, false, 0.0},
        {"going back, a long run of 19 rows beside a short one",
         [] {
             Frame f(2, 80);
             f.put(1, 38, {160, 190, 200, 190, 160});
             f.put(0, 28, {200, 200});
             for (int r = 31; r <= 49; ++r) f.put(0, r, {200});
             return f;
         },
         70, 0, true, 40.0},
        // Tracking from row 50: the window starts at row 38, cutting the line of rows 36 .. 40 to three.
        {"the tracking window starts 12 rows above",
         [] {
             Frame f(2, 80);
             f.put(0, 48, {160, 190, 200, 190, 160});
             f.put(1, 36, {150, 180, 200, 180, 150});
             return f;
         },
         70, 1, true, centreOf(38, {200, 180, 150})},
    };
    for (const ColumnCase& k : cases) expectColumn(Op::P2, k);
}

// Line on row 50 everywhere; the column under test (20, or as named) differs. Images of 60 columns are all
// within 100 columns of an edge, images of 300 columns have an inside.
TEST(ExtractionTracking, Point3TrackingRefinementAndBridgingRules)
{
    auto withLine = [](std::function<void(Frame&)> change, int w = 60) {
        return [change, w] {
            Frame f(w, 100);
            line(f, 0, w, 50);
            for (int r = 30; r < 70; ++r) f.put(20, r, {0});
            change(f);
            return f;
        };
    };
    auto twoRuns = [](int c) {
        return [c] {
            Frame f(300, 120);
            f.put(c, 28, {130, 190, 250, 190, 130});
            f.put(c, 78, {130, 190, 250, 190, 130});
            return f;
        };
    };
    const ColumnCase cases[] = {
        // Tracking from row 50 takes the brighter blob on row 58 (the line's own run above 0.8 * 150 is one
        // row). Going back, the refinement (threshold 0.4 * 250 = 100) finds the line's peak with 3 rows
        // either side, 8 rows from the point; bridging between its neighbours on row 50 chooses it.
        {"backward refinement and bridging bring a column back to the line",
         withLine([](Frame& f) {
             f.put(20, 47, {101, 105, 110, 150, 119, 115, 102});
             f.put(20, 56, {130, 200, 250, 200, 130});
         }),
         0, 20, true, centreOf(47, {101, 105, 110, 150, 119, 115, 102})},
        {"a refinement candidate needs a run of 3 rows",
         withLine([](Frame& f) {
             f.put(20, 47, {60, 100, 120, 150, 120, 100, 60});
             f.put(20, 56, {130, 200, 250, 200, 130});
         }),
         0, 20, true, 50.0},
        // The run above 0.8 * 250 = 200 is rows 49 .. 52; above 175 it would start at row 48.
        {"the tracking threshold is 0.8 of the tracked row's pixel",
         withLine([](Frame& f) { f.put(20, 47, {150, 190, 210, 250, 215, 205, 170}); }), 0, 20, true,
         centreOf(49, {210, 250, 215, 205})},
        {"the tracked centre takes 3 rows either side of the peak",
         withLine([](Frame& f) {
             f.put(20, 45, {201, 202, 203, 204, 205, 250, 206, 207, 208, 209, 210});
         }),
         0, 20, true, centreOf(47, {203, 204, 205, 250, 206, 207, 208})},
        // Peaks of 250 on rows 49 and 51: the first one's window ends on row 52.
        {"the first of equal highest peaks",
         withLine([](Frame& f) { f.put(20, 48, {210, 250, 230, 250, 220, 215}); }), 0, 20, true,
         centreOf(48, {210, 250, 230, 250, 220})},
        // The line moves up to row 39; from row 50 the window starts at row 38 and keeps 4 rows of it.
        {"the tracking window starts 12 rows above",
         [] {
             Frame f(60, 100);
             line(f, 0, 20, 50);
             f.put(20, 37, {150, 200, 250, 200, 150});
             line(f, 21, 60, 39);
             return f;
         },
         0, 20, true, centreOf(38, {200, 250, 200, 150})},
        // Tracked centre 51.04 on rows 49 .. 53; the refinement's window also takes rows 47 and 48 and gives
        // 50.13, 0.91 away: a second candidate, and bridging takes it.
        {"a refinement candidate more than 0.8 rows from the point",
         withLine([](Frame& f) { f.put(20, 47, {200, 200, 201, 250, 240, 235, 230}); }), 0, 20, true,
         centreOf(47, {200, 200, 201, 250, 240, 235, 230})},
        {"inside the image a start run has at most 19 rows",
         [] {
             Frame f(300, 80);
             for (int r = 20; r < 40; ++r) f.put(150, r, {200});
             return f;
         },
         0, 150, false, 0.0},
        {"inside the image a start run of 19 rows",
         [] {
             Frame f(300, 80);
             for (int r = 20; r < 39; ++r) f.put(150, r, {200});
             return f;
         },
         0, 150, true, 29.0},
        {"column 99 is among the first 100: the upper run", twoRuns(99), 0, 99, true, 30.0},
        {"column 100 is inside: two runs give nothing", twoRuns(100), 0, 100, false, 0.0},
        {"column w - 100 is inside", twoRuns(200), 0, 200, false, 0.0},
        {"column w - 99 is among the last 100", twoRuns(201), 0, 201, true, 30.0},
        // Column 20 has candidates 48 and 52; column 21 (row 51) is 0.5 rows per column from the left anchor,
        // too steep, so the anchor is column 22 (row 50). Expected row 50: both candidates are 2 rows away,
        // not below 2, so column 20 stays empty.
        {"bridging anchors at most 0.4 rows per column away and takes candidates below 2 rows",
         withLine([](Frame& f) {
             f.put(20, 47, {150, 250, 150});
             f.put(20, 51, {150, 250, 150});
             for (int r = 40; r < 60; ++r) f.put(21, r, {0});
             f.put(21, 49, {120, 200, 250, 200, 120});
         }),
         0, 20, false, 0.0},
        // Peaks 210 250 250 210 on rows 47 49 51 53, mirror-symmetric about row 50: tracking keeps the window
        // of row 49, the refinement adds those of rows 47, 51 and 53; bridging expects row 50, where the
        // windows of rows 49 and 51 are equally near: the later one wins.
        {"bridging gives equal distances to the later candidate",
         withLine([](Frame& f) {
             f.put(20, 44, {120, 130, 200, 210, 170, 250, 200, 250, 170, 210, 200, 130, 120});
         }),
         0, 20, true, centreOf(48, {170, 250, 200, 250, 170, 210, 200})},
    };
    for (const ColumnCase& k : cases) expectColumn(Op::P3, k);
    // Bridging itself: the column whose own refinement left two candidates.
    Frame plain = cases[0].frame();
    Result r = run(Op::P3, plain, 0, tagROIInfo());
    for (int c = 0; c < plain.w; ++c) EXPECT_TRUE(r.mask[c]) << c;
}

TEST(ExtractionTracking, ColumnBitsOfEveryLevelMatchThePixels)
{
    // Random bytes with runs of the threshold's own value and its neighbours, so every comparison edge shows.
    const int w = 40, h = 70;
    std::mt19937 rng(35);
    Bytes img(static_cast<size_t>(w) * h);
    for (uint8_t& p : img) p = static_cast<uint8_t>(rng() % 4 == 0 ? 127 + static_cast<int>(rng() % 3) : rng());
    struct Case {
        int col, rows, n;
        uint8_t t;
    };
    const Case cases[] = {{0, 64, 16, 128}, {3, 64, 16, 0},  {7, 63, 16, 255}, {24, 9, 16, 127},
                          {1, 8, 16, 128},  {0, 1, 16, 128}, {5, 64, 5, 128},  {39, 40, 1, 100}};
    const int best = useBestCpuLevel();
    for (int level = 0; level <= best; ++level) {
        const qlalgo::ColumnBits bits = qlalgo::columnBitsFor(level);
        for (const Case& cs : cases) {
            for (int row0 : {0, h - cs.rows}) {
                uint64_t got[16];
                std::fill(got, got + 16, ~uint64_t(0));
                bits(img.data() + static_cast<size_t>(row0) * w + cs.col, w, cs.rows, cs.n, cs.t, got);
                for (int j = 0; j < cs.n; ++j) {
                    uint64_t want = 0;
                    for (int k = 0; k < cs.rows; ++k)
                        want |= static_cast<uint64_t>(img[static_cast<size_t>(row0 + k) * w + cs.col + j] > cs.t) << k;
                    ASSERT_EQ(got[j], want) << "level " << level << " column " << cs.col + j << " rows " << cs.rows
                                            << " from " << row0 << " t " << int(cs.t);
                }
            }
        }
    }
}

TEST(ExtractionTracking, ColumnLayoutAndByteTestsOfEveryLevelMatchThePixels)
{
    const int w = 37, h = 70;
    std::mt19937 rng(36);
    Bytes img(static_cast<size_t>(w) * h);
    for (uint8_t& p : img) p = static_cast<uint8_t>(rng() % 4 == 0 ? 127 + static_cast<int>(rng() % 3) : rng());
    const int best = useBestCpuLevel();
    for (int level = 0; level <= best; ++level) {
        const qlalgo::ColumnsOf columnsOf = qlalgo::columnsOfFor(level);
        const qlalgo::Above32 above32 = qlalgo::above32For(level);
        // Whole 16-row blocks, a block and a tail, fewer than 16 rows; a full and a narrow block of columns.
        for (int rows : {64, 63, 17, 16, 5}) {
            for (int n : {16, 7}) {
                for (int col : {0, w - 16}) {
                    std::vector<uint8_t> out(16 * 64 + 32, 0xA5);
                    const int row0 = h - rows;
                    columnsOf(img.data() + static_cast<size_t>(row0) * w + col, w, rows, n, out.data());
                    for (int j = 0; j < 16; ++j)
                        for (int k = 0; k < 64; ++k) {
                            const uint8_t want = j < n && k < rows ? img[static_cast<size_t>(row0 + k) * w + col + j]
                                                                   : uint8_t(0xA5);
                            ASSERT_EQ(out[j * 64 + k], want) << "level " << level << " rows " << rows << " n " << n
                                                             << " column " << j << " row " << k;
                        }
                }
            }
        }
        for (int t : {0, 1, 126, 127, 128, 129, 200, 254, 255}) {
            for (int at : {0, 5, 1000}) {
                uint32_t want = 0;
                for (int k = 0; k < 32; ++k) want |= static_cast<uint32_t>(img[at + k] > t) << k;
                ASSERT_EQ(above32(img.data() + at, static_cast<uint8_t>(t)), want) << "level " << level << " t " << t;
            }
        }
    }
}

TEST(ExtractionTracking, ColumnShapeOfEveryLevelMatchesThePixels)
{
    // Bytes around the threshold and repeated values, so equal neighbours and each comparison's edge show;
    // the first byte's rise and flat bits compare with the byte before it.
    std::mt19937 rng(37);
    std::vector<uint8_t> buf(64 * 8);
    for (uint8_t& p : buf) {
        const unsigned kind = rng() % 4;
        p = static_cast<uint8_t>(kind == 0 ? 127 + static_cast<int>(rng() % 3) : kind == 1 ? 0 : kind == 2 ? 255 : rng());
        if (rng() % 3 == 0 && &p != buf.data()) p = *(&p - 1);
    }
    const int best = useBestCpuLevel();
    for (int level = 0; level <= best; ++level) {
        const qlalgo::ColumnShapeOf shapeOf = qlalgo::columnShapeFor(level);
        for (int t : {0, 127, 128, 254, 255}) {
            for (int at : {1, 64, 130, 64 * 7 - 1}) {
                const uint8_t* p = buf.data() + at;
                qlalgo::ColumnShape want{0, 0, 0}, got{~uint64_t(0), 0, ~uint64_t(0)};
                for (int k = 0; k < 64; ++k) {
                    want.above |= static_cast<uint64_t>(p[k] > t) << k;
                    want.rise |= static_cast<uint64_t>(p[k] > p[k - 1]) << k;
                    want.flat |= static_cast<uint64_t>(p[k] == p[k - 1]) << k;
                }
                shapeOf(p, static_cast<uint8_t>(t), &got);
                const std::string where = "level " + std::to_string(level) + " t " + std::to_string(t) + " at " +
                                          std::to_string(at);
                ASSERT_EQ(got.above, want.above) << where;
                ASSERT_EQ(got.rise, want.rise) << where;
                ASSERT_EQ(got.flat, want.flat) << where;
            }
        }
    }
}

TEST(ExtractionTracking, WindowSumsOfEveryLevelMatchThePixels)
{
    // Every window length, saturated bytes (the largest sums) and bytes past the window that must not count.
    std::mt19937 rng(38);
    std::vector<uint8_t> buf(96);
    for (uint8_t& p : buf) p = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng());
    std::fill(buf.begin() + 40, buf.begin() + 72, uint8_t(255));
    const int best = useBestCpuLevel();
    for (int level = 0; level <= best; ++level) {
        const qlalgo::WindowSums sums = qlalgo::windowSumsFor(level);
        for (int at : {0, 7, 40, 56}) {
            for (int n = 1; n <= 16; ++n) {
                uint32_t sum = 0, moment = 0;
                for (int k = 0; k < n; ++k) {
                    sum += buf[at + k];
                    moment += static_cast<uint32_t>(k) * buf[at + k];
                }
                ASSERT_EQ(sums(buf.data() + at, n), sum | moment << 16)
                    << "level " << level << " at " << at << " n " << n;
            }
        }
    }
}
