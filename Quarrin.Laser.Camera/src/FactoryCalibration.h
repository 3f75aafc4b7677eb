// Calibration a simulated sensor leaves the factory with, the layout of the calibration block in its
// user-data memory, and the camera model (pinhole + distortion + laser plane) that images are rendered with.
#ifndef QUARRIN_FACTORY_CALIBRATION_H
#define QUARRIN_FACTORY_CALIBRATION_H

#include <string>

namespace qcam {

// User-data memory map of the sensor.
constexpr int kCalibrationOffset = 0;
constexpr int kCalibrationBytes = 832;
constexpr int kConfigurationOffset = 832;
constexpr int kConfigurationBytes = 104;
constexpr int kBackupOffset = 16384;
constexpr int kCalibrationDateOffset = 800;

struct Calibration {
    double cameraMatrix[9];  // fx 0 cx / 0 fy cy / 0 0 1, row-major
    double distortion[5];    // k1 k2 p1 p2 k3
    double laserPlane[3];    // a b c with Zc = a + b Xc + c Yc (camera frame, mm)
};

// Sensor family from a friendly name ("R07..XJ.." etc.): 0 = XJ, 1 = XK, 2 = XL; -1 for other names.
int sensorFamily(const std::string& friendlyName);

// Factory calibration of a sensor: a plausible 1920x1200 camera and a laser plane that puts a floor in the
// middle of the family's working range near the middle rows of the image.
Calibration factoryCalibration(const std::string& friendlyName);

// Writes an 832-byte calibration block (values little-endian at 0..135, zeros, date text at 800).
void writeCalibrationBlock(const Calibration& calibration, const char* dateText, unsigned char* block);

// Validity of a block image of n doubles: no NaN or infinity, no magnitude above 999999, not all below 1e-9.
bool calibrationBlockValid(const unsigned char* bytes, int doubles);

// Calibration from user-data memory: the primary block when valid, else the backup; false when neither is.
bool readCalibration(const unsigned char* userData, int size, Calibration* out);

// Camera model. (u, v) are full-frame pixel coordinates of the calibrated image, (xn, yn) normalised coordinates.
void distortNormalised(const Calibration& c, double xn, double yn, double* u, double* v);
void undistortPixel(const Calibration& c, double u, double v, double* xn, double* yn);
// Ray through (xn, yn) meets the laser plane; false when the ray runs parallel to it or behind the camera.
bool intersectLaserPlane(const Calibration& c, double xn, double yn, double* xc, double* yc, double* zc);
// Camera frame to the sensor frame whose Y axis is the laser plane's normal (the profile lies in X and Z).
void sensorPose(const Calibration& c, double rotation[9], double translation[3]);
void cameraToSensor(const double rotation[9], const double translation[3], const double pc[3], double ps[3]);

} // namespace qcam

#endif
