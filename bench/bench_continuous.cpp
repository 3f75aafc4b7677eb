// Continuous reconstruction end to end on a simulated sensor, per model and algorithm mode: profiles per
// second with the sensor's delivery rate lifted (the SDK alone) and at a real sensor's rate, full frame and a
// 1920 x 256 region, over the whole run and in its steady middle, the share of captured images that never became a result (left in the one-image slot),
// the CPU share of the capture, compute and the sensor's drawing threads (CPU time over wall time), and the
// share of images the sensor had drawn before their trigger came.
#include "QuarrinLaser.h"
#include "SimulatedCameraControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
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

// The name a thread gave itself.
std::string threadName(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The process's threads, each with its CPU time so far in seconds (user + system, /proc/self/task/<tid>/stat).
std::map<int, double> threadTimes()
{
    std::map<int, double> times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return times;
    while (dirent* e = readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        std::ifstream in("/proc/self/task/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The name field may hold spaces: the fields counted from the closing parenthesis.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < line.size()) {
            const size_t end = line.find(' ', at);
            fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        // fields[0] is the state (field 3): utime and stime are fields 14 and 15.
        if (fields.size() > 12) times[tid] = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    }
    closedir(dir);
    return times;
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

void continuous(benchmark::State& state, int model, int mode, int rows, bool limited)
{
    StateFolder folder;
    SimCameraSetRateLimit(limited ? 1 : 0);
    const char* name = kNames[model];
    SimCameraSetScene(name, 0);
    QUARRINLASER::QuarrinLaser sensor;
    if (connectTo(sensor, name) != 0 || sensor.SetProjectLight(1) != 0 || sensor.SetCaptureMode(1) != 0 ||
        sensor.SetAlgoMode(mode) != 0 || sensor.SetExposureTime(1.0) != 0 || narrow(sensor, rows) != 0) {
        state.SkipWithError("sensor set-up failed");
        return;
    }
    uint64_t triggers0 = 0, triggers1 = 0, ahead0 = 0, ahead1 = 0;
    SimCameraGetTriggerCounts(name, &triggers0, nullptr);
    SimCameraGetDrawAheadCounts(name, nullptr, &ahead0);
    int results0 = 0, results1 = 0;
    sensor.GetCaptureFrameNum(results0);
    std::set<int> before;
    for (const auto& t : threadTimes()) before.insert(t.first);
    const auto t0 = std::chrono::steady_clock::now();
    sensor.ContinuousRestructionStart(0);
    int64_t delivered = 0;
    // The run's steady rate, from the result numbers of its middle: start and stop left out.
    constexpr int64_t kSettled = 20;
    int settledNumber = 0, lastNumber = 0;
    std::chrono::steady_clock::time_point settledAt{}, lastAt{};
    for (auto _ : state) {
        QuarrinLaserResult r{};
        if (sensor.CaptureFrame(&r, 5000) != 0) {
            state.SkipWithError("no result");
            break;
        }
        ++delivered;
        lastAt = std::chrono::steady_clock::now();
        lastNumber = r.nFrameNum;
        if (delivered == kSettled) {
            settledAt = lastAt;
            settledNumber = r.nFrameNum;
        }
        benchmark::DoNotOptimize(r.nPointNum);
    }
    // The run's own threads are the ones its start created: the capture thread first, then the compute
    // thread (thread ids are handed out in creation order). The simulated sensor draws its images on a
    // thread of its own, shown apart.
    std::vector<std::pair<int, double>> started;
    double sensorCpu = 0.0;
    for (const auto& t : threadTimes()) {
        if (threadName(t.first) == "qcam-draw")
            sensorCpu += t.second;
        else if (!before.count(t.first))
            started.push_back(t);
    }
    const double computeCpu = started.size() < 2 ? 0.0 : started.back().second;
    const double captureCpu = started.empty() ? 0.0 : started.front().second;
    sensor.ContinuousRestructionStop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sensor.GetCaptureFrameNum(results1);
    SimCameraGetTriggerCounts(name, &triggers1, nullptr);
    SimCameraGetDrawAheadCounts(name, nullptr, &ahead1);
    sensor.DeviceUnInit();
    SimCameraSetRateLimit(1);

    const double results = results1 - results0;
    const double images = static_cast<double>(triggers1 - triggers0);
    state.counters["profiles/s"] = results / seconds;
    const double settledSeconds = std::chrono::duration<double>(lastAt - settledAt).count();
    state.counters["steady_profiles/s"] =
        delivered > kSettled && settledSeconds > 0 ? (lastNumber - settledNumber) / settledSeconds : 0.0;
    state.counters["delivered/s"] = static_cast<double>(delivered) / seconds;
    state.counters["slot_drop_%"] = images > 0 ? 100.0 * (images - results) / images : 0.0;
    state.counters["compute_cpu_%"] = 100.0 * computeCpu / seconds;
    state.counters["capture_cpu_%"] = 100.0 * captureCpu / seconds;
    state.counters["sensor_cpu_%"] = 100.0 * sensorCpu / seconds;
    // Images the sensor had drawn before their trigger came.
    state.counters["drawn_ahead_%"] = images > 0 ? 100.0 * static_cast<double>(ahead1 - ahead0) / images : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* models[] = {"RX11", "RX12", "RX13"};
    for (int m = 0; m < 3; ++m) {
        for (int mode : {0, 1}) {
            for (int rows : {1200, 256}) {
                for (bool limited : {false, true}) {
                    const std::string label = std::string("Continuous/") + models[m] + "/mode" +
                                              std::to_string(mode) + "/" + std::to_string(rows) +
                                              (limited ? "/camera_rate" : "/unlimited");
                    benchmark::RegisterBenchmark(label.c_str(),
                                                 [=](benchmark::State& s) { continuous(s, m, mode, rows, limited); })
                        ->Iterations(300)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
