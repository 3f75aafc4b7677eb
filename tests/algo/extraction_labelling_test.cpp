/*
 * Tests the blob labelling and filtering of the extraction algorithm. TwoPass labels an int image
 * in place from 2 upward and fills per-label area and bounding-box arrays, and icvprCcaBySeedFill2
 * labels a byte image the same way. thresholdLabel2, getLabelArea2, LabelArea and Deletearea then
 * pick or drop blobs by label, area and box shape. Each test builds a QuarrinLaserALGO over a
 * tagROIInfo region, and SetROIInfo resizes that region between calls on the same object.
 */
#include "extraction_support.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace extraction;

namespace {

// Per-label statistics indexed by label value, so the size must exceed the largest label TwoPass
// can hand out. Minima start at 1 << 20 and maxima at -1, so any pixel folded in replaces both.
struct Stats {
    std::vector<int> area, minX, minY, maxX, maxY;
    explicit Stats(size_t n) : area(n, 0), minX(n, 1 << 20), minY(n, 1 << 20), maxX(n, -1), maxY(n, -1) {}
};

// Turns ASCII rows into one row-major 0/1 image, with '#' as foreground 1 and any other character
// as 0. Row lengths are not checked, so callers pass equal-length rows and matching sizes.
std::vector<int> parse(const std::vector<const char*>& rows)
{
    std::vector<int> v;
    for (const char* r : rows)
        for (const char* p = r; *p; ++p) v.push_back(*p == '#' ? 1 : 0);
    return v;
}

}  // namespace

TEST(ExtractionLabels, TwoPassSinglePixelAndLastColumn)
{
    tagROIInfo roi(0, 0, 3, 3);
    QuarrinLaserALGO algo(&roi);
    std::vector<int> img = parse({"...", ".#.", "..."});
    Stats s(16);
    // The last two arguments are rows then columns, as the 3 x 5 call below shows. Foreground 1
    // becomes label 2, the first label, and label 0 gets no area.
    algo.TwoPass(img.data(), s.area.data(), s.minX.data(), s.minY.data(), s.maxX.data(), s.maxY.data(), 3, 3);
    EXPECT_EQ(img[4], 2);
    EXPECT_EQ(s.area[2], 1);
    EXPECT_EQ(std::vector<int>({s.minX[2], s.minY[2], s.maxX[2], s.maxY[2]}), std::vector<int>({1, 1, 1, 1}));
    EXPECT_EQ(s.area[0], 0);

    // Arms joined only in the bottom row: the first pass visits that row, so they end as one label; the
    // statistics leave the bottom row out.
    std::vector<int> u = parse({".#.#.", ".#.#.", ".###."});
    Stats b(32);
    algo.TwoPass(u.data(), b.area.data(), b.minX.data(), b.minY.data(), b.maxX.data(), b.maxY.data(), 3, 5);
    EXPECT_EQ(u[5 + 1], 2);
    EXPECT_EQ(u[5 + 3], 2);
    EXPECT_EQ(u[10 + 2], 2);
    EXPECT_EQ(b.area[2], 2);
    EXPECT_EQ(b.maxY[2], 1);

    // Foreground only in the last column, at indices 7 and 11: those pixels keep the value 1
    // instead of receiving a label.
    std::vector<int> edge = parse({"....", "...#", "...#", "...."});
    Stats t(16);
    algo.TwoPass(edge.data(), t.area.data(), t.minX.data(), t.minY.data(), t.maxX.data(), t.maxY.data(), 4, 4);
    EXPECT_EQ(edge[7], 1);
    EXPECT_EQ(edge[11], 1);
}

TEST(ExtractionLabels, TwoPassMergesEveryArmOfABlob)
{
    // A comb: teeth met first as separate labels, joined by the bar below in changing order.
    std::vector<const char*> rows = {
        "..........", ".#.#.#.#..", ".#.#.#.#..", ".#.#.#.#..", ".#######..", "..........",
    };
    std::vector<int> img = parse(rows);
    const int R = 6, C = 10;
    // R * C + 2 entries cover every label, even if each pixel got its own label starting at 2.
    Stats s(R * C + 2);
    tagROIInfo roi(0, 0, C, R);
    QuarrinLaserALGO algo(&roi);
    algo.TwoPass(img.data(), s.area.data(), s.minX.data(), s.minY.data(), s.maxX.data(), s.maxY.data(), R, C);
    std::set<int> labels;
    for (int i = 0; i < R * C; ++i)
        if (img[i] > 1) labels.insert(img[i]);
    ASSERT_EQ(labels.size(), 1u);
    const int L = *labels.begin();
    // Four teeth of three rows each plus a seven-pixel bar give 19. The box runs from column 1 to
    // 7 and from row 1 to 4.
    EXPECT_EQ(s.area[L], 4 * 3 + 7);
    EXPECT_EQ(std::vector<int>({s.minX[L], s.minY[L], s.maxX[L], s.maxY[L]}), std::vector<int>({1, 1, 7, 4}));
}

TEST(ExtractionLabels, TwoPassAgreesWithEightConnectivityOnRandomImages)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 30; ++trial) {
        const int R = 24, C = 31;
        std::vector<int> img(R * C, 0);
        // Only interior pixels are drawn, so the first and last rows and columns stay empty. The
        // last-column and bottom-row cases of the first test never enter the comparison.
        for (int r = 1; r < R - 1; ++r)
            for (int c = 1; c < C - 1; ++c) img[r * C + c] = (rng() % 100) < 45;
        std::vector<int> in = img;
        Stats s(R * C + 2);
        tagROIInfo roi(0, 0, C, R);
        QuarrinLaserALGO algo(&roi);
        algo.TwoPass(img.data(), s.area.data(), s.minX.data(), s.minY.data(), s.maxX.data(), s.maxY.data(), R, C);
        // Flood fill as the truth.
        std::vector<int> comp(R * C, -1);
        int n = 0;
        for (int i = 0; i < R * C; ++i) {
            if (!in[i] || comp[i] >= 0) continue;
            // Depth-first fill over all eight neighbours. Each pixel gets its component before it
            // is pushed, so it enters the stack at most once.
            std::vector<int> st = {i};
            comp[i] = n;
            while (!st.empty()) {
                const int p = st.back();
                st.pop_back();
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int r = p / C + dr, c = p % C + dc;
                        if (r < 0 || r >= R || c < 0 || c >= C || !in[r * C + c] || comp[r * C + c] >= 0) continue;
                        comp[r * C + c] = n;
                        st.push_back(r * C + c);
                    }
            }
            ++n;
        }
        std::map<int, int> compToLabel, labelToComp;
        std::map<int, int> areaOf;
        // The two maps check that labels and flood-fill components pair one to one. The same pass
        // counts each label's pixels, and the area array must match those counts. Background must
        // stay 0.
        for (int i = 0; i < R * C; ++i) {
            if (!in[i]) {
                EXPECT_EQ(img[i], 0);
                continue;
            }
            ASSERT_GT(img[i], 1);
            auto a = compToLabel.emplace(comp[i], img[i]);
            EXPECT_EQ(a.first->second, img[i]) << "one blob, one label";
            auto b = labelToComp.emplace(img[i], comp[i]);
            EXPECT_EQ(b.first->second, comp[i]) << "one label, one blob";
            ++areaOf[img[i]];
        }
        for (auto& [label, count] : areaOf) EXPECT_EQ(s.area[label], count);
    }
}

TEST(ExtractionLabels, SeedFillOrderTopRowAndSaturation)
{
    tagROIInfo roi(0, 0, 8, 5);
    QuarrinLaserALGO algo(&roi);
    // Blobs are met in row-major order and labelled 2, 3, 4. The pixel at row 0, column 3 is
    // reached through its neighbour below.
    std::vector<const char*> rows = {"...#....", "...#..#.", "......#.", ".#......", "........"};
    std::vector<unsigned char> img;
    for (int v : parse(rows)) img.push_back(static_cast<unsigned char>(v));
    algo.icvprCcaBySeedFill2(img.data());
    EXPECT_EQ(img[3], 2);        // top-row pixel joined through its interior neighbour
    EXPECT_EQ(img[8 + 3], 2);
    EXPECT_EQ(img[8 + 6], 3);
    EXPECT_EQ(img[16 + 6], 3);
    EXPECT_EQ(img[24 + 1], 4);

    // 300 separate dots: labels run 2 .. 255 and then stay at 255; no dot is erased or left at 1.
    tagROIInfo big(0, 0, 62, 22);
    algo.SetROIInfo(&big);
    std::vector<unsigned char> dots(62 * 22, 0);
    int count = 0;
    // Rows 1, 3, ..., 19 times columns 1, 3, ..., 59 gives 10 x 30 = 300 isolated dots.
    for (int r = 1; r < 21 && count < 300; r += 2)
        for (int c = 1; c < 61 && count < 300; c += 2, ++count) dots[r * 62 + c] = 1;
    algo.icvprCcaBySeedFill2(dots.data());
    int at255 = 0, seen = 0;
    for (unsigned char v : dots) {
        if (!v) continue;
        ++seen;
        EXPECT_GE(v, 2);
        at255 += v == 255;
    }
    EXPECT_EQ(seen, 300);
    // The first 253 dots take labels 2 to 254, and the remaining 47 all share 255.
    EXPECT_EQ(at255, 300 - 253);

    // One large blob: each pixel enters the stack once.
    tagROIInfo full(0, 0, 300, 300);
    algo.SetROIInfo(&full);
    std::vector<unsigned char> blob(300 * 300, 1);
    algo.icvprCcaBySeedFill2(blob.data());
    // The whole 90000-pixel frame is one blob with label 2.
    EXPECT_EQ(std::count(blob.begin(), blob.end(), 2), 300 * 300);
}

TEST(ExtractionLabels, CensusAndMasks)
{
    tagROIInfo roi(0, 0, 4, 1);
    QuarrinLaserALGO algo(&roi);
    const unsigned char img[] = {0, 2, 2, 5};
    std::vector<int> out = {99};
    // Label 2 has two pixels and label 5 has one. A minimum count of 1 lists both, and 2 lists
    // only label 2. The old 99 shows the output is replaced, not appended to.
    algo.thresholdLabel2(img, out, 1);
    EXPECT_EQ(out, (std::vector<int>{2, 5}));
    algo.thresholdLabel2(img, out, 2);
    EXPECT_EQ(out, (std::vector<int>{2}));

    tagROIInfo roi2(0, 0, 5, 1);
    algo.SetROIInfo(&roi2);
    const unsigned char labels[] = {5, 0, 1, 7, 5};
    const unsigned char src[] = {10, 20, 30, 40, 50};
    unsigned char dst[] = {1, 2, 3, 4, 5};
    // Listed label 5 copies the source (10 and 50), and unlisted label 7 is zeroed. Listed labels
    // 0 and 1 leave the destination as it was (2 and 3).
    algo.getLabelArea2(labels, src, {0, 1, 5}, dst);
    EXPECT_EQ(std::vector<int>(dst, dst + 5), (std::vector<int>{10, 2, 3, 0, 50}));
}

// A blob survives with more than minArea pixels or a box more than 3 times as wide as high: the
// extents' quotient is taken in single precision.
TEST(ExtractionLabels, AreaAndShapeLimits)
{
    struct Case {
        int area, width, height;  // extents: maxX - minX, maxY - minY
        bool kept;
    };
    const Case cases[] = {
        {200, 9, 9, false}, {201, 9, 9, true},
        {100, 28, 10, false}, {100, 31, 10, true},
        {100, 30, 10, false},  // 30 / 10.000001 = 2.9999997 in single precision
        {100, 78, 26, false},  // 78 / 26.000001 rounds to 3.0f, which is not more than 3
        {100, 79, 26, true},
    };
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    // One pixel per case, with label i + 2. The statistics arrays are indexed by label, hence n +
    // 2 entries.
    std::vector<int> label(n), area(n + 2), a(n + 2), b(n + 2), c(n + 2), d(n + 2);
    std::vector<unsigned char> src(n, 50), dst(n, 9);
    for (int i = 0; i < n; ++i) {
        const int L = i + 2;
        label[i] = L;
        area[L] = cases[i].area;
        // Minima at 100 and 200 keep the boxes away from zero, so only the differences, the
        // extents, decide.
        a[L] = 100;
        b[L] = 200;
        c[L] = 100 + cases[i].width;
        d[L] = 200 + cases[i].height;
    }
    tagROIInfo roi(0, 0, n, 1);
    QuarrinLaserALGO algo(&roi);
    // 200 is the area limit, and the image is a single row of n pixels.
    algo.LabelArea(label.data(), src.data(), area.data(), dst.data(), 200, a.data(), b.data(), c.data(), d.data(),
                   1, n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(dst[i], cases[i].kept ? 50 : 0)
            << "area " << cases[i].area << ", extents " << cases[i].width << " x " << cases[i].height;

    // Through Deletearea: compact blobs of 200 and 201 pixels.
    const int R = 40, C = 60;
    std::vector<int> lab(R * C, 0);
    // A 10 x 20 block has 200 pixels and extents 19 x 9, and 19 / 9 is not more than 3, so the
    // block goes.
    for (int r = 2; r < 12; ++r)
        for (int col = 2; col < 22; ++col) lab[r * C + col] = 1;  // 10 x 20 = 200
    for (int r = 20; r < 30; ++r)
        for (int col = 2; col < 22; ++col) lab[r * C + col] = 1;
    // The extra pixel makes 201 pixels and stretches the height to 10, so the block stays by area
    // alone.
    lab[30 * C + 2] = 1;  // 201, extents 19 x 10
    std::vector<unsigned char> s2(R * C, 77), d2(R * C, 9);
    std::vector<int> ar(R * C + 2, 0);
    algo.SetROIInfo(&roi);
    algo.Deletearea(s2.data(), d2.data(), ar.data(), lab.data(), R, C);
    EXPECT_EQ(d2[5 * C + 5], 0);
    EXPECT_EQ(d2[25 * C + 5], 77);
}

TEST(ExtractionLabels, AreaAndShapeTests)
{
    // Blobs: a 10x2 bar (extents 9 and 1), a 10x10 square (area 100), a 16x16 square (area 256).
    const int R = 40, C = 60;
    std::vector<int> label(R * C, 0);
    auto rect = [&](int r0, int c0, int h, int w) {
        for (int r = r0; r < r0 + h; ++r)
            for (int c = c0; c < c0 + w; ++c) label[r * C + c] = 1;
    };
    // A 2 x 10 bar has extents 9 and 1, and 9 / 1 > 3 keeps it despite only 20 pixels. A 10 x 10
    // square has 100 pixels and a quotient of 1, so it goes. A 16 x 16 square has 256 pixels,
    // which passes the same 200-pixel limit as above.
    rect(2, 2, 2, 10);
    rect(10, 2, 10, 10);
    rect(10, 30, 16, 16);
    // The destination starts at 9, so any pixel outside a kept blob must be rewritten to 0.
    std::vector<unsigned char> src(R * C, 77), dst(R * C, 9);
    std::vector<int> area(R * C + 2, 0);
    tagROIInfo roi(0, 0, C, R);
    QuarrinLaserALGO algo(&roi);
    algo.Deletearea(src.data(), dst.data(), area.data(), label.data(), R, C);
    EXPECT_EQ(dst[2 * C + 2], 77);    // bar: elongated
    EXPECT_EQ(dst[10 * C + 2], 0);    // small square: dropped
    EXPECT_EQ(dst[10 * C + 30], 77);  // large square: more than 200 pixels
    EXPECT_EQ(dst[30 * C + 50], 0);   // background cleared
}
