// Point-cloud and gray-image files of a result.
#include "QuarrinLaserModel.h"

int QuarrinLaserModel::Save3DCloud(const std::string&, QuarrinLaserResult*, const int&) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::SaveGrayMap(const std::string&, QuarrinLaserResult*) { return QL_ERR_CAPTURE_MODE; }
