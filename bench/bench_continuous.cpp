// Continuous reconstruction end to end on a simulated sensor: profiles per second with the sensor's
// delivery rate lifted (the SDK alone) and at a real sensor's rate, full frame and a 1920 x 256 region,
// and the share of captured images that never became a result (left in the one-image slot).
#include "QuarrinLaser.h"
#include "SimulatedCameraControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"}; // RX11, RX12, RX13

// The sensors keep their memory in a folder of the benchmark's own.
struct StateFolder {
    StateFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ql-bench-XXXXXX").string();
        if (mkdtemp(&pattern[0])) path = pattern;
        setenv("QUARRIN_CAMERA_STATE_DIR", path.c_str(), 1);
        unsetenv("QUARRIN_CAMERA_CONFIG");
        SimCameraReset();
    }
    ~StateFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

int connectTo(QUARRINLASER::QuarrinLaser& sensor, const char* name)
{
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES] = {};
    int n = 0;
    sensor.GetDeviceList(list, &n);
    for (int i = 0; i < n; ++i) {
        if (std::string(list[i].CameraName) == name) return sensor.DeviceConnect(i);
    }
    return -100;
}

// A region of `rows` rows around the line of the first image (the full frame for 1200).
int narrow(QUARRINLASER::QuarrinLaser& sensor, int rows)
{
    if (rows >= 1200) return sensor.SetROI(0, 0, 1920, 1200, false);
    QuarrinLaserResult r{};
    int status = sensor.SingleRestruction(&r, 0);
    if (status != 0) return status;
    std::vector<int> ys;
    for (int i = 0; i < r.iWidth; ++i) {
        if (r.mask[i]) ys.push_back(r.posy[i]);
    }
    if (ys.empty()) return -1;
    std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
    return sensor.SetROI(0, std::clamp(ys[ys.size() / 2] - rows / 2, 0, 1200 - rows), 1920, rows, true);
}

void continuous(benchmark::State& state, int model, int rows, bool limited)
{
    StateFolder folder;
    SimCameraSetRateLimit(limited ? 1 : 0);
    const char* name = kNames[model];
    SimCameraSetScene(name, 0);
    QUARRINLASER::QuarrinLaser sensor;
    if (connectTo(sensor, name) != 0 || sensor.SetProjectLight(1) != 0 || sensor.SetCaptureMode(1) != 0 ||
        sensor.SetExposureTime(1.0) != 0 || narrow(sensor, rows) != 0) {
        state.SkipWithError("sensor set-up failed");
        return;
    }
    uint64_t triggers0 = 0, triggers1 = 0;
    SimCameraGetTriggerCounts(name, &triggers0, nullptr);
    int results0 = 0, results1 = 0;
    sensor.GetCaptureFrameNum(results0);
    const auto t0 = std::chrono::steady_clock::now();
    sensor.ContinuousRestructionStart(0);
    int64_t delivered = 0;
    for (auto _ : state) {
        QuarrinLaserResult r{};
        if (sensor.CaptureFrame(&r, 5000) != 0) {
            state.SkipWithError("no result");
            break;
        }
        ++delivered;
        benchmark::DoNotOptimize(r.nPointNum);
    }
    sensor.ContinuousRestructionStop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sensor.GetCaptureFrameNum(results1);
    SimCameraGetTriggerCounts(name, &triggers1, nullptr);
    sensor.DeviceUnInit();
    SimCameraSetRateLimit(1);

    const double results = results1 - results0;
    const double images = static_cast<double>(triggers1 - triggers0);
    state.counters["profiles/s"] = results / seconds;
    state.counters["delivered/s"] = static_cast<double>(delivered) / seconds;
    state.counters["slot_drop_%"] = images > 0 ? 100.0 * (images - results) / images : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* models[] = {"RX11", "RX12", "RX13"};
    for (int m = 0; m < 3; ++m) {
        for (int rows : {1200, 256}) {
            for (bool limited : {false, true}) {
                const std::string label = std::string("Continuous/") + models[m] + "/" + std::to_string(rows) +
                                          (limited ? "/camera_rate" : "/unlimited");
                benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State& s) { continuous(s, m, rows, limited); })
                    ->Iterations(300)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
