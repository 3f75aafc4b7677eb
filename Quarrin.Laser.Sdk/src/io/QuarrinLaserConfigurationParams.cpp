#include "io/QuarrinLaserConfigurationParams.h"

#include <cstring>

tagQuarrinLaserConfigurationParams::tagQuarrinLaserConfigurationParams()
{
    // The memset also zeroes the reserved bytes and any padding, so they never hold stale memory.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

tagQuarrinLaserConfigurationParams::tagQuarrinLaserConfigurationParams(int width, int height, int zMinValue,
                                                                       int zMaxValue)
    : tagQuarrinLaserConfigurationParams()
{
    // Runs after the zeroing constructor, so the reserved bytes stay zero. These defaults differ
    // from QuarrinLaserSettings' own, for example outlierWin 2 against 3.
    tag = QL_CONFIG_TAG;
    exposureTime = 1.0;
    outlierDetect = 0;
    outlierWin = 2;
    outlierThd = 2.0f;
    filter = 0;
    filterWin = 2;
    downsampling = 0;
    downsamplingRate = 2.0f;
    roiEnabled = 0;
    roiInfo[0] = 0;
    roiInfo[1] = 0;
    roiInfo[2] = width;
    roiInfo[3] = height;
    zMin = zMinValue;
    zMax = zMaxValue;
    hdr = 0;
    hdrTime1 = 1.0;
    hdrTime2 = 5.0;
    algoMode = 0;
}
