// The lit line: the laser fan's rays through the scene's solids, what they meet and what the camera sees of it.
#ifndef QUARRIN_TRACE_STAGE_H
#define QUARRIN_TRACE_STAGE_H

#include "SceneGeometry.h"
#include "SceneRendererParts.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::TraceStage {
    // What every traced point depends on besides the solids, and the scene that built them.
    struct Inputs {
        uint64_t calibration = 0; // the generator's preparation
        int scene = -1;           // another scene's solids may take the same places in the list
        int groundMaterial = 0;
        double groundN[3] = {0, 0, 0};
        double groundD = 0.0;
        double materials = 0.0, glints = 0.0, translucency = 0.0, defocus = 0.0;

        // Everything but the scene: what a ray ending on the ground depends on.
        bool sameLine(const Inputs& o) const {
            const double a[] = {groundN[0], groundN[1], groundN[2], groundD, materials, glints, translucency, defocus};
            const double b[] = {o.groundN[0], o.groundN[1], o.groundN[2], o.groundD, o.materials, o.glints,
                                o.translucency, o.defocus};
            return calibration == o.calibration && groundMaterial == o.groundMaterial &&
                   std::memcmp(a, b, sizeof a) == 0;
        }
        bool operator==(const Inputs& o) const { return scene == o.scene && sameLine(o); }
        bool operator!=(const Inputs& o) const { return !(*this == o); }
    };
    // Base rays of the fan.
    static constexpr int kRays = 2048;

    // It reads the generator's geometry, the scene stage's solids and ground, and the frame's effects.
    TraceStage(const SceneGeometry& g, const SceneStage& s, const SensorEffects& f) : geo(g), scene(s), fx(f) {}

    // The present inputs (the scene: the one the solids were last built for).
    Inputs inputs() const;
    // Keeps what rays ending on the ground look like from one frame to the next while nothing but the
    // objects above it moves; otherwise forgets it.
    void keepGroundRays(bool moving);
    // The frame's lit line, keeping of the last one what no changed solid can reach.
    void traceLine();
    // Whether the camera sees point p of `solid` (negative: the ground).
    bool visible(const double p[3], int solid) const;

    const SceneGeometry& geo;
    const SceneStage& scene;
    const SensorEffects& fx;

    Inputs now;
    Inputs last;           // of the last traced line
    bool lastKept = false; // the last traced line is whole (its vectors hold it)
    // Rays ending on the ground, kept from frame to frame of a moving scene: in the order they were first cast,
    // hashed by direction (1 + index into groundRays, 0 free; empty: not kept), the scene build they were last used
    // in, the ray likely cast next (rays come in the same order every frame), and what they were cast under.
    std::vector<GroundRay> groundRays;
    std::vector<uint32_t> groundRaySlots;
    uint32_t groundRayStamp = 0;
    size_t groundRayNext = 0;
    Inputs groundRayInputs;

    // The lit line ordered by fan angle, and per base ray its first point (size: rays + 1); this frame's and the
    // last traced one's.
    std::vector<Hit> verts, lastVerts;
    std::vector<int> vertStart, lastStart;
    // This frame's base rays, and what a moving scene's next frame keeps of the last traced line: stretches of
    // the fan that no changed solid can reach keep their rays, only re-tested for what hides them.
    std::vector<Hit> base;
    struct BasePoint {
        double p[3];
        int solid;
        bool lit;
    };
    std::vector<BasePoint> basePoints;        // per base ray: its point as `base` has it, packed for the mirrors
    std::vector<uint64_t> solidSig;           // per solid: what the fan's rays meet of it in the laser plane
    std::vector<double> changedSlopes;        // slope ranges (X / Z) of the solids that changed, in pairs
    std::vector<unsigned char> baseKept;
    std::vector<unsigned char> stretchKept;   // per base ray: the stretch to the next one is the last frame's
    std::vector<unsigned char> sameRun;       // per point: its run kept its number
    std::vector<int> lineEvents;              // points where a run starts, ends or bends onto another face
    std::vector<uint32_t> sightSolids;        // solids beside the sight lines to the plane along the travel
    std::vector<double> sightShadows;  // their shadows on points no deeper than the last line, in pairs (lo > hi: none)
    double lineDepth = 0.0;            // the last traced line's deepest imaged point (sensor Z)
    std::vector<double> movedShadows;  // ranges, in pairs, where a moved solid casts or cast its shadow
    std::vector<Solid> lastSolids;     // the last traced line's solids (what moved since)

private:
    // The ray at fan angle phi, whose direction in the plane is (sin phi, 0, cos phi) = (dx, 0, dz).
    void castRay(double phi, double dx, double dz, Hit* hit);
    void refine(const Hit& a, const Hit& b, int depth);
    void castBaseRays(bool keep);
    bool refineLine();
    void numberRuns();
    // Changed solids of this frame against the last traced line; false: nothing of it can be kept.
    bool findChanges();
    bool reached(double slopeLo, double slopeHi) const;
    // Whether a moved solid's shadow falls on those rays' points.
    bool shaded(double slopeLo, double slopeHi) const;
    bool stillSeen(const Hit& h) const;
    void findSightSolids(bool keep);
    static uint64_t shapeSignature(const Solid& s);
    void shadowOf(const Solid& s, double depth, double* lo, double* hi) const;
    // visible() for a point of the laser plane, once findSightSolids() has run for the frame's solids.
    bool seenOnPlane(const double p[3], int solid) const;
    bool hides(size_t i, const double d[3], double xLo, double xHi, int solid) const;
    void describeVertex(Hit* h) const;
    bool projectSensor(const double p[3], double* u, double* v) const {
        return SceneFrameGenerator::projectSensor(geo, p, u, v);
    }
    double reflectanceAt(int material, double x, double yObj) const {
        return reflectance(material, x, yObj, geo.xLeft, geo.xRight, fx.materials);
    }
};

} // namespace qcam

#endif
