// One image to one profile: capture, the model's extraction chain, geometry, filters, publish.
#include "QuarrinLaserModel.h"

int QuarrinLaserModel::CloudOutlierDetect(QuarrinLaserResult*, const int&, const float&) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::CloudFilter1(QuarrinLaserResult*, const int&) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::CloudFilter2(QuarrinLaserResult*, const int&) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::SingleRestruction(QuarrinLaserResult*, const int&) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::CameraOut(unsigned char*) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::Capture(unsigned char*) { return QL_ERR_CAPTURE_MODE; }
int QuarrinLaserModel::Restruction(QuarrinLaserResult*, unsigned char*, const int&) { return QL_ERR_CAPTURE_MODE; }
