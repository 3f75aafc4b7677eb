// The parameter panel of the main window against a simulated sensor: each control reaches the sensor's stored
// settings (read back from the sensor's own export), a refused setting is reported with its code, the
// two-exposure times are kept increasing, the Z range is checked, nothing is sent while no sensor is
// connected, and a failed settings sync leaves the panel as it was.
#include "window_harness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>

#include <functional>

namespace {
const QString kRX12 = QStringLiteral("R07A1XK0001");
} // namespace

class ParametersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void nothingIsSentWithoutASensor();
    void controlsReachTheSensor();
    void refusedSettingsAreReported();
    void zRange();
    void twoExposureTimesStayIncreasing();
    void failedSyncLeavesThePanel();

private:
    void ensureConnected()
    {
        if (h.window->laserDevice().GetDeviceName().empty()) h.connectSensor(kRX12);
    }
    // The sensor's stored settings as it exports them.
    QVariant stored(const QString& key)
    {
        // A file of its own each time: two exports within one tick of the file clock, of the same size, would
        // look unchanged to QSettings, which would answer from its cache.
        const QString path = temp.filePath(QStringLiteral("export%1.ini").arg(++exports));
        if (h.window->laserDevice().SaveUserSettingData(path.toStdString()) != 0) return QVariant();
        return QSettings(path, QSettings::IniFormat).value(key);
    }
    template <typename T> T* w(const char* name) { return h.find<T>(name); }

    WindowHarness h;
    QTemporaryDir temp;
    int exports = 0;
};

void ParametersTest::initTestCase()
{
    QVERIFY(temp.isValid());
    QVERIFY(h.open("gui-parameters"));
    QTRY_VERIFY_WITH_TIMEOUT(h.rowOf(kRX12) >= 0, 5000);
}

void ParametersTest::cleanupTestCase()
{
    h.disconnect();
    h.close();
}

void ParametersTest::cleanup()
{
    h.dumpMessagesIfFailed();
    SimCameraFailCall(nullptr, 0, 0);
}

void ParametersTest::nothingIsSentWithoutASensor()
{
    const int messages = h.messages().size();
    SimCameraClearCallLog();
    w<QDoubleSpinBox>("doubleSpinBox_Exposure")->setValue(3.0);
    w<QSlider>("horizontalSlider_ProjectLight")->setValue(1);
    w<QCheckBox>("checkBox_Spread")->click();
    w<QCheckBox>("checkBox_HDR")->click();
    w<QDoubleSpinBox>("doubleSpinBox_Exptime2")->setValue(1.0);
    w<QPushButton>("pushButton_MINMAX")->click();
    w<QComboBox>("comboBox_Filter")->setCurrentIndex(1);
    QVERIFY(!w<QWidget>("spinBox_FilterWinSize")->isHidden());
    w<QComboBox>("comboBox_Filter")->setCurrentIndex(0);
    QVERIFY(w<QWidget>("spinBox_FilterWinSize")->isHidden());
    QTest::qWait(800); // past the second exposure's delay
    QCOMPARE(h.messages().size(), messages);
    std::vector<char> log(1 << 16);
    SimCameraGetCallLog(log.data(), static_cast<int>(log.size()));
    QVERIFY2(!QByteArray(log.data()).contains("CameraSaveUserData"), log.data());
    QVERIFY(!QByteArray(log.data()).contains("CameraSetExposureTime"));
    // The widgets keep what they were given.
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBox_Exposure")->value(), 3.0);
    QVERIFY(w<QCheckBox>("checkBox_Spread")->isChecked());
    w<QCheckBox>("checkBox_Spread")->click();
    w<QCheckBox>("checkBox_HDR")->click();
    w<QDoubleSpinBox>("doubleSpinBox_Exptime2")->setValue(5.0);
}

void ParametersTest::controlsReachTheSensor()
{
    ensureConnected();
    const struct {
        const char* what;
        std::function<void()> act;
        const char* key;
        double value;
    } cases[] = {
        {"exposure", [&] { w<QDoubleSpinBox>("doubleSpinBox_Exposure")->setValue(2.5); }, "ExposureTime/time", 2.5},
        {"exposure slider", [&] { w<QSlider>("horizontalSlider_Exposure")->setValue(175); }, "ExposureTime/time",
         1.75},
        {"outlier on", [&] { w<QCheckBox>("checkBox_Spread")->click(); }, "Filter/outlierdetect", 1},
        {"outlier window", [&] { w<QSpinBox>("spinBox_SpreadWinSize")->setValue(4); }, "Filter/outlierdetectwin", 4},
        {"outlier threshold", [&] { w<QSlider>("horizontalSlider_SpreadSigma")->setValue(350); },
         "Filter/outlierdetectthd", 3.5},
        {"arc suppression", [&] { w<QCheckBox>("checkBox_Arc")->click(); }, "Filter/algomode", 1},
        {"downsampling on", [&] { w<QCheckBox>("checkBox_Downsampling")->click(); }, "Filter/downsampling", 1},
        {"downsampling rate", [&] { w<QDoubleSpinBox>("doubleSpinBox_DownsamplingPara")->setValue(0.5); },
         "Filter/downsamplingrate", 0.5},
        {"median filter", [&] { w<QComboBox>("comboBox_Filter")->setCurrentIndex(1); }, "Filter/filter", 1},
        {"median window", [&] { w<QSpinBox>("spinBox_FilterWinSize")->setValue(5); }, "Filter/filterwin", 5},
        {"gaussian filter", [&] { w<QComboBox>("comboBox_Filter")->setCurrentIndex(2); }, "Filter/filter", 2},
        {"no filter", [&] { w<QComboBox>("comboBox_Filter")->setCurrentIndex(0); }, "Filter/filter", 0},
        {"arc suppression off", [&] { w<QCheckBox>("checkBox_Arc")->click(); }, "Filter/algomode", 0},
    };
    for (const auto& c : cases) {
        c.act();
        QVERIFY2(qAbs(stored(QString::fromLatin1(c.key)).toDouble() - c.value) < 1e-6, c.what);
    }
    // The median window is remembered for the next time the median filter is chosen.
    w<QComboBox>("comboBox_Filter")->setCurrentIndex(1);
    QCOMPARE(w<QSpinBox>("spinBox_FilterWinSize")->value(), 5);
    w<QComboBox>("comboBox_Filter")->setCurrentIndex(0);

    w<QSpinBox>("spinBox_ProjectLight")->setValue(2);
    double power = -1;
    QCOMPARE(SimCameraGetLaserPower(kRX12.toLatin1().constData(), &power), 0);
    QCOMPARE(power, 2.0);
    w<QSlider>("horizontalSlider_ProjectLight")->setValue(0);
    QCOMPARE(SimCameraGetLaserPower(kRX12.toLatin1().constData(), &power), 0);
    QCOMPARE(power, 0.0);
    QCOMPARE(h.logCount(QStringLiteral("设置")), 0);
}

void ParametersTest::refusedSettingsAreReported()
{
    ensureConnected();
    // Every setting is stored in the camera's memory; a failing store refuses it.
    QCOMPARE(SimCameraFailCall("CameraSaveUserData", -9, -1), 0);
    const struct {
        std::function<void()> act;
        const char* message;
    } cases[] = {
        {[&] { w<QDoubleSpinBox>("doubleSpinBox_Exposure")->setValue(3.0); }, "设置曝光失败"},
        {[&] { w<QCheckBox>("checkBox_Spread")->click(); }, "去离散设置失败"},
        {[&] { w<QSpinBox>("spinBox_SpreadWinSize")->setValue(3); }, "去离散设置失败"},
        {[&] { w<QCheckBox>("checkBox_Arc")->click(); }, "设置抗弧光失败"},
        {[&] {
             // Switching off is not reported when it is refused; switching on is.
             auto* box = w<QCheckBox>("checkBox_Downsampling");
             if (box->isChecked()) {
                 const int n = h.logCount(QStringLiteral("设置降采样失败"));
                 box->click();
                 QCOMPARE(h.logCount(QStringLiteral("设置降采样失败")), n);
             }
             box->click();
         },
         "设置降采样失败"},
        {[&] { w<QDoubleSpinBox>("doubleSpinBox_DownsamplingPara")->setValue(1.0); }, "降采样设置失败"},
        {[&] { w<QComboBox>("comboBox_Filter")->setCurrentIndex(2); }, "设置滤波失败"},
        {[&] { w<QPushButton>("pushButton_MINMAX")->click(); }, "设置Z轴范围失败"},
    };
    for (const auto& c : cases) {
        const int before = h.logCount(QString::fromUtf8(c.message));
        c.act();
        QVERIFY2(h.logCount(QString::fromUtf8(c.message)) > before, c.message);
        QCOMPARE(h.lastCode(QString::fromUtf8(c.message)), -9);
    }
    QCOMPARE(SimCameraFailCall(nullptr, 0, 0), 0);
    w<QComboBox>("comboBox_Filter")->setCurrentIndex(0);
}

void ParametersTest::zRange()
{
    ensureConnected();
    auto* min = w<QSpinBox>("spinBox_MIN");
    auto* max = w<QSpinBox>("spinBox_MAX");
    min->setValue(300);
    max->setValue(250);
    const QVariant before = stored(QStringLiteral("ZaxisRange/min"));
    w<QPushButton>("pushButton_MINMAX")->click();
    QCOMPARE(h.lastCode(QStringLiteral("最小值不能大于最大值")), 0);
    QCOMPARE(stored(QStringLiteral("ZaxisRange/min")), before);

    max->setValue(300);
    w<QPushButton>("pushButton_MINMAX")->click();
    QCOMPARE(stored(QStringLiteral("ZaxisRange/min")).toInt(), 300);
    QCOMPARE(stored(QStringLiteral("ZaxisRange/max")).toInt(), 300);
    max->setValue(900);
    w<QPushButton>("pushButton_MINMAX")->click();
    QCOMPARE(stored(QStringLiteral("ZaxisRange/max")).toInt(), 900);
    QCOMPARE(w<QLabel>("label_MIN")->text(), QStringLiteral("300"));
    QCOMPARE(w<QLabel>("label_MAX")->text(), QStringLiteral("900"));
}

void ParametersTest::twoExposureTimesStayIncreasing()
{
    ensureConnected();
    auto* hdr = w<QCheckBox>("checkBox_HDR");
    auto* t1 = w<QDoubleSpinBox>("doubleSpinBox_Exptime1");
    auto* t2 = w<QDoubleSpinBox>("doubleSpinBox_Exptime2");
    const QString wrongOrder = QStringLiteral("设置错误,请保证曝光时间递增设置");
    QVERIFY(!hdr->isChecked());

    // Not increasing: the box stays off and nothing is sent.
    t1->setValue(5.0);
    t2->setValue(2.0);
    int warned = h.logCount(wrongOrder);
    hdr->click();
    QVERIFY(!hdr->isChecked());
    QCOMPARE(h.logCount(wrongOrder), warned + 1);
    QCOMPARE(stored(QStringLiteral("Hdr/handhdr")).toInt(), 0);

    t1->setValue(2.0);
    t2->setValue(5.0);
    QTest::qWait(700);
    hdr->click();
    QVERIFY(hdr->isChecked());
    QCOMPARE(stored(QStringLiteral("Hdr/handhdr")).toInt(), 1);
    QCOMPARE(stored(QStringLiteral("Hdr/hdrtime2")).toDouble(), 5.0);

    // A first time typed above the second is put just below it, and sent.
    warned = h.logCount(wrongOrder);
    t1->setValue(6.0);
    QCOMPARE(t1->value(), 4.9);
    QCOMPARE(h.logCount(wrongOrder), warned + 1);
    QCOMPARE(stored(QStringLiteral("Hdr/hdrtime1")).toDouble(), 4.9);

    // A second time lowered below the first ends 0.2 above it, after the delay.
    t1->setValue(4.0);
    t2->setValue(3.0);
    QTRY_COMPARE_WITH_TIMEOUT(t2->value(), 4.2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("Hdr/hdrtime2")).toDouble(), 4.2, 5000);
    QCOMPARE(stored(QStringLiteral("Hdr/hdrtime1")).toDouble(), 4.0);

    // Switching off always reaches the sensor.
    hdr->click();
    QCOMPARE(stored(QStringLiteral("Hdr/handhdr")).toInt(), 0);
}

void ParametersTest::failedSyncLeavesThePanel()
{
    ensureConnected();
    auto* exposure = w<QDoubleSpinBox>("doubleSpinBox_Exposure");
    {
        const QSignalBlocker block(exposure);
        exposure->setValue(7.0);
    }
    QVERIFY(!h.window->syncSettingsFromDevice(temp.filePath(QStringLiteral("no/such/folder/config.ini"))));
    QVERIFY(h.lastCode(QStringLiteral("加载相机参数失败")) != 0);
    QCOMPARE(exposure->value(), 7.0);
    // A working sync shows the sensor's value again.
    QVERIFY(h.window->syncSettingsFromDevice(temp.filePath(QStringLiteral("config.ini"))));
    QCOMPARE(exposure->value(), stored(QStringLiteral("ExposureTime/time")).toDouble());
    h.screenshot(QStringLiteral("parameters"));
}

int main(int argc, char** argv)
{
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    ParametersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "parameters_test.moc"
