// Connecting the simulated sensors from the main window: a double click connects and mirrors the sensor's
// stored settings and model ranges into the panel, the connect button's lock, switching to another sensor,
// a refused connect, the temperature display and its alarm, a sensor that is unplugged, and the close question.
#include "window_harness.h"

#include "CustomplotWidget.h"
#include "QuarrinLaser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <cstring>

namespace {
const QString kRX11 = QStringLiteral("R07A1XJ0001");
const QString kRX12 = QStringLiteral("R07A1XK0001");
const QString kRX13 = QStringLiteral("R07A1XL0001");
} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void doubleClickConnectsAndSyncsThePanel();
    void clicksWithinTwoSecondsAreIgnored();
    void anotherRowSwitchesTheSensor();
    void refusedConnectChangesNothing();
    void disconnectWaitsForTheWorkers();
    void temperatureColoursAndAlarm();
    void unpluggedSensorIsDisconnected();
    void closeQuestion();

private:
    WindowHarness h;
};

void ConnectionTest::initTestCase()
{
    QVERIFY(h.open("gui-connection"));
    QTRY_COMPARE_WITH_TIMEOUT(h.find<QTableWidget>("tableWidget")->rowCount(), 3, 5000);
}

void ConnectionTest::cleanupTestCase()
{
    h.close();
}

void ConnectionTest::cleanup()
{
    h.dumpMessagesIfFailed();
    h.disconnect();
}

void ConnectionTest::doubleClickConnectsAndSyncsThePanel()
{
    // Settings stored in the sensor by another program before the window connects.
    {
        QUARRINLASER::QuarrinLaser other;
        QuarrinLaserCameraInfo list[QL_MAX_DEVICES] = {};
        int count = 0;
        QCOMPARE(other.GetDeviceList(list, &count), 0);
        const int index = QuarrinLaserDevice::findDeviceIndex(list, count, kRX13.toStdString());
        QVERIFY(index >= 0);
        QCOMPARE(other.DeviceConnect(index), 0);
        QCOMPARE(other.SetExposureTime(3.5), 0);
        QCOMPARE(other.SetHDR(2.0, 6.0, true), 0);
        QCOMPARE(other.SetOutlierDetect(5, 4.5f, true), 0);
        QCOMPARE(other.SetFilter2(4, true), 0);
        QCOMPARE(other.SetDownsampling(1.5f, true), 0);
        QCOMPARE(other.SetAlgoMode(1), 0);
        QCOMPARE(other.SetZaxisRange(500, 2500), 0);
        QCOMPARE(other.SetProjectLight(1), 0);
        QCOMPARE(other.DeviceUnInit(), 0);
    }

    h.connectSensor(kRX13);
    QVERIFY(h.messages().contains(QStringLiteral("连接成功")));
    QVERIFY(h.button("pushButton_Connect")->styleSheet().contains(QStringLiteral("/Connect.png")));
    for (const char* name : {"pushButton_Video", "pushButton_Single", "pushButton_Continue"})
        QVERIFY2(h.button(name)->isEnabled(), name);
    for (const char* name : {"pushButton_PointSave", "pushButton_GraySave"})
        QVERIFY2(!h.button(name)->isEnabled(), name);
    QCOMPARE(h.stateOf(kRX11), QStringLiteral("未连接"));

    // The ranges of an "XL" sensor.
    QCOMPARE(h.find<QSpinBox>("spinBox_ProjectLight")->maximum(), 1);
    QCOMPARE(h.find<QSlider>("horizontalSlider_ProjectLight")->maximum(), 1);
    QCOMPARE(h.find<QLabel>("label_80")->text(), QStringLiteral("1"));
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_DownsamplingPara")->maximum(), 10.0);
    QCOMPARE(h.find<QSlider>("horizontalSlider_DownsamplingPara")->maximum(), 1000);
    QCOMPARE(h.find<QLabel>("label_54")->text(), QStringLiteral("10.0"));
    QCOMPARE(h.find<QSpinBox>("spinBox_MIN")->minimum(), 400);
    QCOMPARE(h.find<QSpinBox>("spinBox_MAX")->maximum(), 3100);
    QCOMPARE(h.find<QLabel>("label_23")->text(), QStringLiteral("3100"));
    QCOMPARE(h.find<QLabel>("label_9")->text(), QStringLiteral("400"));

    // The panel shows what the sensor stores.
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_Exposure")->value(), 3.5);
    QCOMPARE(h.find<QSlider>("horizontalSlider_Exposure")->value(), 350);
    QVERIFY(h.find<QCheckBox>("checkBox_HDR")->isChecked());
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_Exptime1")->value(), 2.0);
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_Exptime2")->value(), 6.0);
    QVERIFY(h.find<QCheckBox>("checkBox_Spread")->isChecked());
    QCOMPARE(h.find<QSpinBox>("spinBox_SpreadWinSize")->value(), 5);
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_SpreadSigma")->value(), 4.5);
    QCOMPARE(h.find<QComboBox>("comboBox_Filter")->currentIndex(), 2);
    QCOMPARE(h.find<QSpinBox>("spinBox_FilterWinSize")->value(), 4);
    QVERIFY(!h.find<QWidget>("spinBox_FilterWinSize")->isHidden());
    QVERIFY(h.find<QCheckBox>("checkBox_Downsampling")->isChecked());
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_DownsamplingPara")->value(), 1.5);
    QVERIFY(h.find<QCheckBox>("checkBox_Arc")->isChecked());
    QCOMPARE(h.find<QSpinBox>("spinBox_MIN")->value(), 500);
    QCOMPARE(h.find<QSpinBox>("spinBox_MAX")->value(), 2500);
    QCOMPARE(h.find<QLabel>("label_MAX")->text(), QStringLiteral("2500"));
    QCOMPARE(h.find<QComboBox>("comboBox_Record")->currentIndex(), 0);
    QCOMPARE(h.find<QDoubleSpinBox>("doubleSpinBox_recordPara")->value(), 10.0);
    // The laser starts off, in the panel and on the sensor.
    QCOMPARE(h.find<QSpinBox>("spinBox_ProjectLight")->value(), 0);
    double power = -1.0;
    QCOMPARE(SimCameraGetLaserPower(kRX13.toLatin1().constData(), &power), 0);
    QCOMPARE(power, 0.0);
    int mode = -1;
    h.window->laserDevice().GetCaptureMode(mode);
    QCOMPARE(mode, 1);
    // The temperature poller reports within its period.
    auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
    QTRY_VERIFY_WITH_TIMEOUT(plot->text(1) != QStringLiteral("Temperature: 0.0 ℃"), 3000);
    h.screenshot(QStringLiteral("connected_rx13"));

    // After a disconnect the ranges stay those of the last sensor.
    h.disconnect();
    QCOMPARE(h.window->runningWorkers(), 0);
    QTRY_COMPARE(h.stateOf(kRX13), QStringLiteral("未连接"));
    QVERIFY(h.messages().contains(QStringLiteral("断开连接")));
    QCOMPARE(h.find<QSpinBox>("spinBox_MAX")->maximum(), 3100);
    QVERIFY(h.button("pushButton_Connect")->styleSheet().contains(QStringLiteral("NotConnect.png")));
    QVERIFY(!h.button("pushButton_Single")->isEnabled());
    QTRY_COMPARE(plot->text(0), QStringLiteral("FPS: 0"));
    QTRY_COMPARE(plot->text(1), QStringLiteral("Temperature: 0.0 ℃"));
    QCOMPARE(h.window->runningWorkers(), 0);
}

void ConnectionTest::clicksWithinTwoSecondsAreIgnored()
{
    // The click comes straight after the connect that started the lock, however busy the machine.
    h.doubleClickRow(kRX12);
    const int refused = h.logCount(QStringLiteral("请勿频繁操作"));
    h.button("pushButton_Connect")->click();
    QCOMPARE(h.logCount(QStringLiteral("请勿频繁操作")), refused + 1);
    QTRY_COMPARE_WITH_TIMEOUT(h.stateOf(kRX12), QStringLiteral("已连接"), 10000);
    // Once the lock has passed, a click on the connected row disconnects.
    h.clickWhenUnlocked([&]() { h.button("pushButton_Connect")->click(); });
    QTRY_COMPARE(h.stateOf(kRX12), QStringLiteral("未连接"));
    QVERIFY(h.window->laserDevice().GetDeviceName().empty());
}

void ConnectionTest::anotherRowSwitchesTheSensor()
{
    h.connectSensor(kRX12);
    h.connectSensor(kRX11);
    QCOMPARE(h.stateOf(kRX12), QStringLiteral("未连接"));
    QCOMPARE(h.window->laserDevice().GetDeviceName(), kRX11.toStdString());
    // An "XJ" sensor has its own Z range.
    QCOMPARE(h.find<QSpinBox>("spinBox_MIN")->minimum(), 50);
    QCOMPARE(h.find<QSpinBox>("spinBox_ProjectLight")->maximum(), 2);
}

void ConnectionTest::refusedConnectChangesNothing()
{
    QCOMPARE(SimCameraFailCall("CameraInitEx2", -7, 1), 0);
    h.doubleClickRow(kRX12);
    QTRY_COMPARE_WITH_TIMEOUT(h.lastCode(QStringLiteral("连接失败")), -7, 5000);
    // The connect runs on the window's thread: it has ended with its message.
    QCOMPARE(h.stateOf(kRX12), QStringLiteral("未连接"));
    QVERIFY(!h.button("pushButton_Single")->isEnabled());
    QVERIFY(h.button("pushButton_Connect")->styleSheet().contains(QStringLiteral("NotConnect.png")));
    QCOMPARE(h.window->runningWorkers(), 0);
}

// A capture still running when the operator disconnects: the disconnect waits for it, and what it queued for
// the controls does not bring back the connected look.
void ConnectionTest::disconnectWaitsForTheWorkers()
{
    h.connectSensor(kRX12);
    QCOMPARE(h.window->laserDevice().SetProjectLight(1), 0);
    h.button("pushButton_Single")->click();
    h.button("pushButton_PointSave")->setEnabled(true);
    h.button("pushButton_PointSave")->click();
    h.disconnect();
    QCOMPARE(h.window->runningWorkers(), 0);
    // The workers have ended: everything they queued is waiting, and is delivered now.
    QCoreApplication::sendPostedEvents();
    for (const char* name : {"pushButton_Single", "pushButton_Continue", "pushButton_PointSave", "pushButton_GraySave"})
        QVERIFY2(!h.button(name)->isEnabled(), name);
    QVERIFY(h.button("pushButton_Connect")->isEnabled());
    QVERIFY(h.logCount(QStringLiteral("重建完成")) > 0 || h.logCount(QStringLiteral("重建失败")) > 0);
}

void ConnectionTest::temperatureColoursAndAlarm()
{
    const QByteArray name = kRX11.toLatin1();
    h.connectSensor(kRX11);
    auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
    const struct {
        float degrees;
        const char* text;
        QColor colour;
    } cases[] = {
        {66.0f, "Temperature: 66.0 ℃", QColor(255, 255, 0)},
        {70.0f, "Temperature: 70.0 ℃", QColor(255, 255, 255)},
        {65.0f, "Temperature: 65.0 ℃", QColor(255, 255, 255)},
    };
    for (const auto& c : cases) {
        QCOMPARE(SimCameraSetTemperature(name.constData(), c.degrees), 0);
        QTRY_COMPARE_WITH_TIMEOUT(plot->text(1), QString::fromUtf8(c.text), 3000);
        QCOMPARE(plot->textColor(1), c.colour);
    }

    // Nine readings above 70 degrees in a row take the sensor off.
    QCOMPARE(SimCameraSetTemperature(name.constData(), 70.1f), 0);
    QTRY_COMPARE_WITH_TIMEOUT(plot->text(1), QStringLiteral("Temperature: 70.1 ℃"), 3000);
    QCOMPARE(plot->textColor(1), QColor(255, 0, 0));
    h.screenshot(QStringLiteral("temperature_red"));
    QVERIFY(!h.messages().contains(QStringLiteral("当前传感器温度过高")));
    QTRY_VERIFY_WITH_TIMEOUT(h.messages().contains(QStringLiteral("当前传感器温度过高")), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(h.window->laserDevice().GetDeviceName().empty(), 3000);
    QCOMPARE(h.logCount(QStringLiteral("当前传感器温度过高")), 1);
    QVERIFY(!h.button("pushButton_Single")->isEnabled());
    // The table comes back at the next poll, with the hot sensor not connected.
    QTRY_COMPARE_WITH_TIMEOUT(h.stateOf(kRX11), QStringLiteral("未连接"), 3000);
    QCOMPARE(h.find<QTableWidget>("tableWidget")->rowCount(), 3);
    h.screenshot(QStringLiteral("temperature_alarm"));
    QCOMPARE(SimCameraSetTemperature(name.constData(), 45.0f), 0);
}

void ConnectionTest::unpluggedSensorIsDisconnected()
{
    h.connectSensor(kRX12);
    QCOMPARE(SimCameraRemoveDevice(kRX12.toLatin1().constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(h.window->laserDevice().GetDeviceName().empty(), 5000);
    QTRY_COMPARE(h.find<QTableWidget>("tableWidget")->rowCount(), 2);
    QCOMPARE(h.rowOf(kRX12), -1);
    QVERIFY(h.messages().contains(QStringLiteral("断开连接")));
    QVERIFY(h.button("pushButton_Connect")->isEnabled());

    // Plugged in again, it connects again.
    SimCameraDeviceSpec spec{};
    std::strncpy(spec.friendlyName, "R07A1XK0001", sizeof spec.friendlyName - 1);
    QCOMPARE(SimCameraAddDevice(&spec), 0);
    h.connectSensor(kRX12);
}

void ConnectionTest::closeQuestion()
{
    h.connectSensor(kRX12);
    // "取消" keeps the window and the sensor.
    h.boxes.setAnswer(QStringLiteral("取消"));
    QVERIFY(!h.window->close());
    QVERIFY(h.boxes.sawBox(QStringLiteral("是否退出?")));
    QVERIFY(h.window->isVisible());
    QCOMPARE(h.stateOf(kRX12), QStringLiteral("已连接"));

    // "确认" disconnects and closes.
    h.boxes.setAnswer(QStringLiteral("确认"));
    QVERIFY(h.window->close());
    QVERIFY(!h.window->isVisible());
    QVERIFY(h.window->laserDevice().GetDeviceName().empty());
    QVERIFY(h.messages().contains(QStringLiteral("断开连接")));
    QCOMPARE(h.window->runningWorkers(), 0);
}

int main(int argc, char** argv)
{
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    ConnectionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "connection_test.moc"
