// The scene: the solids on the floor for a frame, and whether a static scene's line stays as it was.
#ifndef QUARRIN_SCENE_STAGE_H
#define QUARRIN_SCENE_STAGE_H

#include "SceneGeometry.h"
#include "SceneRendererParts.h"

#include <cstdint>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::SceneStage {
    // What a static scene's line, its columns and truth are worked out from: while they are the same, the line
    // stays where it is.
    struct Inputs {
        uint64_t calibration = 0; // the generator's preparation
        int scene = -1;
        // Effects that change where the line is and how its light is spread (not the sensor's own noise).
        double materials = 0.0, glints = 0.0, ghosts = 0.0, translucency = 0.0, defocus = 0.0;
        scene::RegionRows rows; // the rows the truth's light-based flags are judged from
        bool operator==(const Inputs& o) const {
            return calibration == o.calibration && scene == o.scene && materials == o.materials &&
                   glints == o.glints && ghosts == o.ghosts && translucency == o.translucency && defocus == o.defocus &&
                   rows == o.rows;
        }
        bool operator!=(const Inputs& o) const { return !(*this == o); }
    };
    // Ground surface n.p = d, n facing the sensor, with its material and travel shift.
    struct Ground {
        double n[3] = {0, 0, -1};
        double d = 0.0;
        int material = 0;
        double shift = 0.0;
    };

    // This frame's solids and ground for `scene` at `motionFrame` (the moving scenes' travel).
    void build(const SceneGeometry& g, int scene, uint64_t motionFrame);
    // The material of a solid (negative: the ground).
    int materialId(int solid) const;
    double shiftOf(int solid) const;
    // The surface's own travel coordinate where it meets the laser plane, as its light carries it.
    float planeTravel(int solid) const { return float(-shiftOf(solid)); }
    // Whether no solid cuts the segment a..b (its ends aside).
    bool segmentClear(const double a[3], const double b[3]) const;

    Inputs cached;        // of the static line the columns hold
    bool lineKept = false; // they hold a static scene's line
    int built = -1;        // scene the solids were last built for
    // This frame's solids.
    std::vector<Solid> solids;
    Ground ground;
};

} // namespace qcam

#endif
