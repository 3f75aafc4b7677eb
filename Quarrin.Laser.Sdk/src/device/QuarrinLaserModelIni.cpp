// INI parameter files of the sensor's stored settings.
#include "QuarrinLaserModel.h"

int QuarrinLaserModel::LoadUserSettingData(const std::string&) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::SaveUserSettingData(const std::string&) { return QL_ERR_CAPTURE_MODE; }
