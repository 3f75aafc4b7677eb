// First steps with the laser line sensor SDK: version, the sensors on the network, then connect to the
// first one (or the one whose list index is given), read its state and disconnect.
#include "QuarrinLaser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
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

    const int index = argc > 1 ? std::atoi(argv[1]) : 0;
    int rc = sensor.DeviceConnect(index);
    if (rc != 0) {
        std::printf("connect to sensor %d failed: %d\n", index, rc);
        return 1;
    }
    float temperature = 0;
    double exposure = 0;
    int zMin = 0, zMax = 0;
    QuarrinLaserImageResolution resolution{};
    std::vector<double> calibration;
    sensor.GetDevTemperature(temperature);
    sensor.GetExposureTime(exposure);
    sensor.GetZaxisRange(zMin, zMax);
    sensor.GetImageResolution(&resolution);
    sensor.GetPara(calibration);
    std::printf("connected to sensor %d: %.1f degC, exposure %.3f ms, Z range %d..%d, image %dx%d, "
                "%zu calibration values\n",
                index, temperature, exposure, zMin, zMax, resolution.width, resolution.height, calibration.size());

    rc = sensor.DeviceUnInit();
    std::printf("disconnected: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
