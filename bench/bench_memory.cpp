// Memory per model and algorithm mode on a full frame: the process's peak resident set (VmHWM) after one
// single reconstruction and after a continuous run, and a fixed number of reconstructions of one frame for a
// cache simulator to count what a frame moves. VmHWM never falls within a process: run one benchmark per
// process (--benchmark_filter=...). For the traffic, run the frames:2 and frames:12 cases under
//   valgrind --tool=cachegrind --cache-sim=yes
// and divide the difference of the miss counts by 10: set-up and rendering cancel out.
#include "QuarrinLaser.h"
#include "SimulatedCameraControl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const kNames[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};  // RX11, RX12, RX13

// A /proc/self/status field in kB as MB; 0 when the field is missing.
double statusMB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atof(line.c_str() + n + 1) / 1024.0;
    }
    return 0.0;
}

void memoryCounters(benchmark::State& state)
{
    state.counters["peak_rss_MB"] = statusMB("VmHWM");
    state.counters["rss_MB"] = statusMB("VmRSS");
}

bool connect(QUARRINLASER::QuarrinLaser& sensor, int model, int mode)
{
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES] = {};
    int n = 0, index = -1;
    sensor.GetDeviceList(list, &n);
    for (int i = 0; i < n; ++i)
        if (std::strncmp(list[i].CameraName, kNames[model], 32) == 0) index = i;
    SimCameraSetScene(kNames[model], 2);
    return sensor.DeviceConnect(index) == 0 && sensor.SetProjectLight(1) == 0 && sensor.SetAlgoMode(mode) == 0 &&
           sensor.SetROI(0, 0, 1920, 1200, false) == 0;
}

// One single reconstruction (capture and profile) per iteration; run with one iteration.
void singleProfile(benchmark::State& state, int model, int mode)
{
    QUARRINLASER::QuarrinLaser sensor;
    if (!connect(sensor, model, mode) || sensor.SetCaptureMode(1) != 0) {
        state.SkipWithError("sensor set-up failed");
        return;
    }
    QuarrinLaserResult r{};
    for (auto _ : state) {
        if (sensor.SingleRestruction(&r, 0) != 0) state.SkipWithError("no result");
        benchmark::DoNotOptimize(r.nPointNum);
    }
    sensor.DeviceUnInit();
    memoryCounters(state);
}

// A continuous run with the sensor's rate lifted, one profile per iteration.
void continuousRun(benchmark::State& state, int model, int mode)
{
    SimCameraSetRateLimit(0);
    QUARRINLASER::QuarrinLaser sensor;
    if (!connect(sensor, model, mode) || sensor.SetCaptureMode(1) != 0 || sensor.SetExposureTime(1.0) != 0) {
        state.SkipWithError("sensor set-up failed");
        return;
    }
    sensor.ContinuousRestructionStart(0);
    for (auto _ : state) {
        QuarrinLaserResult r{};
        if (sensor.CaptureFrame(&r, 5000) != 0) {
            state.SkipWithError("no result");
            break;
        }
        benchmark::DoNotOptimize(r.nPointNum);
    }
    sensor.ContinuousRestructionStop();
    sensor.DeviceUnInit();
    SimCameraSetRateLimit(1);
    memoryCounters(state);
}

// Restruction of one camera frame per iteration, nothing else: what a cache simulator sees per frame.
void frames(benchmark::State& state, int model, int mode)
{
    QUARRINLASER::QuarrinLaser sensor;
    if (!connect(sensor, model, mode) || sensor.SetCaptureMode(0) != 0) {
        state.SkipWithError("sensor set-up failed");
        return;
    }
    std::vector<unsigned char> frame(1920 * 1200);
    sensor.CameraOut(frame.data());
    int w = 0, h = 0;
    SimCameraGetLastFrame(kNames[model], static_cast<int>(frame.size()), frame.data(), &w, &h, nullptr);
    sensor.SetCaptureMode(1);
    std::vector<unsigned char> image = frame;
    // Only the RX12 mode-0 chain changes its image (it fuses it in place): the copy counts there alone.
    const bool restore = model == 1 && mode == 0;
    QuarrinLaserResult r{};
    for (auto _ : state) {
        if (restore) image = frame;
        sensor.Restruction(&r, image.data(), 0);
        benchmark::DoNotOptimize(r.pointz);
    }
    sensor.DeviceUnInit();
    memoryCounters(state);
}

}  // namespace

int main(int argc, char** argv)
{
    // The sensors' memory goes to a scratch folder, never the user's own state.
    char folder[] = "/tmp/ql-bench-XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("QUARRIN_CAMERA_STATE_DIR", folder, 1);
    SimCameraReset();
    const char* models[] = {"RX11", "RX12", "RX13"};
    for (int m = 0; m < 3; ++m) {
        for (int mode : {0, 1}) {
            const std::string base = std::string("Memory/") + models[m] + "/mode" + std::to_string(mode);
            benchmark::RegisterBenchmark((base + "/one_profile").c_str(),
                                         [=](benchmark::State& s) { singleProfile(s, m, mode); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "/continuous").c_str(),
                                         [=](benchmark::State& s) { continuousRun(s, m, mode); })
                ->Iterations(300)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            for (int n : {2, 12}) {
                benchmark::RegisterBenchmark((base + "/frames:" + std::to_string(n)).c_str(),
                                             [=](benchmark::State& s) { frames(s, m, mode); })
                    ->Iterations(n)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
