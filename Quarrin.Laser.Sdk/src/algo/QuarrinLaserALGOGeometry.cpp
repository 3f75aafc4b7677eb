// Undistortion, laser-plane intersection and sensor pose. Nothing here may throw: the callers are
// reconstruction threads and the exported filters.
#include "QuarrinLaserALGO.h"

#include "Matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

bool finite3(const tagQuarrinLaserPoint3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

void QuarrinLaserALGO::undistortPoints2(const tagCalibrationInfo* calibration,
                                        std::vector<tagQuarrinLaserPoint2d>& points)
{
    if (!calibration) return;
    const double fx = calibration->cameraMatrix[0], cx = calibration->cameraMatrix[2];
    const double fy = calibration->cameraMatrix[4], cy = calibration->cameraMatrix[5];
    const double k1 = calibration->distCoeffs[0], k2 = calibration->distCoeffs[1];
    const double p1 = calibration->distCoeffs[2], p2 = calibration->distCoeffs[3];
    const double k3 = calibration->distCoeffs[4];
    // Without a focal length there is no undistortion to do: the points stay as found.
    if (fx == 0.0 || fy == 0.0) return;
    for (tagQuarrinLaserPoint2d& pt : points) {
        const double x0 = (pt.x - cx) / fx;
        const double y0 = (pt.y - cy) / fy;
        double x = x0, y = y0;
        // A fixed count keeps the result identical from frame to frame and machine to machine.
        for (int it = 0; it < 5; it++) {
            const double r2 = x * x + y * y;
            const double r4 = r2 * r2;
            const double r6 = r4 * r2;
            const double radial = 1.0 + k1 * r2 + k2 * r4 + k3 * r6;
            if (radial == 0.0) break; // the lens model has no inverse here: keep the last estimate
            const double icdist = 1.0 / radial;
            const double dx = 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
            const double dy = p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
            const double nx = (x0 - dx) * icdist;
            const double ny = (y0 - dy) * icdist;
            x = nx;
            y = ny;
        }
        pt.x = x * fx + cx;
        pt.y = y * fy + cy;
    }
}

void QuarrinLaserALGO::Cal3DPoint1(const bool* valid, const tagCalibrationInfo* calibration,
                                   const std::vector<tagQuarrinLaserPoint2d>& points,
                                   std::vector<tagQuarrinLaserPoint3d>& out)
{
    out.clear();
    if (roi_.w <= 0) return;
    const size_t w = static_cast<size_t>(roi_.w);
    out.reserve(w);
    if (!valid || !calibration) {
        out.resize(w);
        return;
    }
    const tagCalibrationInfo& cal = *calibration;
    const double fx = cal.cameraMatrix[0], cx = cal.cameraMatrix[2];
    const double fy = cal.cameraMatrix[4], cy = cal.cameraMatrix[5];
    const double a = cal.laserPlane[0], b = cal.laserPlane[1], c = cal.laserPlane[2];
    const double* R = cal.Ra;
    const double* T = cal.Ta;
    const double upper = static_cast<double>(static_cast<long long>(roi_.x) + roi_.w) - 0.5;
    // No focal length, no viewing rays: every column is without a point.
    const bool rays = fx != 0.0 && fy != 0.0;
    for (size_t i = 0; i < w; i++) {
        tagQuarrinLaserPoint3d p;
        if (rays && valid[i] && i < points.size()) {
            const double u = points[i].x, v = points[i].y;
            const double xp = (u - cx) / fx;
            const double yp = (v - cy) / fy;
            const double along = 1.0 - b * xp - c * yp;
            // along == 0: the ray runs parallel to the laser plane.
            if (u > -0.5 && u < upper && along != 0.0) {
                const double Zc = a / along;
                const double Xc = xp * Zc;
                const double Yc = yp * Zc;
                const tagQuarrinLaserPoint3d q(R[0] * Xc + R[1] * Yc + R[2] * Zc + T[0],
                                               R[3] * Xc + R[4] * Yc + R[5] * Zc + T[1],
                                               R[6] * Xc + R[7] * Yc + R[8] * Zc + T[2]);
                // A ray parallel to the plane (or a NaN row) gives no point rather than one at infinity.
                if (finite3(q)) p = q;
            }
        }
        out.push_back(p);
    }
}

void QuarrinLaserALGO::CalRT(const double* plane, double* RT)
{
    if (!RT) return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // c = 0 puts the sensor origin at infinity (Ta = a / c): report a non-finite pose.
    if (!plane || !std::isfinite(plane[0]) || !std::isfinite(plane[1]) || !std::isfinite(plane[2]) ||
        plane[2] == 0.0) {
        std::fill(RT, RT + 12, nan);
        return;
    }
    const double a = plane[0], b = plane[1], c = plane[2];
    try {
        double s = std::sqrt(1.0 + b * b + c * c);
        if (c < 0) s = -s;
        const double vp[3] = {b / s, c / s, -1.0 / s};
        const double vy[3] = {0.0, 1.0, 0.0};
        const Matrix Vp(3, 1, vp);
        const Matrix Vy(3, 1, vy);
        Matrix v_axis = Matrix::cross(Vp, Vy);
        const double theata_to_z = std::acos(std::min(1.0, std::max(-1.0, Vp.data[1][0])));
        Matrix Ra = Matrix::eye(3);
        // Normal already along Y: no rotation, and no axis to normalise.
        if (theata_to_z > 1e-12) {
            v_axis = (v_axis / v_axis.l2norm()) * theata_to_z;
            const double theta = v_axis.l2norm();
            v_axis = v_axis / theta;
            const double kx = v_axis.data[0][0], ky = v_axis.data[1][0], kz = v_axis.data[2][0];
            const double om[9] = {0.0, -kz, ky, kz, 0.0, -kx, -ky, kx, 0.0};
            const Matrix omegav(3, 3, om);
            Ra = Matrix::eye(3) * std::cos(theta) + omegav * std::sin(theta) +
                 (v_axis * ~v_axis) * (1.0 - std::cos(theta));
        }
        Ra.getData(RT);
        RT[9] = 0.0;
        RT[10] = a / c;
        RT[11] = 0.0;
    } catch (...) {
        std::fill(RT, RT + 12, nan);
    }
}

bool QuarrinLaserALGO::IsPoseFinite(const double* RT)
{
    if (!RT) return false;
    for (int i = 0; i < 12; i++)
        if (!std::isfinite(RT[i])) return false;
    return true;
}
