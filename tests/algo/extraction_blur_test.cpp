#include "cpu_level.h"
#include "extraction_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>

using namespace extraction;

namespace {

std::vector<uint8_t> blurWith(int w, int h, const std::vector<uint8_t>& src, int k)
{
    tagROIInfo roi(0, 0, w, h);
    QuarrinLaserALGO algo(&roi);
    std::vector<uint8_t> dst(src.size(), 7);
    algo.GaussianBlur(src.data(), dst.data(), k);
    return dst;
}

// de Bruijn sequence B(256, 3): every byte triple appears once as a cyclic window.
std::vector<uint8_t> deBruijn256x3()
{
    const int k = 256, n = 3;
    std::vector<uint8_t> seq;
    seq.reserve(1u << 24);
    std::vector<int> a(k * n, 0);
    // Iterative form of the Lyndon-word construction.
    struct Frame {
        int t, p, j;
    };
    std::vector<Frame> st;
    st.push_back({1, 1, -1});
    while (!st.empty()) {
        Frame& f = st.back();
        if (f.t > n) {
            if (n % f.p == 0)
                for (int i = 1; i <= f.p; ++i) seq.push_back(static_cast<uint8_t>(a[i]));
            st.pop_back();
            continue;
        }
        if (f.j == -1) {
            a[f.t] = a[f.t - f.p];
            f.j = a[f.t - f.p] + 1;
            st.push_back({f.t + 1, f.p, -1});
            continue;
        }
        if (f.j < k) {
            a[f.t] = f.j;
            ++f.j;
            st.push_back({f.t + 1, f.t, -1});
            continue;
        }
        st.pop_back();
    }
    return seq;
}

int doubleBlur3(const std::vector<double>& g, int p0, int p1, int p2)
{
    double v = 0.0;
    v += g[0] * p0;
    v += g[1] * p1;
    v += g[2] * p2;
    return refClampTrunc(v);
}

}  // namespace

// The fixed-point 3-tap blur is accepted only because it equals the double formula on every byte triple.
// Each triple is laid into an image row (three equal rows, so the column pass is the identity) and the row
// pass of the class is compared with the double formula, SIMD body and scalar borders alike.
TEST(ExtractionBlur, ThreeTapEqualsDoubleFormulaOnAllByteTriples)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // About 0.3 s in a release build, ten times that under the sanitizers.
    if (!std::getenv("QL_EXHAUSTIVE")) GTEST_SKIP() << "release builds run it; set QL_EXHAUSTIVE=1 to force";
#endif
    std::vector<uint8_t> seq = deBruijn256x3();
    ASSERT_EQ(seq.size(), 1u << 24);
    seq.push_back(seq[0]);
    seq.push_back(seq[1]);
    std::vector<double> g;
    refKernel(3, g);
    const int W = 8192;
    tagROIInfo roi(0, 0, W, 3);
    QuarrinLaserALGO algo(&roi);
    std::vector<uint8_t> src(3 * W), dst(3 * W);
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        long mismatches = 0, checked = 0;
        for (size_t off = 0; off + 2 < seq.size(); off += W - 2) {
            const size_t len = std::min<size_t>(W, seq.size() - off);
            if (len < 3) break;
            for (int r = 0; r < 3; ++r) {
                std::memcpy(&src[r * W], &seq[off], len);
                // Pad a short last chunk with its own final byte so every window stays inside the sequence.
                std::memset(&src[r * W + len], seq[off + len - 1], W - len);
            }
            algo.GaussianBlur(src.data(), dst.data(), 3);
            const uint8_t* s = &src[W];
            const uint8_t* d = &dst[W];
            for (size_t c = 1; c + 1 < len; ++c) {
                ++checked;
                if (d[c] != doubleBlur3(g, s[c - 1], s[c], s[c + 1])) ++mismatches;
            }
            if (d[0] != doubleBlur3(g, s[0], s[0], s[1])) ++mismatches;
        }
        EXPECT_GE(checked, 1L << 24);
        EXPECT_EQ(mismatches, 0) << "kernel path " << level;
    }
    useCpuLevel(best);
}

// Exact linear ramps (p0 + p2 == 2 p1) are where the double sum can fall just below a whole number;
// check all of them in both directions through both passes, on every path.
TEST(ExtractionBlur, ExactRampsMatchReferenceInBothDirections)
{
    const int n = 256;
    // Horizontal: image of n rows, each row p0 p1 p2 repeated; vertical: the transpose.
    std::vector<uint8_t> h(static_cast<size_t>(3 * 256) * n), v(static_cast<size_t>(3 * 256) * n);
    for (int p0 = 0; p0 < 256; ++p0) {
        int col = 0;
        for (int p1 = 0; p1 < 256; ++p1) {
            int p2 = 2 * p1 - p0;
            p2 = std::clamp(p2, 0, 255);
            const uint8_t t[3] = {static_cast<uint8_t>(p0), static_cast<uint8_t>(p1), static_cast<uint8_t>(p2)};
            for (int k = 0; k < 3; ++k, ++col) {
                h[static_cast<size_t>(p0) * 768 + col] = t[k];
                v[static_cast<size_t>(col) * 256 + p0] = t[k];
            }
        }
    }
    // Also cut to sizes whose rows end in a partial vector and whose last row pass has no pair, so that ramps
    // lie in every kind of tail.
    struct Cut {
        const std::vector<uint8_t>* img;
        int fullW, w, h;
    };
    const Cut cuts[] = {{&h, 768, 768, 256}, {&h, 768, 757, 255}, {&v, 256, 256, 768}, {&v, 256, 250, 767},
                        {&v, 256, 241, 768}};
    const int best = useBestCpuLevel();
    for (const Cut& cut : cuts) {
        std::vector<uint8_t> img;
        for (int r = 0; r < cut.h; ++r) {
            const auto row = cut.img->begin() + static_cast<std::ptrdiff_t>(r) * cut.fullW;
            img.insert(img.end(), row, row + cut.w);
        }
        std::vector<uint8_t> ref(img.size());
        refGaussianBlur(img.data(), ref.data(), cut.w, cut.h, 3);
        for (int level = best; level >= 0; --level) {
            useCpuLevel(level);
            EXPECT_EQ(blurWith(cut.w, cut.h, img, 3), ref) << cut.w << " x " << cut.h << " kernel path " << level;
        }
    }
    useCpuLevel(best);
}

TEST(ExtractionBlur, MatchesReferenceOnRandomAndRenderedImages)
{
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        useCpuLevel(level);
        std::mt19937 rng(7);
        const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {15, 4}, {16, 3}, {17, 5}, {33, 31}, {250, 37}};
        for (auto& s : sizes) {
            for (int k : {3, 5, 7}) {
                std::vector<uint8_t> img(static_cast<size_t>(s[0]) * s[1]);
                for (auto& p : img) p = static_cast<uint8_t>(rng());
                std::vector<uint8_t> ref(img.size());
                refGaussianBlur(img.data(), ref.data(), s[0], s[1], k);
                // A kernel wider than the smaller side is refused: the destination keeps its 7s.
                if (k > std::min(s[0], s[1])) ref.assign(img.size(), 7);
                EXPECT_EQ(blurWith(s[0], s[1], img, k), ref) << s[0] << "x" << s[1] << " k=" << k;
            }
        }
        LineSpec spec;
        spec.noise = 6;
        spec.ambient = 20;
        auto img = renderLine(300, 120, wavyCentres(300, 60, 30, 97), spec);
        std::vector<uint8_t> ref(img.size());
        refGaussianBlur(img.data(), ref.data(), 300, 120, 3);
        EXPECT_EQ(blurWith(300, 120, img, 3), ref) << "kernel path " << level;
    }
    useCpuLevel(best);
}

// In place, on every path: the vector spans finish a row's tail by stepping back over pixels already
// done, which would read blurred pixels as input here. Widths leave tails of every kind, and the steep
// ramps that get corrected lie in them too; both images are the reference's.
TEST(ExtractionBlur, InPlaceGivesTheSeparateDestinationsImage)
{
    const int best = useBestCpuLevel();
    std::mt19937 rng(3);
    for (int level = best; level >= 0; --level) {
        useCpuLevel(level);
        for (int w : {3, 17, 50, 83, 1918}) {
            const int h = 7;
            std::vector<uint8_t> img(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < img.size(); ++i) {
                // Corrected ramps (191, 107, 23) along rows and columns, among random pixels.
                const int r = static_cast<int>(i) / w, c = static_cast<int>(i) % w;
                img[i] = static_cast<uint8_t>((r + c) % 5 == 0 ? 191 : ((r + c) % 5 == 1 ? 107 : (r + c) % 5 == 2 ? 23 : rng()));
            }
            const std::vector<uint8_t> apart = blurWith(w, h, img, 3);
            std::vector<uint8_t> ref(img.size());
            refGaussianBlur(img.data(), ref.data(), w, h, 3);
            EXPECT_EQ(apart, ref) << "width " << w << " path " << level;
            const tagROIInfo roi(0, 0, w, h);
            QuarrinLaserALGO algo(&roi);
            algo.GaussianBlur(img.data(), img.data(), 3);
            EXPECT_EQ(img, apart) << "width " << w << " path " << level;
        }
    }
    useCpuLevel(best);
}

// The column pass of the first and the last row reads the raw edge row, which in place is the row it writes:
// a ramp through that edge must still be corrected from the raw pixel. Each case is a group of three
// columns: the edge row q p0 q (its row pass gives p1 in the middle) beside flat rows of 2 p1 - p0, so the
// middle column's column pass sees the exact ramp p0, p1, 2 p1 - p0; top and bottom, every such ramp.
TEST(ExtractionBlur, InPlaceRampsThroughTheRawEdgeRow)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    std::vector<double> g;
    refKernel(3, g);
    std::vector<uint8_t> edge, flat;
    for (int p0 = 0; p0 < 256; ++p0) {
        for (int q = 0; q < 256; ++q) {
            const int p2 = 2 * doubleBlur3(g, q, p0, q) - p0;
            if (p2 < 0 || p2 > 255) continue;
            edge.insert(edge.end(), {static_cast<uint8_t>(q), static_cast<uint8_t>(p0), static_cast<uint8_t>(q)});
            flat.insert(flat.end(), 3, static_cast<uint8_t>(p2));
        }
    }
    const int w = static_cast<int>(edge.size()), h = 3;
    const int best = useBestCpuLevel();
    for (bool top : {true, false}) {
        std::vector<uint8_t> img;
        for (int r = 0; r < h; ++r) {
            const bool isEdge = top ? r == 0 : r == h - 1;
            img.insert(img.end(), (isEdge ? edge : flat).begin(), (isEdge ? edge : flat).end());
        }
        std::vector<uint8_t> ref(img.size());
        refGaussianBlur(img.data(), ref.data(), w, h, 3);
        for (int level = best; level >= 0; --level) {
            useCpuLevel(level);
            std::vector<uint8_t> inPlace = img;
            const tagROIInfo roi(0, 0, w, h);
            QuarrinLaserALGO algo(&roi);
            algo.GaussianBlur(inPlace.data(), inPlace.data(), 3);
            EXPECT_EQ(inPlace, ref) << (top ? "top" : "bottom") << " path " << level;
            EXPECT_EQ(blurWith(w, h, img, 3), ref) << (top ? "top" : "bottom") << " path " << level;
        }
    }
    useCpuLevel(best);
}

TEST(ExtractionBlur, LonePixelUniformImageAndEdges)
{
    const int w = 7, h = 7;
    std::vector<uint8_t> img(w * h, 0);
    img[3 * w + 3] = 255;
    auto out = blurWith(w, h, img, 3);
    EXPECT_EQ(out[3 * w + 3], 51);
    for (int d : {-w, w, -1, 1}) EXPECT_EQ(out[3 * w + 3 + d], 31);
    for (int d : {-w - 1, -w + 1, w - 1, w + 1}) EXPECT_EQ(out[3 * w + 3 + d], 18);
    // The row above the image repeats the raw first row, without the row pass.
    std::vector<uint8_t> top = {0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<double> g;
    refKernel(3, g);
    auto r1 = blurWith(5, 3, top, 3);
    // centre: g0*255 + g1*115 + g2*0 of the raw / row-passed / next row-passed column
    EXPECT_EQ(r1[2], doubleBlur3(g, 255, 115, 0));
    EXPECT_EQ(r1[1], doubleBlur3(g, 0, 69, 0));

    for (int v = 0; v < 256; ++v) {
        std::vector<uint8_t> u(40 * 9, static_cast<uint8_t>(v));
        EXPECT_EQ(blurWith(40, 9, u, 3), u) << v;
    }
    // A bright first column: the repeated edge pixel keeps it bright.
    std::vector<uint8_t> e(20 * 3, 0);
    for (int r = 0; r < 3; ++r) e[r * 20] = 200;
    auto eo = blurWith(20, 3, e, 3);
    EXPECT_EQ(eo[20], doubleBlur3(g, 200, 200, 0));
    EXPECT_EQ(eo[21], doubleBlur3(g, 200, 0, 0));
}

TEST(ExtractionBlur, KernelSizeOneCopiesAndInvalidSizesAreRefused)
{
    std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(blurWith(3, 2, img, 1), img);
    for (int k : {0, -1, -3, 2, 4, INT_MIN}) {
        auto out = blurWith(3, 2, img, k);
        EXPECT_EQ(out, std::vector<uint8_t>(6, 7)) << "k=" << k;  // untouched
    }
    // Wider than the smaller side (5 of a 7 x 5 image): refused the same way, however large, with nothing
    // allocated for it and no overflow in the padded size.
    std::vector<uint8_t> wide(35);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> ref(wide.size());
    refGaussianBlur(wide.data(), ref.data(), 7, 5, 5);
    EXPECT_EQ(blurWith(7, 5, wide, 5), ref);
    for (int k : {7, 200001, (1 << 30) + 1, INT_MAX}) {
        EXPECT_EQ(blurWith(7, 5, wide, k), std::vector<uint8_t>(35, 7)) << "k=" << k;
        EXPECT_EQ(blurWith(5, 7, wide, k), std::vector<uint8_t>(35, 7)) << "k=" << k;
    }
}

// The counting blur gives the same image as GaussianBlur and counts exactly its bytes, added to what the
// counts held; on an image the blur refuses, it counts the untouched destination. The counted Otsu2 then
// gives the plain Otsu2's image, also in place.
// Every counting path, on images with a mid-gray background, on dark ones, on ones lit near white (the
// background window can start no higher than 240, values below it wrap), on flat ones, where a lane counts
// one value block after block: a row wider than 255 blocks must carry the lanes over before they overflow,
// and on one whose first row is unlike the rest (the window is placed from the first row); and on one whose
// background cycles through eight values (every value of the window, every combination of its bits) with 0 to
// 20 bright spots in each run of 64 bytes (a few values outside counted one by one, many sending the run word
// by word).
TEST(ExtractionBlur, CountingBlurCountsItsOwnImage)
{
    const int best = useBestCpuLevel();
    std::mt19937 rng(7);
    const int sizes[][2] = {{333, 97}, {1920, 5}, {3, 3}, {17, 41}, {2, 50}, {50, 2}, {1920, 300}, {16384, 3}};
    constexpr int kContents = 7;  // mid-gray, dark, flat black, near white, flat gray, first row apart, cycling
    for (int pass = 0; pass < kContents * (best + 1); ++pass) {
        const int level = best - pass / kContents;
        const int content = pass % kContents;
        useCpuLevel(level);
        for (const auto& sz : sizes) {
            const int w = sz[0], h = sz[1];
            const tagROIInfo roi(0, 0, w, h);
            QuarrinLaserALGO algo(&roi);
            std::vector<uint8_t> src(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < src.size(); ++i) {
                uint8_t& v = src[i];
                const bool rare = rng() % 300 == 0;
                if (content == 0)
                    v = static_cast<uint8_t>(rng() % 7 == 0 ? rng() % 256 : 20 + rng() % 5);
                else if (content == 1)
                    v = static_cast<uint8_t>(rare ? rng() % 256 : rng() % 17);
                else if (content == 2)
                    v = 0;
                else if (content == 3)
                    v = static_cast<uint8_t>(rare ? rng() % 256 : 236 + rng() % 20);
                else if (content == 4)
                    v = 200;
                else if (content == 5)
                    v = static_cast<uint8_t>(i < static_cast<size_t>(w) ? 250 : (rare ? rng() % 256 : 90 + rng() % 14));
                else
                    v = static_cast<uint8_t>(100 + ((i % w) / 3 + (i / w) / 3 * 3) % 8);
            }
            // Blocks of 3 x 3 equal pixels: the blur leaves their centres and mixes only values of the window
            // between them; a bright pixel spreads over its 3 x 3 neighbours.
            if (content == 6)
                for (size_t b = 0; b + 64 <= src.size(); b += 64)
                    for (size_t k = 0; k < (b / 64) % 21; ++k) src[b + rng() % 64] = static_cast<uint8_t>(160 + rng() % 90);
            std::vector<uint8_t> plain(src.size(), 99), counted(src.size(), 99);
            algo.GaussianBlur(src.data(), plain.data(), 3);
            int64_t hist[256];
            std::fill(hist, hist + 256, 0);
            hist[5] = 1000;  // counts are added to what is there
            algo.GaussianBlur3Counted(src.data(), counted.data(), hist);
            const std::string where = std::to_string(w) + " x " + std::to_string(h) + " content " + std::to_string(content) +
                                      " path " + std::to_string(level);
            ASSERT_EQ(counted, plain) << where;
            int64_t want[256] = {};
            want[5] = 1000;
            for (uint8_t v : counted) ++want[v];
            for (int v = 0; v < 256; ++v) ASSERT_EQ(hist[v], want[v]) << where << " value " << v;

            hist[5] -= 1000;
            std::vector<uint8_t> t1(src.size(), 1), t2(src.size(), 2);
            std::vector<int> flags(src.size(), 3);
            algo.Otsu2(t1.data(), flags.data(), counted.data(), h, w, -10);
            algo.Otsu2Counted(t2.data(), nullptr, counted.data(), hist, -10);
            EXPECT_EQ(t1, t2) << where;
            // In place, as the pipeline calls it.
            algo.Otsu2Counted(counted.data(), nullptr, counted.data(), hist, -10);
            EXPECT_EQ(counted, t1) << where << " in place";
        }
    }
    useCpuLevel(best);
}
