#include "device/QuarrinLaserModel.h"

#include "acquisition/AcquisitionSupport.h"
#include "CameraApi.h"
#include "acquisition/CaptureAndCompute.h"
#include "acquisition/CaptureThread.h"
#include "acquisition/ComputeThread.h"
#include "acquisition/ExternalCaptureThread.h"
#include "algo/QuarrinLaserALGO.h"
#include "device/QuarrinLaserConfiguration.h"
#include "device/QuarrinLaserControl.h"
#include "device/QuarrinLaserModelFactory.h"
#include "acquisition/QuarrinLaserRecordRestructionResult.h"
#include "QuarrinLaserResultBuffers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kMaxRoiX = 1888;
constexpr int kMaxRoiY = 1168;
constexpr int kMinRoiSize = 32;
constexpr int kRoiColumnStep = 32;
constexpr int kRoiRowStep = 16;
constexpr int kCustomResolution = 255;
constexpr double kFullFrameExposureMs = 50.0;
constexpr int kFullFrameGamma = 100;
constexpr int kIspCommandBytes = 64;
constexpr uint32_t kImageWaitMs = 2000;
constexpr uint32_t kImageWaitSliceMs = 50;
constexpr double kMaxCalibrationValue = 999999.0; // the largest magnitude a stored value may have

// The camera gamma of each line-extraction algorithm (models with `hasGamma`).
int algoModeGamma(int mode) { return mode == 0 ? 50 : 100; }

bool inRange(double v, double lo, double hi) { return v >= lo && v <= hi; } // false for NaN

bool isFullFrame(const tagROIInfo& r)
{
    return r.x == 0 && r.y == 0 && r.w == QL_MAX_WIDTH && r.h == QL_MAX_HEIGHT;
}

// The setters' range rules, shared with the check of a whole settings block.
bool exposureFits(double ms) { return inRange(ms, 0.01, 20.0); } // the reconstruction modes
bool windowFits(int window) { return window >= 2 && window <= 7; }
bool outlierFits(int window, float threshold) { return windowFits(window) && inRange(threshold, 1.0, 10.0); }
bool algoModeFits(int mode) { return mode == 0 || mode == 1; }
bool hdrFits(double t1, double t2) { return inRange(t1, 0.01, 20.0) && inRange(t2, 0.01, 20.0) && t1 < t2; }

bool regionFits(const tagROIInfo& r)
{
    if (r.x < 0 || r.x > kMaxRoiX || r.y < 0 || r.y > kMaxRoiY) return false;
    if (r.w < kMinRoiSize || r.w > QL_MAX_WIDTH || r.h < kMinRoiSize || r.h > QL_MAX_HEIGHT) return false;
    if (r.x + r.w > QL_MAX_WIDTH || r.y + r.h > QL_MAX_HEIGHT) return false;
    return r.x % kRoiColumnStep == 0 && r.w % kRoiColumnStep == 0 && r.h % kRoiRowStep == 0;
}

} // namespace

QuarrinLaserModel::QuarrinLaserModel(const QuarrinLaserModelTraits& modelTraits)
    : traits(modelTraits),
      zLimitMin(modelTraits.zLimitMin),
      zLimitMax(modelTraits.zLimitMax),
      zDefaultMin(modelTraits.zDefaultMin),
      zDefaultMax(modelTraits.zDefaultMax)
{
    settings.zMin = modelTraits.zLimitMin;
    settings.zMax = modelTraits.zLimitMax;
    algo.reset(new QuarrinLaserALGO(&settings.roiInfo));
    captureAndCompute.reset(new CaptureAndCompute());
    latestResult.reset(new QuarrinLaserResultBuffers(QL_MAX_WIDTH, QL_MAX_HEIGHT));
    deliveredResult.reset(new QuarrinLaserResultBuffers(QL_MAX_WIDTH, QL_MAX_HEIGHT));
    // No result is numbered -1, so the very first one of a continuous run counts as new.
    deliveredResult->getQuarrinLaserResult()->nFrameNum = -1;
    resultBuffers[0] = latestResult.get();
    resultBuffers[1] = deliveredResult.get();
    configuration.reset(new QuarrinLaserConfiguration());
    recorder.reset(new QuarrinLaserRecordRestructionResult());
    captureThread.reset(new CaptureThread(this, captureAndCompute.get()));
    computeThread.reset(new ComputeThread(this, captureAndCompute.get(), resultBuffers, recorder.get()));
    externalCaptureThread.reset(new ExternalCaptureThread(this, recorder.get()));
    control.reset(new QuarrinLaserControl(this));
    pipeline.reset(new QuarrinLaserPipeline());
    std::memset(&calibrationInfo, 0, sizeof(calibrationInfo));
}

// A backstop for a derived class that did not stop them; the members go only after this.
QuarrinLaserModel::~QuarrinLaserModel() { stopAllThreads(); }

void QuarrinLaserModel::stopAllThreads()
{
    stopContinuousThreads();
    stopTriggerThread();
    control->stop();
}

bool QuarrinLaserModel::continuousBusy() const { return captureThread->isRunning() || computeThread->isRunning(); }

bool QuarrinLaserModel::acquisitionBusy() const { return continuousBusy() || externalCaptureThread->isRunning(); }

tagROIInfo QuarrinLaserModel::regionOfInterest() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return settings.roiInfo;
}

bool QuarrinLaserModel::isRoiEnabled() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return settings.roiEnabled;
}

tagCalibrationInfo QuarrinLaserModel::calibration() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return calibrationInfo;
}

// ---------------------------------------------------------------------------------------------------------
// Connect and shut-down

int QuarrinLaserModel::connect(const char* name)
{
    if (name == nullptr) return QL_ERR_ARGUMENT;
    (void)CameraSetSysOption("ReconnTimeLimit", "disable");
    (void)CameraSetSysOption("IpCheck", "repair");

    int handle = -1;
    int r = CameraInitEx2(name, &handle);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    hCamera = handle;

    CameraCapability capability;
    std::memset(&capability, 0, sizeof(capability));
    r = CameraGetCapability(handle, &capability);
    if (r == 0) r = CameraSetIspOutFormat(handle, CAMERA_MEDIA_TYPE_MONO8);
    if (r == 0) r = CameraPlay(handle);
    if (r == 0) r = CameraSetTriggerMode(handle, CAMERA_TRIGGER_HARDWARE);
    if (r == 0) r = CameraSetExtTrigSignalType(handle, 0);
    if (r == 0) r = CameraSetExtTrigJitterTime(handle, 0);
    if (r == 0) r = CameraSetTriggerCount(handle, 1);
    if (r == 0) r = CameraSetFrameSpeed(handle, capability.frameSpeedCount - 1); // the fastest
    if (r == 0) r = CameraSetStrobeMode(handle, 0);
    if (r == 0) r = CameraSetStrobePolarity(handle, 0);
    if (r == 0) r = CameraSetOutPutIOMode(handle, 0, 1);
    if (r == 0) r = CameraSetInPutIOMode(handle, 0, 0);
    if (traits.gainBeforeAutoExposure) {
        if (r == 0) r = CameraSetAnalogGainX(handle, traits.analogGain);
        if (r == 0) r = CameraSetAeState(handle, 0);
    } else {
        if (r == 0) r = CameraSetAeState(handle, 0);
        if (r == 0) r = CameraSetAnalogGainX(handle, traits.analogGain);
    }
    if (r == 0) r = CameraSetHardwareMirror(handle, 1, 1);
    if (r == 0) r = CameraSetHardwareMirror(handle, 0, 1);
    if (r != 0) return r;

    // GigE link: the register reads' own statuses do not matter, an unreadable value fails the check.
    int linkSpeed = -1;
    (void)CameraSpecialControl(handle, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_LINK_SPEED, &linkSpeed);
    if (linkSpeed != 1000 && linkSpeed != 0) return QL_ERR_LINK_SPEED;
    int packetSize = 0;
    (void)CameraSpecialControl(handle, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_PACKET_SIZE, &packetSize);
    if (packetSize == 1400) return QL_ERR_NO_JUMBO_FRAME;
    return QL_SUCCESS;
}

int QuarrinLaserModel::setPara(const double* values)
{
    tagCalibrationInfo info;
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.cameraMatrix, values, sizeof(info.cameraMatrix));
    std::memcpy(info.distCoeffs, values + 9, sizeof(info.distCoeffs));
    std::memcpy(info.laserPlane, values + 14, sizeof(info.laserPlane));
    double rt[12] = {};
    algo->CalRT(info.laserPlane, rt);
    std::memcpy(info.Ra, rt, sizeof(info.Ra));
    std::memcpy(info.Ta, rt + 9, sizeof(info.Ta));
    std::lock_guard<std::mutex> lock(stateMutex);
    calibrationInfo = info;
    // Kept even when unusable, so calibration mode can work on it; the connect refuses it otherwise.
    return isUsableCalibration(values) ? QL_SUCCESS : QL_ERR_CALIBRATION;
}

int QuarrinLaserModel::DeviceConnect(const char* name, const int& index, const bool& calib)
{
    (void)index;
    int r = connect(name);
    if (r == QL_SUCCESS) {
        std::vector<double> values;
        r = GetPara(values, calib);
        if (r == QL_SUCCESS) r = setPara(values.data());
        // Calibration mode connects whatever is stored, so that new values can be taken and written.
        if (r == QL_ERR_CALIBRATION && calib) r = QL_SUCCESS;
    }
    if (r == QL_SUCCESS) r = loadCameraConfigurationData();
    if (r == QL_SUCCESS) r = control->init(traits.lightOutputType, hCamera.load());
    if (r == QL_SUCCESS) r = Record3DCloud("", 0, 1.0f);
    if (r == QL_SUCCESS) r = SetCaptureMode(QL_CAPTURE_IDLE);
    if (r != QL_SUCCESS) DeviceUnInit();
    return r;
}

int QuarrinLaserModel::DeviceUnInit()
{
    const bool wasContinuous = continuousBusy();
    const int triggerWritten = stopTriggerThread();
    const int continuousWritten = stopContinuousThreads();
    // Settings changed during the run were only held in the model; store them now the run is over.
    if (wasContinuous && hCamera.load() != -1) (void)saveRunSettings();
    (void)control->switchOff();
    control->release();
    const int handle = hCamera.load();
    if (handle != -1) {
        (void)CameraUnInit(handle);
        hCamera = -1;
    }
    // A scan of the run just ended that could not be written: the model stays with its dispatcher, so
    // the profiles can still be read; the next call finds nothing to write.
    return triggerWritten != QL_SUCCESS ? triggerWritten : continuousWritten;
}

int QuarrinLaserModel::GetDevTemperature(float& devTemperature)
{
    return CameraSpecialControl(hCamera.load(), CAMERA_SPECIAL_TEMPERATURE, 0, &devTemperature);
}

int QuarrinLaserModel::SetCameraFriendlyName(const std::string& name)
{
    // The camera reads up to the first NUL and would store a name the caller did not give.
    if (name.find('\0') != std::string::npos) return CAMERA_STATUS_PARAMETER_INVALID;
    // The name is how a connect recognises the model: a name that says no model, or another one, would lock
    // the sensor out of the SDK for good, as renaming it back needs a connection.
    if (recognizeModel(name) != traits.kind) return CAMERA_STATUS_PARAMETER_INVALID;
    return CameraSetFriendlyName(hCamera.load(), name.c_str());
}

int QuarrinLaserModel::GetCaptureFrameNum(int& num)
{
    num = frameCount.load();
    return QL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------
// Calibration and configuration blocks

// Values a profile can be computed from: focal lengths of a real lens (the undistortion divides by them),
// finite distortion and a laser plane that gives a sensor pose within the range of stored values (a plane
// nearly parallel to the camera's Y axis puts the sensor origin out at 1e300).
bool QuarrinLaserModel::isUsableCalibration(const double* values) const
{
    const double fx = values[0], fy = values[4];
    if (!(std::isfinite(fx) && fx > 1.0 && std::isfinite(fy) && fy > 1.0)) return false;
    for (int i = 9; i < 14; ++i)
        if (!std::isfinite(values[i])) return false;
    double rt[12] = {};
    algo->CalRT(values + 14, rt);
    if (!QuarrinLaserALGO::IsPoseFinite(rt)) return false;
    for (int i = 9; i < 12; ++i)
        if (std::fabs(rt[i]) > kMaxCalibrationValue) return false;
    return true;
}

bool QuarrinLaserModel::isUsableCalibration(const unsigned char* block, int testedDoubles) const
{
    if (!QuarrinLaserCalibration::isValid(block, testedDoubles)) return false;
    return isUsableCalibration(QuarrinLaserCalibration::values(block).data());
}

int QuarrinLaserModel::GetPara(std::vector<double>& para, const bool& calib)
{
    const int handle = hCamera.load();
    unsigned char primary[QL_CALIB_TESTED_BYTES];
    int r = CameraLoadUserData(handle, QL_CALIB_OFFSET, primary, QL_CALIB_TESTED_BYTES);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    if (calib) {
        para = QuarrinLaserCalibration::values(primary);
        return QL_SUCCESS;
    }
    // A block whose laser plane gives no sensor pose is as unusable as a damaged one: it must not
    // overwrite a good backup, and it is repaired from it.
    if (isUsableCalibration(primary, QL_CALIB_TESTED_BYTES / 8)) {
        unsigned char both[QL_BACKUP_BYTES];
        r = CameraLoadUserData(handle, QL_CALIB_OFFSET, both, QL_BACKUP_BYTES);
        if (r != CAMERA_STATUS_SUCCESS) return r;
        r = CameraSaveUserData(handle, QL_BACKUP_OFFSET, both, QL_BACKUP_BYTES);
        if (r != CAMERA_STATUS_SUCCESS) return r;
        para = QuarrinLaserCalibration::values(primary);
        return QL_SUCCESS;
    }
    unsigned char backup[QL_CALIB_BYTES];
    r = CameraLoadUserData(handle, QL_BACKUP_OFFSET, backup, QL_CALIB_BYTES);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    if (!isUsableCalibration(backup, QL_CALIB_BYTES / 8)) return QL_ERR_CALIBRATION;
    r = CameraSaveUserData(handle, QL_CALIB_OFFSET, backup, QL_CALIB_BYTES);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    para = QuarrinLaserCalibration::values(backup);
    return QL_SUCCESS;
}

int QuarrinLaserModel::SolidifyPara(const std::vector<double>& para)
{
    if (para.size() < static_cast<size_t>(QL_CALIB_VALUE_COUNT)) return QL_ERR_ARGUMENT;
    const std::vector<double> values(para.begin(), para.begin() + QL_CALIB_VALUE_COUNT);
    const std::vector<unsigned char> block = QuarrinLaserCalibration::build(values);
    // A block the next connect would refuse must not replace a good one.
    if (!isUsableCalibration(block.data(), QL_CALIB_TESTED_BYTES / 8)) return QL_ERR_ARGUMENT;
    const int r = CameraSaveUserData(hCamera.load(), QL_CALIB_OFFSET, block.data(), QL_CALIB_BYTES);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    return setPara(values.data());
}

int QuarrinLaserModel::loadCameraConfigurationData()
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    const int handle = hCamera.load();
    tagQuarrinLaserConfigurationParams stored;
    const int r = configuration->getConfigurationData(stored, handle);
    if (r != QL_SUCCESS) return r;
    if (stored.tag == QL_CONFIG_TAG) {
        // Only values the setters refuse make the stored block unusable: a camera that fails once must not
        // cost the sensor its stored settings.
        const int applied = configuration->loadConfigurationData(stored, this, handle);
        if (applied != QL_ERR_ARGUMENT) return applied;
    }
    const tagQuarrinLaserConfigurationParams defaults(QL_MAX_WIDTH, QL_MAX_HEIGHT, zDefaultMin, zDefaultMax);
    return configuration->loadConfigurationData(defaults, this, handle);
}

int QuarrinLaserModel::saveCameraConfigurationData()
{
    // The run's settings are stored once when continuous reconstruction stops. The flag is set before the
    // second look: either the run is still on and its stop sees the flag, or the run has ended and the
    // values are stored here.
    if (continuousBusy()) {
        runSettingsPending = true;
        if (continuousBusy()) return QL_SUCCESS;
    }
    // Taken under the block's lock, so the last of two writers stores the newer settings.
    return configuration->updateConfigurationData(
        hCamera.load(), [this](tagQuarrinLaserConfigurationParams& p) { settingsSnapshot().store(p); });
}

// A run during which no setter ran stores nothing: the stored block stays exactly as it was applied.
int QuarrinLaserModel::saveRunSettings()
{
    if (!runSettingsPending.exchange(false)) return QL_SUCCESS;
    const int r = saveCameraConfigurationData();
    if (r != QL_SUCCESS) runSettingsPending = true; // the next stop tries again
    return r;
}

int QuarrinLaserModel::ResetUserSettingData()
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (captureMode.load() > QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    if (continuousBusy()) return QL_ERR_BUSY;
    const tagQuarrinLaserConfigurationParams defaults(QL_MAX_WIDTH, QL_MAX_HEIGHT, zDefaultMin, zDefaultMax);
    return applyWhole(defaults);
}

int QuarrinLaserModel::applyWhole(const tagQuarrinLaserConfigurationParams& block)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    const QuarrinLaserSettings before = settingsSnapshot();
    const int r = configuration->loadConfigurationData(block, this, hCamera.load());
    if (r != QL_SUCCESS) rollBack(captureMode.load(), before, true, true);
    return r;
}

// ---------------------------------------------------------------------------------------------------------
// Parameters

int QuarrinLaserModel::setCameraExposureTime(const double& ms)
{
    return CameraSetExposureTime(hCamera.load(), ms * 1000.0);
}

int QuarrinLaserModel::SetExposureTime(const double& value)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    const int mode = captureMode.load();
    if (mode < QL_CAPTURE_IDLE || mode > QL_CAPTURE_FULL_FRAME) return QL_ERR_CAPTURE_MODE;
    if (mode == QL_CAPTURE_FULL_FRAME) {
        if (!inRange(value, 0.01, 200.0)) return QL_ERR_ARGUMENT;
        const int r = setCameraExposureTime(value);
        if (r == CAMERA_STATUS_SUCCESS) fullFrameExposure = value;
        return r;
    }
    if (!exposureFits(value)) return QL_ERR_ARGUMENT;
    // While a thread acquires, it sets the stored exposure before every image itself.
    if (!acquisitionBusy()) {
        const int r = setCameraExposureTime(value);
        if (r != CAMERA_STATUS_SUCCESS) return r;
    }
    changeSettings([&](QuarrinLaserSettings& s) { s.exposureTime = value; });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::GetExposureTime(double& value)
{
    if (continuousBusy()) {
        value = settingsSnapshot().exposureTime;
        return QL_SUCCESS;
    }
    double us = 0.0;
    const int r = CameraGetExposureTime(hCamera.load(), &us);
    if (r == CAMERA_STATUS_SUCCESS) value = us / 1000.0;
    return r;
}

int QuarrinLaserModel::SetAlgoMode(const int& flag)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (continuousBusy()) return QL_ERR_BUSY;
    if (!algoModeFits(flag)) return QL_ERR_ARGUMENT;
    if (traits.hasGamma) {
        const int r = setCameraGamma(algoModeGamma(flag));
        if (r != CAMERA_STATUS_SUCCESS) return r;
    }
    changeSettings([&](QuarrinLaserSettings& s) { s.algoMode = flag; });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (isOpen && !hdrFits(exposureTime1, exposureTime2)) return QL_ERR_ARGUMENT;
    changeSettings([&](QuarrinLaserSettings& s) {
        if (isOpen) {
            s.hdrTime1 = exposureTime1;
            s.hdrTime2 = exposureTime2;
        }
        s.hdr = isOpen;
    });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::GetHDR(double& exposureTime1, double& exposureTime2)
{
    const QuarrinLaserSettings s = settingsSnapshot();
    exposureTime1 = s.hdrTime1;
    exposureTime2 = s.hdrTime2;
    return QL_SUCCESS;
}

int QuarrinLaserModel::SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (isOpen && !outlierFits(window, threshold)) return QL_ERR_ARGUMENT;
    changeSettings([&](QuarrinLaserSettings& s) {
        if (isOpen) {
            s.outlierThd = threshold;
            s.outlierWin = window;
        }
        s.outlierDetect = isOpen;
    });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::SetFilter1(const int& window, const bool& isOpen)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (isOpen && !windowFits(window)) return QL_ERR_ARGUMENT;
    changeSettings([&](QuarrinLaserSettings& s) {
        if (isOpen) s.filter1Win = window;
        s.filter1 = isOpen;
    });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::SetFilter2(const int& window, const bool& isOpen)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (isOpen && !windowFits(window)) return QL_ERR_ARGUMENT;
    changeSettings([&](QuarrinLaserSettings& s) {
        if (isOpen) s.filter2Win = window;
        s.filter2 = isOpen;
    });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::SetDownsampling(const float& rate, const bool& isOpen)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (isOpen && !rateFits(rate)) return QL_ERR_ARGUMENT;
    changeSettings([&](QuarrinLaserSettings& s) {
        if (isOpen) s.downsamplingRate = rate;
        s.downsampling = isOpen;
    });
    return saveCameraConfigurationData();
}

int QuarrinLaserModel::SetZaxisRange(const int& min, const int& max)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (!zRangeFits(min, max)) return QL_ERR_ARGUMENT;
    changeSettings([&](QuarrinLaserSettings& s) {
        s.zMin = min;
        s.zMax = max;
    });
    return saveCameraConfigurationData();
}

bool QuarrinLaserModel::zRangeFits(const int& min, const int& max) const
{
    return min <= max && min >= zLimitMin && min <= zLimitMax && max <= zLimitMax;
}

bool QuarrinLaserModel::rateFits(const float& rate) const { return inRange(rate, 0.1, traits.maxDownsamplingRate); }

// Every value the apply sets: the windows, threshold, rate and times also when their feature is off, the
// filter window and the region only when they are switched on.
bool QuarrinLaserModel::settingsFit(const tagQuarrinLaserConfigurationParams& b) const
{
    if (!exposureFits(b.exposureTime) || !outlierFits(b.outlierWin, b.outlierThd) || !rateFits(b.downsamplingRate))
        return false;
    if ((b.filter == 1 || b.filter == 2) && !windowFits(b.filterWin)) return false;
    if (!algoModeFits(b.algoMode) || !hdrFits(b.hdrTime1, b.hdrTime2)) return false;
    if (b.roiEnabled != 0 && !regionFits(tagROIInfo(b.roiInfo[0], b.roiInfo[1], b.roiInfo[2], b.roiInfo[3])))
        return false;
    return zRangeFits(b.zMin, b.zMax);
}

int QuarrinLaserModel::GetZaxisRange(int& min, int& max)
{
    const QuarrinLaserSettings s = settingsSnapshot();
    min = s.zMin;
    max = s.zMax;
    return QL_SUCCESS;
}

int QuarrinLaserModel::GetROI(int& offsetX, int& offsetY, int& width, int& height)
{
    const tagROIInfo roi = regionOfInterest();
    offsetX = roi.x;
    offsetY = roi.y;
    width = roi.w;
    height = roi.h;
    return QL_SUCCESS;
}

int QuarrinLaserModel::GetImageResolution(QuarrinLaserImageResolution* resolution)
{
    if (resolution == nullptr) return QL_ERR_ARGUMENT;
    const int mode = captureMode.load();
    if (mode < QL_CAPTURE_IDLE || mode > QL_CAPTURE_FULL_FRAME) return QL_ERR_CAPTURE_MODE;
    if (mode == QL_CAPTURE_FULL_FRAME) {
        resolution->width = QL_MAX_WIDTH;
        resolution->height = QL_MAX_HEIGHT;
        return QL_SUCCESS;
    }
    const tagROIInfo roi = regionOfInterest();
    resolution->width = roi.w;
    resolution->height = roi.h;
    return QL_SUCCESS;
}

int QuarrinLaserModel::setROI(const tagROIInfo& requested, tagROIInfo& roiOut, const bool& on, bool& onOut)
{
    const int handle = hCamera.load();
    if (on) {
        const tagROIInfo& r = requested;
        if (!regionFits(r)) return QL_ERR_ARGUMENT;
        if (!isFullFrame(r)) {
            const int status =
                CameraSetImageResolutionEx(handle, kCustomResolution, 0, 0, r.x, r.y, r.w, r.h, 0, 0);
            if (status != CAMERA_STATUS_SUCCESS) return status;
            roiOut = r;
            onOut = true;
            return QL_SUCCESS;
        }
    }
    const int status = CameraSetImageResolutionEx(handle, 0, 0, 0, 0, 0, QL_MAX_WIDTH, QL_MAX_HEIGHT, 0, 0);
    if (status != CAMERA_STATUS_SUCCESS) return status;
    roiOut = tagROIInfo(0, 0, QL_MAX_WIDTH, QL_MAX_HEIGHT);
    onOut = false;
    return QL_SUCCESS;
}

int QuarrinLaserModel::SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height,
                              const bool& isOpen)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (captureMode.load() > QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    if (continuousBusy()) return QL_ERR_BUSY;
    tagROIInfo region;
    bool on = false;
    const int r = setROI(tagROIInfo(offsetX, offsetY, width, height), region, isOpen, on);
    if (r != QL_SUCCESS) return r;
    changeSettings([&](QuarrinLaserSettings& s) {
        s.roiInfo = region;
        s.roiEnabled = on;
    });
    {
        std::lock_guard<std::mutex> lock(pipelineMutex);
        algo->SetROIInfo(&region);
    }
    return saveCameraConfigurationData();
}

void QuarrinLaserModel::restoreCameraRegion()
{
    tagROIInfo region(0, 0, QL_MAX_WIDTH, QL_MAX_HEIGHT);
    if (captureMode.load() != QL_CAPTURE_FULL_FRAME) region = regionOfInterest();
    const int handle = hCamera.load();
    if (isFullFrame(region)) {
        (void)CameraSetImageResolutionEx(handle, 0, 0, 0, 0, 0, QL_MAX_WIDTH, QL_MAX_HEIGHT, 0, 0);
    } else {
        (void)CameraSetImageResolutionEx(handle, kCustomResolution, 0, 0, region.x, region.y, region.w, region.h,
                                         0, 0);
    }
}

QuarrinLaserSettings QuarrinLaserModel::settingsSnapshot() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return settings;
}

void QuarrinLaserModel::restoreSettings(const QuarrinLaserSettings& saved)
{
    changeSettings([&](QuarrinLaserSettings& s) { s = saved; });
    std::lock_guard<std::mutex> lock(pipelineMutex);
    algo->SetROIInfo(&saved.roiInfo);
}

// Best effort: a camera that refuses these calls too is beyond what the model can repair.
void QuarrinLaserModel::rollBack(int mode, const QuarrinLaserSettings& saved, bool settingsChanged, bool cameraChanged)
{
    if (settingsChanged) restoreSettings(saved);
    captureMode = mode;
    if (cameraChanged) {
        const bool fullFrame = mode == QL_CAPTURE_FULL_FRAME;
        restoreCameraRegion();
        (void)setCameraExposureTime(fullFrame ? fullFrameExposure.load() : saved.exposureTime);
        if (traits.hasGamma) (void)setCameraGamma(fullFrame ? kFullFrameGamma : algoModeGamma(saved.algoMode));
        // Last, so that a hardware trigger meets the restored settings.
        (void)CameraSetTriggerMode(hCamera.load(),
                                   mode == QL_CAPTURE_HARDWARE ? CAMERA_TRIGGER_HARDWARE : CAMERA_TRIGGER_SOFTWARE);
    }
    if (mode == QL_CAPTURE_HARDWARE) (void)externalCaptureThread->start();
}

// A change that fails leaves model and camera in the mode they were in, as a whole: settings, region,
// exposure, gamma, trigger and the hardware-trigger thread.
int QuarrinLaserModel::SetCaptureMode(const int& flag)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (continuousBusy()) return QL_ERR_BUSY;
    if (flag < QL_CAPTURE_IDLE || flag > QL_CAPTURE_FULL_FRAME) return QL_ERR_ARGUMENT;
    const int handle = hCamera.load();
    const int previous = captureMode.load();
    const QuarrinLaserSettings before = settingsSnapshot();
    // The trigger run ends here; a scan of it that could not be written is told once the change is made.
    const int written = stopTriggerThread();

    if (flag == QL_CAPTURE_FULL_FRAME) {
        int r = CameraSetTriggerMode(handle, CAMERA_TRIGGER_SOFTWARE);
        if (r != CAMERA_STATUS_SUCCESS) {
            rollBack(previous, before, false, false);
            return r;
        }
        // The camera goes to the full frame; the model's region stays for the return from this mode.
        tagROIInfo unusedRegion;
        bool unusedOn = false;
        r = setROI(tagROIInfo(), unusedRegion, false, unusedOn);
        if (r == QL_SUCCESS) r = setCameraExposureTime(kFullFrameExposureMs);
        if (r == CAMERA_STATUS_SUCCESS && traits.hasGamma) r = setCameraGamma(kFullFrameGamma);
        if (r != CAMERA_STATUS_SUCCESS) {
            rollBack(previous, before, false, true);
            return r;
        }
        fullFrameExposure = kFullFrameExposureMs;
        captureMode = QL_CAPTURE_FULL_FRAME;
        return written;
    }

    const int trigger = flag == QL_CAPTURE_HARDWARE ? CAMERA_TRIGGER_HARDWARE : CAMERA_TRIGGER_SOFTWARE;
    const int r = CameraSetTriggerMode(handle, trigger);
    if (r != CAMERA_STATUS_SUCCESS) {
        rollBack(previous, before, false, false);
        return r;
    }
    captureMode = QL_CAPTURE_IDLE;
    const int applied = loadCameraConfigurationData();
    if (applied != QL_SUCCESS) {
        rollBack(previous, before, true, true);
        return applied;
    }
    captureMode = flag;
    if (flag == QL_CAPTURE_HARDWARE && !externalCaptureThread->start()) return QL_ERR_BUSY;
    return written;
}

// ---------------------------------------------------------------------------------------------------------
// Camera gamma and noise reduction (models with `hasGamma`)

int QuarrinLaserModel::setCameraGamma(const int& gamma)
{
    const int handle = hCamera.load();
    int r = CameraSetLutMode(handle, 0);
    if (r == CAMERA_STATUS_SUCCESS) r = CameraSetContrast(handle, 100);
    if (r == CAMERA_STATUS_SUCCESS) r = CameraSetGamma(handle, gamma);
    return r;
}

namespace {
// A command that does not fit the camera's 64-byte command text is refused rather than cut.
template <class... Args>
int ispCommand(int handle, const char* format, Args... args)
{
    char text[kIspCommandBytes] = {};
    const int n = std::snprintf(text, sizeof(text), format, args...);
    if (n < 0 || n >= kIspCommandBytes) return QL_ERR_ARGUMENT;
    return CameraCommonCall(handle, text, nullptr, 0);
}
} // namespace

int QuarrinLaserModel::setIspNr2Enable(const bool& on)
{
    return ispCommand(hCamera.load(), "set_isp_nr2_enable(%d)", on ? 1 : 0);
}

int QuarrinLaserModel::setIspNr2AlgSel(const std::string& algorithm)
{
    return ispCommand(hCamera.load(), "set_isp_nr2_alg(%s)", algorithm.c_str());
}

int QuarrinLaserModel::setIspNr2AlgParam(const std::string& algorithm, const std::string& name, const double& value)
{
    return ispCommand(hCamera.load(), "set_isp_nr2_alg_param(%s %s %g)", algorithm.c_str(), name.c_str(), value);
}

// ---------------------------------------------------------------------------------------------------------
// Images

namespace {

// The camera's image wait in slices, so that a stop need not sit out the whole wait: between slices the
// wait ends when a stop asks for it. A slice the camera ends early (a lost transfer, a closed or lost
// device) ends the wait as well.
int waitForImage(int handle, CameraFrameHead* head, unsigned char** raw, const std::atomic<int>& aborts)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kImageWaitMs);
    for (;;) {
        const auto sliceStart = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - sliceStart).count();
        if (left <= 0) return CAMERA_STATUS_TIME_OUT;
        const uint32_t slice = static_cast<uint32_t>(std::min<long long>(left, kImageWaitSliceMs));
        const int status = CameraGetImageBuffer(handle, head, raw, slice);
        if (status != CAMERA_STATUS_TIME_OUT) return status;
        if (Clock::now() - sliceStart < std::chrono::milliseconds(slice) / 2) return status;
        if (aborts.load() > 0) return status;
    }
}

} // namespace

int QuarrinLaserModel::fetchImage(unsigned char* imgBuffer, const QuarrinLaserImageResolution& size)
{
    if (imgBuffer == nullptr) return QL_ERR_ARGUMENT;
    const int handle = hCamera.load();
    CameraFrameHead head;
    std::memset(&head, 0, sizeof(head));
    unsigned char* raw = nullptr;
    const int waited = waitForImage(handle, &head, &raw, imageWaitAborts);
    if (waited != CAMERA_STATUS_SUCCESS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A device that is gone is told as such, not as one missing image worth another try.
        return acquisition::deviceGone(waited) ? waited : QL_ERR_NO_IMAGE;
    }
    const uint32_t expectedBytes = static_cast<uint32_t>(size.width) * static_cast<uint32_t>(size.height);
    if (head.width != size.width || head.height != size.height || head.bytes != expectedBytes) {
        (void)CameraReleaseImageBuffer(handle, raw);
        return QL_ERR_NO_IMAGE;
    }
    (void)CameraImageProcess(handle, raw, imgBuffer, &head);
    (void)CameraReleaseImageBuffer(handle, raw);
    return QL_SUCCESS;
}

int QuarrinLaserModel::singleCapture(unsigned char* imgBuffer)
{
    QuarrinLaserImageResolution size{0, 0};
    if (GetImageResolution(&size) != QL_SUCCESS) return QL_ERR_CAPTURE_MODE;
    return singleCapture(imgBuffer, size);
}

int QuarrinLaserModel::singleCapture(unsigned char* imgBuffer, const QuarrinLaserImageResolution& size)
{
    const int handle = hCamera.load();
    triggerPacing.waitUntilFree();
    int r = CameraClearBuffer(handle);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    const auto triggered = acquisition::Clock::now();
    r = CameraSoftTrigger(handle);
    if (r != CAMERA_STATUS_SUCCESS) return r;
    r = fetchImage(imgBuffer, size);
    if (r == QL_SUCCESS) {
        triggerPacing.delivered(triggered);
    } else {
        double exposureUs = 0.0;
        (void)CameraGetExposureTime(handle, &exposureUs);
        triggerPacing.failed(triggered, exposureUs / 1000.0,
                             static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
    }
    return r;
}

int QuarrinLaserModel::externalCapture(unsigned char* imgBuffer)
{
    QuarrinLaserImageResolution size{0, 0};
    if (GetImageResolution(&size) != QL_SUCCESS) return QL_ERR_CAPTURE_MODE;
    return fetchImage(imgBuffer, size);
}

// ---------------------------------------------------------------------------------------------------------
// Light

int QuarrinLaserModel::SetProjectLight(const int& level) { return control->open(level); }

int QuarrinLaserModel::GetProjectLight(int& level) { return control->getLevel(level); }
