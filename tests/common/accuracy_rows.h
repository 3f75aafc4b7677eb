// Rows of the accuracy table: which frames a row of a model, algorithm mode and scene covers, taken from
// factory-new sensors, and the row's text. A row depends on nothing that ran before it in the process: each
// run of frames starts from sensors powered up on an emptied state folder, at a stated step of the motion.
#ifndef QUARRIN_ACCURACY_ROWS_H
#define QUARRIN_ACCURACY_ROWS_H

#include "accuracy_support.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace accuracy {

const char* const kSceneName[8] = {"objects", "floor", "tilted", "line", "gauge", "strips", "shiny", "corner"};

// Frames after which the moving scenes repeat (the same on every model).
constexpr int kMotionPeriod = 300;

inline bool movingScene(int scene) { return scene == 0 || scene == 5 || scene == 6; }

struct Impairment {
    const char* name;
    bool effectsGiven;
    SimCameraEffects effects;
    bool calibrationErrorGiven;
    SimCameraCalibrationError error;
};

inline std::vector<Impairment> impairments()
{
    const SimCameraEffects none{0, 0, 0, 0, 0, 0, 0, 0, 0};
    const SimCameraEffects all{1, 1, 1, 1, 1, 1, 1, 1, 1};
    SimCameraEffects speckle = all;
    speckle.speckle = 2.5;
    SimCameraEffects reflections = all;
    reflections.ghosts = 3.0;
    reflections.glints = 3.0;
    SimCameraEffects noisy = all;
    noisy.noise = 3.0;
    noisy.hotPixels = 5.0;
    SimCameraCalibrationError error{};
    error.cameraMatrix[0] = 2.0;  // fx, px
    error.cameraMatrix[5] = -0.5; // cy, px
    error.distortion[0] = 0.002;  // k1
    error.laserPlane[0] = 0.2;    // a, mm
    return {
        {"clean", true, none, false, {}},
        {"default", false, all, false, {}},
        {"speckle x2.5", true, speckle, false, {}},
        {"reflections x3", true, reflections, false, {}},
        {"noise x3", true, noisy, false, {}},
        {"calibration error", false, all, true, error},
    };
}

// The runs of frames a row covers, each from a reset sensor. The full table covers the whole motion period
// of a moving scene; the quick one samples it. The frame-to-frame preparation of RX12 mode 1 needs its frames
// in a row, so there the quick table takes short consecutive runs spread over the period.
inline std::vector<Sequence> runsFor(int model, int mode, int scene, bool quick)
{
    Sequence s;
    s.model = model;
    s.mode = mode;
    s.scene = scene;
    s.roi = tagROIInfo(0, 352, 1920, 576);
    s.reference = true;
    if (!movingScene(scene)) {
        s.frames = quick ? 3 : 6;
        return {s};
    }
    if (model == 1 && mode == 1) {
        if (!quick) {
            s.frames = kMotionPeriod;
            return {s};
        }
        std::vector<Sequence> runs;
        s.frames = 12;
        for (int start = 0; start < kMotionPeriod; start += kMotionPeriod / 5) {
            s.start = start;
            runs.push_back(s);
        }
        return runs;
    }
    s.frames = quick ? 12 : 30;
    s.step = kMotionPeriod / s.frames;
    return {s};
}

// Where the runs lie in the motion, e.g. "steps 0-299" or "steps 0-11, 60-71, ..." or "steps 0, 25, .. 275".
inline std::string describeRuns(const std::vector<Sequence>& runs)
{
    std::string out = "steps";
    const char* sep = " ";
    for (const Sequence& s : runs) {
        const int last = s.start + (s.frames - 1) * s.step;
        out += sep;
        if (s.frames == 1)
            out += std::to_string(s.start);
        else if (s.step == 1)
            out += std::to_string(s.start) + "-" + std::to_string(last);
        else
            out += std::to_string(s.start) + ".." + std::to_string(last) + " every " + std::to_string(s.step);
        sep = ", ";
    }
    return out;
}

// Factory-new sensors: the state folder emptied and every device powered up anew on it.
inline bool resetSensors(const std::string& stateFolder, std::string* error)
{
    std::error_code ec;
    std::filesystem::remove_all(stateFolder, ec);
    std::filesystem::create_directories(stateFolder, ec);
    const int rc = SimCameraReset();
    if (ec || rc != 0) {
        *error = "sensor reset failed (" + (ec ? ec.message() : std::to_string(rc)) + ")";
        return false;
    }
    return true;
}

// Records every run from reset sensors into one recording. False with `error` set when a step fails.
inline bool recordRuns(const std::vector<Sequence>& runs, const std::string& stateFolder, Recording* out)
{
    Recording all;
    for (const Sequence& s : runs) {
        Recording part;
        if (!resetSensors(stateFolder, &out->error)) return false;
        if (!record(s, &part)) {
            out->error = part.error;
            return false;
        }
        if (all.frames.empty()) {
            all.seq = part.seq;
            all.calibration = part.calibration;
            all.zMin = part.zMin;
            all.zMax = part.zMax;
        }
        for (Frame& f : part.frames) all.frames.push_back(std::move(f));
        all.mismatches += part.mismatches;
        all.imageMismatches += part.imageMismatches;
    }
    *out = std::move(all);
    return true;
}

inline std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatted(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// A row's text: the clean columns' figures, and a line of their own for the flagged columns (their share found
// and the p95 of their row error against the truth), which no other figure includes. A row without a clean
// column measured shows "n/a".
inline std::string rowText(const char* chain, const std::string& what, const Figures& f)
{
    std::string out;
    if (f.eligible == 0)
        out = formatted("%-6s %-30s %6s\n", chain, what.c_str(), "n/a");
    else if (f.found == 0)
        out = formatted("%-6s %-30s %6.3f %7s %6s %6s %6s %6s %8s %8s %6d\n", chain, what.c_str(), f.share, "n/a",
                        "n/a", "n/a", "n/a", "n/a", "n/a", "n/a", f.spurious);
    else
        out = formatted("%-6s %-30s %6.3f %7.3f %6.3f %6.3f %6.3f %6.4f %8.3f %8.3f %6d\n", chain, what.c_str(), f.share,
                        f.bias, f.rms, f.p95, f.over1, f.grossShare, f.dzMedian, f.dzP95, f.spurious);
    if (f.flagged > 0) {
        const std::string p95 = f.flaggedFound ? formatted("%6.3f", f.flaggedP95) : std::string("   n/a");
        out += formatted("%-6s %-30s %6.3f %7s %6s %s   (%d flagged columns)\n", chain, (what + " flagged").c_str(),
                         f.flaggedShare, "", "", p95.c_str(), f.flagged);
    }
    return out;
}

// The rows of one model, algorithm mode and scene: one per impairment (all of them, or the one named), the
// chain's and the reference centroid's.
inline std::string tableRows(int model, int mode, int scene, bool quick, const std::string& stateFolder,
                             const char* onlyImpairment = nullptr)
{
    const std::vector<Sequence> base = runsFor(model, mode, scene, quick);
    std::string out = formatted("# %s mode %d %s: %s, each run from reset sensors\n", kModelName[model], mode,
                                kSceneName[scene], describeRuns(base).c_str());
    for (const Impairment& imp : impairments()) {
        if (onlyImpairment && std::string(onlyImpairment) != imp.name) continue;
        std::vector<Sequence> runs = base;
        for (Sequence& s : runs) {
            s.effectsGiven = imp.effectsGiven;
            s.effects = imp.effects;
            s.calibrationErrorGiven = imp.calibrationErrorGiven;
            s.calibrationError = imp.error;
        }
        Recording rec;
        if (!recordRuns(runs, stateFolder, &rec)) {
            out += formatted("%s mode %d %s %s: %s\n", kModelName[model], mode, kSceneName[scene], imp.name,
                             rec.error.c_str());
            continue;
        }
        const std::string what =
            std::string(kModelName[model]) + " " + std::to_string(mode) + " " + kSceneName[scene] + " " + imp.name;
        out += rowText("chain", what, evaluate(rec));
        out += rowText("ref", what, evaluate(rec, nullptr, true));
        if (rec.mismatches) out += formatted("   (%d columns differ from the SDK's profile)\n", rec.mismatches);
    }
    return out;
}

} // namespace accuracy

#endif
