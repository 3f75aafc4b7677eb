// The settings block the device layer stores in camera memory and the INI parameter files hold.
#ifndef QUARRIN_LASER_CONFIGURATION_PARAMS_H
#define QUARRIN_LASER_CONFIGURATION_PARAMS_H

#include <cstddef>
#include <cstdint>

// The tag of a valid block.
constexpr int32_t QL_CONFIG_TAG = 10006;

// The stored settings block, byte for byte as it sits in camera memory (little-endian host).
// Flags are single bytes; the reserved bytes of a block read from the camera are written back unchanged.
struct tagQuarrinLaserConfigurationParams {
    int32_t tag;
    uint8_t reserved0[4];
    double exposureTime;
    uint8_t outlierDetect;
    uint8_t reserved1[3];
    int32_t outlierWin;
    float outlierThd;
    int32_t filter; // 0 none, 1 median (filter 1), 2 Gaussian (filter 2)
    int32_t filterWin;
    uint8_t downsampling;
    uint8_t reserved2[3];
    float downsamplingRate;
    uint8_t roiEnabled;
    uint8_t reserved3[3];
    int32_t roiInfo[4]; // x, y, w, h
    int32_t zMin;
    int32_t zMax;
    uint8_t hdr;
    uint8_t reserved4[7];
    double hdrTime1;
    double hdrTime2;
    int32_t algoMode;
    uint8_t reserved5[4];

    // All zero (not a valid block).
    tagQuarrinLaserConfigurationParams();
    // The default block: region 0, 0, width, height and the given Z range.
    tagQuarrinLaserConfigurationParams(int width, int height, int zMin, int zMax);
};

static_assert(sizeof(tagQuarrinLaserConfigurationParams) == 104, "configuration block is 104 bytes");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, exposureTime) == 8, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, outlierDetect) == 16, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, outlierWin) == 20, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, outlierThd) == 24, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, filter) == 28, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, filterWin) == 32, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, downsampling) == 36, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, downsamplingRate) == 40, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, roiEnabled) == 44, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, roiInfo) == 48, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, zMin) == 64, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, zMax) == 68, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, hdr) == 72, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, hdrTime1) == 80, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, hdrTime2) == 88, "configuration block layout");
static_assert(offsetof(tagQuarrinLaserConfigurationParams, algoMode) == 96, "configuration block layout");

#endif
