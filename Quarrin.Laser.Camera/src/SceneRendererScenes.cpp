// The scenes: surfaces, their materials and motion, and the rays of the laser fan meeting them.
#include "SceneRenderer.h"

#include "SceneRendererParts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

using namespace scene;

namespace {

//                                           reflectance speckle specular roughness translucency painted
const SceneFrameGenerator::Material kMaterials[kMaterialCount] = {
    /* kPlate     */ {0.70, 0.12, 0.03, 0.30, 0.0, false},
    /* kBelt      */ {0.62, 0.15, 0.02, 0.35, 0.0, false},
    /* kAluminium */ {0.55, 0.22, 0.25, 0.12, 0.0, false},
    /* kSteel     */ {0.45, 0.30, 0.35, 0.08, 0.0, false},
    /* kPlastic   */ {0.90, 0.10, 0.04, 0.25, 0.6, false},
    /* kCeramic   */ {0.80, 0.10, 0.04, 0.20, 0.0, false},
    /* kPolished  */ {0.12, 0.50, 0.80, 0.04, 0.0, false},
    /* kPaint     */ {1.00, 0.15, 0.02, 0.35, 0.0, true},
    /* kAnodized  */ {0.06, 0.30, 0.15, 0.15, 0.0, false},
};

// Reflectance every surface takes with the material effect off.
constexpr double kPlainReflectance = 0.7;

// Strips painted across the belt, left to right, and the reflectance of the bands crossing some of them
// (0: not crossed).
const double kStripReflectance[6] = {0.02, 0.95, 0.30, 0.05, 0.60, 0.15};
const double kStripBand[6] = {0.0, 0.10, 0.90, 0.0, 0.02, 0.0};

// Gauge block heights (mm) per model family, left to right.
const double kGaugeHeights[3][3] = {{10.0, 20.0, 40.0}, {25.0, 50.0, 100.0}, {100.0, 200.0, 400.0}};

} // namespace

int SceneFrameGenerator::materialId(int solid) const {
    return solid >= 0 && size_t(solid) < solids_.size() ? solids_[size_t(solid)].material : groundMaterial_;
}

const SceneFrameGenerator::Material& SceneFrameGenerator::materialInfo(int id) {
    return kMaterials[id >= 0 && id < kMaterialCount ? id : 0];
}

double SceneFrameGenerator::shiftOf(int solid) const {
    return solid >= 0 && size_t(solid) < solids_.size() ? solids_[size_t(solid)].shift : groundShift_;
}

bool SceneFrameGenerator::segmentClear(const double a[3], const double b[3]) const {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double yLo = std::min(a[1], b[1]), yHi = std::max(a[1], b[1]);
    for (const Solid& s : solids_) {
        if (s.yMax < yLo || s.yMin > yHi) continue;
        double tin, tout;
        if (s.clip(a, d, 1e-6, 1.0 - 1e-6, &tin, &tout, nullptr, nullptr) && tout - tin > 1e-9) return false;
    }
    return true;
}

double SceneFrameGenerator::reflectanceAt(int material, double x, double yObj) const {
    const Material& m = kMaterials[material >= 0 && material < kMaterialCount ? material : 0];
    double rho = m.reflectance;
    if (m.painted) {
        const double width = xRight_ - xLeft_;
        const double s = (x - xLeft_) / width * 12.0;
        int k = int(std::floor(s)) % 6;
        if (k < 0) k += 6;
        rho = kStripReflectance[k];
        if (kStripBand[k] > 0.0 && (int64_t(std::floor(yObj / paintBand())) & 1)) rho = kStripBand[k];
    }
    // The material effect blends every reflectance toward a plain grey surface.
    if (fx_.materials == 1.0) return rho;
    return kPlainReflectance * std::pow(rho / kPlainReflectance, fx_.materials);
}

void SceneFrameGenerator::buildScene(int scene, uint64_t motionFrame) {
    solids_.clear();
    groundMaterial_ = kPlate;
    groundShift_ = 0.0;
    const double width = xRight_ - xLeft_;
    const double xMid = 0.5 * (xLeft_ + xRight_);
    const double range = zMax_ - zMin_;
    const double hMax = std::min(0.45 * range, 0.3 * width);
    groundN_[0] = 0.0;
    groundN_[1] = 0.0;
    groundN_[2] = -1.0;
    groundD_ = -floorZ_;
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
    if (scene == kBareFloor) return;

    // A box standing on the floor between x0 and x1 and between Y0 and Y1 (sensor frame), h high.
    auto box = [&](double x0, double x1, double Y0, double Y1, double h, double shift, int material) {
        Solid s;
        const Plane planes[6] = {{{0, -1, 0}, -Y0}, {{0, 1, 0}, Y1},      {{-1, 0, 0}, -x0},
                                 {{1, 0, 0}, x1},   {{0, 0, -1}, -(floorZ_ - h)}, {{0, 0, 1}, floorZ_}};
        std::copy(planes, planes + 6, s.planes);
        s.planeCount = 6;
        s.yMin = Y0;
        s.yMax = Y1;
        s.material = material;
        s.shift = shift;
        solids_.push_back(s);
        return solids_.size() - 1;
    };
    // A plane through point (x, y, z) with outward normal n, added to solid s.
    auto cut = [&](size_t s, double nx, double ny, double nz, double x, double y, double z) {
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        Plane p{{nx / len, ny / len, nz / len}, 0.0};
        p.d = p.n[0] * x + p.n[1] * y + p.n[2] * z;
        solids_[s].planes[solids_[s].planeCount++] = p;
    };

    if (scene == kGaugeBlock || scene == kInsideCorner) {
        // Static fixtures on the plate, long along the travel.
        const double Y0 = planeY_ - 0.5 * width, Y1 = planeY_ + 0.5 * width;
        if (scene == kGaugeBlock) {
            for (int k = 0; k < 3; ++k) {
                const double x0 = xLeft_ + (0.18 + 0.20 * k) * width;
                const double h = model_ >= 0 ? kGaugeHeights[model_][k] : (0.08 + 0.11 * k) * range;
                box(x0, x0 + 0.12 * width, Y0, Y1, h, 0.0, kCeramic);
            }
            return;
        }
        // A V-groove with 90 degree flanks, made of two prisms, and a wall making an inside corner with the plate.
        const double h = 0.5 * hMax, depth = 0.3 * hMax;
        const double g0 = xMid - 0.35 * width, g1 = xMid - 0.05 * width, gc = 0.5 * (g0 + g1);
        const double top = floorZ_ - h, bottom = top + depth;
        const size_t left = box(g0, gc, Y0, Y1, h, 0.0, kAluminium);
        cut(left, 1.0, 0.0, -1.0, gc, 0.0, bottom);
        const size_t right = box(gc, g1, Y0, Y1, h, 0.0, kAluminium);
        cut(right, -1.0, 0.0, -1.0, gc, 0.0, bottom);
        box(xMid + 0.20 * width, xMid + 0.32 * width, Y0, Y1, 0.8 * hMax, 0.0, kAluminium);
        return;
    }

    // Conveyor scenes: the belt and what it carries move along -Y; y in conveyor coordinates runs 0 .. period.
    const double travel = std::fmod(0.15 * width + speed_ * double(motionFrame % periodFrames_), period_);
    groundMaterial_ = scene == kStrips ? kPaint : kBelt;
    groundShift_ = -travel;
    if (scene == kStrips) return;

    for (int copy = -1; copy <= 1; ++copy) {
        const double shift = copy * period_ - travel;
        const double base = planeY_ + shift;
        if (scene == kShinyPart) {
            // Polished bar with a 45 degree chamfer along its outer top edge.
            const double bx0 = xMid - 0.36 * width, bx1 = xMid - 0.12 * width, bh = 0.45 * hMax;
            const size_t bar = box(bx0, bx1, base, base + 0.5 * width, bh, shift, kPolished);
            const double ch = 0.5 * bh;
            cut(bar, 1.0, 0.0, -1.0, bx1 - ch, 0.0, floorZ_ - bh);
            // Polished round bar lying along the travel.
            Solid s;
            s.cylinder = true;
            s.r = std::min(0.07 * width, 0.45 * hMax);
            s.cx = xMid + 0.25 * width;
            s.cz = floorZ_ - s.r;
            s.y0 = base + 0.2 * width;
            s.y1 = base + 0.75 * width;
            s.yMin = s.y0;
            s.yMax = s.y1;
            s.material = kPolished;
            s.shift = shift;
            solids_.push_back(s);
            // Polished ramp whose tilt along the travel turns the laser's mirror image into the camera: a glint
            // where the laser and the camera look at it from the same side, around the middle of the line.
            const double camSide = camCentre_[1] >= planeY_ ? 1.0 : -1.0;
            const double alpha = 0.5 * std::atan2(std::fabs(camCentre_[1] - planeY_), floorZ_);
            const double x0 = -0.08 * width, x1 = 0.08 * width;
            const double Y0 = base + 0.1 * width, Y1 = base + 0.4 * width;
            const double rise = std::min(0.8 * hMax, std::tan(alpha) * (Y1 - Y0));
            // The ramp surface faces the camera's side; its high end carries a vertical face.
            const double yLow = camSide > 0 ? Y1 : Y0, yHigh = camSide > 0 ? Y0 : Y1;
            Solid w;
            w.planes[0] = {{0, -camSide, 0}, -camSide * yHigh};
            w.planes[1] = {{-1, 0, 0}, -x0};
            w.planes[2] = {{1, 0, 0}, x1};
            w.planes[3] = {{0, 0, 1}, floorZ_};
            w.planeCount = 4;
            w.yMin = std::min(Y0, Y1);
            w.yMax = std::max(Y0, Y1);
            w.material = kPolished;
            w.shift = shift;
            solids_.push_back(w);
            const double len = std::fabs(Y1 - Y0);
            cut(solids_.size() - 1, 0.0, camSide * rise, -len, 0.0, yLow, floorZ_);
            continue;
        }
        // Step block: a low step of black anodised aluminium beside a high one of bright machined aluminium.
        const double bx0 = xMid - 0.40 * width, bxm = xMid - 0.30 * width, bx1 = xMid - 0.20 * width;
        box(bx0, bxm, base, base + 0.3 * width, 0.35 * hMax, shift, kAnodized);
        box(bxm, bx1, base, base + 0.3 * width, 0.7 * hMax, shift, kAluminium);
        // Cylinder lying along the travel.
        {
            Solid s;
            s.cylinder = true;
            s.r = std::min(0.08 * width, 0.5 * hMax);
            s.cx = xMid - 0.02 * width;
            s.cz = floorZ_ - s.r;
            s.y0 = base + 0.35 * width;
            s.y1 = base + 0.85 * width;
            s.yMin = s.y0;
            s.yMax = s.y1;
            s.material = kSteel;
            s.shift = shift;
            solids_.push_back(s);
        }
        // Wedge of translucent plastic: rises along the travel to 0.8 hMax, then a vertical back face.
        {
            Solid s;
            const double x0 = xMid + 0.18 * width, x1 = xMid + 0.38 * width;
            const double Y0 = base + 0.1 * width, Y1 = base + 0.5 * width;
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
            s.material = kPlastic;
            s.shift = shift;
            solids_.push_back(s);
        }
    }
}

void SceneFrameGenerator::castRay(double phi, double dx, double dz, Hit* hit) const {
    const double o[3] = {0.0, planeY_, 0.0};
    const double d[3] = {dx, 0.0, dz};
    hit->phi = phi;
    hit->dx = dx;
    hit->dz = dz;
    hit->lit = false;
    hit->seen = false;
    hit->run = -1;
    hit->solid = -2;
    hit->face = -2;
    double best = std::numeric_limits<double>::infinity();
    double normal[3] = {0, 0, 0};
    int solid = -2, face = -2;
    const double gden = dot(groundN_, d);
    if (gden < 0.0) {
        const double t = (groundD_ - dot(groundN_, o)) / gden;
        if (t > 0.0) {
            best = t;
            std::memcpy(normal, groundN_, sizeof normal);
            solid = -1;
            face = -1;
        }
    }
    for (size_t i = 0; i < solids_.size(); ++i) {
        if (planeY_ < solids_[i].yMin || planeY_ > solids_[i].yMax) continue;
        double tin, tout, n[3];
        int f;
        if (!solids_[i].clip(o, d, 1e-9, best, &tin, &tout, n, &f)) continue;
        if (tin <= 1e-9 || tin >= best) continue;
        best = tin;
        std::memcpy(normal, n, sizeof normal);
        solid = int(i);
        face = int(i) * 16 + f;
    }
    if (!std::isfinite(best)) return;
    for (int i = 0; i < 3; ++i) hit->p[i] = o[i] + best * d[i];
    std::memcpy(hit->n, normal, sizeof normal);
    hit->solid = solid;
    hit->face = face;
    hit->range = best;
    hit->cosIn = -dot(normal, d);
    hit->lit = hit->cosIn > 1e-3;
    const double toCam[3] = {camCentre_[0] - hit->p[0], camCentre_[1] - hit->p[1], camCentre_[2] - hit->p[2]};
    hit->camDist = std::sqrt(dot(toCam, toCam));
    hit->cosView = dot(normal, toCam) / hit->camDist;
    if (!hit->lit || !(hit->cosView > 1e-3)) return;
    if (!projectSensor(hit->p, &hit->u, &hit->v)) return;
    hit->seen = visible(hit->p, solid);
    if (hit->seen) describeVertex(hit);
}

bool SceneFrameGenerator::visible(const double p[3], int solid) const {
    const double d[3] = {p[0] - camCentre_[0], p[1] - camCentre_[1], p[2] - camCentre_[2]};
    const double yLo = std::min(p[1], camCentre_[1]), yHi = std::max(p[1], camCentre_[1]);
    for (size_t i = 0; i < solids_.size(); ++i) {
        if (solids_[i].yMax < yLo || solids_[i].yMin > yHi) continue;
        double tin, tout;
        if (!solids_[i].clip(camCentre_, d, 0.0, 1.0, &tin, &tout, nullptr, nullptr)) continue;
        if (tout - tin <= 1e-9) continue;
        if (int(i) == solid ? tin < 1.0 - 1e-7 : tin < 1.0 - 1e-9) return false;
    }
    if (solid < 0) {
        // The camera must look at the lit side of the ground.
        if (dot(groundN_, camCentre_) <= groundD_) return false;
    }
    return true;
}

} // namespace qcam
