// What a simulated sensor's image is made from. The device owns one generator and asks it for every frame.
#ifndef QUARRIN_FRAME_GENERATOR_H
#define QUARRIN_FRAME_GENERATOR_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qcam {

// How hard the simulated sensor's images are. Each strength scales one effect: 0 switches it off, 1 is what
// a real sensor shows on machined metal and plastic, larger values exaggerate it (at most kMaxEffect).
struct SensorEffects {
    double speckle = 1.0;      // surface-tied speckle, contrast set by each material
    double materials = 1.0;    // reflectance of each material and its patterns (0: every surface a plain grey)
    double glints = 1.0;       // specular glints of the laser on shiny surfaces
    double ghosts = 1.0;       // secondary reflections seen in shiny faces and the floor
    double translucency = 1.0; // light spreading below the surface of translucent material
    double defocus = 1.0;      // line widening away from the laser waist and the camera's focus
    double noise = 1.0;        // shot, read and row noise, per-pixel gain and offset patterns
    double hotPixels = 1.0;    // share of hot pixels
    double blooming = 1.0;     // charge of saturated pixels spilling along the column

    bool operator==(const SensorEffects& o) const {
        return speckle == o.speckle && materials == o.materials && glints == o.glints && ghosts == o.ghosts &&
               translucency == o.translucency && defocus == o.defocus && noise == o.noise &&
               hotPixels == o.hotPixels && blooming == o.blooming;
    }
    bool operator!=(const SensorEffects& o) const { return !(*this == o); }
};
constexpr double kMaxEffect = 10.0;

// Differences of the camera the image is really taken with from the calibration stored in the device, added
// to the 17 stored values (camera matrix, k1 k2 p1 p2 k3, plane a b c). All zero: the calibration is exact.
struct CalibrationError {
    double cameraMatrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double distortion[5] = {0, 0, 0, 0, 0};
    double laserPlane[3] = {0, 0, 0};
    bool any() const {
        for (double v : cameraMatrix) if (v != 0.0) return true;
        for (double v : distortion) if (v != 0.0) return true;
        for (double v : laserPlane) if (v != 0.0) return true;
        return false;
    }
    bool operator==(const CalibrationError& o) const {
        return std::equal(std::begin(cameraMatrix), std::end(cameraMatrix), std::begin(o.cameraMatrix)) &&
               std::equal(std::begin(distortion), std::end(distortion), std::begin(o.distortion)) &&
               std::equal(std::begin(laserPlane), std::end(laserPlane), std::begin(o.laserPlane));
    }
    bool operator!=(const CalibrationError& o) const { return !(*this == o); }
};

// What the simulation adds to a device's settings.
struct SimulationSettings {
    SensorEffects effects;
    CalibrationError calibrationError;
    uint64_t sceneAdvance = 0; // frame steps the scene has moved on without an exposure

    bool operator==(const SimulationSettings& o) const {
        return effects == o.effects && calibrationError == o.calibrationError && sceneAdvance == o.sceneAdvance;
    }
    bool operator!=(const SimulationSettings& o) const { return !(*this == o); }
};

// Everything about the device that shapes one image, sampled when the frame is exposed.
struct FrameRequest {
    int sensorWidth = 1920;
    int sensorHeight = 1200;
    // Region delivered, in pixels of the full frame as it leaves the camera, i.e. after mirroring: the
    // camera mirrors the whole frame and then cuts the region out of it.
    int roiX = 0;
    int roiY = 0;
    int width = 1920;
    int height = 1200;
    double exposureUs = 1000.0;
    float analogGain = 1.0f;
    int gamma = 100;     // tone curve of the camera's processing; see FrameGenerator::appliesToneCurve
    int contrast = 100;
    int lutMode = 0;     // 0: gamma and contrast shape the curve; otherwise the curve is left out
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    double laserPower = 0.0;              // 0 = no line, 1 = level 1, 2 = level 2 ...
    uint64_t frameIndex = 0;              // frames exposed so far by this device (drives scene motion)
    uint32_t noiseSeed = 0;
    const unsigned char* userData = nullptr; // the device's user-data memory (factory calibration inside)
    int userDataSize = 0;
    int scene = 0;                        // scene chosen through the control interface
    SimulationSettings simulation;

    // Equal requests draw the same image, bit for bit: the user data compares by its bytes.
    bool operator==(const FrameRequest& o) const {
        const bool sameMemory =
            userDataSize == o.userDataSize &&
            (userDataSize <= 0 || userData == o.userData ||
             (userData && o.userData && std::memcmp(userData, o.userData, size_t(userDataSize)) == 0));
        return sensorWidth == o.sensorWidth && sensorHeight == o.sensorHeight && roiX == o.roiX &&
               roiY == o.roiY && width == o.width && height == o.height && exposureUs == o.exposureUs &&
               analogGain == o.analogGain && gamma == o.gamma && contrast == o.contrast && lutMode == o.lutMode &&
               mirrorHorizontal == o.mirrorHorizontal && mirrorVertical == o.mirrorVertical &&
               laserPower == o.laserPower && frameIndex == o.frameIndex && noiseSeed == o.noiseSeed &&
               sameMemory && scene == o.scene && simulation == o.simulation;
    }
    bool operator!=(const FrameRequest& o) const { return !(*this == o); }
};

// The sensor is mounted so that its calibration holds for the frame delivered with both mirrors on (the
// set-up the laser SDK makes on Linux). "Optical" coordinates are those of that calibrated frame.
constexpr bool kCalibratedMirrorHorizontal = true;
constexpr bool kCalibratedMirrorVertical = true;

// Full-frame optical column / row seen at column / row `i` of the delivered region.
inline int opticalColumn(const FrameRequest& r, int i) {
    const int full = r.roiX + i;
    return r.mirrorHorizontal == kCalibratedMirrorHorizontal ? full : r.sensorWidth - 1 - full;
}
inline int opticalRow(const FrameRequest& r, int j) {
    const int full = r.roiY + j;
    return r.mirrorVertical == kCalibratedMirrorVertical ? full : r.sensorHeight - 1 - full;
}
// Row of the delivered region (fractional) at which an optical row v appears.
inline double deliveredRow(const FrameRequest& r, double v) {
    const double full = r.mirrorVertical == kCalibratedMirrorVertical ? v : r.sensorHeight - 1 - v;
    return full - r.roiY;
}

// Why a column's truth is a matter of definition rather than a clean measurement target.
enum TruthFlag : unsigned char {
    kTruthSteep = 1,    // the line runs over more than 2 rows within the column's width
    kTruthCorner = 2,   // two faces meet in the column and the bend spreads the line over more than 2 rows
    kTruthLimb = 4,     // the lit surface turns away from the laser or the camera within a column of it
    kTruthRunEnd = 8,   // the line ends (shadow, occlusion, image border) within a column of it
    kTruthSeveral = 16, // another line, a reflection or glare brings light within 20 rows of the line's centre
                        // (more than 2 % of the line's), or light brighter than the line lies farther away
    kTruthBelow = 32,   // light coming back from below a translucent surface moves the centre of the line's
                        // light (over the rows above a tenth of its peak) by more than 0.05 px
};

// Ground truth of the last frame: per column of the delivered region (index 0 = left column of the
// image), the line row in image pixels of the region (0 = its top row): the centre of the line's surface light
// over the column's width, before noise, speckle, paint and light from below the surface; the laser-plane
// point the camera images at that row, in the sensor frame of the stored calibration (mm), as the laser SDK
// measures; valid = 0 where there is no line; flags (TruthFlag) mark columns whose centre is ambiguous;
// others: kTruthOtherLines per column, the rows (of the region) of the other lines and reflections that bring
// light into the column, strongest first, NaN where there is none (empty: the source knows of none). The
// flags judged from light and the other lines are those of the region's own rows (SimulatedCameraControl.h).
constexpr int kTruthOtherLines = 3;
struct FrameTruth {
    std::vector<double> row;
    std::vector<float> others;
    std::vector<double> x, y, z;
    std::vector<unsigned char> valid;
    std::vector<unsigned char> flags;
    int width = 0;
    int height = 0;
    uint64_t frameIndex = 0;
};

class FrameGenerator {
public:
    virtual ~FrameGenerator() = default;
    // dst has width x height bytes, row-major, top row first.
    virtual void render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) = 0;
    // True when render delivers the image after the camera's tone curve (gamma and contrast applied before
    // the values are cut to 8 bits); otherwise it delivers linear 8-bit values and the device applies it.
    virtual bool appliesToneCurve() const { return false; }
};

// The image source a device is built with (FrameGeneratorFactory.cpp): the one place to change when
// another renderer takes over. `factoryName` is the device's factory friendly name (its model family).
std::unique_ptr<FrameGenerator> createFrameGenerator(const std::string& factoryName);

} // namespace qcam

#endif
