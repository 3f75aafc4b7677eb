// Control of the simulated sensors for demos and tests. The laser SDK never calls these.
#ifndef QUARRIN_SIMULATED_CAMERA_CONTROL_H
#define QUARRIN_SIMULATED_CAMERA_CONTROL_H

#include "CameraApi.h"

#ifdef __cplusplus
extern "C" {
#endif

// How hard a simulated sensor's images are: one strength per effect, 1 = what a real sensor shows on
// machined metal and plastic, 0 = off, larger values (at most 10) exaggerate the effect.
typedef struct SimCameraEffects {
    double speckle;       // speckle tied to the surface, its contrast set by each material (0.1 .. 0.5)
    double materials;     // reflectance of each material (0.02 .. 0.95) and painted patterns; 0: plain grey
    double glints;        // specular glints of the laser on shiny surfaces
    double ghosts;        // mirror images of the line in shiny faces and in the floor (5 .. 50 % of the line)
    double translucency;  // light spreading below the surface of translucent material
    double defocus;       // line widening away from the laser's waist and the camera's focus
    double noise;         // shot, read and row noise, per-pixel gain and offset patterns
    double hotPixels;     // share of hot pixels
    double blooming;      // charge of saturated pixels spilling along the column
} SimCameraEffects;

// How far the camera the images are really taken with differs from the calibration stored in the device:
// added to the stored camera matrix (row-major), distortion (k1 k2 p1 p2 k3) and laser plane (a b c).
typedef struct SimCameraCalibrationError {
    double cameraMatrix[9];
    double distortion[5];
    double laserPlane[3];
} SimCameraCalibrationError;

// Description of one simulated device. Unset texts take defaults derived from the name. An effect strength
// of 0 takes the default (1) and a negative one switches the effect off; the calibration error is added to
// what the device stores (all 0: none).
typedef struct SimCameraDeviceSpec {
    char friendlyName[32];
    char ip[16];
    char mask[16];
    char gateway[16];
    int linkSpeed;       // register 0x670, default 1000
    int packetSize;      // register 0xD04, default 8164
    float temperature;   // degrees Celsius, default 45
    SimCameraEffects effects;
    SimCameraCalibrationError calibrationError;
} SimCameraDeviceSpec;

// Forget every device, injected fault and log entry, and build the registry anew
// (from QUARRIN_CAMERA_CONFIG, or the three built-in sensors): a power cycle of every device. Open handles
// become invalid; what a device persisted (user data, friendly name, persistent IP) is read back from
// QUARRIN_CAMERA_STATE_DIR as it is set at the time of the call.
QCAM_API int SimCameraReset(void);
// Registry with no device at all.
QCAM_API int SimCameraRemoveAllDevices(void);
// Adds a device (friendly name required, at most 32 characters, unique); it picks up its state file if one exists.
QCAM_API int SimCameraAddDevice(const SimCameraDeviceSpec* spec);
// A removed device that is open answers CAMERA_STATUS_DEVICE_LOST until its handle is closed.
QCAM_API int SimCameraRemoveDevice(const char* friendlyName);
QCAM_API int SimCameraDeviceCount(void);

// Device properties
QCAM_API int SimCameraSetTemperature(const char* friendlyName, float degrees);
// Register value for 0x670 / 0xD04; readable = 0 makes the read fail.
QCAM_API int SimCameraSetRegister(const char* friendlyName, uint32_t address, int value, int readable);
// readable = 0 makes CameraGigeGetIp fail for this device.
QCAM_API int SimCameraSetIpReadable(const char* friendlyName, int readable);
// Current (and persistent) IP settings of a device.
QCAM_API int SimCameraGetIp(const char* friendlyName, char* ip, char* mask, char* gateway, char* persistentIp);

// Fault injection: the next `count` calls of the camera call named `callName` (e.g. "CameraPlay")
// return `status` (count < 0: every call until cleared). callName NULL clears all faults.
QCAM_API int SimCameraFailCall(const char* callName, int status, int count);

// Image delivery: drop the next `count` frames of a device; immediateTimeout != 0 makes the
// waiting call return the time-out status at once instead of after its full wait.
QCAM_API int SimCameraDropImages(const char* friendlyName, int count, int immediateTimeout);
// Hardware trigger: fire one trigger now (exposes the trigger count's frames before returning;
// CAMERA_STATUS_NOT_SUPPORTED when the device is not open, playing and in hardware-trigger mode, as the
// trigger is then lost); rate in Hz of the internal trigger source (0 = off, at most 1000).
QCAM_API int SimCameraFireTrigger(const char* friendlyName);
QCAM_API int SimCameraSetTriggerRate(const char* friendlyName, double hz);

// State of an output line as last written with CameraSetIOState.
QCAM_API int SimCameraGetOutputLine(const char* friendlyName, int line, uint32_t* state);

// Laser power the image is rendered with, as the output lines set it (0 = off, 1, 2).
QCAM_API int SimCameraGetLaserPower(const char* friendlyName, double* power);

// Scene passed to the image generator: 0 = objects moving through the laser plane on a conveyor (default),
// 1 = the bare floor, 2 = a static tilted plane, 3 = one straight line, 4 = gauge blocks of known heights,
// 5 = a belt painted with dark and bright strips, 6 = a shiny part, 7 = an inside corner; other values are
// refused. The README tells each scene's contents.
QCAM_API int SimCameraSetScene(const char* friendlyName, int scene);
// Ground truth of the last frame delivered to the queue: per image column the line row (pixels of the image,
// 0 = top row), the 3-D point in the laser SDK's sensor frame (mm) and valid (0 where no line). Every array
// may be NULL; at most `capacity` entries are written; *columns = the image width (0 before any frame).
QCAM_API int SimCameraGetFrameTruth(const char* friendlyName, int capacity, double* row, double* x, double* y,
                                    double* z, unsigned char* valid, int* columns, uint32_t* frameIndex);

// Pixels of the last frame delivered to the queue (the frame the truth above belongs to), row by row: at
// most `capacity` bytes are written; *width and *height give its size (0 before any frame).
QCAM_API int SimCameraGetLastFrame(const char* friendlyName, int capacity, unsigned char* pixels, int* width,
                                   int* height, uint32_t* frameIndex);

// Effect strengths of a device's images from its next frame on (NULL: the defaults, all 1). Each strength
// must lie in 0 .. 10; otherwise CAMERA_STATUS_PARAMETER_OUT_OF_BOUND and nothing changes.
QCAM_API int SimCameraSetEffects(const char* friendlyName, const SimCameraEffects* effects);
QCAM_API int SimCameraGetEffects(const char* friendlyName, SimCameraEffects* effects);

// The camera the images are really taken with differs from the stored calibration by `error` (NULL: none)
// from the next frame on. Values must be finite, the camera-matrix ones within +-1000 px, the distortion ones
// within +-1, plane a within +-1000 mm, b and c within +-10; otherwise CAMERA_STATUS_PARAMETER_OUT_OF_BOUND.
// An error that leaves no usable camera (focal length or plane a not positive, c = 0) is not applied.
QCAM_API int SimCameraSetCalibrationError(const char* friendlyName, const SimCameraCalibrationError* error);

// Moves the moving scenes on by `frames` frame steps without exposing an image (the conveyor runs while the
// camera waits), so a test can look at any part of the motion.
QCAM_API int SimCameraAdvanceScene(const char* friendlyName, uint32_t frames);

// Ambiguity flags of the last frame's truth, per image column (bits: 1 steep, 2 corner, 4 limb, 8 end of the
// line, 16 several lines: light of another line, a reflection or glare within 20 rows of the line above 2 % of
// the line's light, or a light brighter than the line anywhere in the column; 32 light from below a translucent
// surface moves the centre of the line's light, over the rows above a tenth of its peak, by more than 0.05 px;
// 0 = a clean column). At most `capacity` entries are written; *columns = the image width.
// In a region, 16 and 32 tell what a line finder given the region's image sees: they are judged from the
// region's rows only (other light counts where it lies inside them, "anywhere in the column" means anywhere in
// the image column), and a column whose line lies outside the region has neither. An edge of the region on the
// sensor's edge cuts nothing, so a full frame's flags are those of the region of all rows.
QCAM_API int SimCameraGetFrameTruthFlags(const char* friendlyName, int capacity, unsigned char* flags, int* columns);

// Other lines of the last frame's truth: per image column SIM_CAMERA_TRUTH_OTHER_LINES rows (pixels of the
// image) of the other lines and reflections that bring light into the column, strongest first, NaN where there
// is none; in a region, only those lying inside its rows. `rows` holds `capacity` columns (capacity x
// SIM_CAMERA_TRUTH_OTHER_LINES values); *columns = the image width.
#define SIM_CAMERA_TRUTH_OTHER_LINES 3
QCAM_API int SimCameraGetFrameTruthOtherLines(const char* friendlyName, int capacity, double* rows, int* columns);

// Call log: one line per camera call, "Name(arg, arg, ...)"; text is NUL-terminated and cut to size.
// Returns the number of bytes the whole log needs (without NUL).
QCAM_API int SimCameraGetCallLog(char* text, int size);
QCAM_API int SimCameraClearCallLog(void);

// Delivery rate. With the limit on, a frame is readable no earlier than its exposure time plus the transfer
// of its width x height bytes over a gigabit link (115 MB/s of payload) after the trigger that started it
// (about 21 ms for a full frame at 1 ms, 5 ms for 1920 x 256), and a trigger (software, hardware or the
// internal source) that arrives while the sensor is still exposing or transferring is lost, as on the
// device: SimCameraFireTrigger then answers CAMERA_STATUS_NOT_SUPPORTED. A frame dropped with an immediate
// time-out frees the sensor at once. The limit is on unless QUARRIN_CAMERA_RATE_LIMIT is 0, off, false or
// no when the registry is built (first use, SimCameraReset); enabled = 0 lifts it for every device until
// the next reset (benchmarks of the SDK).
QCAM_API int SimCameraSetRateLimit(int enabled);
// Triggers since the device powered up: accepted ones started an exposure, lost ones came while it was
// busy. Either pointer may be NULL.
QCAM_API int SimCameraGetTriggerCounts(const char* friendlyName, uint64_t* accepted, uint64_t* lost);
// A sensor draws its images on threads of its own while it streams. How long that takes is no part of the
// sensor's timing: a frame sent by the end of an image wait is delivered, if need be once it is drawn. While
// its settings hold still it draws the next images before their triggers; a trigger that finds several
// frames still undrawn waits for them. Images drawn ahead, and how many of them were delivered because the
// exposure matched them. Either pointer may be NULL.
QCAM_API int SimCameraGetDrawAheadCounts(const char* friendlyName, uint64_t* drawn, uint64_t* used);

#ifdef __cplusplus
}
#endif

#endif
