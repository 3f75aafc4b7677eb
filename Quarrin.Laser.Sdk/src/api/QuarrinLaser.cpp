/*
 * Exposes the sensor two ways: a C++ class and a C interface. QuarrinLaser forwards each method
 * unchanged to the QuarrinLaserSDK it creates and deletes. The C functions all act on one
 * process-wide QuarrinLaser held by GlobalSensor. Each function returns QL_ERR_ARGUMENT for a null
 * output pointer, then runs its call through GlobalSensor::call, which counts calls in progress
 * and refuses new ones once the exit handler has started. Strings and vectors are filled into C++
 * locals and copied to the caller's buffers only when the call returns QL_SUCCESS.
 */
#include "QuarrinLaser.h"

#include "api/QuarrinLaserSDK.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace QUARRINLASER {

// The QuarrinLaser owns this SDK object for its whole life; the destructor deletes it.
QuarrinLaser::QuarrinLaser() : sdk(nullptr) { sdk = new QuarrinLaserSDK(); }

QuarrinLaser::~QuarrinLaser() { delete sdk; }

int QuarrinLaser::GetSdkVersionString(std::string& version) { return sdk->GetSdkVersionString(version); }
// Fills the list that DeviceConnect's index refers to, so it must run before any connect.
int QuarrinLaser::GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums) { return sdk->GetDeviceList(cameraInfo, iNums); }
// iDeviceIndex is a position in the last GetDeviceList result; the connect replaces any model
// connected earlier.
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
// After this succeeds, every model call gets the SDK's no-model status until the next
// DeviceConnect.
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

// The sensor of the plain functions. It is never destroyed, since another thread may still be inside a call
// while the process exits; an exit handler shuts the sensor down (laser off, camera closed) instead, after
// which every call gets -100.
class GlobalSensor {
public:
    // The pointer is created once, with thread-safe initialisation of the local static. It is
    // never deleted, so no static destructor runs while the exit handler or a late call still uses
    // it.
    static GlobalSensor& instance()
    {
        static GlobalSensor* global = new GlobalSensor();
        return *global;
    }

    // Runs f on the sensor unless shutdown has begun; in that case it returns QL_ERR_NO_DEVICE
    // without touching the sensor.
    template <class F>
    int call(F&& f)
    {
        // Counted before the check, so the exit handler either sees this call or this call sees it.
        inFlight.fetch_add(1);
        int status = QL_ERR_NO_DEVICE;
        if (!closed.load()) status = f(sensor);
        inFlight.fetch_sub(1);
        return status;
    }

private:
    // Registers the handler during the first instance() call; when the handler calls instance(),
    // the pointer is already set and the same object comes back.
    GlobalSensor() { std::atexit(&GlobalSensor::atExit); }

    // Sets closed before waiting, so calls that arrive during the wait are refused rather than
    // added to inFlight's work. After at most five seconds, polled every millisecond, it proceeds
    // to DeviceUnInit.
    static void atExit()
    {
        GlobalSensor& g = instance();
        g.closed = true;
        // Calls already inside finish first; a camera wait ends within its own time-out.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g.inFlight.load() > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Called directly, since call() would now refuse it because closed is set.
        g.sensor.DeviceUnInit();
    }

    // Built with the GlobalSensor, so the first plain function call creates the SDK and its camera
    // list.
    QUARRINLASER::QuarrinLaser sensor;
    std::atomic<bool> closed{false};
    // Calls currently inside call(); atExit waits for it to fall to zero.
    std::atomic<int> inFlight{0};
};

using Sensor = QUARRINLASER::QuarrinLaser;

// Each plain function goes through here; the lambda runs before this returns, so capturing the
// caller's arguments by reference is valid.
template <class F>
int withSensor(F&& f)
{
    return GlobalSensor::instance().call(std::forward<F>(f));
}

} // namespace

extern "C" {

// Copies the text with its terminating NUL, so version must hold text.size() + 1 bytes; on failure
// nothing is written.
int GetSdkVersionString(char* version)
{
    if (!version) return QL_ERR_ARGUMENT;
    std::string text;
    const int status = withSensor([&](Sensor& s) { return s.GetSdkVersionString(text); });
    if (status == QL_SUCCESS) std::memcpy(version, text.c_str(), text.size() + 1);
    return status;
}

// cameraInfo must hold an entry for every camera the enumeration can report, up to QL_MAX_DEVICES.
int GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums)
{
    if (!cameraInfo || !iNums) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.GetDeviceList(cameraInfo, iNums); });
}

int DeviceConnect(int iDeviceIndex) { return withSensor([&](Sensor& s) { return s.DeviceConnect(iDeviceIndex); }); }

// para must have room for every value GetPara produces; *iNums is only written, with the number
// copied, and not read as a capacity.
int GetPara(double* para, int* iNums)
{
    if (!para || !iNums) return QL_ERR_ARGUMENT;
    std::vector<double> values;
    const int status = withSensor([&](Sensor& s) { return s.GetPara(values); });
    if (status == QL_SUCCESS) {
        // Copied only on success, so a failed call leaves para and *iNums as they were.
        std::copy(values.begin(), values.end(), para);
        *iNums = static_cast<int>(values.size());
    }
    return status;
}

int ResetUserSettingData() { return withSensor([&](Sensor& s) { return s.ResetUserSettingData(); }); }

// The C string becomes a std::string for the call; the pointer must stay valid only until it
// returns.
int LoadUserSettingData(const char* filePath)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.LoadUserSettingData(filePath); });
}

int SaveUserSettingData(const char* filePath)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.SaveUserSettingData(filePath); });
}

int SetZaxisRange(int min, int max) { return withSensor([&](Sensor& s) { return s.SetZaxisRange(min, max); }); }

// The model writes straight into *min and *max through references.
int GetZaxisRange(int* min, int* max)
{
    if (!min || !max) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.GetZaxisRange(*min, *max); });
}

int SetProjectLight(int level) { return withSensor([&](Sensor& s) { return s.SetProjectLight(level); }); }

int GetProjectLight(int* level)
{
    if (!level) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.GetProjectLight(*level); });
}

int GetExposureTime(double* exposureTime)
{
    if (!exposureTime) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.GetExposureTime(*exposureTime); });
}

int SetExposureTime(double exposureTime) { return withSensor([&](Sensor& s) { return s.SetExposureTime(exposureTime); }); }

int SetAlgoMode(int flag) { return withSensor([&](Sensor& s) { return s.SetAlgoMode(flag); }); }

// bool parameters make this function's C signature depend on bool, as in SetOutlierDetect,
// SetFilter1, SetFilter2, SetDownsampling and SetROI.
int SetHDR(double exposureTime1, double exposureTime2, bool isOpen)
{
    return withSensor([&](Sensor& s) { return s.SetHDR(exposureTime1, exposureTime2, isOpen); });
}

int GetHDR(double* exposureTime1, double* exposureTime2)
{
    if (!exposureTime1 || !exposureTime2) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.GetHDR(*exposureTime1, *exposureTime2); });
}

int SetOutlierDetect(int window, float threshold, bool isOpen)
{
    return withSensor([&](Sensor& s) { return s.SetOutlierDetect(window, threshold, isOpen); });
}

int SetFilter1(int window, bool isOpen) { return withSensor([&](Sensor& s) { return s.SetFilter1(window, isOpen); }); }

int SetFilter2(int window, bool isOpen) { return withSensor([&](Sensor& s) { return s.SetFilter2(window, isOpen); }); }

// result is handed on as given; only the model decides what a null result means.
int CloudOutlierDetect(QuarrinLaserResult* result, int window, float threshold)
{
    return withSensor([&](Sensor& s) { return s.CloudOutlierDetect(result, window, threshold); });
}

int CloudFilter1(QuarrinLaserResult* result, int window) { return withSensor([&](Sensor& s) { return s.CloudFilter1(result, window); }); }

int CloudFilter2(QuarrinLaserResult* result, int window) { return withSensor([&](Sensor& s) { return s.CloudFilter2(result, window); }); }

int SetDownsampling(float rate, bool isOpen) { return withSensor([&](Sensor& s) { return s.SetDownsampling(rate, isOpen); }); }

int GetImageResolution(QuarrinLaserImageResolution* resolution) { return withSensor([&](Sensor& s) { return s.GetImageResolution(resolution); }); }

int GetDevTemperature(float* devTemperature)
{
    if (!devTemperature) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.GetDevTemperature(*devTemperature); });
}

int SetROI(int offsetX, int offsetY, int width, int height, bool isOpen)
{
    return withSensor([&](Sensor& s) { return s.SetROI(offsetX, offsetY, width, height, isOpen); });
}

int SetCaptureMode(int flag) { return withSensor([&](Sensor& s) { return s.SetCaptureMode(flag); }); }

int SingleRestruction(QuarrinLaserResult* result, int flag) { return withSensor([&](Sensor& s) { return s.SingleRestruction(result, flag); }); }

int ContinuousRestructionStart(int flag) { return withSensor([&](Sensor& s) { return s.ContinuousRestructionStart(flag); }); }

int ContinuousRestructionStop() { return withSensor([&](Sensor& s) { return s.ContinuousRestructionStop(); }); }

int CaptureFrame(QuarrinLaserResult* result, int ctime) { return withSensor([&](Sensor& s) { return s.CaptureFrame(result, ctime); }); }

int SetCloudBufferNum(int num) { return withSensor([&](Sensor& s) { return s.SetCloudBufferNum(num); }); }

int ClearCloudBuffer() { return withSensor([&](Sensor& s) { return s.ClearCloudBuffer(); }); }

// Like GetPara, result must have room for every buffered record, and *iNums receives the count
// copied.
int GetCloudBuffer(QuarrinLaserResult* result, int* iNums)
{
    if (!result || !iNums) return QL_ERR_ARGUMENT;
    std::vector<QuarrinLaserResult> records;
    const int status = withSensor([&](Sensor& s) { return s.GetCloudBuffer(records); });
    if (status == QL_SUCCESS) {
        std::copy(records.begin(), records.end(), result);
        *iNums = static_cast<int>(records.size());
    }
    return status;
}

int Record3DCloud(const char* filePath, int flag, float para)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.Record3DCloud(filePath, flag, para); });
}

// Takes a C++ vector across the C boundary; the model fills the caller's vector directly, and
// *iNums is set from its size after success.
int GetRecord3DCloud(std::vector<std::array<float, 3>>* cloud, int* iNums)
{
    if (!cloud || !iNums) return QL_ERR_ARGUMENT;
    const int status = withSensor([&](Sensor& s) { return s.GetRecord3DCloud(*cloud); });
    if (status == QL_SUCCESS) *iNums = static_cast<int>(cloud->size());
    return status;
}

// Only filePath is checked; result goes to the model as given.
int Save3DCloud(const char* filePath, QuarrinLaserResult* result, int flag)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.Save3DCloud(filePath, result, flag); });
}

int SaveGrayMap(const char* filePath, QuarrinLaserResult* result)
{
    if (!filePath) return QL_ERR_ARGUMENT;
    return withSensor([&](Sensor& s) { return s.SaveGrayMap(filePath, result); });
}

int CameraOut(unsigned char* imgBuffer) { return withSensor([&](Sensor& s) { return s.CameraOut(imgBuffer); }); }

// Goes through call like the rest, so once the exit handler has begun, this is refused and the
// handler's own DeviceUnInit does the shutdown.
int DeviceUnInit() { return withSensor([&](Sensor& s) { return s.DeviceUnInit(); }); }

} // extern "C"
