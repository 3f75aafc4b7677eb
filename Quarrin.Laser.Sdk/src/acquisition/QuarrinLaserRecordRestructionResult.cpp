#include "QuarrinLaserRecordRestructionResult.h"

#include "QuarrinLaserDefine.h"

int QuarrinLaserRecordRestructionResult::setRecord(const std::string& filePath, const int& flag, const float& para)
{
    (void)filePath;
    (void)para;
    if (flag < 0 || flag > 2) return QL_ERR_ARGUMENT;
    if (flag != 0) return QL_ERR_CAPTURE_MODE;
    return QL_SUCCESS;
}
