// Accuracy of the SDK's extraction chains on the simulated sensors, printed as a table: per model, algorithm
// mode (as the model runs it), scene and impairment the share of clean columns found, the row error against
// the truth (bias, RMS, p95) and the Z error in mm, with a plain per-column centroid measured on the same
// frames as a reference. A second table shows what the deliberate defects of the end-to-end test do to the
// figures, and a third the share of columns whose truth is flagged as ambiguous. Every row is taken from
// factory-new sensors at the motion steps its heading states, so it reads the same alone, in any order and in
// any of the tables.
// Usage: accuracy_table [--quick] [--defects-only] [--flags-only] [--row <model>,<mode>,<scene>]...
//   --row RX12,1,shiny: only that chain's rows of that scene, every impairment (may be given more than once)
#include "accuracy_rows.h"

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

// A figure of a set of values, or "n/a" when nothing was measured.
std::string quantile(std::vector<double> v, double q, const char* format)
{
    if (v.empty()) return "n/a";
    std::sort(v.begin(), v.end());
    return formatted(format, v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]);
}

std::string share(int part, int whole) { return whole ? formatted("%.3f", double(part) / whole) : "n/a"; }

struct FlagCount {
    int lit = 0, flagged = 0, bits[6] = {0, 0, 0, 0, 0, 0};
    std::vector<double> clean, marked; // |clean centroid - truth|, px, on unflagged and flagged columns
};

// Algorithm mode 1's frames of the quick table (at most 12 frames over the motion period).
FlagCount countFlags(int model, int scene, bool quick, const SimCameraEffects& effects, const std::string& folder)
{
    std::vector<Sequence> runs = runsFor(model, 1, scene, quick);
    if (runs.size() > 1 || runs[0].frames > 12) runs = runsFor(0, 1, scene, true);
    for (Sequence& s : runs) {
        s.model = model;
        s.effectsGiven = true;
        s.effects = effects;
    }
    FlagCount n;
    Recording rec;
    if (!recordRuns(runs, folder, &rec)) {
        std::printf("%s %s: %s\n", kModelName[model], kSceneName[scene], rec.error.c_str());
        return n;
    }
    for (const Frame& fr : rec.frames) {
        for (size_t i = 0; i < fr.valid.size(); ++i) {
            if (!fr.valid[i]) continue;
            ++n.lit;
            const bool f = (fr.flags[i] & kAmbiguous) != 0;
            n.flagged += f;
            for (int b = 0; b < 6; ++b) n.bits[b] += (fr.flags[i] >> b) & 1;
            if (!fr.cleanMask[i]) continue;
            (f ? n.marked : n.clean).push_back(std::fabs(fr.cleanRows[i] - fr.row[i]));
        }
    }
    return n;
}

// Share of the lit columns the truth flags, per model and scene, with the sensor's default effects and with
// every effect off, and how far the clean centroid lies from the truth on the columns left unflagged and on the
// flagged ones (|row error|, px): on frames with every effect off, and on frames with only the optics on (glints,
// reflections, light from below translucent surfaces, defocus: what the "several lines" and "below" flags are
// about). Algorithm mode 1: a linear tone curve.
void flagTable(bool quick, const std::string& folder)
{
    std::printf("model scene   | default: lit flagged share  steep corner limb  end several below | effects off: flagged "
                "unflagged p50/p95/max | flagged p50/p95/max | optics only: flagged unflagged p95/max\n");
    const SimCameraEffects none{0, 0, 0, 0, 0, 0, 0, 0, 0};
    const SimCameraEffects all{1, 1, 1, 1, 1, 1, 1, 1, 1};
    SimCameraEffects optics = none;
    optics.glints = 1.0;
    optics.ghosts = 1.0;
    optics.translucency = 1.0;
    optics.defocus = 1.0;
    for (int model = 0; model < 3; ++model) {
        for (int scene : {1, 2, 3, 4, 0, 5, 6, 7}) {
            const FlagCount d = countFlags(model, scene, quick, all, folder);
            const FlagCount o = countFlags(model, scene, quick, none, folder);
            const FlagCount g = countFlags(model, scene, quick, optics, folder);
            std::printf("%-5s %-7s | %6d %6d %6s %6d %6d %4d %4d %7d %5d | %6s %7s %6s %6s | %6s %6s %7s | %6s %6s %7s\n",
                        kModelName[model], kSceneName[scene], d.lit, d.flagged, share(d.flagged, d.lit).c_str(),
                        d.bits[0], d.bits[1], d.bits[2], d.bits[3], d.bits[4], d.bits[5], share(o.flagged, o.lit).c_str(),
                        quantile(o.clean, 0.5, "%.4f").c_str(), quantile(o.clean, 0.95, "%.4f").c_str(),
                        quantile(o.clean, 1.0, "%.3f").c_str(), quantile(o.marked, 0.5, "%.4f").c_str(),
                        quantile(o.marked, 0.95, "%.4f").c_str(), quantile(o.marked, 1.0, "%.3f").c_str(),
                        share(g.flagged, g.lit).c_str(), quantile(g.clean, 0.95, "%.4f").c_str(),
                        quantile(g.clean, 1.0, "%.3f").c_str());
            std::fflush(stdout);
        }
    }
}

struct Chain {
    int model, mode, scene;
};

// "RX12,1,shiny" (a model name or 0..2, an algorithm mode, a scene name or number of the table's scenes).
bool parseChain(const char* text, Chain* out)
{
    const std::string t = text;
    const size_t a = t.find(','), b = a == std::string::npos ? a : t.find(',', a + 1);
    if (b == std::string::npos || t.find(',', b + 1) != std::string::npos) return false;
    const std::string model = t.substr(0, a), mode = t.substr(a + 1, b - a - 1), scene = t.substr(b + 1);
    auto index = [](const std::string& s, const char* const* names, int n) {
        for (int i = 0; i < n; ++i)
            if (s == names[i] || s == std::to_string(i)) return i;
        return -1;
    };
    out->model = index(model, kModelName, 3);
    out->mode = mode == "0" ? 0 : (mode == "1" ? 1 : -1);
    out->scene = index(scene, kSceneName, 8);
    return out->model >= 0 && out->mode >= 0 && out->scene >= 0 && out->scene != 3;
}

const char* const kTableHeader = "chain  model mode scene impairment       share   bias    rms    p95   >1px  gross  "
                                 "|dZ|med  |dZ|p95 spurious\n";

} // namespace

int main(int argc, char** argv)
{
    bool quick = false, defectsOnly = false, flagsOnly = false;
    std::vector<Chain> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--defects-only") == 0) {
            defectsOnly = true;
        } else if (std::strcmp(argv[i], "--flags-only") == 0) {
            flagsOnly = true;
        } else if (std::strcmp(argv[i], "--row") == 0 && i + 1 < argc) {
            Chain c;
            if (!parseChain(argv[++i], &c)) {
                std::fprintf(stderr, "accuracy_table: --row takes <model>,<mode>,<scene>, e.g. RX12,1,shiny "
                                     "(models RX11 RX12 RX13, modes 0 1, scenes objects floor tilted gauge strips "
                                     "shiny corner), not \"%s\"\n", argv[i]);
                return 2;
            }
            only.push_back(c);
        } else {
            std::fprintf(stderr, "accuracy_table: unknown argument \"%s\"\nusage: accuracy_table [--quick] "
                                 "[--defects-only] [--flags-only] [--row <model>,<mode>,<scene>]...\n", argv[i]);
            return 2;
        }
    }
    char root[] = "/tmp/ql-accuracy-XXXXXX";
    if (!mkdtemp(root)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = std::string(root) + "/state";
    setenv("QUARRIN_CAMERA_STATE_DIR", folder.c_str(), 1);
    unsetenv("QUARRIN_CAMERA_CONFIG");
    struct Cleanup {
        const char* root;
        ~Cleanup()
        {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } cleanup{root};

    if (!only.empty()) {
        std::printf("%s", kTableHeader);
        for (const Chain& c : only) {
            std::printf("%s", tableRows(c.model, c.mode, c.scene, quick, folder).c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    if (flagsOnly) {
        flagTable(quick, folder);
        return 0;
    }
    if (!defectsOnly) {
        std::printf("%s", kTableHeader);
        for (int model = 0; model < 3; ++model) {
            for (int mode = 0; mode < 2; ++mode) {
                for (int scene : {1, 2, 4, 0, 5, 6, 7}) {
                    std::printf("%s", tableRows(model, mode, scene, quick, folder).c_str());
                    std::fflush(stdout);
                }
            }
        }
    }

    std::printf("\nDeliberate defects on the default sensor, the quick table's frames (bias, RMS, >1px in rows; Z and "
                "X bias per third in rows and columns)\n");
    for (int model = 0; model < 3; ++model) {
        for (int mode = 0; mode < 2; ++mode) {
            for (int scene : {1, 2, 4, 0, 5, 6, 7}) {
                const std::vector<Sequence> runs = runsFor(model, mode, scene, true);
                Recording rec;
                if (!recordRuns(runs, folder, &rec)) {
                    std::printf("%s mode %d %s: %s\n", kModelName[model], mode, kSceneName[scene], rec.error.c_str());
                    continue;
                }
                std::printf("# %s mode %d %s: %s\n", kModelName[model], mode, kSceneName[scene],
                            describeRuns(runs).c_str());
                std::vector<const Defect*> list = {nullptr};
                for (const Defect& d : defects()) list.push_back(&d);
                for (const Defect* d : list) {
                    const Figures f = evaluate(rec, d);
                    if (f.found == 0) {
                        std::printf("%s %d %-8s %-32s n/a\n", kModelName[model], mode, kSceneName[scene],
                                    d ? d->name : "(none)");
                        continue;
                    }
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
    return 0;
}
