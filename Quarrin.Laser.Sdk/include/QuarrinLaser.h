// Programming interface of the laser line sensor SDK: the facade class and the plain functions.
#ifndef QUARRIN_LASER_H
#define QUARRIN_LASER_H

#include "QuarrinLaserDefine.h"
#include "QuarrinLaserExport.h"

#include <array>
#include <string>
#include <vector>

namespace QUARRINLASER {

// A facade whose only data member is a pointer to the nested SDK type. Each operation returns an
// int. Inputs are taken by const reference, and results come back through non-const references or
// pointers.
class QUARRINLASER_API QuarrinLaser {
public:
    QuarrinLaser();
    ~QuarrinLaser();
    // Copying is deleted, so one facade's sdk pointer is never duplicated into a second object. No
    // move operations are declared either, so a facade cannot be moved.
    QuarrinLaser(const QuarrinLaser&) = delete;
    QuarrinLaser& operator=(const QuarrinLaser&) = delete;

    // Getters fill non-const references, and the matching setters take the same values as const
    // references.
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
    // SetHDR takes two exposure times and an on flag together; GetHDR reads back only the two
    // times.
    int SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen);
    int GetHDR(double& exposureTime1, double& exposureTime2);
    int SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen);
    int SetFilter1(const int& window, const bool& isOpen);
    int SetFilter2(const int& window, const bool& isOpen);
    // These take the same window (and threshold) as the Set calls above, but take a result pointer
    // instead of an isOpen flag.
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
    // The class form fills a vector; the plain-function form takes a result array pointer and a
    // count pointer instead.
    int GetCloudBuffer(std::vector<QuarrinLaserResult>& result);
    int Record3DCloud(const std::string& filePath, const int& flag, const float& para);
    // Each recorded point is three floats.
    int GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud);
    int Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag);
    int SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result);
    int DeviceUnInit();
    int SolidifyPara(const std::vector<double>& para);
    int GetDeviceIP(const std::string& name, std::string& camIp, std::string& camMask, std::string& camGateway,
                    std::string& hostIp, std::string& hostMask, std::string& hostGateway);
    int SetDeviceIP(const std::string& name, const std::string& ip, const std::string& mask,
                    const std::string& gateway, const bool& persistent);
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

    // Declared public but only forward-declared here. Callers can name the type, while its members
    // stay out of this header.
    class QuarrinLaserSDK;

private:
    // Only a pointer is held, so the facade's size and layout do not depend on the nested type's
    // members.
    QuarrinLaserSDK* sdk;
};

} // namespace QUARRINLASER

// Plain functions over the library's global facade object.
extern "C" {
// Only part of the class has a plain form. SolidifyPara, GetDeviceIP, SetDeviceIP, GetROI,
// ExternalCapture, Capture, Restruction, SetCalib, GetCaptureFrameNum and SetCameraFriendlyName
// have none.
QUARRINLASER_API int GetSdkVersionString(char* version);
// Here the plain form has the same signature as the member.
QUARRINLASER_API int GetDeviceList(QuarrinLaserCameraInfo* cameraInfo, int* iNums);
// The plain forms take inputs by value, write outputs through pointers, and pass strings as char
// pointers in place of std::string.
QUARRINLASER_API int DeviceConnect(int iDeviceIndex);
// GetPara gives back a double array with a count pointer, where the member fills a
// std::vector<double>.
QUARRINLASER_API int GetPara(double* para, int* iNums);
QUARRINLASER_API int ResetUserSettingData();
QUARRINLASER_API int LoadUserSettingData(const char* filePath);
QUARRINLASER_API int SaveUserSettingData(const char* filePath);
QUARRINLASER_API int SetZaxisRange(int min, int max);
QUARRINLASER_API int GetZaxisRange(int* min, int* max);
QUARRINLASER_API int SetProjectLight(int level);
QUARRINLASER_API int GetProjectLight(int* level);
QUARRINLASER_API int GetExposureTime(double* exposureTime);
QUARRINLASER_API int SetExposureTime(double exposureTime);
QUARRINLASER_API int SetAlgoMode(int flag);
QUARRINLASER_API int SetHDR(double exposureTime1, double exposureTime2, bool isOpen);
QUARRINLASER_API int GetHDR(double* exposureTime1, double* exposureTime2);
QUARRINLASER_API int SetOutlierDetect(int window, float threshold, bool isOpen);
QUARRINLASER_API int SetFilter1(int window, bool isOpen);
QUARRINLASER_API int SetFilter2(int window, bool isOpen);
QUARRINLASER_API int CloudOutlierDetect(QuarrinLaserResult* result, int window, float threshold);
QUARRINLASER_API int CloudFilter1(QuarrinLaserResult* result, int window);
QUARRINLASER_API int CloudFilter2(QuarrinLaserResult* result, int window);
QUARRINLASER_API int SetDownsampling(float rate, bool isOpen);
QUARRINLASER_API int GetImageResolution(QuarrinLaserImageResolution* resolution);
QUARRINLASER_API int GetDevTemperature(float* devTemperature);
QUARRINLASER_API int SetROI(int offsetX, int offsetY, int width, int height, bool isOpen);
QUARRINLASER_API int SetCaptureMode(int flag);
QUARRINLASER_API int SingleRestruction(QuarrinLaserResult* result, int flag);
QUARRINLASER_API int ContinuousRestructionStart(int flag);
QUARRINLASER_API int ContinuousRestructionStop();
QUARRINLASER_API int CaptureFrame(QuarrinLaserResult* result, int ctime);
QUARRINLASER_API int SetCloudBufferNum(int num);
QUARRINLASER_API int ClearCloudBuffer();
// GetCloudBuffer likewise uses a QuarrinLaserResult array and a count pointer in place of the
// member's vector.
QUARRINLASER_API int GetCloudBuffer(QuarrinLaserResult* result, int* iNums);
QUARRINLASER_API int Record3DCloud(const char* filePath, int flag, float para);
// extern "C" fixes only the unmangled symbol name. This one still takes a std::vector, so its
// callers must be C++.
QUARRINLASER_API int GetRecord3DCloud(std::vector<std::array<float, 3>>* cloud, int* iNums);
QUARRINLASER_API int Save3DCloud(const char* filePath, QuarrinLaserResult* result, int flag);
QUARRINLASER_API int SaveGrayMap(const char* filePath, QuarrinLaserResult* result);
QUARRINLASER_API int CameraOut(unsigned char* imgBuffer);
QUARRINLASER_API int DeviceUnInit();
}

#endif
