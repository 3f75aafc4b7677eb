// What a simulated sensor's image is made from. The device owns one generator and asks it for every frame.
#ifndef QUARRIN_FRAME_GENERATOR_H
#define QUARRIN_FRAME_GENERATOR_H

#include <cstdint>
#include <vector>

namespace qcam {

// Everything about the device that shapes one image, sampled when the frame is exposed.
struct FrameRequest {
    int sensorWidth = 1920;
    int sensorHeight = 1200;
    int roiX = 0; // region delivered, in sensor pixels (before mirroring is applied to the image)
    int roiY = 0;
    int width = 1920;
    int height = 1200;
    double exposureUs = 1000.0;
    float analogGain = 1.0f;
    int gamma = 100;
    int contrast = 100;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    double laserPower = 0.0;              // 0 = no line, 1 = level 1, 2 = level 2 ...
    uint64_t frameIndex = 0;              // frames exposed so far by this device (drives scene motion)
    uint32_t noiseSeed = 0;
    const unsigned char* userData = nullptr; // the device's user-data memory (factory calibration inside)
    int userDataSize = 0;
    int scene = 0;                        // scene chosen through the control interface
};

// Ground truth of the last frame: per sensor column of the region, the exact line row in image
// pixels (before noise) and the 3-D point in sensor coordinates; valid = 0 where there is no line.
struct FrameTruth {
    std::vector<double> row;
    std::vector<double> x, y, z;
    std::vector<unsigned char> valid;
};

class FrameGenerator {
public:
    virtual ~FrameGenerator() = default;
    // dst has width x height bytes, row-major, top row first.
    virtual void render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) = 0;
};

} // namespace qcam

#endif
