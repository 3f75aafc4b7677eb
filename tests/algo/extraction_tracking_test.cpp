#include "extraction_support.h"

#include <gtest/gtest.h>

#include <cmath>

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
        // Lost: column 5 is searched from the top and finds the upper line; kept: it stays on row 100.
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
