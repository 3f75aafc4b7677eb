// Acquisition from the connected sensor: single capture, continuous runs with recording, the hardware trigger
// with its poller, the controls each activity blocks, and the live view of the newest result.
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "app/QuarrinLaserFolders.h"
#include "style/QuarrinFlatUI.h"
#include "app/QuarrinLaserConfiguration.h"
#include "app/QuarrinLaserText.h"
#include "dialogs/QuarrinLaserMessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
// Passed to CaptureFrame as the longest wait for one frame. A time-out of this length is logged
// and the loop goes on; it does not end the run.
constexpr int kFrameTimeoutMs = 1000;
// waitFor sleeps this long between checks of its flag, so a stop worker notices the end of the
// loop it waits for within about 5 ms.
constexpr int kStopPollMs = 5;
// An empty pass of the trigger poller waits this long, so the poller does not hold a core for nothing.
constexpr int kTriggerIdleMs = 2;

// The %1 is replaced by a picture file name. The three sheets differ only in their margins and
// minimum height.
const char* const kContinueSheet =
    "QPushButton{font: 5pt;border-image:url(:/QuarrinLaser/image/%1);min-width:30px;min-height:30px;"
    "margin-left:15px;margin-right:15px;}";
const char* const kConnectSheet =
    "QPushButton{font: 5pt;border-image:url(:/QuarrinLaser/image/%1);min-width:30px;min-height:30px;"
    "margin-left:10px;margin-right:15px;}";
const char* const kVideoSheet =
    "QPushButton{font: 5pt;border-image:url(:/QuarrinLaser/image/%1);min-width:30px;min-height:20px;"
    "margin-left:15px;margin-right:15px;}";

// Uses the steady clock, so changes to the wall clock cannot skew a frame's timing. Only
// differences of two readings are used.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Has no time-out: it returns only once another thread sets the flag. Its callers run on worker
// threads, so the GUI thread never blocks here.
void waitFor(const std::atomic<bool>& flag)
{
    while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
}
} // namespace

int QuarrinLaserMainWindow::framesPerSecond(long long elapsedMs)
{
    // The rate is truncated to a whole number, and the elapsed time is clamped to at least 1 ms so
    // it is never divided by zero. Examples: 7 ms gives 142, 0 ms gives 1000, and 1500 ms gives 0.
    return static_cast<int>(1000.0 / static_cast<double>(std::max(1LL, elapsedMs)));
}

// ---- controls ----

void QuarrinLaserMainWindow::initControlStates()
{
    using Restyle = QString (*)(QWidget*, const bool&);
    // The restyle function matches the widget's kind. setControlState calls it with the widget and
    // the enabled value it has just set, so the look follows the state.
    const Restyle button = &QuarrinFlatUI::pushButtonStyle;
    const Restyle combo = &QuarrinFlatUI::comboBoxStyle;
    const Restyle spin = &QuarrinFlatUI::doubleSpinBoxStyle;
    const Restyle check = &QuarrinFlatUI::checkBoxStyle;
    auto* continueButton = ui->pushButton_Continue;
    // Continue stays usable during its own run (it stops it); its picture tells the two apart.
    const auto continuePicture = [continueButton](bool idle) {
        // Receives the enabled value that setControlState computes. The Continuous row holds
        // enabled=false, so entering that state shows ContinueStop.png and leaving it shows
        // Continue.png.
        continueButton->setStyleSheet(QString::fromLatin1(kContinueSheet)
                                          .arg(idle ? QStringLiteral("Continue.png") : QStringLiteral("ContinueStop.png")));
    };
    auto* connectButton = ui->pushButton_Connect;
    // The returned callback ignores its enabled argument and always sets the same picture. It
    // therefore acts the same whether its state is entered or left.
    const auto connectPicture = [connectButton](const char* picture) {
        return [connectButton, picture](bool) {
            connectButton->setStyleSheet(QString::fromLatin1(kConnectSheet).arg(QLatin1String(picture)));
        };
    };
    // enabled is the value that entering the state gives the widget; leaving the state gives the
    // opposite. A null restyle means the widget's look is not refreshed.
    auto on = [](QWidget* w, Restyle r = nullptr) { return ControlSetting{w, true, r, {}}; };
    auto off = [](QWidget* w, Restyle r = nullptr) { return ControlSetting{w, false, r, {}}; };
    // The table is indexed by ControlState. Each row lists only the widgets that state touches,
    // and any widget not listed keeps whatever it had.
    auto& table = controlStates;
    // Idle disables every capture and save button and shows the not-connected picture on Connect.
    table[int(ControlState::Idle)] = {off(ui->pushButton_Video), off(ui->pushButton_Single),
                                      off(ui->pushButton_Continue), off(ui->pushButton_PointSave),
                                      off(ui->pushButton_GraySave),
                                      ControlSetting{nullptr, false, nullptr, connectPicture("NotConnect.png")}};
    // Connected enables only Video, Single and Continue. The save buttons are not touched by this
    // row.
    table[int(ControlState::Connected)] = {on(ui->pushButton_Video), on(ui->pushButton_Single),
                                           on(ui->pushButton_Continue),
                                           ControlSetting{nullptr, true, nullptr, connectPicture("Connect.png")}};
    // A single capture also locks the ROI, trigger, and record settings. Connect is not in this
    // row, so it stays as it was.
    table[int(ControlState::SingleRunning)] = {
        off(ui->pushButton_Single),       off(ui->pushButton_Continue),  off(ui->pushButton_PointSave),
        off(ui->pushButton_GraySave),     off(ui->pushButton_ROI, button), off(ui->radioButton_soft),
        off(ui->radioButton_external),    off(ui->comboBox_Record, combo), off(ui->doubleSpinBox_recordPara, spin)};
    // Continue is not listed as a widget here, so it stays clickable to stop the run; only its
    // picture changes. Connect is disabled instead, so no one disconnects in mid-run.
    table[int(ControlState::Continuous)] = {
        off(ui->pushButton_Connect),      off(ui->pushButton_Single),    off(ui->pushButton_PointSave),
        off(ui->pushButton_GraySave),     off(ui->pushButton_ROI, button), off(ui->radioButton_soft),
        off(ui->radioButton_external),    off(ui->comboBox_Record, combo), off(ui->doubleSpinBox_recordPara, spin),
        off(ui->checkBox_Arc, check),     ControlSetting{nullptr, false, nullptr, continuePicture}};
    // The trigger radio buttons are not in this row; switchTrigger and softTriggerWorker set them
    // directly. HDR is locked because the triggered path takes one exposure.
    table[int(ControlState::HardwareTrigger)] = {
        off(ui->pushButton_Continue),     off(ui->pushButton_Connect),   off(ui->pushButton_Single),
        off(ui->pushButton_PointSave),    off(ui->pushButton_GraySave),  off(ui->pushButton_ROI, button),
        off(ui->checkBox_HDR, check),     off(ui->comboBox_Record, combo), off(ui->doubleSpinBox_recordPara, spin)};
}

void QuarrinLaserMainWindow::setControlState(ControlState state, bool active)
{
    // Entering applies each entry's value and leaving applies its opposite, not the value the
    // widget had before. For example, off(pushButton_Single) disables the button on entry and
    // enables it on exit, even if it was disabled before.
    for (const ControlSetting& c : controlStates[int(state)]) {
        // Leaving a state gives back what entering it took away.
        const bool enabled = active ? c.enabled : !c.enabled;
        if (c.widget) c.widget->setEnabled(enabled);
        if (c.restyle) c.restyle(c.widget, enabled);
        if (c.custom) c.custom(enabled);
    }
}

void QuarrinLaserMainWindow::setAcquisitionControlsEnabled(bool enabled)
{
    // The four wrappers invert their argument: enabled=true means leaving the busy state. So
    // setAcquisitionControlsEnabled(false) enters SingleRunning.
    setControlState(ControlState::SingleRunning, !enabled);
}

void QuarrinLaserMainWindow::setContinuousControlsEnabled(bool enabled)
{
    setControlState(ControlState::Continuous, !enabled);
}

void QuarrinLaserMainWindow::setTriggerControlsEnabled(bool enabled)
{
    setControlState(ControlState::HardwareTrigger, !enabled);
}

void QuarrinLaserMainWindow::setExposureControlsEnabled(bool enabled)
{
    // Exposure is in no table row, so it is switched directly, and its style is refreshed to
    // match.
    ui->doubleSpinBox_Exposure->setEnabled(enabled);
    QuarrinFlatUI::doubleSpinBoxStyle(ui->doubleSpinBox_Exposure, enabled);
    ui->horizontalSlider_Exposure->setEnabled(enabled);
}

void QuarrinLaserMainWindow::setTriggerButtonsEnabled(bool enabled)
{
    ui->radioButton_soft->setEnabled(enabled);
    ui->radioButton_external->setEnabled(enabled);
}

void QuarrinLaserMainWindow::setContinueButtonEnabled(bool enabled)
{
    ui->pushButton_Continue->setEnabled(enabled);
}

// ---- the live view ----

void QuarrinLaserMainWindow::keepResult(QuarrinLaserResult* r)
{
    // Only the result's own size is read: ring copies and recorded results are not full-frame buffers.
    const std::lock_guard<std::mutex> lock(resultMutex);
    // Runs on worker threads while prepareFrame reads the same buffer, so the whole copy is done
    // under resultMutex.
    QuarrinLaserResult* dst = currentResult.getQuarrinLaserResult();
    if (!dst || !r) return;
    // A local copy is clamped, so the caller's result stays unchanged. If iWidth is 2048 and the
    // held buffer is 1280 wide, 1280 columns are copied; a negative size copies nothing.
    QuarrinLaserResult held = *r;
    held.iWidth = std::clamp(r->iWidth, 0, currentResult.iWidth);
    held.iHeight = std::clamp(r->iHeight, 0, currentResult.iHeight);
    QuarrinLaserResultBuffers::copyResult(*dst, held, held.iWidth, held.iHeight);
}

QuarrinLaserMainWindow::DisplayFrame QuarrinLaserMainWindow::prepareFrame(bool picture, int fps)
{
    // Everything the GUI needs is copied into the frame under resultMutex. The frame can then
    // cross to the GUI thread while workers go on overwriting currentResult.
    DisplayFrame frame;
    frame.picture = picture;
    frame.fps = fps;
    const std::lock_guard<std::mutex> lock(resultMutex);
    const QuarrinLaserResult* r = currentResult.getQuarrinLaserResult();
    if (!r) return frame;
    const int w = r->iWidth;
    const int h = r->iHeight;
    // Clamping to 1 keeps the QImage valid for a zero-sized result. fill(0) makes it black, so
    // with h=0 a 1×1 black image is shown.
    QImage gray(std::max(w, 1), std::max(h, 1), QImage::Format_Grayscale8);
    gray.fill(0);
    // Rows are copied one by one because QImage pads each scan line to a 4-byte boundary while
    // GraySrcMap rows are w bytes packed. With w=1282, for example, each QImage line takes 1284
    // bytes.
    for (int y = 0; y < h; ++y) std::memcpy(gray.scanLine(y), r->GraySrcMap + static_cast<std::size_t>(y) * w, w);
    // Picture mode draws a 4×4 pink dot centred on (posx, posy) for each column whose posy is
    // above 0; columns with posy at or below 0 get no dot.
    if (picture) {
        QImage image = gray.convertToFormat(QImage::Format_RGB32);
        QPainter painter(&image);
        const QColor pink(255, 105, 180);
        painter.setPen(pink);
        painter.setBrush(QBrush(pink, Qt::SolidPattern));
        for (int i = 0; i < w; ++i) {
            if (r->posy[i] > 0) painter.drawEllipse(QRect(r->posx[i] - 2, r->posy[i] - 2, 4, 4));
        }
        painter.end();
        frame.image = image;
    } else {
        frame.image = gray;
        // nPointNum is only a capacity hint, clamped at 0. The points actually kept are the
        // columns whose mask is nonzero.
        frame.cloud.reserve(static_cast<std::size_t>(std::max(r->nPointNum, 0)));
        for (int i = 0; i < w; ++i) {
            if (r->mask[i] != 0) frame.cloud.push_back({r->pointx[i], r->pointy[i], r->pointz[i]});
        }
    }
    return frame;
}

// May be called from any thread. At most one showPendingFrame call is queued at a time; frames
// published while it waits only replace pendingFrame.
void QuarrinLaserMainWindow::publishFrame(DisplayFrame frame)
{
    {
        const std::lock_guard<std::mutex> lock(frameMutex);
        // A frame replaced before it was shown passes on its frame rate.
        if (frame.fps < 0 && framePending) frame.fps = pendingFrame.fps;
        pendingFrame = std::move(frame);
        framePending = true;
        if (frameQueued) return;
        // A second queued call is not needed: the one already waiting will take whatever frame is
        // pending when it runs.
        frameQueued = true;
    }
    // From a worker thread the call is queued to the GUI thread; from the GUI thread it runs at
    // once.
    QMetaObject::invokeMethod(this, [this]() { showPendingFrame(); }, Qt::AutoConnection);
}

bool QuarrinLaserMainWindow::frameWaiting()
{
    const std::lock_guard<std::mutex> lock(frameMutex);
    // Lets continuousWorker skip building a frame that would only replace one not yet shown.
    return framePending;
}

void QuarrinLaserMainWindow::showPendingFrame()
{
    // A sensor delivers hundreds of profiles a second; painting each would keep the GUI thread busy for
    // frames no screen shows. The frame waits (still replaceable) until the display's period has passed.
    constexpr qint64 kDisplayPeriodMs = 33;
    // The first call, with the timer not yet started, counts as a full period. Example: 20 ms
    // after the last paint, the frame is retried in 13 ms, and frameQueued stays true meanwhile.
    const qint64 shown = sinceFrameShown.isValid() ? sinceFrameShown.elapsed() : kDisplayPeriodMs;
    if (shown < kDisplayPeriodMs) {
        QTimer::singleShot(int(kDisplayPeriodMs - shown), this, [this]() { showPendingFrame(); });
        return;
    }
    DisplayFrame frame;
    {
        const std::lock_guard<std::mutex> lock(frameMutex);
        // frameQueued is cleared before the frame is taken, so the next publishFrame queues a
        // fresh call. A call that finds nothing pending simply returns.
        frameQueued = false;
        if (!framePending) return;
        frame = std::move(pendingFrame);
        pendingFrame = DisplayFrame();
        framePending = false;
    }
    // The period restarts only when a frame is actually painted.
    sinceFrameShown.start();
    CustomplotWidget* plot = ui->customplotWidget_live;
    // A negative fps leaves the FPS text that is already shown.
    if (frame.fps >= 0) plot->setText(0, "FPS: " + std::to_string(frame.fps), 255, 255, 255);
    // The axes are shown only with the point cloud; picture mode shows the bare image.
    plot->setAxisVisible(!frame.picture);
    if (!frame.picture) plot->setCloud(frame.cloud);
    plot->setImage(QPixmap::fromImage(frame.image));
}

void QuarrinLaserMainWindow::displayResult(bool picture)
{
    // The rate is -1, so the FPS text stays as it was unless the frame this one replaces carried a
    // rate.
    publishFrame(prepareFrame(picture, -1));
}

void QuarrinLaserMainWindow::on_pushButton_Video_clicked(bool checked)
{
    ui->pushButton_Video->setStyleSheet(
        QString::fromLatin1(kVideoSheet).arg(checked ? QStringLiteral("Visble.png") : QStringLiteral("NotVisble.png")));
    // Workers read videoPicture for their next frames, and the current result is redrawn at once
    // in the chosen mode.
    videoPicture = checked;
    displayResult(checked);
}

// ---- single capture ----

void QuarrinLaserMainWindow::on_pushButton_Single_clicked()
{
    // The controls are locked before the worker starts, so a second click cannot start another
    // capture.
    setControlState(ControlState::SingleRunning, true);
    // Captured now: a disconnect increments connectionEpoch, and the queued release for this
    // capture then no longer changes the controls.
    const int epoch = connectionEpoch;
    workers.start([this, epoch]() { singleCaptureWorker(epoch); });
}

void QuarrinLaserMainWindow::singleCaptureWorker(int epoch)
{
    appendLog(tr("点云重建中..."), 0);
    // Only SingleRestruction is timed. A 25 ms capture shows as 40 FPS.
    const long long t0 = nowMs();
    // The SDK fills this local; keepResult copies it into the held buffer before it goes out of
    // scope.
    QuarrinLaserResult result{};
    const int rc = device.SingleRestruction(&result, 0);
    if (rc != 0) {
        reportFailure(tr("重建失败"), rc);
    } else {
        const long long t1 = nowMs();
        keepResult(&result);
        publishFrame(prepareFrame(videoPicture, framesPerSecond(t1 - t0)));
        appendLog(tr("重建完成") + tr(",点云数量 ") + QString::number(result.nPointNum), 0);
        // An empty profile leads to the laser check.
        if (result.nPointNum == 0) reportIfLaserOff();
    }
    // The controls are released after both success and failure, on the GUI thread.
    queueForEpoch(epoch, [this]() { setControlState(ControlState::SingleRunning, false); });
}

// An empty profile is what a sensor with its laser off delivers (the level is 0 after every connect).
bool QuarrinLaserMainWindow::reportIfLaserOff()
{
    // Starts at -1 so that only a successful read of exactly 0 is reported. A failed call or any
    // other level returns false.
    int level = -1;
    if (device.GetProjectLight(level) != 0 || level != 0) return false;
    appendLog(tr("未检测到激光线:激光已关闭(投影等级为 0),请在参数设置中调高投影等级"), 0);
    return true;
}

// ---- recording ----

void QuarrinLaserMainWindow::setupRecording(int mode, float value)
{
    // Without a connected device, nothing is armed and recordFile keeps its value.
    if (device.GetDeviceName().empty()) return;
    QuarrinLaserConfiguration settings;
    // On failure, recording is disarmed with mode 0 and an empty path, and recordFile is cleared,
    // so deliverRecordedCloud finds no file name.
    if (!settings.openSettings(toGb2312String(QuarrinLaserFolders::settingsFolder() + QStringLiteral("/soft.ini")))) {
        appendLog(tr("软件参数加载失败"), 0);
        // Nothing may be recorded into the file of an earlier run.
        device.Record3DCloud(std::string(), 0, value);
        const std::lock_guard<std::mutex> lock(recordMutex);
        recordFile.clear();
        return;
    }
    QString folder = toGb2312String(settings.getRecordPath());
    bool fallback = false;
    // A missing or empty record folder falls back to the desktop, which is created if needed. That
    // folder is written back to the settings only after arming succeeds.
    if (folder.isEmpty() || !fileExists(folder)) {
        folder = toGb2312String(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        QDir().mkpath(folder);
        fallback = true;
    }
    const QString path =
        timeStampedPath(folder, QStringLiteral("/record"), recordExtension(settings.getRecordType().toInt()));
    // Arming happens before the run or trigger mode starts, on the worker or GUI thread that calls
    // this.
    const int rc = device.Record3DCloud(toSdkPath(path), mode, value);
    {
        const std::lock_guard<std::mutex> lock(recordMutex);
        // A file name is held only when arming succeeded and mode is nonzero; callers treat record
        // index 0 as not recording.
        recordFile = rc == 0 && mode != 0 ? path : QString();
    }
    if (rc != 0) {
        reportFailure(namingFile(tr("录制点云失败"), path), rc);
        return;
    }
    // Reached only when Record3DCloud returned 0.
    if (fallback) settings.setRecordPath(folder);
}

void QuarrinLaserMainWindow::deliverRecordedCloud()
{
    std::vector<std::array<float, 6>> cloud;
    // Called after the SDK stop has returned, on a worker thread.
    const int rc = device.GetRecord3DCloud(cloud);
    if (rc != 0) {
        reportFailure(tr("获取录制点云失败"), rc);
        return;
    }
    QString file;
    {
        const std::lock_guard<std::mutex> lock(recordMutex);
        // Copied under recordMutex because setupRecording can write recordFile from another
        // thread.
        file = recordFile;
    }
    if (cloud.empty()) {
        // A run that recorded no profile leaves no file (the SDK writes one with its header only) and the
        // 3-D view keeps the cloud it shows.
        if (!file.isEmpty()) QFile::remove(file);
        appendLog(tr("未录制到点云,未保存文件"), 0);
        return;
    }
    // The cloud is shown before the file is checked, so a scan is displayed even when its file is
    // missing. Centring the view is queued to the GUI thread.
    showRecordCloud(cloud);
    QMetaObject::invokeMethod(this, [this]() { ui->vtkWidget->setCloudCenter(); }, Qt::QueuedConnection);
    // The run has written its file before its stop returned; only a file that is there and holds data is saved.
    const QFileInfo info(file);
    // A missing file name, a path that is not a regular file, and a zero-byte file are all
    // reported with the same error.
    if (file.isEmpty() || !info.isFile() || info.size() == 0) {
        // A recorded file missing or empty after its run is reported as a file that could not be written.
        reportFailure(namingFile(tr("录制点云保存失败"), file), QL_ERR_FILE_OPEN);
        return;
    }
    // The operator is told where the scan went: with an empty record folder that is the desktop.
    QMetaObject::invokeMethod(
        this,
        [this, file]() {
            // Queued because this runs on a worker thread and the message box must open on the GUI
            // thread.
            QuarrinLaserMessageBox::inform(this, tr("提示"),
                                           tr("保存完成") + tr(",已保存至 ") + QDir::toNativeSeparators(file));
        },
        Qt::QueuedConnection);
}

// ---- continuous acquisition ----

void QuarrinLaserMainWindow::on_pushButton_Continue_clicked(bool checked)
{
    // Unchecking the button is a stop request; checking it starts a run.
    if (!checked) {
        beginContinuousStop(false);
        return;
    }
    setControlState(ControlState::Continuous, true);
    // Continue stays disabled until the worker has started the run or given up, so it cannot stop
    // a run that does not yet exist.
    ui->pushButton_Continue->setEnabled(false);
    const int epoch = connectionEpoch;
    // The record settings are read here on the GUI thread and passed by value, so the worker reads
    // no widgets.
    const int recordIndex = ui->comboBox_Record->currentIndex();
    const float recordValue = static_cast<float>(ui->doubleSpinBox_recordPara->value());
    workers.start([this, epoch, recordIndex, recordValue]() { continuousWorker(epoch, recordIndex, recordValue); });
}

void QuarrinLaserMainWindow::continuousWorker(int epoch, int recordIndex, float recordValue)
{
    appendLog(tr("点云重建中..."), 0);
    // Recording is armed before the run starts.
    setupRecording(recordIndex, recordValue);
    const int rc = device.ContinuousRestructionStart(0);
    if (rc != 0) {
        reportFailure(tr("开启连续采集失败"), rc);
        // No run: recording is disarmed and the button released, so no stop reads a cloud of an earlier run.
        device.Record3DCloud(std::string(), 0, recordValue);
        {
            const std::lock_guard<std::mutex> lock(recordMutex);
            recordFile.clear();
        }
        // The button is unchecked with its signals blocked, so its click handler does not start a
        // stop for a run that never began.
        queueForEpoch(epoch, [this]() {
            const QSignalBlocker block(ui->pushButton_Continue);
            ui->pushButton_Continue->setChecked(false);
            ui->pushButton_Continue->setEnabled(true);
            setControlState(ControlState::Continuous, false);
        });
        return;
    }
    // Both flags are set before the loop. The stop worker clears continuousRunning, then waits for
    // continuousStopped.
    continuousRunning = true;
    continuousStopped = false;
    queueForEpoch(epoch, [this]() { ui->pushButton_Continue->setEnabled(true); });

    // failed marks an error other than a time-out. unshown records that the newest profile was not
    // published because an earlier frame was still waiting.
    bool failed = false;
    bool unshown = false;
    // Told once per run, not once per frame.
    bool laserOffTold = false;
    // A do-while makes at least one capture, even if a stop already cleared continuousRunning. Its
    // continue goes to the condition, so a stop also ends a run that keeps timing out.
    do {
        const long long t0 = nowMs();
        QuarrinLaserResult result{};
        const int frame = device.CaptureFrame(&result, kFrameTimeoutMs);
        if (frame != 0) {
            reportFailure(tr("重建失败"), frame);
            // A time-out is waited out; anything else ends the run instead of repeating once per pass.
            if (frame != QL_ERR_TIMEOUT) {
                failed = true;
                break;
            }
            continue;
        }
        const long long t1 = nowMs();
        keepResult(&result);
        // Clamped to 1 ms; a 4 ms frame shows as 250 FPS.
        const long long elapsed = std::max(1LL, t1 - t0);
        // The window shows one frame per paint: while it has not taken the last one, a new one would only
        // replace it, and drawing the line into a full frame costs more than computing the profile.
        unshown = frameWaiting();
        // Skipped profiles are still kept by keepResult, so the saves and the last display use the
        // newest one.
        if (!unshown) publishFrame(prepareFrame(videoPicture, framesPerSecond(elapsed)));
        appendLog(tr("重建完成 ") + QString::number(elapsed) + QStringLiteral(" ms") + tr(",点云数量 ") +
                      QString::number(result.nPointNum),
                  0);
        // laserOffTold becomes true only when the check actually logged, so a failed level read is
        // retried on the next empty profile.
        if (result.nPointNum == 0 && !laserOffTold) laserOffTold = reportIfLaserOff();
    } while (continuousRunning);
    // What stays on screen is the run's last profile, the one the saves write.
    if (unshown) publishFrame(prepareFrame(videoPicture, -1));
    appendLog(tr("连续重建结束"), 0);
    // Set last, once the loop no longer calls the SDK. The stop worker waits for it before calling
    // ContinuousRestructionStop.
    continuousStopped = true;
    if (failed) {
        // The run has ended by itself: release the button and stop as the operator would.
        queueForEpoch(epoch, [this]() {
            // Nothing is done if the operator has already unchecked the button or a stop is
            // already running.
            if (!ui->pushButton_Continue->isChecked() || stopInProgress) return;
            {
                const QSignalBlocker block(ui->pushButton_Continue);
                ui->pushButton_Continue->setChecked(false);
            }
            beginContinuousStop(false);
        });
    }
}

void QuarrinLaserMainWindow::beginContinuousStop(bool disconnectAfter)
{
    stopInProgress = true;
    // The flag is OR'ed, so a plain stop does not cancel a disconnect that was asked for earlier.
    disconnectAfterStop = disconnectAfterStop || disconnectAfter;
    ui->pushButton_Continue->setEnabled(false);
    const int epoch = connectionEpoch;
    const int recordIndex = ui->comboBox_Record->currentIndex();
    // The record index is read now, so the stop worker knows whether to wait for a recorded cloud.
    workers.start([this, epoch, recordIndex]() { continuousStopWorker(epoch, recordIndex); });
}

void QuarrinLaserMainWindow::continuousStopWorker(int epoch, int recordIndex)
{
    const bool recording = recordIndex != 0;
    // The order matters: the saving box is queued, the loop is told to end and waited for, and
    // only then is the SDK run stopped. No CaptureFrame is in progress when
    // ContinuousRestructionStop is called.
    if (recording) QMetaObject::invokeMethod(this, [this]() { savingBox->exec(); }, Qt::QueuedConnection);
    continuousRunning = false;
    waitFor(continuousStopped);
    const int rc = device.ContinuousRestructionStop();
    if (recording) QMetaObject::invokeMethod(this, [this]() { savingBox->close(); }, Qt::QueuedConnection);
    // A scan that could not be written is still shown; delivering it reports the missing file.
    if (recording && (rc == 0 || rc == QL_ERR_FILE_OPEN)) deliverRecordedCloud();
    else if (rc != 0) reportFailure(tr("关闭连续采集失败"), rc);
    // Runs on the GUI thread only for the current connection. It re-enables Continue, leaves the
    // Continuous state, and disconnects if that was requested while the stop ran.
    queueForEpoch(epoch, [this]() {
        ui->pushButton_Continue->setEnabled(true);
        setControlState(ControlState::Continuous, false);
        stopInProgress = false;
        if (disconnectAfterStop) {
            disconnectAfterStop = false;
            if (!device.GetDeviceName().empty()) switchConnection(0);
        }
    });
}

// ---- hardware trigger ----

void QuarrinLaserMainWindow::switchTrigger(int id)
{
    // Read once, before either branch.
    const int recordIndex = ui->comboBox_Record->currentIndex();
    // For id 1, recording is armed, capture mode 2 and a buffer count of 1 are set, and the poller
    // starts only if both calls succeed.
    if (id == 1) {
        // The radio buttons are locked for the switch and re-enabled below in every outcome of
        // this branch.
        setTriggerButtonsEnabled(false);
        setupRecording(recordIndex, static_cast<float>(ui->doubleSpinBox_recordPara->value()));
        int rc = device.SetCaptureMode(2);
        if (rc != 0) {
            reportFailure(tr("设置触发模式失败"), rc);
        } else if ((rc = device.SetCloudBufferNum(1)) != 0) {
            reportFailure(tr("设置缓存区数量失败"), rc);
        } else {
            // The hardware-triggered path takes one exposure.
            if (ui->checkBox_HDR->isChecked()) {
                {
                    // HDR is unchecked with its signals blocked, then its handler is called once
                    // directly with false.
                    const QSignalBlocker block(ui->checkBox_HDR);
                    ui->checkBox_HDR->setChecked(false);
                }
                on_checkBox_HDR_clicked(false);
            }
            setControlState(ControlState::HardwareTrigger, true);
            // The flags are set before the poller starts, so softTriggerWorker always finds a loop
            // to wait for.
            triggerPollRunning = true;
            triggerPollStopped = false;
            workers.start([this]() { triggerPoller(); });
        }
        setTriggerButtonsEnabled(true);
        return;
    }
    // Ids other than 0 and 1 change nothing.
    if (id != 0) return;
    setTriggerButtonsEnabled(false);
    const int epoch = connectionEpoch;
    // Leaving the trigger mode runs on a worker because it must wait for the poller to stop.
    workers.start([this, epoch, recordIndex]() { softTriggerWorker(epoch, recordIndex); });
}

void QuarrinLaserMainWindow::softTriggerWorker(int epoch, int recordIndex)
{
    // If GetCaptureMode fails, mode stays 0: no saving box is shown and no recorded cloud is
    // delivered.
    int mode = 0;
    device.GetCaptureMode(mode);
    const bool boxShown = recordIndex != 0 && mode == 2;
    if (boxShown) QMetaObject::invokeMethod(this, [this]() { savingBox->exec(); }, Qt::QueuedConnection);
    // The same order as the continuous stop: the poller ends before the capture mode changes.
    triggerPollRunning = false;
    waitFor(triggerPollStopped);
    const int rc = device.SetCaptureMode(1);
    if (boxShown) QMetaObject::invokeMethod(this, [this]() { savingBox->close(); }, Qt::QueuedConnection);
    if (boxShown && (rc == 0 || rc == QL_ERR_FILE_OPEN)) deliverRecordedCloud();
    else if (rc != 0) reportFailure(tr("切换采集模式失败"), rc);
    // Undoes the locks set when entering trigger mode.
    queueForEpoch(epoch, [this]() {
        setTriggerButtonsEnabled(true);
        setControlState(ControlState::HardwareTrigger, false);
    });
}

void QuarrinLaserMainWindow::triggerPoller()
{
    // Only the first result of each batch is kept. The whole buffer is then cleared, so the next
    // pass sees only new results.
    while (triggerPollRunning) {
        std::vector<QuarrinLaserResult> ring;
        if (device.GetCloudBuffer(ring) == 0 && !ring.empty()) {
            device.ClearCloudBuffer();
            keepResult(&ring.front());
            int points = 0;
            {
                const std::lock_guard<std::mutex> lock(resultMutex);
                // The point count is read under the lock, from the buffer keepResult just filled.
                points = currentResult.getQuarrinLaserResult()->nPointNum;
            }
            displayResult(videoPicture);
            appendLog(tr("点云获取成功") + tr(",点云数量 ") + QString::number(points), 0);
        } else {
            // Sleeps only when the read fails or finds nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(kTriggerIdleMs));
        }
    }
    // Set after the last SDK call, so softTriggerWorker may change the capture mode.
    triggerPollStopped = true;
}
