#include "cpu_level.h"
#include "extraction_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace extraction;

namespace {

struct ChainCase {
    Model model;
    int mode;
};

const ChainCase kChains[] = {{Model::RX11, 0}, {Model::RX11, 1}, {Model::RX12, 0},
                             {Model::RX12, 1}, {Model::RX13, 0}, {Model::RX13, 1}};

std::string chainName(const ChainCase& c)
{
    return std::string(modelName(c.model)) + " mode " + std::to_string(c.mode);
}

}  // namespace

// A symmetric line profile centred on a whole or half row comes back exactly from every chain, with the
// region's offset, in every column that reports a point; and nearly every column reports one.
TEST(ExtractionChain, SymmetricLineComesBackExactly)
{
    const tagROIInfo rois[] = {tagROIInfo(0, 0, 320, 200), tagROIInfo(64, 500, 320, 200)};
    const double centres[] = {100.0, 100.5, 57.0, 143.5};
    for (const ChainCase& cc : kChains) {
        for (const tagROIInfo& roi : rois) {
            for (double yc : centres) {
                QuarrinLaserALGO algo(&roi);
                ChainBuffers b;
                b.resize(roi.w, roi.h);
                b.image = renderLine(roi.w, roi.h, flatCentres(roi.w, yc));
                runChain(algo, cc.model, cc.mode, b.image.data(), b);
                ASSERT_EQ(static_cast<int>(b.pts.size()), roi.w);
                int valid = 0;
                for (int c = 0; c < roi.w; ++c) {
                    if (!b.mask[c]) continue;
                    ++valid;
                    EXPECT_EQ(b.pts[c].y, yc + roi.y) << chainName(cc) << " column " << c << " yc " << yc;
                    EXPECT_EQ(b.pts[c].x, c + roi.x) << chainName(cc);
                }
                EXPECT_GE(valid, roi.w - 2) << chainName(cc) << " yc " << yc << " roi.y " << roi.y;
            }
        }
    }
}

// Arbitrary sub-pixel centres: the error is bounded; the worst error per chain is printed.
TEST(ExtractionChain, ArbitraryCentresHaveBoundedError)
{
    const tagROIInfo roi(0, 300, 640, 240);
    const auto truth = wavyCentres(roi.w, 120.0, 40.0, 500.0);
    for (const ChainCase& cc : kChains) {
        QuarrinLaserALGO algo(&roi);
        ChainBuffers b;
        b.resize(roi.w, roi.h);
        LineSpec spec;
        spec.sigma = 2.2;
        b.image = renderLine(roi.w, roi.h, truth, spec);
        runChain(algo, cc.model, cc.mode, b.image.data(), b);
        double worst = 0, sum = 0;
        int valid = 0;
        for (int c = 0; c < roi.w; ++c) {
            if (!b.mask[c]) continue;
            const double e = std::fabs(b.pts[c].y - roi.y - truth[c]);
            worst = std::max(worst, e);
            sum += e;
            ++valid;
        }
        std::printf("[ chain ] %s: %d/%d columns, mean |error| %.4f px, worst %.4f px\n", chainName(cc).c_str(),
                    valid, roi.w, valid ? sum / valid : 0.0, worst);
        RecordProperty(chainName(cc) + " worst error", std::to_string(worst));
        EXPECT_GE(valid, roi.w * 9 / 10) << chainName(cc);
        EXPECT_LT(worst, 0.5) << chainName(cc);
    }
}

// The fast stages stay bit-identical to the scalar references on rendered frames with noise, a second line,
// glare and a region offset, over two consecutive frames (the frame-to-frame preparation of RX12 mode 1).
TEST(ExtractionChain, FastPathBitIdenticalToReference)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    // Every vector level against the same plain reference.
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        SCOPED_TRACE("vector level " + std::to_string(level));
        const tagROIInfo rois[] = {tagROIInfo(0, 0, 400, 300), tagROIInfo(128, 700, 333, 97)};
        for (const ChainCase& cc : kChains) {
            for (const tagROIInfo& roi : rois) {
                QuarrinLaserALGO fast(&roi), slow(&roi);
                ChainBuffers bf, bs;
                bf.resize(roi.w, roi.h);
                bs.resize(roi.w, roi.h);
                for (int frame = 0; frame < 3; ++frame) {
                    LineSpec spec;
                    spec.noise = 5 + frame;
                    spec.ambient = 12;
                    spec.seed = 11 + frame;
                    spec.sigma = 1.5 + 0.5 * frame;
                    auto img = renderLine(roi.w, roi.h, wavyCentres(roi.w, roi.h * 0.45 + frame, roi.h * 0.3, 170.0),
                                          spec);
                    // A second, dimmer line and a saturated glare block.
                    for (int c = 0; c < roi.w; ++c) {
                        for (int r = roi.h * 3 / 4; r < roi.h * 3 / 4 + 3 && r < roi.h; ++r) {
                            uint8_t& px = img[static_cast<size_t>(r) * roi.w + c];
                            px = static_cast<uint8_t>(std::min(255, px + 90));
                        }
                    }
                    for (int r = 0; r < roi.h / 3; ++r)
                        for (int c = roi.w / 2; c < roi.w / 2 + 40; ++c) img[static_cast<size_t>(r) * roi.w + c] = 240;
                    bf.image = img;
                    bs.image = img;
                    runChain(fast, cc.model, cc.mode, bf.image.data(), bf);
                    runReferenceChain(slow, cc.model, cc.mode, bs.image.data(), bs);
                    const std::string where = chainName(cc) + " frame " + std::to_string(frame) + " roi.y " +
                                              std::to_string(roi.y);
                    ASSERT_EQ(bf.pts.size(), bs.pts.size()) << where;
                    for (size_t c = 0; c < bf.pts.size(); ++c) {
                        ASSERT_EQ(bf.pts[c].x, bs.pts[c].x) << where << " column " << c;
                        ASSERT_EQ(bf.pts[c].y, bs.pts[c].y) << where << " column " << c;
                        ASSERT_EQ(bf.mask[c], bs.mask[c]) << where << " column " << c;
                    }
                    EXPECT_EQ(bf.image, bs.image) << where;
                    // Mode 1 keeps no blurred image: RX11 thresholds it in place, so its trimmed image lies
                    // there; RX12 keeps neither its blurred nor its prepared image (the blurred rows become the
                    // next reference frame, which shows in the next frame's images; the one-pass preparation
                    // tests compare both images with the plain steps).
                    if (cc.model != Model::RX13 && cc.mode == 0) {
                        EXPECT_EQ(bf.blurred, bs.blurred) << where;
                    }
                    const bool inPlace = cc.model == Model::RX11 && cc.mode == 1;
                    EXPECT_EQ(inPlace ? bf.blurred : bf.thresholded, bs.thresholded) << where;
                    // The pipeline makes no label image and no screened image: the run screening keeps the labels
                    // of one run at a time and takes the centres from the bands, and no later stage reads either.
                    // What a later stage reads is compared: the trimmed image (above), run counts, peak lists.
                    if (cc.mode == 1 && cc.model != Model::RX13) {
                        EXPECT_EQ(bf.runCount, bs.runCount) << where;
                        EXPECT_EQ(bf.vecMaxIndex, bs.vecMaxIndex) << where;
                        EXPECT_EQ(bf.vecMaxPoint, bs.vecMaxPoint) << where;
                    }
                }
            }
        }
    }
    useCpuLevel(best);
}

namespace {

// A frame with up to three line pieces of random width, brightness, slope and waviness, background light,
// noise, now and then a saturated block and dim columns: runs of every length around the rules' limits,
// several runs per column, lost and found tracks, pieces near the left and right edge.
std::vector<uint8_t> variedFrame(int w, int h, std::mt19937& rng)
{
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::vector<double> acc(static_cast<size_t>(w) * h, uni(0, 30));
    const int pieces = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < pieces; ++p) {
        const int c0 = static_cast<int>(uni(-0.3, 0.7) * w), c1 = c0 + static_cast<int>(uni(0.2, 1.2) * w);
        const double base = uni(0.1, 0.9) * h, slope = uni(-0.3, 0.3), amp = uni(0, 0.15) * h;
        const double period = uni(20, 400), sigma = uni(0.6, 6.0), peak = uni(110, 300);
        for (int c = std::max(0, c0); c < std::min(w, c1); ++c) {
            const double centre = base + slope * (c - c0) + amp * std::sin(6.283185307179586 * c / period);
            const double dim = (rng() % 23 == 0) ? 0.4 : 1.0;
            for (int r = 0; r < h; ++r) {
                const double d = r - centre;
                acc[static_cast<size_t>(r) * w + c] += dim * peak * std::exp(-(d * d) / (2 * sigma * sigma));
            }
        }
    }
    if (rng() % 3 == 0) {
        const int bc = static_cast<int>(rng() % w), br = static_cast<int>(rng() % h);
        const int bw = 1 + static_cast<int>(rng() % 30), bh = 5 + static_cast<int>(rng() % 40);
        for (int r = br; r < std::min(h, br + bh); ++r)
            for (int c = bc; c < std::min(w, bc + bw); ++c) acc[static_cast<size_t>(r) * w + c] = 250;
    }
    const double noise = uni(0, 6);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<uint8_t> img(acc.size());
    for (size_t i = 0; i < acc.size(); ++i)
        img[i] = static_cast<uint8_t>(std::clamp<long>(std::lround(acc[i] + noise * nd(rng)), 0, 255));
    return img;
}

bool samePoints(const std::vector<tagQuarrinLaserPoint2d>& a, const std::vector<tagQuarrinLaserPoint2d>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(a[i])) != 0) return false;
    return true;
}

}  // namespace

// Every line-centre stage and the fine filter give the same bits as their plain references, on frames
// made to exercise the rules' limits, in regions with and without an offset.
TEST(ExtractionChain, StagesMatchTheirPlainReferencesOnVariedFrames)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    // Every vector level against the same plain references, on the same frames.
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        SCOPED_TRACE("vector level " + std::to_string(level));
        std::mt19937 rng(20240611);
        int mismatches = 0;
        // The other levels on fewer frames: their kernels are small, and each frame has every stage.
        for (int trial = 0; trial < (level == best ? 60 : 20) && mismatches < 5; ++trial) {
            const int w = trial % 2 ? 333 : 240, h = trial % 3 ? 150 : 38;
            const tagROIInfo roi(trial % 4 ? 0 : 96, trial % 5 ? 0 : 480, w, h);
            QuarrinLaserALGO algo(&roi);
            const std::vector<uint8_t> raw = variedFrame(w, h, rng);
            std::vector<uint8_t> blurred(raw.size()), thr(raw.size());
            refGaussianBlur(raw.data(), blurred.data(), w, h, 3);
            const std::string where = "trial " + std::to_string(trial);

            std::unique_ptr<bool[]> m1(new bool[w]), m2(new bool[w]);
            std::vector<tagQuarrinLaserPoint2d> p1, p2;
            auto check = [&](const char* stage) {
                const bool same = samePoints(p1, p2) && std::equal(m1.get(), m1.get() + w, m2.get());
                EXPECT_TRUE(same) << stage << " " << where;
                mismatches += !same;
            };
            for (int t : {140, 180}) {
                std::fill(thr.begin(), thr.end(), 0);
                refOtsu2Fixed(t == 140 ? 140 : 20, thr.data(), raw.data(), raw.size());
                algo.Cal2DPoint1(m1.get(), thr.data(), p1, t);
                refCal2DPoint1(roi, m2.get(), thr.data(), p2, t);
                check("Cal2DPoint1");
            }
            for (int t : {70, 30}) {
                algo.Cal2DPoint2(m1.get(), blurred.data(), p1, t);
                refCal2DPoint2(roi, m2.get(), blurred.data(), p2, t);
                check("Cal2DPoint2");
                // The one-pass chain of RX11 mode 0, its buffers dirty.
                std::vector<uint8_t> blurred1(raw.size(), 77);
                std::fill(m1.get(), m1.get() + w, true);
                p1.assign(3, tagQuarrinLaserPoint2d(1, 1));
                algo.Cal2DPoint2Fused(m1.get(), raw.data(), blurred1.data(), p1, t);
                check("Cal2DPoint2Fused");
                EXPECT_EQ(blurred1, blurred) << "Cal2DPoint2Fused blurred image " << where;
            }
            algo.Cal2DPoint3(m1.get(), blurred.data(), p1);
            refCal2DPoint3(roi, m2.get(), blurred.data(), p2);
            check("Cal2DPoint3");
            {
                // The one-pass chain of RX12 mode 0: blur, centres and fused image, on regions whose last band
                // of rows is partial and whose width is no multiple of the column blocks. Its buffers start dirty.
                std::vector<uint8_t> img = raw, blurred1(raw.size(), 77);
                std::fill(m1.get(), m1.get() + w, true);
                p1.assign(3, tagQuarrinLaserPoint2d(1, 1));
                algo.Cal2DPoint3Fused(m1.get(), img.data(), blurred1.data(), p1);
                check("Cal2DPoint3Fused");
                EXPECT_EQ(blurred1, blurred) << "Cal2DPoint3Fused blurred image " << where;
                std::vector<uint8_t> fused = raw;
                for (uint8_t& px : fused) px = static_cast<uint8_t>(px * px / 255);
                EXPECT_EQ(img, fused) << "Cal2DPoint3Fused fused image " << where;
            }

            {
                // The one-pass preparation of RX12 mode 1 against the blur, the frame-to-frame preparation and
                // Otsu3 one after the other, over a first frame and a second one. Its buffers start dirty.
                QuarrinLaserALGO plainAlgo(&roi);
                const std::vector<uint8_t> second = variedFrame(w, h, rng);
                for (const std::vector<uint8_t>* frame : {&raw, &second}) {
                    std::vector<uint8_t> b1(raw.size(), 5), pr1(raw.size(), 6), t1(raw.size(), 7);
                    std::vector<uint8_t> b2(raw.size(), 0), pr2(raw.size(), 0), t2(raw.size(), 0);
                    algo.PrepareOtsu3Fused(frame->data(), b1.data(), pr1.data(), t1.data());
                    plainAlgo.GaussianBlur(frame->data(), b2.data(), 3);
                    plainAlgo.CalcImageBuffer(b2.data(), pr2.data(), true);
                    plainAlgo.Otsu3(t2.data(), nullptr, pr2.data(), h, w, 20);
                    const bool same = b1 == b2 && pr1 == pr2 && t1 == t2;
                    EXPECT_TRUE(same) << "PrepareOtsu3Fused " << where
                                      << (frame == &raw ? " first frame" : " second frame");
                    mismatches += !same;
                }
                algo.CalcImageBuffer(nullptr, nullptr, false);
            }

            for (bool variant2 : {false, true}) {
                std::vector<uint8_t> t(raw.size(), 0), prepared = blurred;
                std::vector<int> flags(raw.size(), 0), runCount(w, 0);
                std::vector<std::vector<int>> vmp, vmi;
                if (variant2)
                    refOtsu3(t.data(), flags.data(), prepared.data(), h, w);
                else
                    refOtsu2Image(t.data(), flags.data(), blurred.data(), h, w, -10);
                std::vector<uint8_t> tPub = t;
                std::vector<int> labelsPub(raw.size(), 5), runCountPub(w, 9);
                std::vector<std::vector<int>> vmpPub, vmiPub;
                refCoarse(runCount.data(), flags.data(), t.data(), vmp, vmi, h, w, variant2);
                // The whole-image coarse filters, label image included.
                if (variant2)
                    algo.coarsefilter2(runCountPub.data(), labelsPub.data(), tPub.data(), vmpPub, vmiPub, h, w);
                else
                    algo.coarsefilter(runCountPub.data(), labelsPub.data(), tPub.data(), vmpPub, vmiPub, h, w);
                EXPECT_TRUE(tPub == t && labelsPub == flags && runCountPub == runCount && vmpPub == vmp &&
                            vmiPub == vmi)
                    << (variant2 ? "coarsefilter2 " : "coarsefilter ") << where;
                std::vector<uint8_t> s1(raw.size(), 9), s2(raw.size(), 9);
                algo.finefilter(s1.data(), t.data(), flags.data(), runCount.data(), vmp, vmi, h, w);
                refFinefilter(s2.data(), t.data(), flags.data(), runCount.data(), vmi, h, w);
                EXPECT_EQ(s1, s2) << "finefilter " << where << (variant2 ? " after coarsefilter2" : "");
                mismatches += s1 != s2;

                // The pipeline's one-call screening from the same thresholded image: the same points, mask,
                // trimmed image, run counts and peak lists as the plain coarse filter, fine filter and centres.
                refCalLineCenter2(m2.get(), s2.data(), p2, h, w, roi);
                std::vector<uint8_t> t1(raw.size(), 0), prepared1 = blurred;
                std::vector<int> runCount1(w, 7);
                std::vector<std::vector<int>> vmp1(w, {1}), vmi1(w, {2});
                if (variant2)
                    refOtsu3(t1.data(), flags.data(), prepared1.data(), h, w);
                else
                    refOtsu2Image(t1.data(), flags.data(), blurred.data(), h, w, -10);
                std::fill(m1.get(), m1.get() + w, true);
                algo.screenRuns(m1.get(), t1.data(), runCount1.data(), vmp1, vmi1, p1, h, w, variant2);
                check(variant2 ? "screenRuns after Otsu3" : "screenRuns");
                EXPECT_TRUE(t1 == t && runCount1 == runCount && vmp1 == vmp && vmi1 == vmi)
                    << "screenRuns intermediates " << where << (variant2 ? " variant 2" : "");
            }
        }
    }
    useCpuLevel(best);
}

// The one-pass RX12 mode-0 chain on every vector path against the plain blur, line centres and contrast
// curve: its column extremes come from the band maxima and minima, two rows at a time, on regions whose row
// count is odd or even, below one band, and whose width is no multiple of the vector lanes. Columns differ in
// background, so a wrong column minimum moves the refinement threshold.
TEST(ExtractionChain, OnePassRX12ChainEqualsThePlainStepsOnEveryPath)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    const int best = useBestCpuLevel();
    const int sizes[][2] = {{333, 150}, {240, 37}, {1920, 64}, {97, 3}, {64, 15}};
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        std::mt19937 rng(77);
        for (int trial = 0; trial < 12; ++trial) {
            const int w = sizes[trial % 5][0], h = sizes[trial % 5][1];
            const tagROIInfo roi(0, trial % 3 ? 0 : 300, w, h);
            QuarrinLaserALGO fast(&roi), plain(&roi);
            std::vector<uint8_t> raw = variedFrame(w, h, rng);
            for (int c = 0; c < w; c += 7)
                for (int r = 0; r < h; ++r) {
                    uint8_t& px = raw[static_cast<size_t>(r) * w + c];
                    px = static_cast<uint8_t>(std::min(255, px + 60));
                }
            std::vector<uint8_t> img1 = raw, img2 = raw, b1(raw.size(), 3), b2(raw.size(), 0);
            std::unique_ptr<bool[]> m1(new bool[w]), m2(new bool[w]);
            std::vector<tagQuarrinLaserPoint2d> p1, p2;
            fast.Cal2DPoint3Fused(m1.get(), img1.data(), b1.data(), p1);
            plain.GaussianBlur(img2.data(), b2.data(), 3);
            plain.Cal2DPoint3(m2.get(), b2.data(), p2);
            plain.CalFuse(img2.data());
            const std::string where = "path " + std::to_string(level) + " trial " + std::to_string(trial);
            EXPECT_TRUE(samePoints(p1, p2) && std::equal(m1.get(), m1.get() + w, m2.get())) << where;
            EXPECT_EQ(b1, b2) << where;
            EXPECT_EQ(img1, img2) << where;
        }
    }
    useCpuLevel(best);
}

// The one-pass RX12 mode-1 preparation on every vector path against the blur, the frame-to-frame preparation
// and Otsu3 one after the other, over a first frame and the ones after it (the prepared rows and their column
// extremes come from one kernel then), with and without glare runs; also without a blurred image (its rows go
// straight into the next reference frame), without a prepared one (thresholded in place) and without both, as
// the pipeline calls it, and with the plain frame-to-frame preparation between frames on the same object.
TEST(ExtractionChain, OnePassRX12PreparationEqualsThePlainStepsOnEveryPath)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    const int best = useBestCpuLevel();
    const int sizes[][2] = {{333, 150}, {240, 37}, {1920, 48}, {97, 3}, {64, 15}};
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        std::mt19937 rng(78);
        for (int trial = 0; trial < 5; ++trial) {
            const int w = sizes[trial][0], h = sizes[trial][1];
            const tagROIInfo roi(0, 0, w, h);
            QuarrinLaserALGO fast(&roi), plain(&roi);
            // Which images the one-pass forms keep: {blurred, prepared}.
            const bool keeps[][2] = {{false, false}, {false, true}, {true, false}};
            std::vector<QuarrinLaserALGO> lean(3, QuarrinLaserALGO(&roi));
            for (int frame = 0; frame < 4; ++frame) {
                const std::vector<uint8_t> raw = variedFrame(w, h, rng);
                std::vector<uint8_t> b1(raw.size(), 5), pr1(raw.size(), 6), t1(raw.size(), 7);
                std::vector<uint8_t> b2(raw.size(), 0), pr2(raw.size(), 0), t2(raw.size(), 0);
                fast.PrepareOtsu3Fused(raw.data(), b1.data(), pr1.data(), t1.data());
                plain.GaussianBlur(raw.data(), b2.data(), 3);
                plain.CalcImageBuffer(b2.data(), pr2.data(), true);
                plain.Otsu3(t2.data(), nullptr, pr2.data(), h, w, 20);
                const std::string where = "path " + std::to_string(level) + " trial " + std::to_string(trial) +
                                          " frame " + std::to_string(frame);
                EXPECT_EQ(b1, b2) << where;
                EXPECT_EQ(pr1, pr2) << where;
                EXPECT_EQ(t1, t2) << where;
                for (int k = 0; k < 3; ++k) {
                    std::vector<uint8_t> b3(raw.size(), 5), pr3(raw.size(), 6), t3(raw.size(), 7);
                    if (frame == 2 && k == 0) {
                        // The plain preparation on the reference frame the lean form left.
                        std::vector<uint8_t> b4(raw.size(), 0);
                        lean[k].GaussianBlur(raw.data(), b4.data(), 3);
                        lean[k].CalcImageBuffer(b4.data(), pr3.data(), true);
                        lean[k].Otsu3(t3.data(), nullptr, pr3.data(), h, w, 20);
                    } else {
                        lean[k].PrepareOtsu3Fused(raw.data(), keeps[k][0] ? b3.data() : nullptr,
                                                  keeps[k][1] ? pr3.data() : nullptr, t3.data());
                    }
                    const std::string form =
                        where + " keeps " + std::to_string(keeps[k][0]) + std::to_string(keeps[k][1]);
                    EXPECT_EQ(t3, t2) << form;
                    if (keeps[k][0]) {
                        EXPECT_EQ(b3, b2) << form;
                    }
                    if (keeps[k][1]) {
                        EXPECT_EQ(pr3, pr2) << form;
                    }
                }
            }
        }
    }
    useCpuLevel(best);
}

// Saturated spots far from the line, in the columns the line crosses, placed against the 16-row bands the
// one-pass chain keeps: a spot ending on a band's last row, the next band dark, the next spot starting on the
// band after it (two runs that must stay two), single bright rows at a band's first and last row, and spots
// inside a band. The one-pass chain must give the plain steps' bits on every path.
TEST(ExtractionChain, OnePassRX12ChainOnGlintsAgainstItsRowBands)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        std::mt19937 rng(91);
        for (int trial = 0; trial < 6; ++trial) {
            const int w = trial % 2 ? 333 : 130, h = trial % 3 ? 150 : 97;
            const tagROIInfo roi(0, 0, w, h);
            QuarrinLaserALGO fast(&roi), plain(&roi);
            std::vector<uint8_t> raw = variedFrame(w, h, rng);
            auto spot = [&](int c, int r0, int rows) {
                for (int r = std::max(0, r0); r < std::min(h, r0 + rows); ++r)
                    for (int k = c; k < std::min(w, c + 2); ++k) raw[static_cast<size_t>(r) * w + k] = 255;
            };
            for (int c = 1; c < w - 2; c += 3) {
                const int band = 16 * static_cast<int>(rng() % static_cast<unsigned>(h / 16));
                switch ((c / 3) % 4) {
                case 0:  // a run ending on a band's last row; the next band dark; a run from the band after
                    spot(c, band + 13, 3);
                    spot(c, band + 32, 3);
                    break;
                case 1:  // one row at a band's first row, another at a band's last row
                    spot(c, band, 1);
                    spot(c, band + 47, 1);
                    break;
                case 2:
                    spot(c, band + 5, 4);
                    break;
                default:
                    break;
                }
            }
            std::vector<uint8_t> img1 = raw, img2 = raw, b1(raw.size(), 3), b2(raw.size(), 0);
            std::unique_ptr<bool[]> m1(new bool[w]), m2(new bool[w]);
            std::vector<tagQuarrinLaserPoint2d> p1, p2;
            fast.Cal2DPoint3Fused(m1.get(), img1.data(), b1.data(), p1);
            plain.GaussianBlur(img2.data(), b2.data(), 3);
            plain.Cal2DPoint3(m2.get(), b2.data(), p2);
            const std::string where = "path " + std::to_string(level) + " trial " + std::to_string(trial);
            EXPECT_TRUE(samePoints(p1, p2) && std::equal(m1.get(), m1.get() + w, m2.get())) << where;
        }
    }
    useCpuLevel(best);
}

// Columns whose bright rows span about 64 rows, where a column's walk changes from one read into registers
// to runs gathered in 64-row chunks: two spots whose outer rows lie 62 to 66 rows apart, a ramp whose one
// peak is its last row but one, a ramp with a peak every 5 rows, bright for 62 to 66 and 128 rows (one run
// over two chunks), and spots in bands with a dark band between. A dark column between them turns the
// tracking off, so each kind is both searched and refined. Plain and one-pass chains give the plain
// reference's bits on every path.
TEST(ExtractionChain, RX12ColumnsSpanningAboutSixtyFourRows)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    const int w = 96, h = 180;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h, 10);
    auto px = [&](int r, int c) -> uint8_t& { return img[static_cast<size_t>(r) * w + c]; };
    const int spans[] = {62, 63, 64, 65, 66, 128};
    for (int c = 1; c < w; c += 2) {
        const int j = c / 2, span = spans[(j / 2) % 6], top = 8 + j % 3;
        switch ((j / 12) % 4) {
        case 0:  // two spots, top and bottom rows span apart
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = k == 1 ? 250 : 190;
                px(top + k, c) = v;
                px(top + span - 3 + k, c) = v;
            }
            break;
        case 1:  // a rising ramp, its one peak on its last row but one
            for (int k = 0; k < span; ++k) px(top + k, c) = static_cast<uint8_t>(120 + k);
            px(top + span - 1, c) = static_cast<uint8_t>(120 + span - 3);
            break;
        case 2:  // a peak every 5 rows
            for (int k = 0; k < span; ++k) px(top + k, c) = static_cast<uint8_t>(200 + 10 * (k % 5 == 2) - 8 * (k % 5 == 0));
            break;
        default:  // spots in bands with a dark band between, then a run across a band edge
            px(top + 2, c) = 240;
            px(top + 35, c) = 240;
            for (int k = 0; k < 9; ++k) px(44 + k, c) = static_cast<uint8_t>(230 - 6 * std::abs(k - 4));
            break;
        }
    }
    const int best = useBestCpuLevel();
    for (int level = best; level >= 0; --level) {
        ASSERT_EQ(useCpuLevel(level), level);
        for (int y : {0, 300}) {
            const tagROIInfo roi(0, y, w, h);
            const std::string where = "path " + std::to_string(level) + " region y " + std::to_string(y);
            std::unique_ptr<bool[]> m1(new bool[w]), m2(new bool[w]);
            std::vector<tagQuarrinLaserPoint2d> p1, p2;
            QuarrinLaserALGO algo(&roi);
            algo.Cal2DPoint3(m1.get(), img.data(), p1);
            refCal2DPoint3(roi, m2.get(), img.data(), p2);
            EXPECT_TRUE(samePoints(p1, p2) && std::equal(m1.get(), m1.get() + w, m2.get())) << "plain " << where;

            std::vector<uint8_t> raw = img, blurred(img.size(), 0), b1(img.size(), 3);
            refGaussianBlur(img.data(), blurred.data(), w, h, 3);
            refCal2DPoint3(roi, m2.get(), blurred.data(), p2);
            std::fill(m1.get(), m1.get() + w, true);
            algo.Cal2DPoint3Fused(m1.get(), raw.data(), b1.data(), p1);
            EXPECT_TRUE(samePoints(p1, p2) && std::equal(m1.get(), m1.get() + w, m2.get())) << "one pass " << where;
        }
    }
    useCpuLevel(best);
}

// RX11 mode 1 under a dimmer second line: its one global threshold keeps both lines, and the fine filter
// starts only from columns with exactly one run. With the second line in every column nothing starts the
// line, so the frame gives no point at all; one column without it is enough, and from there the line is
// followed through every column that holds both.
TEST(ExtractionChain, RX11ScreeningStartsOnlyWhereAColumnHasOneRun)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread: nothing for ThreadSanitizer to look at";
#endif
    const int w = 160, h = 80;
    struct Case {
        const char* what;
        int gapFrom, gapTo;  // columns [gapFrom, gapTo) without the second line
        bool found;
    };
    const Case cases[] = {{"second line in every column", 0, 0, false},
                          {"five columns in the middle without it", 78, 83, true},
                          {"five columns at the left edge without it", 0, 5, true},
                          {"one column without it", 80, 81, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LineSpec main;
        main.ambient = 12;
        // Sloping: the neighbour's row soon leaves the line, so only the peak-row candidates follow it.
        std::vector<double> centre(w);
        for (int c = 0; c < w; ++c) centre[c] = 22.0 + 0.1 * c;
        std::vector<uint8_t> img = renderLine(w, h, centre, main);
        LineSpec dim;
        dim.peak = 110;
        std::vector<double> second = flatCentres(w, 60.0);
        for (int c = k.gapFrom; c < k.gapTo; ++c) second[c] = -1;
        const std::vector<uint8_t> add = renderLine(w, h, second, dim);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(std::min(255, img[i] + add[i]));

        const tagROIInfo roi(0, 0, w, h);
        QuarrinLaserALGO algo(&roi);
        ChainBuffers b;
        b.resize(w, h);
        b.image = img;
        runChain(algo, Model::RX11, 1, b.image.data(), b);
        ASSERT_EQ(static_cast<int>(b.pts.size()), w);
        for (int c = 0; c < w; ++c) {
            if (c == 0 || c == w - 1 || !k.found) {
                EXPECT_FALSE(b.mask[c]) << "column " << c;
                continue;
            }
            ASSERT_TRUE(b.mask[c]) << "column " << c;
            EXPECT_NEAR(b.pts[c].y, centre[c], 0.5) << "column " << c;
        }
    }
}
