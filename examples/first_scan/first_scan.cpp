// First steps with the laser line sensor SDK: version and the sensors on the network, then connect to the
// first one (or the one whose list index is given), switch the laser on, take one profile, print what it
// holds and save it as a point cloud and a gray image.
//
//   first_scan [index] [folder]      folder defaults to ./first_scan_output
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

// A list index is a decimal number and nothing else: "abc" or "1x" must not quietly mean sensor 0 or 1.
bool parseIndex(const char* text, int& index)
{
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || value > INT_MAX) return false;
    index = static_cast<int>(value);
    return true;
}

int fail(QUARRINLASER::QuarrinLaser& sensor, const char* what, int rc)
{
    std::printf("%s failed: %d\n", what, rc);
    sensor.SetProjectLight(0);
    sensor.DeviceUnInit();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int index = 0;
    if (argc > 3 || (argc > 1 && !parseIndex(argv[1], index))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string folder = argc > 2 ? argv[2] : "first_scan_output";

    QUARRINLASER::QuarrinLaser sensor;

    std::string version;
    sensor.GetSdkVersionString(version);
    std::printf("SDK %s\n", version.c_str());

    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int count = 0;
    sensor.GetDeviceList(list, &count);
    std::printf("%d sensor(s) found\n", count);
    for (int i = 0; i < count; ++i) {
        const std::string name(list[i].CameraName, strnlen(list[i].CameraName, sizeof(list[i].CameraName)));
        std::printf("  [%d] %-32s %s\n", i, name.c_str(), list[i].Address);
    }
    if (count == 0) return 1;

    int rc = sensor.DeviceConnect(index);
    if (rc != 0) {
        std::printf("connect to sensor %d failed: %d\n", index, rc);
        return 1;
    }
    float temperature = 0;
    double exposure = 0;
    int zMin = 0, zMax = 0;
    QuarrinLaserImageResolution resolution{};
    sensor.GetDevTemperature(temperature);
    sensor.GetExposureTime(exposure);
    sensor.GetZaxisRange(zMin, zMax);
    sensor.GetImageResolution(&resolution);
    std::printf("connected to sensor %d: %.1f degC, exposure %.3f ms, Z range %d..%d mm, image %dx%d\n", index,
                temperature, exposure, zMin, zMax, resolution.width, resolution.height);

    if ((rc = sensor.SetProjectLight(1)) != 0) return fail(sensor, "laser on", rc);
    if ((rc = sensor.SetCaptureMode(1)) != 0) return fail(sensor, "software-trigger mode", rc);
    QuarrinLaserResult profile{};
    if ((rc = sensor.SingleRestruction(&profile, 0)) != 0) return fail(sensor, "single reconstruction", rc);

    float lowest = 0, highest = 0;
    bool any = false;
    for (int i = 0; i < profile.iWidth; ++i) {
        if (!profile.mask[i]) continue;
        const float z = profile.pointz[i];
        lowest = any ? std::min(lowest, z) : z;
        highest = any ? std::max(highest, z) : z;
        any = true;
    }
    std::printf("profile %d: %d of %d columns hold a point", profile.nFrameNum, profile.nPointNum, profile.iWidth);
    if (any) std::printf(", Z %.3f .. %.3f mm", lowest, highest);
    std::printf("\n");

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string cloud = folder + "/profile.pcd";
    const std::string image = folder + "/profile.png";
    if ((rc = sensor.Save3DCloud(cloud, &profile, 0)) != 0) return fail(sensor, "saving the point cloud", rc);
    if ((rc = sensor.SaveGrayMap(image, &profile)) != 0) return fail(sensor, "saving the gray image", rc);
    std::printf("saved %s and %s\n", cloud.c_str(), image.c_str());

    sensor.SetProjectLight(0);
    rc = sensor.DeviceUnInit();
    std::printf("disconnected: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
