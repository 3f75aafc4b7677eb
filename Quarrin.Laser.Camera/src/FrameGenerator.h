// What a simulated sensor's image is made from. The device owns one generator and asks it for every frame.
#ifndef QUARRIN_FRAME_GENERATOR_H
#define QUARRIN_FRAME_GENERATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qcam {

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
    int gamma = 100;     // applied by the device after rendering (generators deliver linear values)
    int contrast = 100;  // likewise
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    double laserPower = 0.0;              // 0 = no line, 1 = level 1, 2 = level 2 ...
    uint64_t frameIndex = 0;              // frames exposed so far by this device (drives scene motion)
    uint32_t noiseSeed = 0;
    const unsigned char* userData = nullptr; // the device's user-data memory (factory calibration inside)
    int userDataSize = 0;
    int scene = 0;                        // scene chosen through the control interface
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

// Ground truth of the last frame: per column of the delivered region (index 0 = left column of the
// image), the exact line row in image pixels of the region (0 = its top row, before noise) and the 3-D
// point in the laser SDK's sensor frame (mm); valid = 0 where there is no line.
struct FrameTruth {
    std::vector<double> row;
    std::vector<double> x, y, z;
    std::vector<unsigned char> valid;
    int width = 0;
    int height = 0;
    uint64_t frameIndex = 0;
};

class FrameGenerator {
public:
    virtual ~FrameGenerator() = default;
    // dst has width x height bytes, row-major, top row first.
    virtual void render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) = 0;
};

// The image source a device is built with (FrameGeneratorFactory.cpp): the one place to change when
// another renderer takes over. `factoryName` is the device's factory friendly name (its model family).
std::unique_ptr<FrameGenerator> createFrameGenerator(const std::string& factoryName);

} // namespace qcam

#endif
