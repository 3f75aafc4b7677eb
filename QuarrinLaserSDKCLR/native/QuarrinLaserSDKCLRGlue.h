// C entry points of the .NET binding's native side. Each QuarrinLaserDLL owns one facade object made here,
// never the SDK's global one. Text arrives as NUL-terminated UTF-8 and flags as int.
//
// Every function returns a glue status; on QLCLR_OK the SDK was reached and *result holds its code unchanged.
// A C++ exception never leaves this library: it turns into one of the other statuses.
#ifndef QUARRIN_LASER_SDK_CLR_GLUE_H
#define QUARRIN_LASER_SDK_CLR_GLUE_H

#include "QuarrinLaser.h"
#include "QuarrinLaserDefine.h"

#define QLCLR_API extern "C" __attribute__((visibility("default")))

enum QlclrStatus : int {
    QLCLR_OK = 0,
    QLCLR_OUT_OF_MEMORY = 1,
    QLCLR_FAILURE = 2,          // any other exception
    QLCLR_INVALID_ARGUMENT = 3, // a null handle or pointer the call needs
};

using QlclrFacade = QUARRINLASER::QuarrinLaser;

// Lifetime of the facade, the zeroed result record the binding fills, temporary result buffers and the
// lists handed out by GetCloudBuffer and GetRecord3DCloud.
QLCLR_API int qlclr_Create(QlclrFacade** facade);
QLCLR_API void qlclr_Destroy(QlclrFacade* facade);
// Ends a running acquisition as its own stop would (an armed recording is written), without disconnecting:
// a continuous run is stopped, a hardware-triggered one ends with a change to capture mode 0. A CaptureFrame
// waiting on another thread returns -116.
QLCLR_API int qlclr_StopAcquisition(QlclrFacade* facade);
// The same for every facade not yet destroyed: at process exit, before the SDK's threads could outlive it.
QLCLR_API void qlclr_StopAllAcquisitions();
QLCLR_API int qlclr_ResultCreate(QuarrinLaserResult** record);
QLCLR_API void qlclr_ResultFree(QuarrinLaserResult* record);
QLCLR_API int qlclr_BuffersCreate(int width, int height, void** buffers, QuarrinLaserResult** record);
QLCLR_API int qlclr_BuffersCopyFrom(void* buffers, QuarrinLaserResult* source);
// A record of at most the buffers' size, copied column by column into the buffers' own record.
QLCLR_API int qlclr_BuffersCopyResult(void* buffers, const QuarrinLaserResult* source);
QLCLR_API void qlclr_BuffersFree(void* buffers);
QLCLR_API void qlclr_RecordListFree(void* list);
QLCLR_API void qlclr_CloudFree(void* cloud);

// *length = the whole text's length; at most capacity - 1 bytes and a NUL are written.
QLCLR_API int qlclr_GetSdkVersionString(QlclrFacade* f, char* text, int capacity, int* length, int* result);
// cameraInfo has room for QL_MAX_DEVICES entries.
QLCLR_API int qlclr_GetDeviceList(QlclrFacade* f, QuarrinLaserCameraInfo* cameraInfo, int* iNums, int* result);
// The record is cleared when the connect replaced the sensor it points into.
QLCLR_API int qlclr_DeviceConnect(QlclrFacade* f, QuarrinLaserResult* record, int iDeviceIndex, int* result);
// *count = the number of values; at most capacity are written.
QLCLR_API int qlclr_GetPara(QlclrFacade* f, double* para, int capacity, int* count, int* result);
QLCLR_API int qlclr_ResetUserSettingData(QlclrFacade* f, int* result);
QLCLR_API int qlclr_LoadUserSettingData(QlclrFacade* f, const char* filePath, int* result);
QLCLR_API int qlclr_SaveUserSettingData(QlclrFacade* f, const char* filePath, int* result);
QLCLR_API int qlclr_SetZaxisRange(QlclrFacade* f, int min, int max, int* result);
QLCLR_API int qlclr_GetZaxisRange(QlclrFacade* f, int* min, int* max, int* result);
QLCLR_API int qlclr_SetProjectLight(QlclrFacade* f, int level, int* result);
QLCLR_API int qlclr_GetProjectLight(QlclrFacade* f, int* level, int* result);
QLCLR_API int qlclr_GetExposureTime(QlclrFacade* f, double* exposureTime, int* result);
QLCLR_API int qlclr_SetExposureTime(QlclrFacade* f, double exposureTime, int* result);
QLCLR_API int qlclr_SetAlgoMode(QlclrFacade* f, int flag, int* result);
QLCLR_API int qlclr_SetHDR(QlclrFacade* f, double exposureTime1, double exposureTime2, int isOpen, int* result);
QLCLR_API int qlclr_GetHDR(QlclrFacade* f, double* exposureTime1, double* exposureTime2, int* result);
QLCLR_API int qlclr_SetOutlierDetect(QlclrFacade* f, int window, float threshold, int isOpen, int* result);
QLCLR_API int qlclr_SetFilter1(QlclrFacade* f, int window, int isOpen, int* result);
QLCLR_API int qlclr_SetFilter2(QlclrFacade* f, int window, int isOpen, int* result);
QLCLR_API int qlclr_CloudOutlierDetect(QlclrFacade* f, QuarrinLaserResult* record, int window, float threshold,
                                       int* result);
QLCLR_API int qlclr_CloudFilter1(QlclrFacade* f, QuarrinLaserResult* record, int window, int* result);
QLCLR_API int qlclr_CloudFilter2(QlclrFacade* f, QuarrinLaserResult* record, int window, int* result);
QLCLR_API int qlclr_SetDownsampling(QlclrFacade* f, float rate, int isOpen, int* result);
QLCLR_API int qlclr_GetImageResolution(QlclrFacade* f, int* width, int* height, int* result);
QLCLR_API int qlclr_GetDevTemperature(QlclrFacade* f, float* devTemperature, int* result);
QLCLR_API int qlclr_SetROI(QlclrFacade* f, int offsetX, int offsetY, int width, int height, int isOpen,
                           int* result);
QLCLR_API int qlclr_SetCaptureMode(QlclrFacade* f, int flag, int* result);
QLCLR_API int qlclr_SingleRestruction(QlclrFacade* f, QuarrinLaserResult* record, int flag, int* result);
QLCLR_API int qlclr_ContinuousRestructionStart(QlclrFacade* f, int flag, int* result);
QLCLR_API int qlclr_ContinuousRestructionStop(QlclrFacade* f, int* result);
QLCLR_API int qlclr_CaptureFrame(QlclrFacade* f, QuarrinLaserResult* record, int ctime, int* result);
QLCLR_API int qlclr_SetCloudBufferNum(QlclrFacade* f, int num, int* result);
QLCLR_API int qlclr_ClearCloudBuffer(QlclrFacade* f, int* result);
// *list owns the records (free with qlclr_RecordListFree); they point into the SDK's hand-out copies, valid
// until the next GetCloudBuffer on this facade.
QLCLR_API int qlclr_GetCloudBuffer(QlclrFacade* f, void** list, QuarrinLaserResult** records, int* count,
                                   int* result);
QLCLR_API int qlclr_Record3DCloud(QlclrFacade* f, const char* filePath, int flag, float para, int* result);
// *cloud owns x, y, z triples at *points (free with qlclr_CloudFree).
QLCLR_API int qlclr_GetRecord3DCloud(QlclrFacade* f, void** cloud, const float** points, int* count, int* result);
QLCLR_API int qlclr_Save3DCloud(QlclrFacade* f, const char* filePath, QuarrinLaserResult* record, int flag,
                                int* result);
QLCLR_API int qlclr_SaveGrayMap(QlclrFacade* f, const char* filePath, QuarrinLaserResult* record, int* result);
// imgBuffer must hold a full QL_MAX_WIDTH x QL_MAX_HEIGHT frame, whatever the current image size.
QLCLR_API int qlclr_CameraOut(QlclrFacade* f, unsigned char* imgBuffer, int* result);
// The record is cleared when the sensor went away.
QLCLR_API int qlclr_DeviceUnInit(QlclrFacade* f, QuarrinLaserResult* record, int* result);

#endif
