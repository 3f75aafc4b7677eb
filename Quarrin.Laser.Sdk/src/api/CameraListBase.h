// Abstract camera enumeration and network settings.
#ifndef QUARRIN_CAMERA_LIST_BASE_H
#define QUARRIN_CAMERA_LIST_BASE_H

#include "QuarrinLaserDefine.h"

#include <string>

// QuarrinLaserSDK reaches listing and network settings through this interface; CameraList
// implements it.
class CameraListBase {
public:
    virtual ~CameraListBase() = default;
    virtual int getCameraList(QuarrinLaserCameraInfo* cameraInfo, int* iNums) = 0;
    // index counts into the last getCameraList listing; name receives that camera's friendly name.
    virtual int find(const int& index, std::string& name) = 0;
    virtual int getDeviceIP(const std::string& name, std::string& camIp, std::string& camMask,
                            std::string& camGateway, std::string& hostIp, std::string& hostMask,
                            std::string& hostGateway) = 0;
    // CameraList checks the address rules and then passes persistent on as 1 or 0.
    virtual int setDeviceIP(const std::string& name, const std::string& ip, const std::string& mask,
                            const std::string& gateway, const bool& persistent) = 0;
};

#endif
