// The application's only top-level window: the form, its initialisation, the device table kept current by a
// background poller, the message path, and the frameless window's own moving and resizing.
#ifndef QUARRIN_LASER_MAIN_WINDOW_H
#define QUARRIN_LASER_MAIN_WINDOW_H

#include "app/QuarrinLaserDevice.h"
#include "QuarrinLaserResultBuffers.h"

#include "QuarrinLaserWorkers.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Ui {
class QuarrinLaserMainWindowClass;
}
class QButtonGroup;
class QLabel;
class QMessageBox;
class QToolBar;
class QuarrinLaserTitleBar;

class QuarrinLaserMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit QuarrinLaserMainWindow(QWidget* parent = nullptr);
    ~QuarrinLaserMainWindow() override;

    // Hit-test answers of the frameless window, as the Windows codes.
    enum HitArea {
        HitClient = 1,
        HitLeft = 10,
        HitRight = 11,
        HitTop = 12,
        HitTopLeft = 13,
        HitTopRight = 14,
        HitBottom = 15,
        HitBottomLeft = 16,
        HitBottomRight = 17,
    };
    // The border area a window point lies in: 4-pixel borders and corners, HitClient inside or when maximised.
    static int hitTest(const QPoint& pos, const QSize& windowSize, bool maximised);
    int hitTest(const QPoint& pos) const;
    static Qt::Edges edgesOf(int hit);

    // One message to the message table (time-stamped) from any thread.
    void appendLog(const QString& text, const int& code);
    // GUI thread: rebuilds the device table from a device list, or refreshes its state column.
    void refreshDeviceTable(const std::vector<QuarrinLaserCameraInfo>& list, int count);
    // Any thread: hands a stitched cloud (x, y, z, 255, 255, 255) to the 3-D view with its point count.
    void showRecordCloud(const std::vector<std::array<float, 6>>& cloud);

    // ---- Connection, acquisition, parameter panel and saving ----
    // GUI thread: action 1 connects the sensor `name`, action 0 disconnects. A disconnect stops every worker
    // by its flag and waits for all of them before the sensor is closed.
    void switchConnection(int action, const std::string& name = std::string());
    // GUI thread: "Temperature: " line of the live plot; level 0 white, 1 yellow, 2 red.
    void showTemperature(float t, int level);
    void setConnectedState(bool connected);

    void setAcquisitionControlsEnabled(bool enabled);
    void setContinuousControlsEnabled(bool enabled);
    void setTriggerControlsEnabled(bool enabled);
    void setExposureControlsEnabled(bool enabled);
    void setTriggerButtonsEnabled(bool enabled);
    void setContinueButtonEnabled(bool enabled);
    // Any thread: shows the current result as the line picture (true) or as the profile (false).
    void displayResult(bool picture);
    // Calling thread: arms recording for the next run (mode 1 fixed distance, 2 moving speed) or disarms it
    // (mode 0) with the record value the operator set.
    void setupRecording(int mode, float value);
    // Whole milliseconds to the frame rate shown; at least 1 ms is counted.
    static int framesPerSecond(long long elapsedMs);

    void applyFilterSelection(int index);
    void applyExposureTime2();
    // Has the sensor export its settings to `path` and shows them in the panel; false when nothing changed.
    bool syncSettingsFromDevice(const QString& path);
    // After a connect or a reset: the stored settings in the panel, laser off, recording at its start values.
    bool showSensorSettingsWithLaserOff(const QString& configPath);
    static bool fileExists(const QString& path);

    // Full path of a saved file: folder + prefix + local time "yyyyMMddhhmmss" + extension.
    static QString timeStampedPath(const QString& folder, const QString& prefix, const QString& extension);
    static QString pointExtension(int type);
    static QString imageExtension(int type);
    static QString recordExtension(int type);
    void saveGrayImage();

    // Worker threads still running (connection, acquisition and saving workers).
    int runningWorkers() const { return workers.running(); }
    // ---- end of connection, acquisition, parameter panel and saving ----

    // Per-model ranges of the projector level, downsampling rate and Z range.
    void applyModelRanges();
    void setProjectLightRange(int min, int max);
    void setDownsamplingRange(float min, float max);
    void setZRange(int min, int max);
    void showFilterWindow(int index);
    void showRecordParameter(int index);

    // Tool-box item icons: Down.png on the open item, Up.png on the others.
    void on_toolBox_currentChangedSlot(int index);
    void on_btnGroupTrigger_clicked(int id, bool checked);

    // Tool-menu actions.
    void on_checkActionLogSlot(bool checked);
    void on_checkActionIniSlot(bool checked);
    void on_checkActionExitSlot(bool checked);
    void on_checkActionSavePathSlot(bool checked);
    void on_checkActionSetIniSlot(bool checked);
    void on_checkActionIPSlot(bool checked);
    void on_checkActionResetSlot(bool checked);
    void on_checkActionSoftSlot(bool checked);
    void on_checkActionSDKSlot(bool checked);
    void on_checkActionOursSlot(bool checked);

    // Dialogs of the menus and the region button (QuarrinLaserMainWindowMenus.cpp).
public slots:
    void on_pushButton_ROI_clicked();
private:
    // Profile dialog and reset: a connected sensor, software trigger, no continuous acquisition.
    bool menuPreconditionsMet();
public:

    QuarrinLaserDevice& laserDevice() { return device; }
    QuarrinLaserTitleBar* titleBarWidget() const { return titleBar; }

private slots:
    void on_comboBox_Filter_currentIndexChanged(int index);
    void on_comboBox_Record_currentIndexChanged(int index);

    // ---- Slots of connection, acquisition, parameter panel and saving (bound by name) ----
    void on_pushButton_Connect_clicked();
    void on_pushButton_Single_clicked();
    void on_pushButton_Continue_clicked(bool checked);
    void on_pushButton_Video_clicked(bool checked);
    void on_pushButton_PointSave_clicked();
    void on_pushButton_GraySave_clicked();
    void on_doubleSpinBox_Exposure_valueChanged(double ms);
    void on_spinBox_ProjectLight_valueChanged(int level);
    void on_checkBox_HDR_clicked(bool on);
    void on_doubleSpinBox_Exptime1_valueChanged(double t1);
    void on_doubleSpinBox_Exptime2_valueChanged(double t2);
    void on_pushButton_MINMAX_clicked();
    void on_spinBox_FilterWinSize_valueChanged(int win);
    void on_checkBox_Spread_clicked(bool on);
    void on_spinBox_SpreadWinSize_valueChanged(int win);
    void on_doubleSpinBox_SpreadSigma_valueChanged(double thd);
    void on_checkBox_Arc_clicked(bool on);
    void on_checkBox_Downsampling_clicked(bool on);
    void on_doubleSpinBox_DownsamplingPara_valueChanged(double rate);
    // ---- end of slots of connection, acquisition, parameter panel and saving ----

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initWidgets();
    // Which controls each state of the application turns on or off. Entering a state applies its settings,
    // leaving one of the activities (single, continuous, hardware trigger) reverses them.
    enum class ControlState { Idle, Connected, SingleRunning, Continuous, HardwareTrigger };
    struct ControlSetting {
        QWidget* widget;
        bool enabled;
        QString (*restyle)(QWidget*, const bool&);
        std::function<void(bool)> custom;
    };
    void initControlStates();
    void setControlState(ControlState state, bool active);
    // The form's size where the screen's available area allows it, otherwise that area; the window kept inside.
    void fitToScreen();
    void initToolMenus();
    void initDeviceTable();
    void deviceListPoller();
    bool frameEvent(QEvent* event);

    QuarrinLaserDevice device;
    Ui::QuarrinLaserMainWindowClass* ui;
    QuarrinLaserTitleBar* titleBar = nullptr;
    QToolBar* toolBar = nullptr;
    QButtonGroup* triggerGroup = nullptr;
    QMessageBox* savingBox = nullptr;
    // The newest failure, below the message table until the operator clicks it away: in a continuous run
    // the table scrolls a line out of sight within a second.
    QLabel* errorLine = nullptr;
    QString errorLineText;
    void showErrorLine(const QString& shown);
    QuarrinLaserResultBuffers currentResult;
    QWidget* toolBoxPages[6] = {};
    std::array<std::vector<ControlSetting>, 5> controlStates;
    // Size and minimum size of the form.
    QSize formSize;

    std::atomic<bool> deviceListRunning{true};
    std::atomic<bool> deviceListStopped{false};
    std::atomic<bool> triggerPollRunning{false};
    std::atomic<bool> triggerPollStopped{true};
    // Row number handed to the message table; GUI thread only.
    int logRow = 0;

    // ---- State of connection, acquisition and saving ----
    struct LogLine {
        QString text;
        int code;
    };
    // What the live plot shows next: the newest frame only, however fast workers produce them.
    struct DisplayFrame {
        bool picture = false;
        QImage image;
        std::vector<std::array<float, 3>> cloud;
        int fps = -1; // no new frame-rate text
    };

    void stopWorkersAndJoin();
    void temperaturePoller();
    void handleVanishedDevice();
    void reportFailure(const QString& text, int code);
    void flushLog();
    void addLogRow(const QString& line, int code);
    void publishFrame(DisplayFrame frame);
    // True while a published frame has not been taken by the window yet.
    bool frameWaiting();
    void showPendingFrame();
    DisplayFrame prepareFrame(bool picture, int fps);
    void keepResult(QuarrinLaserResult* result);
    void singleCaptureWorker(int epoch);
    // Any thread: after a profile without points, tells the operator when the laser is off; true when told.
    bool reportIfLaserOff();
    void continuousWorker(int epoch, int recordIndex, float recordValue);
    void beginContinuousStop(bool disconnectAfter);
    void continuousStopWorker(int epoch, int recordIndex);
    // Connected: id 1 enters hardware trigger on the GUI thread, id 0 returns to software trigger on a worker.
    void switchTrigger(int id);
    void softTriggerWorker(int epoch, int recordIndex);
    void triggerPoller();
    void deliverRecordedCloud();
    void pointSaveWorker();
    // Queues `call` to the GUI thread, where it runs only while the connection it belongs to still stands.
    template <typename F> void queueForEpoch(int epoch, F call)
    {
        QMetaObject::invokeMethod(
            this,
            [this, epoch, call]() mutable {
                if (epoch == connectionEpoch) call();
            },
            Qt::QueuedConnection);
    }

    QuarrinLaserWorkers workers;
    std::thread deviceListThread;
    // Guards currentResult: workers write it, the display and the saves read it.
    mutable std::mutex resultMutex;
    std::mutex frameMutex;
    DisplayFrame pendingFrame;
    bool framePending = false;
    bool frameQueued = false;
    // GUI thread only: when the last frame went on screen, to paint at most at the display's rate.
    QElapsedTimer sinceFrameShown;
    std::mutex logMutex;
    std::deque<LogLine> pendingLog;
    bool logQueued = false;
    // File the armed recording writes; empty while recording is off.
    std::mutex recordMutex;
    QString recordFile;

    std::atomic<bool> temperatureRunning{false};
    std::atomic<bool> temperatureStopped{true};
    std::atomic<bool> continuousRunning{false};
    std::atomic<bool> continuousStopped{true};
    // Mirror of pushButton_Video for the workers: checked shows the line picture.
    std::atomic<bool> videoPicture{false};
    // GUI thread only.
    bool connectReady = true;
    int connectionEpoch = 0;
    bool stopInProgress = false;
    bool disconnectAfterStop = false;
    // ---- end of state of connection, acquisition and saving ----

    // Frameless moving and resizing by hand, where the window system does not do it.
    bool frameFilterInstalled = false;
    int manualHit = 0;
    bool manualMove = false;
    QPoint manualPressGlobal;
    QRect manualStartGeometry;
};

#endif
