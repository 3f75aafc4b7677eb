#include "cpu_level.h"
#include "extraction_support.h"

#include <gtest/gtest.h>

using namespace extraction;

namespace {

using Bytes = std::vector<uint8_t>;

// A column-major fixture is easier to read for per-column operations: cols[c][r].
Bytes fromColumns(const std::vector<std::vector<int>>& cols)
{
    const int w = static_cast<int>(cols.size()), h = static_cast<int>(cols[0].size());
    Bytes img(static_cast<size_t>(w) * h);
    for (int c = 0; c < w; ++c)
        for (int r = 0; r < h; ++r) img[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(cols[c][r]);
    return img;
}

}  // namespace

TEST(ExtractionOtsu, FixedFormKeepsAboveThresholdAndClearsTheRest)
{
    tagROIInfo roi(0, 0, 4, 1);
    QuarrinLaserALGO algo(&roi);
    const Bytes src = {139, 140, 141, 255};
    Bytes dst = {9, 9, 9, 9};  // a reused buffer: stale content must not survive
    algo.Otsu2(140, dst.data(), src.data());
    EXPECT_EQ(dst, (Bytes{0, 0, 141, 255}));
    algo.Otsu2(-5, dst.data(), src.data());
    EXPECT_EQ(dst, src);
    for (int t : {255, 300}) {
        algo.Otsu2(t, dst.data(), src.data());
        EXPECT_EQ(dst, Bytes(4, 0)) << t;
    }
}

TEST(ExtractionOtsu, ThresholdOfSamples)
{
    tagROIInfo roi(0, 0, 1, 1);
    QuarrinLaserALGO algo(&roi);
    struct Case {
        Bytes values;
        int offset;
        int expected;
    };
    const Case cases[] = {
        {{10, 10, 10, 200}, 40, 51},       // two levels: k = 11, the first level of the upper class
        {{10, 10, 10, 200}, 0, 20},        // 11 raised to 20
        {{10, 200, 200, 200, 200}, -10, 20},  // 11 - 10 raised to 20
        {{10, 200}, 50, 61},
        {{77, 77, 77}, -10, 20},           // uniform: max(20, offset)
        {{77, 77, 77}, 35, 35},
        {{0, 0, 255, 255}, 30, 31},
        {{}, 5, 20},
        // Symmetric levels: the splits below and above the middle level score the same; the first wins.
        {{42, 42, 42, 83, 83, 83, 83, 83, 124, 124, 124}, 0, 43},
        {{40, 40, 40, 141, 141, 141, 141, 141, 141, 242, 242, 242}, 0, 41},
        {{100, 150, 200}, 0, 101},
        {{93, 105, 130, 161, 161}, 0, 106},
    };
    for (const Case& c : cases)
        EXPECT_EQ(algo.Otsu2(c.values.data(), c.offset, static_cast<int>(c.values.size())), c.expected)
            << c.values.size() << " values, offset " << c.offset;
    // Agrees with the plain per-candidate formula on rendered data.
    auto img = renderLine(200, 100, wavyCentres(200, 50, 20, 80), LineSpec{2.0, 230, 8, 25, 3});
    EXPECT_EQ(algo.Otsu2(img.data(), -10, static_cast<int>(img.size())), refOtsuThreshold(img.data(), img.size(), -10));
    // A 16 x 4 ramp 24 + column + row: the splits at 33 and 34 score exactly the same, so 33 wins; scores
    // rounded to doubles would pick 34.
    Bytes ramp;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 16; ++c) ramp.push_back(static_cast<uint8_t>(24 + c + r));
    EXPECT_EQ(algo.Otsu2(ramp.data(), 0, static_cast<int>(ramp.size())), 33);
    EXPECT_EQ(refOtsuThreshold(ramp.data(), ramp.size(), 0), 33);
}

TEST(ExtractionOtsu, ImageFormSetsEveryDestinationAndFlag)
{
    tagROIInfo roi(0, 0, 3, 2);
    QuarrinLaserALGO algo(&roi);
    const Bytes src = {10, 200, 10, 200, 10, 10};
    Bytes dst(6, 5);
    std::vector<int> flags(6, 7);
    algo.Otsu2(dst.data(), flags.data(), src.data(), 2, 3, -10);  // threshold 20
    EXPECT_EQ(dst, (Bytes{0, 200, 0, 200, 0, 0}));
    EXPECT_EQ(flags, (std::vector<int>{0, 1, 0, 1, 0, 0}));
    // Uniform image: threshold max(20, offset) = 60 keeps nothing at 50.
    const Bytes flat(6, 50);
    algo.Otsu2(dst.data(), flags.data(), flat.data(), 2, 3, 60);
    EXPECT_EQ(dst, Bytes(6, 0));
    EXPECT_EQ(flags, std::vector<int>(6, 0));
}

TEST(ExtractionOtsu, Im2bwWorksPerColumn)
{
    tagROIInfo roi(0, 0, 2, 4);
    QuarrinLaserALGO algo(&roi);
    const Bytes src = fromColumns({{10, 10, 90, 90}, {30, 30, 30, 250}});
    Bytes dst(8, 1);
    std::vector<int> flags(8, 9);
    algo.im2bw(src.data(), dst.data(), flags.data());
    EXPECT_EQ(dst, fromColumns({{0, 0, 90, 90}, {0, 0, 0, 250}}));
    EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0, 1, 0, 1, 1}));
}

TEST(ExtractionOtsu3, ThresholdIsColumnMidpointWithoutGlare)
{
    const int rows = 6;
    tagROIInfo roi(0, 0, 3, rows);
    QuarrinLaserALGO algo(&roi);
    Bytes src = fromColumns({{10, 60, 110, 100, 10, 10}, {0, 0, 0, 0, 0, 0}, {5, 30, 30, 5, 5, 5}});
    Bytes dst(src.size(), 3);
    std::vector<int> flags(src.size(), 3);
    algo.Otsu3(dst.data(), flags.data(), src.data(), rows, 3, 20);
    // midpoints: 10 + 50 = 60 (60 not kept), all zeros keep nothing, 5 + 12 = 17 -> raised to 20
    EXPECT_EQ(dst, fromColumns({{0, 0, 110, 100, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 30, 30, 0, 0, 0}}));
    EXPECT_EQ(flags[2 * 3 + 0], 1);
    EXPECT_EQ(flags[0], 0);
}

TEST(ExtractionOtsu3, ShortAndFewGlareRunsOnlyLeaveTheStatistics)
{
    const int rows = 40, cols = 4;
    tagROIInfo roi(0, 0, cols, rows);
    QuarrinLaserALGO algo(&roi);
    std::vector<std::vector<int>> c(cols, std::vector<int>(rows, 40));
    for (int r = 5; r < 21; ++r) c[0][r] = 200;  // 16 rows of glare: masked
    for (int r = 5; r < 20; ++r) c[1][r] = 200;  // 15 rows: not glare
    c[0][30] = 120;
    c[1][30] = 100;
    Bytes src = fromColumns(c), before = src;
    Bytes dst(src.size());
    std::vector<int> flags(src.size());
    algo.Otsu3(dst.data(), flags.data(), src.data(), rows, cols, 20);
    EXPECT_EQ(src, before);  // 16 glare pixels are not more than 100: no band
    // Column 0: statistics without the glare rows: 40 .. 120 -> threshold 80; glare rows still copied.
    for (int r = 0; r < rows; ++r) {
        const int v = c[0][r];
        EXPECT_EQ(dst[static_cast<size_t>(r) * cols], v > 80 ? v : 0) << r;
    }
    // Column 1: 40 .. 200 -> 120, so the 100 goes; as glare its rows would leave 40 .. 100 -> 70.
    EXPECT_EQ(dst[5 * cols + 1], 200);
    EXPECT_EQ(dst[30 * cols + 1], 0);
}

// A run of 16 bright rows reaching the last row is glare as much as one a dark last row ends: both columns
// leave their glare out of the statistics (40 .. 120 -> 80), so the 120 is kept.
TEST(ExtractionOtsu3, GlareRunOpenAtTheLastRowLeavesTheStatistics)
{
    const int rows = 40, cols = 2;
    tagROIInfo roi(0, 0, cols, rows);
    QuarrinLaserALGO algo(&roi);
    std::vector<std::vector<int>> c(cols, std::vector<int>(rows, 40));
    for (int r = rows - 16; r < rows; ++r) c[0][r] = 200;
    for (int r = rows - 17; r < rows - 1; ++r) c[1][r] = 200;
    c[0][5] = 120;
    c[1][5] = 120;
    Bytes src = fromColumns(c);
    Bytes dst(src.size());
    std::vector<int> flags(src.size());
    algo.Otsu3(dst.data(), flags.data(), src.data(), rows, cols, 20);
    for (int k = 0; k < cols; ++k) {
        EXPECT_EQ(dst[5 * cols + k], 120) << "column " << k;
        EXPECT_EQ(dst[(rows - 2) * cols + k], 200) << "column " << k;
    }
}

TEST(ExtractionOtsu3, BandOnlyForMoreThanHundredGlarePixels)
{
    const int rows = 100, cols = 40;
    tagROIInfo roi(0, 0, cols, rows);
    QuarrinLaserALGO algo(&roi);
    for (int glare : {100, 101}) {
        Bytes src(static_cast<size_t>(rows) * cols, 60);
        // Five glare runs of 20 rows, the last one a row longer for 101 pixels.
        for (int c = 10; c < 15; ++c)
            for (int r = 70; r < (c == 14 && glare == 101 ? 91 : 90); ++r) src[static_cast<size_t>(r) * cols + c] = 220;
        const Bytes before = src;
        Bytes dst(src.size());
        std::vector<int> flags(src.size());
        algo.Otsu3(dst.data(), flags.data(), src.data(), rows, cols, 20);
        EXPECT_EQ(src != before, glare == 101) << glare;
    }
}

// The glare scan on every kernel path against the reference: runs in the last column of a row that is no
// multiple of the vector width, on both sides of a block edge, one reaching the bottom edge and runs of 151
// (glare) beside 150 (not glare). Together they are 101 glare pixels, so one missed run loses the band.
TEST(ExtractionOtsu3, GlareScanEqualsReferenceOnEveryPath)
{
    const int rows = 105, cols = 131;
    Bytes src(static_cast<size_t>(rows) * cols);
    std::mt19937 rng(5);
    for (auto& p : src) p = static_cast<uint8_t>(40 + rng() % 40);
    auto run = [&](int c, int r0, int r1, uint8_t v) {
        for (int r = r0; r < r1; ++r) src[static_cast<size_t>(r) * cols + c] = v;
    };
    run(cols - 1, 10, 30, 151);
    run(63, 40, 60, 200);
    run(64, 40, 60, 200);
    run(5, 80, rows, 255);
    run(100, 20, 36, 151);
    run(101, 20, 60, 150);
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        tagROIInfo roi(0, 0, cols, rows);
        QuarrinLaserALGO algo(&roi);
        Bytes img = src, ref = src, dst(src.size()), rdst(src.size());
        std::vector<int> flags(src.size()), rflags(src.size());
        algo.Otsu3(dst.data(), flags.data(), img.data(), rows, cols, 20);
        refOtsu3(rdst.data(), rflags.data(), ref.data(), rows, cols);
        EXPECT_NE(ref, src) << "the band must be drawn";
        EXPECT_EQ(img, ref) << "path " << level;
        EXPECT_EQ(dst, rdst) << "path " << level;
        EXPECT_EQ(flags, rflags) << "path " << level;
    }
    useCpuLevel(best);
}

TEST(ExtractionOtsu3, LowGlareZeroesBandBelowMeanRowOverAtMostThousandColumns)
{
    const int rows = 100, cols = 1200;
    tagROIInfo roi(0, 0, cols, rows);
    QuarrinLaserALGO algo(&roi);
    Bytes src(static_cast<size_t>(rows) * cols, 60);
    // Glare columns 100..109, rows 70..89 (20 rows each, 200 pixels): mean column 104, mean row 79.
    for (int c = 100; c < 110; ++c)
        for (int r = 70; r < 90; ++r) src[static_cast<size_t>(r) * cols + c] = 220;
    Bytes ref = src;
    Bytes dst(src.size()), rdst(src.size());
    std::vector<int> flags(src.size()), rflags(src.size());
    algo.Otsu3(dst.data(), flags.data(), src.data(), rows, cols, 20);
    refOtsu3(rdst.data(), rflags.data(), ref.data(), rows, cols);
    EXPECT_EQ(src, ref);
    EXPECT_EQ(dst, rdst);
    EXPECT_EQ(flags, rflags);
    // Band: columns max(0, 104 - 500) = 0 up to (excluding) 604, rows 79 - 20 = 59 to the bottom.
    EXPECT_EQ(src[59 * cols + 0], 0);
    EXPECT_EQ(src[58 * cols + 0], 60);
    EXPECT_EQ(src[99 * cols + 603], 0);
    EXPECT_EQ(src[99 * cols + 604], 60);
}

TEST(ExtractionOtsu3, GlareOpenAtTheBottomIsCountedAndSumsDoNotOverflow)
{
    // Bright full frame: glare everywhere down to the last row.
    const int rows = 1200, cols = 1920;
    tagROIInfo roi(0, 0, cols, rows);
    QuarrinLaserALGO algo(&roi);
    Bytes src(static_cast<size_t>(rows) * cols, 250);
    Bytes dst(src.size());
    std::vector<int> flags(src.size());
    algo.Otsu3(dst.data(), flags.data(), src.data(), rows, cols, 20);
    // Mean row 599 (not below the middle): band rows 0 .. 838, columns 459 .. 1458 zeroed.
    EXPECT_EQ(src[0 * cols + 459], 0);
    EXPECT_EQ(src[838 * cols + 1458], 0);
    EXPECT_EQ(src[839 * cols + 1000], 250);
    EXPECT_EQ(src[0 * cols + 458], 250);
    EXPECT_EQ(src[0 * cols + 1459], 250);
    // Every row masked: threshold 128, so the remaining 250s are kept, the zeroed band is not.
    EXPECT_EQ(dst[1000 * cols + 5], 250);
    EXPECT_EQ(dst[0 * cols + 459], 0);
}

TEST(ExtractionMerge, SecondImageFillsColumnsWithoutSaturation)
{
    tagROIInfo roi(0, 0, 3, 3);
    QuarrinLaserALGO algo(&roi);
    tagROIInfo four(0, 0, 4, 3);
    algo.SetROIInfo(&four);
    // Only a 255 marks a column saturated: the 254 column takes the second image.
    const Bytes first = fromColumns({{10, 20, 30}, {255, 20, 30}, {10, 20, 30}, {254, 20, 30}});
    const Bytes second = fromColumns({{127, 128, 200}, {200, 200, 200}, {0, 0, 0}, {200, 200, 200}});
    Bytes dst(12, 77);
    algo.MergeImg(first.data(), second.data(), dst.data());
    EXPECT_EQ(dst, fromColumns({{10, 128, 200}, {255, 20, 30}, {10, 20, 30}, {200, 200, 200}}));

    // Wider than one sensor row: every column still decides alone.
    const int w = 4100;
    tagROIInfo wide(0, 0, w, 2);
    algo.SetROIInfo(&wide);
    Bytes a(2 * w, 10), b(2 * w, 200), out(2 * w, 77);
    for (int c : {0, 2047, 2048, 4099}) a[w + c] = 255;
    algo.MergeImg(a.data(), b.data(), out.data());
    for (int c = 0; c < w; ++c) {
        const bool saturated = c == 0 || c == 2047 || c == 2048 || c == 4099;
        EXPECT_EQ(out[c], saturated ? 10 : 200) << c;
        EXPECT_EQ(out[w + c], saturated ? 255 : 200) << c;
    }
}

TEST(ExtractionFuse, ContrastCurve)
{
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        tagROIInfo roi(0, 0, 6, 1);
        QuarrinLaserALGO algo(&roi);
        Bytes img = {0, 15, 16, 50, 128, 255};
        algo.CalFuse(img.data());
        EXPECT_EQ(img, (Bytes{0, 0, 1, 9, 64, 255})) << "path " << level;
        tagROIInfo all(0, 0, 256, 1);
        algo.SetROIInfo(&all);
        Bytes every(256);
        for (int p = 0; p < 256; ++p) every[p] = static_cast<uint8_t>(p);
        algo.CalFuse(every.data());
        for (int p = 0; p < 256; ++p) EXPECT_EQ(every[p], p * p / 255) << p << " path " << level;
        // Every value at every offset of rows whose lengths are no multiple of any vector width; the bytes
        // after the row stay as they were.
        for (int w : {256 * 3 + 7, 64 + 63, 5}) {
            tagROIInfo odd(0, 0, w, 1);
            algo.SetROIInfo(&odd);
            Bytes row(static_cast<size_t>(w) + 64);
            for (size_t c = 0; c < row.size(); ++c) row[c] = static_cast<uint8_t>((c * 7 + c / 256) % 256);
            Bytes fused = row;
            algo.CalFuse(fused.data());
            for (size_t c = 0; c < row.size(); ++c) {
                const int want = c < static_cast<size_t>(w) ? row[c] * row[c] / 255 : row[c];
                ASSERT_EQ(fused[c], want) << c << " of " << w << " path " << level;
            }
        }
    }
    useCpuLevel(best);
}

TEST(ExtractionReferenceFrame, Sequence)
{
    tagROIInfo roi(0, 0, 4, 1);
    QuarrinLaserALGO algo(&roi);
    const Bytes a = {50, 100, 5, 255};
    Bytes out(4);
    algo.CalcImageBuffer(a.data(), out.data(), true);
    EXPECT_EQ(out, a);  // first frame: copy
    algo.CalcImageBuffer(a.data(), out.data(), true);
    EXPECT_EQ(out, a);  // steady
    const Bytes brighter = {60, 110, 15, 255};
    algo.CalcImageBuffer(brighter.data(), out.data(), true);
    EXPECT_EQ(out, a);  // brighter pixels take the previous value
    const Bytes darker = {50, 100, 5, 245};
    algo.CalcImageBuffer(darker.data(), out.data(), true);
    EXPECT_EQ(out, (Bytes{40, 90, 0, 235}));  // second minus 10, floored at 0
    Bytes untouched = {1, 2, 3, 4}, src2 = untouched;
    algo.CalcImageBuffer(src2.data(), untouched.data(), false);
    EXPECT_EQ(untouched, src2);
    algo.CalcImageBuffer(nullptr, nullptr, false);
    algo.CalcImageBuffer(darker.data(), out.data(), true);
    EXPECT_EQ(out, darker);  // emptied: copies again
}

// Every pair of a reference value p and a new value v, on every path: the one-pass preparation through 3 x 3
// blocks of one value each (the blur leaves a block's centre as it is), the plain one on the raw values.
TEST(ExtractionReferenceFrame, EveryPairOfValuesOnEveryPath)
{
    auto want = [](int v, int p) { return v >= p ? p : std::max(0, v - (p - v)); };
    const int w = 3 * 256, h = 3;
    const tagROIInfo roi(0, 0, w, h);
    auto blocks = [&](int shift) {
        Bytes img(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i % w) / 3 + shift);
        return img;
    };
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        QuarrinLaserALGO fused(&roi), plain(&roi);
        Bytes blurred(static_cast<size_t>(w) * h), prepared(blurred.size()), thr(blurred.size());
        Bytes row(256), out(256);
        long wrong = 0;
        // Frames alternate between p = j and v = j + t in block j: (p, v) and then (v, p) for every t.
        for (int t = 0; t < 256; ++t) {
            for (int back = 0; back < 2; ++back) {
                const Bytes img = blocks(back ? 0 : t);
                fused.PrepareOtsu3Fused(img.data(), blurred.data(), prepared.data(), thr.data());
                for (int j = 0; j < 256; ++j) row[j] = static_cast<uint8_t>(j + (back ? 0 : t));
                const tagROIInfo line(0, 0, 256, 1);
                plain.SetROIInfo(&line);
                plain.CalcImageBuffer(row.data(), out.data(), true);
                if (t == 0 && !back) continue;  // the first frame has no reference
                for (int j = 0; j < 256; ++j) {
                    const int v = static_cast<uint8_t>(j + (back ? 0 : t)), p = static_cast<uint8_t>(j + (back ? t : 0));
                    wrong += prepared[static_cast<size_t>(w) + 3 * j + 1] != want(v, p);
                    wrong += out[j] != want(v, p);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "path " << level;
    }
    useCpuLevel(best);
}

TEST(ExtractionReferenceFrame, BelongsToTheObjectAndIsDroppedOnRegionChange)
{
    tagROIInfo roi(0, 0, 2, 1);
    QuarrinLaserALGO one(&roi), two(&roi);
    const Bytes a = {100, 100}, b = {50, 50};
    Bytes out(2);
    one.CalcImageBuffer(a.data(), out.data(), true);
    two.CalcImageBuffer(b.data(), out.data(), true);  // its own first frame
    EXPECT_EQ(out, b);
    one.CalcImageBuffer(b.data(), out.data(), true);  // against a, not b
    EXPECT_EQ(out, (Bytes{0, 0}));
    // Same size, new offset: start over.
    tagROIInfo moved(10, 0, 2, 1);
    one.SetROIInfo(&moved);
    one.CalcImageBuffer(a.data(), out.data(), true);
    EXPECT_EQ(out, a);
    // Same region again: the frame is kept.
    one.SetROIInfo(&moved);
    one.CalcImageBuffer(a.data(), out.data(), true);
    EXPECT_EQ(out, a);
}

TEST(ExtractionExposure, BinarySearchStep)
{
    tagROIInfo roi(0, 300, 4, 600);  // band rows: region rows 50 .. 499
    QuarrinLaserALGO algo(&roi);
    Bytes img(4 * 600, 0);
    auto fill = [&](int value, int lit) {
        std::fill(img.begin(), img.end(), 0);
        for (int r = 50; r < 500; ++r)
            for (int c = 0; c < lit; ++c) img[static_cast<size_t>(r) * 4 + c] = static_cast<uint8_t>(value);
    };
    fill(100, 2);
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 1.0, 30.0, 100, 10.0), 10.0);  // on target
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 1.0, 30.0, 50, 10.0), 8.0);    // too bright: x0.8
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 9.0, 30.0, 50, 10.0), 10.0);   // below shortest
    // too dark: 10000 + (100/200) * (20000 - 10000) = 15000 us
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 1.0, 30.0, 200, 10.0), 15.0);
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 1.0, 30.0, 200, 25.0), 19.999);  // capped
    fill(5, 4);  // nothing above 10: no lit column
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 1.0, 30.0, 200, 10.0), 10.0);
    tagROIInfo far(0, 900, 4, 100);  // band outside the region
    algo.SetROIInfo(&far);
    EXPECT_DOUBLE_EQ(algo.BinarySearch_updataET(img.data(), 1.0, 30.0, 200, 10.0), 10.0);
}
