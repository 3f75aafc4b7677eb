// The application's one access to the SDK: owns the facade and keeps the values the application reads back
// without asking the sensor. Every operation returns the SDK's result code unchanged; caches change only
// on success. Called from the GUI thread and from workers: the cached values are atomic, the name is guarded,
// and the camera-list calls never overlap a connect or disconnect.
#ifndef QUARRIN_LASER_DEVICE_H
#define QUARRIN_LASER_DEVICE_H

#include "QuarrinLaser.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class QuarrinLaserDevice {
public:
    QuarrinLaserDevice() = default;
    QuarrinLaserDevice(const QuarrinLaserDevice&) = delete;
    QuarrinLaserDevice& operator=(const QuarrinLaserDevice&) = delete;

    // Model code of a friendly name: 0 RX12, 2 RX13, 3 RX11, -1 none.
    static int modelOf(const std::string& name);
    // Index of the last entry whose name equals `name` byte for byte, or -1.
    static int findDeviceIndex(const QuarrinLaserCameraInfo* list, int count, const std::string& name);

    int DeviceConnect(const std::string& name);
    int DeviceUnInit();
    int SetCaptureMode(const int& mode);
    int SetFilter1(const int& win, const bool& on);
    int SetFilter2(const int& win, const bool& on);
    int Record3DCloud(const std::string& path, const int& mode, const float& value);
    // Points as (x, y, z, 255, 255, 255); on failure `cloud` stays as it was.
    int GetRecord3DCloud(std::vector<std::array<float, 6>>& cloud);

    std::string GetDeviceName() const;
    int GetDeviceModel() const;
    int GetCaptureMode(int& mode) const;
    int GetFilter1Window(int& win) const;
    int GetFilter2Window(int& win) const;
    int GetRecordValues(float& distance, float& speed) const;

    // Pass-through operations.
    int GetDeviceList(QuarrinLaserCameraInfo* list, int* count);
    int GetDevTemperature(float& t) { return laser.GetDevTemperature(t); }
    int SingleRestruction(QuarrinLaserResult* r, const int& flag) { return laser.SingleRestruction(r, flag); }
    int ContinuousRestructionStart(const int& flag) { return laser.ContinuousRestructionStart(flag); }
    int CaptureFrame(QuarrinLaserResult* r, const int& ms) { return laser.CaptureFrame(r, ms); }
    int ContinuousRestructionStop() { return laser.ContinuousRestructionStop(); }
    int SetCloudBufferNum(const int& n) { return laser.SetCloudBufferNum(n); }
    int GetCloudBuffer(std::vector<QuarrinLaserResult>& r) { return laser.GetCloudBuffer(r); }
    int ClearCloudBuffer() { return laser.ClearCloudBuffer(); }
    int Save3DCloud(const std::string& path, QuarrinLaserResult* r, const int& flag)
    {
        return laser.Save3DCloud(path, r, flag);
    }
    int SaveGrayMap(const std::string& path, QuarrinLaserResult* r) { return laser.SaveGrayMap(path, r); }
    int SetExposureTime(const double& ms) { return laser.SetExposureTime(ms); }
    int GetExposureTime(double& ms) { return laser.GetExposureTime(ms); }
    int SetProjectLight(const int& level) { return laser.SetProjectLight(level); }
    int GetProjectLight(int& level) { return laser.GetProjectLight(level); }
    int SetHDR(const double& t1, const double& t2, const bool& on) { return laser.SetHDR(t1, t2, on); }
    int GetHDR(double& t1, double& t2) { return laser.GetHDR(t1, t2); }
    int SetOutlierDetect(const int& win, const float& thd, const bool& on)
    {
        return laser.SetOutlierDetect(win, thd, on);
    }
    int SetAlgoMode(const int& mode) { return laser.SetAlgoMode(mode); }
    int SetDownsampling(const float& rate, const bool& on) { return laser.SetDownsampling(rate, on); }
    int SetZaxisRange(const int& min, const int& max) { return laser.SetZaxisRange(min, max); }
    int GetZaxisRange(int& min, int& max) { return laser.GetZaxisRange(min, max); }
    int SaveUserSettingData(const std::string& path) { return laser.SaveUserSettingData(path); }
    int LoadUserSettingData(const std::string& path) { return laser.LoadUserSettingData(path); }
    int ResetUserSettingData() { return laser.ResetUserSettingData(); }
    int GetDeviceIP(const std::string& name, std::string& camIp, std::string& camMask, std::string& camGateway,
                    std::string& hostIp, std::string& hostMask, std::string& hostGateway);
    int SetDeviceIP(const std::string& name, const std::string& ip, const std::string& mask,
                    const std::string& gateway, const bool& persistent);
    int GetROI(int& x, int& y, int& w, int& h) { return laser.GetROI(x, y, w, h); }
    int SetROI(const int& x, const int& y, const int& w, const int& h, const bool& on)
    {
        return laser.SetROI(x, y, w, h, on);
    }
    int GetImageResolution(QuarrinLaserImageResolution* r) { return laser.GetImageResolution(r); }
    int CameraOut(unsigned char* image) { return laser.CameraOut(image); }
    int GetPara(std::vector<double>& para) { return laser.GetPara(para); }
    int GetSdkVersionString(std::string& version) { return laser.GetSdkVersionString(version); }

private:
    QUARRINLASER::QuarrinLaser laser;
    // The SDK's camera list has no lock of its own and must not run during a connect or a disconnect:
    // listing, network settings, connect and disconnect take this one lock.
    std::mutex listMutex;
    // Written on the GUI thread (connect, disconnect), read by workers for their log lines.
    mutable std::mutex nameMutex;
    std::string deviceName;
    std::atomic<int> deviceModel{0};
    // Written by the GUI thread and the software-trigger worker.
    std::atomic<int> captureMode{0};
    std::atomic<int> filter1Window{2};
    std::atomic<int> filter2Window{2};
    // Written by whichever thread sets up a recording.
    std::atomic<float> recordDistance{10.0f};
    std::atomic<float> recordSpeed{10.0f};
};

#endif
