// Geometry and profile-filter stages on one full-width profile (1920 columns).
#include "algo/QuarrinLaserALGO.h"
#include "CpuLevel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// One line point per image column.
constexpr int kWidth = 1920;

// Fixed calibration: a 3 x 3 camera matrix in row order, five distortion coefficients and a laser
// plane; CalRT fills 12 values from the plane, the first nine becoming Ra and the last three Ta.
tagCalibrationInfo makeCalibration(QuarrinLaserALGO& algo)
{
    tagCalibrationInfo c{};
    const double k[9] = {2400.5, 0, 963.37, 0, 2395.25, 598.81, 0, 0, 1};
    const double d[5] = {-0.08, 0.12, 0.0004, -0.0003, -0.05};
    for (int i = 0; i < 9; ++i) c.cameraMatrix[i] = k[i];
    for (int i = 0; i < 5; ++i) c.distCoeffs[i] = d[i];
    c.laserPlane[0] = 200.0;
    c.laserPlane[1] = 0.0;
    c.laserPlane[2] = -1.2;
    double rt[12];
    algo.CalRT(c.laserPlane, rt);
    for (int i = 0; i < 9; ++i) c.Ra[i] = rt[i];
    for (int i = 0; i < 3; ++i) c.Ta[i] = rt[9 + i];
    return c;
}

// Column i gets row 600.37 + 40 sin(0.01 i), e.g. i = 0 gives 600.37 and i = 157 about 640.37, so
// every row lies between 560.37 and 640.37.
std::vector<tagQuarrinLaserPoint2d> linePoints()
{
    std::vector<tagQuarrinLaserPoint2d> p(kWidth);
    for (int i = 0; i < kWidth; ++i) p[i] = tagQuarrinLaserPoint2d(i, 600.0 + 40.0 * std::sin(i * 0.01) + 0.37);
    return p;
}

std::vector<tagQuarrinLaserPoint3d> profile(QuarrinLaserALGO& algo, const tagCalibrationInfo& c)
{
    std::vector<tagQuarrinLaserPoint2d> p = linePoints();
    algo.undistortPoints2(&c, p);
    std::vector<bool> flags(kWidth, true);
    std::unique_ptr<bool[]> valid(new bool[kWidth]);
    // Every 97th column is invalid: 0, 97, ..., 1843, i.e. 20 gaps in 1920.
    for (int i = 0; i < kWidth; ++i) valid[i] = (i % 97) != 0; // a few gaps
    std::vector<tagQuarrinLaserPoint3d> out;
    algo.Cal3DPoint1(valid.get(), &c, p, out);
    return out;
}

void BM_Undistort(benchmark::State& state)
{
    tagROIInfo roi(0, 0, kWidth, 1200);
    QuarrinLaserALGO algo(&roi);
    const tagCalibrationInfo c = makeCalibration(algo);
    std::vector<tagQuarrinLaserPoint2d> input = linePoints();
    // A line seen in half the columns, in runs: the others hold (0, 0), as the extraction leaves them.
    if (state.range(1) != 0)
        for (int i = 0; i < kWidth; ++i)
            if ((i / 160) % 2 == 1) input[i] = tagQuarrinLaserPoint2d(0.0, 0.0);
    std::vector<tagQuarrinLaserPoint2d> p;
    const qlcpu::CpuLevel best = qlcpu::level();
    // The counter records what setLevel returns for the requested level; the previous level is
    // saved above and put back after the loop, so later benchmarks are unaffected.
    state.counters["level"] = static_cast<int>(qlcpu::setLevel(static_cast<qlcpu::CpuLevel>(state.range(0))));
    for (auto _ : state) {
        // undistortPoints2 works on p in place, so each iteration starts again from the original
        // points, the copy being timed too.
        p = input;
        algo.undistortPoints2(&c, p);
        benchmark::DoNotOptimize(p.data());
    }
    qlcpu::setLevel(best);
    state.counters["profiles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// args: vector level (0 plain, 1 SSE2, 2 AVX2, 3 AVX-512), line in half the columns only
BENCHMARK(BM_Undistort)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"level", "gaps"});

void BM_Intersect(benchmark::State& state)
{
    tagROIInfo roi(0, 0, kWidth, 1200);
    QuarrinLaserALGO algo(&roi);
    const tagCalibrationInfo c = makeCalibration(algo);
    // The raw line points go in without undistortion, and every column is valid.
    const std::vector<tagQuarrinLaserPoint2d> p = linePoints();
    std::unique_ptr<bool[]> valid(new bool[kWidth]);
    for (int i = 0; i < kWidth; ++i) valid[i] = true;
    std::vector<tagQuarrinLaserPoint3d> out;
    const qlcpu::CpuLevel best = qlcpu::level();
    state.counters["level"] = static_cast<int>(qlcpu::setLevel(static_cast<qlcpu::CpuLevel>(state.range(0))));
    for (auto _ : state) {
        algo.Cal3DPoint1(valid.get(), &c, p, out);
        benchmark::DoNotOptimize(out.data());
    }
    qlcpu::setLevel(best);
    state.counters["profiles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// arg: vector level, 0 plain, 1 SSE2, 2 AVX2, 3 AVX-512
BENCHMARK(BM_Intersect)->DenseRange(0, 3);

// Which filter: 0 outlier, 1 outlier (second form), 2 median, 3 median (second form), 4 Gaussian, 5 downsample
void BM_Filter(benchmark::State& state)
{
    tagROIInfo roi(0, 0, kWidth, 1200);
    QuarrinLaserALGO algo(&roi);
    const tagCalibrationInfo c = makeCalibration(algo);
    // The 3D profile is built once; each iteration copies it back inside the timing, since the
    // filters work on p in place.
    const std::vector<tagQuarrinLaserPoint3d> input = profile(algo, c);
    std::vector<tagQuarrinLaserPoint3d> p, out;
    int kept = 0;
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        p = input;
        switch (which) {
        case 0: algo.Outlierdetect(p, 5, 1.0f); break;
        case 1: algo.Outlierdetect2(p, 5, 1.0f); break;
        case 2: algo.medianfilter(p, 5); break;
        case 3: algo.medianfilter2(p, 5); break;
        case 4: algo.Gaussianfilter(p, 5); break;
        default: algo.Downsample(p, out, 0.2f, kept); break;
        }
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Labels follow the case numbers 0 to 5, which DenseRange(0, 5) below covers.
    static const char* names[] = {"outlier", "outlier2", "median", "median2", "gaussian", "downsample"};
    state.SetLabel(names[which]);
    state.counters["profiles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Filter)->DenseRange(0, 5);

} // namespace

BENCHMARK_MAIN();
