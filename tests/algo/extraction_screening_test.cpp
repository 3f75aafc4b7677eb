#include "algo/QuarrinLaserALGOKernels.h"
#include "cpu_level.h"
#include "extraction_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace extraction;

namespace {

using Bytes = std::vector<uint8_t>;
using Lists = std::vector<std::vector<int>>;

// One column of `rows` rows with the given values from row r0 on.
struct Column {
    Bytes img;
    std::vector<int> labels;
    int runCount = -1;
    Lists vmp, vmi;
};

Column coarse(int rows, int r0, std::initializer_list<int> values, bool variant2)
{
    Column col;
    col.img.assign(rows, 0);
    int r = r0;
    for (int v : values) col.img[r++] = static_cast<uint8_t>(v);
    col.labels.assign(rows, 9);  // stale flags from the threshold step
    tagROIInfo roi(0, 0, 1, rows);
    QuarrinLaserALGO algo(&roi);
    col.vmp = {{42}};  // stale: the filter empties its own lists
    col.vmi = {{42}};
    if (variant2)
        algo.coarsefilter2(&col.runCount, col.labels.data(), col.img.data(), col.vmp, col.vmi, rows, 1);
    else
        algo.coarsefilter(&col.runCount, col.labels.data(), col.img.data(), col.vmp, col.vmi, rows, 1);
    return col;
}

std::vector<int> slice(const std::vector<int>& v, int a, int n)
{
    return std::vector<int>(v.begin() + a, v.begin() + a + n);
}
Bytes slice(const Bytes& v, int a, int n) { return Bytes(v.begin() + a, v.begin() + a + n); }

}  // namespace

TEST(ExtractionCoarse, SinglePeakRunIsLabelledAndTrimmedToItsCore)
{
    for (bool v2 : {false, true}) {
        Column c = coarse(30, 10, {20, 60, 90, 120, 90, 60, 20}, v2);
        EXPECT_EQ(c.runCount, 1);
        EXPECT_EQ(c.vmp[0], std::vector<int>{120});
        EXPECT_EQ(c.vmi[0], std::vector<int>{13});
        EXPECT_EQ(slice(c.img, 10, 7), (Bytes{0, 0, 90, 120, 90, 0, 0}));
        EXPECT_EQ(slice(c.labels, 10, 7), (std::vector<int>{0, 0, 1, 1, 1, 0, 0}));
        EXPECT_EQ(c.labels[5], 0);  // stale flags cleared
    }
}

TEST(ExtractionCoarse, RunsWithoutPeakOrWithSeveralPeaks)
{
    Column rising = coarse(20, 5, {10, 20, 40, 50}, false);
    EXPECT_EQ(rising.runCount, 0);
    EXPECT_TRUE(rising.vmp[0].empty());
    EXPECT_TRUE(rising.vmi[0].empty());
    EXPECT_EQ(slice(rising.labels, 5, 4), std::vector<int>(4, 0));

    // Close values: no trimming, so the pieces show: rows 10..12, rows 13..14, last row unlabelled.
    Column two = coarse(30, 10, {200, 210, 200, 195, 205, 190}, false);
    EXPECT_EQ(two.runCount, 2);
    EXPECT_EQ(slice(two.labels, 10, 6), (std::vector<int>{1, 1, 1, 2, 2, 0}));
    EXPECT_EQ(two.vmp[0], (std::vector<int>{210, 205}));
    EXPECT_EQ(two.vmi[0], (std::vector<int>{11, 14}));

    // The same shape with strong contrast: trimming leaves only the brightest row.
    Column trimmed = coarse(30, 10, {50, 100, 50, 40, 80, 25}, false);
    EXPECT_EQ(trimmed.runCount, 2);
    EXPECT_EQ(trimmed.vmi[0], (std::vector<int>{11, 14}));
    EXPECT_EQ(slice(trimmed.img, 10, 6), (Bytes{0, 100, 0, 0, 0, 0}));
    EXPECT_EQ(slice(trimmed.labels, 10, 6), (std::vector<int>{0, 1, 0, 0, 0, 0}));

    // Short runs: one label each, peak at the first brightest row.
    Column shortRuns = coarse(12, 0, {70, 90, 90, 0, 30}, false);
    EXPECT_EQ(shortRuns.runCount, 2);
    EXPECT_EQ(shortRuns.vmi[0], (std::vector<int>{1, 4}));
    EXPECT_EQ(shortRuns.vmp[0], (std::vector<int>{90, 30}));
}

TEST(ExtractionCoarse, TrimmingWalkStopsAtContrastOrSixRows)
{
    // Above the brightest 200: 150 at distance 2 stops the walk; 192 at distance 3 is 8 below the top
    // (trimmed by the first variant only); 198 at distance 8 stays.
    const std::initializer_list<int> run = {198, 196, 196, 196, 192, 196, 150, 199, 200, 199, 198};
    Column a = coarse(30, 5, run, false);
    EXPECT_EQ(slice(a.img, 5, 11), (Bytes{198, 196, 196, 196, 0, 196, 0, 199, 200, 199, 198}));
    Column b = coarse(30, 5, run, true);
    EXPECT_EQ(slice(b.img, 5, 11), (Bytes{198, 196, 196, 196, 192, 196, 0, 199, 200, 199, 198}));
    // Downward beyond six rows: pixels within 5 of the top stay, others go.
    Column d = coarse(30, 5, {200, 199, 199, 199, 199, 199, 199, 180, 197}, false);
    EXPECT_EQ(slice(d.img, 5, 9), (Bytes{200, 199, 199, 199, 199, 199, 199, 0, 197}));
}

// Beyond the walk's stop a pixel goes when it is more than 5 (upwards in the second variant 10) below the top.
TEST(ExtractionCoarse, TrimmingMarginsAreFiveAndTen)
{
    struct Case {
        const char* side;
        std::initializer_list<int> run;
        bool variant2;
        Bytes after;
    };
    const Case cases[] = {
        // Downwards the walk stops six rows below the 200: 194 (6 below) goes, 195 (5 below) stays.
        {"down", {200, 199, 199, 199, 199, 199, 199, 194, 195}, false, {200, 199, 199, 199, 199, 199, 199, 0, 195}},
        {"down", {200, 199, 199, 199, 199, 199, 199, 194, 195}, true, {200, 199, 199, 199, 199, 199, 199, 0, 195}},
        // Upwards the 150 stops the walk; above it 189 190 194 195 196 are 11 10 6 5 4 below the top.
        {"up", {189, 190, 194, 195, 196, 150, 199, 200, 199, 198}, false, {0, 0, 0, 195, 196, 0, 199, 200, 199, 198}},
        {"up", {189, 190, 194, 195, 196, 150, 199, 200, 199, 198}, true,
         {0, 190, 194, 195, 196, 0, 199, 200, 199, 198}},
    };
    for (const Case& k : cases) {
        Column c = coarse(30, 5, k.run, k.variant2);
        EXPECT_EQ(slice(c.img, 5, static_cast<int>(k.after.size())), k.after)
            << k.side << (k.variant2 ? ", second variant" : ", first variant");
    }
}

TEST(ExtractionCoarse, RegroupingKeepsGroupsOfAtMostNineteenRows)
{
    for (int n : {19, 20}) {
        for (bool atBottom : {false, true}) {
            const int rows = 40, r0 = atBottom ? rows - n : 5;
            std::vector<int> vals(n, 200);
            vals[n / 2] = 201;
            Column c;
            c.img.assign(rows, 0);
            for (int i = 0; i < n; ++i) c.img[r0 + i] = static_cast<uint8_t>(vals[i]);
            c.labels.assign(rows, 0);
            c.vmp.assign(1, {});
            c.vmi.assign(1, {});
            tagROIInfo roi(0, 0, 1, rows);
            QuarrinLaserALGO algo(&roi);
            algo.coarsefilter2(&c.runCount, c.labels.data(), c.img.data(), c.vmp, c.vmi, rows, 1);
            const std::string where = std::to_string(n) + (atBottom ? " at bottom" : "");
            // The last row of a run reaching the bottom is outside the trimming rows but still labelled.
            EXPECT_EQ(c.vmp[0], std::vector<int>{201}) << where;
            if (n == 19) {
                EXPECT_EQ(c.runCount, 1) << where;
                EXPECT_EQ(c.vmi[0], std::vector<int>{r0 + 9}) << where;
                EXPECT_EQ(slice(c.labels, r0, n), std::vector<int>(n, 1)) << where;
            } else {
                EXPECT_EQ(c.runCount, 0) << where;
                EXPECT_TRUE(c.vmi[0].empty()) << where;
                EXPECT_EQ(c.labels, std::vector<int>(rows, 0)) << where;
            }
        }
    }
}

namespace {

// Fine-filter fixture built by hand: thresholded pixels, labels, run counts and peak rows per column.
struct Fine {
    int rows, cols;
    Bytes thr;
    std::vector<int> labels, runCount;
    Lists vmp, vmi;
    Fine(int r, int c) : rows(r), cols(c), thr(r * c, 0), labels(r * c, 0), runCount(c, 0), vmp(c), vmi(c) {}
    // A labelled 3-row blob (peak / 2, peak, peak / 2) centred on row y in column c.
    void blob(int c, int y, int peak = 200)
    {
        const int label = ++runCount[c];
        for (int d = -1; d <= 1; ++d) {
            thr[(y + d) * cols + c] = static_cast<uint8_t>(d == 0 ? peak : peak / 2);
            labels[(y + d) * cols + c] = label;
        }
        vmp[c].push_back(peak);
        vmi[c].push_back(y);
    }
    // Blobs on row y in columns [c0, c1).
    void line(int c0, int c1, int y)
    {
        for (int c = c0; c < c1; ++c) blob(c, y);
    }
    Bytes run()
    {
        tagROIInfo roi(0, 0, cols, rows);
        QuarrinLaserALGO algo(&roi);
        Bytes screened(rows * cols, 55);  // stale
        algo.finefilter(screened.data(), thr.data(), labels.data(), runCount.data(), vmp, vmi, rows, cols);
        return screened;
    }
    static bool hasBand(const Bytes& s, int cols, int c, int y) { return s[y * cols + c] == 200; }
};

}  // namespace

TEST(ExtractionFine, LineIsKeptWithBandsAroundTheChosenRows)
{
    Fine f(40, 40);
    for (int c = 0; c < 40; ++c) f.blob(c, 20);
    Bytes s = f.run();
    for (int c = 1; c < 40; ++c) {
        for (int r = 0; r < 40; ++r) EXPECT_EQ(s[r * 40 + c], f.thr[r * 40 + c]) << c << "," << r;
    }
    for (int r = 0; r < 40; ++r) EXPECT_EQ(s[r * 40], 0);  // column 0 never has a chosen row
}

TEST(ExtractionFine, ShortSegmentsAreErased)
{
    for (int len : {29, 30}) {
        Fine f(40, 60);
        for (int c = 1; c <= len; ++c) f.blob(c, 20);
        Bytes s = f.run();
        // Entries 1 .. len plus the empty column that ends the segment.
        const bool kept = len + 1 > 30;
        for (int c = 1; c <= len; ++c) EXPECT_EQ(Fine::hasBand(s, 60, c, 20), kept) << len << " column " << c;
    }
}

TEST(ExtractionFine, DarkColumnInsideALineStaysEmpty)
{
    Fine f(40, 100);
    for (int c = 0; c < 100; ++c)
        if (c != 50) f.blob(c, 20);
    Bytes s = f.run();
    EXPECT_TRUE(Fine::hasBand(s, 100, 49, 20));
    EXPECT_TRUE(Fine::hasBand(s, 100, 51, 20));
    for (int r = 0; r < 40; ++r) EXPECT_EQ(s[r * 100 + 50], 0);
}

TEST(ExtractionFine, GapFillingBetweenNeighboursUpToNineteenRowsApart)
{
    for (int step : {19, 20}) {
        Fine f(120, 100);
        for (int c = 0; c < 50; ++c) f.blob(c, 40);
        for (int c = 51; c < 100; ++c) f.blob(c, 40 + step);
        f.blob(50, 100);  // two far labels: no seed, no candidate near the line
        f.blob(50, 110);
        // Unlabelled pixels where a filled row would be: y + 9 for 19 rows, y + 10 for 20.
        f.thr[49 * 100 + 50] = 90;
        f.thr[50 * 100 + 50] = 90;
        Bytes s = f.run();
        for (int r = 0; r < 120; ++r) {
            const bool band = step == 19 && r >= 46 && r <= 52;
            EXPECT_EQ(s[r * 100 + 50], band ? f.thr[r * 100 + 50] : 0) << step << " row " << r;
        }
    }
}

// Each row: a fixture built on lines of 3-row blobs, and the rows of one column that the screened image
// must hold (every other row of that column must be 0).
TEST(ExtractionFine, ScreeningRules)
{
    struct Case {
        const char* rule;
        std::function<Fine()> build;
        int column;
        std::vector<int> rowsKept;
    };
    auto rows = [](int a, int b) {
        std::vector<int> v;
        for (int r = a; r <= b; ++r) v.push_back(r);
        return v;
    };
    const Case cases[] = {
        {"a seed has at most 15 labelled rows",
         [] {
             Fine f(40, 40);
             for (int c = 0; c < 40; ++c) {
                 f.runCount[c] = 1;
                 for (int r = 13; r <= 27; ++r) {
                     f.thr[r * 40 + c] = 200;
                     f.labels[r * 40 + c] = 1;
                 }
                 f.vmi[c] = {20};
             }
             return f;
         },
         10, rows(17, 23)},
        {"16 labelled rows make no seed, and without one nothing is chosen",
         [] {
             Fine f(40, 40);
             for (int c = 0; c < 40; ++c) {
                 f.runCount[c] = 1;
                 for (int r = 12; r <= 27; ++r) {
                     f.thr[r * 40 + c] = 200;
                     f.labels[r * 40 + c] = 1;
                 }
                 f.vmi[c] = {20};
             }
             return f;
         },
         10, {}},
        // Column 40 holds labels on rows 28 and 40 only: 8 rows from the line, 28 is no candidate.
        {"forward candidates lie within 7 rows",
         [] {
             Fine f(60, 80);
             f.line(0, 40, 20);
             f.blob(40, 28);
             f.blob(40, 40);
             f.line(41, 80, 20);
             return f;
         },
         40, {}},
        {"a forward candidate 7 rows away",
         [] {
             Fine f(60, 80);
             f.line(0, 40, 20);
             f.blob(40, 27);
             f.blob(40, 40);
             f.line(41, 80, 20);
             return f;
         },
         40, rows(26, 28)},
        // The line lies right of column 40 only. Going back from row 20, column 40's labels on rows 12 and 27
        // are 8 and 7 rows away: 27 is the one candidate and is taken however dim (150 against 200).
        {"backward candidates lie within 7 rows",
         [] {
             Fine f(60, 80);
             f.blob(40, 12);
             f.blob(40, 27, 150);
             f.line(41, 80, 20);
             return f;
         },
         40, rows(26, 28)},
        // Column 40 has no labels; its pixel on the line's row is compared with 0.8 of the line's 200.
        {"forward: a pixel above 0.8 of the reference continues the line",
         [] {
             Fine f(60, 80);
             f.line(0, 40, 20);
             f.thr[20 * 80 + 40] = 161;
             f.line(41, 80, 20);
             return f;
         },
         40, {20}},
        {"forward: a pixel of 0.8 of the reference does not",
         [] {
             Fine f(60, 80);
             f.line(0, 40, 20);
             f.thr[20 * 80 + 40] = 160;
             f.line(41, 80, 20);
             return f;
         },
         40, {}},
        // Going back from row 20, column 40 has two candidates: 17 (150, not above 160) and 23 (170).
        {"backward: of several candidates those above 0.8 of the reference",
         [] {
             Fine f(60, 80);
             f.blob(40, 17, 150);
             f.blob(40, 23, 170);
             f.line(41, 80, 20);
             return f;
         },
         40, rows(20, 26)},
        // A column without labels is looked at when the reference row is more than 8 rows from its own
        // (none, row 0): a line on row 9 qualifies, one on row 8 does not.
        {"forward: a row 9 away from the reference is reconsidered",
         [] {
             Fine f(60, 80);
             f.line(0, 40, 9);
             f.thr[9 * 80 + 40] = 200;
             f.line(41, 80, 9);
             return f;
         },
         40, {9}},
        {"forward: a row 8 away is not",
         [] {
             Fine f(60, 80);
             f.line(0, 40, 8);
             f.thr[8 * 80 + 40] = 200;
             f.line(41, 80, 8);
             return f;
         },
         40, {}},
        // A piece of 10 columns 11 rows off the line ends a segment at both of its ends and is dropped;
        // 10 rows off it is kept.
        {"forward: a jump of more than 10 rows ends a segment",
         [] {
             Fine f(60, 100);
             f.line(0, 40, 20);
             f.line(40, 50, 31);
             f.line(50, 100, 20);
             return f;
         },
         49, {}},
        {"forward: a jump of 10 rows does not",
         [] {
             Fine f(60, 100);
             f.line(0, 40, 20);
             f.line(40, 50, 30);
             f.line(50, 100, 20);
             return f;
         },
         49, rows(29, 31)},
        // At the right edge only the backward pass sees the piece end.
        {"backward: a jump of more than 10 rows ends a segment",
         [] {
             Fine f(60, 100);
             f.line(0, 90, 20);
             f.line(90, 100, 31);
             return f;
         },
         93, {}},
        {"backward: a jump of 10 rows does not",
         [] {
             Fine f(60, 100);
             f.line(0, 90, 20);
             f.line(90, 100, 30);
             return f;
         },
         93, rows(29, 31)},
        // Before any column is chosen the reference is (0, 0). Columns 1 .. 40 carry labels on rows 5 and 45:
        // going forward from row 0, 5 is the one candidate, and the line that follows is kept as 40 columns.
        // Going back from the line on row 30 neither label is a candidate.
        {"forward: the reference starts at row 0 of column 0",
         [] {
             Fine f(60, 80);
             for (int c = 1; c <= 40; ++c) {
                 f.blob(c, 5);
                 f.blob(c, 45);
             }
             f.line(41, 80, 30);
             return f;
         },
         20, rows(2, 8)},
        // No column is chosen by the seeds or the forward pass (two candidates, a dark row 0). Going back from
        // (0, 0) both are candidates, each brighter than 0.8 of the dark pixel (0, 0), the later one last.
        {"backward: the reference starts at row 0 of column 0",
         [] {
             Fine f(20, 40);
             for (int c = 0; c < 40; ++c) {
                 f.blob(c, 2);
                 f.blob(c, 6);
             }
             return f;
         },
         20, rows(3, 9)},
        // Columns 1 .. 39 hold labels far from any reference and none is chosen; the first chosen column is
        // 40. The filled row of column 20 comes from the line between (0, 0) and (40, y), where an unlabelled
        // pixel waits: y = 10 fills row 5, y = 20 is more than 19 rows from row 0 and fills nothing.
        {"gap filling starts from (0, 0) when no earlier column is chosen",
         [] {
             Fine f(60, 80);
             for (int c = 1; c < 40; ++c) {
                 f.blob(c, 40);
                 f.blob(c, 50);
             }
             f.line(40, 80, 10);
             f.thr[5 * 80 + 20] = 90;
             return f;
         },
         20, rows(2, 8)},
        {"gap filling from (0, 0) needs the first chosen row within 19 rows",
         [] {
             Fine f(60, 80);
             for (int c = 1; c < 40; ++c) {
                 f.blob(c, 40);
                 f.blob(c, 50);
             }
             f.line(40, 80, 20);
             f.thr[10 * 80 + 20] = 90;
             return f;
         },
         20, {}},
        // Column 10's thresholded run spans rows 14 .. 26; the band is rows 17 .. 23.
        {"the output band is 3 rows either side",
         [] {
             Fine f(40, 40);
             f.line(0, 40, 20);
             for (int r = 14; r <= 26; ++r)
                 if (!f.thr[r * 40 + 10]) f.thr[r * 40 + 10] = 90;
             return f;
         },
         10, rows(17, 23)},
        {"the chosen pixel must exceed 20",
         [] {
             Fine f(40, 40);
             f.line(0, 40, 20);
             f.thr[20 * 40 + 10] = 20;
             return f;
         },
         10, {}},
        {"a chosen pixel of 21",
         [] {
             Fine f(40, 40);
             f.line(0, 40, 20);
             f.thr[20 * 40 + 10] = 21;
             return f;
         },
         10, rows(19, 21)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        Fine f = k.build();
        const Bytes s = f.run();
        for (int r = 0; r < f.rows; ++r) {
            const size_t i = static_cast<size_t>(r) * f.cols + k.column;
            const bool kept = std::find(k.rowsKept.begin(), k.rowsKept.end(), r) != k.rowsKept.end();
            EXPECT_EQ(s[i], kept ? f.thr[i] : 0) << "row " << r;
        }
        if (!k.rowsKept.empty()) {
            EXPECT_NE(s[static_cast<size_t>(k.rowsKept[k.rowsKept.size() / 2]) * f.cols + k.column], 0);
        }
    }
}

TEST(ExtractionFine, BackwardPassKeepsItsCandidatesWhileTheReferenceMoves)
{
    // Column 39 has two labels 4 rows either side of the line to its right (8 rows apart): both are
    // candidates against row 30, and each one that is bright enough replaces the one before it.
    Fine f(60, 80);
    for (int c = 40; c < 80; ++c) f.blob(c, 30);
    f.blob(39, 26);
    f.blob(39, 34);
    Bytes s = f.run();
    EXPECT_TRUE(Fine::hasBand(s, 80, 39, 34));
    EXPECT_FALSE(Fine::hasBand(s, 80, 39, 26));
}

TEST(ExtractionFine, ColumnsWithoutAChosenRowAreNotTreatedAsPixelZeroZero)
{
    // A lit top-left pixel and dim unlabelled pixels in rows 1..3 of every column, no line at all.
    Fine f(20, 10);
    f.thr[0] = 200;
    for (int c = 0; c < 10; ++c)
        for (int r = 1; r <= 3; ++r) f.thr[r * 10 + c] = 100;
    // And a label near row 0 without any reference line.
    f.runCount[5] = 2;
    f.vmi[5] = {2, 12};
    f.vmp[5] = {100, 100};
    Bytes s = f.run();
    EXPECT_EQ(s, Bytes(200, 0));
    tagROIInfo roi(0, 0, 10, 20);
    QuarrinLaserALGO algo(&roi);
    std::unique_ptr<bool[]> mask(new bool[10]);
    std::vector<tagQuarrinLaserPoint2d> pts;
    algo.CalLineCenter2(mask.get(), s.data(), pts, 0, 0, 20, 10);
    for (int c = 0; c < 10; ++c) EXPECT_FALSE(mask[c]) << c;
}

TEST(ExtractionFine, CentreOfTheScreenedColumns)
{
    const int rows = 20, cols = 5;
    Bytes s(rows * cols, 0);
    s[10 * cols + 2] = 100;
    s[11 * cols + 2] = 100;
    s[0 * cols + 3] = 250;          // first and last rows never count
    s[(rows - 1) * cols + 3] = 250;
    s[5 * cols + 0] = 80;           // nor do the first and last columns
    s[5 * cols + 4] = 80;
    tagROIInfo roi(64, 500, cols, rows);
    QuarrinLaserALGO algo(&roi);
    std::unique_ptr<bool[]> mask(new bool[cols]);
    std::fill(mask.get(), mask.get() + cols, true);
    std::vector<tagQuarrinLaserPoint2d> pts(7);
    algo.CalLineCenter2(mask.get(), s.data(), pts, 0, 0, rows, cols);
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_EQ(pts[2].y, 510.5);
    EXPECT_EQ(pts[2].x, 66);
    EXPECT_EQ(pts[3].y, 0);
    EXPECT_EQ(pts[3].x, 67);
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(pts[4].x, 4);  // last column: no region offset
    EXPECT_EQ(pts[4].y, 0);
    const bool expected[] = {false, false, true, false, false};
    for (int c = 0; c < cols; ++c) EXPECT_EQ(mask[c], expected[c]) << c;
}

TEST(ExtractionCoarse, RowNonzeroBitsOfEveryLevelMatchThePixels)
{
    // Mostly dark rows with sparse bright bytes and a whole bright block, so both the dark-block shortcut and
    // the bit per byte show; widths with and without a partial last word.
    std::mt19937 rng(37);
    Bytes row(300 + 64);
    for (uint8_t& p : row) p = rng() % 5 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    std::fill(row.begin() + 128, row.begin() + 192, uint8_t(1));
    row[63] = 0x80;
    const int best = useBestCpuLevel();
    for (int level = 0; level <= best; ++level) {
        const qlalgo::RowNonzero nonzero = qlalgo::rowNonzeroFor(level);
        for (int n : {300, 256, 192, 65, 64, 63, 17, 1}) {
            for (int at : {0, 3, 64}) {
                const int words = (n + 63) / 64;
                std::vector<uint64_t> got(words + 1, 0x5A5A5A5A5A5A5A5Aull);
                nonzero(row.data() + at, n, got.data());
                for (int w = 0; w < words; ++w) {
                    uint64_t want = 0;
                    for (int k = 0; k < 64 && w * 64 + k < n; ++k)
                        want |= static_cast<uint64_t>(row[at + w * 64 + k] != 0) << k;
                    ASSERT_EQ(got[w], want) << "level " << level << " n " << n << " from " << at << " word " << w;
                }
                EXPECT_EQ(got[words], 0x5A5A5A5A5A5A5A5Aull) << "level " << level << " n " << n;
            }
        }
    }
    useBestCpuLevel();
}
