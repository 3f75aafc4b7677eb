// One image to one published profile (Restruction) for every model and algorithm mode, full frame and a
// 1920 x 256 region, with the profile filters off and all on, beside the extraction chain alone and the steps
// after it alone. Frames come from the simulated sensors (tilted plane), so the work is what a sensor sees.
// Built with OpenCV (libopencv-dev, optional), it also times a plain OpenCV pipeline on the same frames and
// prints the ratio table; run it on one core (taskset -c N) with --benchmark_repetitions for medians.
#include "QuarrinLaser.h"
#include "algo/QuarrinLaserALGO.h"
#include "device/QuarrinLaserPipeline.h"
#include "SimulatedCameraControl.h"

#include <benchmark/benchmark.h>

#if defined(QL_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstdio>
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
// The plain reference: OpenCV's 3 x 3 Gaussian blur, the brightest row of each column, and the intensity
// centroid over that row +-7 rows; one row per column. args: model, image height.
void BM_OpenCvPipeline(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0));
    Bench& b = bench(model, 0, static_cast<int>(state.range(1)), false);
    const int w = b.roi.w, h = b.roi.h;
    cv::setNumThreads(0);
    const cv::Mat src(h, w, CV_8UC1, b.frame.data());
    cv::Mat blurred;
    std::vector<uint8_t> best(static_cast<size_t>(w));
    std::vector<int> at(static_cast<size_t>(w));
    std::vector<float> rowOf(static_cast<size_t>(w));
    for (auto _ : state) {
        cv::GaussianBlur(src, blurred, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
        std::fill(best.begin(), best.end(), 0);
        std::fill(at.begin(), at.end(), 0);
        for (int r = 0; r < h; ++r) {
            const uint8_t* p = blurred.ptr<uint8_t>(r);
            for (int c = 0; c < w; ++c) {
                const bool brighter = p[c] > best[c];
                best[c] = brighter ? p[c] : best[c];
                at[c] = brighter ? r : at[c];
            }
        }
        for (int c = 0; c < w; ++c) {
            int sum = 0, moment = 0;
            for (int r = std::max(0, at[c] - 7); r <= std::min(h - 1, at[c] + 7); ++r) {
                const int v = blurred.ptr<uint8_t>(r)[c];
                sum += v;
                moment += r * v;
            }
            rowOf[c] = sum > 0 ? static_cast<float>(moment) / static_cast<float>(sum) + b.roi.y : 0.0f;
        }
        benchmark::DoNotOptimize(rowOf.data());
        benchmark::ClobberMemory();
    }
    profilesPerSecond(state);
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
BENCHMARK(BM_OpenCvPipeline)->ArgsProduct({{0, 1, 2}, {1200, 256}})->ArgNames({"model", "h"})
    ->Unit(benchmark::kMillisecond);

// Prints what the console reporter prints and keeps, per benchmark name, the median CPU time (the mean when
// the run has no repetitions), for the ratio table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.str();
            if (!aggregate && medians_.count(name) && medians_[name].second) continue;
            medians_[name] = {r.GetAdjustedCPUTime(), aggregate};
        }
    }

    void printTable() const
    {
        std::printf("\nCPU time, pipeline (Restruction, filters off) / plain OpenCV pipeline, same frames:\n");
        std::printf("%-14s %-28s %-28s\n", "chain", "full frame (ms)", "1920 x 256 (ms)");
        for (int model = 0; model < 3; ++model) {
            for (int mode = 0; mode < 2; ++mode) {
                std::printf("RX1%d mode %d   ", model + 1, mode);
                for (int h : {1200, 256}) {
                    const std::string p = "BM_Restruction/model:" + std::to_string(model) + "/mode:" +
                                          std::to_string(mode) + "/h:" + std::to_string(h) + "/filters:0";
                    const std::string o = "BM_OpenCvPipeline/model:" + std::to_string(model) + "/h:" +
                                          std::to_string(h);
                    const auto a = medians_.find(p), b = medians_.find(o);
                    if (a == medians_.end() || b == medians_.end()) {
                        std::printf("%-28s ", "-");
                        continue;
                    }
                    char cell[64];
                    std::snprintf(cell, sizeof cell, "%.3f / %.3f = %.2fx", a->second.first, b->second.first,
                                  a->second.first / b->second.first);
                    std::printf("%-28s ", cell);
                }
                std::printf("\n");
            }
        }
    }

private:
    std::map<std::string, std::pair<double, bool>> medians_;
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
