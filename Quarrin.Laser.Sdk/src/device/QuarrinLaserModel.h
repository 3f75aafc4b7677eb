// The device model shared by the three sensor classes. Each sensor class derives from CameraBase only
// and owns one QuarrinLaserModel configured with its model's constants; the operations live here once.
#ifndef QUARRIN_LASER_MODEL_H
#define QUARRIN_LASER_MODEL_H

#include "CameraBase.h"
#include "CaptureAndCompute.h"
#include "QuarrinLaserPipeline.h"
#include "QuarrinLaserDefine.h"
#include "TriggerPacing.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QuarrinLaserALGO;
class QuarrinLaserResultBuffers;
class QuarrinLaserConfiguration;
struct tagQuarrinLaserConfigurationParams;
class QuarrinLaserRecordRestructionResult;
class QuarrinLaserControl;
class CaptureThread;
class ComputeThread;
class ExternalCaptureThread;

// What tells the three sensor models apart.
struct QuarrinLaserModelTraits {
    int zLimitMin;
    int zLimitMax;
    int zDefaultMin;
    int zDefaultMax;
    float analogGain;
    bool gainBeforeAutoExposure;
    int lightOutputType;
    float maxDownsamplingRate;
    bool hasGamma; // the algorithm mode and the full-frame view also set the camera gamma
    QuarrinLaserModelKind kind; // extraction chain, filter variants, fused raw image
};

class QuarrinLaserModel {
public:
    // `owner` is the sensor object that holds this model: the configuration apply, the threads and the
    // light watchdog reach the model through it, as through any device.
    QuarrinLaserModel(CameraBase* owner, const QuarrinLaserModelTraits& traits);
    ~QuarrinLaserModel();
    QuarrinLaserModel(const QuarrinLaserModel&) = delete;
    QuarrinLaserModel& operator=(const QuarrinLaserModel&) = delete;

    // Stops the capture, compute and hardware-trigger threads and the light watchdog. The owner calls
    // it first thing in its destructor, while the threads can still reach it.
    void stopAllThreads();

    // ---- device interface ----
    int DeviceConnect(const char* name, const int& index, const bool& calib);
    int GetPara(std::vector<double>& para, const bool& calib);
    int ResetUserSettingData();
    int LoadUserSettingData(const std::string& filePath);
    int SaveUserSettingData(const std::string& filePath);
    int SetZaxisRange(const int& min, const int& max);
    int GetZaxisRange(int& min, int& max);
    int SetProjectLight(const int& level);
    int GetProjectLight(int& level);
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
    int SetCaptureMode(const int& flag);
    int GetImageResolution(QuarrinLaserImageResolution* resolution);
    int SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height, const bool& isOpen);
    int GetDevTemperature(float& devTemperature);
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
    int CameraOut(unsigned char* imgBuffer);
    int DeviceUnInit();
    int SolidifyPara(const std::vector<double>& para);
    int GetROI(int& offsetX, int& offsetY, int& width, int& height);
    int ExternalCapture(unsigned char* imgBuffer);
    int Capture(unsigned char* imgBuffer);
    int Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag);
    int GetCaptureFrameNum(int& num);
    int SetCameraFriendlyName(const std::string& name);

    // ---- members shared by the operations ----
    int connect(const char* name);
    int setPara(const double* values);
    int setROI(const tagROIInfo& requested, tagROIInfo& roiOut, const bool& on, bool& onOut);
    int setCameraExposureTime(const double& ms);
    int loadCameraConfigurationData();
    // While a continuous run goes on, a setter's values are only held in the model and noted as pending;
    // otherwise the model's settings are written into the stored block.
    int saveCameraConfigurationData();
    // The end of a continuous run: stores the settings set during the run, and nothing when none was set.
    int saveRunSettings();
    // Whether every value of a block is one the setters take on this model, whatever its switch.
    bool settingsFit(const tagQuarrinLaserConfigurationParams& block) const;
    // One image into imgBuffer, which holds one image of the size GetImageResolution gives. An image of
    // any other size is refused (-108) rather than copied into a buffer it does not fit.
    int singleCapture(unsigned char* imgBuffer);   // software trigger
    int externalCapture(unsigned char* imgBuffer); // the image the hardware trigger produced
    int setCameraGamma(const int& gamma);
    int setIspNr2Enable(const bool& on);
    int setIspNr2AlgSel(const std::string& algorithm);
    int setIspNr2AlgParam(const std::string& algorithm, const std::string& name, const double& value);

    // ---- settings as the acquisition threads read them ----
    tagROIInfo regionOfInterest() const;
    bool isRoiEnabled() const;
    tagCalibrationInfo calibration() const;
    int cameraHandle() const { return hCamera.load(); }
    int currentCaptureMode() const { return captureMode.load(); }
    // The image figures of the continuous runs so far; for tests, not part of the programming interface.
    AcquisitionCounters acquisitionCounters() const;

private:
    int fetchImage(unsigned char* imgBuffer);
    int cameraOutContinuous(unsigned char* imgBuffer); // the newest continuous image
    QuarrinLaserPipelineSettings pipelineSettings() const;
    // Copies the pipeline's profile and the image into latestResult and points result at it.
    void publish(QuarrinLaserResult* result, const unsigned char* imgBuffer, int points);
    // Applies one of the profile filters to a caller's record; removed points lose their mask.
    int filterResult(QuarrinLaserResult* result, const std::function<void(QuarrinLaserALGO&,
                     std::vector<tagQuarrinLaserPoint3d>&)>& filter);
    bool continuousBusy() const;
    bool zRangeFits(const int& min, const int& max) const;
    bool rateFits(const float& rate) const;
    bool isUsableCalibration(const double* values) const;
    // Stop the acquisition threads, cutting short an image wait they may be in. Each returns the result of
    // writing the recorder's file at the end of the run (0, or the writer's failure).
    int stopContinuousThreads();
    int stopTriggerThread();
    bool isUsableCalibration(const unsigned char* block, int testedDoubles) const;
    bool acquisitionBusy() const;
    // Brings the camera's image size back in line with what the model delivers in its current mode.
    void restoreCameraRegion();
    // The settings a block apply changes, so that a failed capture-mode change can put them back.
    struct Settings {
        double exposureTime, hdrTime1, hdrTime2;
        bool outlierDetect, filter1, filter2, downsampling, hdr, roiEnabled;
        int outlierWin, filter1Win, filter2Win, algoMode, zMin, zMax;
        float outlierThd, downsamplingRate;
        tagROIInfo roiInfo;
    };
    Settings currentSettings() const;
    void restoreSettings(const Settings& settings);
    // After a failed capture-mode change: the model back in `mode` with `settings`, and the camera back in
    // that mode's state (region, exposure, gamma, trigger) when the change had got as far as touching it.
    void rollBackCaptureMode(int mode, const Settings& settings, bool settingsChanged, bool cameraChanged);

    CameraBase* owner;
    const QuarrinLaserModelTraits traits;

    std::unique_ptr<QuarrinLaserALGO> algo;
    std::unique_ptr<CaptureAndCompute> captureAndCompute;
    std::unique_ptr<QuarrinLaserResultBuffers> latestResult;
    std::unique_ptr<QuarrinLaserResultBuffers> deliveredResult;
    QuarrinLaserResultBuffers* resultBuffers[2] = {nullptr, nullptr}; // latest, delivered
    std::unique_ptr<QuarrinLaserConfiguration> configuration;
    std::unique_ptr<QuarrinLaserRecordRestructionResult> recorder;
    std::unique_ptr<CaptureThread> captureThread;
    std::unique_ptr<ComputeThread> computeThread;
    std::unique_ptr<ExternalCaptureThread> externalCaptureThread;
    std::unique_ptr<QuarrinLaserControl> control;

    // One reconstruction at a time per model: the working set and the extraction object's state are shared.
    std::mutex pipelineMutex;
    std::unique_ptr<QuarrinLaserPipeline> pipeline;
    // Capture runs on the capture thread while the compute thread reconstructs, so it has its own buffers.
    std::mutex captureMutex;
    // Non-zero while a stop is under way: image waits end at their next slice instead of after 2 s.
    std::atomic<int> imageWaitAborts{0};
    TriggerPacing triggerPacing; // software triggers only when the sensor can take them
    std::vector<unsigned char> exposureImage1, exposureImage2;
    std::vector<unsigned char> singleImage; // SingleRestruction's image, under the API lock

    mutable std::mutex stateMutex; // roiInfo, roiEnabled, calibrationInfo
    tagROIInfo roiInfo{0, 0, QL_MAX_WIDTH, QL_MAX_HEIGHT};
    tagCalibrationInfo calibrationInfo{};
    bool roiEnabled = false;

    std::atomic<int> hCamera{-1};
    const int zLimitMin;
    const int zLimitMax;
    const int zDefaultMin;
    const int zDefaultMax;
    std::atomic<int> zMin;
    std::atomic<int> zMax;
    std::atomic<int> captureMode{0};
    std::atomic<int> frameCount{0};
    std::atomic<bool> runSettingsPending{false}; // a setter ran during the continuous run
    std::atomic<bool> outlierDetect{false};
    std::atomic<int> outlierWin{3};
    std::atomic<float> outlierThd{1.0f};
    std::atomic<bool> filter1{false};
    std::atomic<int> filter1Win{3};
    std::atomic<bool> filter2{false};
    std::atomic<int> filter2Win{3};
    std::atomic<bool> downsampling{false};
    std::atomic<float> downsamplingRate{0.2f};
    std::atomic<double> exposureTime{1.0};
    std::atomic<double> fullFrameExposure{50.0}; // the camera's exposure in the full-frame view, never stored
    std::atomic<int> algoMode{0};
    std::atomic<bool> hdr{false};
    std::atomic<double> hdrTime1{2.0};
    std::atomic<double> hdrTime2{20.0};
};

// The 45 device operations of a sensor class, each handed to its QuarrinLaserModel member `core`,
// together with the members every sensor class has.
#define QUARRIN_LASER_MODEL_OPERATIONS(core)                                                                   \
    int DeviceConnect(const char* name, const int& index, const bool& calib) override                          \
    {                                                                                                          \
        return core.DeviceConnect(name, index, calib);                                                         \
    }                                                                                                          \
    int GetPara(std::vector<double>& para, const bool& calib) override { return core.GetPara(para, calib); }    \
    int ResetUserSettingData() override { return core.ResetUserSettingData(); }                                \
    int LoadUserSettingData(const std::string& filePath) override { return core.LoadUserSettingData(filePath); } \
    int SaveUserSettingData(const std::string& filePath) override { return core.SaveUserSettingData(filePath); } \
    int SetZaxisRange(const int& min, const int& max) override { return core.SetZaxisRange(min, max); }         \
    int GetZaxisRange(int& min, int& max) override { return core.GetZaxisRange(min, max); }                     \
    int SetProjectLight(const int& level) override { return core.SetProjectLight(level); }                     \
    int GetProjectLight(int& level) override { return core.GetProjectLight(level); }                           \
    int GetExposureTime(double& exposureTime) override { return core.GetExposureTime(exposureTime); }          \
    int SetExposureTime(const double& exposureTime) override { return core.SetExposureTime(exposureTime); }    \
    int SetAlgoMode(const int& flag) override { return core.SetAlgoMode(flag); }                               \
    int SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen) override           \
    {                                                                                                          \
        return core.SetHDR(exposureTime1, exposureTime2, isOpen);                                              \
    }                                                                                                          \
    int GetHDR(double& exposureTime1, double& exposureTime2) override                                          \
    {                                                                                                          \
        return core.GetHDR(exposureTime1, exposureTime2);                                                      \
    }                                                                                                          \
    int SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen) override               \
    {                                                                                                          \
        return core.SetOutlierDetect(window, threshold, isOpen);                                               \
    }                                                                                                          \
    int SetFilter1(const int& window, const bool& isOpen) override { return core.SetFilter1(window, isOpen); } \
    int SetFilter2(const int& window, const bool& isOpen) override { return core.SetFilter2(window, isOpen); } \
    int CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold) override     \
    {                                                                                                          \
        return core.CloudOutlierDetect(result, window, threshold);                                             \
    }                                                                                                          \
    int CloudFilter1(QuarrinLaserResult* result, const int& window) override                                   \
    {                                                                                                          \
        return core.CloudFilter1(result, window);                                                              \
    }                                                                                                          \
    int CloudFilter2(QuarrinLaserResult* result, const int& window) override                                   \
    {                                                                                                          \
        return core.CloudFilter2(result, window);                                                              \
    }                                                                                                          \
    int SetDownsampling(const float& rate, const bool& isOpen) override                                        \
    {                                                                                                          \
        return core.SetDownsampling(rate, isOpen);                                                             \
    }                                                                                                          \
    int SetCaptureMode(const int& flag) override { return core.SetCaptureMode(flag); }                         \
    int GetImageResolution(QuarrinLaserImageResolution* resolution) override                                   \
    {                                                                                                          \
        return core.GetImageResolution(resolution);                                                            \
    }                                                                                                          \
    int SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height, const bool& isOpen) \
        override                                                                                               \
    {                                                                                                          \
        return core.SetROI(offsetX, offsetY, width, height, isOpen);                                           \
    }                                                                                                          \
    int GetDevTemperature(float& devTemperature) override { return core.GetDevTemperature(devTemperature); }   \
    int SingleRestruction(QuarrinLaserResult* result, const int& flag) override                                \
    {                                                                                                          \
        return core.SingleRestruction(result, flag);                                                           \
    }                                                                                                          \
    int ContinuousRestructionStart(const int& flag) override { return core.ContinuousRestructionStart(flag); } \
    int ContinuousRestructionStop() override { return core.ContinuousRestructionStop(); }                      \
    int CaptureFrame(QuarrinLaserResult* result, const int& ctime) override                                    \
    {                                                                                                          \
        return core.CaptureFrame(result, ctime);                                                               \
    }                                                                                                          \
    int SetCloudBufferNum(const int& num) override { return core.SetCloudBufferNum(num); }                     \
    int ClearCloudBuffer() override { return core.ClearCloudBuffer(); }                                        \
    int GetCloudBuffer(std::vector<QuarrinLaserResult>& result) override { return core.GetCloudBuffer(result); } \
    int Record3DCloud(const std::string& filePath, const int& flag, const float& para) override                \
    {                                                                                                          \
        return core.Record3DCloud(filePath, flag, para);                                                       \
    }                                                                                                          \
    int GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud) override                                    \
    {                                                                                                          \
        return core.GetRecord3DCloud(cloud);                                                                   \
    }                                                                                                          \
    int Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag) override         \
    {                                                                                                          \
        return core.Save3DCloud(filePath, result, flag);                                                       \
    }                                                                                                          \
    int SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result) override                          \
    {                                                                                                          \
        return core.SaveGrayMap(filePath, result);                                                             \
    }                                                                                                          \
    int CameraOut(unsigned char* imgBuffer) override { return core.CameraOut(imgBuffer); }                     \
    int DeviceUnInit() override { return core.DeviceUnInit(); }                                                \
    int SolidifyPara(const std::vector<double>& para) override { return core.SolidifyPara(para); }             \
    int GetROI(int& offsetX, int& offsetY, int& width, int& height) override                                   \
    {                                                                                                          \
        return core.GetROI(offsetX, offsetY, width, height);                                                   \
    }                                                                                                          \
    int ExternalCapture(unsigned char* imgBuffer) override { return core.ExternalCapture(imgBuffer); }         \
    int Capture(unsigned char* imgBuffer) override { return core.Capture(imgBuffer); }                         \
    int Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag) override            \
    {                                                                                                          \
        return core.Restruction(result, imgBuffer, flag);                                                      \
    }                                                                                                          \
    int GetCaptureFrameNum(int& num) override { return core.GetCaptureFrameNum(num); }                         \
    int SetCameraFriendlyName(const std::string& name) override { return core.SetCameraFriendlyName(name); }   \
                                                                                                               \
    int connect(const char* name) { return core.connect(name); }                                               \
    int setPara(double* values) { return core.setPara(values); }                                              \
    int setROI(const tagROIInfo& requested, tagROIInfo& roiOut, const bool& on, bool& onOut)                   \
    {                                                                                                          \
        return core.setROI(requested, roiOut, on, onOut);                                                      \
    }                                                                                                          \
    int setCameraExposureTime(const double& ms) { return core.setCameraExposureTime(ms); }                     \
    int loadCameraConfigurationData() { return core.loadCameraConfigurationData(); }                           \
    int saveCameraConfigurationData() { return core.saveCameraConfigurationData(); }                           \
    int singleCapture(unsigned char* imgBuffer) { return core.singleCapture(imgBuffer); }                      \
    AcquisitionCounters acquisitionCounters() const { return core.acquisitionCounters(); }                     \
    int externalCapture(unsigned char* imgBuffer) { return core.externalCapture(imgBuffer); }

#endif
