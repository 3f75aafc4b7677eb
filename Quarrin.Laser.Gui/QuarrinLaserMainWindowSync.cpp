// The panel's settings sync and the projector-level handler, as the menus' reset and the profile dialog use
// them.
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "QuarrinLaserConfiguration.h"
#include "QuarrinLaserText.h"

#include <glog/logging.h>

// Asks the sensor to write its current settings into `path`, reads that file back, and copies each
// value into the panel's widgets. Each group of widgets is updated with its signals blocked, so
// their change handlers do not run and do not send the same values back to the device. If the
// export or the file open fails, the method returns false and no widget has been changed.
bool QuarrinLaserMainWindow::syncSettingsFromDevice(const QString& path)
{
    // The panel is filled from the file the SDK exports here, not from the device's separate
    // getters.
    const int rc = device.SaveUserSettingData(toSdkPath(path));
    if (rc != 0) {
        appendLog(tr("加载相机参数失败"), rc);
        LOG(ERROR) << "Device: " << device.GetDeviceName() << ", Error num=" << rc;
        return false;
    }
    QuarrinLaserConfiguration settings;
    // `openSettings` fails only when the path is empty or no file exists there; a file without
    // some keys still opens.
    if (!settings.openSettings(toGb2312String(path))) {
        appendLog(tr("加载相机参数文件失败"), 0);
        return false;
    }
    appendLog(tr("加载相机参数文件成功"), 0);

    {
        // After a sync the panel always shows software trigger. The blocker keeps the mode handler
        // from running, so only the button changes.
        const QSignalBlocker a(ui->radioButton_soft);
        ui->radioButton_soft->setChecked(true);
    }
    {
        const double exposure = settings.getExposureTime().toDouble();
        const QSignalBlocker a(ui->doubleSpinBox_Exposure);
        const QSignalBlocker b(ui->horizontalSlider_Exposure);
        ui->doubleSpinBox_Exposure->setValue(exposure);
        // The slider holds hundredths and the cast truncates: 1.25 ms becomes 125, and 0.999
        // becomes 99.
        ui->horizontalSlider_Exposure->setValue(static_cast<int>(exposure * 100));
    }
    // The HDR widgets are left alone while the HDR checkbox is hidden.
    if (!ui->checkBox_HDR->isHidden()) {
        const QSignalBlocker a(ui->checkBox_HDR);
        const QSignalBlocker b(ui->doubleSpinBox_Exptime1);
        const QSignalBlocker c(ui->doubleSpinBox_Exptime2);
        // A missing key reads as empty text, which `toInt` turns into 0, so the box is unchecked.
        // The times read as 0.0 in the same way.
        ui->checkBox_HDR->setChecked(settings.getHandHdr().toInt() != 0);
        ui->doubleSpinBox_Exptime1->setValue(settings.getHdrTime1().toDouble());
        ui->doubleSpinBox_Exptime2->setValue(settings.getHdrTime2().toDouble());
    }
    {
        const int window = settings.getOutlierDetectWin().toInt();
        const float threshold = settings.getOutlierDetectThd().toFloat();
        const QSignalBlocker a(ui->spinBox_SpreadWinSize);
        const QSignalBlocker b(ui->horizontalSlider_SpreadWinSize);
        const QSignalBlocker c(ui->doubleSpinBox_SpreadSigma);
        const QSignalBlocker d(ui->horizontalSlider_SpreadSigma);
        const QSignalBlocker e(ui->checkBox_Spread);
        ui->spinBox_SpreadWinSize->setValue(window);
        ui->horizontalSlider_SpreadWinSize->setValue(window);
        ui->doubleSpinBox_SpreadSigma->setValue(threshold);
        // The sigma slider holds hundredths as well: a threshold of 2.5 gives 250.
        ui->horizontalSlider_SpreadSigma->setValue(static_cast<int>(threshold * 100));
        ui->checkBox_Spread->setChecked(settings.getOutlierDetect().toInt() != 0);
    }
    {
        const int filter = settings.getFilter().toInt();
        const int window = settings.getFilterWin().toInt();
        // This runs before the blockers exist and before the combo box changes, with the filter
        // code read from the file.
        showFilterWindow(filter);
        const QSignalBlocker a(ui->spinBox_FilterWinSize);
        const QSignalBlocker b(ui->horizontalSlider_FilterWinSize);
        const QSignalBlocker c(ui->comboBox_Filter);
        // Only filter codes 1 and 2 carry a window. For any other code the window widgets keep
        // their previous values.
        if (filter == 1 || filter == 2) {
            ui->spinBox_FilterWinSize->setValue(window);
            ui->horizontalSlider_FilterWinSize->setValue(window);
        }
        // The filter code is used directly as the combo index, so the order of the combo's items
        // must match the codes.
        ui->comboBox_Filter->setCurrentIndex(filter);
    }
    {
        const float rate = settings.getDownsamplingRate().toFloat();
        const QSignalBlocker a(ui->checkBox_Downsampling);
        const QSignalBlocker b(ui->doubleSpinBox_DownsamplingPara);
        const QSignalBlocker c(ui->horizontalSlider_DownsamplingPara);
        ui->checkBox_Downsampling->setChecked(settings.getDownsampling().toInt() != 0);
        ui->doubleSpinBox_DownsamplingPara->setValue(rate);
        // A rate of 0.5 puts the slider at 50.
        ui->horizontalSlider_DownsamplingPara->setValue(static_cast<int>(rate * 100));
    }
    {
        const QSignalBlocker a(ui->checkBox_Arc);
        ui->checkBox_Arc->setChecked(settings.getAlgoMode().toInt() != 0);
    }
    {
        const int min = settings.getZaxisMin().toInt();
        const int max = settings.getZaxisMax().toInt();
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
        // The blocked widgets cannot pass the range on through their signals, so the live plot is
        // given it directly.
        ui->customplotWidget_live->SetZaxisRange(min, max);
    }
    return true;
}

void QuarrinLaserMainWindow::on_spinBox_ProjectLight_valueChanged(int level)
{
    // An empty name means no sensor is connected: `DeviceConnect` sets the name only on success
    // and `DeviceUnInit` clears it.
    if (device.GetDeviceName().empty()) return;
    const int rc = device.SetProjectLight(level);
    // A failure is only logged; the spin box keeps the level the user chose.
    if (rc != 0) {
        appendLog(tr("设置投影亮度失败"), rc);
        LOG(ERROR) << "Device: " << device.GetDeviceName() << ", Error num=" << rc;
    }
}
