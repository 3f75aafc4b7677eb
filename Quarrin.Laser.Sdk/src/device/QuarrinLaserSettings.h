// The sensor's settings as the model holds them: what the setters change, a failed apply puts back, the
// stored block receives and a reconstruction runs with. A new setting is a field here and, when the block
// stores it, a line in store.
#ifndef QUARRIN_LASER_SETTINGS_H
#define QUARRIN_LASER_SETTINGS_H

#include "QuarrinLaserDefine.h"

struct tagQuarrinLaserConfigurationParams;

struct QuarrinLaserSettings {
    double exposureTime = 1.0;
    bool hdr = false;
    double hdrTime1 = 2.0;
    double hdrTime2 = 20.0;
    int algoMode = 0;
    bool outlierDetect = false;
    int outlierWin = 3;
    float outlierThd = 1.0f;
    bool filter1 = false;
    int filter1Win = 3;
    bool filter2 = false;
    int filter2Win = 3;
    bool downsampling = false;
    float downsamplingRate = 0.2f;
    int zMin = 0;
    int zMax = 0;
    bool roiEnabled = false;
    tagROIInfo roiInfo{0, 0, QL_MAX_WIDTH, QL_MAX_HEIGHT};

    // Every field of the block but the tag and the reserved bytes, which keep what they hold. The block has
    // one filter: filter 1 wins when both are on, and a block with none holds window 2.
    void store(tagQuarrinLaserConfigurationParams& block) const;
};

#endif
