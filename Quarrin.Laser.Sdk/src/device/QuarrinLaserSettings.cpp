/*
 * Copies the model's settings into the stored block field by field: each bool becomes a 0 or 1
 * byte, and the region struct becomes the block's four-int array.
 */
#include "device/QuarrinLaserSettings.h"

#include "io/QuarrinLaserConfigurationParams.h"

void QuarrinLaserSettings::store(tagQuarrinLaserConfigurationParams& p) const
{
    p.exposureTime = exposureTime;
    p.outlierDetect = outlierDetect ? 1 : 0;
    p.outlierWin = outlierWin;
    p.outlierThd = outlierThd;
    // The two filter switches collapse into the block's single filter code, so the window of the
    // filter that loses is not written.
    if (filter1) {
        p.filter = 1;
        p.filterWin = filter1Win;
    } else if (filter2) {
        p.filter = 2;
        p.filterWin = filter2Win;
    } else {
        p.filter = 0;
        p.filterWin = 2;
    }
    p.downsampling = downsampling ? 1 : 0;
    p.downsamplingRate = downsamplingRate;
    p.roiEnabled = roiEnabled ? 1 : 0;
    p.roiInfo[0] = roiInfo.x;
    p.roiInfo[1] = roiInfo.y;
    p.roiInfo[2] = roiInfo.w;
    p.roiInfo[3] = roiInfo.h;
    p.zMin = zMin;
    p.zMax = zMax;
    p.hdr = hdr ? 1 : 0;
    p.hdrTime1 = hdrTime1;
    p.hdrTime2 = hdrTime2;
    p.algoMode = algoMode;
}
