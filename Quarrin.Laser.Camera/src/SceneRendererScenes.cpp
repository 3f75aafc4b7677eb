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

} // namespace

int SceneFrameGenerator::materialId(int solid) const {
    return solid >= 0 && size_t(solid) < scene_->solids.size() ? scene_->solids[size_t(solid)].material : scene_->ground.material;
}

const SceneFrameGenerator::Material& SceneFrameGenerator::materialInfo(int id) {
    return kMaterials[id >= 0 && id < kMaterialCount ? id : 0];
}

double SceneFrameGenerator::shiftOf(int solid) const {
    return solid >= 0 && size_t(solid) < scene_->solids.size() ? scene_->solids[size_t(solid)].shift : scene_->ground.shift;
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
    in.groundMaterial = g.scene_->ground.material;
    std::copy(g.scene_->ground.n, g.scene_->ground.n + 3, in.groundN);
    in.groundD = g.scene_->ground.d;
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
    const SceneStage::Ground& ground = scene_->ground;
    const double gden = dot(ground.n, d);
    if (gden < 0.0) {
        const double t = (ground.d - dot(ground.n, o)) / gden;
        if (t > 0.0) {
            best = t;
            std::memcpy(normal, ground.n, sizeof normal);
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
    return solid >= 0 || !(dot(scene_->ground.n, geo_.camCentre) <= scene_->ground.d);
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
    return solid >= 0 || !(dot(scene_->ground.n, geo_.camCentre) <= scene_->ground.d);
}

} // namespace qcam
