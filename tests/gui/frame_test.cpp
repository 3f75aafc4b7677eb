// The frameless window: where its borders and corners are, and the title bar's maximise/restore, title and drag.
#include "mainwindow/QuarrinLaserMainWindow.h"
#include "style/QuarrinLaserTitleBar.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

// Qt Test runs each private slot as one test function, and a slot whose name ends in _data
// supplies the table of rows for the slot with the same name minus that suffix.
class FrameTest : public QObject {
    Q_OBJECT
private slots:
    void hitTest_data();
    void hitTest();
    void edgesOfEveryBorder();
    void doubleClickTwiceRestoresGeometry();
    void maximiseButtonTogglesTipAndProperty();
    void titleChangeShownInLabel();
    void draggingTitleBarMovesWindow();
};

// Each row gives a point in a 200 x 100 window, whether the window is maximised, and the expected
// hit code. The code is stored as int so that QCOMPARE can match it against hitTest's return
// value.
void FrameTest::hitTest_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<int>("hit");
    using W = QuarrinLaserMainWindow;
    // Window 200 x 100: borders are 4 pixels wide, corners 4 x 4.
    QTest::newRow("top-left corner") << QPoint(0, 0) << false << int(W::HitTopLeft);
    // (3, 3) is the last pixel of the 4 x 4 corner on both axes, so the corner wins over both the
    // left and the top border.
    QTest::newRow("top-left corner inner") << QPoint(3, 3) << false << int(W::HitTopLeft);
    QTest::newRow("left edge") << QPoint(0, 50) << false << int(W::HitLeft);
    // (3, 4) lies one row below the corner's rows 0..3, so only the left border applies.
    QTest::newRow("left edge inner column") << QPoint(3, 4) << false << int(W::HitLeft);
    QTest::newRow("left edge last row") << QPoint(3, 95) << false << int(W::HitLeft);
    QTest::newRow("top-right corner") << QPoint(199, 0) << false << int(W::HitTopRight);
    QTest::newRow("top-right corner inner") << QPoint(196, 3) << false << int(W::HitTopRight);
    QTest::newRow("right edge") << QPoint(199, 50) << false << int(W::HitRight);
    QTest::newRow("top edge") << QPoint(100, 0) << false << int(W::HitTop);
    // (4, 3) lies one column right of the corner's columns 0..3, so only the top border applies.
    QTest::newRow("top edge next to corner") << QPoint(4, 3) << false << int(W::HitTop);
    QTest::newRow("bottom-left corner") << QPoint(0, 99) << false << int(W::HitBottomLeft);
    QTest::newRow("bottom-left corner inner") << QPoint(3, 96) << false << int(W::HitBottomLeft);
    QTest::newRow("bottom-right corner") << QPoint(199, 99) << false << int(W::HitBottomRight);
    QTest::newRow("bottom edge") << QPoint(100, 99) << false << int(W::HitBottom);
    // x 195 is one short of the right band, which covers columns 196..199, while y 96 falls in the
    // bottom band, rows 96..99.
    QTest::newRow("bottom edge next to corner") << QPoint(195, 96) << false << int(W::HitBottom);
    QTest::newRow("just inside left") << QPoint(4, 50) << false << int(W::HitClient);
    QTest::newRow("just inside top") << QPoint(100, 4) << false << int(W::HitClient);
    // (195, 95) is one pixel short of both the right band and the bottom band, so the point
    // belongs to the client area.
    QTest::newRow("just inside bottom-right") << QPoint(195, 95) << false << int(W::HitClient);
    QTest::newRow("centre") << QPoint(100, 50) << false << int(W::HitClient);
    // A point past the window's width is not treated as a border and counts as client.
    QTest::newRow("outside") << QPoint(250, 50) << false << int(W::HitClient);
    // When the window is maximised, every point is client, corners and edges included, so there is
    // no resize grip on the frame.
    QTest::newRow("maximised corner") << QPoint(0, 0) << true << int(W::HitClient);
    QTest::newRow("maximised edge") << QPoint(199, 50) << true << int(W::HitClient);
    QTest::newRow("maximised centre") << QPoint(100, 50) << true << int(W::HitClient);
}

// hitTest is static and takes the window size as an argument, so no window has to be built or
// shown for this test.
void FrameTest::hitTest()
{
    QFETCH(QPoint, pos);
    QFETCH(bool, maximised);
    QFETCH(int, hit);
    QCOMPARE(QuarrinLaserMainWindow::hitTest(pos, QSize(200, 100), maximised), hit);
}

// Each border code maps to the edges a resize would move. A corner combines two edges, and client
// maps to the empty set.
void FrameTest::edgesOfEveryBorder()
{
    using W = QuarrinLaserMainWindow;
    QCOMPARE(W::edgesOf(W::HitLeft), Qt::Edges(Qt::LeftEdge));
    QCOMPARE(W::edgesOf(W::HitRight), Qt::Edges(Qt::RightEdge));
    QCOMPARE(W::edgesOf(W::HitTop), Qt::Edges(Qt::TopEdge));
    QCOMPARE(W::edgesOf(W::HitBottom), Qt::Edges(Qt::BottomEdge));
    QCOMPARE(W::edgesOf(W::HitTopLeft), Qt::TopEdge | Qt::LeftEdge);
    QCOMPARE(W::edgesOf(W::HitTopRight), Qt::TopEdge | Qt::RightEdge);
    QCOMPARE(W::edgesOf(W::HitBottomLeft), Qt::BottomEdge | Qt::LeftEdge);
    QCOMPARE(W::edgesOf(W::HitBottomRight), Qt::BottomEdge | Qt::RightEdge);
    QCOMPARE(W::edgesOf(W::HitClient), Qt::Edges());
}

namespace {
// A frameless QMainWindow whose central widget stacks the title bar above a stretch. The title bar
// is installed as an event filter on the window, so it sees the window's events.
struct Window {
    QMainWindow window;
    QuarrinLaserTitleBar* bar;
    Window()
    {
        // With no platform frame, only QuarrinLaserTitleBar can maximise, restore or move the
        // window in these tests.
        window.setWindowFlags(Qt::FramelessWindowHint);
        auto* central = new QWidget(&window);
        auto* layout = new QVBoxLayout(central);
        bar = new QuarrinLaserTitleBar(central);
        layout->addWidget(bar);
        layout->addStretch();
        window.setCentralWidget(central);
        window.installEventFilter(bar);
        // The fixed start geometry gives the restore test an exact rectangle to compare against.
        window.setGeometry(100, 80, 500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};
} // namespace

void FrameTest::doubleClickTwiceRestoresGeometry()
{
    Window w;
    const QRect before = w.window.geometry();
    // The bar's state flag changes at once, but the window's size is awaited with QTRY because the
    // resize may arrive later through the event loop.
    QTest::mouseDClick(w.bar, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QVERIFY(!w.bar->isNormalState());
    const QRect available = w.window.screen()->availableGeometry();
    // A maximised window fills the screen's available geometry, which leaves out areas such as
    // task bars, rather than the whole screen.
    QTRY_COMPARE(w.window.size(), available.size());
    QTest::mouseDClick(w.bar, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QVERIFY(w.bar->isNormalState());
    // The second double-click must restore exactly the rectangle from before, so the bar has to
    // remember the normal geometry.
    QTRY_COMPARE(w.window.geometry(), before);
}

void FrameTest::maximiseButtonTogglesTipAndProperty()
{
    Window w;
    QPushButton* max = w.bar->maximizeButtonWidget();
    // The object name is checked because other tests look this button up by that name.
    QCOMPARE(max->objectName(), QStringLiteral("maximizeButton"));
    QTest::mouseClick(max, Qt::LeftButton);
    // The first click switches the tooltip to the other text and sets the dynamic property to
    // "maximize". The second click reverses both.
    QTRY_COMPARE(max->toolTip(), QStringLiteral("还原"));
    QCOMPARE(max->property("maximizeProperty").toString(), QStringLiteral("maximize"));
    QTest::mouseClick(max, Qt::LeftButton);
    QTRY_COMPARE(max->toolTip(), QStringLiteral("最大化"));
    QCOMPARE(max->property("maximizeProperty").toString(), QStringLiteral("restore"));
}

void FrameTest::titleChangeShownInLabel()
{
    Window w;
    QVERIFY(w.bar->titleLabel()->text().isEmpty());
    w.window.setWindowTitle(QStringLiteral("激光传感器"));
    // setWindowTitle delivers its change event synchronously, so the label is compared without any
    // wait.
    QCOMPARE(w.bar->titleLabel()->text(), QStringLiteral("激光传感器"));
    QCOMPARE(w.window.windowTitle(), QStringLiteral("激光传感器"));
}

void FrameTest::draggingTitleBarMovesWindow()
{
    Window w;
    const QPoint start = w.window.pos();
    // No window manager here, so the title bar moves the window by hand.
    QTest::mousePress(w.bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
    // The move event is built by hand with the left button held in its buttons state, so the bar
    // reads it as a drag continuing from the press.
    QMouseEvent move(QEvent::MouseMove, QPoint(60, 35), w.bar->mapToGlobal(QPoint(60, 35)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.bar, &move);
    QTest::mouseRelease(w.bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 35));
    // The press at (20, 5) and the move to (60, 35) are (40, 30) apart, so the window must shift
    // by exactly that offset.
    QTRY_COMPARE(w.window.pos(), start + QPoint(40, 30));
}

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
