#include "extraction_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace extraction;

// In continuous mode with two exposures the capture thread merges (and, for raw images, fuses) on the
// model's extraction object while the compute thread runs the pipeline on it. Each side must get exactly
// what it gets alone; under ThreadSanitizer any shared scratch shows as a race.
TEST(ExtractionThreads, CaptureSideOperationsBesideAPipelineOnOneObject)
{
    const tagROIInfo roi(0, 0, 320, 200);
    const size_t n = static_cast<size_t>(roi.w) * roi.h;
    LineSpec spec;
    spec.noise = 4;
    spec.ambient = 15;
    std::vector<uint8_t> shortExposure = renderLine(roi.w, roi.h, wavyCentres(roi.w, 90, 40, 150), spec);
    spec.peak = 400;  // saturated in places
    spec.seed = 2;
    const std::vector<uint8_t> longExposure = renderLine(roi.w, roi.h, wavyCentres(roi.w, 90, 40, 150), spec);
    for (int c = 0; c < roi.w; c += 7) shortExposure[static_cast<size_t>(c % roi.h) * roi.w + c] = 255;

    const struct {
        Model model;
        int mode;
    } chains[] = {{Model::RX12, 1}, {Model::RX11, 1}, {Model::RX11, 0}, {Model::RX13, 0}};

    // Each side alone, on objects of its own.
    std::vector<uint8_t> merged(n), fused(n);
    std::vector<std::vector<tagQuarrinLaserPoint2d>> points;
    {
        QuarrinLaserALGO alone(&roi);
        alone.MergeImg(shortExposure.data(), longExposure.data(), merged.data());
        fused = merged;
        alone.CalFuse(fused.data());
        for (const auto& ch : chains) {
            QuarrinLaserALGO own(&roi);
            ChainBuffers b;
            b.resize(roi.w, roi.h);
            b.image = longExposure;
            runChain(own, ch.model, ch.mode, b.image.data(), b);
            points.push_back(b.pts);
        }
    }

    QuarrinLaserALGO shared(&roi);
    std::atomic<int> ready{0};
    std::atomic<bool> pipelineDone{false};
    std::atomic<int> badMerges{0}, badFuses{0}, badProfiles{0}, merges{0};
    const int rounds = 12;
    std::thread capture([&] {
        std::vector<uint8_t> out(n), raw(n);
        ++ready;
        while (ready.load() < 2) {
        }
        // At least as long as the pipeline runs.
        for (int i = 0; i < 4 * rounds || !pipelineDone.load(); ++i) {
            shared.MergeImg(shortExposure.data(), longExposure.data(), out.data());
            badMerges += out != merged;
            raw = out;
            shared.CalFuse(raw.data());
            badFuses += raw != fused;
            ++merges;
        }
    });
    std::thread compute([&] {
        ChainBuffers b;
        b.resize(roi.w, roi.h);
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < rounds; ++i) {
            for (size_t k = 0; k < sizeof(chains) / sizeof(chains[0]); ++k) {
                b.image = longExposure;
                runChain(shared, chains[k].model, chains[k].mode, b.image.data(), b);
                const std::vector<tagQuarrinLaserPoint2d>& p = b.pts;
                bool same = p.size() == points[k].size();
                for (size_t c = 0; same && c < p.size(); ++c) same = p[c].x == points[k][c].x && p[c].y == points[k][c].y;
                badProfiles += !same;
            }
        }
        pipelineDone = true;
    });
    capture.join();
    compute.join();
    EXPECT_EQ(badMerges.load(), 0) << "of " << merges.load();
    EXPECT_EQ(badFuses.load(), 0) << "of " << merges.load();
    EXPECT_EQ(badProfiles.load(), 0) << "of " << rounds * 4;
}
