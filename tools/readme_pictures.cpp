// Draws the README's pictures from the application on the simulated sensors: the main window during a continuous
// run, the stitched scan in the 3-D view, one profile in X-Z, and the scenes of the simulated sensor.
//   xvfb-run -a -s "-screen 0 1920x1080x24" readme_pictures    (scripts/readme-pictures; writes into
//   QL_TEST_OUTPUT_DIR)
#include "window_harness.h"

#include "CustomplotWidget.h"
#include "VtkWidget.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDoubleSpinBox>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>

namespace {
const QString kSensor = QStringLiteral("R07A1XK0001");

// Small files: scaled, and reduced to a palette where the picture is flat.
void save(const QImage& image, const QString& name, int width, bool palette)
{
    QImage out = image.scaledToWidth(width, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    if (palette) out = out.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const QString path = WindowHarness::outputFolder() + QLatin1Char('/') + name;
    QVERIFY(out.save(path, "PNG", 9));
    qInfo("picture: %s", qPrintable(path));
}
} // namespace

class ReadmePictures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        QVERIFY(h.open("readme-pictures"));
        // The window as an operator sees it on a common laptop screen.
        h.window->resize(QGuiApplication::primaryScreen()->availableGeometry().size().boundedTo(QSize(1600, 900)));
        h.writeSoftIni(QStringLiteral("[SavePath]\npointpath=\ngraypath=\nrecordpath=%1\npointtype=0\npointflag=0\n"
                                      "imagetype=0\nrecordtype=0\n")
                           .arg(temp.path()));
        h.connectSensor(kSensor, 0);
        QCOMPARE(h.window->laserDevice().SetProjectLight(1), 0);
    }
    void cleanupTestCase()
    {
        h.disconnect();
        h.close();
    }

    void continuousRunAndStitchedScan()
    {
        h.find<QComboBox>("comboBox_Record")->setCurrentIndex(1);
        h.find<QDoubleSpinBox>("doubleSpinBox_recordPara")->setValue(0.5);
        const int before = h.logCount(QStringLiteral("重建完成 "));
        h.button("pushButton_Continue")->click();
        QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成 ")) >= before + 150, 60000);
        QTest::qWait(300);
        save(h.window->grab().toImage(), QStringLiteral("main_window_continuous.png"), 960, true);

        h.button("pushButton_Continue")->click();
        QTRY_VERIFY_WITH_TIMEOUT(h.boxes.sawBox(QStringLiteral("保存完成")), 30000);
        QTRY_VERIFY(h.button("pushButton_Continue")->isEnabled());
        auto* view = h.find<VtkWidget>("vtkWidget");
        QTRY_VERIFY(view->text(0) != QStringLiteral("Points Number:0"));
        h.find<QTabWidget>("tabWidget_view")->setCurrentIndex(1);
        QTest::qWait(500);
        save(view->grab().toImage(), QStringLiteral("stitched_scan_3d.png"), 720, false);
        h.find<QTabWidget>("tabWidget_view")->setCurrentIndex(0);
    }

    void oneProfile()
    {
        h.find<QComboBox>("comboBox_Record")->setCurrentIndex(0);
        if (h.button("pushButton_Video")->isChecked()) h.button("pushButton_Video")->click();
        QCOMPARE(SimCameraSetScene(kSensor.toLatin1().constData(), 4), 0);  // gauge blocks of known heights
        const int before = h.logCount(QStringLiteral("重建完成"));
        h.button("pushButton_Single")->click();
        QTRY_VERIFY_WITH_TIMEOUT(h.logCount(QStringLiteral("重建完成")) > before, 10000);
        auto* plot = h.find<CustomplotWidget>("customplotWidget_live");
        QTRY_VERIFY(plot->pointCount() > 0);
        QTest::qWait(300);
        save(plot->grab().toImage(), QStringLiteral("profile_xz.png"), 720, true);
    }

    // The gray images of every scene, as the sensor delivers them, tiled with their numbers.
    void scenes()
    {
        QuarrinLaserDevice& d = h.window->laserDevice();
        const int tileW = 320, tileH = 200, columns = 4, count = 8;
        QImage sheet(tileW * columns, tileH * (count / columns), QImage::Format_RGB32);
        sheet.fill(Qt::black);
        QPainter painter(&sheet);
        painter.setPen(Qt::yellow);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold));
        for (int scene = 0; scene < count; ++scene) {
            QCOMPARE(SimCameraSetScene(kSensor.toLatin1().constData(), scene), 0);
            QuarrinLaserResult r{};
            QCOMPARE(d.SingleRestruction(&r, 0), 0);
            // Each tile pixel is the brightest of its block, so the one-pixel line stays visible.
            QImage small(tileW, tileH, QImage::Format_Grayscale8);
            for (int y = 0; y < tileH; ++y) {
                for (int x = 0; x < tileW; ++x) {
                    int top = 0;
                    for (int sy = y * r.iHeight / tileH; sy < (y + 1) * r.iHeight / tileH; ++sy)
                        for (int sx = x * r.iWidth / tileW; sx < (x + 1) * r.iWidth / tileW; ++sx)
                            top = std::max<int>(top, r.GraySrcMap[size_t(sy) * r.iWidth + sx]);
                    small.scanLine(y)[x] = static_cast<uchar>(top);
                }
            }
            const QRect tile((scene % columns) * tileW, (scene / columns) * tileH, tileW, tileH);
            painter.drawImage(tile, small);
            painter.drawText(tile.adjusted(8, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(scene));
        }
        painter.end();
        save(sheet, QStringLiteral("scenes.png"), sheet.width(), true);
    }

private:
    WindowHarness h;
    QTemporaryDir temp;
};

int main(int argc, char** argv)
{
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    ReadmePictures pictures;
    return QTest::qExec(&pictures, argc, argv);
}

#include "readme_pictures.moc"
