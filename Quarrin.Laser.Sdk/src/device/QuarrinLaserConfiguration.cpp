/*
 * Reads, writes and applies the sensor's settings block in the camera's user-data memory, and
 * builds and checks the calibration block stored before it. Every access to the settings block
 * takes userDataMutex, and updateConfigurationData does its read, change and write under one hold
 * of it. Applying a block runs the model's own setters with saveEnabled cleared, so the save each
 * setter triggers writes nothing; the block is then stored once. INI files are handled by
 * QuarrinLaserConfigurationIni.
 */
#include "device/QuarrinLaserConfiguration.h"

#include "CameraApi.h"
#include "device/CameraBase.h"
#include "io/QuarrinLaserConfigurationIni.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace QuarrinLaserCalibration {

// Each value is copied out with memcpy, as a byte image from camera memory need not be aligned for
// double. For example, {0, 0, 2.5} passes, {0, 0, 1e-12} fails for having no value reaching 1e-9,
// and {NaN, 2.5} fails at once.
bool isValid(const unsigned char* bytes, int doubleCount)
{
    bool anyNonZero = false;
    for (int i = 0; i < doubleCount; ++i) {
        double v;
        std::memcpy(&v, bytes + i * sizeof(double), sizeof(double));
        // NaN is tested first because fabs(NaN) > 999999 is false and would let it through.
        if (std::isnan(v)) return false;
        const double magnitude = std::fabs(v);
        if (magnitude > 999999.0) return false; // also catches infinity
        if (magnitude >= 1e-9) anyNonZero = true;
    }
    return anyNonZero;
}

// bytes must hold at least 17 doubles (136 bytes); nothing is checked here.
std::vector<double> values(const unsigned char* bytes)
{
    std::vector<double> out(QL_CALIB_VALUE_COUNT);
    std::memcpy(out.data(), bytes, QL_CALIB_VALUE_COUNT * sizeof(double));
    return out;
}

// calibValues must hold at least 17 values, as 136 bytes are copied unchecked. Bytes 136 to 799
// stay zero, and the date text goes at byte 800 of the 832-byte block.
std::vector<unsigned char> build(const std::vector<double>& calibValues)
{
    std::vector<unsigned char> block(QL_CALIB_BYTES, 0);
    std::memcpy(block.data(), calibValues.data(), QL_CALIB_VALUE_COUNT * sizeof(double));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If localtime_r fails, the 32 date bytes stay zero. Otherwise the 16-character text and its
    // NUL are followed by zeros, as the whole zero-initialised buffer is copied.
    if (localtime_r(&now, &local) != nullptr) {
        char text[QL_CALIB_DATE_BYTES] = {};
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
        std::memcpy(block.data() + QL_CALIB_DATE_OFFSET, text, sizeof(text));
    }
    return block;
}

} // namespace QuarrinLaserCalibration

int QuarrinLaserConfiguration::getConfigurationData(tagQuarrinLaserConfigurationParams& params, const int& hCamera)
{
    std::lock_guard<std::mutex> lock(userDataMutex);
    // The read goes into a local buffer, so params is left untouched when the camera read fails.
    unsigned char buffer[QL_CONFIG_BYTES];
    const int status = CameraLoadUserData(hCamera, QL_CONFIG_OFFSET, buffer, QL_CONFIG_BYTES);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    // The raw bytes are taken as they are; checking the tag is left to the caller.
    std::memcpy(static_cast<void*>(&params), buffer, QL_CONFIG_BYTES);
    return QL_SUCCESS;
}

int QuarrinLaserConfiguration::saveConfigurationData(const tagQuarrinLaserConfigurationParams& params,
                                                     const int& hCamera)
{
    // Tested before the lock, so a save during an apply returns at once without waiting for
    // another thread's read or write.
    if (!saveEnabled.load()) return QL_SUCCESS;
    std::lock_guard<std::mutex> lock(userDataMutex);
    return CameraSaveUserData(hCamera, QL_CONFIG_OFFSET, reinterpret_cast<const unsigned char*>(&params),
                              QL_CONFIG_BYTES);
}

int QuarrinLaserConfiguration::updateConfigurationData(
    const int& hCamera, const std::function<void(tagQuarrinLaserConfigurationParams&)>& change)
{
    std::lock_guard<std::mutex> lock(userDataMutex);
    tagQuarrinLaserConfigurationParams params;
    const int status = CameraLoadUserData(hCamera, QL_CONFIG_OFFSET, reinterpret_cast<unsigned char*>(&params),
                                          QL_CONFIG_BYTES);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    if (!saveEnabled.load()) return QL_SUCCESS;
    // change runs while userDataMutex is held. It must not call back into getConfigurationData,
    // saveConfigurationData or updateConfigurationData, as the non-recursive mutex would deadlock.
    change(params);
    return CameraSaveUserData(hCamera, QL_CONFIG_OFFSET, reinterpret_cast<const unsigned char*>(&params),
                              QL_CONFIG_BYTES);
}

// Switching a feature off keeps the model's window, threshold, rate or times; the block's values are set by
// switching the feature on with them first. So the model works with, and a later save writes, what the block
// holds, and the block's values pass the setters' checks whatever their switch.
int QuarrinLaserConfiguration::load(const tagQuarrinLaserConfigurationParams& params, CameraBase* model)
{
    // The setters run in a fixed order, and the first refusal returns without applying the rest,
    // so a failed apply can leave the earlier values set in the model.
    int r = model->SetExposureTime(params.exposureTime);
    if (r != QL_SUCCESS) return r;
    // For example, with outlierWin 5, outlierThd 3 and outlierDetect 0, the model ends with window
    // 5 and threshold 3 but detection off.
    r = model->SetOutlierDetect(params.outlierWin, params.outlierThd, true);
    if (r == QL_SUCCESS && params.outlierDetect == 0)
        r = model->SetOutlierDetect(params.outlierWin, params.outlierThd, false);
    if (r != QL_SUCCESS) return r;

    // 2 is a window the setters accept; with isOpen false they do not store it, so the
    // switched-off filter keeps the window it had.
    const int off = 2;
    // filter picks one filter: 1 turns filter 1 on with filterWin, 2 turns filter 2 on, and any
    // other value turns both off.
    if (params.filter == 1) {
        r = model->SetFilter1(params.filterWin, true);
        if (r == QL_SUCCESS) r = model->SetFilter2(off, false);
    } else if (params.filter == 2) {
        r = model->SetFilter1(off, false);
        if (r == QL_SUCCESS) r = model->SetFilter2(params.filterWin, true);
    } else {
        r = model->SetFilter1(off, false);
        if (r == QL_SUCCESS) r = model->SetFilter2(off, false);
    }
    if (r != QL_SUCCESS) return r;

    r = model->SetDownsampling(params.downsamplingRate, true);
    if (r == QL_SUCCESS && params.downsampling == 0) r = model->SetDownsampling(params.downsamplingRate, false);
    if (r != QL_SUCCESS) return r;
    // QuarrinLaserModel refuses this with QL_ERR_BUSY during a continuous run, which then ends the
    // apply here.
    r = model->SetAlgoMode(params.algoMode);
    if (r != QL_SUCCESS) return r;
    r = model->SetHDR(params.hdrTime1, params.hdrTime2, true);
    if (r == QL_SUCCESS && params.hdr == 0) r = model->SetHDR(params.hdrTime1, params.hdrTime2, false);
    if (r != QL_SUCCESS) return r;
    // The region is applied with the block's own switch; switched off, QuarrinLaserModel sets the
    // full frame and drops the stored offsets.
    r = model->SetROI(params.roiInfo[0], params.roiInfo[1], params.roiInfo[2], params.roiInfo[3],
                      params.roiEnabled != 0);
    if (r == QL_SUCCESS) {
        // A stored Z range the model refuses leaves the model's range as it was.
        (void)model->SetZaxisRange(params.zMin, params.zMax);
    }
    // The result is the region's status; the Z range's status is not part of it.
    return r;
}

int QuarrinLaserConfiguration::loadConfigurationData(const tagQuarrinLaserConfigurationParams& params,
                                                     CameraBase* model, const int& hCamera)
{
    // Cleared for the apply and set again whatever its result, so a failed apply never leaves
    // later saves disabled.
    saveEnabled = false;
    const int r = load(params, model);
    saveEnabled = true;
    if (r != QL_SUCCESS) return r;
    // Only a fully applied block is stored, and it is stored as passed in, not as read back from
    // the model.
    return saveConfigurationData(params, hCamera);
}

int QuarrinLaserConfiguration::save(const tagQuarrinLaserConfigurationParams& params, const std::string& path)
{
    // Touches only the file; camera memory is not written.
    return QuarrinLaserConfigurationIni::save(params, path);
}

int QuarrinLaserConfiguration::load(tagQuarrinLaserConfigurationParams& params, const std::string& path)
{
    return QuarrinLaserConfigurationIni::load(params, path);
}
