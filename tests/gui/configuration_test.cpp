// Application settings files: a missing file, an empty one, keys that are absent or not numbers, and folder
// names with Chinese characters in the value and in the file's own path.
#include "app/QuarrinLaserConfiguration.h"
#include "app/QuarrinLaserText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each slot builds its own QuarrinLaserConfiguration, so no settings object carries over between
// slots. Only the temporary folder is shared.
class ConfigurationTest : public QObject {
    Q_OBJECT
private slots:
    void missingFileIsRefusedAndNeverCreated();
    void withoutFileGettersAreEmptyAndSettersDoNothing();
    void emptyFileReadsEveryKeyEmpty();
    void failedOpenKeepsTheOpenFile();
    void savePathKeysRoundTrip();
    void chinesePathRoundTrip();
    void sensorFileKeys();
    void textWithCommaReadsBackWhole();

private:
    // Returns the path it wrote, or an empty string if the file could not be opened, so callers
    // can check the result with isEmpty. The QFile closes when it goes out of scope, before any
    // openSettings reads the file.
    static QString write(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write(content);
        return path;
    }
    // One folder serves every slot and its files stay there between slots. Each slot therefore
    // uses its own file name, so that an earlier slot's file never turns a missing-file case into
    // an existing one.
    QTemporaryDir dir;
};

// Three refused inputs: a path that does not exist, an empty string, and a folder. None of them
// may leave the object open.
void ConfigurationTest::missingFileIsRefusedAndNeverCreated()
{
    QuarrinLaserConfiguration c;
    const QString path = dir.filePath(QStringLiteral("soft.ini"));
    QVERIFY(!c.openSettings(path));
    QVERIFY(!c.openSettings(QString()));
    QVERIFY(!c.openSettings(dir.path()));  // a folder is not a settings file
    QVERIFY(!c.isOpen());
    c.setPointPath(QStringLiteral("/tmp"));
    QVERIFY(!QFile::exists(path));
}

void ConfigurationTest::withoutFileGettersAreEmptyAndSettersDoNothing()
{
    QuarrinLaserConfiguration c;
    c.setPointType(1);
    c.setRecordPath(QStringLiteral("/x"));
    QCOMPARE(c.getPointType(), QString());
    QCOMPARE(c.getRecordPath(), QString());
    QCOMPARE(c.getExposureTime(), QString());
}

// A zero-byte file counts as a valid settings file: opening it succeeds even though it holds no
// groups.
void ConfigurationTest::emptyFileReadsEveryKeyEmpty()
{
    const QString path = write(dir.filePath(QStringLiteral("empty.ini")), QByteArray());
    QuarrinLaserConfiguration c;
    QVERIFY(c.openSettings(path));
    QVERIFY(c.isOpen());
    // Pointers to const getters that return QString, so a single loop checks keys from several
    // groups. Each call goes through (c.*g)().
    const QList<QString (QuarrinLaserConfiguration::*)() const> getters = {
        &QuarrinLaserConfiguration::getPointPath, &QuarrinLaserConfiguration::getGrayPath,
        &QuarrinLaserConfiguration::getRecordPath, &QuarrinLaserConfiguration::getPointType,
        &QuarrinLaserConfiguration::getPointFlag, &QuarrinLaserConfiguration::getImageType,
        &QuarrinLaserConfiguration::getRecordType, &QuarrinLaserConfiguration::getExposureTime,
        &QuarrinLaserConfiguration::getZaxisMin, &QuarrinLaserConfiguration::getROIW};
    for (auto g : getters) QCOMPARE((c.*g)(), QString());
    // Absent and non-numeric values convert to 0 where numbers are meant.
    QCOMPARE(c.getPointType().toInt(), 0);
}

void ConfigurationTest::failedOpenKeepsTheOpenFile()
{
    const QString path = write(dir.filePath(QStringLiteral("kept.ini")), "[SavePath]\npointtype=2\n");
    QuarrinLaserConfiguration c;
    QVERIFY(c.openSettings(path));
    QVERIFY(!c.openSettings(dir.filePath(QStringLiteral("nothing-here.ini"))));
    QCOMPARE(c.getPointType(), QStringLiteral("2"));
}

void ConfigurationTest::savePathKeysRoundTrip()
{
    const QString path = write(dir.filePath(QStringLiteral("round.ini")), "[SavePath]\n");
    {
        QuarrinLaserConfiguration c;
        QVERIFY(c.openSettings(path));
        c.setPointPath(QStringLiteral("/data/points"));
        c.setGrayPath(QStringLiteral("/data/gray"));
        c.setRecordPath(QStringLiteral("/data/rec"));
        // Setters take ints and bools but getters return text, so 1 reads back as "1" and true as
        // "true".
        c.setPointType(1);
        c.setPointFlag(true);
        c.setImageType(2);
        c.setRecordType(QStringLiteral("7"));
    }
    QuarrinLaserConfiguration c;
    QVERIFY(c.openSettings(path));
    QCOMPARE(c.getPointPath(), QStringLiteral("/data/points"));
    QCOMPARE(c.getGrayPath(), QStringLiteral("/data/gray"));
    QCOMPARE(c.getRecordPath(), QStringLiteral("/data/rec"));
    QCOMPARE(c.getPointType(), QStringLiteral("1"));
    QCOMPARE(c.getPointFlag(), QStringLiteral("true"));
    QCOMPARE(c.getImageType(), QStringLiteral("2"));
    QCOMPARE(c.getRecordType(), QStringLiteral("7"));

    // The file is read as raw bytes to check that the key is stored under the name pointtype in
    // the [SavePath] group.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.contains("pointtype=1"), text.constData());
    QVERIFY2(text.contains("[SavePath]"), text.constData());
}

void ConfigurationTest::chinesePathRoundTrip()
{
    // The folder name has Chinese characters and a space, to cover the file's own path as well as
    // the value stored in it.
    const QString folder = dir.filePath(QStringLiteral("激光 数据"));
    QVERIFY(QDir().mkpath(folder));
    // Writing and the first open both pass the path through toGb2312String. The second open reuses
    // the string that write returned, so all three use the same converted path.
    const QString path = write(toGb2312String(folder + QStringLiteral("/soft.ini")), "[SavePath]\n");
    QVERIFY(!path.isEmpty());
    const QString saveFolder = QStringLiteral("/home/操作员/点云 保存");
    {
        QuarrinLaserConfiguration c;
        QVERIFY(c.openSettings(toGb2312String(folder + QStringLiteral("/soft.ini"))));
        c.setPointPath(saveFolder);
    }
    QuarrinLaserConfiguration c;
    QVERIFY(c.openSettings(path));
    QCOMPARE(c.getPointPath(), saveFolder);
    // The file holds the text as the operator reads it, not escape sequences.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(f.readAll()).contains(saveFolder));
    // The SDK receives the same folder as the file system's bytes.
    QCOMPARE(toSdkPath(saveFolder), saveFolder.toStdString());
}

// Spaces around '=' and values like "2.000000" must still read back. The getters return the text,
// and the test converts it itself.
void ConfigurationTest::sensorFileKeys()
{
    // Laid out as the SDK writes its parameter files.
    const QString path = write(dir.filePath(QStringLiteral("config.ini")),
                               "[ExposureTime]\ntime = 1.25\n"
                               "[Hdr]\nhandhdr = 1\nhdrtime1 = 2.000000\nhdrtime2 = 5.5\n"
                               "[Filter]\noutlierdetect = 1\noutlierdetectwin = 4\noutlierdetectthd = 2.5\n"
                               "filter = 2\nfilterwin = 6\ndownsampling = 0\ndownsamplingrate = 0.300000\n"
                               "algomode = 1\n"
                               "[Roi]\nroi = 1\nx = 8\ny = 16\nw = 1904\nh = 256\n"
                               "[ZaxisRange]\nmin = 150\nmax = 1100\n");
    QuarrinLaserConfiguration c;
    QVERIFY(c.openSettings(path));
    QCOMPARE(c.getExposureTime().toDouble(), 1.25);
    QCOMPARE(c.getHandHdr().toInt(), 1);
    QCOMPARE(c.getHdrTime1().toDouble(), 2.0);
    QCOMPARE(c.getHdrTime2().toDouble(), 5.5);
    QCOMPARE(c.getOutlierDetect().toInt(), 1);
    QCOMPARE(c.getOutlierDetectWin().toInt(), 4);
    QCOMPARE(c.getOutlierDetectThd().toFloat(), 2.5f);
    QCOMPARE(c.getFilter().toInt(), 2);
    QCOMPARE(c.getFilterWin().toInt(), 6);
    QCOMPARE(c.getDownsampling().toInt(), 0);
    QCOMPARE(c.getDownsamplingRate().toFloat(), 0.3f);
    QCOMPARE(c.getAlgoMode().toInt(), 1);
    // The ROI keys are compared as strings, so their values must come back exactly as written,
    // with no numeric reformatting.
    QCOMPARE(c.getROI(), QStringLiteral("1"));
    QCOMPARE(c.getROIX(), QStringLiteral("8"));
    QCOMPARE(c.getROIY(), QStringLiteral("16"));
    QCOMPARE(c.getROIW(), QStringLiteral("1904"));
    QCOMPARE(c.getROIH(), QStringLiteral("256"));
    QCOMPARE(c.getZaxisMin().toInt(), 150);
    QCOMPARE(c.getZaxisMax().toInt(), 1100);
}

// The comma must survive in two places: a value from a hand-written file, and a setter/getter
// round trip on the same open object without reopening.
void ConfigurationTest::textWithCommaReadsBackWhole()
{
    const QString path = write(dir.filePath(QStringLiteral("comma.ini")), "[SavePath]\npointpath=/data/a,b\n");
    QuarrinLaserConfiguration c;
    QVERIFY(c.openSettings(path));
    QCOMPARE(c.getPointPath(), QStringLiteral("/data/a,b"));
    c.setGrayPath(QStringLiteral("/data/c,d"));
    QCOMPARE(c.getGrayPath(), QStringLiteral("/data/c,d"));
}

// Runs the slots without creating any widgets.
QTEST_GUILESS_MAIN(ConfigurationTest)
#include "configuration_test.moc"
