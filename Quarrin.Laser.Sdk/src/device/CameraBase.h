// Abstract interface of one connected sensor; QuarrinLaserModel implements it for the three models.
#ifndef QUARRIN_CAMERA_BASE_H
#define QUARRIN_CAMERA_BASE_H

#include "QuarrinLaserDefine.h"

#include <array>
#include <string>
#include <vector>

// Every method returns an int status and hands its results back through reference or pointer
// out-parameters. A caller must check the status before trusting them, since QuarrinLaserModel
// fills outputs only on success in most of its getters.
class CameraBase {
public:
    // Virtual so that deleting a model through a CameraBase pointer runs the derived destructor;
    // QuarrinLaserModel's destructor stops its threads before its members go.
    virtual ~CameraBase() = default;

    // QuarrinLaserModel ignores `index`. With `calib` true it connects even when the stored
    // calibration is unusable, so new values can be taken and written.
    virtual int DeviceConnect(const char* name, const int& index, const bool& calib) = 0;
    // In QuarrinLaserModel, `calib` true returns the primary block's 17 values unchecked.
    // Otherwise an unusable primary is replaced from the backup, and a usable one is first copied
    // over the backup.
    virtual int GetPara(std::vector<double>& para, const bool& calib) = 0;
    virtual int ResetUserSettingData() = 0;
    virtual int LoadUserSettingData(const std::string& filePath) = 0;
    virtual int SaveUserSettingData(const std::string& filePath) = 0;
    virtual int SetZaxisRange(const int& min, const int& max) = 0;
    virtual int GetZaxisRange(int& min, int& max) = 0;
    virtual int SetProjectLight(const int& level) = 0;
    virtual int GetProjectLight(int& level) = 0;
    virtual int GetExposureTime(double& exposureTime) = 0;
    virtual int SetExposureTime(const double& exposureTime) = 0;
    virtual int SetAlgoMode(const int& flag) = 0;
    virtual int SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen) = 0;
    virtual int GetHDR(double& exposureTime1, double& exposureTime2) = 0;
    virtual int SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen) = 0;
    virtual int SetFilter1(const int& window, const bool& isOpen) = 0;
    virtual int SetFilter2(const int& window, const bool& isOpen) = 0;
    // These three work on the result passed in, independent of the stored switches that
    // SetOutlierDetect, SetFilter1 and SetFilter2 set.
    virtual int CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold) = 0;
    virtual int CloudFilter1(QuarrinLaserResult* result, const int& window) = 0;
    virtual int CloudFilter2(QuarrinLaserResult* result, const int& window) = 0;
    virtual int SetDownsampling(const float& rate, const bool& isOpen) = 0;
    virtual int SetCaptureMode(const int& flag) = 0;
    virtual int GetImageResolution(QuarrinLaserImageResolution* resolution) = 0;
    virtual int SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height,
                       const bool& isOpen) = 0;
    virtual int GetDevTemperature(float& devTemperature) = 0;
    virtual int SingleRestruction(QuarrinLaserResult* result, const int& flag) = 0;
    virtual int ContinuousRestructionStart(const int& flag) = 0;
    virtual int ContinuousRestructionStop() = 0;
    // ctime is passed through unchanged; its meaning lies with the implementation.
    virtual int CaptureFrame(QuarrinLaserResult* result, const int& ctime) = 0;
    virtual int SetCloudBufferNum(const int& num) = 0;
    virtual int ClearCloudBuffer() = 0;
    virtual int GetCloudBuffer(std::vector<QuarrinLaserResult>& result) = 0;
    virtual int Record3DCloud(const std::string& filePath, const int& flag, const float& para) = 0;
    virtual int GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud) = 0;
    virtual int Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag) = 0;
    virtual int SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result) = 0;
    // imgBuffer is caller-owned. In QuarrinLaserModel an image is accepted only when it holds
    // exactly width × height bytes of the current resolution; for example, a 1024 × 512 region
    // needs 524288 bytes.
    virtual int CameraOut(unsigned char* imgBuffer) = 0;
    // QuarrinLaserModel stops its threads here, stores settings changed during a continuous run,
    // switches the laser off and closes the handle. It returns the status of a scan that could not
    // be written.
    virtual int DeviceUnInit() = 0;
    virtual int SolidifyPara(const std::vector<double>& para) = 0;
    virtual int GetROI(int& offsetX, int& offsetY, int& width, int& height) = 0;
    virtual int ExternalCapture(unsigned char* imgBuffer) = 0;
    virtual int Capture(unsigned char* imgBuffer) = 0;
    virtual int Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag) = 0;
    // The laser watchdog polls this counter; any change counts as activity and restarts its idle
    // period.
    virtual int GetCaptureFrameNum(int& num) = 0;
    // QuarrinLaserModel refuses a name containing a NUL, or one that would be recognised as
    // another model, because the name is how a connect picks the model.
    virtual int SetCameraFriendlyName(const std::string& name) = 0;
};

#endif
