// Point-cloud and gray-image files of a result.
#include "device/QuarrinLaserModel.h"

#include "io/QuarrinLaserSaveRestructionResult.h"

int QuarrinLaserModel::Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag)
{
    // flag passes unchanged to the cloud saver, which does all the writing.
    return QuarrinLaserRestructionResultToCloud::save(filePath, result, flag);
}

int QuarrinLaserModel::SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result)
{
    // The camera handle, read at call time, goes to the gray saver with the result.
    return QuarrinLaserRestructionResultToGray::save(hCamera.load(), filePath, result);
}
