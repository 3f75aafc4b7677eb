#ifndef QUARRIN_CAMERA_LIST_H
#define QUARRIN_CAMERA_LIST_H

#include "CameraApi.h"
#include "api/CameraListBase.h"

#include <map>
#include <mutex>
#include <string>

// Enumerates the cameras and keeps each camera's address text by friendly name, so that an address is
// read from the network once and not at every enumeration.
class CameraList : public CameraListBase {
public:
    CameraList();
    ~CameraList() override = default;

    int getCameraList(QuarrinLaserCameraInfo* cameraInfo, int* iNums) override;
    int find(const int& index, std::string& name) override;
    int getDeviceIP(const std::string& name, std::string& camIp, std::string& camMask, std::string& camGateway,
                    std::string& hostIp, std::string& hostMask, std::string& hostGateway) override;
    int setDeviceIP(const std::string& name, const std::string& ip, const std::string& mask,
                    const std::string& gateway, const bool& persistent) override;

private:
    int getDeviceIPLocked(const std::string& name, std::string& camIp, std::string& camMask,
                          std::string& camGateway, std::string& hostIp, std::string& hostMask,
                          std::string& hostGateway);

    CameraDeviceInfo deviceRecords[QL_MAX_DEVICES];
    QuarrinLaserCameraInfo cameraInfoList[QL_MAX_DEVICES];
    std::map<std::string, std::string> ipCache;
    int deviceCount = 0;
    // The application polls the list while other threads connect or change addresses.
    std::mutex listMutex;
};

#endif
