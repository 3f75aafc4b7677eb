// Takes one profile through the installed SDK, keeps a copy of it with QuarrinLaserResultBuffers and checks the
// copy against the SDK's record. Prints "consumer: <name> <points> points" on success.
#include "CameraApi.h"
#include "QuarrinLaser.h"
#include "QuarrinLaserResultBuffers.h"

#include <cstdio>
#include <cstring>
#include <string>

int main()
{
    QUARRINLASER::QuarrinLaser sensor;
    std::string version;
    // Both the call's result and the exact version string must match. On failure, whatever text
    // was filled in is printed.
    if (sensor.GetSdkVersionString(version) != 0 || version != "V1.00.05") {
        std::printf("consumer: version %s\n", version.c_str());
        return 1;
    }
    // The camera layer answers directly too.
    if (CameraEnumerateDeviceEx() < 1) {
        std::printf("consumer: the camera layer lists no device\n");
        return 1;
    }
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int count = 0;
    int rc = sensor.GetDeviceList(list, &count);
    if (rc != 0 || count < 1) {
        std::printf("consumer: device list %d, %d devices\n", rc, count);
        return 1;
    }
    // The chain stops at the first call that fails, and rc keeps that call's code for the message.
    if ((rc = sensor.DeviceConnect(0)) != 0 || (rc = sensor.SetProjectLight(1)) != 0 ||
        (rc = sensor.SetCaptureMode(QL_CAPTURE_SOFTWARE)) != 0) {
        std::printf("consumer: connect %d\n", rc);
        return 1;
    }
    QuarrinLaserResult profile{};
    // rc is only checked later, so the light is switched off and the device uninitialised on this
    // path too.
    rc = sensor.SingleRestruction(&profile, 0);
    // Sized to the largest width and height, so any profile fits the copy.
    QuarrinLaserResultBuffers copy(QL_MAX_WIDTH, QL_MAX_HEIGHT);
    if (rc == 0) copy.memcpyResult(copy.getQuarrinLaserResult(), &profile);
    const QuarrinLaserResult& kept = *copy.getQuarrinLaserResult();
    // If rc is not zero, the chain stops before any memcmp. Only the first iWidth depth values and
    // the iWidth by iHeight gray bytes are compared.
    const bool same = rc == 0 && kept.nPointNum == profile.nPointNum && kept.iWidth == profile.iWidth &&
                      std::memcmp(kept.pointz, profile.pointz, sizeof(float) * profile.iWidth) == 0 &&
                      std::memcmp(kept.GraySrcMap, profile.GraySrcMap, size_t(profile.iWidth) * profile.iHeight) == 0;
    sensor.SetProjectLight(0);
    const int off = sensor.DeviceUnInit();
    if (rc != 0 || !same || off != 0 || profile.nPointNum < 1) {
        std::printf("consumer: reconstruction %d, copy %s, disconnect %d\n", rc, same ? "same" : "differs", off);
        return 1;
    }
    // Prints at most 32 characters of the camera name.
    std::printf("consumer: %.32s %d points\n", list[0].CameraName, kept.nPointNum);
    return 0;
}
