// Line extraction, sensor geometry and profile filters. Computation on caller buffers only:
// no device access, no threads, no locks.
#ifndef QUARRIN_LASER_ALGO_H
#define QUARRIN_LASER_ALGO_H

#include "QuarrinLaserDefine.h"

#include <cstdint>
#include <vector>

class QuarrinLaserALGO {
public:
    explicit QuarrinLaserALGO(const tagROIInfo* roi);
    ~QuarrinLaserALGO();

    void SetROIInfo(const tagROIInfo* roi);
    const tagROIInfo& GetROIInfo() const { return roi_; }

    // ---- image preparation, line centres, run screening, labelling ----

    // ---- end of image preparation, line centres, run screening, labelling ----


    // ---- undistortion, laser-plane intersection, pose, profile filters, downsampling ----

    // ---- end of undistortion, laser-plane intersection, pose, profile filters, downsampling ----

private:
    tagROIInfo roi_;

    // ---- private state of image preparation and extraction ----

    // ---- end of private state of image preparation and extraction ----
};

#endif
