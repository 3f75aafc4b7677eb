// The sensor's drawing of a region: the same pixels as the full frame's window, also where the charge of
// saturated pixels outside the region spills into it.
#include "SceneRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using qcam::FrameRequest;
using qcam::SceneFrameGenerator;

// Strong glints on the shiny part: columns saturate over long runs and bloom.
FrameRequest glaringFrame(bool mirror) {
    FrameRequest r;
    r.mirrorHorizontal = r.mirrorVertical = mirror;
    r.analogGain = 16.0f;
    r.exposureUs = 3000.0;
    r.laserPower = 2.0;
    r.scene = SceneFrameGenerator::kShinyPart;
    r.frameIndex = 40;
    r.noiseSeed = 9;
    return r;
}

// Thin bands cut through the saturated runs at every height: rows that are bright only by the charge spilled
// from rows outside the band must still show it.
TEST(SceneRendererSensor, BandsShowTheFullFramesPixelsAcrossBloomingRuns) {
    for (bool mirror : {true, false}) {
        SceneFrameGenerator fullGen("R07A1XJ0001"), bandGen("R07A1XJ0001");
        const FrameRequest full = glaringFrame(mirror);
        std::vector<unsigned char> a(size_t(full.width) * size_t(full.height));
        fullGen.render(full, a.data(), nullptr);
        // The rows the saturated runs cover, and that they are long enough to bloom.
        int top = full.height, bottom = -1, longest = 0;
        for (int i = 0; i < full.width; ++i) {
            int run = 0;
            for (int j = 0; j < full.height; ++j) {
                run = a[size_t(j) * size_t(full.width) + size_t(i)] == 255 ? run + 1 : 0;
                longest = std::max(longest, run);
                if (run > 0) {
                    top = std::min(top, j);
                    bottom = std::max(bottom, j);
                }
            }
        }
        ASSERT_GE(longest, 8) << "no column blooms";
        int bands = 0, differing = 0;
        for (int y = std::max(0, top - 16); y <= std::min(full.height - 6, bottom); y += 5) {
            FrameRequest band = full;
            band.roiY = y;
            band.height = std::min(6, full.height - y);
            std::vector<unsigned char> b(size_t(band.width) * size_t(band.height));
            bandGen.render(band, b.data(), nullptr);
            ++bands;
            for (int j = 0; j < band.height; ++j)
                differing += !std::equal(b.begin() + long(j) * band.width, b.begin() + long(j + 1) * band.width,
                                         a.begin() + long(j + y) * full.width);
        }
        EXPECT_GT(bands, 5);
        EXPECT_EQ(differing, 0) << "rows of the bands unlike the full frame's, mirror " << mirror;
    }
}

// A static scene's light is worked out once and drawn again while nothing it depends on changes: after each
// change, one after the other, the image is the one a generator that never drew the scene before gives.
TEST(SceneRendererSensor, AStaticScenesLightFollowsEveryChange) {
    FrameRequest r;
    r.mirrorHorizontal = r.mirrorVertical = true;
    r.analogGain = 16.0f;
    r.laserPower = 1.0;
    r.scene = SceneFrameGenerator::kInsideCorner;
    r.frameIndex = 3;
    const struct {
        const char* change;
        void (*apply)(FrameRequest*);
    } kChanges[] = {
        {"nothing", [](FrameRequest*) {}},
        {"exposure", [](FrameRequest* q) { q->exposureUs = 1700.0; }},
        {"gain", [](FrameRequest* q) { q->analogGain = 9.0f; }},
        {"laser level", [](FrameRequest* q) { q->laserPower = 2.0; }},
        {"speckle", [](FrameRequest* q) { q->simulation.effects.speckle = 0.4; }},
        {"noise", [](FrameRequest* q) { q->simulation.effects.noise = 6.0; }},
        {"materials", [](FrameRequest* q) { q->simulation.effects.materials = 0.0; }},
        {"defocus", [](FrameRequest* q) { q->simulation.effects.defocus = 0.0; }},
        {"region across", [](FrameRequest* q) { q->roiX = 300, q->width = 900; }},
        {"region moved across", [](FrameRequest* q) { q->roiX = 700; }},
        {"region along", [](FrameRequest* q) { q->roiY = 500, q->height = 300; }},
        {"mirroring", [](FrameRequest* q) { q->mirrorHorizontal = false; }},
        {"scene", [](FrameRequest* q) { q->scene = SceneFrameGenerator::kGaugeBlock; }},
        {"calibration", [](FrameRequest* q) { q->simulation.calibrationError.cameraMatrix[5] = 3.0; }},
        {"to the painted belt", [](FrameRequest* q) { q->scene = SceneFrameGenerator::kStrips; }},
        {"paint", [](FrameRequest* q) { q->simulation.effects.materials = 1.0; }},
        {"gamma", [](FrameRequest* q) { q->gamma = 60; }},
        {"contrast", [](FrameRequest* q) { q->contrast = 130; }},
        {"tone curve left out", [](FrameRequest* q) { q->lutMode = 1; }},
        {"hot pixels", [](FrameRequest* q) { q->simulation.effects.hotPixels = 8.0; }},
        {"sensor size", [](FrameRequest* q) { q->sensorWidth = 1600; }},
    };
    SceneFrameGenerator kept("R07A1XL0001");
    for (const auto& c : kChanges) {
        c.apply(&r);
        SceneFrameGenerator fresh("R07A1XL0001");
        std::vector<unsigned char> a(size_t(r.width) * size_t(r.height)), b(a.size());
        fresh.render(r, b.data(), nullptr);
        // Frames alike in a row: the first after the change, then the light is kept and drawn again.
        for (int frame = 0; frame < 3; ++frame) {
            kept.render(r, a.data(), nullptr);
            EXPECT_TRUE(a == b) << "frame " << frame << " after a change of " << c.change;
        }
    }
}

// Hot pixels under the line's light add their dark signal there as they do in the dark, and change no other
// pixel.
TEST(SceneRendererSensor, HotPixelsShowUnderTheLine) {
    FrameRequest r;
    r.analogGain = 16.0f;
    r.scene = SceneFrameGenerator::kBareFloor;
    r.frameIndex = 5;
    auto frame = [&](double laser, double hot) {
        SceneFrameGenerator g("R07A1XL0001");
        FrameRequest q = r;
        q.laserPower = laser;
        q.simulation.effects.hotPixels = hot;
        std::vector<unsigned char> img(size_t(q.width) * size_t(q.height));
        g.render(q, img.data(), nullptr);
        return img;
    };
    const std::vector<unsigned char> lit = frame(1.0, 0.0), litHot = frame(1.0, qcam::kMaxEffect);
    const std::vector<unsigned char> dark = frame(0.0, 0.0), darkHot = frame(0.0, qcam::kMaxEffect);
    int hotUnderLine = 0, brighter = 0, elsewhere = 0;
    for (size_t k = 0; k < lit.size(); ++k) {
        const bool hot = darkHot[k] != dark[k];
        if (!hot) {
            elsewhere += litHot[k] != lit[k];
            continue;
        }
        if (lit[k] < dark[k] + 4 || lit[k] > 250) continue;
        ++hotUnderLine;
        brighter += litHot[k] > lit[k];
    }
    EXPECT_EQ(elsewhere, 0) << "pixels changed by hot pixels that are not hot";
    ASSERT_GE(hotUnderLine, 3) << "too few hot pixels under the line to tell";
    EXPECT_EQ(brighter, hotUnderLine);
}

} // namespace
