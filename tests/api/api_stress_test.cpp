// Random stress of the programming interface: several threads call a seeded random mix of the facade's and the
// plain functions' operations on the simulated sensors for a bounded time. Any return code is fine; a crash, a
// sanitizer report or a hang is not. The seed is printed; QUARRIN_STRESS_SEED and QUARRIN_STRESS_SECONDS
// replay or lengthen a run.
//
// What the programming interface asks of its callers is kept: caller image buffers hold a full frame, and the
// arrays of records the SDK hands out are never read (the next reconstruction may rewrite them); records passed
// back in for filtering and saving are each thread's own.
#include "QuarrinLaser.h"
#include "QuarrinLaserResultBuffers.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Used when the seed variable is unset or empty.
constexpr unsigned kDefaultSeed = 31;
constexpr double kDefaultSeconds = 4.0;
constexpr int kThreads = 6;
// A call may wait up to 2 s for an image, a stop writes a recording: far more than that means a hang.
constexpr int kHangSeconds = 120;
// Width times height of the frame that SetROI's regions are drawn inside, so the buffer covers any
// region.
constexpr size_t kFullFrame = 1920 * 1200;
// Shape of each thread's own record; only its first row of points is filled.
constexpr int kOwnWidth = 64, kOwnHeight = 32;

// Sensors used by the network, rename and lost-image operations, each given a trigger rate at the
// start.
const char* const kSensors[] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};

// An unset or empty variable gives the fallback. Text strtod cannot read converts to 0.
double envNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
}

// Needed because Operation's function takes a Worker before Worker is defined.
struct Worker;

// One operation of the programming interface, on the facade object or on the plain functions' global object.
struct Operation {
    const char* name;
    std::function<void(Worker&)> run;
};

struct Worker {
    // Each thread gets its own seed and its own folder, root/t<index>, so file operations never
    // share paths across threads.
    Worker(int index, unsigned seed, QUARRINLASER::QuarrinLaser& facade, const std::string& root)
        : id(index), random(seed), sdk(facade), folder(root + "/t" + std::to_string(index)),
          image(kFullFrame), own(kOwnWidth, kOwnHeight)
    {
        std::filesystem::create_directories(folder);
        // Fills the first 64 points: x = i, y = 0, z = 200 + i % 7 (point 9 gets 202), all masked
        // in, with the count equal to the width.
        QuarrinLaserResult* r = own.getQuarrinLaserResult();
        for (int i = 0; i < kOwnWidth; ++i) {
            r->pointx[i] = static_cast<float>(i);
            r->pointy[i] = 0.0f;
            r->pointz[i] = 200.0f + static_cast<float>(i % 7);
            r->mask[i] = 1;
        }
        r->nPointNum = kOwnWidth;
        r->iWidth = kOwnWidth;
        r->iHeight = kOwnHeight;
    }

    // Both ends are included: pick(0, 3) gives one of four values.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }
    // Half-open range: lo is possible, hi is not.
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }
    bool coin() { return pick(0, 1) == 1; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

    int id;
    std::mt19937 random;
    QUARRINLASER::QuarrinLaser& sdk;
    std::string folder;
    std::vector<unsigned char> image;  // full frame: enough for any region
    QuarrinLaserResultBuffers own;      // this thread's record for the filters and writers
    QuarrinLaserResult handedOut{};     // records from the SDK: only their scalars are looked at
};

// Each operation uses coin to choose between the facade object and the plain functions' global
// object, so both sides are stressed in the same run. All return codes are ignored.
std::vector<Operation> operations()
{
    using W = Worker;
    return {
        {"GetDeviceList", [](W& w) {
             QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
             int n = 0;
             if (w.coin()) (void)w.sdk.GetDeviceList(list, &n);
             else (void)GetDeviceList(list, &n);
         }},
        {"DeviceConnect", [](W& w) {
             QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
             int n = 0;
             if (w.coin()) {
                 (void)w.sdk.GetDeviceList(list, &n);
                 (void)w.sdk.DeviceConnect(w.pick(0, 3));
             } else {
                 (void)GetDeviceList(list, &n);
                 (void)DeviceConnect(w.pick(0, 3));
             }
         }},
        {"DeviceUnInit", [](W& w) { (void)(w.coin() ? w.sdk.DeviceUnInit() : DeviceUnInit()); }},
        {"SetCaptureMode", [](W& w) {
             const int mode = w.pick(0, 3);
             (void)(w.coin() ? w.sdk.SetCaptureMode(mode) : SetCaptureMode(mode));
         }},
        {"SetROI", [](W& w) {
             // The height is a multiple of 32 from 32 to 1184, and y is a multiple of 16 with y +
             // h at most 1200. For example, h = 1184 allows y = 0 or 16.
             const int h = 32 * w.pick(1, 37), y = 16 * w.pick(0, (1200 - h) / 16);
             // The width is a multiple of 32 up to 1920, with x also a multiple of 32 so the
             // region fits.
             const int width = 32 * w.pick(1, 60), x = 32 * w.pick(0, (1920 - width) / 32);
             // Enabled three times in four.
             const bool on = w.pick(0, 3) != 0;
             (void)(w.coin() ? w.sdk.SetROI(x, y, width, h, on) : SetROI(x, y, width, h, on));
         }},
        {"Exposure", [](W& w) {
             double e = 0.0;
             if (w.coin()) (void)w.sdk.SetExposureTime(w.real(0.5, 4.0));
             else (void)SetExposureTime(w.real(0.5, 4.0));
             (void)(w.coin() ? w.sdk.GetExposureTime(e) : GetExposureTime(&e));
         }},
        {"HDR", [](W& w) {
             // t2 always exceeds t1 by at least 0.1.
             const double t1 = w.real(0.1, 2.0), t2 = t1 + w.real(0.1, 3.0);
             const bool on = w.pick(0, 2) == 0;
             double a = 0.0, b = 0.0;
             if (w.coin()) {
                 (void)w.sdk.SetHDR(t1, t2, on);
                 (void)w.sdk.GetHDR(a, b);
             } else {
                 (void)SetHDR(t1, t2, on);
                 (void)GetHDR(&a, &b);
             }
         }},
        {"ZaxisRange", [](W& w) {
             // hi is never below lo.
             const int lo = w.pick(100, 600), hi = lo + w.pick(0, 500);
             int a = 0, b = 0;
             if (w.coin()) {
                 (void)w.sdk.SetZaxisRange(lo, hi);
                 (void)w.sdk.GetZaxisRange(a, b);
             } else {
                 (void)SetZaxisRange(lo, hi);
                 (void)GetZaxisRange(&a, &b);
             }
         }},
        {"ProfileSetters", [](W& w) {
             const bool on = w.coin();
             const int window = w.pick(2, 7);
             switch (w.pick(0, 4)) {
             case 0: (void)(w.coin() ? w.sdk.SetAlgoMode(w.pick(0, 1)) : SetAlgoMode(w.pick(0, 1))); break;
             case 1: (void)(w.coin() ? w.sdk.SetOutlierDetect(window, 2.0f, on) : SetOutlierDetect(window, 2.0f, on)); break;
             case 2: (void)(w.coin() ? w.sdk.SetFilter1(window, on) : SetFilter1(window, on)); break;
             case 3: (void)(w.coin() ? w.sdk.SetFilter2(window, on) : SetFilter2(window, on)); break;
             default: (void)(w.coin() ? w.sdk.SetDownsampling(0.5f, on) : SetDownsampling(0.5f, on)); break;
             }
         }},
        {"Light", [](W& w) {
             int level = 0;
             (void)(w.coin() ? w.sdk.SetProjectLight(w.pick(0, 2)) : SetProjectLight(w.pick(0, 2)));
             (void)(w.coin() ? w.sdk.GetProjectLight(level) : GetProjectLight(&level));
         }},
        {"Getters", [](W& w) {
             float t = 0.0f;
             QuarrinLaserImageResolution size{};
             int x = 0, y = 0, width = 0, h = 0, frames = 0;
             std::vector<double> para;
             double values[32];
             int count = 0;
             std::string version;
             (void)w.sdk.GetDevTemperature(t);
             (void)GetDevTemperature(&t);
             (void)w.sdk.GetImageResolution(&size);
             (void)GetImageResolution(&size);
             (void)w.sdk.GetROI(x, y, width, h);
             (void)w.sdk.GetCaptureFrameNum(frames);
             (void)w.sdk.GetPara(para);
             (void)GetPara(values, &count);
             EXPECT_EQ(w.sdk.GetSdkVersionString(version), 0);
         }},
        {"SingleRestruction", [](W& w) {
             (void)(w.coin() ? w.sdk.SingleRestruction(&w.handedOut, 0) : SingleRestruction(&w.handedOut, 0));
         }},
        {"Continuous", [](W& w) {
             switch (w.pick(0, 2)) {
             case 0: (void)(w.coin() ? w.sdk.ContinuousRestructionStart(0) : ContinuousRestructionStart(0)); break;
             case 1: (void)(w.coin() ? w.sdk.ContinuousRestructionStop() : ContinuousRestructionStop()); break;
             default: {
                 // The wait is drawn from 0 to 300 and passed to CaptureFrame as given.
                 const int wait = w.pick(0, 300);
                 (void)(w.coin() ? w.sdk.CaptureFrame(&w.handedOut, wait) : CaptureFrame(&w.handedOut, wait));
             }
             }
         }},
        {"CaptureAndRestruction", [](W& w) {
             // Reconstruction runs only on an image that Capture reported as taken.
             if (w.sdk.Capture(w.image.data()) == 0) (void)w.sdk.Restruction(&w.handedOut, w.image.data(), 0);
         }},
        {"CameraOut", [](W& w) { (void)(w.coin() ? w.sdk.CameraOut(w.image.data()) : CameraOut(w.image.data())); }},
        {"CloudRing", [](W& w) {
             std::vector<QuarrinLaserResult> ring;
             QuarrinLaserResult plain[32];
             int n = 0;
             switch (w.pick(0, 3)) {
             case 0: (void)(w.coin() ? w.sdk.SetCloudBufferNum(w.pick(1, 20)) : SetCloudBufferNum(w.pick(1, 20))); break;
             case 1: (void)(w.coin() ? w.sdk.ClearCloudBuffer() : ClearCloudBuffer()); break;
             case 2: (void)w.sdk.GetCloudBuffer(ring); break;
             default: (void)GetCloudBuffer(plain, &n); break;
             }
         }},
        {"ExternalCapture", [](W& w) { (void)w.sdk.ExternalCapture(w.image.data()); }},
        {"Recorder", [](W& w) {
             std::vector<std::array<float, 3>> cloud;
             int n = 0;
             const std::string path = w.file("scan.pcd");
             // Flag 1 is chosen one time in four.
             const int flag = w.pick(0, 3) == 0 ? 1 : 0;
             if (w.coin()) {
                 (void)w.sdk.Record3DCloud(path, flag, 1.0f);
                 (void)w.sdk.GetRecord3DCloud(cloud);
             } else {
                 (void)Record3DCloud(path.c_str(), flag, 1.0f);
                 (void)GetRecord3DCloud(&cloud, &n);
             }
         }},
        {"OwnRecord", [](W& w) {
             // Filters and savers work only on this thread's own record and folder. The facade
             // saves .pcd and .png files; the plain functions save .ply and .bmp.
             QuarrinLaserResult* r = w.own.getQuarrinLaserResult();
             switch (w.pick(0, 4)) {
             case 0: (void)(w.coin() ? w.sdk.CloudOutlierDetect(r, 3, 2.0f) : CloudOutlierDetect(r, 3, 2.0f)); break;
             case 1: (void)(w.coin() ? w.sdk.CloudFilter1(r, 3) : CloudFilter1(r, 3)); break;
             case 2: (void)(w.coin() ? w.sdk.CloudFilter2(r, 3) : CloudFilter2(r, 3)); break;
             case 3: (void)(w.coin() ? w.sdk.Save3DCloud(w.file("own.pcd"), r, 0) : Save3DCloud(w.file("own.ply").c_str(), r, 0)); break;
             default: (void)(w.coin() ? w.sdk.SaveGrayMap(w.file("own.png"), r) : SaveGrayMap(w.file("own.bmp").c_str(), r)); break;
             }
         }},
        {"SettingsFiles", [](W& w) {
             const std::string path = w.file("settings.ini");
             switch (w.pick(0, 2)) {
             case 0: (void)(w.coin() ? w.sdk.SaveUserSettingData(path) : SaveUserSettingData(path.c_str())); break;
             case 1: (void)(w.coin() ? w.sdk.LoadUserSettingData(path) : LoadUserSettingData(path.c_str())); break;
             default: (void)(w.coin() ? w.sdk.ResetUserSettingData() : ResetUserSettingData()); break;
             }
         }},
        {"Calibration", [](W& w) {
             std::vector<double> para;
             if (w.sdk.GetPara(para) == 0) (void)w.sdk.SolidifyPara(para); // the same values again
         }},
        {"Network", [](W& w) {
             const std::string name = kSensors[w.pick(0, 2)];
             std::string ip, mask, gateway, hostIp, hostMask, hostGateway;
             // One time in four, the sensor is given back the addresses it just reported.
             if (w.sdk.GetDeviceIP(name, ip, mask, gateway, hostIp, hostMask, hostGateway) == 0 && w.pick(0, 3) == 0)
                 (void)w.sdk.SetDeviceIP(name, ip, mask, gateway, false);
         }},
        {"Rename", [](W& w) { (void)w.sdk.SetCameraFriendlyName(kSensors[w.pick(0, 2)]); }},
        {"LostImages", [](W& w) { (void)SimCameraDropImages(kSensors[w.pick(0, 2)], 1, 1); }},
    };
}

// Aborts the process with the seed and each thread's current operation when the workers do not finish in time.
class Watchdog {
public:
    // The thread starts here and reads ops and current by reference, so both must outlive the
    // watchdog. mutex, changed and finished are declared before thread, so they exist before it
    // starts.
    Watchdog(unsigned seed, const std::vector<Operation>& ops, const std::vector<std::atomic<int>>& current)
        : thread([this, seed, &ops, &current] {
              std::unique_lock<std::mutex> lock(mutex);
              // The predicate form returns true once finished is set and false only after the full
              // wait has run out.
              if (changed.wait_for(lock, std::chrono::seconds(kHangSeconds), [this] { return finished; })) return;
              std::fprintf(stderr, "stress: no end after %d s (seed %u); operations under way:\n", kHangSeconds,
                           seed);
              for (size_t k = 0; k < current.size(); ++k) {
                  // -1 means the thread is between operations or has finished.
                  const int op = current[k].load();
                  std::fprintf(stderr, "  thread %zu: %s\n", k, op < 0 ? "(none)" : ops[static_cast<size_t>(op)].name);
              }
              // Ends the process at once, without joining the hung workers.
              std::abort();
          })
    {
    }

    // finished is set under the lock before the notify, so the watcher cannot miss it, and join
    // waits for the watcher to return.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread thread;
};

TEST(ApiStress, RandomCallsOnSeveralThreads)
{
    const unsigned seed = static_cast<unsigned>(envNumber("QUARRIN_STRESS_SEED", kDefaultSeed));
    const double seconds = envNumber("QUARRIN_STRESS_SECONDS", kDefaultSeconds);
    std::printf("stress seed %u, %.1f s, %d threads\n", seed, seconds, kThreads);
    std::fflush(stdout);

    // Its root holds the per-thread folders.
    SimStateFolder state;
    ASSERT_TRUE(state.open("ql-stress"));
    // Hardware-triggered runs get images too. The sensors keep a real sensor's pacing: frames in transfer are
    // what image waits on several threads meet.
    for (const char* name : kSensors) ASSERT_EQ(SimCameraSetTriggerRate(name, 50.0), 0);

    const std::vector<Operation> ops = operations();
    // Atomic because the watchdog reads each slot while the workers write it.
    std::vector<std::atomic<int>> current(kThreads);
    std::vector<std::atomic<long>> calls(kThreads);
    for (int k = 0; k < kThreads; ++k) current[k] = -1;
    // A single facade object is shared by all threads.
    QUARRINLASER::QuarrinLaser sdk;
    {
        // The watchdog lives exactly as long as the joins below. If they hang, it aborts; once
        // they return, its destructor releases it.
        Watchdog watchdog(seed, ops, current);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k) {
            threads.emplace_back([&, k] {
                // Per-thread seeds differ by index: seed 31 gives thread 2 the seed 31002.
                Worker worker(k, seed * 1000u + static_cast<unsigned>(k), sdk, state.root());
                while (std::chrono::steady_clock::now() < end) {
                    const int op = worker.pick(0, static_cast<int>(ops.size()) - 1);
                    // Set before the call, so a hang report names the operation under way.
                    current[k] = op;
                    ops[static_cast<size_t>(op)].run(worker);
                    ++calls[k];
                }
                current[k] = -1;
            });
        }
        for (std::thread& t : threads) t.join();
    }
    long total = 0;
    for (const auto& c : calls) total += c.load();
    std::printf("stress: %ld operations\n", total);
    // With a run time of 0, the loops never enter, and this check fails.
    EXPECT_GT(total, 0);

    // Both objects let go of their sensors, whatever state the mix left them in.
    const int facadeEnd = sdk.DeviceUnInit();
    EXPECT_TRUE(facadeEnd == 0 || facadeEnd == QL_ERR_NO_DEVICE) << facadeEnd;
    const int plainEnd = DeviceUnInit();
    EXPECT_TRUE(plainEnd == 0 || plainEnd == QL_ERR_NO_DEVICE) << plainEnd;
}

} // namespace
