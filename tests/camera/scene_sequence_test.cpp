// A simulated sensor's renderer keeps state from one frame to the next to save work; none of it may show. A
// seeded random sequence of requests is drawn both by one renderer that has seen every request before it and
// by a new one, and every image and truth must be the same bit for bit. Steps repeat a request, move on a
// frame, change one input, go back to an earlier request or draw everything anew: a state keyed on too little
// then serves a stale result. The seed is printed; QUARRIN_SEQUENCE_SEED replays a run, QUARRIN_SEQUENCE_STEPS
// lengthens it and QUARRIN_SEQUENCE_TRACE=1 prints every step's request before it is drawn (for a run a crash
// ends).
#include "CameraApi.h"
#include "FactoryCalibration.h"
#include "FrameGenerator.h"
#include "SceneRenderer.h"
#include "sim_fixture.h"
#include "SimulatedCameraControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qcam::FrameRequest;
using qcam::FrameTruth;
using qcam::SceneFrameGenerator;

// Used when QUARRIN_SEQUENCE_SEED is unset or empty; both tests read the same variable, so one
// value replays both runs.
constexpr unsigned kDefaultSeed = 37;
// The renderer test runs this many steps. The device test runs a tenth of them, and never fewer
// than 4.
constexpr int kDefaultSteps = 300;

// Unset and empty are both treated as absent. strtol with base 0 also accepts hex ("0x10" gives
// 16) and leading-zero octal. Text with no number in front gives 0, not the fallback.
long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 0) : fallback;
}

// Draws from the seed alone, the same on every standard library.
class Draw {
public:
    // Only raw mt19937_64 outputs are used, never standard distributions, because the engine's
    // sequence is fixed by the standard for a given seed while distributions may differ between
    // libraries.
    explicit Draw(uint64_t seed) : engine_(seed) {}
    // n must be at least 1. The result lies in 0..n-1, taken as the remainder of one 64-bit draw.
    int below(int n) { return int(engine_() % uint64_t(n)); }
    // Both ends are included: between(1, 3) calls below(3) and adds 1, giving 1, 2 or 3.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits of one draw, times 2^-53, give a fraction in [0, 1), which is then scaled
    // onto lo..hi.
    double uniform(double lo, double hi) { return lo + (hi - lo) * double(engine_() >> 11) * 0x1.0p-53; }
    // lo and hi must be positive. Each decade is equally likely: for 1e-5..1e-2 a fraction of 0.5
    // gives 1e-5 * sqrt(1000), about 3.2e-4.
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, uniform(0.0, 1.0)); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    double sign() { return chance(0.5) ? 1.0 : -1.0; }
    // Keeps the low 32 bits of a single draw.
    uint32_t bits32() { return uint32_t(engine_()); }

private:
    std::mt19937_64 engine_;
};

// The 17 calibration values in their stored order: camera matrix, k1 k2 p1 p2 k3, plane a b c.
double& calibrationValue(qcam::Calibration& c, int k) {
    // k runs from 0 to 16. Indices 0..8 are the matrix, 9..13 the distortion (so 11 and 12 are p1
    // and p2), and 14..16 the plane. describe and drawCalibrationError use the same numbering.
    if (k < 9) return c.cameraMatrix[k];
    if (k < 14) return c.distortion[k - 9];
    return c.laserPlane[k - 14];
}

// A change of one value small enough to leave a usable camera: what a recalibration or a mounting error gives.
double calibrationDelta(Draw& d, int k, double value) {
    // A matrix entry moves by 1e-5..1e-2 of its own size. A zero entry has no size to scale, so it
    // moves by an absolute 1e-4..1e-3 instead.
    if (k < 9) return d.sign() * (value == 0.0 ? d.uniform(1e-4, 1e-3) : std::fabs(value) * d.logUniform(1e-5, 1e-2));
    // p1 and p2 (k 11 and 12) get smaller absolute steps than k1, k2 and k3.
    if (k < 14) return d.sign() * (k == 11 || k == 12 ? d.logUniform(1e-5, 5e-4) : d.logUniform(1e-4, 2e-2));
    // Plane a is changed relative to its value; b and c (k 15 and 16) move by absolute amounts
    // below.
    if (k == 14) return d.sign() * value * d.logUniform(1e-4, 2e-2);
    return d.sign() * d.logUniform(1e-5, 5e-3);
}

// What the device's user-data memory holds.
struct Stored {
    // Recalibrated writes a changed value into both copies. BackupOnly also spoils the primary
    // copy. NoBlock leaves the area all zero, and NoMemory hands the renderer no memory at all.
    // The order matters: describe names kinds by index, and drawStored maps draws onto kinds by
    // arithmetic.
    enum Kind { kFactory, kRecalibrated, kBackupOnly, kNoBlock, kNoMemory };
    Kind kind = kFactory;
    int value = 0;       // recalibrated: the one value changed
    // The amount added to that value. It is used only by kRecalibrated and kBackupOnly; other
    // kinds leave value and delta unused.
    double delta = 0.0;
};

// The vector is reused between steps, so every byte is reset first; otherwise a block written in
// an earlier step would still be there for a NoBlock step. The primary and backup copies are
// written at their fixed offsets.
void writeMemory(const std::string& name, const Stored& s, std::vector<unsigned char>* memory) {
    memory->assign(CAMERA_USER_DATA_SIZE, 0);
    if (s.kind == Stored::kNoBlock || s.kind == Stored::kNoMemory) return;
    qcam::Calibration c = qcam::factoryCalibration(name);
    // Both Recalibrated and BackupOnly carry the changed value; only Factory writes the factory
    // numbers unchanged.
    if (s.kind != Stored::kFactory) calibrationValue(c, s.value) += s.delta;
    unsigned char* block = memory->data() + qcam::kCalibrationOffset;
    // The time text is fixed, so the same Stored always produces the same bytes. A kept renderer
    // and a fresh one therefore read identical memory.
    qcam::writeCalibrationBlock(c, "2026-12-15 11:30", block);
    // The backup is copied before the primary is spoiled, so the backup keeps the intact block.
    std::memcpy(memory->data() + qcam::kBackupOffset, block, qcam::kCalibrationBytes);
    if (s.kind == Stored::kBackupOnly) {
        // Only the primary's first eight bytes are overwritten with a NaN, after the copy. That
        // leaves the backup as the copy that still holds the written values.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(block, &nan, sizeof nan);
    }
}

// One step's request and the memory it is rendered with.
struct Setting {
    // The request goes to the renderer as it stands; stored is turned into user-data bytes by
    // writeMemory before each render.
    FrameRequest request;
    Stored stored;
};

// Builds the full text of a setting. It is used in the trace, in failure messages and as "the
// request before", so it lists every drawn input.
std::string describe(const Setting& s) {
    const FrameRequest& r = s.request;
    std::ostringstream o;
    // Nine significant digits tell apart values such as a 1e-3 exposure nudge.
    o.precision(9);
    o << "scene " << r.scene << ", frame " << r.frameIndex << " + advance " << r.simulation.sceneAdvance
      << ", noise seed " << r.noiseSeed << ", sensor " << r.sensorWidth << "x" << r.sensorHeight << ", region "
      << r.roiX << "," << r.roiY << " " << r.width << "x" << r.height << ", mirror h" << r.mirrorHorizontal << " v"
      << r.mirrorVertical << ", exposure " << r.exposureUs << " us, gain " << r.analogGain << ", gamma " << r.gamma
      << ", contrast " << r.contrast << ", lut mode " << r.lutMode << ", laser " << r.laserPower;
    const qcam::SensorEffects& e = r.simulation.effects;
    o << "\n  effects: speckle " << e.speckle << ", materials " << e.materials << ", glints " << e.glints
      << ", ghosts " << e.ghosts << ", translucency " << e.translucency << ", defocus " << e.defocus << ", noise "
      << e.noise << ", hot pixels " << e.hotPixels << ", blooming " << e.blooming;
    // Indexed by Stored::Kind, so it must follow the enum's order.
    static const char* const kKinds[] = {"factory", "recalibrated", "backup only", "no block", "no memory"};
    o << "\n  stored calibration: " << kKinds[s.stored.kind];
    // Only these two kinds carry a value and delta. showpos prints the delta's sign explicitly,
    // for example "+0.0004".
    if (s.stored.kind == Stored::kRecalibrated || s.stored.kind == Stored::kBackupOnly)
        o << " (value " << s.stored.value << " " << std::showpos << s.stored.delta << std::noshowpos << ")";
    o << "; calibration error:";
    const qcam::CalibrationError& c = r.simulation.calibrationError;
    // The three arrays are walked as one running index k from 0 to 16, matching calibrationValue.
    // For example, distortion[2] is printed as "value 11".
    const double* values[3] = {c.cameraMatrix, c.distortion, c.laserPlane};
    const int counts[3] = {9, 5, 3};
    bool any = false;
    for (int g = 0, k = 0; g < 3; ++g)
        for (int i = 0; i < counts[g]; ++i, ++k)
            if (values[g][i] != 0.0) {
                o << " value " << k << " " << std::showpos << values[g][i] << std::noshowpos;
                any = true;
            }
    // Marks a request with no calibration error, so that an all-zero error is visible in the text.
    if (!any) o << " none";
    return o.str();
}

// ---- drawing the inputs -------------------------------------------------------------------------------------

void drawScene(Draw& d, FrameRequest* r) {
    // Now and then a number the control interface refuses: it renders the moving objects.
    r->scene = d.chance(0.05) ? (d.chance(0.5) ? -1 : SceneFrameGenerator::kSceneCount) : d.below(SceneFrameGenerator::kSceneCount);
}

// A device's sensor never changes size, but the renderer is told it with every frame.
void drawSensor(Draw& d, FrameRequest* r) {
    // Three draws in a hundred use the 1280x1024 sensor; the rest use 1920x1200.
    const bool other = d.chance(0.03);
    r->sensorWidth = other ? 1280 : 1920;
    r->sensorHeight = other ? 1024 : 1200;
}

// Always leaves the region inside the sensor. x goes to the left or right border one time in
// three, otherwise anywhere. y goes to a border one time in five, near the middle two in five, and
// anywhere two in five.
void placeRegion(Draw& d, FrameRequest* r, int w, int h) {
    const int W = r->sensorWidth, H = r->sensorHeight;
    // Needed because the "sensor size" change keeps the old width: a 1920-wide region placed on
    // the 1280 sensor becomes 1280 wide.
    w = std::min(w, W);
    h = std::min(h, H);
    switch (d.below(3)) {
    case 0: r->roiX = d.chance(0.5) ? 0 : W - w; break;
    default: r->roiX = d.between(0, W - w); break;
    }
    switch (d.below(5)) {
    case 0: r->roiY = d.chance(0.5) ? 0 : H - h; break;
    // Example: with H 1200 and h 100, the middle case gives 550 plus -240..240, so 310..790, then
    // clamped to 0..1100.
    case 1: case 2: r->roiY = std::clamp(H / 2 - h / 2 + d.between(-H / 5, H / 5), 0, H - h); break;
    default: r->roiY = d.between(0, H - h); break;
    }
    r->width = w;
    r->height = h;
}

// Mostly small and medium regions (they keep the run short), some tiny, full-width bands and full frames; placed
// around the middle rows where the floor's line lies, at the borders or anywhere.
void drawRegion(Draw& d, FrameRequest* r) {
    // The size case is drawn one in twelve: full frame 1/12, tiny 1..4 1/12, full-width band 1/12,
    // small 5..160 4/12, medium 5/12.
    const int W = r->sensorWidth, H = r->sensorHeight;
    int w, h;
    switch (d.below(12)) {
    case 0: w = W; h = H; break;
    case 1: w = d.between(1, 4); h = d.between(1, 4); break;
    case 2: w = W; h = d.between(8, 256); break;
    case 3: case 4: case 5: case 6: w = d.between(5, 160); h = d.between(5, 160); break;
    // Medium widths stop at 960, so they fit either sensor before placeRegion clamps anything.
    default: w = d.between(160, 960); h = d.between(24, 400); break;
    }
    placeRegion(d, r, w, h);
}

// One draw in five uses exactly 1000 us. The rest are log-uniform over 20..60000 us, so short and
// long exposures are equally common.
void drawExposure(Draw& d, FrameRequest* r) { r->exposureUs = d.chance(0.2) ? 1000.0 : d.logUniform(20.0, 60000.0); }
void drawGain(Draw& d, FrameRequest* r) {
    // Seventy percent take one of these fixed gains, where an exact repeat of an earlier request
    // is likely. The rest are any float from 1 to 16.
    static const float kGains[] = {1.0f, 1.25f, 2.0f, 4.0f, 16.0f};
    r->analogGain = d.chance(0.7) ? kGains[d.below(5)] : float(d.uniform(1.0, 16.0));
}
void drawGamma(Draw& d, FrameRequest* r) { r->gamma = d.chance(0.5) ? 100 : d.between(30, 300); }
void drawContrast(Draw& d, FrameRequest* r) { r->contrast = d.chance(0.5) ? 100 : d.between(40, 200); }
// Mode 0 in 80% of draws, otherwise 1 or 2.
void drawLutMode(Draw& d, FrameRequest* r) { r->lutMode = d.chance(0.8) ? 0 : d.between(1, 2); }
void drawLaser(Draw& d, FrameRequest* r) {
    // Eighty percent take a fixed level, including off. The rest are any power from 0 to 3.
    static const double kLevels[] = {0.0, 0.5, 1.0, 2.0, 3.0};
    r->laserPower = d.chance(0.8) ? kLevels[d.below(5)] : d.uniform(0.0, 3.0);
}

// Cases 0-1 give 0, 2-3 give 1, 4 gives the maximum, 5 gives a value outside the range (-1, 25 or
// NaN), and 6-7 give any value in 0..2.5.
double drawEffect(Draw& d) {
    switch (d.below(8)) {
    case 0: case 1: return 0.0;
    case 2: case 3: return 1.0;
    case 4: return qcam::kMaxEffect;
    case 5: return d.chance(0.5) ? -1.0 : (d.chance(0.5) ? 25.0 : std::numeric_limits<double>::quiet_NaN()); // held to 0..10
    default: return d.uniform(0.0, 2.5);
    }
}
// Index k runs 0..8 in the same order as the names in changes() and the pointer table in
// deviceSetting; all three lists must stay in step.
double& effect(qcam::SensorEffects& e, int k) {
    double* fields[] = {&e.speckle, &e.materials, &e.glints, &e.ghosts, &e.translucency,
                        &e.defocus, &e.noise,     &e.hotPixels, &e.blooming};
    return *fields[k];
}
// The const form only reads; it reuses the field table through a const_cast.
double effect(const qcam::SensorEffects& e, int k) { return effect(const_cast<qcam::SensorEffects&>(e), k); }
constexpr int kEffectCount = 9;

void drawEffects(Draw& d, FrameRequest* r) {
    // Three times in ten every effect is 1.0 and no further values are drawn, so the draws that
    // follow shift.
    const bool defaults = d.chance(0.3);
    for (int k = 0; k < kEffectCount; ++k) effect(r->simulation.effects, k) = defaults ? 1.0 : drawEffect(d);
}

// Draws 0-2 give Factory and 3-5 Recalibrated. Draws 6 and 7 become kinds 2 and 3 by subtracting
// 4, which are BackupOnly and NoBlock.
void drawStored(Draw& d, const std::string& name, Stored* s) {
    const int kind = d.below(8);
    s->kind = kind < 3 ? Stored::kFactory : kind < 6 ? Stored::kRecalibrated : Stored::Kind(kind - 4);
    if (s->kind == Stored::kRecalibrated || s->kind == Stored::kBackupOnly) {
        // The delta is sized against the factory value of the chosen entry, as writeMemory adds it
        // to that factory value.
        qcam::Calibration c = qcam::factoryCalibration(name);
        s->value = d.below(17);
        s->delta = calibrationDelta(d, s->value, calibrationValue(c, s->value));
    }
}

// Any earlier error is cleared first. Draws 0-1 leave it all zero, 2-3 change one value, 4 changes
// three, and 5 gives a matrix the renderer refuses.
void drawCalibrationError(Draw& d, const std::string& name, FrameRequest* r) {
    qcam::CalibrationError& e = r->simulation.calibrationError;
    e = qcam::CalibrationError{};
    const int kind = d.below(6);
    if (kind < 2) return;
    qcam::Calibration c = qcam::factoryCalibration(name);
    double* values[17];
    // Pointers in the 0..16 numbering of calibrationValue, so a drawn k reaches the right array.
    for (int k = 0; k < 17; ++k) values[k] = k < 9 ? &e.cameraMatrix[k] : k < 14 ? &e.distortion[k - 9] : &e.laserPlane[k - 14];
    if (kind == 5) {
        // No usable camera with it: the renderer leaves it out.
        e.cameraMatrix[0] = -2.0 * c.cameraMatrix[0];
        return;
    }
    // Three picks may land on the same k, in which case the last draw wins.
    for (int n = kind == 4 ? 3 : 1; n > 0; --n) {
        const int k = d.below(17);
        *values[k] = calibrationDelta(d, k, calibrationValue(c, k));
    }
}

// A following frame has the next index and new noise, as a running device would.
void nextFrame(Draw& d, FrameRequest* r) {
    ++r->frameIndex;
    r->noiseSeed = d.bits32();
}

// The draw order is fixed and sensor size comes first, since region placement reads it. Reordering
// the calls changes every later draw, so a recorded seed would replay a different run.
Setting drawAll(Draw& d, const std::string& name) {
    Setting s;
    FrameRequest& r = s.request;
    drawSensor(d, &r);
    drawScene(d, &r);
    drawRegion(d, &r);
    drawExposure(d, &r);
    drawGain(d, &r);
    drawGamma(d, &r);
    drawContrast(d, &r);
    drawLutMode(d, &r);
    drawLaser(d, &r);
    drawEffects(d, &r);
    drawCalibrationError(d, name, &r);
    drawStored(d, name, &s.stored);
    r.mirrorHorizontal = d.chance(0.7);
    r.mirrorVertical = d.chance(0.7);
    // Starts anywhere in the first 2000 frames, so frame indices are not all small.
    r.frameIndex = uint64_t(d.below(2000));
    // Eighty percent have no scene advance; the rest advance by 0..499.
    r.simulation.sceneAdvance = d.chance(0.8) ? 0 : uint64_t(d.below(500));
    r.noiseSeed = d.bits32();
    return s;
}

// One input changed, the rest kept: the hard case for a cache that forgets one of its inputs.
struct Change {
    // The label in failure messages, "change: " plus this.
    const char* what;
    // Changes the setting in place, drawing from the shared Draw; the model name lets calibration
    // changes read the factory values.
    std::function<void(Draw&, const std::string&, Setting*)> apply;
};

// Built once, on first call, through function statics. Plan picks uniformly from the full list, so
// each effect is chosen as often as a whole-group change.
const std::vector<Change>& changes() {
    static const std::vector<Change> kChanges = {
        {"scene", [](Draw& d, const std::string&, Setting* s) { drawScene(d, &s->request); }},
        {"the other moving scene",
         [](Draw&, const std::string&, Setting* s) {
             int& scene = s->request.scene;
             // Flips between the two moving scenes; any other scene becomes kShinyPart.
             scene = scene == SceneFrameGenerator::kShinyPart ? SceneFrameGenerator::kMovingObjects : SceneFrameGenerator::kShinyPart;
         }},
        {"frame jump",
         [](Draw& d, const std::string&, Setting* s) {
             FrameRequest& r = s->request;
             // Half the time the frame jumps anywhere in 0..2999; otherwise it skips ahead 2..40
             // frames.
             r.frameIndex = d.chance(0.5) ? uint64_t(d.below(3000)) : r.frameIndex + uint64_t(d.between(2, 40));
         }},
        {"scene advance",
         [](Draw& d, const std::string&, Setting* s) { s->request.simulation.sceneAdvance += uint64_t(d.between(1, 30)); }},
        {"region", [](Draw& d, const std::string&, Setting* s) { drawRegion(d, &s->request); }},
        {"region moved",
         [](Draw& d, const std::string&, Setting* s) { placeRegion(d, &s->request, s->request.width, s->request.height); }},
        {"region resized",
         [](Draw& d, const std::string&, Setting* s) {
             FrameRequest& r = s->request;
             // Moves each side by -8..8 while keeping the region at least 1 pixel and inside the
             // sensor from its current corner.
             r.width = std::clamp(r.width + d.between(-8, 8), 1, r.sensorWidth - r.roiX);
             r.height = std::clamp(r.height + d.between(-8, 8), 1, r.sensorHeight - r.roiY);
         }},
        {"mirror horizontal", [](Draw&, const std::string&, Setting* s) { s->request.mirrorHorizontal = !s->request.mirrorHorizontal; }},
        {"mirror vertical", [](Draw&, const std::string&, Setting* s) { s->request.mirrorVertical = !s->request.mirrorVertical; }},
        {"exposure", [](Draw& d, const std::string&, Setting* s) { drawExposure(d, &s->request); }},
        {"exposure nudged", [](Draw& d, const std::string&, Setting* s) { s->request.exposureUs *= 1.0 + d.sign() * 1e-3; }},
        {"gain", [](Draw& d, const std::string&, Setting* s) { drawGain(d, &s->request); }},
        {"gamma", [](Draw& d, const std::string&, Setting* s) { drawGamma(d, &s->request); }},
        {"contrast", [](Draw& d, const std::string&, Setting* s) { drawContrast(d, &s->request); }},
        {"lut mode", [](Draw& d, const std::string&, Setting* s) { drawLutMode(d, &s->request); }},
        {"laser power", [](Draw& d, const std::string&, Setting* s) { drawLaser(d, &s->request); }},
        {"laser on/off",
         [](Draw&, const std::string&, Setting* s) { s->request.laserPower = s->request.laserPower > 0.0 ? 0.0 : 1.0; }},
        {"effects", [](Draw& d, const std::string&, Setting* s) { drawEffects(d, &s->request); }},
        {"stored calibration", [](Draw& d, const std::string& name, Setting* s) { drawStored(d, name, &s->stored); }},
        {"calibration error",
         [](Draw& d, const std::string& name, Setting* s) { drawCalibrationError(d, name, &s->request); }},
        {"noise seed", [](Draw& d, const std::string&, Setting* s) { s->request.noiseSeed = d.bits32(); }},
        {"sensor size",
         [](Draw& d, const std::string&, Setting* s) {
             FrameRequest& r = s->request;
             // Swaps to the other sensor size, then re-places the region, which clamps a 1920-wide
             // region to 1280.
             const bool full = r.sensorWidth == 1920;
             r.sensorWidth = full ? 1280 : 1920;
             r.sensorHeight = full ? 1024 : 1200;
             placeRegion(d, &r, r.width, r.height);
         }},
    };
    // Copies the base list and appends one change per effect, named as in describe's order.
    static const std::vector<Change> kAll = [] {
        std::vector<Change> all = kChanges;
        // Each effect on its own: they reach different stages.
        static const char* const kNames[kEffectCount] = {"speckle", "materials", "glints", "ghosts", "translucency",
                                                         "defocus", "noise", "hot pixels", "blooming"};
        for (int k = 0; k < kEffectCount; ++k)
            all.push_back({kNames[k], [k](Draw& d, const std::string&, Setting* s) {
                               // Redraws until the bits differ. A NaN redrawn as NaN keeps
                               // looping, where an == test would treat it as changed.
                               double& e = effect(s->request.simulation.effects, k);
                               const double was = e;
                               while (std::memcmp(&e, &was, sizeof e) == 0) e = drawEffect(d);
                           }});
        return all;
    }();
    return kAll;
}

// ---- comparing ------------------------------------------------------------------------------------------------

// First index at which two arrays differ bit for bit (NaN equals NaN), or the shorter size when only the sizes
// differ; -1: equal.
template <class T>
long firstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    // Compares element bytes, so two NaNs with equal bits match and 0.0 differs from -0.0. That is
    // the bit-for-bit rule the test requires.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return long(i);
    // A length mismatch alone reports the shorter size as the index.
    return a.size() == b.size() ? -1 : long(n);
}

// Returns empty when the arrays are equal, otherwise one line of text for this truth field.
template <class T>
std::string arrayDifference(const char* field, const std::vector<T>& kept, const std::vector<T>& fresh) {
    const long i = firstDifference(kept, fresh);
    if (i < 0) return "";
    std::ostringstream o;
    // Seventeen digits print a double precisely enough to show a difference in its last bits.
    o.precision(17);
    o << "truth." << field << " differs at index " << i << " (sizes " << kept.size() << " / " << fresh.size() << ")";
    // Values are printed only when the index exists in both arrays, not when only the sizes
    // differ.
    if (size_t(i) < kept.size() && size_t(i) < fresh.size())
        o << ": kept " << +kept[size_t(i)] << ", fresh " << +fresh[size_t(i)];
    return o.str();
}

// Empty when equal; otherwise where they first differ.
std::string difference(const FrameRequest& r, const std::vector<unsigned char>& keptImage, const FrameTruth& kept,
                       const std::vector<unsigned char>& freshImage, const FrameTruth& fresh) {
    std::ostringstream o;
    const long p = firstDifference(keptImage, freshImage);
    if (p >= 0) {
        size_t count = 0;
        for (size_t i = 0; i < keptImage.size(); ++i) count += keptImage[i] != freshImage[i];
        // The flat index is split by the request's width. For example, width 100 and index 250
        // give column 50, row 2.
        o << "image differs in " << count << " pixels, first at column " << p % r.width << ", row " << p / r.width
          << ": kept " << int(keptImage[size_t(p)]) << ", fresh " << int(freshImage[size_t(p)]) << "\n";
    }
    for (const std::string& s :
         {arrayDifference("row", kept.row, fresh.row), arrayDifference("others", kept.others, fresh.others),
          arrayDifference("x", kept.x, fresh.x), arrayDifference("y", kept.y, fresh.y),
          arrayDifference("z", kept.z, fresh.z), arrayDifference("valid", kept.valid, fresh.valid),
          arrayDifference("flags", kept.flags, fresh.flags)})
        if (!s.empty()) o << s << "\n";
    // These fields are compared apart from the arrays, as firstDifference covers only vectors.
    if (kept.width != fresh.width || kept.height != fresh.height || kept.frameIndex != fresh.frameIndex)
        o << "truth size or frame: kept " << kept.width << "x" << kept.height << " #" << kept.frameIndex << ", fresh "
          << fresh.width << "x" << fresh.height << " #" << fresh.frameIndex << "\n";
    return o.str();
}

// ---- the sequence ---------------------------------------------------------------------------------------------

// Episodes: a setting drawn or kept, a few frames with it (so that whatever a renderer keeps is there), then one
// change, now and then undone at once.
class Plan {
public:
    // Holds the Draw by reference and shares it with the caller. Draws the caller makes between
    // next calls, as the device test does, shape the sequence too.
    Plan(Draw& d, std::string name) : d_(d), name_(std::move(name)) {}

    // The next step's setting; *how says what made it.
    const Setting& next(std::string* how) {
        // The first step draws everything and warms the setting up for 1..3 frames.
        if (first_) {
            first_ = false;
            current_ = drawAll(d_, name_);
            warm_ = d_.between(1, 3);
            *how = "first draw";
        } else if (undo_) {
            // Restores the setting saved before the change, including its frame index and noise
            // seed, so a cache keyed on too little might serve the changed result.
            undo_ = false;
            current_ = before_;
            warm_ = d_.between(0, 2);
            *how = "change undone";
        } else if (warm_ > 0) {
            // While warm, three steps in ten repeat the exact request; the rest move one frame on.
            --warm_;
            if (d_.chance(0.3)) {
                *how = "repeat";
            } else {
                *how = "next frame";
                nextFrame(d_, &current_.request);
            }
        } else if (d_.chance(0.15)) {
            current_ = drawAll(d_, name_);
            warm_ = d_.between(1, 3);
            *how = "random draw";
        } else {
            const Change& c = changes()[size_t(d_.below(int(changes().size())))];
            // Saved before applying, so an undo gives back the exact prior setting.
            before_ = current_;
            c.apply(d_, name_, &current_);
            // A quarter of changes are undone on the very next step, before any warm frame.
            undo_ = d_.chance(0.25);
            warm_ = d_.between(0, 3);
            *how = std::string("change: ") + c.what;
        }
        // The reference stays valid only until the next call; both tests copy what they need from
        // it.
        return current_;
    }

private:
    Draw& d_;
    const std::string name_;
    // undo_ is set only by a change and cleared at the next step.
    bool first_ = true, undo_ = false;
    int warm_ = 0;
    // before_ is meaningful only after a change.
    Setting current_, before_;
};

class SceneSequence : public ::testing::TestWithParam<const char*> {};

// One kept renderer sees every step; a new renderer for each step draws the same request. Any
// stored state that changes a result makes the two differ.
TEST_P(SceneSequence, EveryFrameIsWhatANewRendererDraws) {
    const std::string name = GetParam();
    const unsigned seed = unsigned(envNumber("QUARRIN_SEQUENCE_SEED", kDefaultSeed));
    const int steps = int(envNumber("QUARRIN_SEQUENCE_STEPS", kDefaultSteps));
    const bool trace = envNumber("QUARRIN_SEQUENCE_TRACE", 0) != 0;
    std::printf("scene sequence seed %u, %d steps, %s\n", seed, steps, name.c_str());
    std::fflush(stdout);
    // Multiplying by 131 and adding each byte of the model name gives each model its own sequence
    // from one seed.
    uint64_t mixed = seed;
    for (char c : name) mixed = mixed * 131 + uint64_t(static_cast<unsigned char>(c));
    Draw d(mixed);

    // The only renderer that lives across steps; everything it keeps is under test.
    SceneFrameGenerator kept(name);
    // As a device holds them: one user-data copy rewritten before each frame, one image buffer and one truth
    // reused from frame to frame.
    std::vector<unsigned char> memory, keptImage;
    FrameTruth keptTruth;
    Plan plan(d, name);
    std::string how, last = "none";
    for (int step = 0; step < steps; ++step) {
        const Setting& s = plan.next(&how);
        FrameRequest r = s.request;
        // Rewritten every step from the setting, so memory state cannot carry over between steps.
        writeMemory(name, s.stored, &memory);
        // NoMemory passes a null pointer and size 0; every other kind passes the whole area.
        r.userData = s.stored.kind == Stored::kNoMemory ? nullptr : memory.data();
        r.userDataSize = s.stored.kind == Stored::kNoMemory ? 0 : int(memory.size());

        const size_t pixels = size_t(r.width) * size_t(r.height);
        // The kept buffer keeps the previous step's pixels, so a pixel the renderer skips shows
        // the old frame.
        keptImage.resize(pixels);
        if (trace) std::fprintf(stderr, "step %d (%s): %s\n", step, how.c_str(), describe(s).c_str());
        kept.render(r, keptImage.data(), &keptTruth);

        SceneFrameGenerator fresh(name);
        // Filled with 0xA5, so a pixel the fresh renderer skips differs from what the kept one
        // wrote.
        std::vector<unsigned char> freshImage(pixels, 0xA5); // a pixel left unwritten shows
        FrameTruth freshTruth;
        fresh.render(r, freshImage.data(), &freshTruth);

        const std::string diff = difference(r, keptImage, keptTruth, freshImage, freshTruth);
        if (!diff.empty()) {
            ADD_FAILURE() << name << ", seed " << seed << " (QUARRIN_SEQUENCE_SEED), step " << step << " (" << how
                          << ")\nrequest: " << describe(s) << "\nthe request before: " << last << "\n"
                          << diff;
            // Stops at the first difference; the printed seed, step and previous request let the
            // run be replayed.
            return; // what follows a stale frame says nothing new
        }
        // Kept for the next failure message, since the previous request is where a stale result
        // would come from.
        last = describe(s);
    }
}

// Each instance is named by characters 5 and 6 of its model name.
INSTANTIATE_TEST_SUITE_P(Models, SceneSequence, ::testing::Values("R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param).substr(5, 2); });

// ---- through the camera interface -----------------------------------------------------------------------------

// What a device is told through the camera interface and the control of the simulation. A device adds state of
// its own to the renderer's: it fills each request from its settings of the moment, reuses its image and truth
// buffers and counts its frames.
struct DeviceSetting {
    // The defaults are the full 1920x1200 frame.
    int roiX = 0, roiY = 0, width = 1920, height = 1200;
    int mirror[2] = {0, 0};
    double exposureUs = 10000.0;
    float gain = 1.0f;
    int gamma = 100, contrast = 100, lutMode = 0;
    // Output line states; all start at 1, inactive.
    uint32_t lines[4] = {1, 1, 1, 1}; // output states, 0 = active
    int scene = 0;
    SimCameraEffects effects{};
    SimCameraCalibrationError error{};
    Stored stored;
};

// The request's inputs as a device takes them. The noise is off: a device powered up anew counts its frames
// from 0 again, and the noise follows that count.
DeviceSetting deviceSetting(const Setting& s, bool laserOnLine3) {
    // Maps a drawn request onto values the device accepts. Region values are multiples of 4 and at
    // least 16, inside 1920x1200 even when the drawn sensor was 1280x1024.
    const FrameRequest& r = s.request;
    DeviceSetting d;
    // Example: roiX 1903 with width 3 gives roiX 1900, then width clamp(0, 16, 20) = 16.
    d.roiX = std::min(r.roiX / 4 * 4, 1920 - 16);
    d.roiY = std::min(r.roiY, 1200 - 16);
    d.width = std::clamp(r.width / 4 * 4, 16, 1920 - d.roiX);
    // Heights stop at 400 rows, since every frame is held for the replay.
    d.height = std::clamp(std::min(r.height, 400), 16, 1200 - d.roiY); // keeps the frames held for the replay small
    d.mirror[0] = r.mirrorHorizontal;
    d.mirror[1] = r.mirrorVertical;
    // Exposures below 10 us are raised to 10.
    d.exposureUs = std::max(10.0, r.exposureUs);
    d.gain = r.analogGain;
    d.gamma = r.gamma;
    d.contrast = r.contrast;
    d.lutMode = r.lutMode;
    const int level = int(std::lround(std::min(r.laserPower, 2.0)));
    if (laserOnLine3)
        d.lines[3] = level > 0 ? 0 : 1;
    else
        d.lines[1] = level > 0 ? 0 : 1, d.lines[2] = level > 1 ? 0 : 1;
    // Scenes the control interface refuses become scene 0.
    d.scene = r.scene >= 0 && r.scene < SceneFrameGenerator::kSceneCount ? r.scene : 0;
    double* effects[kEffectCount] = {&d.effects.speckle, &d.effects.materials, &d.effects.glints,
                                     &d.effects.ghosts,  &d.effects.translucency, &d.effects.defocus,
                                     &d.effects.noise,   &d.effects.hotPixels, &d.effects.blooming};
    // NaN and infinite effects become 0; the rest are clamped to 0..kMaxEffect.
    for (int k = 0; k < kEffectCount; ++k) {
        const double e = effect(r.simulation.effects, k);
        *effects[k] = std::isfinite(e) ? std::clamp(e, 0.0, qcam::kMaxEffect) : 0.0;
    }
    // Set after the loop, so noise is off whatever was drawn.
    d.effects.noise = 0.0;
    const qcam::CalibrationError& e = r.simulation.calibrationError;
    // Matrix errors are clamped to ±1000; distortion and plane errors go through unchanged.
    for (int k = 0; k < 9; ++k) d.error.cameraMatrix[k] = std::clamp(e.cameraMatrix[k], -1000.0, 1000.0);
    for (int k = 0; k < 5; ++k) d.error.distortion[k] = e.distortion[k];
    for (int k = 0; k < 3; ++k) d.error.laserPlane[k] = e.laserPlane[k];
    d.stored = s.stored;
    if (d.stored.kind == Stored::kNoMemory) d.stored.kind = Stored::kNoBlock; // a device always has its memory
    return d;
}

// Tells the device what differs from `was` (everything when `was` is null); false when a call fails.
bool tell(int h, const std::string& name, const DeviceSetting& s, const DeviceSetting* was) {
    // Compares one member by pointer-to-member. A null was counts as every member differing.
    auto differs = [&](auto member) { return !was || !(s.*member == was->*member); };
    int failed = 0;
    // Counts failing statuses without stopping, so later settings are still sent after a failure.
    auto call = [&](int status) { failed += status != 0; };
    // All four region values go in one call whenever any of them changed.
    if (!was || s.roiX != was->roiX || s.roiY != was->roiY || s.width != was->width || s.height != was->height)
        call(CameraSetImageResolutionEx(h, 255, 0, 0, s.roiX, s.roiY, s.width, s.height, 0, 0));
    for (int k = 0; k < 2; ++k)
        if (!was || s.mirror[k] != was->mirror[k]) call(CameraSetHardwareMirror(h, k, s.mirror[k]));
    if (differs(&DeviceSetting::exposureUs)) call(CameraSetExposureTime(h, s.exposureUs));
    if (differs(&DeviceSetting::gain)) call(CameraSetAnalogGainX(h, s.gain));
    if (differs(&DeviceSetting::gamma)) call(CameraSetGamma(h, s.gamma));
    if (differs(&DeviceSetting::contrast)) call(CameraSetContrast(h, s.contrast));
    if (differs(&DeviceSetting::lutMode)) call(CameraSetLutMode(h, s.lutMode));
    for (int k = 0; k < 4; ++k)
        if (!was || s.lines[k] != was->lines[k]) call(CameraSetIOState(h, k, s.lines[k]));
    if (differs(&DeviceSetting::scene)) call(SimCameraSetScene(name.c_str(), s.scene));
    if (!was || std::memcmp(&s.effects, &was->effects, sizeof s.effects) != 0)
        call(SimCameraSetEffects(name.c_str(), &s.effects));
    if (!was || std::memcmp(&s.error, &was->error, sizeof s.error) != 0)
        call(SimCameraSetCalibrationError(name.c_str(), &s.error));
    // Both copies are rewritten whenever anything in Stored changed. Only the calibration and
    // backup ranges are written, not the whole area.
    if (!was || std::memcmp(&s.stored, &was->stored, sizeof s.stored) != 0) {
        std::vector<unsigned char> memory;
        writeMemory(name, s.stored, &memory);
        call(CameraSaveUserData(h, qcam::kCalibrationOffset, memory.data() + qcam::kCalibrationOffset, qcam::kCalibrationBytes));
        call(CameraSaveUserData(h, qcam::kBackupOffset, memory.data() + qcam::kBackupOffset, qcam::kCalibrationBytes));
    }
    return failed == 0;
}

// One delivered frame and its truth, as the camera interface and the simulation's control give them.
struct Delivered {
    // The image as grabbed.
    std::vector<unsigned char> image;
    FrameTruth truth;
    // The frame counter from the frame head; the truth's index must match it.
    uint32_t frameIndex = 0;
};

class SceneSequenceDevice : public SimCamera {
protected:
    // Triggers one frame and grabs it, then reads its truth through the simulation control into
    // 1920-column buffers. The buffers are cut down to the column counts returned, so frames from
    // two devices compare by content.
    Delivered take(int h, const std::string& name) {
        Delivered out;
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        CameraFrameHead head{};
        EXPECT_EQ(grab(h, &out.image, &head), 0);
        out.frameIndex = head.frameIndex;
        FrameTruth& t = out.truth;
        // Large enough for the widest region the device is given, 1920 columns.
        t.row.resize(1920), t.x.resize(1920), t.y.resize(1920), t.z.resize(1920), t.valid.resize(1920);
        t.flags.resize(1920);
        std::vector<double> others(1920 * SIM_CAMERA_TRUTH_OTHER_LINES);
        int columns = 0, flagColumns = 0, otherColumns = 0;
        uint32_t index = 0;
        EXPECT_EQ(SimCameraGetFrameTruth(name.c_str(), 1920, t.row.data(), t.x.data(), t.y.data(), t.z.data(),
                                         t.valid.data(), &columns, &index), 0);
        EXPECT_EQ(SimCameraGetFrameTruthFlags(name.c_str(), 1920, t.flags.data(), &flagColumns), 0);
        EXPECT_EQ(SimCameraGetFrameTruthOtherLines(name.c_str(), 1920, others.data(), &otherColumns), 0);
        // Checks that the truth and the image belong to the same frame.
        EXPECT_EQ(index, head.frameIndex);
        for (auto* v : {&t.row, &t.x, &t.y, &t.z}) v->resize(size_t(columns));
        t.valid.resize(size_t(columns));
        t.flags.resize(size_t(flagColumns));
        // Keeps otherColumns entries for each of the other lines, in the layout the simulation
        // returned.
        t.others.assign(others.begin(), others.begin() + long(otherColumns) * SIM_CAMERA_TRUTH_OTHER_LINES);
        t.width = head.width;
        t.height = head.height;
        return out;
    }
};

// A device that has been told many things before shows each frame as a device powered up anew and told only
// that frame's settings: the long run is recorded first, then every frame is taken again after a power cycle.
TEST_F(SceneSequenceDevice, EveryFrameIsWhatAFreshlyOpenedDeviceDraws) {
    const unsigned seed = unsigned(envNumber("QUARRIN_SEQUENCE_SEED", kDefaultSeed));
    // A tenth of the step count, at least 4: 300 steps give 30 per device.
    const int steps = std::max(4, int(envNumber("QUARRIN_SEQUENCE_STEPS", kDefaultSteps)) / 10);
    std::printf("device sequence seed %u, %d steps per device\n", seed, steps);
    std::fflush(stdout);
    for (const char* device : {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"}) {
        const std::string name = device;
        SCOPED_TRACE(name);
        const bool line3 = qcam::sensorFamily(name) == 2;
        // Mixes the sensor family into the seed so each device runs its own sequence.
        Draw d(uint64_t(seed) * 7919u + uint64_t(qcam::sensorFamily(name)));
        Plan plan(d, name);
        struct Record {
            DeviceSetting setting;
            std::string how;
            uint64_t motion;
            Delivered frame;
        };
        std::vector<Record> records;
        // Rate limit 0, as set again after each reset in the replay.
        ASSERT_EQ(SimCameraSetRateLimit(0), 0);
        int h = open(name.c_str());
        ASSERT_GT(h, 0);
        // Total scene advance over the run, added to each frame's index to give where its scene
        // stands.
        uint64_t advanced = 0;
        // Null on the first step, so everything is told once; afterwards only what changed.
        const DeviceSetting* was = nullptr;
        DeviceSetting last;
        for (int step = 0; step < steps; ++step) {
            std::string how;
            const Setting& s = plan.next(&how);
            const DeviceSetting now = deviceSetting(s, line3);
            ASSERT_TRUE(tell(h, name, now, was)) << "step " << step;
            // Only these two changes advance the device's scene, by 1..40 frames. The draw comes
            // from the same Draw as the plan, so it shifts later steps.
            if (how.find("frame jump") != std::string::npos || how.find("scene advance") != std::string::npos) {
                const uint32_t frames = uint32_t(d.between(1, 40));
                ASSERT_EQ(SimCameraAdvanceScene(name.c_str(), frames), 0);
                advanced += frames;
            }
            Delivered frame = take(h, name);
            // motion is the frame's index plus all advances so far, the scene position a fresh
            // device must reach to draw this frame.
            records.push_back({now, how, frame.frameIndex + advanced, std::move(frame)});
            last = now;
            // was points at last, which is overwritten each step, so it always holds the previous
            // step's setting.
            was = &last;
        }
        ASSERT_EQ(CameraUnInit(h), 0);

        for (size_t k = 0; k < records.size(); ++k) {
            const Record& rec = records[k];
            // Reset before every replayed frame so the device carries nothing from earlier frames.
            ASSERT_EQ(SimCameraReset(), 0); // a power cycle: a new device, its frames counted from 0
            ASSERT_EQ(SimCameraSetRateLimit(0), 0);
            h = open(name.c_str());
            // Told everything, as a newly opened device knows nothing.
            ASSERT_TRUE(tell(h, name, rec.setting, nullptr));
            // One advance of the recorded motion replaces the frames the long run took to get
            // there; the noise is off, so the count itself does not show.
            ASSERT_EQ(SimCameraAdvanceScene(name.c_str(), uint32_t(rec.motion)), 0);
            Delivered fresh = take(h, name);
            ASSERT_EQ(CameraUnInit(h), 0);
            // Only the width is set, so difference can turn a pixel index into column and row.
            FrameRequest r;
            r.width = rec.frame.truth.width;
            const std::string diff = difference(r, rec.frame.image, rec.frame.truth, fresh.image, fresh.truth);
            if (!diff.empty()) {
                const DeviceSetting& s = rec.setting;
                ADD_FAILURE() << name << ", seed " << seed << " (QUARRIN_SEQUENCE_SEED), step " << k << " (" << rec.how
                              << "), scene " << s.scene << " at motion frame " << rec.motion << ", region " << s.roiX
                              << "," << s.roiY << " " << s.width << "x" << s.height << ", mirror " << s.mirror[0]
                              << s.mirror[1] << ", exposure " << s.exposureUs << " us, gain " << s.gain << "\n"
                              << diff;
                // Stops the whole test, including the devices not yet replayed.
                return;
            }
        }
    }
}

} // namespace
