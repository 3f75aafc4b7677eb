#include "QuarrinLaserALGO.h"

QuarrinLaserALGO::QuarrinLaserALGO(const tagROIInfo* roi) { SetROIInfo(roi); }

QuarrinLaserALGO::~QuarrinLaserALGO() = default;

void QuarrinLaserALGO::SetROIInfo(const tagROIInfo* roi)
{
    if (roi) roi_ = *roi;
}
