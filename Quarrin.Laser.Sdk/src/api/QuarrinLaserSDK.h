// The dispatcher behind each facade object: API lock, camera list, model choice, forwarding.
#ifndef QUARRIN_LASER_SDK_H
#define QUARRIN_LASER_SDK_H

#include "device/CameraBase.h"
#include "api/CameraListBase.h"
#include "QuarrinLaser.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace QUARRINLASER {

// Forwarding goes through two templates. `unlocked` runs a call on a snapshot of the model.
// `locked` does the same while holding apiMutex. With no connected model, both return
// QL_ERR_NO_DEVICE without running the call.
class QUARRINLASER_LOCAL QuarrinLaser::QuarrinLaserSDK {
public:
    QuarrinLaserSDK();
    ~QuarrinLaserSDK();
    // Copying is deleted: the object owns a mutex, the unique camera list and a model pointer that
    // only one dispatcher may replace.
    QuarrinLaserSDK(const QuarrinLaserSDK&) = delete;
    QuarrinLaserSDK& operator=(const QuarrinLaserSDK&) = delete;

    int GetSdkVersionString(std::string& version);
    int GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums);
    int DeviceConnect(const int& iDeviceIndex);
    int SetProjectLight(const int& level);
    int GetProjectLight(int& level);
    int SetZaxisRange(const int& min, const int& max);
    int GetZaxisRange(int& min, int& max);
    int ResetUserSettingData();
    int LoadUserSettingData(const std::string& filePath);
    int SaveUserSettingData(const std::string& filePath);
    int GetExposureTime(double& exposureTime);
    int SetExposureTime(const double& exposureTime);
    int SetAlgoMode(const int& flag);
    int SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen);
    int GetHDR(double& exposureTime1, double& exposureTime2);
    int SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen);
    int SetFilter1(const int& window, const bool& isOpen);
    int SetFilter2(const int& window, const bool& isOpen);
    int CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold);
    int CloudFilter1(QuarrinLaserResult* result, const int& window);
    int CloudFilter2(QuarrinLaserResult* result, const int& window);
    int SetDownsampling(const float& rate, const bool& isOpen);
    int GetImageResolution(QuarrinLaserImageResolution* resolution);
    int SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height, const bool& isOpen);
    int SetCaptureMode(const int& flag);
    int SingleRestruction(QuarrinLaserResult* result, const int& flag);
    int ContinuousRestructionStart(const int& flag);
    int ContinuousRestructionStop();
    int CaptureFrame(QuarrinLaserResult* result, const int& ctime);
    int SetCloudBufferNum(const int& num);
    int ClearCloudBuffer();
    int GetCloudBuffer(std::vector<QuarrinLaserResult>& result);
    int Record3DCloud(const std::string& filePath, const int& flag, const float& para);
    int GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud);
    int Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag);
    int SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result);
    int DeviceUnInit();
    int SolidifyPara(const std::vector<double>& para);
    int GetDeviceIP(const std::string& name, std::string& camIp, std::string& camMask, std::string& camGateway, std::string& hostIp, std::string& hostMask, std::string& hostGateway);
    int SetDeviceIP(const std::string& name, const std::string& ip, const std::string& mask, const std::string& gateway, const bool& persistent);
    int GetPara(std::vector<double>& para);
    int GetDevTemperature(float& devTemperature);
    int CameraOut(unsigned char* imgBuffer);
    int GetROI(int& offsetX, int& offsetY, int& width, int& height);
    int ExternalCapture(unsigned char* imgBuffer);
    int Capture(unsigned char* imgBuffer);
    int Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag);
    int SetCalib(const bool& calib);
    int GetCaptureFrameNum(int& num);
    int SetCameraFriendlyName(const std::string& name);

private:
    // Unlocked operations work on a snapshot, so a disconnect on another thread can never free the
    // model under them.
    std::shared_ptr<CameraBase> snapshot();
    // Whatever this does to `model`, a call that already holds a snapshot keeps the old model
    // alive until that snapshot is released, because the snapshot is its own shared_ptr.
    void replaceModel(std::shared_ptr<CameraBase> next);

    template <class F>
    int unlocked(F&& call)
    {
        // The pointer is copied once, so the whole call runs on one model even if another thread
        // replaces `model` meanwhile.
        std::shared_ptr<CameraBase> m = snapshot();
        // An empty snapshot means no model is connected; the call is never invoked on a null
        // reference.
        if (!m) return QL_ERR_NO_DEVICE;
        return call(*m);
    }

    // The snapshot is taken only after apiMutex is won, so the call uses the model that is current
    // when the lock is acquired, not when the call was made.
    template <class F>
    int locked(F&& call)
    {
        // apiMutex is a plain std::mutex held for the whole forwarded call, including any camera
        // wait. A locked call that calls another locked method of this object on the same thread
        // would deadlock.
        std::lock_guard<std::mutex> lock(apiMutex);
        return unlocked(std::forward<F>(call));
    }

    // Shared ownership is what lets a snapshot outlive a replacement of this pointer.
    std::shared_ptr<CameraBase> model;
    std::unique_ptr<CameraListBase> cameraList;
    std::mutex apiMutex;
    // Atomic so it can be read and written without taking either mutex.
    std::atomic<bool> calib{false};
    std::mutex modelRefMutex; // guards the model pointer itself, never held during a call
};

} // namespace QUARRINLASER

#endif
