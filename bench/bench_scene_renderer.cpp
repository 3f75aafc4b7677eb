// The simulated sensor's image source, with every effect at its default strength: one frame per iteration,
// as continuous acquisition asks for them. A device must render a full frame well within its frame time.
#include "SceneRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

const char* const kNames[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};

void renderFrames(benchmark::State& state, int model, int width, int height, int scene, int gamma = 100) {
    qcam::SceneFrameGenerator generator(kNames[model]);
    qcam::FrameRequest request;
    request.width = width;
    request.height = height;
    request.roiY = (1200 - height) / 2;
    request.mirrorHorizontal = request.mirrorVertical = true;
    request.analogGain = model == 1 ? 1.25f : 16.0f;
    request.laserPower = 1.0;
    request.scene = scene;
    request.gamma = gamma;
    std::vector<unsigned char> image(size_t(width) * size_t(height));
    qcam::FrameTruth truth;
    for (auto _ : state) {
        generator.render(request, image.data(), &truth);
        benchmark::DoNotOptimize(image.data());
        ++request.frameIndex;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(image.size()));
}

// A full frame and a 1920 x 256 region of the same motion, one after the other on the same core, so that both
// see the same machine: the region's time against the full frame's is the "region_ratio" counter. The second
// argument is the region's top row: 472 holds the line, 0 lies above it.
void BM_MovingScene_FullAndRoiAlternated(benchmark::State& state) {
    const int model = int(state.range(0));
    const int top = int(state.range(1));
    qcam::SceneFrameGenerator fullGenerator(kNames[model]), roiGenerator(kNames[model]);
    qcam::FrameRequest full;
    full.mirrorHorizontal = full.mirrorVertical = true;
    full.analogGain = model == 1 ? 1.25f : 16.0f;
    full.laserPower = 1.0;
    qcam::FrameRequest roi = full;
    roi.height = 256;
    roi.roiY = top;
    std::vector<unsigned char> fullImage(1920 * 1200), roiImage(1920 * 256);
    qcam::FrameTruth truth;
    double fullSeconds = 0.0, roiSeconds = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fullGenerator.render(full, fullImage.data(), &truth);
        const auto t1 = Clock::now();
        roiGenerator.render(roi, roiImage.data(), &truth);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(fullImage.data());
        benchmark::DoNotOptimize(roiImage.data());
        fullSeconds += std::chrono::duration<double>(t1 - t0).count();
        roiSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++full.frameIndex;
        ++roi.frameIndex;
    }
    const double n = double(state.iterations());
    state.counters["full_ms"] = 1e3 * fullSeconds / n;
    state.counters["roi_ms"] = 1e3 * roiSeconds / n;
    state.counters["region_ratio"] = fullSeconds > 0.0 ? roiSeconds / fullSeconds : 0.0;
}

void BM_MovingScene_FullFrame(benchmark::State& state) { renderFrames(state, int(state.range(0)), 1920, 1200, 0); }
void BM_MovingScene_Roi1920x256(benchmark::State& state) { renderFrames(state, int(state.range(0)), 1920, 256, 0); }
void BM_MovingScene_Roi64x32(benchmark::State& state) { renderFrames(state, int(state.range(0)), 64, 32, 0); }
// Every scene on the RX13, whose long range makes the widest lines.
void BM_Scene_FullFrame(benchmark::State& state) { renderFrames(state, 2, 1920, 1200, int(state.range(0))); }
// RX12 in algorithm mode 0 runs its camera at gamma 50: the tone curve on every pixel.
void BM_Gamma50_FullFrame(benchmark::State& state) { renderFrames(state, 1, 1920, 1200, int(state.range(0)), 50); }

BENCHMARK(BM_MovingScene_FullAndRoiAlternated)->ArgsProduct({{0, 1, 2}, {472, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingScene_FullFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingScene_Roi1920x256)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingScene_Roi64x32)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scene_FullFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gamma50_FullFrame)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
