// INI parameter files of the sensor's stored settings.
#include "device/QuarrinLaserModel.h"

#include "io/PathExtension.h"
#include "device/QuarrinLaserConfiguration.h"

namespace {
bool isIniPath(const std::string& path) { return pathExtension(path) == "ini"; }
} // namespace

int QuarrinLaserModel::LoadUserSettingData(const std::string& filePath)
{
    std::lock_guard<std::recursive_mutex> settingsLock(settingsMutex);
    if (captureMode.load() > QL_CAPTURE_SOFTWARE) return QL_ERR_CAPTURE_MODE;
    if (continuousBusy()) return QL_ERR_BUSY;
    if (!isIniPath(filePath)) return QL_ERR_FILE_EXTENSION;
    // Starting from the default block keeps the tag and zeroed reserved bytes in what gets stored.
    tagQuarrinLaserConfigurationParams block(QL_MAX_WIDTH, QL_MAX_HEIGHT, zDefaultMin, zDefaultMax);
    const int r = configuration->load(block, filePath);
    if (r != QL_SUCCESS) return r;
    // All or nothing: a value this model does not take is refused like one that does not read as a number,
    // before anything reaches the model or the camera.
    if (!settingsFit(block)) return QL_ERR_INI_INCOMPLETE;
    return applyWhole(block);
}

int QuarrinLaserModel::SaveUserSettingData(const std::string& filePath)
{
    // Any capture mode: the file gets the stored block, not what the full-frame view has set on the camera.
    if (continuousBusy()) return QL_ERR_BUSY;
    if (!isIniPath(filePath)) return QL_ERR_FILE_EXTENSION;
    tagQuarrinLaserConfigurationParams block;
    const int r = configuration->getConfigurationData(block, hCamera.load());
    if (r != QL_SUCCESS) return r;
    return configuration->save(block, filePath);
}
