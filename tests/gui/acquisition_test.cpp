// Acquisition from the main window on the simulated sensors: a single capture shown as the line picture and as
// the profile, a continuous run with recording and its stitched cloud, a run without recording, a refused
// start, the hardware trigger fed by the sensor's trigger source, and closing during a run.
#include "window_harness.h"

#include "CustomplotWidget.h"
#include "VtkWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cmath>

namespace {
// The sensor every test here works on: initTestCase connects it once, and the truth reads and
// trigger-rate calls below all name it.
const QString kRX11 = QStringLiteral("R07A1XJ0001");
const QString kRX12 = QStringLiteral("R07A1XK0001");

// POINTS of a PCD header, -1 when there is none.
long long pcdPoints(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // Lines are read one at a time and trimmed, and the first one starting "POINTS " decides the
    // result. A value that is not a number parses as 0, not -1.
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith("POINTS ")) return line.mid(7).toLongLong();
    }
    return -1;
}

// The independent reader accepts the file (it fails when fewer points follow than POINTS says).
bool pclReads(const QString& pcd, const QString& ply)
{
    QProcess p;
    // Runs the PCL converter as a separate process. It counts as reading the file only if the
    // process ends normally with exit code 0 within 60 seconds; a converter that cannot start
    // makes waitForFinished return false.
    p.start(QStringLiteral("pcl_pcd2ply"), {QStringLiteral("-format"), QStringLiteral("0"),
                                            QStringLiteral("-use_camera"), QStringLiteral("0"), pcd, ply});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

// Qt Test runs the private slots in the order declared, all on one window and one connected
// sensor. Each test leaves capture mode 1 and its record settings for the next, so reordering the
// slots changes what each one starts from.
class AcquisitionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void singleCaptureShowsTheLineAndTheProfile();
    void continuousRunWithRecording();
    void continuousRunWithoutRecording();
    void refusedStartReleasesTheButton();
    void closingDuringARunIsRefused();
    void hardwareTrigger();
    void hardwareTriggerWithoutTriggers();
    void laserOffIsTold();

private:
    void useRecordFolder(const QString& folder, int type);
    void setRecord(int index, double value);

    // Opened and connected once in initTestCase and shared by every slot; the tests read its log,
    // its message boxes and its widgets by object name.
    WindowHarness h;
    // Holds every record folder the tests create, so no run writes outside it.
    QTemporaryDir temp;
};

void AcquisitionTest::initTestCase()
{
    QVERIFY(temp.isValid());
    QVERIFY(h.open("gui-acquisition"));
    h.connectSensor(kRX11);
    // The single-capture test expects a live picture 1920 columns by 128 rows, matching the 128
    // passed here.
    h.narrowToLine(128);
}

void AcquisitionTest::cleanupTestCase()
{
    h.disconnect();
    h.close();
}

void AcquisitionTest::useRecordFolder(const QString& folder, int type)
{
    QVERIFY(QDir().mkpath(folder));
    // recordtype 0 is expected to give record*.pcd files and 1 record*.ply files, as
    // continuousRunWithRecording and hardwareTrigger check.
    h.writeSoftIni(QStringLiteral("[SavePath]\npointpath=\ngraypath=\nrecordpath=%1\npointtype=0\npointflag=0\n"
                                  "imagetype=0\nrecordtype=%2\n")
                       .arg(folder)
                       .arg(type));
}

void AcquisitionTest::setRecord(int index, double value)
{
    // Index 0 leaves recording off: the tests that pick it expect an empty folder and no save box.
    h.find<QComboBox>("comboBox_Record")->setCurrentIndex(index);
    h.find<QDoubleSpinBox>("doubleSpinBox_recordPara")->setValue(value);
}

void AcquisitionTest::singleCaptureShowsTheLineAndTheProfile()
{
    auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
    QVERIFY(!h.button("pushButton_PointSave")->isEnabled());
    // Switches the live view to the line picture. The checked state and its icon are checked
    // before any capture.
    h.button("pushButton_Video")->click();
    QVERIFY(h.button("pushButton_Video")->isChecked());
    QVERIFY(h.button("pushButton_Video")->styleSheet().contains(QStringLiteral("/Visble.png")));

    h.button("pushButton_Single")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成")), 1, 10000);
    // A single capture tells its point count, as each frame of a continuous run does.
    const QStringList done = h.messages().filter(QRegularExpression(QStringLiteral("^重建完成")));
    // The pattern [1-9]\d* accepts only a positive point count without leading zeros, so a capture
    // that found no points fails here.
    QVERIFY2(QRegularExpression(QStringLiteral("^重建完成,点云数量 [1-9]\\d*$")).match(done.last()).hasMatch(),
             qPrintable(done.last()));
    QTRY_VERIFY(h.button("pushButton_PointSave")->isEnabled());
    QVERIFY(h.button("pushButton_Single")->isEnabled());
    QVERIFY(h.button("pushButton_GraySave")->isEnabled());
    QVERIFY(h.messages().contains(QStringLiteral("点云重建中...")));
    QTRY_VERIFY(QRegularExpression(QStringLiteral("^FPS: [1-9]\\d*$")).match(plot->text(0)).hasMatch());
    QVERIFY(!plot->axisVisible());

    // Pink dots sit on the rows where the sensor drew its line, and nowhere else.
    std::vector<double> rows(1920);
    std::vector<unsigned char> valid(1920);
    int columns = 0;
    // The simulator's truth for the last frame gives a row per column and a valid flag. All 1920
    // columns must be reported before the picture is compared with it.
    QCOMPARE(SimCameraGetFrameTruth(kRX11.toLatin1().constData(), 1920, rows.data(), nullptr, nullptr, nullptr,
                                    valid.data(), &columns, nullptr),
             0);
    QCOMPARE(columns, 1920);
    QTRY_COMPARE(plot->image().size(), QSize(1920, 128));
    const QImage image = plot->image().toImage();
    const QRgb pink = qRgb(255, 105, 180);
    int truthColumns = 0;
    int dotted = 0;
    int stray = 0;
    // Each pink pixel is either near the line (a valid column, within 4 rows of the truth row) or
    // stray. Truth row 60.3 accepts a dot at y 64 (3.7 away) but counts one at y 65 as stray.
    for (int x = 0; x < 1920; ++x) {
        int nearLine = 0;
        for (int y = 0; y < 128; ++y) {
            if (image.pixel(x, y) != pink) continue;
            if (valid[x] && std::abs(y - rows[x]) <= 4.0) ++nearLine;
            else ++stray;
        }
        if (valid[x]) {
            ++truthColumns;
            dotted += nearLine > 0 ? 1 : 0;
        }
    }
    QVERIFY2(truthColumns > 1500, qPrintable(QString::number(truthColumns)));
    // Integer share: with 1900 valid columns, more than 1805 of them must carry a dot.
    QVERIFY2(dotted > truthColumns * 95 / 100, qPrintable(QStringLiteral("%1 of %2").arg(dotted).arg(truthColumns)));
    QVERIFY2(stray < 40, qPrintable(QString::number(stray)));
    h.screenshot(QStringLiteral("single_capture_picture"));

    // The profile of the same capture after the toggle: axes shown, one point per column with a point.
    h.button("pushButton_Video")->click();
    QVERIFY(!h.button("pushButton_Video")->isChecked());
    QVERIFY(plot->axisVisible());
    // One point per found column: with 1900 truth columns the profile may hold 1841 to 1905
    // points.
    QVERIFY2(plot->pointCount() > truthColumns - 60 && plot->pointCount() <= truthColumns + 5,
             qPrintable(QStringLiteral("%1 of %2").arg(plot->pointCount()).arg(truthColumns)));
    h.screenshot(QStringLiteral("single_capture_profile"));
}

void AcquisitionTest::continuousRunWithRecording()
{
    const QString folder = temp.filePath(QStringLiteral("records"));
    useRecordFolder(folder, 0);
    setRecord(1, 0.5);
    auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
    auto* view = h.find<VtkWidget>("vtkWidget");
    // Reset so the FPS check below can only pass if this run writes a new rate.
    plot->setText(0, "FPS: 0", 255, 255, 255);
    // The trailing space matches only the per-frame lines of a continuous run ("... ms,..."), not
    // the single capture's line, which has a comma straight after.
    const int framesBefore = h.logCount(QStringLiteral("重建完成 "));

    h.button("pushButton_Continue")->click();
    QVERIFY(h.button("pushButton_Continue")->isChecked());
    QVERIFY(!h.button("pushButton_Single")->isEnabled());
    QVERIFY(!h.button("pushButton_Connect")->isEnabled());
    QVERIFY(h.button("pushButton_Continue")->styleSheet().contains(QStringLiteral("ContinueStop.png")));
    // The button is disabled while the run starts and comes back once it is running; stopping
    // needs it enabled.
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Continue")->isEnabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= framesBefore + 20, 20000);
    QTRY_VERIFY(QRegularExpression(QStringLiteral("^FPS: [1-9]\\d*$")).match(plot->text(0)).hasMatch());
    const QRegularExpression frameLine(QStringLiteral("^重建完成 \\d+ ms,点云数量 \\d+$"));
    QVERIFY(frameLine.match(h.messages().filter(QStringLiteral("重建完成 ")).last()).hasMatch());
    h.screenshot(QStringLiteral("continuous_running"));

    h.button("pushButton_Continue")->click();
    // Stopping saves the recording: a progress box comes first, then a box naming the file.
    QTRY_VERIFY_WITH_TIMEOUT(h.boxes.sawBox(QStringLiteral("保存完成")), 20000);
    QVERIFY(h.boxes.sawBox(QStringLiteral("正在保存录制点云...")));
    QVERIFY(h.messages().contains(QStringLiteral("连续重建结束")));
    // The box names the file the scan went to; it is news, not a question.
    const QStringList saved = h.boxes.texts().filter(QRegularExpression(QStringLiteral("^保存完成")));
    QCOMPARE(saved.size(), 1);
    const QString savedPrefix = QStringLiteral("保存完成,已保存至 ") + folder + QStringLiteral("/record");
    QVERIFY2(saved.first().startsWith(savedPrefix) && saved.first().endsWith(QStringLiteral(".pcd")),
             qPrintable(saved.first()));
    // Strips the fixed prefix to get the path the box names; that path must be an existing file.
    QVERIFY(QFileInfo(saved.first().mid(QStringLiteral("保存完成,已保存至 ").size())).isFile());
    QCOMPARE(h.boxes.iconOf(QStringLiteral("保存完成")), QMessageBox::Information);
    QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());
    QVERIFY(h.button("pushButton_Single")->isEnabled());
    QVERIFY(h.button("pushButton_Connect")->isEnabled());
    QVERIFY(h.button("pushButton_Continue")->styleSheet().contains(QStringLiteral("/Continue.png")));

    // The recorded file is whole, and the 3-D view shows all its points.
    const QStringList files = QDir(folder).entryList({QStringLiteral("record*.pcd")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString pcd = folder + QLatin1Char('/') + files.first();
    // The name is "record" followed by 14 digits.
    QVERIFY(QRegularExpression(QStringLiteral("^record\\d{14}\\.pcd$")).match(files.first()).hasMatch());
    const long long points = pcdPoints(pcd);
    // Each frame adds 1920 points, one per column whether or not it found the line, so 20 frames
    // give at least 38400 and any total is a multiple of 1920 (23 frames give 44160).
    QVERIFY(points >= 20 * 1920);
    QCOMPARE(points % 1920, 0LL);
    QTRY_COMPARE(view->text(0), QStringLiteral("Points Number:%1").arg(points));
    QVERIFY(view->drawnPointCount() > 0);
    QVERIFY(pclReads(pcd, temp.filePath(QStringLiteral("record.ply"))));
    auto* tabs = h.find<QTabWidget>("tabWidget_view");
    // Tab 1 is only shown for the screenshot; tab 0 is restored for the tests that follow.
    tabs->setCurrentIndex(1);
    h.screenshot(QStringLiteral("continuous_stitched_cloud"));
    tabs->setCurrentIndex(0);
}

void AcquisitionTest::continuousRunWithoutRecording()
{
    useRecordFolder(temp.filePath(QStringLiteral("none")), 0);
    // Index 0 turns recording off, so the run must leave the "none" folder empty and the 3-D view
    // text unchanged.
    setRecord(0, 10.0);
    h.boxes.clear();
    const int framesBefore = h.logCount(QStringLiteral("重建完成 "));
    const QString cloudText = h.find<VtkWidget>("vtkWidget")->text(0);
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= framesBefore + 5, 20000);
    QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Single")->isEnabled(), 10000);
    // What the run queued for the window (a box, a cloud) came before its controls came back.
    QVERIFY(h.boxes.texts().isEmpty());
    QCOMPARE(h.find<VtkWidget>("vtkWidget")->text(0), cloudText);
    QVERIFY(QDir(temp.filePath(QStringLiteral("none"))).isEmpty());
}

void AcquisitionTest::refusedStartReleasesTheButton()
{
    useRecordFolder(temp.filePath(QStringLiteral("refused")), 0);
    setRecord(1, 1.0);
    h.boxes.clear();
    const QString cloudText = h.find<VtkWidget>("vtkWidget")->text(0);
    // A run is refused outside capture mode 1.
    QCOMPARE(h.window->laserDevice().SetCaptureMode(0), 0);
    h.button("pushButton_Continue")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.lastCode(QStringLiteral("开启连续采集失败")), -116, 10000);
    QTRY_VERIFY(!h.button("pushButton_Continue")->isChecked());
    QVERIFY(h.button("pushButton_Continue")->isEnabled());
    QVERIFY(h.button("pushButton_Single")->isEnabled());
    QVERIFY(h.find<QComboBox>("comboBox_Record")->isEnabled());
    // Recording is disarmed: no cloud of an earlier run is read back.
    std::vector<std::array<float, 6>> cloud;
    // With recording disarmed, reading back the cloud must give -114 rather than an earlier run's
    // points.
    QCOMPARE(h.window->laserDevice().GetRecord3DCloud(cloud), -114);
    // What the refused run queued for the window came before the button was released.
    QVERIFY(h.boxes.texts().isEmpty());
    QCOMPARE(h.find<VtkWidget>("vtkWidget")->text(0), cloudText);
    // Restores capture mode 1 and recording off, the state the later slots assume.
    QCOMPARE(h.window->laserDevice().SetCaptureMode(1), 0);
    setRecord(0, 10.0);
}

void AcquisitionTest::closingDuringARunIsRefused()
{
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Continue")->isEnabled(), 10000);
    h.boxes.clear();
    // close() returns false while a run is going, and the window stays visible with the run still
    // checked.
    QVERIFY(!h.window->close());
    QVERIFY(h.boxes.sawBox(QStringLiteral("请先暂停连续采集")));
    QVERIFY(h.window->isVisible());
    QVERIFY(h.button("pushButton_Continue")->isChecked());
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Single")->isEnabled(), 10000);
}

void AcquisitionTest::hardwareTrigger()
{
    const QString folder = temp.filePath(QStringLiteral("triggered"));
    useRecordFolder(folder, 1);
    setRecord(2, 20.0);
    h.boxes.clear();
    const QByteArray name = kRX11.toLatin1();

    // Two exposures are switched off: the triggered path takes one.
    auto* hdr = h.find<QCheckBox>("checkBox_HDR");
    // Both exposures are set before HDR is switched on; the exported settings must then show
    // handhdr 1.
    h.find<QDoubleSpinBox>("doubleSpinBox_Exptime1")->setValue(1.0);
    h.find<QDoubleSpinBox>("doubleSpinBox_Exptime2")->setValue(2.0);
    hdr->click();
    QVERIFY(hdr->isChecked());
    const QString exported = temp.filePath(QStringLiteral("hdr.ini"));
    QCOMPARE(h.window->laserDevice().SaveUserSettingData(exported.toStdString()), 0);
    QCOMPARE(QSettings(exported, QSettings::IniFormat).value(QStringLiteral("Hdr/handhdr")).toInt(), 1);

    // Choosing external trigger sets capture mode 2, unchecks HDR (exported as 0) and disables the
    // software-driven buttons and the HDR box.
    h.find<QRadioButton>("radioButton_external")->click();
    int mode = -1;
    h.window->laserDevice().GetCaptureMode(mode);
    QCOMPARE(mode, 2);
    QVERIFY(!hdr->isChecked());
    QCOMPARE(h.window->laserDevice().SaveUserSettingData(exported.toStdString()), 0);
    QCOMPARE(QSettings(exported, QSettings::IniFormat).value(QStringLiteral("Hdr/handhdr")).toInt(), 0);
    for (const char* b : {"pushButton_Continue", "pushButton_Connect", "pushButton_Single", "pushButton_PointSave"})
        QVERIFY2(!h.button(b)->isEnabled(), b);
    QVERIFY(!hdr->isEnabled());
    QVERIFY(h.find<QRadioButton>("radioButton_soft")->isEnabled());

    const int before = h.logCount(QStringLiteral("点云获取成功"));
    // The simulator feeds triggers only while the rate is non-zero. It is set back to 0 so no
    // trigger arrives after the mode is left.
    QCOMPARE(SimCameraSetTriggerRate(name.constData(), 50.0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("点云获取成功")) >= before + 10, 20000);
    QCOMPARE(SimCameraSetTriggerRate(name.constData(), 0.0), 0);
    QVERIFY(QRegularExpression(QStringLiteral("^点云获取成功,点云数量 [1-9]\\d*$"))
                .match(h.messages().filter(QStringLiteral("点云获取成功")).last())
                .hasMatch());
    h.screenshot(QStringLiteral("hardware_trigger"));

    // Going back to software trigger ends the triggered recording. It saves one .ply file
    // (recordtype 1) and restores capture mode 1.
    h.find<QRadioButton>("radioButton_soft")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.boxes.sawBox(QStringLiteral("保存完成")), 20000);
    QVERIFY(h.boxes.sawBox(QStringLiteral("正在保存录制点云...")));
    QTRY_VERIFY(h.button("pushButton_Single")->isEnabled());
    QVERIFY(h.button("pushButton_Connect")->isEnabled());
    QVERIFY(hdr->isEnabled());
    h.window->laserDevice().GetCaptureMode(mode);
    QCOMPARE(mode, 1);
    const QStringList files = QDir(folder).entryList({QStringLiteral("record*.ply")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QTRY_VERIFY(h.find<VtkWidget>("vtkWidget")->text(0) != QStringLiteral("Points Number:0"));
}

// Leaving hardware trigger with recording armed when no trigger came: no file, a message, the 3-D view unchanged.
void AcquisitionTest::hardwareTriggerWithoutTriggers()
{
    const QString folder = temp.filePath(QStringLiteral("untriggered"));
    useRecordFolder(folder, 0);
    setRecord(1, 1.0);
    // A zero rate makes sure no trigger comes while external mode is on, so no cloud is recorded.
    QCOMPARE(SimCameraSetTriggerRate(kRX11.toLatin1().constData(), 0.0), 0);
    const QString shown = h.find<VtkWidget>("vtkWidget")->text(0);
    h.boxes.clear();
    h.find<QRadioButton>("radioButton_external")->click();
    int mode = -1;
    h.window->laserDevice().GetCaptureMode(mode);
    QCOMPARE(mode, 2);
    h.find<QRadioButton>("radioButton_soft")->click();
    // The "nothing recorded, no file saved" log line must appear exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("未录制到点云,未保存文件")), 1, 20000);
    QTRY_VERIFY(h.button("pushButton_Single")->isEnabled());
    QVERIFY(!h.boxes.sawBox(QStringLiteral("保存完成")));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    QCOMPARE(h.find<VtkWidget>("vtkWidget")->text(0), shown);
}

// With the laser off (as after every connect) a capture finds no line: the operator is told why, once a run.
void AcquisitionTest::laserOffIsTold()
{
    const QString told = QStringLiteral("未检测到激光线:激光已关闭");
    setRecord(0, 10.0);
    auto* level = h.find<QSpinBox>("spinBox_ProjectLight");
    // Through the panel, as an operator switches it (the scenario's set-up lit it on the sensor directly).
    level->setValue(1);
    level->setValue(0);
    h.button("pushButton_Single")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(told), 1, 10000);
    // The capture still completes, with a point count of 0.
    QVERIFY(h.messages().contains(QStringLiteral("重建完成,点云数量 0")));
    QTRY_VERIFY(h.button("pushButton_Single")->isEnabled());

    const int framesBefore = h.logCount(QStringLiteral("重建完成 "));
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= framesBefore + 10, 20000);
    h.button("pushButton_Continue")->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.messages().count(QStringLiteral("连续重建结束")) >= 1 &&
                                 h.button("pushButton_Continue")->isEnabled(), 20000);
    // A run of at least 10 frames adds only one more "laser off" message, so the total is 2.
    QCOMPARE(h.logCount(told), 2);

    // Laser on: the line is there and nothing more is said.
    level->setValue(1);
    const int done = h.logCount(QStringLiteral("重建完成,点云数量 "));
    h.button("pushButton_Single")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成,点云数量 ")), done + 1, 10000);
    // With the laser on, the latest count is not 0, and the "laser off" message count stays at 2.
    QVERIFY(!h.messages().filter(QStringLiteral("重建完成,点云数量 ")).last().endsWith(QStringLiteral("数量 0")));
    QCOMPARE(h.logCount(told), 2);
}

int main(int argc, char** argv)
{
    // Called before QApplication is built; prepareApplication needs the application object, so
    // this order must hold.
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    AcquisitionTest test;
    // Runs every private slot of the test object in declaration order, between initTestCase and
    // cleanupTestCase.
    return QTest::qExec(&test, argc, argv);
}

#include "acquisition_test.moc"
