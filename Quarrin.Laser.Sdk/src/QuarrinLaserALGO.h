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

    // Replaces every point (valid or not) by its undistorted pixel position.
    void undistortPoints2(const tagCalibrationInfo* calibration, std::vector<tagQuarrinLaserPoint2d>& points);
    // Refills out with one sensor-frame point per ROI column; (0, 0, 0) where there is none.
    // valid is read only. Never throws.
    void Cal3DPoint1(const bool* valid, const tagCalibrationInfo* calibration,
                     const std::vector<tagQuarrinLaserPoint2d>& points, std::vector<tagQuarrinLaserPoint3d>& out);
    // Sensor pose from the laser plane (a, b, c): RT[0..8] = Ra row by row, RT[9..11] = Ta.
    // A degenerate plane yields a non-finite pose; check it with IsPoseFinite. Never throws.
    void CalRT(const double* plane, double* RT);
    // False when any of the 12 pose values is not finite: the calibration cannot be used.
    static bool IsPoseFinite(const double* RT);

    // Profile filters on the first w entries (w = ROI width); present points have x != 0.
    void Outlierdetect(std::vector<tagQuarrinLaserPoint3d>& points, int window, float threshold);
    void Outlierdetect2(std::vector<tagQuarrinLaserPoint3d>& points, int window, float threshold);
    void medianfilter(std::vector<tagQuarrinLaserPoint3d>& points, int window);
    void medianfilter2(std::vector<tagQuarrinLaserPoint3d>& points, int window);
    void Gaussianfilter(std::vector<tagQuarrinLaserPoint3d>& points, int window);
    // Resamples onto an X grid of step rate; out gets the means (then zeros up to w) and kept their count,
    // or the present points packed when resampling does not apply.
    void Downsample(std::vector<tagQuarrinLaserPoint3d> points, std::vector<tagQuarrinLaserPoint3d>& out,
                    float rate, int& kept);


    // ---- end of undistortion, laser-plane intersection, pose, profile filters, downsampling ----

private:
    tagROIInfo roi_;

    // ---- private state of image preparation and extraction ----

    // ---- end of private state of image preparation and extraction ----
};

#endif
