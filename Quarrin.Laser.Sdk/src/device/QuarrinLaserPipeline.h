// The per-image road from a camera image to a profile, with its working set allocated once per region:
// the model's line-extraction chain, undistortion, laser plane, profile filters, downsampling and Z clip.
// One object serves one pipeline at a time; its owner serialises the calls.
#ifndef QUARRIN_LASER_PIPELINE_H
#define QUARRIN_LASER_PIPELINE_H

#include "QuarrinLaserDefine.h"
#include "device/QuarrinLaserSettings.h"
#include "device/SensorModel.h"

#include <cstdint>
#include <memory>
#include <vector>

class QuarrinLaserALGO;

class QuarrinLaserPipeline {
public:
    // Sizes the per-column working set for a w x h region; the allocation stays when the size does not
    // change. The images a chain needs are sized by extract, so a chain never pays for another's.
    void resize(int w, int h);

    // The model's extraction chain on one image of the region (w x h bytes): fills mask and pts.
    // RX12 in algorithm mode 0 fuses img in place; every other chain leaves it as it came.
    void extract(QuarrinLaserALGO& algo, SensorModel kind, int algoMode, uint8_t* img);

    // Everything after the extraction, with the profile filters and Z range of `settings` taken once at
    // the reconstruction's start: fills x, y, z, valid, posx and posy (w entries each) and returns the
    // number of valid points.
    int profile(QuarrinLaserALGO& algo, const tagCalibrationInfo& calibration, SensorModel kind,
                const QuarrinLaserSettings& settings);

    // The stages of profile over the columns, with a vector variant each:
    // posx and posy of every column from pts (undistorted), relative to the region; 0 past the points.
    void imagePositions(const tagROIInfo& roi);
    // While entry i of cloud is still image column i: mask keeps the columns with a point, valid those also
    // inside [zMin, zMax], and x, y, z hold their coordinates (0 elsewhere). Returns the count of valid.
    int keepColumns(double zMin, double zMax);

    int w = 0;
    int h = 0;
    // Extraction working set.
    std::vector<uint8_t> blurred, thresholded;
    std::vector<int> runCount;
    std::vector<std::vector<int>> vecMaxPoint, vecMaxIndex;
    std::vector<tagQuarrinLaserPoint2d> pts;
    std::unique_ptr<bool[]> mask;
    // Geometry working set and the profile to publish.
    std::vector<tagQuarrinLaserPoint3d> cloud;
    std::vector<float> x, y, z;
    std::vector<unsigned char> valid;
    std::vector<int> posx, posy;
};

#endif
