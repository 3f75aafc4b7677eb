// One image to one published profile (Restruction) for every model and algorithm mode, full frame and a
// 1920 x 256 region, with the profile filters off and all on, beside the extraction chain alone and the steps
// after it alone. Frames come from the simulated sensors (tilted plane), so the work is what a sensor sees.
// Built with OpenCV (libopencv-dev, optional), BM_VersusReference calls Restruction and a plain OpenCV pipeline
// (3 x 3 blur, per-column centroid) alternately, call by call, on the same frames at every vector level, and
// prints the ratio table; run it on one core (taskset -c N).
#include "QuarrinLaser.h"
#include "algo/QuarrinLaserALGO.h"
#include "device/QuarrinLaserPipeline.h"
#include "SimulatedCameraControl.h"
#include "BenchLevel.h"
#include "CpuLevel.h"
#include "../tests/common/extraction_support.h"

#include <benchmark/benchmark.h>

#if defined(QL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* kNames[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};
const SensorModel kKinds[] = {SensorModel::RX11, SensorModel::RX12, SensorModel::RX13};

// One connected sensor per model, set up for a mode, a region and the filters; its camera frame kept.
struct Bench {
    QUARRINLASER::QuarrinLaser sdk;
    std::vector<unsigned char> frame;
    tagROIInfo roi;
    std::vector<double> para;
};

Bench& bench(int model, int mode, int height, bool filters)
{
    static std::map<int, std::unique_ptr<Bench>> open; // one facade per model: the camera opens once
    std::unique_ptr<Bench>& b = open[model];
    if (!b) {
        b.reset(new Bench());
        QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
        int n = 0, index = -1;
        b->sdk.GetDeviceList(list, &n);
        for (int i = 0; i < n; ++i)
            if (std::strncmp(list[i].CameraName, kNames[model], 32) == 0) index = i;
        SimCameraSetScene(kNames[model], 2);
        if (b->sdk.DeviceConnect(index) != 0) std::abort();
        b->sdk.SetProjectLight(1);
        b->sdk.GetPara(b->para);
    }
    Bench& s = *b;
    const int y = (1200 - height) / 2 / 16 * 16;
    s.roi = tagROIInfo(0, height == 1200 ? 0 : y, 1920, height);
    s.sdk.SetCaptureMode(0);
    s.sdk.SetAlgoMode(mode);
    s.sdk.SetROI(s.roi.x, s.roi.y, s.roi.w, s.roi.h, height != 1200);
    s.sdk.SetOutlierDetect(3, 2.0f, filters);
    s.sdk.SetFilter1(3, filters);
    s.sdk.SetFilter2(3, filters);
    s.sdk.SetDownsampling(0.5f, filters);
    s.frame.assign(static_cast<size_t>(s.roi.w) * s.roi.h, 0);
    // The raw frame: on RX12 mode 0 the image output is already fused, so take the sensor's own.
    s.sdk.CameraOut(s.frame.data());
    int w = 0, h = 0;
    SimCameraGetLastFrame(kNames[model], static_cast<int>(s.frame.size()), s.frame.data(), &w, &h, nullptr);
    s.sdk.SetCaptureMode(1);
    return s;
}

void profilesPerSecond(benchmark::State& state)
{
    state.counters["profiles/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// args: model, algorithm mode, image height, filters on
void BM_Restruction(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    Bench& b = bench(model, mode, static_cast<int>(state.range(2)), state.range(3) != 0);
    std::vector<unsigned char> image = b.frame;
    // Only the RX12 mode-0 chain changes the image (its fusion): restore it outside the timing.
    const bool restore = model == 1 && mode == 0;
    QuarrinLaserResult result{};
    for (auto _ : state) {
        if (restore) {
            state.PauseTiming();
            image = b.frame;
            state.ResumeTiming();
        }
        b.sdk.Restruction(&result, image.data(), 0);
        benchmark::DoNotOptimize(result.pointz);
    }
    state.counters["points"] = result.nPointNum;
    profilesPerSecond(state);
}

tagCalibrationInfo calibrationOf(const Bench& b, QuarrinLaserALGO& algo)
{
    tagCalibrationInfo c{};
    std::copy(b.para.begin(), b.para.begin() + 9, c.cameraMatrix);
    std::copy(b.para.begin() + 9, b.para.begin() + 14, c.distCoeffs);
    std::copy(b.para.begin() + 14, b.para.begin() + 17, c.laserPlane);
    double rt[12];
    algo.CalRT(c.laserPlane, rt);
    std::copy(rt, rt + 9, c.Ra);
    std::copy(rt + 9, rt + 12, c.Ta);
    return c;
}

// args: model, algorithm mode, image height
void BM_ExtractionChain(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    Bench& b = bench(model, mode, static_cast<int>(state.range(2)), false);
    QuarrinLaserALGO algo(&b.roi);
    QuarrinLaserPipeline p;
    p.resize(b.roi.w, b.roi.h);
    std::vector<unsigned char> image = b.frame;
    const bool restore = model == 1 && mode == 0;
    for (auto _ : state) {
        if (restore) {
            state.PauseTiming();
            image = b.frame;
            state.ResumeTiming();
        }
        p.extract(algo, kKinds[model], mode, image.data());
        benchmark::DoNotOptimize(p.pts.data());
    }
    profilesPerSecond(state);
}

// The steps after extraction: undistortion, laser plane, filters, downsampling, Z clip. args: model,
// algorithm mode, filters on (full frame).
void BM_AfterExtraction(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const bool filters = state.range(2) != 0;
    Bench& b = bench(model, mode, 1200, filters);
    QuarrinLaserALGO algo(&b.roi);
    QuarrinLaserPipeline p;
    p.resize(b.roi.w, b.roi.h);
    std::vector<unsigned char> image = b.frame;
    p.extract(algo, kKinds[model], mode, image.data());
    const std::vector<tagQuarrinLaserPoint2d> pts = p.pts;
    const std::vector<bool> mask(p.mask.get(), p.mask.get() + p.w);
    const tagCalibrationInfo calibration = calibrationOf(b, algo);
    QuarrinLaserSettings s;
    s.algoMode = mode;
    s.outlierDetect = s.filter1 = s.filter2 = s.downsampling = filters;
    s.outlierThd = 2.0f;
    s.downsamplingRate = 0.5f;
    int zMin = 0, zMax = 0;
    b.sdk.GetZaxisRange(zMin, zMax);
    s.zMin = zMin;
    s.zMax = zMax;
    int points = 0;
    for (auto _ : state) {
        // The steps change the line points in place: restore them (a plain copy of 1920 entries).
        p.pts = pts;
        std::copy(mask.begin(), mask.end(), p.mask.get());
        points = p.profile(algo, calibration, kKinds[model], s);
        benchmark::DoNotOptimize(p.z.data());
    }
    state.counters["points"] = points;
    profilesPerSecond(state);
}

#if defined(QL_BENCH_OPENCV)
// The peer at its fastest: OpenCV's 3 x 3 Gaussian blur, the brightest row of each column (a branch-free pass
// over the rows), and the intensity centroid over that row +-7 rows; one row per column.
class Reference {
public:
    Reference(int w, int h) : w_(w), h_(h), best_(w), at_(w), rowOf_(w) { cv::setNumThreads(0); }

    const float* run(const uint8_t* image, int rowOffset)
    {
        const cv::Mat src(h_, w_, CV_8UC1, const_cast<uint8_t*>(image));
        cv::GaussianBlur(src, blurred_, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
        std::fill(best_.begin(), best_.end(), 0);
        std::fill(at_.begin(), at_.end(), 0);
        for (int r = 0; r < h_; ++r)
            brightest(blurred_.ptr<uint8_t>(r), static_cast<uint16_t>(r), best_.data(), at_.data(), w_);
        for (int c = 0; c < w_; ++c) {
            int sum = 0, moment = 0;
            const int at = at_[c];
            for (int r = std::max(0, at - 7); r <= std::min(h_ - 1, at + 7); ++r) {
                const int v = blurred_.ptr<uint8_t>(r)[c];
                sum += v;
                moment += r * v;
            }
            rowOf_[c] = sum > 0 ? static_cast<float>(moment) / static_cast<float>(sum) + rowOffset : 0.0f;
        }
        return rowOf_.data();
    }

private:
    // One row into the column maxima and their rows; 16-bit rows keep the lanes narrow. Built for the widest
    // vectors the machine has, as OpenCV's own kernels are.
    __attribute__((target_clones("default", "avx2", "arch=icelake-server"))) static void
    brightest(const uint8_t* p, uint16_t r, uint8_t* best, uint16_t* at, int w)
    {
        for (int c = 0; c < w; ++c) {
            const bool brighter = p[c] > best[c];
            best[c] = brighter ? p[c] : best[c];
            at[c] = brighter ? r : at[c];
        }
    }

    int w_, h_;
    cv::Mat blurred_;
    std::vector<uint8_t> best_;
    std::vector<uint16_t> at_;
    std::vector<float> rowOf_;
};

// Synthetic frames with the line in every column: a clean one, and a hard one with a dimmer second line over
// three quarters of the width and saturated spots scattered over the whole frame (glints far from the line).
const std::vector<uint8_t>& syntheticFrame(int h, bool glints)
{
    static std::map<std::pair<int, bool>, std::vector<uint8_t>> cache;
    auto it = cache.find({h, glints});
    if (it != cache.end()) return it->second;
    const int w = 1920;
    extraction::LineSpec spec;
    spec.sigma = 2.0;
    spec.noise = 3.0;
    spec.ambient = 12.0;
    spec.seed = 11;
    std::vector<uint8_t> img = extraction::renderLine(w, h, extraction::wavyCentres(w, h * 0.5, h * 0.2, 700.0), spec);
    if (glints) {
        extraction::LineSpec dim = spec;
        dim.peak = 110.0;
        dim.noise = 0.0;
        dim.ambient = 0.0;
        const std::vector<uint8_t> second =
            extraction::renderLine(w, h, extraction::wavyCentres(w, h * 0.8, h * 0.1, 450.0), dim);
        // The reflection spans part of the width, as on a real part: a chain that starts only where a column
        // holds one line must still find its start.
        for (int r = 0; r < h; ++r)
            for (int c = w / 8; c < w - w / 8; ++c) {
                const size_t i = static_cast<size_t>(r) * w + c;
                img[i] = static_cast<uint8_t>(std::min(255, img[i] + second[i]));
            }
        std::mt19937 rng(23);
        for (int k = 0; k < w / 4; ++k) {
            const int c0 = static_cast<int>(rng() % (w - 3)), r0 = static_cast<int>(rng() % (h - 3));
            const int size = 1 + static_cast<int>(rng() % 3);
            for (int r = r0; r < r0 + size; ++r)
                for (int c = c0; c < c0 + size; ++c) img[static_cast<size_t>(r) * w + c] = 255;
        }
    }
    return cache.emplace(std::make_pair(h, glints), std::move(img)).first->second;
}

double medianOf(std::vector<double>& v)
{
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Restruction (filters off) and the peer alternately on the same frame, each call timed on its own; the
// counters are the medians of the calls. args: model, mode, image height, frame (0 simulator, 1 synthetic
// line in every column, 2 the same with a second line and glints), vector level.
void BM_VersusReference(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2)), frameKind = static_cast<int>(state.range(3));
    const auto wanted = static_cast<qlcpu::CpuLevel>(state.range(4));
    const BenchLevel level(state, wanted);
    if (!level.ok()) return;
    Bench& b = bench(model, mode, height, false);
    const std::vector<uint8_t>& frame = frameKind == 0 ? b.frame : syntheticFrame(height, frameKind == 2);
    std::vector<uint8_t> image = frame;
    Reference peer(b.roi.w, b.roi.h);
    QuarrinLaserResult result{};
    std::vector<double> sdkMs, peerMs;
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    bool sdkFirst = true;
    for (auto _ : state) {
        // RX12 mode 0 fuses the image in place: every call gets the frame as the camera gave it.
        std::memcpy(image.data(), frame.data(), frame.size());
        // Which goes first alternates too, so neither always finds the frame in the cache.
        const clock::time_point t0 = clock::now();
        if (sdkFirst)
            b.sdk.Restruction(&result, image.data(), 0);
        else
            benchmark::DoNotOptimize(peer.run(frame.data(), b.roi.y));
        const clock::time_point t1 = clock::now();
        if (sdkFirst)
            benchmark::DoNotOptimize(peer.run(frame.data(), b.roi.y));
        else
            b.sdk.Restruction(&result, image.data(), 0);
        const clock::time_point t2 = clock::now();
        sdkMs.push_back(ms(sdkFirst ? t1 - t0 : t2 - t1));
        peerMs.push_back(ms(sdkFirst ? t2 - t1 : t1 - t0));
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        sdkFirst = !sdkFirst;
        benchmark::DoNotOptimize(result.pointz);
        benchmark::ClobberMemory();
    }
    const double sdk = medianOf(sdkMs), ref = medianOf(peerMs);
    state.counters["sdk_ms"] = sdk;
    state.counters["peer_ms"] = ref;
    state.counters["ratio"] = ref > 0 ? sdk / ref : 0.0;
    state.counters["points"] = result.nPointNum;
}

// RX12 mode 0's line centres alone (the one-pass blur with its band maxima, the column bounds, tracking,
// refinement and bridging) on the synthetic frames, each call on the frame as the camera gave it. args: image
// height, frame (1 clean, 2 with a second line and glints), vector level.
void BM_Rx12Centres(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const auto wanted = static_cast<qlcpu::CpuLevel>(state.range(2));
    const BenchLevel level(state, wanted);
    if (!level.ok()) return;
    const std::vector<uint8_t>& frame = syntheticFrame(height, state.range(1) == 2);
    const tagROIInfo roi(0, 0, 1920, height);
    QuarrinLaserALGO algo(&roi);
    std::vector<uint8_t> image = frame, blurred(frame.size());
    std::unique_ptr<bool[]> mask(new bool[roi.w]);
    std::vector<tagQuarrinLaserPoint2d> pts;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::memcpy(image.data(), frame.data(), frame.size());
        pts.clear();
        const clock::time_point t0 = clock::now();
        algo.Cal2DPoint3Fused(mask.get(), image.data(), blurred.data(), pts);
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());
        benchmark::DoNotOptimize(pts.data());
    }
}
#endif

void restructionArgs(benchmark::internal::Benchmark* b)
{
    for (int model = 0; model < 3; ++model)
        for (int mode = 0; mode < 2; ++mode)
            for (int height : {1200, 256})
                for (int filters : {0, 1}) b->Args({model, mode, height, filters});
}

void chainArgs(benchmark::internal::Benchmark* b)
{
    for (int model = 0; model < 3; ++model)
        for (int mode = 0; mode < 2; ++mode)
            for (int height : {1200, 256}) b->Args({model, mode, height});
}

void afterArgs(benchmark::internal::Benchmark* b)
{
    for (int model = 0; model < 3; ++model)
        for (int mode = 0; mode < 2; ++mode)
            for (int filters : {0, 1}) b->Args({model, mode, filters});
}

BENCHMARK(BM_Restruction)->Apply(restructionArgs)->ArgNames({"model", "mode", "h", "filters"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionChain)->Apply(chainArgs)->ArgNames({"model", "mode", "h"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AfterExtraction)->Apply(afterArgs)->ArgNames({"model", "mode", "filters"})
    ->Unit(benchmark::kMicrosecond);

#if defined(QL_BENCH_OPENCV)
BENCHMARK(BM_Rx12Centres)
    ->ArgsProduct({{1200, 256, 64}, {1, 2}, {3, 2, 1, 0}})
    ->ArgNames({"h", "frame", "level"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VersusReference)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1200, 256, 64}, {0, 1, 2}, {3, 2, 1, 0}})
    ->ArgNames({"model", "mode", "h", "frame", "level"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Prints what the console reporter prints and keeps the medians of each BM_VersusReference run for the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Cell {
        double sdk = 0, peer = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto s = r.counters.find("sdk_ms"), p = r.counters.find("peer_ms");
            if (s == r.counters.end() || p == r.counters.end()) continue;
            cells_[r.run_name.str()] = Cell{s->second.value, p->second.value};
        }
    }

    // Per vector level and chain: SDK / peer on the synthetic line (full, 256, 64 rows) and the simulator's
    // frame (full, 256), and the glint frame's SDK time over the clean synthetic frame's (full, 256).
    void printTable() const
    {
        if (cells_.empty()) return;
        std::printf("\nSDK / peer, medians of alternated calls (glint: SDK on the glint frame / SDK on the clean one, "
                    "each in peer time)\n");
        std::printf("%-7s %-11s %9s %9s %9s %9s %9s %11s %11s\n", "level", "chain", "line full", "line 256",
                    "line 64", "sim full", "sim 256", "glint full", "glint 256");
        for (int level = 3; level >= 0; --level) {
            for (int model = 0; model < 3; ++model) {
                for (int mode = 0; mode < 2; ++mode) {
                    auto find = [&](int h, int frame) -> const Cell* {
                        const std::string n = "BM_VersusReference/model:" + std::to_string(model) + "/mode:" +
                                              std::to_string(mode) + "/h:" + std::to_string(h) + "/frame:" +
                                              std::to_string(frame) + "/level:" + std::to_string(level) +
                                              "/manual_time";
                        const auto it = cells_.find(n);
                        return it == cells_.end() ? nullptr : &it->second;
                    };
                    auto ratio = [](const Cell* c) { return c && c->peer > 0 ? c->sdk / c->peer : -1.0; };
                    // Each run's SDK time is taken in the units of the peer's alternated with it, whose work is the
                    // same on either frame: runs a while apart on a shared machine then compare fairly. (The
                    // frames cannot alternate in one run: RX12 mode 1 prepares each frame against the last.)
                    auto glint = [&](int h) {
                        const Cell* g = find(h, 2);
                        const Cell* c = find(h, 1);
                        return g && c && c->sdk > 0 && g->peer > 0 ? (g->sdk / g->peer) / (c->sdk / c->peer) : -1.0;
                    };
                    const double v[] = {ratio(find(1200, 1)), ratio(find(256, 1)), ratio(find(64, 1)),
                                        ratio(find(1200, 0)), ratio(find(256, 0)), glint(1200), glint(256)};
                    bool any = false;
                    for (double x : v) any = any || x >= 0;
                    if (!any) continue;
                    std::printf("%-7s RX1%d mode %d", qlcpu::levelName(static_cast<qlcpu::CpuLevel>(level)),
                                model + 1, mode);
                    for (int i = 0; i < 7; ++i) {
                        if (v[i] < 0)
                            std::printf(" %*s", i < 5 ? 9 : 11, "-");
                        else
                            std::printf(" %*.2f", i < 5 ? 9 : 11, v[i]);
                    }
                    std::printf("\n");
                }
            }
        }
    }

private:
    std::map<std::string, Cell> cells_;
};
#endif

} // namespace

int main(int argc, char** argv)
{
    // The sensors' memory goes to a scratch folder, never the user's own state.
    char folder[] = "/tmp/ql-bench-XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("QUARRIN_CAMERA_STATE_DIR", folder, 1);
    SimCameraReset();
    benchmark::Initialize(&argc, argv);
#if defined(QL_BENCH_OPENCV)
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
#else
    benchmark::RunSpecifiedBenchmarks();
#endif
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
