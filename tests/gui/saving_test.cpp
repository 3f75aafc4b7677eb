// Saving the result last acquired from the main window: point clouds and gray images of every file type,
// read back by independent readers; time-stamped names; a save folder that is gone (desktop fallback, kept in
// soft.ini only once the save worked); failed saves; no soft.ini; and closing the window while a save runs.
#include "window_harness.h"

#include "CustomplotWidget.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <thread>

namespace {
// The same serial goes to connectSensor and, as Latin-1 bytes, to SimCameraGetFrameTruth.
const QString kRX12 = QStringLiteral("R07A1XK0001");

// Returns the trimmed, non-blank lines after the first line that starts with headerEnd. An empty
// headerEnd collects every non-blank line, and a file that cannot be opened gives an empty list.
// With "DATA" on a PCD, the list size is the number of point lines.
QStringList dataLines(const QString& path, const QByteArray& headerEnd)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    // With no header marker, collection starts on the first line.
    bool inData = headerEnd.isEmpty();
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (inData) {
            if (!line.isEmpty()) lines << QString::fromLatin1(line);
        } else if (line.startsWith(headerEnd)) {
            // The marker line itself is not collected; only the lines after it are.
            inData = true;
        }
    }
    return lines;
}

// Parses what follows the first line starting with key as an integer. It gives -1 when the file
// cannot be opened or the key never appears, and 0 when the rest is not a number. The key is a
// prefix match, so "POINTS" matches "POINTS 1920".
long long headerValue(const QString& path, const QByteArray& key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().toLongLong();
    }
    return -1;
}

// Lets an independent reader check the PCD: the converter must end normally with exit code 0
// within 60 s. The PLY it writes is only a by-product.
bool pclReads(const QString& pcd, const QString& ply)
{
    QProcess p;
    p.start(QStringLiteral("pcl_pcd2ply"), {QStringLiteral("-format"), QStringLiteral("0"),
                                            QStringLiteral("-use_camera"), QStringLiteral("0"), pcd, ply});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Same check for PLY. It also needs the converted PCD's POINTS count to equal the PLY's vertex
// count, so a reader that drops vertices fails.
bool pclReadsPly(const QString& ply, const QString& pcd)
{
    QProcess p;
    p.start(QStringLiteral("pcl_ply2pcd"), {QStringLiteral("-format"), QStringLiteral("0"), ply, pcd});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           headerValue(pcd, "POINTS") == headerValue(ply, "element vertex");
}

// The one file in `folder`, "<prefix><14 digits><extension>"; empty when there is not exactly one.
QString onlyFile(const QString& folder, const QString& prefix, const QString& extension)
{
    // A second file in the folder makes the result empty, which is why each test row saves into a
    // folder of its own.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    if (files.size() != 1) return QString();
    // The prefix goes in unescaped, so it must hold no regex characters; the extension is escaped
    // so its dot is literal. Example: "point" and ".pcd" match "point", 14 digits, ".pcd".
    const QRegularExpression name(QStringLiteral("^%1\\d{14}%2$").arg(prefix, QRegularExpression::escape(extension)));
    return name.match(files.first()).hasMatch() ? folder + QLatin1Char('/') + files.first() : QString();
}
} // namespace

// Slots run in declaration order against the one window opened in initTestCase, so every save uses
// the result acquired there. The closing test comes last because it destroys the window.
class SavingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void pointCloudFiles_data();
    void pointCloudFiles();
    void grayImageFiles_data();
    void grayImageFiles();
    void missingFolderFallsBackToTheDesktop();
    void failedSavesLeaveSoftIniAlone();
    void withoutSoftIniNothingIsSaved();
    void afterARunTheWindowShowsTheProfileASaveWrites();
    // Last: it closes the window.
    void closingDuringASaveExitsCleanly();

private:
    void writeSoftIni(const QString& point, const QString& gray, int pointType, int pointFlag, int imageType);
    QString softIniValue(const char* key) const;
    void savePoints();
    void saveGray();

    // One harness for the whole run; every slot reuses its window and sensor connection.
    WindowHarness h;
    // Holds the fake home, each test's save folders and the converter by-products.
    QTemporaryDir temp;
    // Fallback folder under the fake home; missingFolderFallsBackToTheDesktop needs it still
    // absent when it starts.
    QString desktop;
    // Number of points in the profile plot after the single acquisition; this is the expected
    // count for saves of valid points only.
    int profilePoints = 0;
};

void SavingTest::initTestCase()
{
    QVERIFY(temp.isValid());
    // The desktop of a home of its own: the fallback folder, created by the window when it is missing.
    qputenv("HOME", QFile::encodeName(temp.filePath(QStringLiteral("home"))));
    // Unset so that configuration paths derived from HOME follow the temporary home too.
    qunsetenv("XDG_CONFIG_HOME");
    desktop = temp.filePath(QStringLiteral("home/Desktop"));
    QVERIFY(h.open("gui-saving"));
    h.connectSensor(kRX12);
    // Gives images 128 rows high, the height grayImageFiles checks.
    h.narrowToLine(128);
    h.button("pushButton_Single")->click();
    // Waits up to 10 s for exactly one reconstruction log line from the single shot.
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成")), 1, 10000);
    // The save buttons must be enabled before any save test can click them.
    QTRY_VERIFY(h.button("pushButton_PointSave")->isEnabled());
    // Profile view: the plot holds exactly the valid points of the result.
    auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
    QTRY_VERIFY(plot->axisVisible());
    profilePoints = plot->pointCount();
    // A floor on the profile size: a nearly empty profile would make the pcd and txt count checks
    // say little.
    QVERIFY(profilePoints > 1000);
}

void SavingTest::cleanupTestCase()
{
    h.disconnect();
    h.close();
}

void SavingTest::cleanup()
{
    h.dumpMessagesIfFailed();
}

// Replaces soft.ini with a [SavePath] section, leaving the record path empty and the record type
// 0. The first arg call fills %1 and %2 with the paths. Each later arg(int) fills the lowest
// remaining marker: %3, then %4, then %5.
void SavingTest::writeSoftIni(const QString& point, const QString& gray, int pointType, int pointFlag, int imageType)
{
    h.writeSoftIni(QStringLiteral("[SavePath]\npointpath=%1\ngraypath=%2\nrecordpath=\npointtype=%3\npointflag=%4\n"
                                  "imagetype=%5\nrecordtype=0\n")
                       .arg(point, gray)
                       .arg(pointType)
                       .arg(pointFlag)
                       .arg(imageType));
}

// Reads soft.ini beside the executable with a fresh QSettings on each call, so it sees what the
// window last wrote. The key is a "Group/key" path, and a missing key reads as an empty string.
QString SavingTest::softIniValue(const char* key) const
{
    return QSettings(QCoreApplication::applicationDirPath() + QStringLiteral("/soft.ini"), QSettings::IniFormat)
        .value(QString::fromLatin1(key))
        .toString();
}

// Counts the point-save log lines, clicks, then waits up to 10 s for exactly one more. The counted
// text is in both the success and the failure message, so this returns once either is logged.
void SavingTest::savePoints()
{
    const int before = h.logCount(QStringLiteral("点云保存"));
    h.button("pushButton_PointSave")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("点云保存")), before + 1, 10000);
}

// Same as savePoints, for the gray-image button.
void SavingTest::saveGray()
{
    const int before = h.logCount(QStringLiteral("灰度图保存"));
    h.button("pushButton_GraySave")->click();
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("灰度图保存")), before + 1, 10000);
}

void SavingTest::pointCloudFiles_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QString>("extension");
    // Flag 0 is expected to give the profile's valid points and flag 1 one point per column; see
    // expected below.
    QTest::newRow("pcd, valid points") << 0 << 0 << ".pcd";
    QTest::newRow("pcd, every column") << 0 << 1 << ".pcd";
    QTest::newRow("ply") << 1 << 0 << ".ply";
    QTest::newRow("type 7 is text") << 7 << 0 << ".txt";
}

void SavingTest::pointCloudFiles()
{
    QFETCH(int, type);
    QFETCH(int, flag);
    QFETCH(QString, extension);
    // A folder per type and flag keeps onlyFile's one-file rule across rows.
    const QString folder = temp.filePath(QStringLiteral("points-%1-%2").arg(type).arg(flag));
    QVERIFY(QDir().mkpath(folder));
    writeSoftIni(folder, folder, type, flag, 0);
    // Forgets earlier message boxes, so the check at the end sees only boxes from this save.
    h.boxes.clear();
    savePoints();
    // The success line must be the newest message; a failure would be logged last instead.
    QCOMPARE(h.messages().last(), QStringLiteral("点云保存成功"));
    const QString file = onlyFile(folder, QStringLiteral("point"), extension);
    QVERIFY2(!file.isEmpty(), qPrintable(QDir(folder).entryList(QDir::Files).join(' ')));
    // Flag 1 expects 1920 points, the image width; flag 0 expects the plot's count. For example, a
    // profile of 1500 points expects 1500 data lines.
    const int expected = flag == 1 ? 1920 : profilePoints;
    if (extension == QStringLiteral(".pcd")) {
        QCOMPARE(headerValue(file, "POINTS"), static_cast<long long>(expected));
        QCOMPARE(dataLines(file, "DATA").size(), expected);
        QVERIFY(pclReads(file, temp.filePath(QStringLiteral("check.ply"))));
    } else if (extension == QStringLiteral(".ply")) {
        QCOMPARE(headerValue(file, "element vertex"), static_cast<long long>(expected));
        // The points, then the one camera line.
        QCOMPARE(dataLines(file, "end_header").size(), expected + 1);
        QVERIFY(pclReadsPly(file, temp.filePath(QStringLiteral("check.pcd"))));
    } else {
        // The text file has no header, so every non-blank line is one point.
        QCOMPARE(dataLines(file, QByteArray()).size(), expected);
    }
    // A save into an existing folder writes that same folder back as the point path.
    QCOMPARE(softIniValue("SavePath/pointpath"), folder);
    // Gives a late message box time to appear before checking that none did.
    QTest::qWait(200);
    QVERIFY(h.boxes.texts().isEmpty());
}

void SavingTest::grayImageFiles_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("extension");
    QTest::newRow("png") << 0 << ".png";
    QTest::newRow("bmp") << 1 << ".bmp";
    QTest::newRow("type 7 is jpeg") << 7 << ".jpg";
}

void SavingTest::grayImageFiles()
{
    QFETCH(int, type);
    QFETCH(QString, extension);
    const QString folder = temp.filePath(QStringLiteral("gray-%1").arg(type));
    QVERIFY(QDir().mkpath(folder));
    writeSoftIni(folder, folder, 0, 0, type);
    saveGray();
    QCOMPARE(h.messages().last(), QStringLiteral("灰度图保存成功"));
    const QString file = onlyFile(folder, QStringLiteral("gray"), extension);
    QVERIFY2(!file.isEmpty(), qPrintable(QDir(folder).entryList(QDir::Files).join(' ')));
    const QImage image(file);
    // 1920 by 128: the image width, and the row count set by narrowToLine in initTestCase.
    QCOMPARE(image.size(), QSize(1920, 128));
    // JPEG is lossy, so only its size is checked.
    if (extension == QStringLiteral(".jpg")) return;
    // Lossless types hold exactly the image the window shows.
    const QImage shown = h.find<CustomplotWidget>("customplotWidget_live")->image().toImage();
    QCOMPARE(shown.size(), QSize(1920, 128));
    int differing = 0;
    int lit = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 1920; ++x) {
            // Compared as gray levels, so an indexed or RGB file still matches pixel for pixel.
            differing += qGray(image.pixel(x, y)) != qGray(shown.pixel(x, y)) ? 1 : 0;
            // Counts pixels brighter than 100 out of 255.
            lit += qGray(image.pixel(x, y)) > 100 ? 1 : 0;
        }
    QCOMPARE(differing, 0);
    QVERIFY2(lit > 1920, qPrintable(QString::number(lit))); // the laser line is in it
}

void SavingTest::missingFolderFallsBackToTheDesktop()
{
    // This holds only if no earlier test saved to the desktop.
    QVERIFY(!QDir(desktop).exists());
    const QString gone = temp.filePath(QStringLiteral("gone"));
    // Both paths name a folder that is never created.
    writeSoftIni(gone, gone, 0, 0, 0);
    h.boxes.clear();
    savePoints();
    QCOMPARE(h.messages().last(), QStringLiteral("点云保存成功"));
    const QString points = onlyFile(desktop, QStringLiteral("point"), QStringLiteral(".pcd"));
    QVERIFY(!points.isEmpty());
    // The notice carries the full path of the file actually written.
    QTRY_VERIFY(h.boxes.sawBox(QStringLiteral("系统检测到保存路径不存在,已保存至 ") + points));
    // Only the point path moves to the desktop; the gray path keeps the missing folder until a
    // gray save falls back too.
    QCOMPARE(softIniValue("SavePath/pointpath"), desktop);
    QCOMPARE(softIniValue("SavePath/graypath"), gone);
    h.screenshot(QStringLiteral("saved_to_desktop"));

    saveGray();
    QCOMPARE(h.messages().last(), QStringLiteral("灰度图保存成功"));
    // Found by pattern rather than onlyFile, because the desktop already holds the point file.
    const QStringList grays = QDir(desktop).entryList({QStringLiteral("gray*.png")}, QDir::Files);
    QCOMPARE(grays.size(), 1);
    QVERIFY(h.boxes.sawBox(QStringLiteral("系统检测到保存路径不存在,已保存至 ") + desktop + QLatin1Char('/') +
                           grays.first()));
    QCOMPARE(softIniValue("SavePath/graypath"), desktop);

    // The next save goes there without a question.
    h.boxes.clear();
    QTest::qWait(1100); // a new time stamp
    savePoints();
    QTest::qWait(200);
    QVERIFY(h.boxes.texts().isEmpty());
    // The first point file and this one, both on the desktop.
    QCOMPARE(QDir(desktop).entryList({QStringLiteral("point*.pcd")}, QDir::Files).size(), 2);
}

void SavingTest::failedSavesLeaveSoftIniAlone()
{
    const QString gone = temp.filePath(QStringLiteral("still-gone"));
    // Content flag 5 is refused by the writer.
    writeSoftIni(gone, gone, 0, 5, 0);
    h.boxes.clear();
    savePoints();
    // The writer's refusal is logged with code -114.
    QCOMPARE(h.lastCode(QStringLiteral("点云保存失败")), -114);
    // A failed save keeps the configured path, though that folder does not exist.
    QCOMPARE(softIniValue("SavePath/pointpath"), gone);

    // Arms the simulator so CameraSaveImage fails with -5; the arming call itself must return 0.
    QCOMPARE(SimCameraFailCall("CameraSaveImage", -5, 1), 0);
    saveGray();
    QCOMPARE(h.lastCode(QStringLiteral("灰度图保存失败")), -5);
    QCOMPARE(softIniValue("SavePath/graypath"), gone);
    // The operator reads where the file was to go and what the camera said, not a bare number.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Each failure line must name a time-stamped file in the desktop folder, followed by the code
    // and a text in brackets.
    const QRegularExpression named(QStringLiteral("^(点云|灰度图)保存失败,文件 %1/(point|gray)\\d{14}\\.(pcd|png) \\[-\\d+: .+\\]$")
                                       .arg(QRegularExpression::escape(desktop)));
    for (const char* start : {"点云保存失败", "灰度图保存失败"}) {
        // The newest message that contains each failure prefix.
        const QString line = h.messages().filter(QString::fromUtf8(start)).last();
        QVERIFY2(named.match(line).hasMatch(), qPrintable(line));
    }
    QTest::qWait(200);
    // Failures show only in the log, with no message box.
    QVERIFY(h.boxes.texts().isEmpty());
}

void SavingTest::withoutSoftIniNothingIsSaved()
{
    // Removal must succeed; the file exists because earlier tests wrote it.
    QVERIFY(QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/soft.ini")));
    const int before = h.logCount(QStringLiteral("软件参数加载失败"));
    h.button("pushButton_PointSave")->click();
    // Each click logs one parameter-load failure and saves nothing.
    QTRY_COMPARE_WITH_TIMEOUT(h.logCount(QStringLiteral("软件参数加载失败")), before + 1, 10000);
    h.button("pushButton_GraySave")->click();
    // Checked without waiting, so the gray button must log its failure before click() returns.
    QCOMPARE(h.logCount(QStringLiteral("软件参数加载失败")), before + 2);
}

void SavingTest::closingDuringASaveExitsCleanly()
{
    const QString folder = temp.filePath(QStringLiteral("at-exit"));
    QVERIFY(QDir().mkpath(folder));
    // Flag 1 writes every column, so the finished file must hold 1920 points.
    writeSoftIni(folder, folder, 0, 1, 0);
    // A confirmation box raised while closing is answered with this button text.
    h.boxes.setAnswer(QStringLiteral("确认"));
    h.button("pushButton_PointSave")->click();
    // close() returns true only if the window accepted being closed.
    QVERIFY(h.window->close());
    // No worker is still running once close has returned.
    QCOMPARE(h.window->runningWorkers(), 0);
    // An empty device name shows the sensor connection was released.
    QVERIFY(h.window->laserDevice().GetDeviceName().empty());
    // Destroys the window, so no later slot could use it.
    h.window.reset();
    // The save was finished, not cut off.
    const QString file = onlyFile(folder, QStringLiteral("point"), QStringLiteral(".pcd"));
    QVERIFY(!file.isEmpty());
    // A full 1920 points shows the file was written to the end.
    QCOMPARE(headerValue(file, "POINTS"), 1920LL);
    QVERIFY(pclReads(file, temp.filePath(QStringLiteral("exit.ply"))));
}

void SavingTest::afterARunTheWindowShowsTheProfileASaveWrites()
{
    // A run paints far fewer frames than it computes; what stays on screen must still be its last profile.
    const QString done = QStringLiteral("重建完成 ");
    const int before = h.logCount(done);
    h.button("pushButton_Continue")->click();
    // At least 40 reconstructions within 30 s before the run is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(h.logCount(done) >= before + 40, 30000);
    QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());
    // The window takes no events until the sensor has delivered five more images: the run then has a frame
    // waiting and passes over the profiles after it, so its last profile reaches the screen only at its end.
    const QByteArray sensor = kRX12.toLatin1();
    // Reads the simulated sensor's current frame index. Only the index is used; the other outputs
    // are null or ignored.
    const auto frameIndex = [&sensor] {
        uint32_t index = 0;
        int columns = 0;
        SimCameraGetFrameTruth(sensor.constData(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, &columns, &index);
        return index;
    };
    const uint32_t first = frameIndex();
    // Bounds the busy wait to 10 s in case the sensor stops delivering.
    QDeadlineTimer deadline(10000);
    while (frameIndex() < first + 5 && !deadline.hasExpired()) std::this_thread::yield();
    // The second click ends the run.
    h.button("pushButton_Continue")->click();
    // Single being enabled again means the run has fully stopped.
    QTRY_VERIFY_WITH_TIMEOUT(h.button("pushButton_Single")->isEnabled(), 10000);
    const QString folder = temp.filePath(QStringLiteral("after-run"));
    QVERIFY(QDir().mkpath(folder));
    // Image type 1 writes a BMP, as in grayImageFiles.
    writeSoftIni(folder, folder, 0, 0, 1);
    saveGray();
    const QString file = onlyFile(folder, QStringLiteral("gray"), QStringLiteral(".bmp"));
    QVERIFY(!file.isEmpty());
    // Both sides are converted to 8-bit gray, so only pixel values are compared, not formats.
    const QImage saved = QImage(file).convertToFormat(QImage::Format_Grayscale8);
    auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
    // Polled for up to 5 s, since the last profile may be painted after the run has ended.
    QTRY_COMPARE_WITH_TIMEOUT(plot->image().toImage().convertToFormat(QImage::Format_Grayscale8), saved, 5000);
}

int main(int argc, char** argv)
{
    // Process set-up runs before QApplication exists; application set-up runs after.
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    SavingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "saving_test.moc"
