// What the scene generator prepares from a device's calibration and model, and what the line's stages read: the
// poses, the camera centre, the floor, the laser fan and the optics. It changes only when the generator prepares
// again (its preparation count says when).
#ifndef QUARRIN_SCENE_GEOMETRY_H
#define QUARRIN_SCENE_GEOMETRY_H

#include "FactoryCalibration.h"

#include <cstdint>

namespace qcam {

struct SceneGeometry {
    uint64_t prepared = 0;            // the generator's preparation it comes from
    Calibration cal{};                 // the camera the image is taken with
    int model = -1;
    int sensorW = 0, sensorH = 0;     // pixels
    double ra[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double ta[3] = {0, 0, 0};
    double toStored[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}; // true sensor frame -> stored one (R | t)
    double camCentre[3] = {0, 0, 0};  // camera centre in the sensor frame
    double planeY = 0.0;              // sensor Y of every laser-plane point
    double zMin = 0.0, zMax = 0.0;
    double floorZ = 0.0;
    double xLeft = 0.0, xRight = 0.0; // floor X seen by the image at floor depth
    double phiMin = 0.0, phiMax = 0.0; // laser fan angles covering the image
    double speed = 0.0;               // mm per frame
    double period = 1.0;              // mm
    uint64_t periodFrames = 1;
    double refDist = 1.0;             // camera distance of the floor's centre point, mm
    double powerScale = 0.0;          // column power (gray x rows per ms at effective gain 1) per shade x rad
    double sheetWaist = 0.0;          // laser sheet sigma at its waist, mm
    double waistRange = 0.0;          // laser range of the waist, mm
    double rayleigh = 1.0;            // mm
    double focusDist = 1.0;           // camera distance in focus, mm
    double r2Limit = 16.0;            // normalised radius^2 up to which the distortion is one-to-one
};

} // namespace qcam

#endif
