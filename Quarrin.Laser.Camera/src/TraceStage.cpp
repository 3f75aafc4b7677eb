// The lit line: the laser fan cast through the scene's solids, refined where it bends or ends, and what a
// moving scene's next frame keeps of it.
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

// Boundaries (corners, run ends) are pinned down to this fan angle, far below a pixel.
constexpr double kMinStep = 2e-8;
// Two vertices this close in space on different faces meet at a corner; farther apart the line jumps.
constexpr double kJoinDistance = 0.05; // mm

} // namespace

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
SceneFrameGenerator::TraceStage::Inputs SceneFrameGenerator::TraceStage::inputs() const {
    Inputs in;
    in.calibration = geo.prepared;
    in.scene = scene.built;
    in.groundMaterial = scene.ground.material;
    std::copy(scene.ground.n, scene.ground.n + 3, in.groundN);
    in.groundD = scene.ground.d;
    in.materials = fx.materials;
    in.glints = fx.glints;
    in.translucency = fx.translucency;
    in.defocus = fx.defocus;
    return in;
}

// The ground never moves (a belt's own motion only carries its surface along), so a ray ending on it lands on
// the same point, imaged at the same pixel with the same light, frame after frame: only whether an object
// hides it changes. Kept for the moving scenes while the optics and the effects on the line stay the same.
void SceneFrameGenerator::TraceStage::keepGroundRays(bool moving) {
    if (!moving) {
        std::vector<GroundRay>().swap(groundRays);
        std::vector<uint32_t>().swap(groundRaySlots);
        return;
    }
    const TraceStage::Inputs in = inputs();
    const bool same = in.sameLine(groundRayInputs);
    ++groundRayStamp;
    groundRayNext = 0;
    if (same && !groundRaySlots.empty() && groundRays.size() < kGroundRaySlots / 2) return;
    if (!same) groundRays.clear();
    groundRayInputs = in;
    // Full: the rays of the last frame stay, the ones the objects have since moved off are let go.
    size_t n = 0;
    for (const GroundRay& r : groundRays)
        if (r.stamp + 1 == groundRayStamp) groundRays[n++] = r;
    groundRays.resize(n);
    groundRays.reserve(kGroundRaySlots / 2);
    groundRaySlots.assign(kGroundRaySlots, 0);
    for (size_t j = 0; j < n; ++j) {
        const GroundRay& r = groundRays[j];
        size_t i = groundRaySlot(r.phi, r.dx, r.dz, kGroundRaySlots - 1);
        while (groundRaySlots[i] != 0) i = (i + 1) & (kGroundRaySlots - 1);
        groundRaySlots[i] = uint32_t(j + 1);
    }
}

void SceneFrameGenerator::TraceStage::castRay(double phi, double dx, double dz, Hit* hit) {
    const double o[3] = {0.0, geo.planeY, 0.0};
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
    const SceneStage::Ground& ground = scene.ground;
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
    for (size_t i = 0; i < scene.solids.size(); ++i) {
        if (geo.planeY < scene.solids[i].yMin || geo.planeY > scene.solids[i].yMax) continue;
        if (slope < scene.solids[i].slopeMin || slope > scene.solids[i].slopeMax) continue;
        double tin, tout, n[3];
        int f;
        if (!scene.solids[i].clip(o, d, 1e-9, best, &tin, &tout, n, &f)) continue;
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
    const double toCam[3] = {geo.camCentre[0] - hit->p[0], geo.camCentre[1] - hit->p[1], geo.camCentre[2] - hit->p[2]};
    hit->camDist = std::sqrt(dot(toCam, toCam));
    hit->cosView = dot(normal, toCam) / hit->camDist;
    if (!hit->lit || !(hit->cosView > 1e-3)) return;
    GroundRay* kept = nullptr;
    if (solid == -1 && !groundRaySlots.empty()) {
        const uint64_t bp = bitsOf(phi), bx = bitsOf(dx), bz = bitsOf(dz);
        auto same = [&](const GroundRay& r) { return r.phi == bp && r.dx == bx && r.dz == bz; };
        const size_t mask = groundRaySlots.size() - 1;
        size_t i = 0;
        if (groundRayNext < groundRays.size() && same(groundRays[groundRayNext])) {
            kept = &groundRays[groundRayNext];
        } else {
            for (i = groundRaySlot(bp, bx, bz, mask); groundRaySlots[i] != 0; i = (i + 1) & mask) {
                GroundRay& r = groundRays[groundRaySlots[i] - 1];
                if (same(r)) {
                    kept = &r;
                    break;
                }
            }
        }
        // Never filled beyond half: the next scene build makes room.
        if (!kept && 2 * (groundRays.size() + 1) <= groundRaySlots.size()) {
            groundRays.emplace_back();
            kept = &groundRays.back();
            kept->phi = bp;
            kept->dx = bx;
            kept->dz = bz;
            groundRaySlots[i] = uint32_t(groundRays.size());
        }
        if (kept) groundRayNext = size_t(kept - groundRays.data()) + 1;
    }
    if (kept) {
        kept->stamp = groundRayStamp;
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
bool SceneFrameGenerator::TraceStage::findChanges() {
    now = inputs();
    const bool keep = lastKept && now == last && solidSig.size() == scene.solids.size();
    last = now;
    changedSlopes.clear();
    solidSig.resize(scene.solids.size());
    for (size_t i = 0; i < scene.solids.size(); ++i) {
        const uint64_t sig = fanSignature(scene.solids[i], geo.planeY);
        if (sig != solidSig[i]) {
            changedSlopes.push_back(scene.solids[i].slopeMin);
            changedSlopes.push_back(scene.solids[i].slopeMax);
        }
        solidSig[i] = sig;
    }
    return keep;
}

bool SceneFrameGenerator::TraceStage::reached(double slopeLo, double slopeHi) const {
    for (size_t i = 0; i < changedSlopes.size(); i += 2)
        if (!(slopeHi < changedSlopes[i] || slopeLo > changedSlopes[i + 1])) return true;
    return false;
}

bool SceneFrameGenerator::TraceStage::shaded(double slopeLo, double slopeHi) const {
    for (size_t i = 0; i < movedShadows.size(); i += 2)
        if (!(slopeHi < movedShadows[i] || slopeLo > movedShadows[i + 1])) return true;
    return false;
}

bool SceneFrameGenerator::TraceStage::stillSeen(const Hit& h) const {
    if (!h.imaged) return true;
    const double slope = h.p[0] / h.p[2];
    return !shaded(slope, slope) || seenOnPlane(h.p, h.solid) == h.seen;
}

// Every point of the fan lies at the plane's Y, so which solids the camera's sight lines to it pass beside along
// the travel is the same for the whole line. A solid that moved since the last frame can hide, or have hidden,
// only the last frame's points inside its shadow on the plane, then or now; elsewhere what the camera sees stays.
void SceneFrameGenerator::TraceStage::findSightSolids(bool keep) {
    const double yLo = std::min(geo.planeY, geo.camCentre[1]), yHi = std::max(geo.planeY, geo.camCentre[1]);
    sightSolids.clear();
    sightShadows.clear();
    for (size_t i = 0; i < scene.solids.size(); ++i) {
        if (scene.solids[i].yMax < yLo || scene.solids[i].yMin > yHi) continue;
        sightSolids.push_back(uint32_t(i));
        double lo = -HUGE_VAL, hi = HUGE_VAL;
        if (keep) shadowOf(scene.solids[i], lineDepth, &lo, &hi);
        sightShadows.push_back(lo);
        sightShadows.push_back(hi);
    }
    movedShadows.clear();
    if (keep && lastSolids.size() == scene.solids.size()) {
        for (size_t i = 0; i < scene.solids.size(); ++i) {
            if (shapeSignature(scene.solids[i]) == shapeSignature(lastSolids[i])) continue;
            for (const Solid* s : {static_cast<const Solid*>(&lastSolids[i]), &scene.solids[i]}) {
                double lo, hi;
                shadowOf(*s, lineDepth, &lo, &hi);
                if (!(lo <= hi)) continue;
                movedShadows.push_back(lo);
                movedShadows.push_back(hi);
            }
        }
    }
    lastSolids = scene.solids;
}

uint64_t SceneFrameGenerator::TraceStage::shapeSignature(const Solid& s) {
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
void SceneFrameGenerator::TraceStage::shadowOf(const Solid& s, double depth, double* lo, double* hi) const {
    const double cy = geo.camCentre[1], cz = geo.camCentre[2], span = geo.planeY - cy;
    *lo = HUGE_VAL;
    *hi = -HUGE_VAL;
    bool bounded = std::isfinite(s.xMin) && std::isfinite(s.xMax) && s.zMin > cz && s.zMax < HUGE_VAL && depth > cz;
    // A sight line reaches the box's depth only once it has come this share of the way to the plane.
    const double near = bounded ? std::min(1.0, (s.zMin - cz) / (depth - cz)) : 0.0;
    const double yA = cy + near * span, yB = geo.planeY;
    const double y0 = std::max(s.yMin, std::min(yA, yB)), y1 = std::min(s.yMax, std::max(yA, yB));
    if (!(y0 <= y1)) return;
    for (int k = 0; k < 8 && bounded; ++k) {
        const double q[3] = {k & 1 ? s.xMax : s.xMin, k & 2 ? y1 : y0, k & 4 ? s.zMax : s.zMin};
        const double dy = q[1] - cy;
        bounded = std::fabs(dy) > 1e-6 * std::fabs(span);
        if (!bounded) break;
        const double t = span / dy;
        const double x = geo.camCentre[0] + t * (q[0] - geo.camCentre[0]), z = cz + t * (q[2] - cz);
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

bool SceneFrameGenerator::TraceStage::seenOnPlane(const double p[3], int solid) const {
    const double d[3] = {p[0] - geo.camCentre[0], p[1] - geo.camCentre[1], p[2] - geo.camCentre[2]};
    const double xLo = std::min(p[0], geo.camCentre[0]), xHi = std::max(p[0], geo.camCentre[0]);
    // No deeper than the last line, the point can be hidden only by a solid whose shadow falls on it.
    const bool shallow = p[2] <= lineDepth;
    const double slope = p[0] / p[2];
    for (size_t k = 0; k < sightSolids.size(); ++k) {
        if (shallow && (slope < sightShadows[2 * k] || slope > sightShadows[2 * k + 1])) continue;
        if (hides(sightSolids[k], d, xLo, xHi, solid)) return false;
    }
    return solid >= 0 || !(dot(scene.ground.n, geo.camCentre) <= scene.ground.d);
}

bool SceneFrameGenerator::TraceStage::hides(size_t i, const double d[3], double xLo, double xHi, int solid) const {
    if (scene.solids[i].xMax < xLo || scene.solids[i].xMin > xHi) return false;
    double tin, tout;
    if (!scene.solids[i].clip(geo.camCentre, d, 0.0, 1.0, &tin, &tout, nullptr, nullptr)) return false;
    if (tout - tin <= 1e-9) return false;
    return int(i) == solid ? tin < 1.0 - 1e-7 : tin < 1.0 - 1e-9;
}

bool SceneFrameGenerator::TraceStage::visible(const double p[3], int solid) const {
    const double d[3] = {p[0] - geo.camCentre[0], p[1] - geo.camCentre[1], p[2] - geo.camCentre[2]};
    const double yLo = std::min(p[1], geo.camCentre[1]), yHi = std::max(p[1], geo.camCentre[1]);
    const double xLo = std::min(p[0], geo.camCentre[0]), xHi = std::max(p[0], geo.camCentre[0]);
    for (size_t i = 0; i < scene.solids.size(); ++i) {
        if (scene.solids[i].yMax < yLo || scene.solids[i].yMin > yHi) continue;
        if (hides(i, d, xLo, xHi, solid)) return false;
    }
    // The camera must look at the lit side of the ground.
    return solid >= 0 || !(dot(scene.ground.n, geo.camCentre) <= scene.ground.d);
}

void SceneFrameGenerator::TraceStage::describeVertex(Hit* h) const {
    const int id = scene.materialId(h->solid);
    const Material& m = materialInfo(id);
    const ModelTraits& traits = modelTraits(geo.model);
    const double rho = m.painted ? 1.0 : reflectanceAt(id, 0.0, 0.0);
    const double toLaser[3] = {-h->dx, 0.0, -h->dz};
    const double toCam[3] = {(geo.camCentre[0] - h->p[0]) / h->camDist, (geo.camCentre[1] - h->p[1]) / h->camDist,
                             (geo.camCentre[2] - h->p[2]) / h->camDist};
    double half[3] = {toLaser[0] + toCam[0], toLaser[1] + toCam[1], toLaser[2] + toCam[2]};
    const double hn = std::sqrt(dot(half, half));
    double glint = 0.0;
    if (hn > 1e-12 && m.specular > 0.0 && fx.glints > 0.0) {
        const double cosH = std::min(1.0, std::max(-1.0, dot(h->n, half) / hn));
        const double r2 = m.roughness * m.roughness;
        // Beyond six widths of the lobe the glint is nothing.
        if (2.0 * (1.0 - cosH) < 36.0 * r2) {
            const double th = std::acos(cosH);
            glint = m.specular * fx.glints * std::exp(-th * th / (2.0 * r2)) / (4.0 * r2);
        }
    }
    const double mid = 0.5 * (geo.phiMin + geo.phiMax), halfSpan = 0.5 * (geo.phiMax - geo.phiMin);
    const double f = (h->phi - mid) / halfSpan;
    const double fan = 1.0 - 0.15 * f * f; // the fan is a little weaker toward its ends
    const double near = geo.refDist / h->camDist;
    h->shade = (rho * h->cosView + glint) * fan * near * near;

    // Image rows per mm of travel along the surface: how wide the sheet's cut through the surface looks.
    const double tz = std::fabs(h->n[2]) > 0.05 ? -h->n[1] / h->n[2] : 0.0;
    const double eps = 0.01;
    const double q[3] = {h->p[0], h->p[1] + eps, h->p[2] + eps * tz};
    double uq, vq;
    h->rowsPerMm = projectSensor(q, &uq, &vq) ? (vq - h->v) / eps : 1.0;
    if (!(std::fabs(h->rowsPerMm) > 1e-9)) h->rowsPerMm = 1e-9;
    const double spread = (h->range - geo.waistRange) / geo.rayleigh;
    const double sheet = geo.sheetWaist * std::sqrt(1.0 + fx.defocus * spread * spread);
    const double blur = fx.defocus * traits.defocus * std::fabs(1.0 - geo.focusDist / h->camDist);
    const double across = sheet * std::fabs(h->rowsPerMm);
    const double s2 = traits.psf * traits.psf + across * across + blur * blur;
    h->sigma = std::min(40.0, std::max(0.3, std::sqrt(s2)));

    const double depth = m.translucency * fx.translucency;
    h->ssShare = 0.0;
    h->ssShift = 0.0;
    h->ssSigma = h->sigma;
    if (depth > 0.0) {
        // Light entering the material comes back out around the line and from below the surface: the camera
        // sees part of it displaced along its view and spread along the surface.
        const double below[3] = {h->p[0] - 0.5 * depth * h->n[0], h->p[1] - 0.5 * depth * h->n[1],
                                 h->p[2] - 0.5 * depth * h->n[2]};
        double ub, vb;
        if (projectSensor(below, &ub, &vb)) {
            const double wide = depth * std::fabs(h->rowsPerMm);
            h->ssShare = depth / (depth + 0.3);
            h->ssShift = vb - h->v;
            h->ssSigma = std::min(60.0, std::sqrt(s2 + wide * wide));
        }
    }
}

void SceneFrameGenerator::TraceStage::traceLine() {
    const bool keep = findChanges();
    findSightSolids(keep);
    lastKept = false;
    std::swap(verts, lastVerts);
    std::swap(vertStart, lastStart);
    castBaseRays(keep);
    const bool same = refineLine();
    lastKept = true;
    if (!same) numberRuns();
}

// A kept base ray's hit is still in the trace's `base`, as it was last cast (only its run, which `base` does not
// keep, may differ from the line's).
void SceneFrameGenerator::TraceStage::castBaseRays(bool keep) {
    base.resize(kRays);
    basePoints.resize(kRays);
    baseKept.assign(kRays, 0);
    const double step = (geo.phiMax - geo.phiMin) / (kRays - 1);
    for (int i = 0; i < kRays; ++i) {
        if (keep) {
            const Hit& kept = lastVerts[size_t(lastStart[size_t(i)])];
            const double slope = kept.dx / kept.dz;
            if (!reached(slope, slope) && stillSeen(kept)) {
                baseKept[size_t(i)] = 1;
                continue;
            }
        }
        const double phi = geo.phiMin + step * i;
        const Hit& h = base[size_t(i)];
        castRay(phi, std::sin(phi), std::cos(phi), &base[size_t(i)]);
        basePoints[size_t(i)] = {{h.p[0], h.p[1], h.p[2]}, h.solid, h.lit};
    }
}

// The base rays with the rays between them, in fan order; a stretch between two kept rays that no changed solid
// reaches, and whose points are hidden or seen as before, is the last frame's. True: the whole line is, runs
// and all.
bool SceneFrameGenerator::TraceStage::refineLine() {
    stretchKept.assign(kRays, 0);
    bool all = true;
    for (int i = 0; i + 1 < kRays; ++i) {
        if (baseKept[size_t(i)] && baseKept[size_t(i + 1)]) {
            // Rounding keeps the bisected rays' slopes, and their points', within a hair of their ends'.
            const Hit& a = base[size_t(i)];
            const Hit& b = base[size_t(i + 1)];
            const double s0 = a.dx / a.dz, s1 = b.dx / b.dz, pad = 1e-12 * (1.0 + std::fabs(s0) + std::fabs(s1));
            const double lo = std::min(s0, s1) - pad, hi = std::max(s0, s1) + pad;
            bool same = !reached(lo, hi);
            if (same && shaded(lo, hi)) {
                for (int k = lastStart[size_t(i)] + 1; same && k < lastStart[size_t(i + 1)]; ++k)
                    same = stillSeen(lastVerts[size_t(k)]);
            }
            stretchKept[size_t(i)] = same;
        }
        all = all && stretchKept[size_t(i)];
    }
    if (all) {
        std::swap(verts, lastVerts);
        vertStart.assign(lastStart.begin(), lastStart.end());
        return true;
    }
    // The points of base ray i and of its stretch stay the last frame's in a run of such rays at either end of
    // the line: those stay where they are, and only what lies between them is traced again.
    auto unitKept = [&](int i) { return baseKept[size_t(i)] && (i + 1 == kRays || stretchKept[size_t(i)]); };
    int i0 = 0, i1 = kRays;
    while (unitKept(i0)) ++i0;
    while (unitKept(i1 - 1)) --i1;
    // Nothing kept (the last line may not even be there): the whole line is the new one.
    const bool whole = i0 == 0 && i1 == kRays;
    const int at0 = whole ? 0 : lastStart[size_t(i0)];
    verts.clear();
    verts.reserve(4 * kRays);
    vertStart.resize(kRays + 1);
    std::copy_n(lastStart.begin(), i0, vertStart.begin());
    for (int i = i0; i < i1; ++i) {
        vertStart[size_t(i)] = at0 + int(verts.size());
        verts.push_back(baseKept[size_t(i)] ? lastVerts[size_t(lastStart[size_t(i)])] : base[size_t(i)]);
        if (i + 1 == kRays) break;
        if (stretchKept[size_t(i)])
            verts.insert(verts.end(), lastVerts.begin() + lastStart[size_t(i)] + 1,
                          lastVerts.begin() + lastStart[size_t(i + 1)]);
        else
            refine(base[size_t(i)], base[size_t(i + 1)], 0);
    }
    if (whole) {
        vertStart[size_t(kRays)] = int(verts.size());
        return false;
    }
    // Into the last frame's line, in place of what it had there.
    const int oldCount = lastStart[size_t(i1)] - at0, newCount = int(verts.size()), shift = newCount - oldCount;
    const size_t end = lastVerts.size();
    if (shift > 0) {
        lastVerts.resize(end + size_t(shift));
        std::move_backward(lastVerts.begin() + lastStart[size_t(i1)], lastVerts.begin() + ptrdiff_t(end),
                           lastVerts.end());
    } else if (shift < 0) {
        std::move(lastVerts.begin() + lastStart[size_t(i1)], lastVerts.end(),
                  lastVerts.begin() + lastStart[size_t(i1)] + shift);
        lastVerts.resize(end - size_t(-shift));
    }
    std::copy(verts.begin(), verts.end(), lastVerts.begin() + at0);
    for (int i = i1; i <= kRays; ++i) vertStart[size_t(i)] = lastStart[size_t(i)] + shift;
    std::swap(verts, lastVerts);
    return false;
}

// Runs: stretches of the line that the camera sees without a break. Notes the points where a run starts, ends or
// bends onto another face, and the kept stretches whose runs keep their numbers (their light is the last frame's).
void SceneFrameGenerator::TraceStage::numberRuns() {
    const size_t n = verts.size();
    sameRun.resize(n);
    lineEvents.clear();
    double depth = -HUGE_VAL;
    int run = -1;
    for (size_t k = 0; k < n; ++k) {
        Hit& h = verts[k];
        const int old = h.run;
        h.run = -1;
        if (h.usable()) {
            bool joined = k > 0 && verts[k - 1].usable();
            if (joined && verts[k - 1].face != h.face) {
                const Hit& g = verts[k - 1];
                const double d[3] = {h.p[0] - g.p[0], h.p[1] - g.p[1], h.p[2] - g.p[2]};
                joined = dot(d, d) < kJoinDistance * kJoinDistance;
            }
            if (!joined) ++run;
            h.run = run;
        }
        sameRun[k] = old == h.run;
        if (h.imaged) depth = std::max(depth, h.p[2]);
        if (k > 0) {
            const Hit& g = verts[k - 1];
            const bool noted = !lineEvents.empty() && lineEvents.back() == int(k - 1);
            if (g.run >= 0 && (g.run != h.run || g.face != h.face) && !noted) lineEvents.push_back(int(k - 1));
        }
        if (h.run >= 0 && (k == 0 || verts[k - 1].run != h.run)) lineEvents.push_back(int(k));
    }
    lineDepth = depth;
    if (n > 0 && verts[n - 1].run >= 0 && (lineEvents.empty() || lineEvents.back() != int(n - 1)))
        lineEvents.push_back(int(n - 1));
    for (int i = 0; i + 1 < kRays; ++i) {
        if (!stretchKept[size_t(i)]) continue;
        for (int k = vertStart[size_t(i)]; k <= vertStart[size_t(i + 1)] && stretchKept[size_t(i)]; ++k)
            stretchKept[size_t(i)] = sameRun[size_t(k)];
    }
}

// Rays between two neighbours until the line between them stays within half a pixel, and boundaries between
// them (a corner, a shadow, an occlusion) are pinned down.
void SceneFrameGenerator::TraceStage::refine(const Hit& a, const Hit& b, int depth) {
    if (depth >= 26) return;
    const double dphi = b.phi - a.phi;
    bool split = false;
    if (a.usable() && b.usable()) {
        split = a.face == b.face ? std::fabs(b.u - a.u) > 0.5 || std::fabs(b.v - a.v) > 0.5 : dphi > kMinStep;
    } else if (a.usable() != b.usable()) {
        split = dphi > kMinStep;
    }
    if (!split) return;
    // The middle ray's direction bisects the two: no trigonometry needed.
    const double sx = a.dx + b.dx, sz = a.dz + b.dz, len = std::sqrt(sx * sx + sz * sz);
    Hit m;
    castRay(a.phi + 0.5 * dphi, sx / len, sz / len, &m);
    refine(a, m, depth + 1);
    verts.push_back(m);
    refine(m, b, depth + 1);
}

} // namespace qcam
