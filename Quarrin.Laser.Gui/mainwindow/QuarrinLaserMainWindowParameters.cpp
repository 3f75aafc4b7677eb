// The parameter panel: each operator change goes to the connected sensor at once, and the panel shows the
// sensor's stored settings after a connect. Everything here runs on the GUI thread.
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "app/QuarrinLaserConfiguration.h"
#include "app/QuarrinLaserText.h"

#include <QFile>
#include <QTimer>

namespace {
// The delay in ms between a change of the second exposure and applyExposureTime2.
constexpr int kExposure2DelayMs = 600;
} // namespace

// ---- exposure and projector ----

void QuarrinLaserMainWindow::on_doubleSpinBox_Exposure_valueChanged(double ms)
{
    // Like every handler here, it returns without a sensor name, so a change made while
    // disconnected is never sent.
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetExposureTime(ms);
    // A refused value is reported with its code, and the spin box keeps the value anyway.
    if (rc != 0) reportFailure(tr("设置曝光失败"), rc);
}

void QuarrinLaserMainWindow::on_spinBox_ProjectLight_valueChanged(int level)
{
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetProjectLight(level);
    if (rc != 0) reportFailure(tr("设置投影亮度失败"), rc);
}

// ---- two exposures: the sensor needs the first time below the second ----

void QuarrinLaserMainWindow::on_checkBox_HDR_clicked(bool on)
{
    if (device.GetDeviceName().empty()) return;
    const double t1 = ui->doubleSpinBox_Exptime1->value();
    const double t2 = ui->doubleSpinBox_Exptime2->value();
    // The order is checked only when switching on; switching off is sent whatever the times. For
    // example, t1=2.0 and t2=1.5 with on is refused and the box is unchecked.
    if (on && t2 <= t1) {
        appendLog(tr("设置错误,请保证曝光时间递增设置"), 0);
        // The blocker silences the box's toggled and stateChanged signals during the programmatic
        // uncheck.
        const QSignalBlocker block(ui->checkBox_HDR);
        ui->checkBox_HDR->setChecked(false);
        return;
    }
    const int rc = device.SetHDR(t1, t2, on);
    if (rc != 0) reportFailure(tr("设置HDR失败"), rc);
}

void QuarrinLaserMainWindow::on_doubleSpinBox_Exptime1_valueChanged(double t1)
{
    // With HDR off, the new first time stays in the box only. It is sent when HDR is switched on.
    if (device.GetDeviceName().empty() || !ui->checkBox_HDR->isChecked()) return;
    const double t2 = ui->doubleSpinBox_Exptime2->value();
    if (t2 <= t1) {
        // With its signals on: the corrected value comes back here and is sent.
        ui->doubleSpinBox_Exptime1->setValue(t2 - 0.1);
        appendLog(tr("设置错误,请保证曝光时间递增设置"), 0);
        return;
    }
    const int rc = device.SetHDR(t1, t2, true);
    if (rc != 0) reportFailure(tr("设置HDR失败"), rc);
}

void QuarrinLaserMainWindow::on_doubleSpinBox_Exptime2_valueChanged(double)
{
    if (device.GetDeviceName().empty()) return;
    // Each change starts its own timer and none is cancelled, so several quick edits give several
    // runs. Each run reads the boxes when it fires. The this context drops the timer if the window
    // is gone.
    QTimer::singleShot(kExposure2DelayMs, this, [this]() { applyExposureTime2(); });
}

void QuarrinLaserMainWindow::applyExposureTime2()
{
    // The sensor may have gone while the timer ran.
    if (device.GetDeviceName().empty() || !ui->checkBox_HDR->isChecked()) return;
    const double t1 = ui->doubleSpinBox_Exptime1->value();
    const double t2 = ui->doubleSpinBox_Exptime2->value();
    // For example, t1=2.0 and t2=1.5 sets 2.1, and then 2.2 by the second step. Both setValue
    // calls emit valueChanged and schedule further timers, and a later run sees t2>t1 and sends
    // it.
    if (t2 <= t1) {
        ui->doubleSpinBox_Exptime2->setValue(t1 + 0.1);
        appendLog(tr("设置错误,请保证曝光时间递增设置"), 0);
        ui->doubleSpinBox_Exptime2->setValue(ui->doubleSpinBox_Exptime2->value() + 0.1);
        return;
    }
    const int rc = device.SetHDR(t1, t2, true);
    if (rc != 0) reportFailure(tr("设置HDR失败"), rc);
}

// ---- Z range ----

void QuarrinLaserMainWindow::on_pushButton_MINMAX_clicked()
{
    if (device.GetDeviceName().empty()) return;
    const int min = ui->spinBox_MIN->value();
    const int max = ui->spinBox_MAX->value();
    // An equal minimum and maximum is accepted.
    if (max < min) {
        appendLog(tr("最小值不能大于最大值"), 0);
        return;
    }
    const int rc = device.SetZaxisRange(min, max);
    if (rc != 0) {
        reportFailure(tr("设置Z轴范围失败"), rc);
        return;
    }
    // The labels and the live plot change only after the sensor accepts the range.
    ui->label_MIN->setText(QString::number(min));
    ui->label_MAX->setText(QString::number(max));
    ui->customplotWidget_live->SetZaxisRange(min, max);
}

// ---- filters ----

void QuarrinLaserMainWindow::applyFilterSelection(int index)
{
    if (device.GetDeviceName().empty()) return;
    // Index 0 switches both filters off, index 1 turns on only the first and index 2 only the
    // second. The filter that stays off is sent with a fixed window.
    if (index < 0 || index > 2) {
        appendLog(tr("滤波类型有误,请联系厂家"), 0);
        return;
    }
    // The window from the spin box goes only to the selected filter.
    const int win = ui->spinBox_FilterWinSize->value();
    const int rc1 = index == 1 ? device.SetFilter1(win, true) : device.SetFilter1(5, false);
    const int rc2 = index == 2 ? device.SetFilter2(win, true) : device.SetFilter2(index == 1 ? 3 : 5, false);
    // A refused filter choice is reported like every other refused setting.
    if (rc1 != 0) reportFailure(tr("设置滤波失败"), rc1);
    if (rc2 != 0) reportFailure(tr("设置滤波失败"), rc2);
}

void QuarrinLaserMainWindow::on_spinBox_FilterWinSize_valueChanged(int)
{
    // A new window size resends the whole selection, using the combo box's current index.
    applyFilterSelection(ui->comboBox_Filter->currentIndex());
}

void QuarrinLaserMainWindow::on_checkBox_Spread_clicked(bool on)
{
    if (device.GetDeviceName().empty()) return;
    // Each of the three outlier handlers sends the full window, threshold and enable set, taking
    // the values it did not change from the other widgets.
    const int rc = device.SetOutlierDetect(ui->spinBox_SpreadWinSize->value(),
                                           static_cast<float>(ui->doubleSpinBox_SpreadSigma->value()), on);
    if (rc != 0) reportFailure(tr("去离散设置失败"), rc);
}

void QuarrinLaserMainWindow::on_spinBox_SpreadWinSize_valueChanged(int win)
{
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetOutlierDetect(win, static_cast<float>(ui->doubleSpinBox_SpreadSigma->value()),
                                           ui->checkBox_Spread->isChecked());
    if (rc != 0) reportFailure(tr("去离散设置失败"), rc);
}

void QuarrinLaserMainWindow::on_doubleSpinBox_SpreadSigma_valueChanged(double thd)
{
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetOutlierDetect(ui->spinBox_SpreadWinSize->value(), static_cast<float>(thd),
                                           ui->checkBox_Spread->isChecked());
    if (rc != 0) reportFailure(tr("去离散设置失败"), rc);
}

void QuarrinLaserMainWindow::on_checkBox_Arc_clicked(bool on)
{
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetAlgoMode(on ? 1 : 0);
    if (rc != 0) reportFailure(tr("设置抗弧光失败"), rc);
}

void QuarrinLaserMainWindow::on_checkBox_Downsampling_clicked(bool on)
{
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetDownsampling(static_cast<float>(ui->doubleSpinBox_DownsamplingPara->value()), on);
    // A refusal is reported only when switching on; a refused switch-off is not reported.
    if (rc != 0 && on) reportFailure(tr("设置降采样失败"), rc);
}

void QuarrinLaserMainWindow::on_doubleSpinBox_DownsamplingPara_valueChanged(double rate)
{
    if (device.GetDeviceName().empty()) return;
    // A new rate is sent even when the box is unchecked, with enable false.
    const int rc = device.SetDownsampling(static_cast<float>(rate), ui->checkBox_Downsampling->isChecked());
    if (rc != 0) reportFailure(tr("降采样设置失败"), rc);
}

// ---- settings sync ----

bool QuarrinLaserMainWindow::fileExists(const QString& path)
{
    // Static, so saveFolder also calls it from worker threads without a window.
    return QFile::exists(path);
}

bool QuarrinLaserMainWindow::syncSettingsFromDevice(const QString& path)
{
    // The sensor is the source: its stored settings are written to path and then read back. On
    // either failure it returns false and no widget is changed.
    const int rc = device.SaveUserSettingData(toSdkPath(path));
    if (rc != 0) {
        reportFailure(tr("加载相机参数失败"), rc);
        return false;
    }
    QuarrinLaserConfiguration file;
    // The file is opened through the converted path, while the SDK above gets toSdkPath.
    if (!file.openSettings(toGb2312String(path))) {
        appendLog(tr("加载相机参数文件失败"), 0);
        return false;
    }
    appendLog(tr("加载相机参数文件成功"), 0);

    {
        // Only the button's own signals: the group still reports a changed selection to the trigger handler.
        const QSignalBlocker block(ui->radioButton_soft);
        // Every successful sync sets soft triggering.
        ui->radioButton_soft->setChecked(true);
    }
    {
        const double exposure = file.getExposureTime().toDouble();
        const QSignalBlocker a(ui->doubleSpinBox_Exposure);
        const QSignalBlocker b(ui->horizontalSlider_Exposure);
        ui->doubleSpinBox_Exposure->setValue(exposure);
        // The slider holds hundredths: an exposure of 1.25 gives 125.
        ui->horizontalSlider_Exposure->setValue(static_cast<int>(exposure * 100));
    }
    // A hidden HDR box leaves all three HDR widgets at their old values.
    if (!ui->checkBox_HDR->isHidden()) {
        const QSignalBlocker a(ui->checkBox_HDR);
        const QSignalBlocker b(ui->doubleSpinBox_Exptime1);
        // The blockers keep each setValue from sending back what was just read, and from letting
        // the order handlers correct a pair set one value at a time.
        const QSignalBlocker c(ui->doubleSpinBox_Exptime2);
        ui->checkBox_HDR->setChecked(file.getHandHdr().toInt() != 0);
        ui->doubleSpinBox_Exptime1->setValue(file.getHdrTime1().toDouble());
        ui->doubleSpinBox_Exptime2->setValue(file.getHdrTime2().toDouble());
    }
    {
        const int win = file.getOutlierDetectWin().toInt();
        const float thd = file.getOutlierDetectThd().toFloat();
        const QSignalBlocker a(ui->spinBox_SpreadWinSize);
        const QSignalBlocker b(ui->horizontalSlider_SpreadWinSize);
        const QSignalBlocker c(ui->doubleSpinBox_SpreadSigma);
        const QSignalBlocker d(ui->horizontalSlider_SpreadSigma);
        const QSignalBlocker e(ui->checkBox_Spread);
        ui->spinBox_SpreadWinSize->setValue(win);
        ui->horizontalSlider_SpreadWinSize->setValue(win);
        ui->doubleSpinBox_SpreadSigma->setValue(thd);
        ui->horizontalSlider_SpreadSigma->setValue(static_cast<int>(thd * 100));
        ui->checkBox_Spread->setChecked(file.getOutlierDetect().toInt() != 0);
    }
    {
        const int filter = file.getFilter().toInt();
        const int win = file.getFilterWin().toInt();
        const QSignalBlocker a(ui->spinBox_FilterWinSize);
        const QSignalBlocker b(ui->horizontalSlider_FilterWinSize);
        const QSignalBlocker c(ui->comboBox_Filter);
        // The window values are written only for filters 1 and 2. For 0, the spin box and slider
        // keep their old value.
        showFilterWindow(filter);
        if (filter == 1 || filter == 2) {
            ui->spinBox_FilterWinSize->setValue(win);
            ui->horizontalSlider_FilterWinSize->setValue(win);
        }
        ui->comboBox_Filter->setCurrentIndex(filter);
    }
    {
        const float rate = file.getDownsamplingRate().toFloat();
        const QSignalBlocker a(ui->checkBox_Downsampling);
        const QSignalBlocker b(ui->doubleSpinBox_DownsamplingPara);
        const QSignalBlocker c(ui->horizontalSlider_DownsamplingPara);
        ui->checkBox_Downsampling->setChecked(file.getDownsampling().toInt() != 0);
        ui->doubleSpinBox_DownsamplingPara->setValue(rate);
        ui->horizontalSlider_DownsamplingPara->setValue(static_cast<int>(rate * 100));
    }
    {
        const QSignalBlocker block(ui->checkBox_Arc);
        ui->checkBox_Arc->setChecked(file.getAlgoMode().toInt() != 0);
    }
    {
        const int min = file.getZaxisMin().toInt();
        const int max = file.getZaxisMax().toInt();
        const QSignalBlocker a(ui->horizontalSlider_MIN);
        const QSignalBlocker b(ui->horizontalSlider_MAX);
        const QSignalBlocker c(ui->spinBox_MIN);
        const QSignalBlocker d(ui->spinBox_MAX);
        ui->horizontalSlider_MIN->setValue(min);
        ui->horizontalSlider_MAX->setValue(max);
        ui->spinBox_MIN->setValue(min);
        ui->spinBox_MAX->setValue(max);
        ui->label_MIN->setText(QString::number(min));
        ui->label_MAX->setText(QString::number(max));
        // The plot's range is updated as in a successful on_pushButton_MINMAX_clicked.
        ui->customplotWidget_live->SetZaxisRange(min, max);
    }
    return true;
}
