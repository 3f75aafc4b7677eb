// Line-extraction chains of every model and algorithm mode, full frame and a 1920 x 256 region,
// each beside the plain scalar reference of the same chain; prints the speed-up at the end.
#include "BenchLevel.h"
#include "CpuLevel.h"
#include "extraction_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

using namespace extraction;

namespace {

// The benchmark's line; quiet: a darker, less noisy frame, on which a histogram's background is narrower.
const std::vector<uint8_t>& frame(int w, int h, bool quiet = false)
{
    // Rendered frames are cached per (width, height, quiet), so each kind is drawn once per
    // process however many benchmarks ask for it; a std::map never moves its nodes, so the
    // reference returned here stays valid after later insertions.
    static std::map<std::tuple<int, int, bool>, std::vector<uint8_t>> cache;
    auto it = cache.find({w, h, quiet});
    if (it != cache.end()) return it->second;
    LineSpec spec;
    spec.sigma = 2.0;
    // The quiet frame differs in four inputs: noise 3 instead of 4, ambient 12 instead of 15, seed
    // 11 instead of 5, and a wave amplitude of 0.2 h instead of 0.3 h (for h = 1200, 240 instead
    // of 360 rows about the centre row 600).
    spec.noise = quiet ? 3.0 : 4.0;
    spec.ambient = quiet ? 12.0 : 15.0;
    spec.seed = quiet ? 11 : 5;
    auto img = renderLine(w, h, wavyCentres(w, h * 0.5, h * (quiet ? 0.2 : 0.3), 700.0), spec);
    // emplace returns (iterator, inserted), and first->second is the vector now stored in the
    // cache, not the moved-from local.
    return cache.emplace(std::make_tuple(w, h, quiet), std::move(img)).first->second;
}

// Buffers and the algorithm object are built once, outside the timed loop, so fast and reference
// runs differ only in the chain called; range(0) is the image height (1200 or 256, as registered
// in main).
void runOne(benchmark::State& state, Model m, int mode, bool reference)
{
    const int w = 1920, h = static_cast<int>(state.range(0));
    tagROIInfo roi(0, 0, w, h);
    QuarrinLaserALGO algo(&roi);
    ChainBuffers b;
    b.resize(w, h);
    const auto& src = frame(w, h);
    // A copy, because the cached frame is shared by every benchmark and one chain writes its input
    // image.
    b.image = src;
    // Only this chain changes the camera image (contrast curve in place): restore it every time.
    const bool restore = m == Model::RX12 && mode == 0;
    for (auto _ : state) {
        // The restore sits inside the timed region, so both the fast and the reference timing of
        // that chain carry the same copy.
        if (restore) std::memcpy(b.image.data(), src.data(), src.size());
        if (reference)
            runReferenceChain(algo, m, mode, b.image.data(), b);
        else
            runChain(algo, m, mode, b.image.data(), b);
        // Keeping the points and forcing memory writes stops the compiler from dropping a chain
        // whose results are never read.
        benchmark::DoNotOptimize(b.pts.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides the iteration count by the elapsed seconds, giving profiles per second.
    state.counters["profiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// Times the 3-tap blur alone, against refGaussianBlur; the source is only read, so nothing is
// restored between iterations.
void blurStage(benchmark::State& state, bool reference)
{
    const int w = 1920, h = static_cast<int>(state.range(0));
    tagROIInfo roi(0, 0, w, h);
    QuarrinLaserALGO algo(&roi);
    const auto& src = frame(w, h);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        if (reference)
            refGaussianBlur(src.data(), dst.data(), w, h, 3);
        else
            algo.GaussianBlur(src.data(), dst.data(), 3);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// Stages of the mode-1 chains, each on the output of the stage before (inputs restored every time).
void stage(benchmark::State& state, int which)
{
    const int w = 1920, h = static_cast<int>(state.range(0));
    tagROIInfo roi(0, 0, w, h);
    QuarrinLaserALGO algo(&roi);
    ChainBuffers b;
    b.resize(w, h);
    b.image = frame(w, h);
    // Stages 2 (coarsefilter2) and 4 (Otsu3) use the RX12 chain's buffers; every other stage uses
    // RX11's.
    const Model m = (which == 2 || which == 4) ? Model::RX12 : Model::RX11;
    // Two full chain runs fill b's buffers (flags, run counts, maxima, screened image, mask,
    // points) with what a chain leaves after a previous frame, before any stage is timed on them.
    runChain(algo, m, 1, b.image.data(), b);
    runChain(algo, m, 1, b.image.data(), b);
    // Inputs of each stage, as the chain left them.
    algo.GaussianBlur(b.image.data(), b.blurred.data(), 3);
    // thrIn and flagsIn hold the thresholded image as the model's Otsu step produced it; cases 1
    // and 2 copy thrIn back each iteration, since those filters work on b.thresholded in place.
    std::vector<uint8_t> thrIn(b.thresholded.size());
    std::vector<int> flagsIn(b.flags.size());
    if (m == Model::RX11) {
        algo.Otsu2(thrIn.data(), flagsIn.data(), b.blurred.data(), h, w, -10);
    } else {
        algo.CalcImageBuffer(b.blurred.data(), b.prepared.data(), true);
        // Otsu3 is given a copy, so b.prepared keeps what CalcImageBuffer produced; that is saved
        // below as the input of case 4.
        std::vector<uint8_t> prep = b.prepared;
        algo.Otsu3(thrIn.data(), flagsIn.data(), prep.data(), h, w, 20);
    }
    std::vector<uint8_t> prepared = b.prepared;
    for (auto _ : state) {
        switch (which) {
        case 0:
            algo.Otsu2(b.thresholded.data(), b.flags.data(), b.blurred.data(), h, w, -10);
            break;
        case 1:
            // The copy of the whole 1920 x h buffer is excluded from the time, so only the filter
            // itself is measured.
            state.PauseTiming();
            b.thresholded = thrIn;
            state.ResumeTiming();
            algo.coarsefilter(b.runCount.data(), b.flags.data(), b.thresholded.data(), b.vecMaxPoint, b.vecMaxIndex,
                              h, w);
            break;
        case 2:
            state.PauseTiming();
            b.thresholded = thrIn;
            state.ResumeTiming();
            algo.coarsefilter2(b.runCount.data(), b.flags.data(), b.thresholded.data(), b.vecMaxPoint,
                               b.vecMaxIndex, h, w);
            break;
        // Cases 0, 3, 5 and 6 restore nothing: each call starts from the buffers as set up above
        // or as the previous iteration left them.
        case 3:
            algo.finefilter(b.screened.data(), b.thresholded.data(), b.flags.data(), b.runCount.data(),
                            b.vecMaxPoint, b.vecMaxIndex, h, w);
            break;
        case 4:
            state.PauseTiming();
            b.prepared = prepared;
            state.ResumeTiming();
            algo.Otsu3(b.thresholded.data(), b.flags.data(), b.prepared.data(), h, w, 20);
            break;
        case 5:
            algo.CalLineCenter2(b.mask.get(), b.screened.data(), b.pts, 0, 0, h, w);
            break;
        case 6:
            algo.CalcImageBuffer(b.blurred.data(), b.prepared.data(), true);
            break;
        }
        benchmark::ClobberMemory();
    }
}

// The preparation of the mode-1 chains on one vector level: the 3-tap blur (0), the blur counting its
// histogram (1, RX11), the one-pass frame-to-frame preparation with Otsu3 (2, RX12, on a steady frame).
// args: kernel, image height, level, frame (0 frame(), 1 the quiet frame).
void mode1Kernel(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const int w = 1920, h = static_cast<int>(state.range(1));
    // Argument 2 is the vector level wanted; BenchLevel decides whether this run can go ahead, and
    // when it cannot, the function returns before the loop.
    const auto wanted = static_cast<qlcpu::CpuLevel>(state.range(2));
    const BenchLevel level(state, wanted);
    if (!level.ok()) return;
    tagROIInfo roi(0, 0, w, h);
    QuarrinLaserALGO algo(&roi);
    const auto& src = frame(w, h, state.range(3) != 0);
    std::vector<uint8_t> blurred(src.size()), prepared(src.size()), thr(src.size());
    // 256 counts, one per grey level; kernel 1 clears them inside the timed loop before each call,
    // so its time includes that reset.
    int64_t hist[256];
    for (auto _ : state) {
        if (which == 0) {
            algo.GaussianBlur(src.data(), blurred.data(), 3);
        } else if (which == 1) {
            std::fill(hist, hist + 256, 0);
            algo.GaussianBlur3Counted(src.data(), blurred.data(), hist);
        } else {
            algo.PrepareOtsu3Fused(src.data(), blurred.data(), prepared.data(), thr.data());
        }
        benchmark::DoNotOptimize(blurred.data());
        benchmark::DoNotOptimize(thr.data());
        benchmark::ClobberMemory();
    }
}

// Remembers each run's time so the speed-up of fast over reference can be printed at the end.
class SpeedupReporter : public benchmark::ConsoleReporter {
public:
    // Benchmark name to time per iteration in the run's own unit (milliseconds for every pair in
    // the table).
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregate rows are skipped; only plain iteration runs feed the table.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // 3 models x 2 modes x fast/reference x 2 heights gives 24 chain benchmarks, named
    // base/fast/1200, base/reference/256 and so on, which the table below looks up.
    const Model models[] = {Model::RX11, Model::RX12, Model::RX13};
    std::vector<std::string> pairs;
    for (Model m : models) {
        for (int mode : {0, 1}) {
            const std::string base = std::string(modelName(m)) + "_mode" + std::to_string(mode);
            for (bool ref : {false, true}) {
                const std::string name = base + (ref ? "/reference" : "/fast");
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { runOne(s, m, mode, ref); })
                    ->Arg(1200)
                    ->Arg(256)
                    ->Unit(benchmark::kMillisecond);
            }
            pairs.push_back(base);
        }
    }
    benchmark::RegisterBenchmark("GaussianBlur3/fast", [](benchmark::State& s) { blurStage(s, false); })
        ->Arg(1200)
        ->Arg(256)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GaussianBlur3/reference", [](benchmark::State& s) { blurStage(s, true); })
        ->Arg(1200)
        ->Arg(256)
        ->Unit(benchmark::kMillisecond);
    pairs.push_back("GaussianBlur3");
    const char* stages[] = {"Stage_Otsu2Image", "Stage_coarsefilter", "Stage_coarsefilter2", "Stage_finefilter",
                            "Stage_Otsu3",      "Stage_CalLineCenter2", "Stage_CalcImageBuffer"};
    // The seven stage names follow the case numbers 0 to 6 of stage(); they run on the full frame
    // only and have no reference, so they are not in pairs.
    for (int i = 0; i < 7; ++i)
        benchmark::RegisterBenchmark(stages[i], [i](benchmark::State& s) { stage(s, i); })
            ->Arg(1200)
            ->Unit(benchmark::kMillisecond);

    // ArgsProduct runs every combination: 3 kernels x 2 heights x 4 levels x 2 frames = 48 runs.
    benchmark::RegisterBenchmark("Mode1Kernel", mode1Kernel)
        ->ArgsProduct({{0, 1, 2}, {1200, 256}, {3, 2, 1, 0}, {0, 1}})
        ->ArgNames({"kernel", "h", "level", "frame"})
        ->Unit(benchmark::kMicrosecond);

    // Flags such as a filter are parsed after registration, so filtered-out pairs simply have no
    // entry in rep.ns.
    benchmark::Initialize(&argc, argv);
    SpeedupReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\n%-16s %8s %12s %12s %9s\n", "chain", "rows", "fast ms", "ref ms", "speed-up");
    for (const std::string& p : pairs) {
        for (int rows : {1200, 256}) {
            const std::string suffix = "/" + std::to_string(rows);
            // A pair is printed only when both sides ran; the speed-up is reference over fast,
            // e.g. 12.0 ms / 3.0 ms prints 4.0x.
            auto f = rep.ns.find(p + "/fast" + suffix), r = rep.ns.find(p + "/reference" + suffix);
            if (f == rep.ns.end() || r == rep.ns.end()) continue;
            std::printf("%-16s %8d %12.3f %12.3f %8.1fx\n", p.c_str(), rows, f->second, r->second,
                        r->second / f->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
