/*
 * Builds a simulated sensor's factory calibration from its model family, stores it as a byte block
 * in user-data memory, and reads it back. readCalibration screens the primary block, then the
 * backup, with calibrationBlockValid. The camera-model functions run pixel to normalised ray
 * (undistortPixel), ray to laser-plane point (intersectLaserPlane) and camera frame to sensor
 * frame (sensorPose, cameraToSensor); distortNormalised goes the other way.
 */
#include "FactoryCalibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qcam {

namespace {

struct Family {
    double zMin, zMax;   // default working range of the family, mm
    double focal;        // px
    double planeSlope;   // c of the laser plane: triangulation angle
};

// Indexed by sensorFamily's result, so the order XJ, XK, XL must match its 0, 1, 2.
const Family kFamilies[3] = {
    {140.0, 270.0, 2400.0, 2.0},   // XJ
    {300.0, 700.0, 2410.0, 2.5},   // XK
    {500.0, 3000.0, 2395.0, 3.0},  // XL
};

void putDouble(unsigned char* p, double v) { std::memcpy(p, &v, sizeof v); } // x86-64: little-endian

double getDouble(const unsigned char* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

int sensorFamily(const std::string& name) {
    // Names shorter than 7 characters or not starting with R07 have no family; otherwise
    // characters 5 and 6 decide, e.g. "R07abXK" gives 1.
    if (name.size() < 7 || name.compare(0, 3, "R07") != 0) return -1;
    const std::string m = name.substr(5, 2);
    if (m == "XK") return 1;
    if (m == "XL") return 2;
    if (m == "XJ") return 0;
    return -1;
}

Calibration factoryCalibration(const std::string& friendlyName) {
    int family = sensorFamily(friendlyName);
    if (family < 0) family = 0;
    const Family& f = kFamilies[family];
    Calibration c{};
    // Slightly unequal focal lengths and an off-centre principal point, as a real calibration gives.
    c.cameraMatrix[0] = f.focal + 0.537;
    c.cameraMatrix[2] = 959.3712;
    c.cameraMatrix[4] = f.focal - 0.291;
    c.cameraMatrix[5] = 601.8246;
    c.cameraMatrix[8] = 1.0;
    c.distortion[0] = -0.0812;
    c.distortion[1] = 0.1534;
    c.distortion[2] = 0.00041;
    c.distortion[3] = -0.00027;
    c.distortion[4] = -0.0437;
    // A point on the optical axis at sensor depth zMid lies at Zc = zMid / cos(theta), theta being the
    // angle the sensor pose turns the camera frame by; choose a so that this point is on the plane.
    const double b = 0.0021;
    const double cc = f.planeSlope;
    const double s = std::sqrt(1.0 + b * b + cc * cc);
    const double zMid = 0.5 * (f.zMin + f.zMax);
    // On the optical axis intersectLaserPlane returns Zc = a; for XJ, zMid = 205 and s ≈ 2.2361,
    // so a ≈ 229.2 mm = 205 / cos(theta), with cos(theta) = c / s.
    c.laserPlane[0] = zMid * s / cc;
    c.laserPlane[1] = b;
    c.laserPlane[2] = cc;
    return c;
}

void writeCalibrationBlock(const Calibration& c, const char* dateText, unsigned char* block) {
    // Zeroing first leaves bytes 136..799 zero and ends the 32-byte date field in NUL, since
    // strncpy copies at most 31 characters and does not terminate longer text.
    std::memset(block, 0, kCalibrationBytes);
    for (int i = 0; i < 9; ++i) putDouble(block + 8 * i, c.cameraMatrix[i]);
    for (int i = 0; i < 5; ++i) putDouble(block + 72 + 8 * i, c.distortion[i]);
    for (int i = 0; i < 3; ++i) putDouble(block + 112 + 8 * i, c.laserPlane[i]);
    if (dateText) std::strncpy(reinterpret_cast<char*>(block + kCalibrationDateOffset), dateText, 31);
}

bool calibrationBlockValid(const unsigned char* bytes, int doubles) {
    bool someValue = false;
    for (int i = 0; i < doubles; ++i) {
        const double v = getDouble(bytes + 8 * i);
        if (!(std::fabs(v) <= 999999.0)) return false; // also NaN and infinity
        if (std::fabs(v) >= 1e-9) someValue = true;
    }
    // A block whose every value is below 1e-9 in magnitude, such as erased memory, is rejected.
    return someValue;
}

bool readCalibration(const unsigned char* userData, int size, Calibration* out) {
    const unsigned char* block = nullptr;
    // The primary block is checked over its first 100 doubles (800 bytes) and needs size >= 832;
    // the backup over 104 doubles and needs size >= 17216. When neither passes, *out is left
    // untouched.
    if (size >= kCalibrationBytes && calibrationBlockValid(userData, 100)) {
        block = userData;
    } else if (size >= kBackupOffset + kCalibrationBytes && calibrationBlockValid(userData + kBackupOffset, 104)) {
        block = userData + kBackupOffset;
    }
    if (!block) return false;
    for (int i = 0; i < 9; ++i) out->cameraMatrix[i] = getDouble(block + 8 * i);
    for (int i = 0; i < 5; ++i) out->distortion[i] = getDouble(block + 72 + 8 * i);
    for (int i = 0; i < 3; ++i) out->laserPlane[i] = getDouble(block + 112 + 8 * i);
    return true;
}

void distortNormalised(const Calibration& c, double x, double y, double* u, double* v) {
    const double k1 = c.distortion[0], k2 = c.distortion[1], p1 = c.distortion[2], p2 = c.distortion[3],
                 k3 = c.distortion[4];
    const double r2 = x * x + y * y;
    // Radial factor in r^2 plus tangential p1, p2 terms; the skew entry cameraMatrix[1] is not
    // used. At x = y = 0 the result is (cx, cy).
    const double radial = 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
    const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
    *u = xd * c.cameraMatrix[0] + c.cameraMatrix[2];
    *v = yd * c.cameraMatrix[4] + c.cameraMatrix[5];
}

void undistortPixel(const Calibration& c, double u, double v, double* xn, double* yn) {
    const double k1 = c.distortion[0], k2 = c.distortion[1], p1 = c.distortion[2], p2 = c.distortion[3],
                 k3 = c.distortion[4];
    // These remove only the pinhole step; the loop solves x = (x0 - tangential(x)) / radial(x),
    // inverting distortNormalised, for at most 50 rounds.
    const double x0 = (u - c.cameraMatrix[2]) / c.cameraMatrix[0];
    const double y0 = (v - c.cameraMatrix[5]) / c.cameraMatrix[4];
    double x = x0, y = y0;
    // Fixed-point iteration; converges to well below 1e-9 px for distortion this mild.
    for (int i = 0; i < 50; ++i) {
        const double r2 = x * x + y * y;
        const double icdist = 1.0 / (1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2);
        const double dx = 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
        const double dy = p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
        const double nx = (x0 - dx) * icdist, ny = (y0 - dy) * icdist;
        const bool settled = std::fabs(nx - x) < 1e-15 && std::fabs(ny - y) < 1e-15;
        x = nx;
        y = ny;
        if (settled) break;
    }
    *xn = x;
    *yn = y;
}

bool intersectLaserPlane(const Calibration& c, double xn, double yn, double* xc, double* yc, double* zc) {
    // Putting (xn z, yn z, z) into Zc = a + b Xc + c Yc gives z (1 - b xn - c yn) = a; the negated
    // test also rejects a NaN denominator.
    const double den = 1.0 - c.laserPlane[1] * xn - c.laserPlane[2] * yn;
    if (!(std::fabs(den) > 1e-12)) return false;
    const double z = c.laserPlane[0] / den;
    if (!(z > 0.0)) return false;
    *xc = xn * z;
    *yc = yn * z;
    *zc = z;
    return true;
}

void sensorPose(const Calibration& c, double r[9], double t[3]) {
    const double a = c.laserPlane[0], b = c.laserPlane[1], cc = c.laserPlane[2];
    double s = std::sqrt(1.0 + b * b + cc * cc);
    // The normal of b X + c Y - Z + a = 0 is (b, c, -1); the sign of s makes its Y component c / s
    // positive, so theta stays below 90 degrees.
    if (cc < 0.0) s = -s;
    const double vp[3] = {b / s, cc / s, -1.0 / s};
    // Axis vp x (0,1,0), angle between the normal and Y: Rodrigues turns the normal into Y.
    double k[3] = {-vp[2], 0.0, vp[0]};
    const double kn = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    k[0] /= kn;
    k[2] /= kn;
    const double theta = std::acos(std::min(1.0, std::max(-1.0, vp[1])));
    const double ct = std::cos(theta), st = std::sin(theta), vt = 1.0 - ct;
    const double w[9] = {0.0, -k[2], k[1], k[2], 0.0, -k[0], -k[1], k[0], 0.0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = (i == j ? ct : 0.0) + st * w[3 * i + j] + vt * k[i] * k[j];
    // Translation only along Y, so every laser-plane point gets the same sensor Y.
    t[0] = 0.0;
    t[1] = a / cc;
    t[2] = 0.0;
}

void cameraToSensor(const double r[9], const double t[3], const double pc[3], double ps[3]) {
    for (int i = 0; i < 3; ++i) ps[i] = r[3 * i] * pc[0] + r[3 * i + 1] * pc[1] + r[3 * i + 2] * pc[2] + t[i];
}

} // namespace qcam
