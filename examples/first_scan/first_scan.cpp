// First steps with the laser line sensor SDK: version and the sensors on the network, then connect to the
// first one (or the one whose list index is given), switch the laser on, take one profile, print what it
// holds and save it as a point cloud and a gray image.
//
//   first_scan [index] [folder]      folder defaults to ./first_scan_output
//   first_scan --help
#include "CameraApi.h"
#include "QuarrinLaser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char kUsage[] = "usage: first_scan [index] [folder]\n";

const char kHelp[] =
    "usage: first_scan [index] [folder]\n"
    "       first_scan --help\n"
    "\n"
    "First steps with a laser line sensor: prints the SDK version and the sensors found, connects to one,\n"
    "switches its laser on, takes one profile, prints its point count and Z range, saves it and disconnects.\n"
    "\n"
    "Arguments:\n"
    "  index    the sensor's number in the printed list (default 0)\n"
    "  folder   where the profile is saved, created when missing (default first_scan_output)\n"
    "\n"
    "Files written:\n"
    "  folder/profile.pcd   the profile's valid points as a point cloud (PCD, ASCII)\n"
    "  folder/profile.png   the profile's gray image\n"
    "  the sensors' state folder: the simulated sensors keep their memory and network settings there\n"
    "\n"
    "Environment (simulated sensors):\n"
    "  QUARRIN_CAMERA_CONFIG      an INI file listing the devices instead of the three built-in ones\n"
    "  QUARRIN_CAMERA_STATE_DIR   the sensors' state folder (default $XDG_STATE_HOME/quarrin-camera,\n"
    "                             or ~/.local/state/quarrin-camera)\n"
    "  QUARRIN_CAMERA_RATE_LIMIT  0 lifts the gigabit link's frame-rate limit\n"
    "\n"
    "Exit status: 0 when the profile was saved and the sensor disconnected, 1 when a step failed (the result\n"
    "code is printed with its meaning), 2 for bad arguments.\n";

// A list index is a decimal number and nothing else: "abc" or "1x" must not quietly mean sensor 0 or 1.
bool parseIndex(const char* text, int& index)
{
    // Only a string that starts with a digit is accepted. This keeps strtol from skipping leading
    // spaces or taking a sign, and an empty string fails here on its terminating NUL.
    if (text[0] < '0' || text[0] > '9') return false;
    // errno is cleared so that ERANGE afterwards can only come from this strtol call.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Every character must be used: "1x" leaves end on 'x' and is refused, while "007" gives 7.
    // The INT_MAX check matters where long is wider than int, since the value is narrowed on the
    // next line.
    if (*end != '\0' || errno == ERANGE || value > INT_MAX) return false;
    index = static_cast<int>(value);
    return true;
}

// What a result code means: the SDK's own codes (QuarrinLaserDefine.h) and the camera statuses it passes
// through (CameraApi.h).
const char* meaning(int rc)
{
    // Any code not listed here, including 0, falls to "unknown code", so the printed text never
    // comes back null.
    switch (rc) {
    case QL_ERR_NO_DEVICE: return "no sensor connected, or the index is not in the list";
    case QL_ERR_UNKNOWN_MODEL: return "the friendly name is of no known sensor model";
    case QL_ERR_NO_JUMBO_FRAME: return "the network card does not take jumbo frames (packet size 1400)";
    case QL_ERR_LINK_SPEED: return "the link is not gigabit";
    case QL_ERR_NO_IMAGE: return "no image within 2000 ms";
    case QL_ERR_TIMEOUT: return "time-out waiting for a result";
    case QL_ERR_FILE_OPEN: return "the file cannot be written";
    case QL_ERR_FILE_EXTENSION: return "unsupported file extension";
    case QL_ERR_ARGUMENT: return "argument out of range";
    case QL_ERR_BUSY: return "busy: an acquisition is running";
    case QL_ERR_CAPTURE_MODE: return "not allowed in the current capture mode";
    case QL_ERR_TEMPERATURE: return "the sensor is above 70 degrees";
    case QL_ERR_INI_READ: return "the INI file cannot be read";
    case QL_ERR_INI_INCOMPLETE: return "the INI file is incomplete";
    case QL_ERR_CALIBRATION: return "the calibration in the sensor is invalid";
    case CAMERA_STATUS_FAILED: return "camera: the call failed";
    case CAMERA_STATUS_INTERNAL_ERROR: return "camera: internal error";
    case CAMERA_STATUS_NOT_SUPPORTED: return "camera: not supported in this mode";
    case CAMERA_STATUS_NOT_INITIALIZED: return "camera: not streaming";
    case CAMERA_STATUS_PARAMETER_INVALID: return "camera: a value the camera refuses";
    case CAMERA_STATUS_PARAMETER_OUT_OF_BOUND: return "camera: a value outside the camera's range";
    case CAMERA_STATUS_FILE_CREATE_FAILED: return "camera: the file cannot be created";
    case CAMERA_STATUS_FILE_INVALID: return "camera: invalid file";
    case CAMERA_STATUS_TIME_OUT: return "camera: time-out";
    case CAMERA_STATUS_IO_ERROR: return "camera: write error";
    case CAMERA_STATUS_COMM_ERROR: return "camera: its registers cannot be read over the network";
    case CAMERA_STATUS_NO_DEVICE_FOUND: return "camera: the sensor is not on the network";
    case CAMERA_STATUS_DEVICE_IS_OPENED: return "camera: the sensor is open in another program";
    case CAMERA_STATUS_DEVICE_IS_CLOSED: return "camera: the sensor was closed";
    case CAMERA_STATUS_DEVICE_LOST: return "camera: the sensor went away (unplugged or powered off)";
    case CAMERA_STATUS_INVALID_HANDLE: return "camera: invalid handle";
    default: return "unknown code";
    }
}

// Error exit once a connection exists: prints the step, the code and its meaning, switches the
// laser off and disconnects. The results of those two calls are ignored, and the 1 it returns
// becomes the exit status.
int fail(QUARRINLASER::QuarrinLaser& sensor, const char* what, int rc)
{
    std::printf("%s failed: %d (%s)\n", what, rc, meaning(rc));
    sensor.SetProjectLight(0);
    sensor.DeviceUnInit();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Help is recognised only as the sole argument; "first_scan 0 --help" goes to index parsing
    // instead.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    int index = 0;
    // More than two arguments, or a first argument that is not a plain decimal number, exits with
    // 2 before the SDK is touched.
    if (argc > 3 || (argc > 1 && !parseIndex(argv[1], index))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The default folder is relative to the working directory.
    const std::string folder = argc > 2 ? argv[2] : "first_scan_output";

    QUARRINLASER::QuarrinLaser sensor;

    std::string version;
    sensor.GetSdkVersionString(version);
    std::printf("SDK %s\n", version.c_str());

    // The list holds at most QL_MAX_DEVICES entries. The result of GetDeviceList is not checked,
    // so count stays 0 unless the call sets it.
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int count = 0;
    sensor.GetDeviceList(list, &count);
    std::printf("%d sensor(s) found\n", count);
    for (int i = 0; i < count; ++i) {
        // CameraName need not be NUL-terminated inside its array, so strnlen bounds the copy to
        // the array's size.
        const std::string name(list[i].CameraName, strnlen(list[i].CameraName, sizeof(list[i].CameraName)));
        std::printf("  [%d] %-32s %s\n", i, name.c_str(), list[i].Address);
    }
    // With no sensors found there is nothing to disconnect, so the program just exits with 1.
    if (count == 0) return 1;

    // The index is not checked against count here; DeviceConnect's result decides. A failed
    // connect returns directly, without the laser-off and disconnect that fail() does.
    int rc = sensor.DeviceConnect(index);
    if (rc != 0) {
        std::printf("connect to sensor %d failed: %d (%s)\n", index, rc, meaning(rc));
        return 1;
    }
    float temperature = 0;
    double exposure = 0;
    int zMin = 0, zMax = 0;
    QuarrinLaserImageResolution resolution{};
    // These queries only feed the printout and their codes are ignored. A failing one prints
    // whatever its variable holds: zero as initialised, unless the call wrote to it.
    sensor.GetDevTemperature(temperature);
    sensor.GetExposureTime(exposure);
    sensor.GetZaxisRange(zMin, zMax);
    sensor.GetImageResolution(&resolution);
    std::printf("connected to sensor %d: %.1f degC, exposure %.3f ms, Z range %d..%d mm, image %dx%d\n", index,
                temperature, exposure, zMin, zMax, resolution.width, resolution.height);

    // From here on, each failure goes through fail(), so the laser never stays on after an error
    // exit.
    if ((rc = sensor.SetProjectLight(1)) != 0) return fail(sensor, "laser on", rc);
    if ((rc = sensor.SetCaptureMode(1)) != 0) return fail(sensor, "software-trigger mode", rc);
    QuarrinLaserResult profile{};
    if ((rc = sensor.SingleRestruction(&profile, 0)) != 0) return fail(sensor, "single reconstruction", rc);

    float lowest = 0, highest = 0;
    bool any = false;
    // Only columns whose mask is non-zero count. The first such column seeds both bounds, so the
    // initial zeros never enter the range: Z values 5.0 then 3.0 give lowest 3.0 and highest 5.0.
    for (int i = 0; i < profile.iWidth; ++i) {
        if (!profile.mask[i]) continue;
        const float z = profile.pointz[i];
        lowest = any ? std::min(lowest, z) : z;
        highest = any ? std::max(highest, z) : z;
        any = true;
    }
    // The point count is printed as the profile reports it; it is not recounted from the mask.
    std::printf("profile %d: %d of %d columns hold a point", profile.nFrameNum, profile.nPointNum, profile.iWidth);
    // The Z range appears only when at least one column held a point.
    if (any) std::printf(", Z %.3f .. %.3f mm", lowest, highest);
    std::printf("\n");

    std::error_code error;
    // The error_code overload does not throw, and an existing folder is not an error. If creation
    // fails, the save below reports it through its result code.
    std::filesystem::create_directories(folder, error);
    // The paths are joined with '/' onto the folder exactly as it was given.
    const std::string cloud = folder + "/profile.pcd";
    const std::string image = folder + "/profile.png";
    if ((rc = sensor.Save3DCloud(cloud, &profile, 0)) != 0) return fail(sensor, "saving the point cloud", rc);
    if ((rc = sensor.SaveGrayMap(image, &profile)) != 0) return fail(sensor, "saving the gray image", rc);
    std::printf("saved %s and %s\n", cloud.c_str(), image.c_str());

    // Normal shutdown switches the laser off first. Only DeviceUnInit's result decides the exit
    // status: 0 when it succeeds, otherwise 1.
    sensor.SetProjectLight(0);
    rc = sensor.DeviceUnInit();
    std::printf("disconnected: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
