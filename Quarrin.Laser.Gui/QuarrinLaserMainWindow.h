// The application's only top-level window: the form, its initialisation, the device table kept current by a
// background poller, the message path, and the frameless window's own moving and resizing.
#ifndef QUARRIN_LASER_MAIN_WINDOW_H
#define QUARRIN_LASER_MAIN_WINDOW_H

#include "QuarrinLaserDevice.h"
#include "QuarrinLaserResultBuffers.h"

#include <QMainWindow>
#include <QPoint>
#include <QRect>

#include <array>
#include <atomic>
#include <vector>

namespace Ui {
class QuarrinLaserMainWindowClass;
}
class QButtonGroup;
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

    // Dialogs of the menus and the region button, and what they need of the panel
    // (QuarrinLaserMainWindowMenus.cpp, QuarrinLaserMainWindowSync.cpp).
    // Exports the sensor's settings to `path` and shows them in the panels; false when nothing was shown.
    bool syncSettingsFromDevice(const QString& path);
    void on_spinBox_ProjectLight_valueChanged(int level);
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void initWidgets();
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
    QuarrinLaserResultBuffers currentResult;
    QWidget* toolBoxPages[6] = {};

    std::atomic<bool> deviceListRunning{true};
    std::atomic<bool> deviceListStopped{false};
    std::atomic<bool> triggerPollRunning{false};
    std::atomic<bool> triggerPollStopped{true};
    std::atomic<int> logRow{0};

    // Frameless moving and resizing by hand, where the window system does not do it.
    bool frameFilterInstalled = false;
    int manualHit = 0;
    bool manualMove = false;
    QPoint manualPressGlobal;
    QRect manualStartGeometry;
};

#endif
