// Point-cloud and gray-image files of a result.
#include "QuarrinLaserModel.h"

#include "PathExtension.h"
#include "QuarrinLaserSaveRestructionResult.h"

int QuarrinLaserModel::Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag)
{
    const std::string ext = pathExtension(filePath);
    if (ext == "ply") return QuarrinLaserRestructionResultToCloud::savePly(filePath, result, flag);
    if (ext == "pcd") return QuarrinLaserRestructionResultToCloud::savePcd(filePath, result, flag);
    if (ext == "txt") return QuarrinLaserRestructionResultToCloud::saveTxt(filePath, result, flag);
    return QL_ERR_FILE_EXTENSION;
}

int QuarrinLaserModel::SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result)
{
    return QuarrinLaserRestructionResultToGray::save(hCamera.load(), filePath, result);
}
