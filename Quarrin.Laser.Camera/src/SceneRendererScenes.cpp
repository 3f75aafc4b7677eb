// The scenes: surfaces, their materials and motion, and the rays of the laser fan meeting them.
#include "SceneRenderer.h"

#include "SceneRendererParts.h"
#include "SceneStage.h"
#include "TraceStage.h"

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
    return solid >= 0 && size_t(solid) < scene_->solids.size() ? scene_->solids[size_t(solid)].material : groundMaterial_;
}

const SceneFrameGenerator::Material& SceneFrameGenerator::materialInfo(int id) {
    return kMaterials[id >= 0 && id < kMaterialCount ? id : 0];
}

double SceneFrameGenerator::shiftOf(int solid) const {
    return solid >= 0 && size_t(solid) < scene_->solids.size() ? scene_->solids[size_t(solid)].shift : groundShift_;
}

bool SceneFrameGenerator::segmentClear(const double a[3], const double b[3]) const {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double yLo = std::min(a[1], b[1]), yHi = std::max(a[1], b[1]);
    for (const Solid& s : scene_->solids) {
        if (s.yMax < yLo || s.yMin > yHi) continue;
        double tin, tout;
        if (s.clip(a, d, 1e-6, 1.0 - 1e-6, &tin, &tout, nullptr, nullptr) && tout - tin > 1e-9) return false;
    }
    return true;
}

double SceneFrameGenerator::reflectance(int material, double x, double yObj, double xLeft, double xRight,
                                        double materials) {
    const Material& m = kMaterials[material >= 0 && material < kMaterialCount ? material : 0];
    double rho = m.reflectance;
    if (m.painted) {
        const double width = xRight - xLeft;
        const double s = (x - xLeft) / width * 12.0;
        int k = int(std::floor(s)) % 6;
        if (k < 0) k += 6;
        rho = kStripReflectance[k];
        if (kStripBand[k] > 0.0 && (int64_t(std::floor(yObj / paintBand(xLeft, xRight))) & 1)) rho = kStripBand[k];
    }
    // The material effect blends every reflectance toward a plain grey surface.
    if (materials == 1.0) return rho;
    return kPlainReflectance * std::pow(rho / kPlainReflectance, materials);
}

namespace {

using Solid = SceneFrameGenerator::Solid;

// Where a scene's parts go: the floor's view and depth, the laser plane, the height objects may reach.
struct Layout {
    double xLeft, width, xMid, range, hMax, floorZ, planeY;
};

// The rays that can meet a solid lying inside x0..x1 and z0..z1 (z0 > 0).
void boundSlopes(Solid* s, double x0, double x1, double z0, double z1) {
    constexpr double kMargin = 1e-6;
    s->xMin = x0 - kMargin * (1.0 + std::fabs(x0));
    s->xMax = x1 + kMargin * (1.0 + std::fabs(x1));
    s->zMin = z0 - kMargin * (1.0 + std::fabs(z0));
    s->zMax = z1 + kMargin * (1.0 + std::fabs(z1));
    if (!(z0 > 0.0)) return;
    s->slopeMin = std::min(x0 / z0, x0 / z1) - kMargin;
    s->slopeMax = std::max(x1 / z0, x1 / z1) + kMargin;
}

// A convex solid of `count` planes, inside x0..x1, Y0..Y1 (along the travel) and z0..z1.
size_t addSolid(std::vector<Solid>* solids, const Plane* planes, int count, double x0, double x1, double Y0,
                double Y1, double z0, double z1, double shift, int material) {
    Solid s;
    std::copy(planes, planes + count, s.planes);
    s.planeCount = count;
    s.yMin = Y0;
    s.yMax = Y1;
    s.material = material;
    s.shift = shift;
    boundSlopes(&s, x0, x1, z0, z1);
    solids->push_back(s);
    return solids->size() - 1;
}

// A box standing on the floor between x0 and x1 and between Y0 and Y1 (sensor frame), h high.
size_t addBox(std::vector<Solid>* solids, const Layout& at, double x0, double x1, double Y0, double Y1, double h,
              double shift, int material) {
    const Plane planes[6] = {{{0, -1, 0}, -Y0}, {{0, 1, 0}, Y1},      {{-1, 0, 0}, -x0},
                             {{1, 0, 0}, x1},   {{0, 0, -1}, -(at.floorZ - h)}, {{0, 0, 1}, at.floorZ}};
    return addSolid(solids, planes, 6, x0, x1, Y0, Y1, at.floorZ - h, at.floorZ, shift, material);
}

// A plane through point (x, y, z) with outward normal n, cutting solid s.
void cutSolid(Solid* s, double nx, double ny, double nz, double x, double y, double z) {
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    Plane p{{nx / len, ny / len, nz / len}, 0.0};
    p.d = p.n[0] * x + p.n[1] * y + p.n[2] * z;
    s->planes[s->planeCount++] = p;
}

// A polished or turned round bar lying along the travel from Y0 to Y1, resting on the floor.
void addRoundBar(std::vector<Solid>* solids, const Layout& at, double cx, double r, double Y0, double Y1,
                 double shift, int material) {
    Solid s;
    s.cylinder = true;
    s.r = r;
    s.cx = cx;
    s.cz = at.floorZ - s.r;
    s.y0 = Y0;
    s.y1 = Y1;
    s.yMin = s.y0;
    s.yMax = s.y1;
    s.material = material;
    s.shift = shift;
    boundSlopes(&s, cx - r, cx + r, s.cz - r, s.cz + r);
    solids->push_back(s);
}

// Gauge blocks of known heights on the plate, long along the travel.
void addGaugeBlocks(std::vector<Solid>* solids, const Layout& at, int model) {
    const double Y0 = at.planeY - 0.5 * at.width, Y1 = at.planeY + 0.5 * at.width;
    for (int k = 0; k < 3; ++k) {
        const double x0 = at.xLeft + (0.18 + 0.20 * k) * at.width;
        const double h = model >= 0 ? kGaugeHeights[model][k] : (0.08 + 0.11 * k) * at.range;
        addBox(solids, at, x0, x0 + 0.12 * at.width, Y0, Y1, h, 0.0, kCeramic);
    }
}

// A V-groove with 90 degree flanks, made of two prisms, and a wall making an inside corner with the plate.
void addInsideCorner(std::vector<Solid>* solids, const Layout& at) {
    const double Y0 = at.planeY - 0.5 * at.width, Y1 = at.planeY + 0.5 * at.width;
    const double h = 0.5 * at.hMax, depth = 0.3 * at.hMax;
    const double g0 = at.xMid - 0.35 * at.width, g1 = at.xMid - 0.05 * at.width, gc = 0.5 * (g0 + g1);
    const double top = at.floorZ - h, bottom = top + depth;
    const size_t left = addBox(solids, at, g0, gc, Y0, Y1, h, 0.0, kAluminium);
    cutSolid(&(*solids)[left], 1.0, 0.0, -1.0, gc, 0.0, bottom);
    const size_t right = addBox(solids, at, gc, g1, Y0, Y1, h, 0.0, kAluminium);
    cutSolid(&(*solids)[right], -1.0, 0.0, -1.0, gc, 0.0, bottom);
    addBox(solids, at, at.xMid + 0.20 * at.width, at.xMid + 0.32 * at.width, Y0, Y1, 0.8 * at.hMax, 0.0, kAluminium);
}

// One copy of the shiny part on the belt, its front at Y = base: a polished bar with a chamfer, a polished
// round bar and a polished ramp tilted toward the camera (camY: the camera centre's Y).
void addShinyPart(std::vector<Solid>* solids, const Layout& at, double camY, double base, double shift) {
    const double width = at.width, xMid = at.xMid, hMax = at.hMax, floorZ = at.floorZ;
    // Polished bar with a 45 degree chamfer along its outer top edge.
    const double bx0 = xMid - 0.36 * width, bx1 = xMid - 0.12 * width, bh = 0.45 * hMax;
    const size_t bar = addBox(solids, at, bx0, bx1, base, base + 0.5 * width, bh, shift, kPolished);
    const double ch = 0.5 * bh;
    cutSolid(&(*solids)[bar], 1.0, 0.0, -1.0, bx1 - ch, 0.0, floorZ - bh);
    addRoundBar(solids, at, xMid + 0.25 * width, std::min(0.07 * width, 0.45 * hMax), base + 0.2 * width,
                base + 0.75 * width, shift, kPolished);
    // Polished ramp whose tilt along the travel turns the laser's mirror image into the camera: a glint
    // where the laser and the camera look at it from the same side, around the middle of the line.
    const double camSide = camY >= at.planeY ? 1.0 : -1.0;
    const double alpha = 0.5 * std::atan2(std::fabs(camY - at.planeY), floorZ);
    const double x0 = -0.08 * width, x1 = 0.08 * width;
    const double Y0 = base + 0.1 * width, Y1 = base + 0.4 * width;
    const double rise = std::min(0.8 * hMax, std::tan(alpha) * (Y1 - Y0));
    // The ramp surface faces the camera's side; its high end carries a vertical face.
    const double yLow = camSide > 0 ? Y1 : Y0, yHigh = camSide > 0 ? Y0 : Y1;
    const Plane planes[4] = {{{0, -camSide, 0}, -camSide * yHigh}, {{-1, 0, 0}, -x0}, {{1, 0, 0}, x1},
                             {{0, 0, 1}, floorZ}};
    const size_t ramp = addSolid(solids, planes, 4, x0, x1, std::min(Y0, Y1), std::max(Y0, Y1), floorZ - rise,
                                 floorZ, shift, kPolished);
    cutSolid(&(*solids)[ramp], 0.0, camSide * rise, -std::fabs(Y1 - Y0), 0.0, yLow, floorZ);
}

// One copy of the objects of scene 0, their front at Y = base: a step block (a low step of black anodised
// aluminium beside a high one of bright machined aluminium), a steel cylinder lying along the travel, and a
// wedge of translucent plastic rising along it to 0.8 hMax, then a vertical back face.
void addStepBlockParts(std::vector<Solid>* solids, const Layout& at, double base, double shift) {
    const double width = at.width, xMid = at.xMid, hMax = at.hMax, floorZ = at.floorZ;
    const double bx0 = xMid - 0.40 * width, bxm = xMid - 0.30 * width, bx1 = xMid - 0.20 * width;
    addBox(solids, at, bx0, bxm, base, base + 0.3 * width, 0.35 * hMax, shift, kAnodized);
    addBox(solids, at, bxm, bx1, base, base + 0.3 * width, 0.7 * hMax, shift, kAluminium);
    addRoundBar(solids, at, xMid - 0.02 * width, std::min(0.08 * width, 0.5 * hMax), base + 0.35 * width,
                base + 0.85 * width, shift, kSteel);
    const double x0 = xMid + 0.18 * width, x1 = xMid + 0.38 * width;
    const double Y0 = base + 0.1 * width, Y1 = base + 0.5 * width;
    const double h = 0.8 * hMax, len = Y1 - Y0;
    // Ramp surface through (Y0, floor) and (Y1, floor - h): outward normal points up-and-back.
    const double nrm = std::sqrt(h * h + len * len);
    const double n[3] = {0.0, -h / nrm, -len / nrm};
    const Plane planes[5] = {{{0, 1, 0}, Y1},
                             {{n[0], n[1], n[2]}, n[1] * Y0 + n[2] * floorZ},
                             {{-1, 0, 0}, -x0},
                             {{1, 0, 0}, x1},
                             {{0, 0, 1}, floorZ}};
    addSolid(solids, planes, 5, x0, x1, Y0, Y1, floorZ - h, floorZ, shift, kPlastic);
}

} // namespace

void SceneFrameGenerator::buildScene(int scene, uint64_t motionFrame) {
    scene_->built = scene;
    scene_->solids.clear();
    groundMaterial_ = kPlate;
    groundShift_ = 0.0;
    const double width = geo_.xRight - geo_.xLeft;
    const double range = geo_.zMax - geo_.zMin;
    const Layout at{geo_.xLeft, width, 0.5 * (geo_.xLeft + geo_.xRight), range, std::min(0.45 * range, 0.3 * width),
                    geo_.floorZ, geo_.planeY};
    groundN_[0] = 0.0;
    groundN_[1] = 0.0;
    groundN_[2] = -1.0;
    groundD_ = -geo_.floorZ;
    if (scene == kTiltedPlane) {
        // Z = floor + slope (X - xMid): rises toward one side, static.
        const double slope = 0.44 * range / width;
        const double len = std::sqrt(1.0 + slope * slope);
        groundN_[0] = slope / len;
        groundN_[1] = 0.0;
        groundN_[2] = -1.0 / len;
        groundD_ = (slope * at.xMid - geo_.floorZ) / len;
    } else if (scene == kGaugeBlock) {
        addGaugeBlocks(&scene_->solids, at, geo_.model);
    } else if (scene == kInsideCorner) {
        addInsideCorner(&scene_->solids, at);
    } else if (scene != kBareFloor) {
        // Conveyor scenes: the belt and what it carries move along -Y; y in conveyor coordinates runs
        // 0 .. period.
        const double travel = std::fmod(0.15 * width + geo_.speed * double(motionFrame % geo_.periodFrames), geo_.period);
        groundMaterial_ = scene == kStrips ? kPaint : kBelt;
        groundShift_ = -travel;
        for (int copy = -1; copy <= 1 && scene != kStrips; ++copy) {
            const double shift = copy * geo_.period - travel;
            if (scene == kShinyPart)
                addShinyPart(&scene_->solids, at, geo_.camCentre[1], geo_.planeY + shift, shift);
            else
                addStepBlockParts(&scene_->solids, at, geo_.planeY + shift, shift);
        }
    }
    keepGroundRays(scene == kMovingObjects || scene == kShinyPart);
}

namespace {

constexpr size_t kGroundRaySlots = size_t(1) << 15;

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

void keepDescription(const SceneFrameGenerator::Hit& h, SceneFrameGenerator::GroundRay* r) {
    r->shade = h.shade;
    r->sigma = h.sigma;
    r->rowsPerMm = h.rowsPerMm;
    r->ssShift = h.ssShift;
    r->ssSigma = h.ssSigma;
    r->ssShare = h.ssShare;
    r->state = SceneFrameGenerator::GroundRay::kDescribed;
}

inline size_t groundRaySlot(uint64_t phi, uint64_t dx, uint64_t dz, size_t mask) {
    return size_t(mix(phi ^ mix(dx ^ mix(dz)))) & mask;
}

} // namespace

// What every traced point depends on besides the solids: the optics, the ground and the effects on the line.
SceneFrameGenerator::TraceStage::Inputs SceneFrameGenerator::TraceStage::of(const SceneFrameGenerator& g) {
    Inputs in;
    in.calibration = g.preparedCount_;
    in.scene = g.scene_->built;
    in.groundMaterial = g.groundMaterial_;
    std::copy(g.groundN_, g.groundN_ + 3, in.groundN);
    in.groundD = g.groundD_;
    in.materials = g.fx_.materials;
    in.glints = g.fx_.glints;
    in.translucency = g.fx_.translucency;
    in.defocus = g.fx_.defocus;
    return in;
}

// The ground never moves (a belt's own motion only carries its surface along), so a ray ending on it lands on
// the same point, imaged at the same pixel with the same light, frame after frame: only whether an object
// hides it changes. Kept for the moving scenes while the optics and the effects on the line stay the same.
void SceneFrameGenerator::keepGroundRays(bool moving) {
    if (!moving) {
        std::vector<GroundRay>().swap(trace_->groundRays);
        std::vector<uint32_t>().swap(trace_->groundRaySlots);
        return;
    }
    const TraceStage::Inputs in = TraceStage::of(*this);
    const bool same = in.sameLine(trace_->groundRayInputs);
    ++trace_->groundRayStamp;
    trace_->groundRayNext = 0;
    if (same && !trace_->groundRaySlots.empty() && trace_->groundRays.size() < kGroundRaySlots / 2) return;
    if (!same) trace_->groundRays.clear();
    trace_->groundRayInputs = in;
    // Full: the rays of the last frame stay, the ones the objects have since moved off are let go.
    size_t n = 0;
    for (const GroundRay& r : trace_->groundRays)
        if (r.stamp + 1 == trace_->groundRayStamp) trace_->groundRays[n++] = r;
    trace_->groundRays.resize(n);
    trace_->groundRays.reserve(kGroundRaySlots / 2);
    trace_->groundRaySlots.assign(kGroundRaySlots, 0);
    for (size_t j = 0; j < n; ++j) {
        const GroundRay& r = trace_->groundRays[j];
        size_t i = groundRaySlot(r.phi, r.dx, r.dz, kGroundRaySlots - 1);
        while (trace_->groundRaySlots[i] != 0) i = (i + 1) & (kGroundRaySlots - 1);
        trace_->groundRaySlots[i] = uint32_t(j + 1);
    }
}

void SceneFrameGenerator::castRay(double phi, double dx, double dz, Hit* hit) {
    const double o[3] = {0.0, geo_.planeY, 0.0};
    const double d[3] = {dx, 0.0, dz};
    hit->phi = phi;
    hit->dx = dx;
    hit->dz = dz;
    hit->lit = false;
    hit->seen = false;
    hit->imaged = false;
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
    const double slope = dx / dz;
    for (size_t i = 0; i < scene_->solids.size(); ++i) {
        if (geo_.planeY < scene_->solids[i].yMin || geo_.planeY > scene_->solids[i].yMax) continue;
        if (slope < scene_->solids[i].slopeMin || slope > scene_->solids[i].slopeMax) continue;
        double tin, tout, n[3];
        int f;
        if (!scene_->solids[i].clip(o, d, 1e-9, best, &tin, &tout, n, &f)) continue;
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
    const double toCam[3] = {geo_.camCentre[0] - hit->p[0], geo_.camCentre[1] - hit->p[1], geo_.camCentre[2] - hit->p[2]};
    hit->camDist = std::sqrt(dot(toCam, toCam));
    hit->cosView = dot(normal, toCam) / hit->camDist;
    if (!hit->lit || !(hit->cosView > 1e-3)) return;
    GroundRay* kept = nullptr;
    if (solid == -1 && !trace_->groundRaySlots.empty()) {
        const uint64_t bp = bitsOf(phi), bx = bitsOf(dx), bz = bitsOf(dz);
        auto same = [&](const GroundRay& r) { return r.phi == bp && r.dx == bx && r.dz == bz; };
        const size_t mask = trace_->groundRaySlots.size() - 1;
        size_t i = 0;
        if (trace_->groundRayNext < trace_->groundRays.size() && same(trace_->groundRays[trace_->groundRayNext])) {
            kept = &trace_->groundRays[trace_->groundRayNext];
        } else {
            for (i = groundRaySlot(bp, bx, bz, mask); trace_->groundRaySlots[i] != 0; i = (i + 1) & mask) {
                GroundRay& r = trace_->groundRays[trace_->groundRaySlots[i] - 1];
                if (same(r)) {
                    kept = &r;
                    break;
                }
            }
        }
        // Never filled beyond half: the next scene build makes room.
        if (!kept && 2 * (trace_->groundRays.size() + 1) <= trace_->groundRaySlots.size()) {
            trace_->groundRays.emplace_back();
            kept = &trace_->groundRays.back();
            kept->phi = bp;
            kept->dx = bx;
            kept->dz = bz;
            trace_->groundRaySlots[i] = uint32_t(trace_->groundRays.size());
        }
        if (kept) trace_->groundRayNext = size_t(kept - trace_->groundRays.data()) + 1;
    }
    if (kept) {
        kept->stamp = trace_->groundRayStamp;
        if (kept->state == GroundRay::kOutside) return;
        if (kept->state != GroundRay::kEmpty) {
            hit->u = kept->u;
            hit->v = kept->v;
            hit->imaged = true;
            hit->seen = seenOnPlane(hit->p, solid);
            if (!hit->seen) return;
            if (kept->state == GroundRay::kDescribed) {
                hit->shade = kept->shade;
                hit->sigma = kept->sigma;
                hit->rowsPerMm = kept->rowsPerMm;
                hit->ssShift = kept->ssShift;
                hit->ssSigma = kept->ssSigma;
                hit->ssShare = kept->ssShare;
                return;
            }
            describeVertex(hit);
            keepDescription(*hit, kept);
            return;
        }
    }
    if (!projectSensor(hit->p, &hit->u, &hit->v)) {
        if (kept) kept->state = GroundRay::kOutside;
        return;
    }
    hit->imaged = true;
    hit->seen = seenOnPlane(hit->p, solid);
    if (hit->seen) describeVertex(hit);
    if (kept) {
        kept->u = hit->u;
        kept->v = hit->v;
        kept->state = GroundRay::kImaged;
        if (hit->seen) keepDescription(*hit, kept);
    }
}

namespace {

// Everything of a solid that decides what a ray of the fan (leaving (0, planeY, 0) along (dx, 0, dz)) meets:
// the values the ray test works with, bit for bit. A face parallel to the plane only tells whether the plane
// lies inside it, so a box sliding along the travel through the plane keeps its signature.
uint64_t fanSignature(const SceneFrameGenerator::Solid& s, double planeY) {
    if (planeY < s.yMin || planeY > s.yMax) return 1;
    uint64_t h = mix(uint64_t(s.material) * 2 + (s.cylinder ? 1 : 0));
    for (double v : {s.slopeMin, s.slopeMax}) h = mix(h ^ bitsOf(v));
    if (s.cylinder) {
        for (double v : {s.cx, s.cz, s.r}) h = mix(h ^ bitsOf(v));
        return mix(h ^ uint64_t(planeY < s.y0 || planeY > s.y1));
    }
    const double o[3] = {0.0, planeY, 0.0};
    h = mix(h ^ uint64_t(s.planeCount));
    for (int i = 0; i < s.planeCount; ++i) {
        const Plane& p = s.planes[i];
        for (double v : p.n) h = mix(h ^ bitsOf(v));
        const double num = p.d - dot(p.n, o);
        h = mix(h ^ (p.n[0] == 0.0 && p.n[2] == 0.0 ? uint64_t(num < 0.0) : bitsOf(num)));
    }
    return h;
}

} // namespace

// Rays (and what they image) stay as the last frame traced them unless a solid they can meet changed there: what
// hides them is tested again by the caller.
bool SceneFrameGenerator::findChanges() {
    trace_->now = TraceStage::of(*this);
    const bool keep = trace_->lastKept && trace_->now == trace_->last && trace_->solidSig.size() == scene_->solids.size();
    trace_->last = trace_->now;
    trace_->changedSlopes.clear();
    trace_->solidSig.resize(scene_->solids.size());
    for (size_t i = 0; i < scene_->solids.size(); ++i) {
        const uint64_t sig = fanSignature(scene_->solids[i], geo_.planeY);
        if (sig != trace_->solidSig[i]) {
            trace_->changedSlopes.push_back(scene_->solids[i].slopeMin);
            trace_->changedSlopes.push_back(scene_->solids[i].slopeMax);
        }
        trace_->solidSig[i] = sig;
    }
    return keep;
}

bool SceneFrameGenerator::reached(double slopeLo, double slopeHi) const {
    for (size_t i = 0; i < trace_->changedSlopes.size(); i += 2)
        if (!(slopeHi < trace_->changedSlopes[i] || slopeLo > trace_->changedSlopes[i + 1])) return true;
    return false;
}

bool SceneFrameGenerator::shaded(double slopeLo, double slopeHi) const {
    for (size_t i = 0; i < trace_->movedShadows.size(); i += 2)
        if (!(slopeHi < trace_->movedShadows[i] || slopeLo > trace_->movedShadows[i + 1])) return true;
    return false;
}

bool SceneFrameGenerator::stillSeen(const Hit& h) const {
    if (!h.imaged) return true;
    const double slope = h.p[0] / h.p[2];
    return !shaded(slope, slope) || seenOnPlane(h.p, h.solid) == h.seen;
}

// Every point of the fan lies at the plane's Y, so which solids the camera's sight lines to it pass beside along
// the travel is the same for the whole line. A solid that moved since the last frame can hide, or have hidden,
// only the last frame's points inside its shadow on the plane, then or now; elsewhere what the camera sees stays.
void SceneFrameGenerator::findSightSolids(bool keep) {
    const double yLo = std::min(geo_.planeY, geo_.camCentre[1]), yHi = std::max(geo_.planeY, geo_.camCentre[1]);
    trace_->sightSolids.clear();
    trace_->sightShadows.clear();
    for (size_t i = 0; i < scene_->solids.size(); ++i) {
        if (scene_->solids[i].yMax < yLo || scene_->solids[i].yMin > yHi) continue;
        trace_->sightSolids.push_back(uint32_t(i));
        double lo = -HUGE_VAL, hi = HUGE_VAL;
        if (keep) shadowOf(scene_->solids[i], trace_->lineDepth, &lo, &hi);
        trace_->sightShadows.push_back(lo);
        trace_->sightShadows.push_back(hi);
    }
    trace_->movedShadows.clear();
    if (keep && scene_->lastSolids.size() == scene_->solids.size()) {
        for (size_t i = 0; i < scene_->solids.size(); ++i) {
            if (shapeSignature(scene_->solids[i]) == shapeSignature(scene_->lastSolids[i])) continue;
            for (const Solid* s : {&scene_->lastSolids[i], &scene_->solids[i]}) {
                double lo, hi;
                shadowOf(*s, trace_->lineDepth, &lo, &hi);
                if (!(lo <= hi)) continue;
                trace_->movedShadows.push_back(lo);
                trace_->movedShadows.push_back(hi);
            }
        }
    }
    scene_->lastSolids = scene_->solids;
}

uint64_t SceneFrameGenerator::shapeSignature(const Solid& s) {
    uint64_t h = mix(uint64_t(s.material) * 2 + (s.cylinder ? 1 : 0));
    for (double v : {s.cx, s.cz, s.r, s.y0, s.y1, s.yMin, s.yMax, s.xMin, s.xMax, s.zMin, s.zMax})
        h = mix(h ^ bitsOf(v));
    h = mix(h ^ uint64_t(s.planeCount));
    for (int i = 0; i < s.planeCount; ++i)
        for (double v : {s.planes[i].n[0], s.planes[i].n[1], s.planes[i].n[2], s.planes[i].d}) h = mix(h ^ bitsOf(v));
    return h;
}

// The slopes (X / Z) of the fan rays whose points, no deeper than `depth`, the solid's box can hide from the
// camera: the part of the box such sight lines can pass through, cast from the camera onto the plane; padded far
// beyond rounding. lo > hi: none.
void SceneFrameGenerator::shadowOf(const Solid& s, double depth, double* lo, double* hi) const {
    const double cy = geo_.camCentre[1], cz = geo_.camCentre[2], span = geo_.planeY - cy;
    *lo = HUGE_VAL;
    *hi = -HUGE_VAL;
    bool bounded = std::isfinite(s.xMin) && std::isfinite(s.xMax) && s.zMin > cz && s.zMax < HUGE_VAL && depth > cz;
    // A sight line reaches the box's depth only once it has come this share of the way to the plane.
    const double near = bounded ? std::min(1.0, (s.zMin - cz) / (depth - cz)) : 0.0;
    const double yA = cy + near * span, yB = geo_.planeY;
    const double y0 = std::max(s.yMin, std::min(yA, yB)), y1 = std::min(s.yMax, std::max(yA, yB));
    if (!(y0 <= y1)) return;
    for (int k = 0; k < 8 && bounded; ++k) {
        const double q[3] = {k & 1 ? s.xMax : s.xMin, k & 2 ? y1 : y0, k & 4 ? s.zMax : s.zMin};
        const double dy = q[1] - cy;
        bounded = std::fabs(dy) > 1e-6 * std::fabs(span);
        if (!bounded) break;
        const double t = span / dy;
        const double x = geo_.camCentre[0] + t * (q[0] - geo_.camCentre[0]), z = cz + t * (q[2] - cz);
        bounded = z > 1e-6;
        if (!bounded) break;
        *lo = std::min(*lo, x / z);
        *hi = std::max(*hi, x / z);
    }
    if (!bounded) {
        *lo = -HUGE_VAL;
        *hi = HUGE_VAL;
        return;
    }
    *lo -= 1e-6 * (1.0 + std::fabs(*lo));
    *hi += 1e-6 * (1.0 + std::fabs(*hi));
}

bool SceneFrameGenerator::seenOnPlane(const double p[3], int solid) const {
    const double d[3] = {p[0] - geo_.camCentre[0], p[1] - geo_.camCentre[1], p[2] - geo_.camCentre[2]};
    const double xLo = std::min(p[0], geo_.camCentre[0]), xHi = std::max(p[0], geo_.camCentre[0]);
    // No deeper than the last line, the point can be hidden only by a solid whose shadow falls on it.
    const bool shallow = p[2] <= trace_->lineDepth;
    const double slope = p[0] / p[2];
    for (size_t k = 0; k < trace_->sightSolids.size(); ++k) {
        if (shallow && (slope < trace_->sightShadows[2 * k] || slope > trace_->sightShadows[2 * k + 1])) continue;
        if (hides(trace_->sightSolids[k], d, xLo, xHi, solid)) return false;
    }
    return solid >= 0 || !(dot(groundN_, geo_.camCentre) <= groundD_);
}

bool SceneFrameGenerator::hides(size_t i, const double d[3], double xLo, double xHi, int solid) const {
    if (scene_->solids[i].xMax < xLo || scene_->solids[i].xMin > xHi) return false;
    double tin, tout;
    if (!scene_->solids[i].clip(geo_.camCentre, d, 0.0, 1.0, &tin, &tout, nullptr, nullptr)) return false;
    if (tout - tin <= 1e-9) return false;
    return int(i) == solid ? tin < 1.0 - 1e-7 : tin < 1.0 - 1e-9;
}

bool SceneFrameGenerator::visible(const double p[3], int solid) const {
    const double d[3] = {p[0] - geo_.camCentre[0], p[1] - geo_.camCentre[1], p[2] - geo_.camCentre[2]};
    const double yLo = std::min(p[1], geo_.camCentre[1]), yHi = std::max(p[1], geo_.camCentre[1]);
    const double xLo = std::min(p[0], geo_.camCentre[0]), xHi = std::max(p[0], geo_.camCentre[0]);
    for (size_t i = 0; i < scene_->solids.size(); ++i) {
        if (scene_->solids[i].yMax < yLo || scene_->solids[i].yMin > yHi) continue;
        if (hides(i, d, xLo, xHi, solid)) return false;
    }
    // The camera must look at the lit side of the ground.
    return solid >= 0 || !(dot(groundN_, geo_.camCentre) <= groundD_);
}

} // namespace qcam
