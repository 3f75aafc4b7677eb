// The widget library: message texts and colours of the log table and its row cap, the plot's overlay texts,
// picture and profile, and the 3-D view's cloud, texts and point picking. Runs on a real X display (Xvfb):
// VTK draws only there.
#include "CustomplotWidget.h"
#include "LogTableWidget.h"
#include "VtkWidget.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QVTKOpenGLNativeWidget.h>
#include <QtTest>

// Each slot builds its own widgets; dir holds the code files written by writeCodes.
class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void logTableShowsCodeTextsAndColours();
    void logTableRowCapDropsOldest();
    void logTableLoadFailureKeepsTexts();
    void logTableAlignment_data();
    void logTableAlignment();
    void plotTextsReplacedByIndex();
    void plotShowsPictureOrProfile();
    void plotOverlayClearOfAxisLabels_data();
    void plotOverlayClearOfAxisLabels();
    void vtkSkipsMissingPointsAndDraws();
    void vtkPicksPointAndDistance();
    void vtkTextsButtonsAndLanguage();

private:
    QTemporaryDir dir;
};

namespace {
// Writes an [ErrorCode] section with codes -100 and -114 and one non-numeric key. Returns the
// path, or an empty string if the file cannot be written.
QString writeCodes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("[ErrorCode]\n-100=未连接传感器，或序号不在列表中\n-114=参数超出范围,请检查\nabc=ignored\n");
    return path;
}
} // namespace

void WidgetsTest::logTableShowsCodeTextsAndColours()
{
    LogTableWidget table;
    table.setHorizontalHeaderLabels({QStringLiteral("输出信息")});
    QCOMPARE(table.columnCount(), 1);
    QCOMPARE(table.horizontalHeaderItem(0)->text(), QStringLiteral("输出信息"));
    // The load succeeds despite the non-numeric key.
    QVERIFY(table.load(writeCodes(dir.filePath(QStringLiteral("codes.ini")))));
    QCOMPARE(table.codeText(-114), QStringLiteral("参数超出范围,请检查"));

    // Code 0 leaves the text unchanged, in a colour other than red.
    table.setLogInfo(0, 0, QStringLiteral("10:00:00:000  连接成功"), 0);
    // A known non-zero code appends the code and its text in brackets and turns the row red.
    table.setLogInfo(1, 0, QStringLiteral("10:00:01:000  连接失败"), -100);
    // An unknown code appends only the number, still in red.
    table.setLogInfo(2, 0, QStringLiteral("10:00:02:000  重建失败"), -7);
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("10:00:00:000  连接成功"));
    QVERIFY(table.item(0, 0)->foreground().color() != QColor(255, 0, 0));
    QCOMPARE(table.item(1, 0)->text(), QStringLiteral("10:00:01:000  连接失败 [-100: 未连接传感器，或序号不在列表中]"));
    QCOMPARE(table.item(1, 0)->foreground().color(), QColor(255, 0, 0));
    QCOMPARE(table.item(2, 0)->text(), QStringLiteral("10:00:02:000  重建失败 [-7]"));
    QCOMPARE(table.item(2, 0)->foreground().color(), QColor(255, 0, 0));
    // A failed entry carries 1 under Qt::UserRole.
    QCOMPARE(table.item(1, 0)->data(Qt::UserRole).toInt(), 1);
}

void WidgetsTest::logTableRowCapDropsOldest()
{
    LogTableWidget table;
    QCOMPARE(table.maxRows(), LogTableWidget::defaultMaxRows);
    table.setMaxRows(3);
    // With a cap of 3, five entries leave 2, 3 and 4: the oldest rows go first.
    for (int i = 0; i < 5; ++i) table.setLogInfo(i, 0, QString::number(i), 0);
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("2"));
    QCOMPARE(table.item(2, 0)->text(), QStringLiteral("4"));
    // Lowering the cap trims from the top at once, leaving 3 and 4.
    table.setMaxRows(2);
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("3"));
    // A cap of 0 is raised to 1.
    table.setMaxRows(0);
    QCOMPARE(table.maxRows(), 1);
}

void WidgetsTest::logTableLoadFailureKeepsTexts()
{
    LogTableWidget table;
    QVERIFY(table.load(writeCodes(dir.filePath(QStringLiteral("codes2.ini")))));
    // Both a missing file and a directory fail to load.
    QVERIFY(!table.load(dir.filePath(QStringLiteral("missing.ini"))));
    QVERIFY(!table.load(dir.path()));
    // A failed load keeps the texts of the last good one.
    QCOMPARE(table.codeText(-100), QStringLiteral("未连接传感器，或序号不在列表中"));
    // An unknown code has an empty text.
    QCOMPARE(table.codeText(-999), QString());
}

void WidgetsTest::logTableAlignment_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("expected");
    // Alignment values 1, 2 and 4 map to left, right and centre, each centred vertically.
    QTest::newRow("left") << 1 << int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("right") << 2 << int(Qt::AlignRight | Qt::AlignVCenter);
    QTest::newRow("centre") << 4 << int(Qt::AlignHCenter | Qt::AlignVCenter);
    // Qt::AlignTop has no horizontal part, so left is used.
    QTest::newRow("vertical only falls back to left") << int(Qt::AlignTop) << int(Qt::AlignLeft | Qt::AlignVCenter);
}

void WidgetsTest::logTableAlignment()
{
    QFETCH(int, alignment);
    QFETCH(int, expected);
    LogTableWidget table;
    table.setAlignment(alignment);
    table.setLogInfo(0, 5, QStringLiteral("x"), 0);  // a column that does not exist goes to column 0
    QCOMPARE(table.item(0, 0)->textAlignment(), expected);
}

void WidgetsTest::plotTextsReplacedByIndex()
{
    CustomplotWidget plot;
    // The index picks the overlay line; setting an index again replaces that line's text and
    // colour and leaves the others alone.
    plot.setText(0, "FPS: 0", 255, 255, 255);
    plot.setText(1, "Temperature: 0.0 ℃", 255, 255, 255);
    QCOMPARE(plot.text(0), QStringLiteral("FPS: 0"));
    QCOMPARE(plot.text(1), QStringLiteral("Temperature: 0.0 ℃"));
    plot.setText(1, "Temperature: 70.1 ℃", 255, 0, 0);
    QCOMPARE(plot.text(1), QStringLiteral("Temperature: 70.1 ℃"));
    QCOMPARE(plot.textColor(1), QColor(255, 0, 0));
    QCOMPARE(plot.text(0), QStringLiteral("FPS: 0"));
    // An unset or negative index reads back empty, and setting a negative one is ignored.
    QCOMPARE(plot.text(7), QString());
    plot.setText(-1, "ignored", 0, 0, 0);
    QCOMPARE(plot.text(-1), QString());
}

void WidgetsTest::plotShowsPictureOrProfile()
{
    CustomplotWidget plot;
    plot.resize(400, 300);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));

    QPixmap picture(192, 120);
    picture.fill(QColor(0, 200, 0));
    // With the axes hidden the picture fills the widget, so the pixel at 20,20 has the fill
    // colour.
    plot.setAxisVisible(false);
    plot.setImage(picture);
    QImage shot = plot.grab().toImage();
    QCOMPARE(QColor(shot.pixel(20, 20)), QColor(0, 200, 0));

    plot.setCloud({{-10.f, 0.f, 300.f}, {0.f, 0.f, 310.f}, {10.f, 0.f, 320.f}});
    // The z range brackets the points' depths of 300 to 320.
    plot.SetZaxisRange(100, 1200);
    plot.setAxisVisible(true);
    QVERIFY(plot.axisVisible());
    QCOMPARE(plot.pointCount(), 3);
    shot = plot.grab().toImage();
    // The profile view draws axes on black, not the picture.
    QVERIFY(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)) != QColor(0, 200, 0));
    // An empty cloud empties the profile.
    plot.setCloud({});
    QCOMPARE(plot.pointCount(), 0);
}

void WidgetsTest::plotOverlayClearOfAxisLabels_data()
{
    QTest::addColumn<QSize>("size");
    // The live view's sizes in the main window on the large and the small screens, and a short, narrow one.
    for (const QSize s : {QSize(1100, 560), QSize(760, 330), QSize(320, 160)})
        QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(s.width()).arg(s.height()))) << s;
}

// The frame rate and temperature lines, at their widest, cover neither an axis title nor a tick number in the
// profile view, and keep their corner of the picture in the image view.
void WidgetsTest::plotOverlayClearOfAxisLabels()
{
    QFETCH(QSize, size);
    CustomplotWidget plot;
    plot.resize(size);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    // The widest texts: a four-digit frame rate and a red temperature line.
    plot.setText(0, "FPS: 1000", 255, 255, 255);
    plot.setText(1, "Temperature: 100.0 ℃", 255, 0, 0);
    plot.setCloud({{-10.f, 0.f, 300.f}, {10.f, 0.f, 320.f}});
    // A wide z range, so the tick numbers reach four digits.
    plot.SetZaxisRange(100, 3100);

    // Pixel rectangles of each visible, non-empty text item on the plot, taken from its top-left
    // and bottom-right anchors.
    auto overlayRects = [&plot]() {
        QVector<QRect> rects;
        for (int i = 0; i < plot.plot()->itemCount(); ++i)
            if (auto* text = qobject_cast<QCPItemText*>(plot.plot()->item(i)))
                if (text->visible() && !text->text().isEmpty())
                    rects << QRectF(text->topLeft->pixelPosition(), text->bottomRight->pixelPosition()).toAlignedRect();
        return rects;
    };

    plot.setAxisVisible(true);
    const QVector<QRect> profile = overlayRects();
    // Exactly two: the frame-rate line and the temperature line.
    QCOMPARE(profile.size(), 2);
    for (const QRect& r : profile) {
        QVERIFY(plot.plot()->rect().contains(r));
        for (QCPAxis* axis : plot.plot()->axisRect()->axes()) {
            if (!axis->visible()) continue;
            // Tests every pixel of each rectangle against each visible axis; getPartAt naming the
            // title or tick labels means an overlap.
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QCPAxis::SelectablePart part = axis->getPartAt(QPointF(x, y));
                    QVERIFY2(part != QCPAxis::spAxisLabel && part != QCPAxis::spTickLabels,
                             qPrintable(QStringLiteral("overlay %1,%2 %3x%4 over the %5 axis's %6 at %7,%8")
                                            .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                            .arg(axis->label())
                                            .arg(part == QCPAxis::spAxisLabel ? "title" : "tick numbers")
                                            .arg(x).arg(y)));
                }
        }
    }

    plot.setAxisVisible(false);
    const QVector<QRect> image = overlayRects();
    QCOMPARE(image.size(), 2);
    // In the image view the first text sits above the second.
    QVERIFY(image[0].top() < image[1].top());
    // Both stay in the top-left corner: left under 40 px, top under 80 px.
    for (const QRect& r : image) QVERIFY(r.left() < 40 && r.top() < 80 && plot.plot()->rect().contains(r));
}

namespace {
// An n by n grid centred on x and y, with z rising from 300 by i; the last three values are 255.
// For grid(40), x and y run from -20 to 19.
std::vector<std::array<float, 6>> grid(int n)
{
    std::vector<std::array<float, 6>> cloud;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            cloud.push_back({float(i - n / 2), float(j - n / 2), float(300 + i), 255, 255, 255});
    return cloud;
}
} // namespace

void WidgetsTest::vtkSkipsMissingPointsAndDraws()
{
    VtkWidget view;
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    std::vector<std::array<float, 6>> cloud = grid(40);
    // Two points at the origin, which the view leaves out, so the drawn count stays 40 × 40 =
    // 1600.
    cloud.push_back({0, 0, 0, 255, 255, 255});
    cloud.push_back({0, 0, 0, 255, 255, 255});
    view.setCloud(cloud, 0, 10);
    view.setCloudCenter();
    QCOMPARE(view.drawnPointCount(), 40 * 40);

    // A short wait lets a frame render before the framebuffer is grabbed.
    QTest::qWait(50);
    const QImage frame = view.view()->grabFramebuffer();
    QVERIFY(!frame.isNull());
    // Coloured by height: the middle of the view holds saturated cloud colours, not the gray background.
    int coloured = 0;
    // Samples every fourth pixel of the middle third; more than 50 strongly saturated pixels count
    // as cloud.
    for (int y = frame.height() / 3; y < 2 * frame.height() / 3; y += 4)
        for (int x = frame.width() / 3; x < 2 * frame.width() / 3; x += 4) {
            const QColor c = frame.pixelColor(x, y);
            if (c.saturation() > 100) ++coloured;
        }
    QVERIFY2(coloured > 50, qPrintable(QString::number(coloured)));

    view.setCloud({}, 0, 10);
    QCOMPARE(view.drawnPointCount(), 0);
}

void WidgetsTest::vtkPicksPointAndDistance()
{
    VtkWidget view;
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setCloud(grid(41), 0, 10);
    view.setCloudCenter();
    QSignalSpy spy(&view, &VtkWidget::ClickorDistanceSignals);

    const QPoint centre = view.view()->geometry().center();
    QVERIFY(!view.pickAt(centre));  // no pick mode chosen
    QCOMPARE(spy.count(), 0);

    view.setPickMode(VtkWidget::PickMode::Point);
    QVERIFY(view.pickAt(centre));
    QCOMPARE(spy.count(), 1);
    QVERIFY2(spy.at(0).at(0).toString().startsWith(QStringLiteral("点坐标: X=")), qPrintable(spy.at(0).at(0).toString()));

    // A click in the view picks as well; a drag turns the camera instead.
    QTest::mouseClick(view.view(), Qt::LeftButton, Qt::NoModifier, view.view()->rect().center());
    // The simulated click gives a second signal.
    QCOMPARE(spy.count(), 2);

    view.setPickMode(VtkWidget::PickMode::Distance);
    // In distance mode the first pick reports the start point, and the second, 60 px to the right,
    // reports the distance.
    QVERIFY(view.pickAt(centre));
    QVERIFY(spy.last().at(0).toString().startsWith(QStringLiteral("起点: ")));
    QVERIFY(view.pickAt(centre + QPoint(60, 0)));
    const QString distance = spy.last().at(0).toString();
    QVERIFY2(distance.startsWith(QStringLiteral("两点距离: ")) && distance.endsWith(QStringLiteral(" mm")),
             qPrintable(distance));
    // Strips the 6-character prefix and the 3-character " mm" suffix: for a text of length L,
    // mid(6, L - 9) leaves the number.
    const double mm = distance.mid(6, distance.size() - 9).toDouble();
    // On the unit-spaced grid, 60 px must span more than 1 and less than 40.
    QVERIFY2(mm > 1.0 && mm < 40.0, qPrintable(distance));

    view.setPickMode(VtkWidget::PickMode::None);
    // Mode None refuses picks again.
    QVERIFY(!view.pickAt(centre));
}

void WidgetsTest::vtkTextsButtonsAndLanguage()
{
    VtkWidget view;
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The switch buttons start hidden.
    QVERIFY(!view.switchButtonsVisible());
    view.setSwitchBtn(true);
    QVERIFY(view.switchButtonsVisible());
    // Setting index 0 twice keeps only the last text.
    view.setText(0, "Points Number:0", 50, 50, 50);
    view.setText(0, "Points Number:1681", 50, 50, 50);
    QCOMPARE(view.text(0), QStringLiteral("Points Number:1681"));

    view.setCloud(grid(41), 0, 10);
    view.setCloudCenter();
    // Language 1 gives English pick messages.
    view.setLanguage(1);
    view.setPickMode(VtkWidget::PickMode::Point);
    QSignalSpy spy(&view, &VtkWidget::ClickorDistanceSignals);
    QVERIFY(view.pickAt(view.view()->geometry().center()));
    QVERIFY(spy.last().at(0).toString().startsWith(QStringLiteral("Point: X=")));
}

int main(int argc, char** argv)
{
    // The VTK widget's surface format must be the default before QApplication is created, so its
    // OpenGL context is made with it.
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    QApplication app(argc, argv);
    WidgetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "widgets_test.moc"
