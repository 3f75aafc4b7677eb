#include "SceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

namespace {

constexpr int kRays = 2048;
constexpr double kPi = 3.14159265358979323846;

struct ModelTraits {
    double zMin, zMax;     // default Z range, mm
    double sensitivity;    // sensor response relative to the RX11's at the same analog gain
    double response;       // peak gray per ms at effective gain 1, level 1, reflectance 1, floor distance
    double sigma;          // line cross-section, px
};

// RX12 runs at analog gain 1.25 where the others run at 16: its sensor is that much more sensitive.
const ModelTraits kModels[3] = {
    {140.0, 270.0, 1.0, 11.8, 1.8},
    {300.0, 700.0, 12.8, 11.8, 2.0},
    {500.0, 3000.0, 1.0, 17.5, 2.2},
};
const ModelTraits kUnknownModel = {0.0, 0.0, 1.0, 11.8, 1.9};

constexpr double kDarkLevel = 2.0;       // gray at zero exposure
constexpr double kAmbientPerMs = 0.3;    // gray per ms at effective gain 1, image centre
constexpr double kVignetting = 0.3;      // ambient loss at the image corners
constexpr double kReadNoise = 0.5;       // gray
constexpr double kReadNoisePerGain = 0.05;
constexpr double kShotNoisePerGain = 0.01; // variance per gray of signal and unit effective gain
constexpr double kSpeckle = 0.05;

void writeLe(unsigned char* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The block must describe a camera that can image the plane and a plane that gives a sensor frame.
bool geometryUsable(const SceneCalibration& c) {
    const double fx = c.cameraMatrix[0], fy = c.cameraMatrix[4];
    return fx > 1.0 && fy > 1.0 && c.laserPlane[0] > 0.0 && std::fabs(c.laserPlane[2]) > 1e-6;
}

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t key(uint32_t seed, uint64_t frame, uint64_t a, uint64_t b) {
    return mix(mix(mix(mix(seed) ^ frame) ^ a) ^ b);
}

// Standard normal samples shared by every device; rows pick a seeded window out of it.
constexpr int kNoiseBits = 16;
constexpr uint32_t kNoiseMask = (1u << kNoiseBits) - 1u;
constexpr int kNoiseTail = 4096; // repeats the head so a row reads one contiguous window

const std::vector<float>& noiseTable() {
    static const std::vector<float> table = [] {
        const size_t n = size_t(1) << kNoiseBits;
        std::vector<float> t(n + kNoiseTail);
        uint64_t state = 0x5eed5eedull;
        for (size_t i = 0; i < n; i += 2) {
            state = mix(state);
            const double u1 = (double((state >> 11) + 1)) * (1.0 / 9007199254740993.0);
            state = mix(state);
            const double u2 = double(state >> 11) * (1.0 / 9007199254740992.0);
            const double r = std::sqrt(-2.0 * std::log(u1));
            t[i] = float(r * std::cos(2.0 * kPi * u2));
            t[i + 1] = float(r * std::sin(2.0 * kPi * u2));
        }
        std::copy(t.begin(), t.begin() + kNoiseTail, t.begin() + long(n));
        return t;
    }();
    return table;
}

double levelFactor(double power) {
    if (!(power > 0.0)) return 0.0;
    return power <= 1.0 ? power : 1.0 + 0.6 * (power - 1.0);
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Half-space n.p <= d bounding a convex solid; n is the outward normal.
struct Plane {
    double n[3];
    double d;
};

} // namespace

struct SceneFrameGenerator::Solid {
    bool cylinder = false;
    Plane planes[8];
    int planeCount = 0;
    double cx = 0, cz = 0, r = 0, y0 = 0, y1 = 0; // cylinder lying along Y
    double reflectance = 0.9;
    double yMin = 0, yMax = 0; // extent along the travel, for quick rejection

    // Interval of o + t d inside the solid, clipped to [t0, t1]; normal of the entry surface.
    bool clip(const double* o, const double* d, double t0, double t1, double* tin, double* tout,
              double* normal) const {
        double a = t0, b = t1;
        double nIn[3] = {0, 0, 0};
        if (!cylinder) {
            for (int i = 0; i < planeCount; ++i) {
                const Plane& p = planes[i];
                const double num = p.d - dot(p.n, o);
                const double den = dot(p.n, d);
                if (den == 0.0) {
                    if (num < 0.0) return false;
                    continue;
                }
                const double t = num / den;
                if (den < 0.0) {
                    if (t > a) {
                        a = t;
                        std::memcpy(nIn, p.n, sizeof nIn);
                    }
                } else if (t < b) {
                    b = t;
                }
                if (a > b) return false;
            }
        } else {
            // Curved surface in X-Z.
            const double ox = o[0] - cx, oz = o[2] - cz;
            const double qa = d[0] * d[0] + d[2] * d[2];
            const double qb = 2.0 * (ox * d[0] + oz * d[2]);
            const double qc = ox * ox + oz * oz - r * r;
            bool fromSide = true;
            if (qa == 0.0) {
                if (qc > 0.0) return false;
            } else {
                const double disc = qb * qb - 4.0 * qa * qc;
                if (disc < 0.0) return false;
                const double sq = std::sqrt(disc);
                const double ta = (-qb - sq) / (2.0 * qa), tb = (-qb + sq) / (2.0 * qa);
                if (ta > a) a = ta;
                if (tb < b) b = tb;
                if (a > b) return false;
            }
            // End caps.
            if (d[1] == 0.0) {
                if (o[1] < y0 || o[1] > y1) return false;
            } else {
                double ta = (y0 - o[1]) / d[1], tb = (y1 - o[1]) / d[1];
                if (ta > tb) std::swap(ta, tb);
                if (ta > a) {
                    a = ta;
                    fromSide = false;
                }
                if (tb < b) b = tb;
                if (a > b) return false;
            }
            if (fromSide) {
                const double px = o[0] + a * d[0] - cx, pz = o[2] + a * d[2] - cz;
                const double len = std::sqrt(px * px + pz * pz);
                if (len > 0.0) {
                    nIn[0] = px / len;
                    nIn[2] = pz / len;
                }
            } else {
                nIn[1] = d[1] > 0.0 ? -1.0 : 1.0;
            }
        }
        *tin = a;
        *tout = b;
        if (normal) std::memcpy(normal, nIn, sizeof nIn);
        return true;
    }
};

struct SceneFrameGenerator::Hit {
    double phi = 0.0;
    bool lit = false;
    bool seen = false;
    int solid = -1;        // -1 = the floor
    double p[3] = {0, 0, 0};
    double shade = 0.0;
    double u = 0.0, v = 0.0;
    double camDist = 0.0;
    double range = 0.0;    // distance from the laser
    int run = -1;          // id of the connected visible stretch
};

struct SceneFrameGenerator::Column {
    bool valid = false;
    double v = 0.0;
    double p[3] = {0, 0, 0};
    double shade = 0.0;
    double camDist = 0.0;
    int run = -1;
};

SceneFrameGenerator::SceneFrameGenerator(const std::string& factoryName)
    : fallback_(defaultCalibration(factoryName)), name_(factoryName), model_(sensorFamily(factoryName)) {}

SceneFrameGenerator::SceneFrameGenerator(const std::string& factoryName, const SceneCalibration& fallback)
    : fallback_(fallback), name_(factoryName), model_(sensorFamily(factoryName)) {}

SceneFrameGenerator::~SceneFrameGenerator() = default;

SceneCalibration SceneFrameGenerator::defaultCalibration(const std::string& friendlyName) {
    return factoryCalibration(friendlyName);
}

bool SceneFrameGenerator::project(const SceneCalibration& cal, const double pc[3], double* u, double* v) {
    if (!(pc[2] > 1e-9)) return false;
    distortNormalised(cal, pc[0] / pc[2], pc[1] / pc[2], u, v);
    return true;
}

namespace {

// Largest r^2 up to which the radial distortion keeps growing with r: beyond it the polynomial folds back
// and would image far-off points into the frame.
double monotonicLimit(const SceneCalibration& c) {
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


} // namespace

bool SceneFrameGenerator::projectSensor(const double p[3], double* u, double* v) const {
    const double q[3] = {p[0] - ta_[0], p[1] - ta_[1], p[2] - ta_[2]};
    // Ra is a rotation: its transpose takes the sensor frame back to the camera frame.
    const double pc[3] = {ra_[0] * q[0] + ra_[3] * q[1] + ra_[6] * q[2],
                          ra_[1] * q[0] + ra_[4] * q[1] + ra_[7] * q[2],
                          ra_[2] * q[0] + ra_[5] * q[1] + ra_[8] * q[2]};
    if (!(pc[2] > 1e-9)) return false;
    const double x = pc[0] / pc[2], y = pc[1] / pc[2];
    if (x * x + y * y > r2Limit_) return false;
    return project(cal_, pc, u, v);
}

bool SceneFrameGenerator::prepare(const FrameRequest& request) {
    SceneCalibration cal{};
    const bool stored = request.userData && readCalibration(request.userData, request.userDataSize, &cal) &&
                        geometryUsable(cal);
    if (!stored) cal = fallback_;
    if (!geometryUsable(cal)) return false;

    unsigned char bytes[136];
    for (int i = 0; i < 9; ++i) writeLe(bytes + 8 * i, cal.cameraMatrix[i]);
    for (int i = 0; i < 5; ++i) writeLe(bytes + 72 + 8 * i, cal.distortion[i]);
    for (int i = 0; i < 3; ++i) writeLe(bytes + 112 + 8 * i, cal.laserPlane[i]);
    if (prepared_ && sensorW_ == request.sensorWidth &&
        sensorH_ == request.sensorHeight && std::memcmp(bytes, calBytes_, sizeof bytes) == 0)
        return true;

    prepared_ = false;
    columnsScene_ = -1;
    cal_ = cal;
    std::memcpy(calBytes_, bytes, sizeof bytes);
    sensorW_ = request.sensorWidth;
    sensorH_ = request.sensorHeight;
    const ModelTraits& traits = model_ >= 0 ? kModels[model_] : kUnknownModel;
    r2Limit_ = monotonicLimit(cal_);

    // Sensor pose: the plane normal turned onto Y, camera centre at (0, a/c, 0).
    sensorPose(cal_, ra_, ta_);
    const double a = cal_.laserPlane[0], b = cal_.laserPlane[1], c = cal_.laserPlane[2];
    std::memcpy(camCentre_, ta_, sizeof ta_);
    planeY_ = ra_[5] * a + ta_[1]; // the plane point (0, 0, a) of the camera frame

    // Laser fan: the angles (from sensor Z, in the plane) that reach the image border.
    phiMin_ = 1e9;
    phiMax_ = -1e9;
    const int border = 48;
    for (int e = 0; e < 4; ++e) {
        for (int i = 0; i <= border; ++i) {
            const double f = double(i) / border;
            double u = 0, v = 0;
            switch (e) {
            case 0: u = f * (sensorW_ - 1); v = 0; break;
            case 1: u = f * (sensorW_ - 1); v = sensorH_ - 1; break;
            case 2: u = 0; v = f * (sensorH_ - 1); break;
            default: u = sensorW_ - 1; v = f * (sensorH_ - 1); break;
            }
            double x, y;
            undistortPixel(cal_, u, v, &x, &y);
            const double den = 1.0 - b * x - c * y;
            if (!(std::fabs(den) > 1e-12)) continue;
            const double zc = a / den;
            if (!(zc > 0.0)) continue;
            const double pc[3] = {x * zc, y * zc, zc};
            const double X = ra_[0] * pc[0] + ra_[1] * pc[1] + ra_[2] * pc[2] + ta_[0];
            const double Z = ra_[6] * pc[0] + ra_[7] * pc[1] + ra_[8] * pc[2] + ta_[2];
            if (!(Z > 0.0)) continue;
            const double phi = std::atan2(X, Z);
            phiMin_ = std::min(phiMin_, phi);
            phiMax_ = std::max(phiMax_, phi);
        }
    }
    if (!(phiMin_ < phiMax_)) {
        phiMin_ = -0.7;
        phiMax_ = 0.7;
    }
    phiMin_ = std::max(-1.4, phiMin_ - 0.03);
    phiMax_ = std::min(1.4, phiMax_ + 0.03);

    // Working range: the model's, or the plane depths imaged between 15% and 85% of the rows.
    if (model_ >= 0) {
        zMin_ = traits.zMin;
        zMax_ = traits.zMax;
    } else {
        double zs[2];
        for (int i = 0; i < 2; ++i) {
            double x, y;
            undistortPixel(cal_, 0.5 * (sensorW_ - 1), (i == 0 ? 0.15 : 0.85) * (sensorH_ - 1), &x, &y);
            const double zc = a / (1.0 - b * x - c * y);
            const double pc[3] = {x * zc, y * zc, zc};
            zs[i] = ra_[6] * pc[0] + ra_[7] * pc[1] + ra_[8] * pc[2] + ta_[2];
        }
        zMin_ = std::min(zs[0], zs[1]);
        zMax_ = std::max(zs[0], zs[1]);
        if (!(zMin_ > 0.0) || !(zMax_ > zMin_)) {
            zMin_ = 0.5 * a;
            zMax_ = 1.5 * a;
        }
    }
    floorZ_ = zMin_ + 0.72 * (zMax_ - zMin_);

    // Floor width the image sees.
    xLeft_ = 1e9;
    xRight_ = -1e9;
    for (int i = 0; i <= 1024; ++i) {
        const double phi = phiMin_ + (phiMax_ - phiMin_) * i / 1024.0;
        const double p[3] = {floorZ_ * std::tan(phi), planeY_, floorZ_};
        double u, v;
        if (!projectSensor(p, &u, &v)) continue;
        if (u < 0.0 || u > sensorW_ - 1 || v < -0.5 || v > sensorH_ - 0.5) continue;
        xLeft_ = std::min(xLeft_, p[0]);
        xRight_ = std::max(xRight_, p[0]);
    }
    if (!(xLeft_ < xRight_)) {
        xLeft_ = floorZ_ * std::tan(phiMin_);
        xRight_ = floorZ_ * std::tan(phiMax_);
    }
    const double width = xRight_ - xLeft_;
    speed_ = 0.004 * width;
    period_ = 1.2 * width;
    periodFrames_ = uint64_t(std::llround(period_ / speed_));

    response_ = traits.response * traits.sensitivity;
    ambient_ = kAmbientPerMs * traits.sensitivity;
    sigma_ = traits.sigma;
    prepared_ = true;
    return true;
}

void SceneFrameGenerator::buildScene(int scene, uint64_t frameIndex) {
    solids_.clear();
    groundReflectance_ = 0.85;
    const double width = xRight_ - xLeft_;
    const double xMid = 0.5 * (xLeft_ + xRight_);
    const double range = zMax_ - zMin_;
    if (scene == kTiltedPlane) {
        // Z = floor + slope (X - xMid): rises toward one side, static.
        const double slope = 0.44 * range / width;
        const double len = std::sqrt(1.0 + slope * slope);
        groundN_[0] = slope / len;
        groundN_[1] = 0.0;
        groundN_[2] = -1.0 / len;
        groundD_ = (slope * xMid - floorZ_) / len;
        return;
    }
    groundN_[0] = 0.0;
    groundN_[1] = 0.0;
    groundN_[2] = -1.0;
    groundD_ = -floorZ_;
    if (scene == kBareFloor) return;

    // Objects in conveyor coordinates: x across, y along the travel (0 .. period), height above the floor.
    const double hMax = std::min(0.45 * range, 0.3 * width);
    const double travel = std::fmod(0.15 * width + speed_ * double(frameIndex % periodFrames_), period_);
    auto box = [&](double x0, double x1, double y0, double y1, double h, double yShift, double refl) {
        Solid s;
        const double Y0 = planeY_ + y0 - travel + yShift, Y1 = planeY_ + y1 - travel + yShift;
        const Plane planes[6] = {{{0, -1, 0}, -Y0}, {{0, 1, 0}, Y1},      {{-1, 0, 0}, -x0},
                                 {{1, 0, 0}, x1},   {{0, 0, -1}, -(floorZ_ - h)}, {{0, 0, 1}, floorZ_}};
        std::copy(planes, planes + 6, s.planes);
        s.planeCount = 6;
        s.yMin = Y0;
        s.yMax = Y1;
        s.reflectance = refl;
        solids_.push_back(s);
    };
    for (int copy = -1; copy <= 1; ++copy) {
        const double shift = copy * period_;
        // Step block: a low and a high step side by side.
        const double bx0 = xMid - 0.40 * width, bxm = xMid - 0.30 * width, bx1 = xMid - 0.20 * width;
        box(bx0, bxm, 0.0, 0.3 * width, 0.35 * hMax, shift, 0.95);
        box(bxm, bx1, 0.0, 0.3 * width, 0.7 * hMax, shift, 0.95);
        // Cylinder lying along the travel.
        {
            Solid s;
            s.cylinder = true;
            s.r = std::min(0.08 * width, 0.5 * hMax);
            s.cx = xMid - 0.02 * width;
            s.cz = floorZ_ - s.r;
            s.y0 = planeY_ + 0.35 * width - travel + shift;
            s.y1 = planeY_ + 0.85 * width - travel + shift;
            s.yMin = s.y0;
            s.yMax = s.y1;
            s.reflectance = 0.9;
            solids_.push_back(s);
        }
        // Wedge: rises along the travel to 0.8 hMax, then a vertical back face.
        {
            Solid s;
            const double x0 = xMid + 0.18 * width, x1 = xMid + 0.38 * width;
            const double Y0 = planeY_ + 0.1 * width - travel + shift, Y1 = planeY_ + 0.5 * width - travel + shift;
            const double h = 0.8 * hMax, len = Y1 - Y0;
            // Ramp surface through (Y0, floor) and (Y1, floor - h): outward normal points up-and-back.
            const double nrm = std::sqrt(h * h + len * len);
            const double n[3] = {0.0, -h / nrm, -len / nrm};
            const Plane planes[5] = {{{0, 1, 0}, Y1},
                                     {{n[0], n[1], n[2]}, n[1] * Y0 + n[2] * floorZ_},
                                     {{-1, 0, 0}, -x0},
                                     {{1, 0, 0}, x1},
                                     {{0, 0, 1}, floorZ_}};
            std::copy(planes, planes + 5, s.planes);
            s.planeCount = 5;
            s.yMin = Y0;
            s.yMax = Y1;
            s.reflectance = 0.8;
            solids_.push_back(s);
        }
    }
}

bool SceneFrameGenerator::castRay(double phi, Hit* hit) const {
    const double o[3] = {0.0, planeY_, 0.0};
    const double d[3] = {std::sin(phi), 0.0, std::cos(phi)};
    hit->phi = phi;
    hit->lit = false;
    hit->seen = false;
    hit->run = -1;
    double best = std::numeric_limits<double>::infinity();
    double normal[3] = {0, 0, 0};
    double refl = 0.0;
    int solid = -1;
    const double gden = dot(groundN_, d);
    if (gden < 0.0) {
        const double t = (groundD_ - dot(groundN_, o)) / gden;
        if (t > 0.0) {
            best = t;
            std::memcpy(normal, groundN_, sizeof normal);
            refl = groundReflectance_;
        }
    }
    for (size_t i = 0; i < solids_.size(); ++i) {
        if (planeY_ < solids_[i].yMin || planeY_ > solids_[i].yMax) continue;
        double tin, tout, n[3];
        if (!solids_[i].clip(o, d, 1e-9, best, &tin, &tout, n)) continue;
        if (tin <= 1e-9 || tin >= best) continue;
        best = tin;
        std::memcpy(normal, n, sizeof normal);
        refl = solids_[i].reflectance;
        solid = int(i);
    }
    if (!std::isfinite(best)) return false;
    for (int i = 0; i < 3; ++i) hit->p[i] = o[i] + best * d[i];
    hit->solid = solid;
    hit->range = best;
    const double cosIn = -dot(normal, d);
    if (!(cosIn > 1e-3)) return false;
    hit->shade = refl * cosIn * (floorZ_ / best);
    hit->lit = true;
    return true;
}

bool SceneFrameGenerator::visible(const double p[3], int solid) const {
    const double d[3] = {p[0] - camCentre_[0], p[1] - camCentre_[1], p[2] - camCentre_[2]};
    const double yLo = std::min(p[1], camCentre_[1]), yHi = std::max(p[1], camCentre_[1]);
    for (size_t i = 0; i < solids_.size(); ++i) {
        if (solids_[i].yMax < yLo || solids_[i].yMin > yHi) continue;
        double tin, tout;
        if (!solids_[i].clip(camCentre_, d, 0.0, 1.0, &tin, &tout, nullptr)) continue;
        if (tout - tin <= 1e-9) continue;
        if (int(i) == solid ? tin < 1.0 - 1e-7 : tin < 1.0 - 1e-9) return false;
    }
    if (solid < 0) {
        // The camera must look at the lit side of the ground.
        if (dot(groundN_, camCentre_) <= groundD_) return false;
    }
    return true;
}

void SceneFrameGenerator::refineColumn(int col, const Hit& h0, const Hit& h1) {
    // Illinois regula falsi on u(phi) = col between two connected rays.
    double pa = h0.phi, pb = h1.phi;
    double fa = h0.u - col, fb = h1.u - col;
    Hit h = std::fabs(fa) <= std::fabs(fb) ? h0 : h1;
    if (fa != 0.0 && fb != 0.0) {
        int side = 0;
        for (int it = 0; it < 60; ++it) {
            const double pm = (pa * fb - pb * fa) / (fb - fa);
            Hit t;
            if (!castRay(pm, &t) || !projectSensor(t.p, &t.u, &t.v)) break;
            const double fm = t.u - col;
            h = t;
            if (std::fabs(fm) < 1e-8) break;
            if ((fm < 0.0) == (fa < 0.0)) {
                pa = pm;
                fa = fm;
                if (side == -1) fb *= 0.5;
                side = -1;
            } else {
                pb = pm;
                fb = fm;
                if (side == 1) fa *= 0.5;
                side = 1;
            }
            if (std::fabs(pb - pa) < 1e-15) break;
        }
    }
    if (!(std::fabs(h.u - col) < 1e-3)) return;
    Column& c = columns_[size_t(col)];
    const double dx = h.p[0] - camCentre_[0], dy = h.p[1] - camCentre_[1], dz = h.p[2] - camCentre_[2];
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (c.valid && c.camDist <= dist) return;
    c.valid = true;
    c.v = h.v;
    std::memcpy(c.p, h.p, sizeof c.p);
    c.shade = h.shade;
    c.camDist = dist;
    c.run = h0.run;
}

void SceneFrameGenerator::findColumns(int sensorWidth) {
    hits_.resize(kRays);
    const double step = (phiMax_ - phiMin_) / (kRays - 1);
    for (int i = 0; i < kRays; ++i) {
        Hit& h = hits_[size_t(i)];
        if (!castRay(phiMin_ + step * i, &h)) continue;
        if (!projectSensor(h.p, &h.u, &h.v)) continue;
        h.seen = visible(h.p, h.solid);
    }
    // Stretches of consecutive rays that the camera sees on one continuous surface.
    int run = 0;
    for (int i = 0; i < kRays; ++i) {
        Hit& h = hits_[size_t(i)];
        if (!(h.lit && h.seen)) continue;
        if (i > 0) {
            const Hit& g = hits_[size_t(i - 1)];
            bool joined = g.lit && g.seen;
            if (joined && g.solid != h.solid) {
                const double dx = h.p[0] - g.p[0], dz = h.p[2] - g.p[2];
                joined = std::sqrt(dx * dx + dz * dz) < 10.0 * step * std::max(g.range, h.range);
            }
            if (!joined) ++run;
        }
        h.run = run;
    }
    columns_.assign(size_t(std::max(0, sensorWidth)), Column());
    for (int i = 0; i + 1 < kRays; ++i) {
        const Hit& a = hits_[size_t(i)];
        const Hit& b = hits_[size_t(i + 1)];
        if (a.run < 0 || a.run != b.run) continue;
        const double lo = std::min(a.u, b.u), hi = std::max(a.u, b.u);
        const int c0 = std::max(0, int(std::ceil(lo)));
        const int c1 = std::min(sensorWidth - 1, int(std::floor(hi)));
        for (int col = c0; col <= c1; ++col) refineColumn(col, a, b);
    }
}

void SceneFrameGenerator::render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) {
    const bool shapeOk = dst && request.width > 0 && request.height > 0 && request.sensorWidth > 0 &&
                         request.sensorHeight > 0 && request.sensorWidth <= 65536 && request.sensorHeight <= 65536;
    if (!shapeOk || !prepare(request)) {
        if (dst && request.width > 0 && request.height > 0)
            std::memset(dst, 0, size_t(request.width) * size_t(request.height));
        if (truth) {
            truth->row.assign(size_t(std::max(0, request.width)), 0.0);
            truth->x.assign(truth->row.size(), 0.0);
            truth->y.assign(truth->row.size(), 0.0);
            truth->z.assign(truth->row.size(), 0.0);
            truth->valid.assign(truth->row.size(), 0);
            truth->width = std::max(0, request.width);
            truth->height = std::max(0, request.height);
            truth->frameIndex = request.frameIndex;
        }
        return;
    }
    if (request.scene == kStraightLine) {
        straightLine_.render(request, dst, truth);
        return;
    }
    const int scene = request.scene >= 0 && request.scene < kSceneCount ? request.scene : kMovingObjects;
    if (levelFactor(request.laserPower) > 0.0) {
        // The line of a static scene stays where it is until the calibration changes.
        if (scene == kMovingObjects || scene != columnsScene_) {
            buildScene(scene, request.frameIndex);
            findColumns(request.sensorWidth);
            columnsScene_ = scene == kMovingObjects ? -1 : scene;
        }
    } else {
        columns_.assign(size_t(request.sensorWidth), Column());
        columnsScene_ = -1;
    }
    drawImage(request, dst);
    if (truth) fillTruth(request, truth);
}

void SceneFrameGenerator::fillTruth(const FrameRequest& request, FrameTruth* truth) const {
    const size_t w = size_t(request.width);
    truth->row.assign(w, 0.0);
    truth->x.assign(w, 0.0);
    truth->y.assign(w, 0.0);
    truth->z.assign(w, 0.0);
    truth->valid.assign(w, 0);
    truth->width = request.width;
    truth->height = request.height;
    truth->frameIndex = request.frameIndex;
    for (int i = 0; i < request.width; ++i) {
        const int u = opticalColumn(request, i);
        if (u < 0 || u >= request.sensorWidth) continue;
        const Column& c = columns_[size_t(u)];
        if (!c.valid || c.v < -0.5 || c.v > request.sensorHeight - 0.5) continue;
        const double row = deliveredRow(request, c.v);
        if (row < -0.5 || row > request.height - 0.5) continue;
        truth->row[size_t(i)] = row;
        truth->x[size_t(i)] = c.p[0];
        truth->y[size_t(i)] = c.p[1];
        truth->z[size_t(i)] = c.p[2];
        truth->valid[size_t(i)] = 1;
    }
}

void SceneFrameGenerator::drawImage(const FrameRequest& request, unsigned char* dst) {
    const std::vector<float>& noise = noiseTable();
    const int W = request.width, H = request.height;
    const double expMs = std::max(0.0, finiteOr(request.exposureUs, 0.0)) * 1e-3;
    const double gain = std::max(0.0, finiteOr(double(request.analogGain), 0.0));
    const ModelTraits& traits = model_ >= 0 ? kModels[model_] : kUnknownModel;
    const double effGain = gain * traits.sensitivity;
    const double amb = ambient_ * expMs * gain;
    const double readSigma = kReadNoise + kReadNoisePerGain * effGain;
    const double shotVar = kShotNoisePerGain * effGain;
    const double cx = cal_.cameraMatrix[2], cy = cal_.cameraMatrix[5];
    const double halfDiag2 = 0.25 * (double(sensorW_) * sensorW_ + double(sensorH_) * sensorH_);

    // Ambient light falls off toward the corners; separable in column and row. The background is summed in
    // 1/16 gray steps: anything beyond the 8-bit range saturates anyway.
    auto fixed = [](double v, double lo, double hi) {
        return int16_t(std::lround(std::min(hi, std::max(lo, v * 16.0))));
    };
    ambCol_.resize(size_t(W));
    for (int i = 0; i < W; ++i) {
        const double du = opticalColumn(request, i) - cx;
        ambCol_[size_t(i)] = fixed(-amb * kVignetting * du * du / halfDiag2, -8000.0, 0.0);
    }
    if (readSigma != noiseScale_) {
        noiseQ_.resize(noise.size());
        for (size_t k = 0; k < noise.size(); ++k) noiseQ_[k] = fixed(readSigma * noise[k], -8000.0, 8000.0);
        noiseScale_ = readSigma;
    }
    // Seeded noise windows per optical row: one for the read noise, one for the line's shot noise.
    const int sh = request.sensorHeight;
    rowOff_.resize(size_t(sh) * 2);
    for (int v = 0; v < sh; ++v) {
        rowOff_[size_t(v) * 2] = uint32_t(key(request.noiseSeed, request.frameIndex, uint64_t(v), 0x726f77ull));
        rowOff_[size_t(v) * 2 + 1] = uint32_t(key(request.noiseSeed, request.frameIndex, uint64_t(v), 0x73686full));
    }
    auto rowOffset = [&](int v, int which) {
        if (v >= 0 && v < sh) return rowOff_[size_t(v) * 2 + size_t(which)];
        return uint32_t(key(request.noiseSeed, request.frameIndex, uint64_t(uint32_t(v)),
                            which ? 0x73686full : 0x726f77ull));
    };
    const bool flipH = request.mirrorHorizontal != kCalibratedMirrorHorizontal;
    // Noise belongs to the sensor pixel, so crops and mirrored read-outs show the same pixels.
    const int u0 = opticalColumn(request, 0);
    const int uLow = flipH ? u0 - (W - 1) : u0;
    rowBuf_.resize(size_t(W));
    for (int j = 0; j < H; ++j) {
        const int v = opticalRow(request, j);
        const double dv = v - cy;
        const int16_t base = fixed(kDarkLevel + 0.5 + amb - amb * kVignetting * dv * dv / halfDiag2, -8000.0, 4800.0);
        const uint32_t off = rowOffset(v, 0);
        const int16_t* row = rowBuf_.data();
        if (W <= kNoiseTail) {
            const int16_t* nz = noiseQ_.data() + ((off + uint32_t(uLow)) & kNoiseMask);
            if (flipH) {
                for (int i = 0; i < W; ++i) rowBuf_[size_t(i)] = nz[W - 1 - i];
            } else {
                row = nz;
            }
        } else {
            for (int i = 0; i < W; ++i)
                rowBuf_[size_t(i)] = noiseQ_[(off + uint32_t(flipH ? u0 - i : u0 + i)) & kNoiseMask];
        }
        const int16_t* ac = ambCol_.data();
        unsigned char* out = dst + size_t(j) * size_t(W);
        for (int i = 0; i < W; ++i) {
            const int16_t q = int16_t((base + ac[i] + row[i]) >> 4);
            out[i] = static_cast<unsigned char>(q < 0 ? 0 : (q > 255 ? 255 : q));
        }
    }

    const double peakScale = response_ * expMs * gain * levelFactor(request.laserPower);
    if (!(peakScale > 0.0)) return;
    const double sigma = sigma_;
    const double inv2s2 = 1.0 / (2.0 * sigma * sigma);
    const double reach = 4.0 * sigma + 1.0;
    const int sw = request.sensorWidth;
    for (int i = 0; i < W; ++i) {
        const int u = opticalColumn(request, i);
        if (u < 0 || u >= sw) continue;
        const Column& c = columns_[size_t(u)];
        if (!c.valid) continue;
        const bool left = u > 0 && columns_[size_t(u - 1)].valid && columns_[size_t(u - 1)].run == c.run;
        const bool right = u + 1 < sw && columns_[size_t(u + 1)].valid && columns_[size_t(u + 1)].run == c.run;
        const double vl = left ? columns_[size_t(u - 1)].v : c.v;
        const double vr = right ? columns_[size_t(u + 1)].v : c.v;
        // Steep stretches spread over the rows up to the neighbouring columns' line rows.
        double lo = std::min(c.v, std::min(vl, vr)) - reach;
        double hi = std::max(c.v, std::max(vl, vr)) + reach;
        lo = std::max(lo, c.v - 60.0);
        hi = std::min(hi, c.v + 60.0);
        const int r0 = std::max(0, int(std::ceil(lo))), r1 = std::min(request.sensorHeight - 1, int(std::floor(hi)));
        const double speckle = 1.0 + kSpeckle * noise[uint32_t(key(request.noiseSeed, request.frameIndex,
                                                                   uint64_t(u), 0x73706bull)) & kNoiseMask];
        const double peak = peakScale * c.shade * speckle;
        const double du = u - cx;
        for (int r = r0; r <= r1; ++r) {
            const double jr = deliveredRow(request, r);
            const int j = int(jr);
            if (j < 0 || j >= H) continue;
            // Squared distance of the pixel centre to the line through this column's neighbours.
            double d2 = (r - c.v) * (r - c.v);
            for (int side = 0; side < 2; ++side) {
                if (side == 0 ? !left : !right) continue;
                const double ex = side == 0 ? -1.0 : 1.0, ey = (side == 0 ? vl : vr) - c.v;
                const double py = r - c.v;
                const double t = std::min(1.0, std::max(0.0, (py * ey) / (ex * ex + ey * ey)));
                const double qx = -t * ex, qy = py - t * ey;
                d2 = std::min(d2, qx * qx + qy * qy);
            }
            const double line = peak * std::exp(-d2 * inv2s2);
            if (line < 0.02) continue;
            const double dv = r - cy;
            const double ambient = kDarkLevel + amb - amb * kVignetting * (du * du + dv * dv) / halfDiag2;
            const uint32_t off = rowOffset(r, 0);
            const uint32_t shotOff = rowOffset(r, 1);
            double val = ambient + line + readSigma * noise[(off + uint32_t(u)) & kNoiseMask] +
                         std::sqrt(shotVar * line) * noise[(shotOff + uint32_t(u)) & kNoiseMask];
            val = val < 0.0 ? 0.0 : (val > 255.0 ? 255.0 : val);
            dst[size_t(j) * size_t(W) + size_t(i)] = static_cast<unsigned char>(val + 0.5);
        }
    }
}

} // namespace qcam
