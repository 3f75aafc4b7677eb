/*
 * Owns the camera list and the current model, a CameraBase created by a factory from the connected
 * camera's name. GetDeviceList fills the list. DeviceConnect turns an index into a name and a
 * model kind, shuts the old model down, installs a new one and connects it. apiMutex serialises
 * connect, uninit and destruction. modelRefMutex guards only the model pointer, so snapshot hands
 * callers a shared owner that outlives a concurrent replacement. Listing and address calls go
 * straight to the camera list under its own lock. Most device calls pass a lambda to locked or
 * unlocked.
 */
#include "api/QuarrinLaserSDK.h"

#include "api/CameraList.h"
#include "device/QuarrinLaserModelFactory.h"

namespace QUARRINLASER {

// Returned as is by GetSdkVersionString, with no device needed.
static const char kSdkVersion[] = "V1.00.05";

// Created once and kept across connects, so its address cache and last listing survive a
// reconnect.
QuarrinLaser::QuarrinLaserSDK::QuarrinLaserSDK() : cameraList(new CameraList()) {}

// Taking apiMutex makes destruction wait for a connect or uninit in progress, then shuts the last
// model down.
QuarrinLaser::QuarrinLaserSDK::~QuarrinLaserSDK()
{
    std::lock_guard<std::mutex> lock(apiMutex);
    replaceModel(nullptr);
}

// Returns a copy of the shared pointer, so the model stays alive for the caller even if
// replaceModel or DeviceUnInit swaps it out meanwhile.
std::shared_ptr<CameraBase> QuarrinLaser::QuarrinLaserSDK::snapshot()
{
    std::lock_guard<std::mutex> lock(modelRefMutex);
    return model;
}

// Called under the API lock. A model that goes away is shut down first (threads stopped, laser off,
// camera closed), so its camera can be opened again and no laser burns unwatched.
void QuarrinLaser::QuarrinLaserSDK::replaceModel(std::shared_ptr<CameraBase> next)
{
    std::shared_ptr<CameraBase> previous;
    {
        std::lock_guard<std::mutex> lock(modelRefMutex);
        previous = model;
    }
    // Shutdown runs without modelRefMutex, so snapshot callers are not blocked and still receive
    // the old model until the swap below; passing nullptr leaves no model.
    if (previous) shutdownModel(*previous);
    std::lock_guard<std::mutex> lock(modelRefMutex);
    model = std::move(next);
}

int QuarrinLaser::QuarrinLaserSDK::GetSdkVersionString(std::string& version)
{
    version = kSdkVersion;
    return QL_SUCCESS;
}

// Stored without apiMutex; it is read at the next DeviceConnect and at each GetPara.
int QuarrinLaser::QuarrinLaserSDK::SetCalib(const bool& calibMode)
{
    calib = calibMode;
    return QL_SUCCESS;
}

// Uses no SDK lock; CameraList serialises listing against address reads and writes.
int QuarrinLaser::QuarrinLaserSDK::GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums)
{
    return cameraList->getCameraList(cameraInfo, iNums);
}

int QuarrinLaser::QuarrinLaserSDK::GetDeviceIP(const std::string& name, std::string& camIp, std::string& camMask,
                                              std::string& camGateway, std::string& hostIp, std::string& hostMask,
                                              std::string& hostGateway)
{
    return cameraList->getDeviceIP(name, camIp, camMask, camGateway, hostIp, hostMask, hostGateway);
}

int QuarrinLaser::QuarrinLaserSDK::SetDeviceIP(const std::string& name, const std::string& ip,
                                              const std::string& mask, const std::string& gateway,
                                              const bool& persistent)
{
    return cameraList->setDeviceIP(name, ip, mask, gateway, persistent);
}

// Under apiMutex, so two connects cannot interleave their shutdown and install steps.
int QuarrinLaser::QuarrinLaserSDK::DeviceConnect(const int& iDeviceIndex)
{
    std::lock_guard<std::mutex> lock(apiMutex);
    std::string name;
    // The index refers to the last GetDeviceList; with no listing yet this fails and the current
    // model is left untouched.
    int status = cameraList->find(iDeviceIndex, name);
    if (status != QL_SUCCESS) return status;
    const SensorModel kind = recognizeModel(name);
    if (kind == SensorModel::None) return QL_ERR_UNKNOWN_MODEL;
    std::shared_ptr<CameraBase> next = createModel(kind);
    // Both early returns above and this one happen before replaceModel, so a rejected connect
    // keeps the previous model running.
    if (!next) return QL_ERR_NO_DEVICE;
    replaceModel(next);
    // Read once, so the connect uses one value even if SetCalib runs concurrently.
    const bool calibMode = calib.load();
    // Connects through the local pointer, not a fresh snapshot, so the model just installed is the
    // one connected.
    return next->DeviceConnect(name.c_str(), iDeviceIndex, calibMode);
}

int QuarrinLaser::QuarrinLaserSDK::DeviceUnInit()
{
    std::lock_guard<std::mutex> lock(apiMutex);
    std::shared_ptr<CameraBase> m = snapshot();
    if (!m) return QL_ERR_NO_DEVICE;
    // The model is dropped only on success; after a failed uninit it stays installed, so a later
    // call can still reach it.
    const int status = m->DeviceUnInit();
    if (status == QL_SUCCESS) {
        std::lock_guard<std::mutex> refLock(modelRefMutex);
        model.reset();
    }
    return status;
}

int QuarrinLaser::QuarrinLaserSDK::SetProjectLight(const int& level)
{
    return unlocked([&](CameraBase& m) { return m.SetProjectLight(level); });
}

int QuarrinLaser::QuarrinLaserSDK::GetProjectLight(int& level)
{
    return unlocked([&](CameraBase& m) { return m.GetProjectLight(level); });
}

int QuarrinLaser::QuarrinLaserSDK::SetZaxisRange(const int& min, const int& max)
{
    return unlocked([&](CameraBase& m) { return m.SetZaxisRange(min, max); });
}

int QuarrinLaser::QuarrinLaserSDK::GetZaxisRange(int& min, int& max)
{
    return unlocked([&](CameraBase& m) { return m.GetZaxisRange(min, max); });
}

int QuarrinLaser::QuarrinLaserSDK::ResetUserSettingData()
{
    // Settings-file operations go through locked, as do SetROI, SetCaptureMode, the reconstruction
    // start, stop and single calls, and the cloud-buffer calls; most others use unlocked.
    return locked([&](CameraBase& m) { return m.ResetUserSettingData(); });
}

int QuarrinLaser::QuarrinLaserSDK::LoadUserSettingData(const std::string& filePath)
{
    return locked([&](CameraBase& m) { return m.LoadUserSettingData(filePath); });
}

int QuarrinLaser::QuarrinLaserSDK::SaveUserSettingData(const std::string& filePath)
{
    return locked([&](CameraBase& m) { return m.SaveUserSettingData(filePath); });
}

int QuarrinLaser::QuarrinLaserSDK::GetExposureTime(double& exposureTime)
{
    return unlocked([&](CameraBase& m) { return m.GetExposureTime(exposureTime); });
}

int QuarrinLaser::QuarrinLaserSDK::SetExposureTime(const double& exposureTime)
{
    return unlocked([&](CameraBase& m) { return m.SetExposureTime(exposureTime); });
}

int QuarrinLaser::QuarrinLaserSDK::SetAlgoMode(const int& flag)
{
    return unlocked([&](CameraBase& m) { return m.SetAlgoMode(flag); });
}

int QuarrinLaser::QuarrinLaserSDK::SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen)
{
    return unlocked([&](CameraBase& m) { return m.SetHDR(exposureTime1, exposureTime2, isOpen); });
}

int QuarrinLaser::QuarrinLaserSDK::GetHDR(double& exposureTime1, double& exposureTime2)
{
    return unlocked([&](CameraBase& m) { return m.GetHDR(exposureTime1, exposureTime2); });
}

int QuarrinLaser::QuarrinLaserSDK::SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen)
{
    return unlocked([&](CameraBase& m) { return m.SetOutlierDetect(window, threshold, isOpen); });
}

int QuarrinLaser::QuarrinLaserSDK::SetFilter1(const int& window, const bool& isOpen)
{
    return unlocked([&](CameraBase& m) { return m.SetFilter1(window, isOpen); });
}

int QuarrinLaser::QuarrinLaserSDK::SetFilter2(const int& window, const bool& isOpen)
{
    return unlocked([&](CameraBase& m) { return m.SetFilter2(window, isOpen); });
}

int QuarrinLaser::QuarrinLaserSDK::CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold)
{
    return unlocked([&](CameraBase& m) { return m.CloudOutlierDetect(result, window, threshold); });
}

int QuarrinLaser::QuarrinLaserSDK::CloudFilter1(QuarrinLaserResult* result, const int& window)
{
    return unlocked([&](CameraBase& m) { return m.CloudFilter1(result, window); });
}

int QuarrinLaser::QuarrinLaserSDK::CloudFilter2(QuarrinLaserResult* result, const int& window)
{
    return unlocked([&](CameraBase& m) { return m.CloudFilter2(result, window); });
}

int QuarrinLaser::QuarrinLaserSDK::SetDownsampling(const float& rate, const bool& isOpen)
{
    return unlocked([&](CameraBase& m) { return m.SetDownsampling(rate, isOpen); });
}

int QuarrinLaser::QuarrinLaserSDK::GetImageResolution(QuarrinLaserImageResolution* resolution)
{
    return unlocked([&](CameraBase& m) { return m.GetImageResolution(resolution); });
}

int QuarrinLaser::QuarrinLaserSDK::SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height, const bool& isOpen)
{
    return locked([&](CameraBase& m) { return m.SetROI(offsetX, offsetY, width, height, isOpen); });
}

int QuarrinLaser::QuarrinLaserSDK::SetCaptureMode(const int& flag)
{
    return locked([&](CameraBase& m) { return m.SetCaptureMode(flag); });
}

int QuarrinLaser::QuarrinLaserSDK::SingleRestruction(QuarrinLaserResult* result, const int& flag)
{
    return locked([&](CameraBase& m) { return m.SingleRestruction(result, flag); });
}

int QuarrinLaser::QuarrinLaserSDK::ContinuousRestructionStart(const int& flag)
{
    return locked([&](CameraBase& m) { return m.ContinuousRestructionStart(flag); });
}

int QuarrinLaser::QuarrinLaserSDK::ContinuousRestructionStop()
{
    return locked([&](CameraBase& m) { return m.ContinuousRestructionStop(); });
}

int QuarrinLaser::QuarrinLaserSDK::CaptureFrame(QuarrinLaserResult* result, const int& ctime)
{
    // Uses unlocked, unlike SingleRestruction, so a frame can be taken while a locked call is
    // running.
    return unlocked([&](CameraBase& m) { return m.CaptureFrame(result, ctime); });
}

int QuarrinLaser::QuarrinLaserSDK::SetCloudBufferNum(const int& num)
{
    return locked([&](CameraBase& m) { return m.SetCloudBufferNum(num); });
}

int QuarrinLaser::QuarrinLaserSDK::ClearCloudBuffer()
{
    return locked([&](CameraBase& m) { return m.ClearCloudBuffer(); });
}

int QuarrinLaser::QuarrinLaserSDK::GetCloudBuffer(std::vector<QuarrinLaserResult>& result)
{
    // Fills the caller's vector; the C wrapper then copies it into its flat buffer and counts it.
    return locked([&](CameraBase& m) { return m.GetCloudBuffer(result); });
}

int QuarrinLaser::QuarrinLaserSDK::Record3DCloud(const std::string& filePath, const int& flag, const float& para)
{
    return unlocked([&](CameraBase& m) { return m.Record3DCloud(filePath, flag, para); });
}

int QuarrinLaser::QuarrinLaserSDK::GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud)
{
    // The C wrapper passes the caller's own vector here and reads its size afterwards.
    return unlocked([&](CameraBase& m) { return m.GetRecord3DCloud(cloud); });
}

int QuarrinLaser::QuarrinLaserSDK::Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag)
{
    return unlocked([&](CameraBase& m) { return m.Save3DCloud(filePath, result, flag); });
}

int QuarrinLaser::QuarrinLaserSDK::SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result)
{
    return unlocked([&](CameraBase& m) { return m.SaveGrayMap(filePath, result); });
}

int QuarrinLaser::QuarrinLaserSDK::SolidifyPara(const std::vector<double>& para)
{
    return unlocked([&](CameraBase& m) { return m.SolidifyPara(para); });
}

int QuarrinLaser::QuarrinLaserSDK::GetPara(std::vector<double>& para)
{
    const bool calibMode = calib.load();
    // calib is read before the call, so the model is given the flag as it stands now rather than
    // as it was at connect.
    return unlocked([&](CameraBase& m) { return m.GetPara(para, calibMode); });
}

int QuarrinLaser::QuarrinLaserSDK::GetDevTemperature(float& devTemperature)
{
    return unlocked([&](CameraBase& m) { return m.GetDevTemperature(devTemperature); });
}

int QuarrinLaser::QuarrinLaserSDK::CameraOut(unsigned char* imgBuffer)
{
    return locked([&](CameraBase& m) { return m.CameraOut(imgBuffer); });
}

int QuarrinLaser::QuarrinLaserSDK::GetROI(int& offsetX, int& offsetY, int& width, int& height)
{
    return unlocked([&](CameraBase& m) { return m.GetROI(offsetX, offsetY, width, height); });
}

int QuarrinLaser::QuarrinLaserSDK::ExternalCapture(unsigned char* imgBuffer)
{
    return unlocked([&](CameraBase& m) { return m.ExternalCapture(imgBuffer); });
}

int QuarrinLaser::QuarrinLaserSDK::Capture(unsigned char* imgBuffer)
{
    return unlocked([&](CameraBase& m) { return m.Capture(imgBuffer); });
}

int QuarrinLaser::QuarrinLaserSDK::Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag)
{
    return unlocked([&](CameraBase& m) { return m.Restruction(result, imgBuffer, flag); });
}

int QuarrinLaser::QuarrinLaserSDK::GetCaptureFrameNum(int& num)
{
    return unlocked([&](CameraBase& m) { return m.GetCaptureFrameNum(num); });
}

int QuarrinLaser::QuarrinLaserSDK::SetCameraFriendlyName(const std::string& name)
{
    // CameraList keys its address cache by friendly name, so if the name the enumeration reports
    // changes, the next listing drops the old entry and reads the address again under the new
    // name.
    return unlocked([&](CameraBase& m) { return m.SetCameraFriendlyName(name); });
}

} // namespace QUARRINLASER
