// Connecting and disconnecting a sensor, the temperature poller and its alarm, the close question, and the
// failure path shared by every handler of the window.
#include "QuarrinLaserMainWindow.h"

#include "ui_QuarrinLaserMainWindow.h"

#include "app/QuarrinLaserFolders.h"
#include "dialogs/QuarrinLaserMessageBox.h"
#include "style/QuarrinFlatUI.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <glog/logging.h>

#include <chrono>
#include <thread>

namespace {
constexpr int kTemperaturePeriodMs = 1000;
constexpr int kStopPollMs = 5;
} // namespace

void QuarrinLaserMainWindow::reportFailure(const QString& text, int code)
{
    appendLog(text, code);
    LOG(ERROR) << "Device: " << device.GetDeviceName() << ", Error num=" << code;
}

void QuarrinLaserMainWindow::on_pushButton_Connect_clicked()
{
    QTableWidget* table = ui->tableWidget;
    if (table->rowCount() == 0) {
        appendLog(tr("列表为空"), 0);
        return;
    }
    const int row = table->currentRow() < 0 ? 0 : table->currentRow();
    if (!connectReady) {
        appendLog(tr("请勿频繁操作"), 0);
        return;
    }
    QTableWidgetItem* item = table->item(row, 0);
    // The table shows the list's name bytes one character each; they go back to the SDK unchanged.
    const QByteArray bytes = item ? item->text().toLatin1() : QByteArray();
    const std::string name(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const std::string connected = device.GetDeviceName();
    if (!connected.empty()) {
        const bool same = connected == name;
        switchConnection(0);
        if (!same) switchConnection(1, name);
    } else {
        switchConnection(1, name);
    }
    connectReady = false;
    QTimer::singleShot(2000, this, [this]() { connectReady = true; });
}

void QuarrinLaserMainWindow::switchConnection(int action, const std::string& name)
{
    if (action == 1) {
        const int rc = device.DeviceConnect(name);
        if (rc != 0) {
            reportFailure(tr("连接失败"), rc);
            return;
        }
        appendLog(tr("连接成功"), 0);
        setControlState(ControlState::Connected, true);

        temperatureRunning = true;
        temperatureStopped = false;
        workers.start([this]() { temperaturePoller(); });

        applyModelRanges();
        const int mode = device.SetCaptureMode(1);
        if (mode != 0) {
            reportFailure(tr("切换采集模式失败"), mode);
            return;
        }
        showSensorSettingsWithLaserOff(QuarrinLaserFolders::settingsFolder() + QStringLiteral("/config.ini"));
        return;
    }

    stopWorkersAndJoin();
    device.DeviceUnInit();
    // Calls that workers queued for the connection that ended must not change the controls any more.
    ++connectionEpoch;
    stopInProgress = false;
    disconnectAfterStop = false;
    // Whatever ran on the sensor, the next connect finds the controls free and the software trigger chosen,
    // so a sensor lost in any mode can be connected again.
    for (ControlState busy : {ControlState::SingleRunning, ControlState::Continuous, ControlState::HardwareTrigger})
        setControlState(busy, false);
    setControlState(ControlState::Idle, true);
    {
        const QSignalBlocker block(ui->pushButton_Continue);
        ui->pushButton_Continue->setChecked(false);
    }
    if (!ui->radioButton_soft->isChecked()) ui->radioButton_soft->setChecked(true);
    QMetaObject::invokeMethod(
        this,
        [this]() {
            ui->customplotWidget_live->setText(0, "FPS: 0", 255, 255, 255);
            showTemperature(0.0f, 0);
        },
        Qt::QueuedConnection);
    appendLog(tr("断开连接"), 0);
}

void QuarrinLaserMainWindow::stopWorkersAndJoin()
{
    temperatureRunning = false;
    triggerPollRunning = false;
    continuousRunning = false;
    workers.joinAll();
}

void QuarrinLaserMainWindow::setConnectedState(bool connected)
{
    setControlState(connected ? ControlState::Connected : ControlState::Idle, true);
}

void QuarrinLaserMainWindow::handleVanishedDevice()
{
    if (ui->pushButton_Continue->isChecked()) {
        {
            const QSignalBlocker block(ui->pushButton_Continue);
            ui->pushButton_Continue->setChecked(false);
        }
        if (stopInProgress) disconnectAfterStop = true;
        else beginContinuousStop(true);
        return;
    }
    if (stopInProgress) {
        disconnectAfterStop = true;
        return;
    }
    switchConnection(0);
}

void QuarrinLaserMainWindow::temperaturePoller()
{
    int count = 1;
    while (temperatureRunning) {
        float t = 0.0f;
        if (device.GetDevTemperature(t) == 0) {
            int level = 0;
            if (t > 65.0f && t < 70.0f) {
                level = 1;
                count = 1;
            } else if (t > 70.0f) {
                level = 2;
                ++count;
            } else {
                count = 1;
            }
            QMetaObject::invokeMethod(
                this, [this, t, level]() { showTemperature(t, level); }, Qt::QueuedConnection);
            // The ninth reading above 70 degrees in a row: the sensor is taken off as if it had vanished.
            if (count == 10) {
                QMetaObject::invokeMethod(
                    this, [this]() { refreshDeviceTable(std::vector<QuarrinLaserCameraInfo>(), 0); },
                    Qt::QueuedConnection);
                appendLog(tr("当前传感器温度过高"), 0);
            }
        }
        for (int waited = 0; waited < kTemperaturePeriodMs && temperatureRunning; waited += kStopPollMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    }
    temperatureStopped = true;
}

void QuarrinLaserMainWindow::showTemperature(float t, int level)
{
    static const int colours[3][3] = {{255, 255, 255}, {255, 255, 0}, {255, 0, 0}};
    if (level < 0 || level > 2) return;
    const std::string text = "Temperature: " + QString::number(t, 'f', 1).toStdString() + " ℃";
    ui->customplotWidget_live->setText(1, text, colours[level][0], colours[level][1], colours[level][2]);
}

void QuarrinLaserMainWindow::closeEvent(QCloseEvent* event)
{
    if (!QuarrinLaserMessageBox::confirm(this, tr("退出"), tr("是否退出?"))) {
        event->ignore();
        return;
    }
    if (ui->pushButton_Continue->isChecked()) {
        QuarrinLaserMessageBox::warn(this, tr("提示"), tr("请先暂停连续采集"));
        event->ignore();
        return;
    }
    if (!device.GetDeviceName().empty()) switchConnection(0);
    // A save still running finishes before the window goes.
    stopWorkersAndJoin();
    event->accept();
}

// The panel takes the sensor's stored settings (exported to configPath), the laser goes off and recording
// back to its start values; nothing changes when the settings cannot be shown.
bool QuarrinLaserMainWindow::showSensorSettingsWithLaserOff(const QString& configPath)
{
    if (!syncSettingsFromDevice(configPath)) return false;
    {
        const QSignalBlocker a(ui->spinBox_ProjectLight);
        const QSignalBlocker b(ui->horizontalSlider_ProjectLight);
        ui->spinBox_ProjectLight->setValue(0);
        ui->horizontalSlider_ProjectLight->setValue(0);
    }
    on_spinBox_ProjectLight_valueChanged(0);
    const QSignalBlocker c(ui->doubleSpinBox_recordPara);
    const QSignalBlocker d(ui->comboBox_Record);
    ui->doubleSpinBox_recordPara->setValue(10);
    ui->comboBox_Record->setCurrentIndex(0);
    return true;
}
