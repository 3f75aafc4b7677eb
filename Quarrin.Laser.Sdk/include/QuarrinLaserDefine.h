// Records, result codes and capture modes shared by the SDK, the desktop application and the .NET binding.
// Records that cross the library boundary keep natural alignment and fixed field order.
#ifndef QUARRIN_LASER_DEFINE_H
#define QUARRIN_LASER_DEFINE_H

#include <cstddef>
#include <cstdint>

// One profile. Non-owning: the arrays belong to a QuarrinLaserResultBuffers or to the caller.
struct QuarrinLaserResult {
    float* pointx;
    float* pointy;
    float* pointz;
    unsigned char* mask;
    int* posx;
    int* posy;
    unsigned char* GraySrcMap;
    int nPointNum;
    int nFrameNum;
    int iWidth;
    int iHeight;
};

// One device-list entry.
struct QuarrinLaserCameraInfo {
    char CameraName[32];
    char Address[32];
    uint32_t uInstance;
};

struct QuarrinLaserImageResolution {
    int width;
    int height;
};

struct tagROIInfo {
    int x;
    int y;
    int w;
    int h;
    tagROIInfo(int x_ = 0, int y_ = 0, int w_ = 1920, int h_ = 1200) : x(x_), y(y_), w(w_), h(h_) {}
};

struct tagCalibrationInfo {
    double cameraMatrix[9];
    double distCoeffs[5];
    double laserPlane[3];
    double Ra[9];
    double Ta[3];
};

struct tagQuarrinLaserPoint2d {
    double x;
    double y;
    tagQuarrinLaserPoint2d(double x_ = 0.0, double y_ = 0.0) : x(x_), y(y_) {}
};

struct tagQuarrinLaserPoint3d {
    double x;
    double y;
    double z;
    tagQuarrinLaserPoint3d(double x_ = 0.0, double y_ = 0.0, double z_ = 0.0) : x(x_), y(y_), z(z_) {}
};

struct tagQuarrinLaserPoint2i {
    int32_t x;
    int32_t y;
    tagQuarrinLaserPoint2i(int32_t x_ = 0, int32_t y_ = 0) : x(x_), y(y_) {}
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(QuarrinLaserResult) == 72, "QuarrinLaserResult layout");
static_assert(offsetof(QuarrinLaserResult, GraySrcMap) == 48, "QuarrinLaserResult layout");
static_assert(offsetof(QuarrinLaserResult, nPointNum) == 56, "QuarrinLaserResult layout");
static_assert(offsetof(QuarrinLaserResult, iHeight) == 68, "QuarrinLaserResult layout");
static_assert(sizeof(QuarrinLaserCameraInfo) == 68, "QuarrinLaserCameraInfo layout");
static_assert(offsetof(QuarrinLaserCameraInfo, Address) == 32, "QuarrinLaserCameraInfo layout");
static_assert(offsetof(QuarrinLaserCameraInfo, uInstance) == 64, "QuarrinLaserCameraInfo layout");
#endif
static_assert(sizeof(QuarrinLaserImageResolution) == 8, "QuarrinLaserImageResolution layout");
static_assert(sizeof(tagROIInfo) == 16, "tagROIInfo layout");
static_assert(sizeof(tagCalibrationInfo) == 29 * sizeof(double), "tagCalibrationInfo layout");

// Result codes. Any other non-zero value is a camera status passed through unchanged.
enum QuarrinLaserResultCode : int {
    QL_SUCCESS = 0,
    QL_ERR_NO_DEVICE = -100,       // no sensor connected, index out of range, or name not in the list
    QL_ERR_UNKNOWN_MODEL = -104,   // friendly name of no known sensor model
    QL_ERR_NO_JUMBO_FRAME = -105,  // stream packet size reads 1400
    QL_ERR_LINK_SPEED = -106,      // link speed reads neither 1000 nor 0
    QL_ERR_NO_IMAGE = -108,        // no image within 2000 ms
    QL_ERR_TIMEOUT = -111,         // time-out waiting for a continuous result
    QL_ERR_FILE_OPEN = -112,       // file cannot be opened for writing
    QL_ERR_FILE_EXTENSION = -113,  // unsupported file extension
    QL_ERR_ARGUMENT = -114,        // argument out of range
    QL_ERR_BUSY = -115,            // an acquisition thread is running
    QL_ERR_CAPTURE_MODE = -116,    // not allowed in the current capture mode
    QL_ERR_TEMPERATURE = -123,     // device temperature above 70 degrees
    QL_ERR_INI_READ = -124,        // INI file cannot be read
    QL_ERR_INI_INCOMPLETE = -125,  // INI file incomplete
    QL_ERR_CALIBRATION = -129,     // calibration block invalid in both copies
};

// Capture modes (SetCaptureMode).
enum QuarrinLaserCaptureMode : int {
    QL_CAPTURE_IDLE = 0,       // raw images on request
    QL_CAPTURE_SOFTWARE = 1,   // software-triggered reconstruction, single or continuous
    QL_CAPTURE_HARDWARE = 2,   // hardware-triggered reconstruction into the result ring
    QL_CAPTURE_FULL_FRAME = 3, // raw full-frame view, 50 ms exposure
};

// Largest image and device list
constexpr int QL_MAX_WIDTH = 1920;
constexpr int QL_MAX_HEIGHT = 1200;
constexpr int QL_MAX_DEVICES = 10;

#endif
