// Accuracy of the SDK's extraction chains on the simulated sensors, printed as a table: per model, algorithm
// mode (as the model runs it), scene and impairment the share of clean columns found, the row error against
// the truth (bias, RMS, p95) and the Z error in mm, with a plain per-column centroid measured on the same
// frames as a reference. A second table shows what the deliberate defects of the end-to-end test do to the
// figures, and a third the share of columns whose truth is flagged as ambiguous.
// Usage: accuracy_table [--quick] [--defects-only] [--flags-only]
#include "accuracy_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace accuracy;

struct Impairment {
    const char* name;
    bool effectsGiven;
    SimCameraEffects effects;
    bool calibrationErrorGiven;
    SimCameraCalibrationError error;
};

std::vector<Impairment> impairments()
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

const char* const kSceneName[8] = {"objects", "floor", "tilted", "line", "gauge", "strips", "shiny", "corner"};

Sequence sequenceFor(int model, int mode, int scene, bool quick)
{
    Sequence s;
    s.model = model;
    s.mode = mode;
    s.scene = scene;
    s.roi = tagROIInfo(0, 352, 1920, 576);
    s.reference = true;
    const bool moving = scene == 0 || scene == 5 || scene == 6;
    if (!moving) {
        s.frames = quick ? 3 : 6;
    } else if (model == 1 && mode == 1) {
        // The frame-to-frame preparation needs the frames in a row: the whole motion period, consecutively.
        s.frames = quick ? 60 : 300;
    } else {
        s.frames = quick ? 12 : 30;
        s.step = quick ? 25 : 10;
    }
    return s;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

struct FlagCount {
    int lit = 0, flagged = 0, bits[5] = {0, 0, 0, 0, 0};
    std::vector<double> clean, marked; // |clean centroid - truth|, px, on unflagged and flagged columns
};

FlagCount countFlags(int model, int scene, bool quick, const SimCameraEffects& effects)
{
    Sequence s = sequenceFor(model, 1, scene, quick);
    if (s.frames > 12) {
        s.frames = 12;
        s.step = 25;
    }
    s.effectsGiven = true;
    s.effects = effects;
    FlagCount n;
    Recording rec;
    if (!record(s, &rec)) {
        std::printf("%s %s: %s\n", kModelName[model], kSceneName[scene], rec.error.c_str());
        return n;
    }
    for (const Frame& fr : rec.frames) {
        for (size_t i = 0; i < fr.valid.size(); ++i) {
            if (!fr.valid[i]) continue;
            ++n.lit;
            const bool f = (fr.flags[i] & kAmbiguous) != 0;
            n.flagged += f;
            for (int b = 0; b < 5; ++b) n.bits[b] += (fr.flags[i] >> b) & 1;
            if (!fr.cleanMask[i]) continue;
            (f ? n.marked : n.clean).push_back(std::fabs(fr.cleanRows[i] - fr.row[i]));
        }
    }
    return n;
}

// Share of the lit columns the truth flags, per model and scene, with the sensor's default effects and with
// every effect off, and how far the clean centroid lies from the truth on the columns left unflagged and on the
// flagged ones (|row error|, px): on frames with every effect off, and on frames with only the optics' glints
// and reflections on (which the "several lines" flag is about). Algorithm mode 1: a linear tone curve.
void flagTable(bool quick)
{
    std::printf("model scene   | default: lit flagged share  steep corner limb  end several | effects off: flagged "
                "unflagged p50/p95/max | flagged p50/p95/max | reflections only: flagged unflagged p95/max\n");
    const SimCameraEffects none{0, 0, 0, 0, 0, 0, 0, 0, 0};
    const SimCameraEffects all{1, 1, 1, 1, 1, 1, 1, 1, 1};
    SimCameraEffects optics = none;
    optics.glints = 1.0;
    optics.ghosts = 1.0;
    for (int model = 0; model < 3; ++model) {
        for (int scene : {1, 2, 3, 4, 0, 5, 6, 7}) {
            const FlagCount d = countFlags(model, scene, quick, all);
            const FlagCount o = countFlags(model, scene, quick, none);
            const FlagCount g = countFlags(model, scene, quick, optics);
            std::printf("%-5s %-7s | %6d %6d %6.3f %6d %6d %4d %4d %7d | %6.3f %7.4f %6.4f %6.3f | %6.4f %6.4f %7.3f | "
                        "%6.3f %6.4f %7.3f\n",
                        kModelName[model], kSceneName[scene], d.lit, d.flagged, d.lit ? double(d.flagged) / d.lit : 0.0,
                        d.bits[0], d.bits[1], d.bits[2], d.bits[3], d.bits[4],
                        o.lit ? double(o.flagged) / o.lit : 0.0, quantile(o.clean, 0.5), quantile(o.clean, 0.95),
                        quantile(o.clean, 1.0), quantile(o.marked, 0.5), quantile(o.marked, 0.95),
                        quantile(o.marked, 1.0), g.lit ? double(g.flagged) / g.lit : 0.0, quantile(g.clean, 0.95),
                        quantile(g.clean, 1.0));
            std::fflush(stdout);
        }
    }
}

// One row for the clean columns, and one of their own for the flagged columns (their share found and the
// p95 of their row error against the truth), which no other figure includes.
void printRow(const char* chain, const std::string& what, const Figures& f)
{
    std::printf("%-6s %-30s %6.3f %7.3f %6.3f %6.3f %6.3f %6.4f %8.3f %8.3f %6d\n", chain, what.c_str(), f.share, f.bias,
                f.rms, f.p95, f.over1, f.grossShare, f.dzMedian, f.dzP95, f.spurious);
    if (f.flagged > 0)
        std::printf("%-6s %-30s %6.3f %7s %6s %6.3f   (%d flagged columns)\n", chain, (what + " flagged").c_str(),
                    f.flaggedShare, "", "", f.flaggedP95, f.flagged);
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false, defectsOnly = false, flagsOnly = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        defectsOnly = defectsOnly || std::strcmp(argv[i], "--defects-only") == 0;
        flagsOnly = flagsOnly || std::strcmp(argv[i], "--flags-only") == 0;
    }
    char folder[] = "/tmp/ql-accuracy-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("QUARRIN_CAMERA_STATE_DIR", folder, 1);
    unsetenv("QUARRIN_CAMERA_CONFIG");
    SimCameraReset();

    if (flagsOnly) {
        flagTable(quick);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return 0;
    }
    if (!defectsOnly) {
        std::printf("chain  model mode scene impairment       share   bias    rms    p95   >1px  gross  |dZ|med  |dZ|p95 "
                    "spurious\n");
        const int scenes[] = {1, 2, 4, 0, 5, 6, 7};
        for (int model = 0; model < 3; ++model) {
            for (int mode = 0; mode < 2; ++mode) {
                for (int scene : scenes) {
                    for (const Impairment& imp : impairments()) {
                        Sequence s = sequenceFor(model, mode, scene, quick);
                        s.effectsGiven = imp.effectsGiven;
                        s.effects = imp.effects;
                        s.calibrationErrorGiven = imp.calibrationErrorGiven;
                        s.calibrationError = imp.error;
                        Recording rec;
                        if (!record(s, &rec)) {
                            std::printf("%s mode %d %s %s: %s\n", kModelName[model], mode, kSceneName[scene], imp.name,
                                        rec.error.c_str());
                            continue;
                        }
                        const std::string what = std::string(kModelName[model]) + " " + std::to_string(mode) + " " +
                                                 kSceneName[scene] + " " + imp.name;
                        printRow("chain", what, evaluate(rec));
                        printRow("ref", what, evaluate(rec, nullptr, true));
                        if (rec.mismatches) std::printf("   (%d columns differ from the SDK's profile)\n", rec.mismatches);
                        std::fflush(stdout);
                    }
                }
            }
        }
    }

    std::printf("\nDeliberate defects on the default sensor (bias, RMS, >1px in rows; Z and X bias per third in rows "
                "and columns)\n");
    for (int model = 0; model < 3; ++model) {
        for (int mode = 0; mode < 2; ++mode) {
            for (int scene : {1, 2, 4, 0, 5, 6, 7}) {
                Sequence s = sequenceFor(model, mode, scene, true);
                Recording rec;
                if (!record(s, &rec)) continue;
                std::vector<const Defect*> list = {nullptr};
                for (const Defect& d : defects()) list.push_back(&d);
                for (const Defect* d : list) {
                    const Figures f = evaluate(rec, d);
                    std::printf("%s %d %-8s %-32s share %.3f bias %+.3f rms %.3f >1px %.4f gross %.4f Z %+.3f %+.3f "
                                "%+.3f X %+.3f %+.3f %+.3f\n",
                                kModelName[model], mode, kSceneName[scene], d ? d->name : "(none)", f.share, f.bias,
                                f.rms, f.over1, f.grossShare, f.zBias[0], f.zBias[1], f.zBias[2], f.xBias[0],
                                f.xBias[1], f.xBias[2]);
                }
                std::fflush(stdout);
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
