// The device model shared by the three sensor classes: it implements the device interface once, and each
// sensor class derives from it, handing it that model's constants.
#ifndef QUARRIN_LASER_MODEL_H
#define QUARRIN_LASER_MODEL_H

#include "acquisition/AcquisitionSource.h"
#include "device/CameraBase.h"
#include "acquisition/CaptureAndCompute.h"
#include "device/QuarrinLaserPipeline.h"
#include "device/QuarrinLaserSettings.h"
#include "device/SensorModel.h"
#include "QuarrinLaserDefine.h"
#include "acquisition/TriggerPacing.h"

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
    SensorModel kind; // extraction chain, filter variants, fused raw image
};

class QuarrinLaserModel : public CameraBase, public AcquisitionSource {
public:
    // Threads are stopped first; the camera stays open and the laser as it is.
    ~QuarrinLaserModel() override;
    QuarrinLaserModel(const QuarrinLaserModel&) = delete;
    QuarrinLaserModel& operator=(const QuarrinLaserModel&) = delete;

    // ---- device interface ----
    int DeviceConnect(const char* name, const int& index, const bool& calib) override;
    int GetPara(std::vector<double>& para, const bool& calib) override;
    int ResetUserSettingData() override;
    int LoadUserSettingData(const std::string& filePath) override;
    int SaveUserSettingData(const std::string& filePath) override;
    int SetZaxisRange(const int& min, const int& max) override;
    int GetZaxisRange(int& min, int& max) override;
    int SetProjectLight(const int& level) override;
    int GetProjectLight(int& level) override;
    int GetExposureTime(double& exposureTime) override;
    int SetExposureTime(const double& exposureTime) override;
    int SetAlgoMode(const int& flag) override;
    int SetHDR(const double& exposureTime1, const double& exposureTime2, const bool& isOpen) override;
    int GetHDR(double& exposureTime1, double& exposureTime2) override;
    int SetOutlierDetect(const int& window, const float& threshold, const bool& isOpen) override;
    int SetFilter1(const int& window, const bool& isOpen) override;
    int SetFilter2(const int& window, const bool& isOpen) override;
    int CloudOutlierDetect(QuarrinLaserResult* result, const int& window, const float& threshold) override;
    int CloudFilter1(QuarrinLaserResult* result, const int& window) override;
    int CloudFilter2(QuarrinLaserResult* result, const int& window) override;
    int SetDownsampling(const float& rate, const bool& isOpen) override;
    int SetCaptureMode(const int& flag) override;
    int GetImageResolution(QuarrinLaserImageResolution* resolution) override;
    int SetROI(const int& offsetX, const int& offsetY, const int& width, const int& height,
               const bool& isOpen) override;
    int GetDevTemperature(float& devTemperature) override;
    int SingleRestruction(QuarrinLaserResult* result, const int& flag) override;
    int ContinuousRestructionStart(const int& flag) override;
    int ContinuousRestructionStop() override;
    int CaptureFrame(QuarrinLaserResult* result, const int& ctime) override;
    int SetCloudBufferNum(const int& num) override;
    int ClearCloudBuffer() override;
    int GetCloudBuffer(std::vector<QuarrinLaserResult>& result) override;
    int Record3DCloud(const std::string& filePath, const int& flag, const float& para) override;
    int GetRecord3DCloud(std::vector<std::array<float, 3>>& cloud) override;
    int Save3DCloud(const std::string& filePath, QuarrinLaserResult* result, const int& flag) override;
    int SaveGrayMap(const std::string& filePath, QuarrinLaserResult* result) override;
    int CameraOut(unsigned char* imgBuffer) override;
    int DeviceUnInit() override;
    int SolidifyPara(const std::vector<double>& para) override;
    int GetROI(int& offsetX, int& offsetY, int& width, int& height) override;
    int ExternalCapture(unsigned char* imgBuffer) override;
    int Capture(unsigned char* imgBuffer) override;
    int Restruction(QuarrinLaserResult* result, unsigned char* imgBuffer, const int& flag) override;
    int GetCaptureFrameNum(int& num) override;
    int SetCameraFriendlyName(const std::string& name) override;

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
    // The same with the size read once by the caller; imgBuffer holds an image of that size.
    int singleCapture(unsigned char* imgBuffer, const QuarrinLaserImageResolution& size);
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

protected:
    explicit QuarrinLaserModel(const QuarrinLaserModelTraits& traits);
    // Stops the capture, compute and hardware-trigger threads and the light watchdog. The most derived
    // class calls it first in its destructor: a thread's call must not meet an object part-destroyed.
    void stopAllThreads();

private:
    // An image of exactly `size` into imgBuffer; a frame of another size is refused, never written.
    int fetchImage(unsigned char* imgBuffer, const QuarrinLaserImageResolution& size);
    int cameraOutContinuous(unsigned char* imgBuffer); // the newest continuous image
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
    // The settings as a whole, as one moment left them: what a rollback puts back, the stored block receives
    // and a reconstruction runs with.
    QuarrinLaserSettings settingsSnapshot() const;
    // Changes the settings under their lock, so a reader on another thread sees a change whole.
    template <class Change>
    void changeSettings(Change change)
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        change(settings);
    }
    // The model's settings and its extraction object's region back to `saved`.
    void restoreSettings(const QuarrinLaserSettings& saved);
    // After a failed capture-mode change or block apply: the model back in `mode` with `saved`, and the
    // camera back in that mode's state (region, exposure, gamma, trigger) when the change had touched it.
    void rollBack(int mode, const QuarrinLaserSettings& saved, bool settingsChanged, bool cameraChanged);
    // Applies and stores a settings block as a whole: on any failure model and camera are as before.
    int applyWhole(const tagQuarrinLaserConfigurationParams& block);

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

    // Held by each setter and by each apply of a whole block, which calls the setters itself: a setter on
    // another thread waits for an apply instead of being lost in it (its values neither undone nor unstored).
    std::recursive_mutex settingsMutex;
    mutable std::mutex stateMutex; // settings, calibrationInfo
    QuarrinLaserSettings settings;
    tagCalibrationInfo calibrationInfo{};

    std::atomic<int> hCamera{-1};
    const int zLimitMin;
    const int zLimitMax;
    const int zDefaultMin;
    const int zDefaultMax;
    std::atomic<int> captureMode{0};
    std::atomic<int> frameCount{0};
    std::atomic<bool> runSettingsPending{false}; // a setter ran during the continuous run
    std::atomic<double> fullFrameExposure{50.0}; // the camera's exposure in the full-frame view, never stored
};

#endif
