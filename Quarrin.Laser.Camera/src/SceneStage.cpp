// The scenes' solids and ground, laid out over the floor the camera sees.
#include "SceneRenderer.h"

#include "SceneRendererParts.h"
#include "SceneStage.h"

#include <algorithm>
#include <cmath>

namespace qcam {

using namespace scene;

namespace {

// Gauge block heights (mm) per model family, left to right.
const double kGaugeHeights[3][3] = {{10.0, 20.0, 40.0}, {25.0, 50.0, 100.0}, {100.0, 200.0, 400.0}};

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

void SceneFrameGenerator::SceneStage::build(const SceneGeometry& g, int scene, uint64_t motionFrame) {
    built = scene;
    solids.clear();
    ground.material = kPlate;
    ground.shift = 0.0;
    const double width = g.xRight - g.xLeft;
    const double range = g.zMax - g.zMin;
    const Layout at{g.xLeft, width, 0.5 * (g.xLeft + g.xRight), range, std::min(0.45 * range, 0.3 * width),
                    g.floorZ, g.planeY};
    ground.n[0] = 0.0;
    ground.n[1] = 0.0;
    ground.n[2] = -1.0;
    ground.d = -g.floorZ;
    if (scene == kTiltedPlane) {
        // Z = floor + slope (X - xMid): rises toward one side, static.
        const double slope = 0.44 * range / width;
        const double len = std::sqrt(1.0 + slope * slope);
        ground.n[0] = slope / len;
        ground.n[1] = 0.0;
        ground.n[2] = -1.0 / len;
        ground.d = (slope * at.xMid - g.floorZ) / len;
    } else if (scene == kGaugeBlock) {
        addGaugeBlocks(&solids, at, g.model);
    } else if (scene == kInsideCorner) {
        addInsideCorner(&solids, at);
    } else if (scene != kBareFloor) {
        // Conveyor scenes: the belt and what it carries move along -Y; y in conveyor coordinates runs
        // 0 .. period.
        const double travel = std::fmod(0.15 * width + g.speed * double(motionFrame % g.periodFrames), g.period);
        ground.material = scene == kStrips ? kPaint : kBelt;
        ground.shift = -travel;
        for (int copy = -1; copy <= 1 && scene != kStrips; ++copy) {
            const double shift = copy * g.period - travel;
            if (scene == kShinyPart)
                addShinyPart(&solids, at, g.camCentre[1], g.planeY + shift, shift);
            else
                addStepBlockParts(&solids, at, g.planeY + shift, shift);
        }
    }
}

int SceneFrameGenerator::SceneStage::materialId(int solid) const {
    return solid >= 0 && size_t(solid) < solids.size() ? solids[size_t(solid)].material : ground.material;
}

double SceneFrameGenerator::SceneStage::shiftOf(int solid) const {
    return solid >= 0 && size_t(solid) < solids.size() ? solids[size_t(solid)].shift : ground.shift;
}

bool SceneFrameGenerator::SceneStage::segmentClear(const double a[3], const double b[3]) const {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double yLo = std::min(a[1], b[1]), yHi = std::max(a[1], b[1]);
    for (const Solid& s : solids) {
        if (s.yMax < yLo || s.yMin > yHi) continue;
        double tin, tout;
        if (s.clip(a, d, 1e-6, 1.0 - 1e-6, &tin, &tout, nullptr, nullptr) && tout - tin > 1e-9) return false;
    }
    return true;
}

} // namespace qcam
