/*
 * Turns a frame request into an 8-bit image and its per-column truth. prepare() derives the shared
 * SceneGeometry from the stored calibration (request user data, else the fallback) plus the
 * simulated calibration error. It reruns the pose, fan, range, floor and optics steps in that
 * order, because each reads fields the earlier ones wrote. That work is redone only when the
 * sensor size or the serialised calibrations change. render() then either delegates to the
 * straight-line generator and applies the tone curve, or runs drawLine (scene, trace and column
 * stages), drawImage and fillTruth on the sanitised effects in fx_.
 */
#include "SceneRenderer.h"

#include "ColumnsStage.h"
#include "Halo.h"
#include "LightStage.h"
#include "SceneStage.h"
#include "SensorStage.h"
#include "TraceStage.h"
#include "SceneRendererParts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

namespace scene {

// RX12 runs at analog gain 1.25 where the others run at 16: its sensor is that much more sensitive.
const ModelTraits kModels[3] = {
    {140.0, 270.0, 1.0, 16.5, 1.8, 0.7, 0.8, 0.8, 1.5},
    {300.0, 700.0, 12.8, 16.5, 2.0, 0.7, 0.6, 1.0, 2.0},
    {500.0, 3000.0, 1.0, 25.0, 2.2, 0.8, 0.3, 1.6, 2.5},
};
// Traits for any model number outside 0..2, which modelTraits falls back to.
const ModelTraits kUnknownModel = {0.0, 0.0, 1.0, 16.5, 1.9, 0.7, 0.6, 1.0, 2.0};

const ModelTraits& modelTraits(int model) { return model >= 0 && model < 3 ? kModels[model] : kUnknownModel; }

// A fixed seed and a single construction give every render in the process the same table of
// Box-Muller Gaussian samples, filled two per iteration.
const std::vector<float>& noiseTable() {
    // Never destroyed, like the registry: a capture thread may still render while the process exits.
    static const std::vector<float>& table = *new std::vector<float>([] {
        const size_t n = size_t(1) << kNoiseBits;
        std::vector<float> t(n + kNoiseTail);
        uint64_t state = 0x5eed5eedull;
        for (size_t i = 0; i < n; i += 2) {
            state = mix(state);
            // The +1 keeps u1 above zero, so the log below stays finite; u2 may be 0, which only
            // sets the angle.
            const double u1 = (double((state >> 11) + 1)) * (1.0 / 9007199254740993.0);
            state = mix(state);
            const double u2 = double(state >> 11) * (1.0 / 9007199254740992.0);
            const double r = std::sqrt(-2.0 * std::log(u1));
            t[i] = float(r * std::cos(2.0 * kPi * u2));
            t[i + 1] = float(r * std::sin(2.0 * kPi * u2));
        }
        // The first kNoiseTail samples are repeated after entry n, so a run of up to kNoiseTail
        // values starting anywhere below n reads contiguously without wrapping.
        std::copy(t.begin(), t.begin() + kNoiseTail, t.begin() + long(n));
        return t;
    }());
    return table;
}

} // namespace scene

using namespace scene;

namespace {

// Writes the double's bit pattern least significant byte first, independent of host byte order, so
// equal values give equal bytes.
void writeLe(unsigned char* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// 9 + 5 + 3 doubles make 136 bytes: the matrix at 0, the distortion at 72 and the plane at 112.
void calibrationBytes(const SceneCalibration& c, unsigned char* bytes) {
    for (int i = 0; i < 9; ++i) writeLe(bytes + 8 * i, c.cameraMatrix[i]);
    for (int i = 0; i < 5; ++i) writeLe(bytes + 72 + 8 * i, c.distortion[i]);
    for (int i = 0; i < 3; ++i) writeLe(bytes + 112 + 8 * i, c.laserPlane[i]);
}

// The block must describe a camera that can image the plane and a plane that gives a sensor frame.
bool geometryUsable(const SceneCalibration& c) {
    // Any NaN or infinity makes the block unusable, before the focal lengths and plane are
    // checked.
    for (double v : c.cameraMatrix) if (!std::isfinite(v)) return false;
    for (double v : c.distortion) if (!std::isfinite(v)) return false;
    for (double v : c.laserPlane) if (!std::isfinite(v)) return false;
    const double fx = c.cameraMatrix[0], fy = c.cameraMatrix[4];
    return fx > 1.0 && fy > 1.0 && c.laserPlane[0] > 0.0 && std::fabs(c.laserPlane[2]) > 1e-6;
}

// Largest r^2 up to which the radial distortion keeps growing with r: beyond it the polynomial folds back
// and would image far-off points into the frame.
double monotonicLimit(const SceneCalibration& c) {
    // r is stepped from 0.001 to 4 in 0.001 steps, and the limit is the square of the last r at
    // which f still grew. With k1 = -0.5 and the others 0, f = r - 0.5 r^3 peaks near r = 0.816,
    // giving about 0.67. With no fold up to r = 4, the limit is 16.
    const double k1 = c.distortion[0], k2 = c.distortion[1], k3 = c.distortion[4];
    double prev = 0.0;
    for (int i = 1; i <= 4000; ++i) {
        const double r = i * 0.001;
        const double r2 = r * r;
        const double f = r * (1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2);
        if (f <= prev) return (r - 0.001) * (r - 0.001);
        prev = f;
    }
    return 16.0;
}

// NaN and non-positive power give 0, which render treats as laser off. Above 1, power counts at
// 0.6 per unit: power 2 gives 1.6.
double levelFactor(double power) {
    if (!(power > 0.0)) return 0.0;
    return power <= 1.0 ? power : 1.0 + 0.6 * (power - 1.0);
}

// Non-finite switches turn the effect off; others are clamped to 0..kMaxEffect.
double clampEffect(double v) { return std::isfinite(v) ? std::min(kMaxEffect, std::max(0.0, v)) : 0.0; }

SensorEffects sanitised(const SensorEffects& e) {
    SensorEffects s;
    s.speckle = clampEffect(e.speckle);
    s.materials = clampEffect(e.materials);
    s.glints = clampEffect(e.glints);
    s.ghosts = clampEffect(e.ghosts);
    s.translucency = clampEffect(e.translucency);
    s.defocus = clampEffect(e.defocus);
    s.noise = clampEffect(e.noise);
    s.hotPixels = clampEffect(e.hotPixels);
    s.blooming = clampEffect(e.blooming);
    return s;
}

// The straight line as bright on every model at its own defaults: a more sensitive sensor runs at a lower gain.
LineFrameGenerator::Params straightLineParams(int model) {
    LineFrameGenerator::Params p;
    p.sensitivity = modelTraits(model).sensitivity;
    return p;
}

} // namespace

SceneFrameGenerator::SceneFrameGenerator(const std::string& factoryName)
    : SceneFrameGenerator(factoryName, defaultCalibration(factoryName)) {}

// The trace and column stages are given geo_, the scene stage and fx_, which prepare() and
// render() fill before those stages run.
SceneFrameGenerator::SceneFrameGenerator(const std::string& factoryName, const SceneCalibration& fallback)
    : fallback_(fallback), straightLine_(straightLineParams(sensorFamily(factoryName))), name_(factoryName),
      scene_(std::make_unique<SceneStage>()), trace_(std::make_unique<TraceStage>(geo_, *scene_, fx_)),
      columns_(std::make_unique<ColumnsStage>(geo_, *scene_, *trace_, fx_)), light_(std::make_unique<LightStage>()),
      sensor_(std::make_unique<SensorStage>()) {
    geo_.model = sensorFamily(factoryName);
    // The device seed is a hash of the name, so one factory name always gets the same column seed
    // and sensor pattern.
    uint64_t h = 0x51ce;
    for (unsigned char ch : factoryName) h = mix(h ^ ch);
    deviceSeed_ = uint32_t(h);
    columns_->seed = deviceSeed_;
}

SceneFrameGenerator::~SceneFrameGenerator() = default;

SceneCalibration SceneFrameGenerator::defaultCalibration(const std::string& friendlyName) {
    return factoryCalibration(friendlyName);
}

bool SceneFrameGenerator::project(const SceneCalibration& cal, const double pc[3], double* u, double* v) {
    // The negated test also rejects a NaN depth, not just points at or behind the camera.
    if (!(pc[2] > 1e-9)) return false;
    distortNormalised(cal, pc[0] / pc[2], pc[1] / pc[2], u, v);
    return true;
}

bool SceneFrameGenerator::projectSensor(const SceneGeometry& g, const double p[3], double* u, double* v) {
    const double q[3] = {p[0] - g.ta[0], p[1] - g.ta[1], p[2] - g.ta[2]};
    // Ra is a rotation: its transpose takes the sensor frame back to the camera frame.
    const double pc[3] = {g.ra[0] * q[0] + g.ra[3] * q[1] + g.ra[6] * q[2],
                          g.ra[1] * q[0] + g.ra[4] * q[1] + g.ra[7] * q[2],
                          g.ra[2] * q[0] + g.ra[5] * q[1] + g.ra[8] * q[2]};
    if (!(pc[2] > 1e-9)) return false;
    const double x = pc[0] / pc[2], y = pc[1] / pc[2];
    // Points beyond r2Limit are refused, because the distortion would fold them back into the
    // image at a wrong place.
    if (x * x + y * y > g.r2Limit) return false;
    return project(g.cal, pc, u, v);
}

bool SceneFrameGenerator::prepare(const FrameRequest& request) {
    SceneCalibration stored{};
    const bool haveStored = request.userData && readCalibration(request.userData, request.userDataSize, &stored) &&
                            geometryUsable(stored);
    // A missing, unreadable or unusable block falls back to the constructor's calibration; only if
    // that is unusable too does the frame fail.
    if (!haveStored) stored = fallback_;
    if (!geometryUsable(stored)) return false;
    // The camera the image is really taken with; an error that leaves no usable camera is not applied.
    SceneCalibration real = stored;
    const CalibrationError& err = request.simulation.calibrationError;
    for (int i = 0; i < 9; ++i) real.cameraMatrix[i] += err.cameraMatrix[i];
    for (int i = 0; i < 5; ++i) real.distortion[i] += err.distortion[i];
    for (int i = 0; i < 3; ++i) real.laserPlane[i] += err.laserPlane[i];
    // If the error leaves a camera geometryUsable rejects, the whole error is dropped, not just
    // the offending terms.
    if (!geometryUsable(real)) real = stored;

    // 272 bytes hold the stored calibration followed by the real one, 136 each. Both must match
    // byte for byte, along with the sensor size, for the last preparation to stand.
    unsigned char bytes[272];
    calibrationBytes(stored, bytes);
    calibrationBytes(real, bytes + 136);
    if (prepared_ && geo_.sensorW == request.sensorWidth && geo_.sensorH == request.sensorHeight &&
        std::memcmp(bytes, calBytes_, sizeof bytes) == 0)
        return true;

    // preparedCount_ grows on every real preparation; geo_.prepared carries it to the stages and
    // drawLine's cache key, so any change of calibration or size forces a new line.
    prepared_ = false;
    ++preparedCount_;
    geo_.prepared = preparedCount_;
    stored_ = stored;
    geo_.cal = real;
    std::memcpy(calBytes_, bytes, sizeof bytes);
    geo_.sensorW = request.sensorWidth;
    geo_.sensorH = request.sensorHeight;
    geo_.r2Limit = monotonicLimit(geo_.cal);
    // Four NaN entries per sensor column, sized to the new width.
    columns_->truthPoints.assign(4 * size_t(geo_.sensorW), std::numeric_limits<double>::quiet_NaN());
    preparePoses();
    prepareFan();
    prepareRange();
    prepareFloor();
    prepareOptics();
    sensor_->pattern.take({deviceSeed_, geo_.sensorW, geo_.sensorH});
    prepared_ = true;
    return true;
}

// Sensor pose of the real plane (the scene is built there) and of the stored one (the truth is told there).
void SceneFrameGenerator::preparePoses() {
    sensorPose(stored_, storedRa_, storedTa_);
    sensorPose(geo_.cal, geo_.ra, geo_.ta);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            // toStored's rotation is storedRa times the transpose of ra: real sensor frame to
            // camera frame, then camera frame to stored sensor frame.
            for (int k = 0; k < 3; ++k) s += storedRa_[3 * i + k] * geo_.ra[3 * j + k];
            geo_.toStored[4 * i + j] = s;
        }
    }
    // The translation column is storedTa minus that rotation applied to ta, so a point p maps to R
    // p + t in the stored frame.
    for (int i = 0; i < 3; ++i)
        geo_.toStored[4 * i + 3] = storedTa_[i] - (geo_.toStored[4 * i] * geo_.ta[0] + geo_.toStored[4 * i + 1] * geo_.ta[1] +
                                               geo_.toStored[4 * i + 2] * geo_.ta[2]);
    const double a = geo_.cal.laserPlane[0];
    // The camera origin maps to ta in the sensor frame.
    std::memcpy(geo_.camCentre, geo_.ta, sizeof geo_.ta);
    geo_.planeY = geo_.ra[5] * a + geo_.ta[1]; // the plane point (0, 0, a) of the camera frame

}

// Laser fan: the angles (from sensor Z, in the plane) that reach the image border.
void SceneFrameGenerator::prepareFan() {
    const double a = geo_.cal.laserPlane[0], b = geo_.cal.laserPlane[1], c = geo_.cal.laserPlane[2];
    geo_.phiMin = 1e9;
    geo_.phiMax = -1e9;
    const int border = 48;
    // 49 samples on each of the four image borders are back-projected onto the laser plane. Rays
    // nearly parallel to the plane, and points behind the camera or the sensor, are skipped.
    for (int e = 0; e < 4; ++e) {
        for (int i = 0; i <= border; ++i) {
            const double f = double(i) / border;
            double u = 0, v = 0;
            switch (e) {
            case 0: u = f * (geo_.sensorW - 1); v = 0; break;
            case 1: u = f * (geo_.sensorW - 1); v = geo_.sensorH - 1; break;
            case 2: u = 0; v = f * (geo_.sensorH - 1); break;
            default: u = geo_.sensorW - 1; v = f * (geo_.sensorH - 1); break;
            }
            double x, y;
            undistortPixel(geo_.cal, u, v, &x, &y);
            const double den = 1.0 - b * x - c * y;
            if (!(std::fabs(den) > 1e-12)) continue;
            const double zc = a / den;
            if (!(zc > 0.0)) continue;
            const double pc[3] = {x * zc, y * zc, zc};
            const double X = geo_.ra[0] * pc[0] + geo_.ra[1] * pc[1] + geo_.ra[2] * pc[2] + geo_.ta[0];
            const double Z = geo_.ra[6] * pc[0] + geo_.ra[7] * pc[1] + geo_.ra[8] * pc[2] + geo_.ta[2];
            if (!(Z > 0.0)) continue;
            const double phi = std::atan2(X, Z);
            geo_.phiMin = std::min(geo_.phiMin, phi);
            geo_.phiMax = std::max(geo_.phiMax, phi);
        }
    }
    // If no border sample reaches the plane, the fan falls back to plus or minus 0.7 rad. Either
    // way it is widened by 0.03 rad and kept within plus or minus 1.4 rad.
    if (!(geo_.phiMin < geo_.phiMax)) {
        geo_.phiMin = -0.7;
        geo_.phiMax = 0.7;
    }
    geo_.phiMin = std::max(-1.4, geo_.phiMin - 0.03);
    geo_.phiMax = std::min(1.4, geo_.phiMax + 0.03);

}

// Working range: the model's, or the plane depths imaged between 15% and 85% of the rows.
void SceneFrameGenerator::prepareRange() {
    const double a = geo_.cal.laserPlane[0], b = geo_.cal.laserPlane[1], c = geo_.cal.laserPlane[2];
    const ModelTraits& traits = modelTraits(geo_.model);
    // Any non-negative model number takes the traits' range, including numbers past the table,
    // which read kUnknownModel's.
    if (geo_.model >= 0) {
        geo_.zMin = traits.zMin;
        geo_.zMax = traits.zMax;
    } else {
        double zs[2];
        for (int i = 0; i < 2; ++i) {
            double x, y;
            undistortPixel(geo_.cal, 0.5 * (geo_.sensorW - 1), (i == 0 ? 0.15 : 0.85) * (geo_.sensorH - 1), &x, &y);
            const double zc = a / (1.0 - b * x - c * y);
            const double pc[3] = {x * zc, y * zc, zc};
            zs[i] = geo_.ra[6] * pc[0] + geo_.ra[7] * pc[1] + geo_.ra[8] * pc[2] + geo_.ta[2];
        }
        geo_.zMin = std::min(zs[0], zs[1]);
        geo_.zMax = std::max(zs[0], zs[1]);
        // A range that is non-positive, reversed or NaN falls back to half and one and a half
        // times the plane distance a.
        if (!(geo_.zMin > 0.0) || !(geo_.zMax > geo_.zMin)) {
            geo_.zMin = 0.5 * a;
            geo_.zMax = 1.5 * a;
        }
    }
    // The floor sits at 72% of the range: a range of 100 to 200 puts it at 172.
    geo_.floorZ = geo_.zMin + 0.72 * (geo_.zMax - geo_.zMin);

}

// Floor width the image sees, and the travel per frame and period of the moving scenes.
void SceneFrameGenerator::prepareFloor() {
    geo_.xLeft = 1e9;
    geo_.xRight = -1e9;
    // 1025 fan angles are swept along the floor line inside the laser plane. Only points that
    // project within the column centres and the row edges widen the seen floor.
    for (int i = 0; i <= 1024; ++i) {
        const double phi = geo_.phiMin + (geo_.phiMax - geo_.phiMin) * i / 1024.0;
        const double p[3] = {geo_.floorZ * std::tan(phi), geo_.planeY, geo_.floorZ};
        double u, v;
        if (!projectSensor(p, &u, &v)) continue;
        if (u < 0.0 || u > geo_.sensorW - 1 || v < -0.5 || v > geo_.sensorH - 0.5) continue;
        geo_.xLeft = std::min(geo_.xLeft, p[0]);
        geo_.xRight = std::max(geo_.xRight, p[0]);
    }
    if (!(geo_.xLeft < geo_.xRight)) {
        geo_.xLeft = geo_.floorZ * std::tan(geo_.phiMin);
        geo_.xRight = geo_.floorZ * std::tan(geo_.phiMax);
    }
    const double width = geo_.xRight - geo_.xLeft;
    geo_.speed = 0.004 * width;
    geo_.period = 1.2 * width;
    // The number of frames per period is always 1.2 / 0.004 = 300, whatever the floor width.
    geo_.periodFrames = uint64_t(std::llround(geo_.period / geo_.speed));

}

// Optics at the floor's centre: the line there has the model's width and the model's peak brightness.
void SceneFrameGenerator::prepareOptics() {
    const ModelTraits& traits = modelTraits(geo_.model);
    const double xMid = 0.5 * (geo_.xLeft + geo_.xRight);
    const double pMid[3] = {xMid, geo_.planeY, geo_.floorZ};
    auto distance = [&](const double* p) {
        const double d[3] = {p[0] - geo_.camCentre[0], p[1] - geo_.camCentre[1], p[2] - geo_.camCentre[2]};
        return std::sqrt(dot(d, d));
    };
    geo_.refDist = distance(pMid);
    const double zFocus = 0.5 * (geo_.zMin + geo_.zMax);
    // Scaling x by zFocus / floorZ keeps the focus point on the same fan ray as the floor's
    // centre, at mid-range depth.
    const double pFocus[3] = {zFocus / geo_.floorZ * xMid, geo_.planeY, zFocus};
    geo_.focusDist = distance(pFocus);
    geo_.waistRange = std::sqrt(pFocus[0] * pFocus[0] + pFocus[2] * pFocus[2]);
    geo_.rayleigh = std::max(1.0, traits.rayleigh * (geo_.zMax - geo_.zMin));
    const double floorRange = std::sqrt(xMid * xMid + geo_.floorZ * geo_.floorZ);
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0, u2 = 0, v2 = 0;
    // Stepping eps along sensor Y (off the plane) gives rows per mm of sheet thickness. Stepping
    // the fan angle by dPhi gives the angle per column. The fallbacks stand when a projection
    // fails or a difference vanishes.
    const double eps = 1e-3 * (geo_.zMax - geo_.zMin);
    const double pAlong[3] = {xMid, geo_.planeY + eps, geo_.floorZ};
    const double phiMid = std::atan2(xMid, geo_.floorZ), dPhi = 1e-4;
    const double pNext[3] = {geo_.floorZ * std::tan(phiMid + dPhi), geo_.planeY, geo_.floorZ};
    double rowsPerMm = 1.0, phiPerColumn = 1e-4;
    if (projectSensor(pMid, &u0, &v0) && projectSensor(pAlong, &u1, &v1) && projectSensor(pNext, &u2, &v2)) {
        if (std::fabs(v1 - v0) > 1e-12) rowsPerMm = std::fabs(v1 - v0) / eps;
        if (std::fabs(u2 - u0) > 1e-12) phiPerColumn = dPhi / std::fabs(u2 - u0);
    }
    const double defocusAtFloor = traits.defocus * std::fabs(1.0 - geo_.focusDist / geo_.refDist);
    // The model's line sigma, less the PSF and floor defocus in quadrature, is the sheet's own
    // width in rows, floored at 0.5 rows. For example, sigma 2 and PSF 0.7 with no defocus give
    // sqrt(4 - 0.49), about 1.87.
    const double sheetRows =
        std::sqrt(std::max(0.25, traits.sigma * traits.sigma - traits.psf * traits.psf - defocusAtFloor * defocusAtFloor));
    const double spread = (floorRange - geo_.waistRange) / geo_.rayleigh;
    // The waist is narrowed by the Gaussian beam growth at the floor's range, so the sheet there
    // is sheetRows wide.
    geo_.sheetWaist = sheetRows / rowsPerMm / std::sqrt(1.0 + spread * spread);
    // sigma * sqrt(2 pi) is the area under a unit-peak Gaussian of that sigma. A column of this
    // power therefore peaks near response times sensitivity. Dividing by phiPerColumn makes it per
    // radian of fan.
    geo_.powerScale = traits.response * traits.sensitivity * traits.sigma * std::sqrt(2.0 * kPi) / phiPerColumn;
    ambient_ = 0.3 * traits.sensitivity;
}

void SceneFrameGenerator::render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) {
    // Sensor sizes are capped at 65536 on each side before prepare sizes per-column buffers from
    // them.
    const bool shapeOk = dst && request.width > 0 && request.height > 0 && request.sensorWidth > 0 &&
                         request.sensorHeight > 0 && request.sensorWidth <= 65536 && request.sensorHeight <= 65536;
    // A bad shape or failed preparation yields a black frame and an all-invalid truth, with no
    // stage run.
    if (!shapeOk || !prepare(request)) {
        if (dst && request.width > 0 && request.height > 0)
            std::memset(dst, 0, size_t(request.width) * size_t(request.height));
        if (truth) {
            const size_t w = size_t(std::max(0, request.width));
            truth->row.assign(w, 0.0);
            truth->x.assign(w, 0.0);
            truth->y.assign(w, 0.0);
            truth->z.assign(w, 0.0);
            truth->valid.assign(w, 0);
            truth->flags.assign(w, 0);
            truth->others.clear();
            truth->width = std::max(0, request.width);
            truth->height = std::max(0, request.height);
            truth->frameIndex = request.frameIndex;
        }
        return;
    }
    fx_ = sanitised(request.simulation.effects);
    // The straight line still needs a successful prepare() but reads none of its geometry; the
    // tone curve is applied here because drawImage is skipped.
    if (request.scene == kStraightLine) {
        straightLine_.render(request, dst, truth);
        SensorStage::applyToneCurve8(request, dst);
        if (truth) {
            truth->flags.assign(truth->row.size(), 0);
            truth->others.clear();
        }
        return;
    }
    // Scene numbers out of range render the moving-objects scene.
    const int scene = request.scene >= 0 && request.scene < kSceneCount ? request.scene : kMovingObjects;
    if (levelFactor(request.laserPower) > 0.0)
        drawLine(request, scene);
    else
        clearLine();
    drawImage(request, dst);
    if (truth) fillTruth(request, truth);
}

// The scene, the trace and the columns: the line and its truth.
void SceneFrameGenerator::drawLine(const FrameRequest& request, int scene) {
    const bool moving = scene == kMovingObjects || scene == kShinyPart;
    // The line of a static scene stays where it is until the calibration or the optics change. The strips
    // belt is flat: only its paint travels under the line, so its surface moves and the line stays.
    SceneStage::Inputs in;
    in.calibration = preparedCount_;
    in.scene = scene;
    in.materials = fx_.materials;
    in.glints = fx_.glints;
    in.ghosts = fx_.ghosts;
    in.translucency = fx_.translucency;
    in.defocus = fx_.defocus;
    in.rows = regionRows(request);
    // The scene advance offsets the frame index, so the motion phase can differ from the frame
    // count.
    const uint64_t motionFrame = request.frameIndex + request.simulation.sceneAdvance;
    // The scene inputs include preparedCount_, so a new calibration or size invalidates a static
    // scene's kept line as well.
    if (moving || !scene_->lineKept || in != scene_->cached) {
        // A static scene's line is worked out once for every column; a moving one's, each frame, only for
        // the columns the region shows and those whose light its drawing reads.
        int lo = 0, hi = geo_.sensorW - 1;
        if (moving) {
            // Taking the min and max of both ends handles regions whose optical columns run in
            // either direction; kColumnReach adds the neighbours the drawing reads.
            const int a = opticalColumn(request, 0), b = opticalColumn(request, request.width - 1);
            lo = std::max(0, std::min(a, b) - kColumnReach);
            hi = std::min(geo_.sensorW - 1, std::max(a, b) + kColumnReach);
        }
        scene_->build(geo_, scene, motionFrame);
        trace_->keepGroundRays(moving);
        trace_->traceLine();
        columns_->buildComponents();
        columns_->addGhosts();
        columns_->computeTruth(lo, hi, in.rows);
        // Only static scenes keep their line; a moving one is rebuilt on the next frame
        // regardless.
        scene_->lineKept = !moving;
        scene_->cached = in;
    } else if (scene == kStrips) {
        // The strips scene keeps its traced line and only moves each layer's paint offset for this
        // frame.
        scene_->build(geo_, scene, motionFrame);
        trace_->keepGroundRays(false);
        for (Layer& l : columns_->now.layers) l.yObj = scene_->planeTravel(l.solid);
    }
}

// Without the laser there is no line: nothing of the last one is kept.
void SceneFrameGenerator::clearLine() {
    // Clearing the kept flags makes the next lit frame rebuild the whole line rather than reuse
    // one from before the laser went off.
    trace_->verts.clear();
    trace_->lastKept = false;
    columns_->clear(size_t(geo_.sensorW));
    scene_->lineKept = false;
}

void SceneFrameGenerator::fillTruth(const FrameRequest& request, FrameTruth* truth) const {
    const size_t w = size_t(request.width);
    truth->row.assign(w, 0.0);
    truth->x.assign(w, 0.0);
    truth->y.assign(w, 0.0);
    truth->z.assign(w, 0.0);
    truth->valid.assign(w, 0);
    truth->flags.assign(w, 0);
    truth->others.assign(w * kOtherLayers, std::numeric_limits<float>::quiet_NaN());
    truth->width = request.width;
    truth->height = request.height;
    truth->frameIndex = request.frameIndex;
    for (int i = 0; i < request.width; ++i) {
        const int u = opticalColumn(request, i);
        if (u < 0 || u >= request.sensorWidth) continue;
        const double v = columns_->now.truthV[size_t(u)];
        // Column flags come from the sensor column, and halo flags from the output column; output
        // columns past the halo vector add none.
        truth->flags[size_t(i)] = columns_->truthFlags[size_t(u)] | (size_t(i) < haloFlags_.size() ? haloFlags_[size_t(i)] : 0);
        for (int k = 0; k < kOtherLayers; ++k) {
            const float o = columns_->now.others[size_t(u) * kOtherLayers + size_t(k)];
            // Other layers' rows are converted to delivered rows even when the main line is
            // invalid; NaN entries stay NaN.
            if (std::isfinite(o)) truth->others[size_t(i) * kOtherLayers + size_t(k)] = float(deliveredRow(request, o));
        }
        // The negated comparison also rejects a NaN truth row.
        if (!(v >= -0.5 && v <= request.sensorHeight - 0.5)) continue;
        const double row = deliveredRow(request, v);
        if (row < -0.5 || row > request.height - 0.5) continue;
        // A line this close to the region's top or bottom edge has part of its cross-section cut off.
        if (row < 2.5 || row > request.height - 3.5) truth->flags[size_t(i)] |= kTruthRunEnd;
        truth->row[size_t(i)] = row;
        truth->x[size_t(i)] = columns_->now.truthP[3 * size_t(u)];
        truth->y[size_t(i)] = columns_->now.truthP[3 * size_t(u) + 1];
        truth->z[size_t(i)] = columns_->now.truthP[3 * size_t(u) + 2];
        truth->valid[size_t(i)] = 1;
    }
}

} // namespace qcam
