// First steps with the laser line sensor SDK: version, sensors on the network and their addresses.
#include "QuarrinLaser.h"

#include <cstdio>
#include <cstring>
#include <string>

int main()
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
    return count > 0 ? 0 : 1;
}
