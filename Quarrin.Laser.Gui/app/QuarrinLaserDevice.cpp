/*
 * Wraps the SDK facade. Camera listing, network settings, connect and disconnect are serialised on
 * one lock. Selected results (name, model, capture mode, filter windows, recording values) are
 * cached after successful calls, so the getters below return them without asking the sensor.
 * Connect looks the friendly name up in a fresh camera list and passes the SDK the index it finds.
 */
#include "QuarrinLaserDevice.h"

#include <cstring>

int QuarrinLaserDevice::modelOf(const std::string& name)
{
    // Characters 3 and 4 are not checked. For example, "R0712XL9" gives "XL" and so 2, while "R07"
    // alone is too short and gives -1.
    if (name.size() < 7 || name.compare(0, 3, "R07") != 0) return -1;
    const std::string kind = name.substr(5, 2);
    if (kind == "XK") return 0;
    if (kind == "XL") return 2;
    if (kind == "XJ") return 3;
    return -1;
}

int QuarrinLaserDevice::findDeviceIndex(const QuarrinLaserCameraInfo* list, int count, const std::string& name)
{
    int index = -1;
    // The loop stops at `count` or at the array limit, whichever comes first.
    for (int i = 0; i < count && i < QL_MAX_DEVICES; ++i) {
        const char* entry = list[i].CameraName;
        // `strnlen` stops at the end of the name field, so a name that fills the whole field is
        // compared at full length.
        const std::size_t len = strnlen(entry, sizeof(list[i].CameraName));
        // There is no break, so with duplicate names the last match wins.
        if (len == name.size() && std::memcmp(entry, name.data(), len) == 0) index = i;
    }
    return index;
}

int QuarrinLaserDevice::GetDeviceList(QuarrinLaserCameraInfo* list, int* count)
{
    const std::lock_guard<std::mutex> lock(listMutex);
    return laser.GetDeviceList(list, count);
}

int QuarrinLaserDevice::GetDeviceIP(const std::string& name, std::string& camIp, std::string& camMask,
                                    std::string& camGateway, std::string& hostIp, std::string& hostMask,
                                    std::string& hostGateway)
{
    const std::lock_guard<std::mutex> lock(listMutex);
    return laser.GetDeviceIP(name, camIp, camMask, camGateway, hostIp, hostMask, hostGateway);
}

int QuarrinLaserDevice::SetDeviceIP(const std::string& name, const std::string& ip, const std::string& mask,
                                    const std::string& gateway, const bool& persistent)
{
    const std::lock_guard<std::mutex> lock(listMutex);
    return laser.SetDeviceIP(name, ip, mask, gateway, persistent);
}

int QuarrinLaserDevice::DeviceConnect(const std::string& name)
{
    const std::lock_guard<std::mutex> listLock(listMutex);
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES] = {};
    int count = 0;
    int rc = laser.GetDeviceList(list, &count);
    if (rc != 0) return rc;
    // The found index, or -1 when there is no match, goes to the SDK as it is; the SDK's code is
    // returned unchanged.
    rc = laser.DeviceConnect(findDeviceIndex(list, count, name));
    if (rc != 0) return rc;
    // The model and name change only after a successful connect. The name is written under its
    // lock because workers read it.
    deviceModel = modelOf(name);
    const std::lock_guard<std::mutex> lock(nameMutex);
    deviceName = name;
    return 0;
}

int QuarrinLaserDevice::DeviceUnInit()
{
    const std::lock_guard<std::mutex> listLock(listMutex);
    // -112: the sensor is shut down, only the run's recorded file could not be written.
    const int rc = laser.DeviceUnInit();
    // Any other failure returns with the name and model unchanged. `QL_ERR_FILE_OPEN` still clears
    // them but is passed back to the caller.
    if (rc != 0 && rc != QL_ERR_FILE_OPEN) return rc;
    deviceModel = -1;
    const std::lock_guard<std::mutex> lock(nameMutex);
    deviceName.clear();
    return rc;
}

int QuarrinLaserDevice::SetCaptureMode(const int& mode)
{
    // -112: the mode changed, only the ended trigger run's recorded file could not be written.
    const int rc = laser.SetCaptureMode(mode);
    // The mode is cached on success and also on `QL_ERR_FILE_OPEN`, because the mode did change.
    if (rc == 0 || rc == QL_ERR_FILE_OPEN) captureMode = mode;
    return rc;
}

int QuarrinLaserDevice::SetFilter1(const int& win, const bool& on)
{
    const int rc = laser.SetFilter1(win, on);
    // The window is cached only when the filter is switched on successfully, so switching it off
    // keeps the last window that was used.
    if (rc == 0 && on) filter1Window = win;
    return rc;
}

int QuarrinLaserDevice::SetFilter2(const int& win, const bool& on)
{
    const int rc = laser.SetFilter2(win, on);
    if (rc == 0 && on) filter2Window = win;
    return rc;
}

int QuarrinLaserDevice::Record3DCloud(const std::string& path, const int& mode, const float& value)
{
    const int rc = laser.Record3DCloud(path, mode, value);
    if (rc != 0) return rc;
    // Mode 1 stores a distance and mode 2 a speed; any other mode caches nothing.
    if (mode == 1) recordDistance = value;
    else if (mode == 2) recordSpeed = value;
    return 0;
}

int QuarrinLaserDevice::GetRecord3DCloud(std::vector<std::array<float, 6>>& cloud)
{
    std::vector<std::array<float, 3>> points;
    const int rc = laser.GetRecord3DCloud(points);
    if (rc != 0) return rc;
    // The output is cleared only after the SDK call succeeds.
    cloud.clear();
    cloud.reserve(points.size());
    // Each point gets the fixed colour 255, 255, 255.
    for (const auto& p : points) cloud.push_back({p[0], p[1], p[2], 255.0f, 255.0f, 255.0f});
    return 0;
}

std::string QuarrinLaserDevice::GetDeviceName() const
{
    const std::lock_guard<std::mutex> lock(nameMutex);
    return deviceName;
}

int QuarrinLaserDevice::GetDeviceModel() const
{
    return deviceModel;
}

int QuarrinLaserDevice::GetCaptureMode(int& mode) const
{
    // Returns the cached mode and always reports 0; the sensor is not queried.
    mode = captureMode;
    return 0;
}

int QuarrinLaserDevice::GetFilter1Window(int& win) const
{
    win = filter1Window;
    return 0;
}

int QuarrinLaserDevice::GetFilter2Window(int& win) const
{
    win = filter2Window;
    return 0;
}

int QuarrinLaserDevice::GetRecordValues(float& distance, float& speed) const
{
    distance = recordDistance;
    speed = recordSpeed;
    return 0;
}
