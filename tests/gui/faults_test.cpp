// Faults during acquisition from the main window: the sensor unplugged during a continuous run or in
// hardware-trigger mode (the window stops, disconnects and can connect again), a recorded file that the run
// could not write, and a failed setting of the filter choice.
#include "window_harness.h"

#include "VtkWidget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cstring>

namespace {
const QString kRX12 = QStringLiteral("R07A1XK0001");

void plugIn(const QString& name)
{
    SimCameraDeviceSpec spec{};
    std::strncpy(spec.friendlyName, name.toLatin1().constData(), sizeof spec.friendlyName - 1);
    QCOMPARE(SimCameraAddDevice(&spec), 0);
}
} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void sensorUnpluggedDuringAContinuousRun();
    void sensorUnpluggedInHardwareTriggerMode();
    void recordedFileThatCouldNotBeWritten();
    void refusedFilterChoiceIsReported();
    void recordingWithoutSoftIniRecordsNothing();

private:
    void noWorkerLeft();
    void runFrames(int frames);

    WindowHarness h;
    QTemporaryDir temp;
};

void FaultsTest::initTestCase()
{
    QVERIFY(temp.isValid());
    QVERIFY(h.open("gui-faults"));
    h.writeSoftIni(QStringLiteral("[SavePath]\nrecordpath=%1\nrecordtype=0\n").arg(temp.path()));
}

void FaultsTest::cleanupTestCase()
{
    h.close();
}

void FaultsTest::init()
{
    h.connectSensor(kRX12);
    h.narrowToLine(128);
}

void FaultsTest::cleanup()
{
    h.dumpMessagesIfFailed();
    h.disconnect();
    SimCameraFailCall(nullptr, 0, 0);
    if (h.rowOf(kRX12) < 0 && SimCameraDeviceCount() < 3) plugIn(kRX12);
    QTRY_VERIFY_WITH_TIMEOUT(h.rowOf(kRX12) >= 0, 5000);
}

void FaultsTest::noWorkerLeft()
{
    // Only the device-list poller runs while no sensor is connected.
    QTRY_COMPARE_WITH_TIMEOUT(h.window->runningWorkers(), 0, 5000);
}

void FaultsTest::sensorUnpluggedDuringAContinuousRun()
{
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(1);
    const int before = h.logCount(QStringLiteral("重建完成 "));
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= before + 5, 20000);
    QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());

    QCOMPARE(SimCameraRemoveDevice(kRX12.toLatin1().constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(h.window->laserDevice().GetDeviceName().empty(), 10000);
    QVERIFY(!h.button("pushButton_Continue")->isChecked());
    QTRY_COMPARE(h.find<QTableWidget>("tableWidget")->rowCount(), 2);
    QTRY_VERIFY(h.messages().contains(QStringLiteral("断开连接")));
    QVERIFY(h.messages().contains(QStringLiteral("连续重建结束")));
    // The run ended once, with the sensor's status, not once per pass.
    QVERIFY(h.logCount(QStringLiteral("重建失败")) <= 3);
    QVERIFY(!h.boxes.sawBox(QStringLiteral("保存完成")));
    QVERIFY(h.button("pushButton_Connect")->isEnabled());
    QVERIFY(!h.button("pushButton_Single")->isEnabled());
    QVERIFY(!h.button("pushButton_Continue")->isEnabled());
    QVERIFY(h.find<QComboBox>("comboBox_Record")->isEnabled());
    noWorkerLeft();
    h.screenshot(QStringLiteral("fault_unplugged_during_run"));

    // Back again, it connects and acquires.
    plugIn(kRX12);
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(0);
    h.connectSensor(kRX12);
    const int done = h.logCount(QStringLiteral("重建完成"));
    h.button("pushButton_Single")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成")), done + 1, 10000);
}

void FaultsTest::sensorUnpluggedInHardwareTriggerMode()
{
    auto* external = h.find<QRadioButton>("radioButton_external");
    auto* soft = h.find<QRadioButton>("radioButton_soft");
    external->click();
    QVERIFY(external->isChecked());
    QVERIFY(!h.button("pushButton_Connect")->isEnabled());
    QCOMPARE(SimCameraSetTriggerRate(kRX12.toLatin1().constData(), 40.0), 0);
    const int before = h.logCount(QStringLiteral("点云获取成功"));
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("点云获取成功")) >= before + 3, 20000);

    QCOMPARE(SimCameraRemoveDevice(kRX12.toLatin1().constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(h.window->laserDevice().GetDeviceName().empty(), 10000);
    // The poller has stopped, the trigger controls are free and the software trigger is chosen.
    noWorkerLeft();
    QVERIFY(soft->isChecked());
    QVERIFY(soft->isEnabled() && external->isEnabled());
    QVERIFY(h.button("pushButton_Connect")->isEnabled());
    QTRY_COMPARE(h.find<QTableWidget>("tableWidget")->rowCount(), 2);
    h.screenshot(QStringLiteral("fault_unplugged_in_trigger_mode"));

    // Reconnected without a restart: software-triggered captures work, and the hardware trigger again.
    plugIn(kRX12);
    h.connectSensor(kRX12);
    int mode = -1;
    h.window->laserDevice().GetCaptureMode(mode);
    QCOMPARE(mode, 1);
    h.narrowToLine(128);
    const int done = h.logCount(QStringLiteral("重建完成"));
    h.button("pushButton_Single")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成")), done + 1, 10000);
    QTRY_VERIFY(h.button("pushButton_Single")->isEnabled());
    external->click();
    QCOMPARE(SimCameraSetTriggerRate(kRX12.toLatin1().constData(), 40.0), 0);
    const int again = h.logCount(QStringLiteral("点云获取成功"));
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("点云获取成功")) >= again + 3, 20000);
    QCOMPARE(SimCameraSetTriggerRate(kRX12.toLatin1().constData(), 0.0), 0);
    soft->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Connect")->isEnabled(), 10000);
    h.screenshot(QStringLiteral("fault_reconnected_after_trigger_mode"));
}

void FaultsTest::recordedFileThatCouldNotBeWritten()
{
    // The record folder goes away during the run: the run cannot write its file, and says so.
    const QString folder = temp.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(folder));
    h.writeSoftIni(QStringLiteral("[SavePath]\nrecordpath=%1\nrecordtype=0\n").arg(folder));
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(1);
    h.boxes.clear();
    const int before = h.logCount(QStringLiteral("重建完成 "));
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= before + 5, 20000);
    QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());
    QVERIFY(QDir(folder).removeRecursively());
    h.button("pushButton_Continue")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.lastCode(QStringLiteral("录制点云保存失败")), -112, 20000);
    QTRY_VERIFY(h.button("pushButton_Single")->isEnabled());
    // What the run queued for the window (a box, a cloud) came before its controls came back.
    QVERIFY(!h.boxes.sawBox(QStringLiteral("保存完成")));
    QVERIFY(!QDir(folder).exists());
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(0);
    h.writeSoftIni(QStringLiteral("[SavePath]\nrecordpath=%1\nrecordtype=0\n").arg(temp.path()));
}

void FaultsTest::refusedFilterChoiceIsReported()
{
    // Every setting is stored in the camera's memory; a failing store refuses the setting.
    QCOMPARE(SimCameraFailCall("CameraSaveUserData", -9, -1), 0);
    h.find<QComboBox>("comboBox_Filter")->setCurrentIndex(1);
    QCOMPARE(h.lastCode(QStringLiteral("设置滤波失败")), -9);
    QCOMPARE(SimCameraFailCall(nullptr, 0, 0), 0);
    h.find<QComboBox>("comboBox_Filter")->setCurrentIndex(0);
}

void FaultsTest::runFrames(int frames)
{
    const int before = h.logCount(QStringLiteral("重建完成 "));
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= before + frames, 20000);
    QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Single")->isEnabled(), 20000);
}

// Without soft.ini a run cannot be armed; it must not record into the file of the run before it.
void FaultsTest::recordingWithoutSoftIniRecordsNothing()
{
    const QString folder = temp.filePath(QStringLiteral("earlier"));
    QVERIFY(QDir().mkpath(folder));
    h.writeSoftIni(QStringLiteral("[SavePath]\nrecordpath=%1\nrecordtype=2\n").arg(folder));
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(1);
    h.boxes.clear();
    runFrames(3);
    QTRY_VERIFY_WITH_TIMEOUT(h.boxes.sawBox(QStringLiteral("保存完成")), 10000);
    const QStringList earlier = QDir(folder).entryList(QDir::Files);
    QCOMPARE(earlier.size(), 1);
    const QByteArray content = [&] {
        QFile f(folder + QLatin1Char('/') + earlier.first());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QVERIFY(QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/soft.ini")));
    h.boxes.clear();
    runFrames(3);
    QTRY_COMPARE_WITH_TIMEOUT(h.lastCode(QStringLiteral("获取录制点云失败")), -114, 10000);
    QCOMPARE(h.lastCode(QStringLiteral("软件参数加载失败")), 0);
    // What the run queued for the window (a box, a cloud) came before its controls came back.
    QVERIFY(!h.boxes.sawBox(QStringLiteral("保存完成")));
    QCOMPARE(QDir(folder).entryList(QDir::Files), earlier);
    QFile f(folder + QLatin1Char('/') + earlier.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(0);
    h.writeSoftIni(QStringLiteral("[SavePath]\nrecordpath=%1\nrecordtype=0\n").arg(temp.path()));
}

int main(int argc, char** argv)
{
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    FaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "faults_test.moc"
