#include "extraction_support.h"

#include <gtest/gtest.h>

#include <cstdio>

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
                auto img = renderLine(roi.w, roi.h, wavyCentres(roi.w, roi.h * 0.45 + frame, roi.h * 0.3, 170.0), spec);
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
                if (cc.model != Model::RX13) {
                    EXPECT_EQ(bf.blurred, bs.blurred) << where;
                }
                EXPECT_EQ(bf.thresholded, bs.thresholded) << where;
                if (cc.mode == 1 && cc.model != Model::RX13) {
                    EXPECT_EQ(bf.prepared, bs.prepared) << where;
                    EXPECT_EQ(bf.flags, bs.flags) << where;
                    EXPECT_EQ(bf.runCount, bs.runCount) << where;
                    EXPECT_EQ(bf.vecMaxIndex, bs.vecMaxIndex) << where;
                    EXPECT_EQ(bf.vecMaxPoint, bs.vecMaxPoint) << where;
                    EXPECT_EQ(bf.screened, bs.screened) << where;
                }
            }
        }
    }
}
