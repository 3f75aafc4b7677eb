#include "QuarrinLaser.h"

#include "QuarrinLaserSDK.h"

#include <algorithm>
#include <cstring>

namespace QUARRINLASER {

QuarrinLaser::QuarrinLaser() : sdk(nullptr) { sdk = new QuarrinLaserSDK(); }

QuarrinLaser::~QuarrinLaser() { delete sdk; }

int QuarrinLaser::GetSdkVersionString(std::string& version) { return sdk->GetSdkVersionString(version); }
int QuarrinLaser::GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums) { return sdk->GetDeviceList(cameraInfo, iNums); }
int QuarrinLaser::DeviceConnect(const int& iDeviceIndex) { return sdk->DeviceConnect(iDeviceIndex); }
int QuarrinLaser::SetProjectLight(const int& level) { return sdk->SetProjectLight(level); }
int QuarrinLaser::GetProjectLight(int& level) { return sdk->GetProjectLight(level); }
int QuarrinLaser::SetZaxisRange(const int& min, const int& max) { return sdk->SetZaxisRange(min, max); }
int QuarrinLaser::GetZaxisRange(int& min, int& max) { return sdk->GetZaxisRange(min, max); }
int QuarrinLaser::ResetUserSettingData() { return sdk->ResetUserSettingData(); }
int QuarrinLaser::LoadUserSettingData(const std::string& filePath) { return sdk->LoadUserSettingData(filePath); }
int QuarrinLaser::SaveUserSettingData(const std::string& filePath) { return sdk->SaveUserSettingData(filePath); }
int QuarrinLaser::GetExposureTime(double& exposureTime) { return sdk->GetExposureTime(exposureTime); }
int QuarrinLaser::SetExposureTime(const double& exposureTime) { return sdk->SetExposureTime(exposureTime); }
int QuarrinLaser::SetAlgoMode(const int& flag) { return sdk->SetAlgoMode(flag); }
int QuarrinLaser::SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen) { return sdk->SetHDR(exposureTime1, exposureTime2, isOpen); }
int QuarrinLaser::GetHDR(double& exposureTime1, double& exposureTime2) { return sdk->GetHDR(exposureTime1, exposureTime2); }
int QuarrinLaser::SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen) { return sdk->SetOutlierDetect(window, threshold, isOpen); }
int QuarrinLaser::SetFilter1(const int& window, const bool& isOpen) { return sdk->SetFilter1(window, isOpen); }
int QuarrinLaser::SetFilter2(const int& window, const bool& isOpen) { return sdk->SetFilter2(window, isOpen); }
int QuarrinLaser::CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold) { return sdk->CloudOutlierDetect(result, window, threshold); }
int QuarrinLaser::CloudFilter1(QuarrinLaserResult* result, const int& window) { return sdk->CloudFilter1(result, window); }
int QuarrinLaser::CloudFilter2(QuarrinLaserResult* result, const int& window) { return sdk->CloudFilter2(result, window); }
int QuarrinLaser::SetDownsampling(const float& rate, const bool& isOpen) { return sdk->SetDownsampling(rate, isOpen); }
int QuarrinLaser::GetImageResolution(QuarrinLaserImageResolution* resolution) { return sdk->GetImageResolution(resolution); }
int QuarrinLaser::SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height, const bool& isOpen) { return sdk->SetROI(offsetX, offsetY, width, height, isOpen); }
int QuarrinLaser::SetCaptureMode(const int& flag) { return sdk->SetCaptureMode(flag); }
int QuarrinLaser::SingleRestruction(QuarrinLaserResult* result, const int& flag) { return sdk->SingleRestruction(result, flag); }
int QuarrinLaser::ContinuousRestructionStart(const int& flag) { return sdk->ContinuousRestructionStart(flag); }
int QuarrinLaser::ContinuousRestructionStop() { return sdk->ContinuousRestructionStop(); }
int QuarrinLaser::CaptureFrame(QuarrinLaserResult* result, const int& ctime) { return sdk->CaptureFrame(result, ctime); }
int QuarrinLaser::SetCloudBufferNum(const int& num) { return sdk->SetCloudBufferNum(num); }
int QuarrinLaser::ClearCloudBuffer() { return sdk->ClearCloudBuffer(); }
int QuarrinLaser::GetCloudBuffer(std::vector<QuarrinLaserResult>& result) { return sdk->GetCloudBuffer(result); }
int QuarrinLaser::Record3DCloud(const std::string& filePath, const int& flag, const float& para) { return sdk->Record3DCloud(filePath, flag, para); }
int QuarrinLaser::GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud) { return sdk->GetRecord3DCloud(cloud); }
int QuarrinLaser::Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag) { return sdk->Save3DCloud(filePath, result, flag); }
int QuarrinLaser::SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result) { return sdk->SaveGrayMap(filePath, result); }
int QuarrinLaser::DeviceUnInit() { return sdk->DeviceUnInit(); }
int QuarrinLaser::SolidifyPara(const std::vector<double>& para) { return sdk->SolidifyPara(para); }
int QuarrinLaser::GetDeviceIP(const std::string& name, std::string& camIp, std::string& camMask, std::string& camGateway, std::string& hostIp, std::string& hostMask, std::string& hostGateway) { return sdk->GetDeviceIP(name, camIp, camMask, camGateway, hostIp, hostMask, hostGateway); }
int QuarrinLaser::SetDeviceIP(const std::string& name, const std::string& ip, const std::string& mask, const std::string& gateway, const bool& persistent) { return sdk->SetDeviceIP(name, ip, mask, gateway, persistent); }
int QuarrinLaser::GetPara(std::vector<double>& para) { return sdk->GetPara(para); }
int QuarrinLaser::GetDevTemperature(float& devTemperature) { return sdk->GetDevTemperature(devTemperature); }
int QuarrinLaser::CameraOut(unsigned char* imgBuffer) { return sdk->CameraOut(imgBuffer); }
int QuarrinLaser::GetROI(int& offsetX, int& offsetY, int& width, int& height) { return sdk->GetROI(offsetX, offsetY, width, height); }
int QuarrinLaser::ExternalCapture(unsigned char* imgBuffer) { return sdk->ExternalCapture(imgBuffer); }
int QuarrinLaser::Capture(unsigned char* imgBuffer) { return sdk->Capture(imgBuffer); }
int QuarrinLaser::Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag) { return sdk->Restruction(result, imgBuffer, flag); }
int QuarrinLaser::SetCalib(const bool& calib) { return sdk->SetCalib(calib); }
int QuarrinLaser::GetCaptureFrameNum(int& num) { return sdk->GetCaptureFrameNum(num); }
int QuarrinLaser::SetCameraFriendlyName(const std::string& name) { return sdk->SetCameraFriendlyName(name); }

} // namespace QUARRINLASER

// ---- plain functions over the global object ----

namespace {
// Constructed when the library is loaded, destroyed when it is unloaded.
QUARRINLASER::QuarrinLaser quarrin;
} // namespace

extern "C" {

int GetSdkVersionString(char* version)
{
    if (!version) return QL_ERR_ARGUMENT;
    std::string text;
    const int status = quarrin.GetSdkVersionString(text);
    if (status == QL_SUCCESS) std::memcpy(version, text.c_str(), text.size() + 1);
    return status;
}

int GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums)
{
    if (!cameraInfo || !iNums) return QL_ERR_ARGUMENT;
    return quarrin.GetDeviceList(cameraInfo, iNums);
}

int DeviceConnect(int iDeviceIndex) { return quarrin.DeviceConnect(iDeviceIndex); }

int GetPara(double* para, int* iNums)
{
    if (!para || !iNums) return QL_ERR_ARGUMENT;
    std::vector<double> values;
    const int status = quarrin.GetPara(values);
    if (status == QL_SUCCESS) {
        std::copy(values.begin(), values.end(), para);
        *iNums = static_cast<int>(values.size());
    }
    return status;
}

int ResetUserSettingData() { return quarrin.ResetUserSettingData(); }

int LoadUserSettingData(const char* filePath)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return quarrin.LoadUserSettingData(filePath);
}

int SaveUserSettingData(const char* filePath)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return quarrin.SaveUserSettingData(filePath);
}

int SetZaxisRange(int min, int max) { return quarrin.SetZaxisRange(min, max); }

int GetZaxisRange(int* min, int* max)
{
    if (!min || !max) return QL_ERR_ARGUMENT;
    return quarrin.GetZaxisRange(*min, *max);
}

int SetProjectLight(int level) { return quarrin.SetProjectLight(level); }

int GetProjectLight(int* level)
{
    if (!level) return QL_ERR_ARGUMENT;
    return quarrin.GetProjectLight(*level);
}

int GetExposureTime(double* exposureTime)
{
    if (!exposureTime) return QL_ERR_ARGUMENT;
    return quarrin.GetExposureTime(*exposureTime);
}

int SetExposureTime(double exposureTime) { return quarrin.SetExposureTime(exposureTime); }

int SetAlgoMode(int flag) { return quarrin.SetAlgoMode(flag); }

int SetHDR(double exposureTime1, double exposureTime2, bool isOpen)
{
    return quarrin.SetHDR(exposureTime1, exposureTime2, isOpen);
}

int GetHDR(double* exposureTime1, double* exposureTime2)
{
    if (!exposureTime1 || !exposureTime2) return QL_ERR_ARGUMENT;
    return quarrin.GetHDR(*exposureTime1, *exposureTime2);
}

int SetOutlierDetect(int window, float threshold, bool isOpen)
{
    return quarrin.SetOutlierDetect(window, threshold, isOpen);
}

int SetFilter1(int window, bool isOpen) { return quarrin.SetFilter1(window, isOpen); }

int SetFilter2(int window, bool isOpen) { return quarrin.SetFilter2(window, isOpen); }

int CloudOutlierDetect(QuarrinLaserResult* result, int window, float threshold)
{
    return quarrin.CloudOutlierDetect(result, window, threshold);
}

int CloudFilter1(QuarrinLaserResult* result, int window) { return quarrin.CloudFilter1(result, window); }

int CloudFilter2(QuarrinLaserResult* result, int window) { return quarrin.CloudFilter2(result, window); }

int SetDownsampling(float rate, bool isOpen) { return quarrin.SetDownsampling(rate, isOpen); }

int GetImageResolution(QuarrinLaserImageResolution* resolution) { return quarrin.GetImageResolution(resolution); }

int GetDevTemperature(float* devTemperature)
{
    if (!devTemperature) return QL_ERR_ARGUMENT;
    return quarrin.GetDevTemperature(*devTemperature);
}

int SetROI(int offsetX, int offsetY, int width, int height, bool isOpen)
{
    return quarrin.SetROI(offsetX, offsetY, width, height, isOpen);
}

int SetCaptureMode(int flag) { return quarrin.SetCaptureMode(flag); }

int SingleRestruction(QuarrinLaserResult* result, int flag) { return quarrin.SingleRestruction(result, flag); }

int ContinuousRestructionStart(int flag) { return quarrin.ContinuousRestructionStart(flag); }

int ContinuousRestructionStop() { return quarrin.ContinuousRestructionStop(); }

int CaptureFrame(QuarrinLaserResult* result, int ctime) { return quarrin.CaptureFrame(result, ctime); }

int SetCloudBufferNum(int num) { return quarrin.SetCloudBufferNum(num); }

int ClearCloudBuffer() { return quarrin.ClearCloudBuffer(); }

int GetCloudBuffer(QuarrinLaserResult* result, int* iNums)
{
    if (!result || !iNums) return QL_ERR_ARGUMENT;
    std::vector<QuarrinLaserResult> records;
    const int status = quarrin.GetCloudBuffer(records);
    if (status == QL_SUCCESS) {
        std::copy(records.begin(), records.end(), result);
        *iNums = static_cast<int>(records.size());
    }
    return status;
}

int Record3DCloud(const char* filePath, int flag, float para)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return quarrin.Record3DCloud(filePath, flag, para);
}

int GetRecord3DCloud(std::vector<std::array<float, 3>>* cloud, int* iNums)
{
    if (!cloud || !iNums) return QL_ERR_ARGUMENT;
    const int status = quarrin.GetRecord3DCloud(*cloud);
    if (status == QL_SUCCESS) *iNums = static_cast<int>(cloud->size());
    return status;
}

int Save3DCloud(const char* filePath, QuarrinLaserResult* result, int flag)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return quarrin.Save3DCloud(filePath, result, flag);
}

int SaveGrayMap(const char* filePath, QuarrinLaserResult* result)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return quarrin.SaveGrayMap(filePath, result);
}

int CameraOut(unsigned char* imgBuffer) { return quarrin.CameraOut(imgBuffer); }

int DeviceUnInit() { return quarrin.DeviceUnInit(); }

} // extern "C"
