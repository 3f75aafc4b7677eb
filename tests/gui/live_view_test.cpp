// The live plot's feed: what a result looks like on the plot, and that only the newest frame is drawn, no
// sooner than a display period after the one before.
#include "view/QuarrinLaserLiveView.h"

#include "CustomplotWidget.h"
#include "QuarrinLaserResultBuffers.h"

#include <QElapsedTimer>
#include <QtTest>

#include <thread>

namespace {
// A 10 x 6 result: gray value 10 * row + column; the line at row 3 in columns 1 and 8, which are its points.
struct SmallResult {
    QuarrinLaserResultBuffers buffers{10, 6};
    QuarrinLaserResult* r = buffers.getQuarrinLaserResult();
    SmallResult()
    {
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) r->GraySrcMap[y * 10 + x] = static_cast<unsigned char>(10 * y + x);
        for (int x : {1, 8}) {
            r->posx[x] = x;
            r->posy[x] = 3;
            r->mask[x] = 1;
            r->pointx[x] = float(x);
            r->pointy[x] = 0.5f;
            r->pointz[x] = 100.0f + x;
        }
        // A line position at row 0 counts as no line.
        r->posx[5] = 5;
        r->posy[5] = 0;
        r->nPointNum = 2;
    }
};

QuarrinLaserLiveView::Frame frameOf(int gray, int fps, bool picture = false)
{
    QuarrinLaserLiveView::Frame f;
    f.picture = picture;
    f.image = QImage(3, 2, QImage::Format_Grayscale8);
    f.image.fill(gray);
    f.fps = fps;
    return f;
}

int grayShown(const CustomplotWidget& plot)
{
    return qGray(plot.image().toImage().pixel(0, 0));
}
} // namespace

class LiveViewTest : public QObject {
    Q_OBJECT
private slots:
    void profileFrame();
    void pictureFrame();
    void noResultGivesEmptyFrame();
    void newestFrameOnlyKeepsItsRate();
    void nextFrameWaitsForDisplayPeriod();
};

void LiveViewTest::profileFrame()
{
    SmallResult s;
    const auto f = QuarrinLaserLiveView::prepare(s.r, false, 25);
    QCOMPARE(f.picture, false);
    QCOMPARE(f.fps, 25);
    QCOMPARE(f.image.size(), QSize(10, 6));
    QCOMPARE(f.image.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) QCOMPARE(qGray(f.image.pixel(x, y)), 10 * y + x);
    // The masked points, in column order, as (x, y, z).
    QCOMPARE(f.cloud.size(), std::size_t(2));
    QCOMPARE(f.cloud[0], (std::array<float, 3>{1.0f, 0.5f, 101.0f}));
    QCOMPARE(f.cloud[1], (std::array<float, 3>{8.0f, 0.5f, 108.0f}));
}

void LiveViewTest::pictureFrame()
{
    SmallResult s;
    const auto f = QuarrinLaserLiveView::prepare(s.r, true, -1);
    QCOMPARE(f.picture, true);
    QVERIFY(f.cloud.empty());
    QCOMPARE(f.image.size(), QSize(10, 6));
    const QColor pink(255, 105, 180);
    QCOMPARE(f.image.pixelColor(1, 3), pink);
    QCOMPARE(f.image.pixelColor(8, 3), pink);
    // No mark for the position at row 0; the gray shows elsewhere.
    QCOMPARE(f.image.pixelColor(5, 0), QColor(5, 5, 5));
    QCOMPARE(f.image.pixelColor(5, 5), QColor(55, 55, 55));
}

void LiveViewTest::noResultGivesEmptyFrame()
{
    const auto f = QuarrinLaserLiveView::prepare(nullptr, true, 7);
    QVERIFY(f.image.isNull());
    QVERIFY(f.cloud.empty());
    QCOMPARE(f.picture, true);
    QCOMPARE(f.fps, 7);
}

// Frames published while none can be drawn replace one another: the newest is drawn, and a replacement without
// a rate of its own keeps the rate of the frame it replaced.
void LiveViewTest::newestFrameOnlyKeepsItsRate()
{
    CustomplotWidget plot;
    plot.setText(0, "FPS: 0", 255, 255, 255);
    plot.setAxisVisible(true);
    QuarrinLaserLiveView view(&plot);
    // The GUI thread draws nothing while it waits for the worker.
    std::thread worker([&view]() {
        view.publish(frameOf(10, 40));
        view.publish(frameOf(20, 50));
        view.publish(frameOf(30, -1, true));
    });
    worker.join();
    QVERIFY(view.frameWaiting());
    QTRY_VERIFY_WITH_TIMEOUT(!view.frameWaiting(), 30000);
    QCOMPARE(grayShown(plot), 30);
    QCOMPARE(plot.text(0), QStringLiteral("FPS: 50"));
    // The newest frame is a line picture: no axes.
    QVERIFY(!plot.axisVisible());
}

// The throttle: a frame published right after one was drawn is drawn a display period after that one at the
// earliest. Timed from before the first frame was published, so a busy machine cannot make it fail.
void LiveViewTest::nextFrameWaitsForDisplayPeriod()
{
    CustomplotWidget plot;
    QuarrinLaserLiveView view(&plot);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    view.publish(frameOf(10, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!view.frameWaiting(), 30000);
    QCOMPARE(grayShown(plot), 10);
    view.publish(frameOf(20, 2));
    QTRY_VERIFY_WITH_TIMEOUT(!view.frameWaiting(), 30000);
    QCOMPARE(grayShown(plot), 20);
    QVERIFY2(sinceFirst.elapsed() >= QuarrinLaserLiveView::displayPeriodMs,
             qPrintable(QString::number(sinceFirst.elapsed())));
}

QTEST_MAIN(LiveViewTest)
#include "live_view_test.moc"
