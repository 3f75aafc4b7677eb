// Camera calls used by the laser SDK. C linkage, int status (0 = success), int handles (> 0).
// Statuses of this layer are small negative numbers, well away from the SDK's own -100..-129.
#ifndef QUARRIN_CAMERA_API_H
#define QUARRIN_CAMERA_API_H

#include <stdint.h>

#if defined(_WIN32)
#define QCAM_API __declspec(dllexport)
#else
#define QCAM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CAMERA_STATUS_SUCCESS = 0,
    CAMERA_STATUS_FAILED = -1,
    CAMERA_STATUS_INTERNAL_ERROR = -2,
    CAMERA_STATUS_NOT_SUPPORTED = -4,
    CAMERA_STATUS_NOT_INITIALIZED = -5,
    CAMERA_STATUS_PARAMETER_INVALID = -6,
    CAMERA_STATUS_PARAMETER_OUT_OF_BOUND = -7,
    CAMERA_STATUS_FILE_CREATE_FAILED = -8,
    CAMERA_STATUS_FILE_INVALID = -9,
    CAMERA_STATUS_TIME_OUT = -12,
    CAMERA_STATUS_IO_ERROR = -13,
    CAMERA_STATUS_COMM_ERROR = -14,
    CAMERA_STATUS_NO_DEVICE_FOUND = -16,
    CAMERA_STATUS_DEVICE_IS_OPENED = -18,
    CAMERA_STATUS_DEVICE_IS_CLOSED = -19,
    CAMERA_STATUS_DEVICE_LOST = -20,
    CAMERA_STATUS_INVALID_HANDLE = -21,
};

// 8-bit monochrome output / media type
#define CAMERA_MEDIA_TYPE_MONO8 0x01080001u

// Trigger modes
#define CAMERA_TRIGGER_CONTINUOUS 0
#define CAMERA_TRIGGER_SOFTWARE 1
#define CAMERA_TRIGGER_HARDWARE 2

// CameraSaveImage file types
#define CAMERA_FILE_JPG 1
#define CAMERA_FILE_PNG 8
#define CAMERA_FILE_BMP 16

// CameraSpecialControl commands
#define CAMERA_SPECIAL_TEMPERATURE 20      // param 0, data float*: degrees Celsius
#define CAMERA_SPECIAL_REGISTER 0x1000     // param = register address, data int*
#define CAMERA_REGISTER_LINK_SPEED 0x670   // Mbit/s
#define CAMERA_REGISTER_PACKET_SIZE 0xD04  // stream packet size in bytes

// Size of the user-data memory of every device, in bytes
#define CAMERA_USER_DATA_SIZE 32768

// Device record (260 bytes): friendly name at byte 64, instance number at byte 256.
typedef struct CameraDeviceInfo {
    char productSeries[32];
    char productName[32];
    char friendlyName[32];
    char linkName[32];
    char driverVersion[32];
    char sensorType[32];
    char portType[32];
    char serialNumber[32];
    uint32_t instance;
} CameraDeviceInfo;

// Capability record: the number of frame speeds sits at byte 72.
typedef struct CameraCapability {
    int triggerDescCount;
    int resolutionDescCount;
    int reserved0[16];
    int frameSpeedCount;
    int maxWidth;
    int maxHeight;
    int minWidth;
    int minHeight;
    int sensorBitDepth;
    double exposureMinUs;
    double exposureMaxUs;
    float analogGainMin;
    float analogGainMax;
    int ioInputCount;
    int ioOutputCount;
    int reserved1[8];
} CameraCapability;

// Image head of one frame.
typedef struct CameraFrameHead {
    uint32_t mediaType;
    uint32_t bytes;
    int width;
    int height;
    int zoomWidth;
    int zoomHeight;
    double exposureUs;
    float analogGain;
    int gamma;
    int contrast;
    uint32_t timestampMs;
    uint32_t frameIndex;
    int reserved[5];
} CameraFrameHead;

// Enumeration and GigE network settings
QCAM_API int CameraEnumerateDeviceEx(void);
QCAM_API int CameraEnumerateDevice(CameraDeviceInfo* list, int* count);
QCAM_API int CameraGigeGetIp(const CameraDeviceInfo* device, char* camIp, char* camMask, char* camGateway,
                             char* hostIp, char* hostMask, char* hostGateway);
QCAM_API int CameraGigeSetIp(const CameraDeviceInfo* device, const char* ip, const char* mask, const char* gateway,
                             int persistent);

// Open and close. A device has one controller at a time: DEVICE_IS_OPENED while it is open on another handle,
// in this process or another; a close, or the end of the process, frees it.
QCAM_API int CameraSetSysOption(const char* name, const char* value);
QCAM_API int CameraInitEx2(const char* friendlyName, int* handle);
QCAM_API int CameraUnInit(int handle);

// Set-up
QCAM_API int CameraGetCapability(int handle, CameraCapability* capability);
QCAM_API int CameraSetIspOutFormat(int handle, uint32_t format);
QCAM_API int CameraPlay(int handle);
QCAM_API int CameraPause(int handle);
QCAM_API int CameraSetTriggerMode(int handle, int mode);
QCAM_API int CameraGetTriggerMode(int handle, int* mode);
QCAM_API int CameraSetExtTrigSignalType(int handle, int type);
QCAM_API int CameraSetExtTrigJitterTime(int handle, uint32_t jitterUs);
QCAM_API int CameraSetStrobeMode(int handle, int mode);
QCAM_API int CameraSetStrobePolarity(int handle, int polarity);
QCAM_API int CameraSetAeState(int handle, int autoExposure);
QCAM_API int CameraSetTriggerCount(int handle, int count);
QCAM_API int CameraSetFrameSpeed(int handle, int index);
QCAM_API int CameraSetOutPutIOMode(int handle, int line, int mode);
QCAM_API int CameraSetInPutIOMode(int handle, int line, int mode);
QCAM_API int CameraSetAnalogGainX(int handle, float gain);
QCAM_API int CameraGetAnalogGainX(int handle, float* gain);
QCAM_API int CameraSetHardwareMirror(int handle, int direction, int enable);
QCAM_API int CameraSetImageResolutionEx(int handle, int index, int mode, int modeSize, int offsetX, int offsetY,
                                        int width, int height, int zoomWidth, int zoomHeight);
QCAM_API int CameraSetLutMode(int handle, int mode);
QCAM_API int CameraSetContrast(int handle, int contrast);
QCAM_API int CameraSetGamma(int handle, int gamma);
QCAM_API int CameraCommonCall(int handle, const char* command, char* result, uint32_t resultSize);
QCAM_API int CameraSetFriendlyName(int handle, const char* name);

// Images. A frame is exposed when it is triggered, with the settings of that moment. CameraSoftTrigger
// answers NOT_SUPPORTED outside software-trigger mode and NOT_INITIALIZED while the camera is paused.
// CameraGetImageBuffer waits up to waitMs (TIME_OUT after it); a close of the handle ends the wait with
// DEVICE_IS_CLOSED, a lost device with DEVICE_LOST. The raw buffer stays valid until it is released or the
// handle is closed; CameraImageProcess and CameraReleaseImageBuffer accept only buffers handed out on the handle.
QCAM_API int CameraSetExposureTime(int handle, double exposureUs);
QCAM_API int CameraGetExposureTime(int handle, double* exposureUs);
QCAM_API int CameraClearBuffer(int handle);
QCAM_API int CameraSoftTrigger(int handle);
QCAM_API int CameraGetImageBuffer(int handle, CameraFrameHead* head, unsigned char** raw, uint32_t waitMs);
QCAM_API int CameraImageProcess(int handle, const unsigned char* raw, unsigned char* dst, CameraFrameHead* head);
QCAM_API int CameraReleaseImageBuffer(int handle, unsigned char* raw);

// Output lines
QCAM_API int CameraSetIOState(int handle, int line, uint32_t state);
QCAM_API int CameraGetIOState(int handle, int line, uint32_t* state);

// User-data memory (byte ranges): a range outside the memory gives PARAMETER_OUT_OF_BOUND and changes nothing;
// every save is kept over power cycles (in RAM only, told once on stderr, when the state folder cannot be
// written).
QCAM_API int CameraLoadUserData(int handle, uint32_t offset, unsigned char* buffer, int bytes);
QCAM_API int CameraSaveUserData(int handle, uint32_t offset, const unsigned char* buffer, int bytes);

// Temperature and registers
QCAM_API int CameraSpecialControl(int handle, uint32_t command, uint32_t param, void* data);

// Image files: type CAMERA_FILE_BMP, CAMERA_FILE_PNG or CAMERA_FILE_JPG; quality for JPEG (1..100)
QCAM_API int CameraSaveImage(int handle, const char* path, const unsigned char* image, const CameraFrameHead* head,
                             int fileType, int quality);

#ifdef __cplusplus
}
#endif

#endif
