// Moving and resizing the frameless main window: by its 4-pixel borders, and by empty areas. The window system
// does it where it can (startSystemMove/startSystemResize); otherwise the window follows the mouse by hand.
#include "QuarrinLaserMainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QRect>
#include <QShowEvent>
#include <QWindow>

int QuarrinLaserMainWindow::hitTest(const QPoint& pos, const QSize& windowSize, bool maximised)
{
    // Bands are 4 px wide. For an 800×600 window: (2,300) gives HitLeft, (798,598) HitBottomRight,
    // (400,2) HitTop, and (400,300) HitClient. A maximised window is never resized or moved here.
    if (maximised) return HitClient;
    const int w = windowSize.width();
    const int h = windowSize.height();
    const struct {
        QRect rect;
        int hit;
    } areas[] = {
        {QRect(0, 0, 4, 4), HitTopLeft},          {QRect(0, 4, 4, h - 8), HitLeft},
        {QRect(w - 4, 0, 4, 4), HitTopRight},     {QRect(w - 4, 4, 4, h - 8), HitRight},
        {QRect(4, 0, w - 8, 4), HitTop},          {QRect(0, h - 4, 4, 4), HitBottomLeft},
        {QRect(w - 4, h - 4, 4, 4), HitBottomRight}, {QRect(4, h - 4, w - 8, 4), HitBottom},
    };
    // Corner squares and edge bands do not overlap, so the first rectangle that contains the point
    // is the only one.
    for (const auto& a : areas)
        if (a.rect.contains(pos)) return a.hit;
    return HitClient;
}

int QuarrinLaserMainWindow::hitTest(const QPoint& pos) const
{
    // Uses the window's current size and maximised state.
    return hitTest(pos, size(), isMaximized());
}

Qt::Edges QuarrinLaserMainWindow::edgesOf(int hit)
{
    // A corner gives two edges. HitClient and any other value give no edges.
    switch (hit) {
    case HitLeft: return Qt::LeftEdge;
    case HitRight: return Qt::RightEdge;
    case HitTop: return Qt::TopEdge;
    case HitBottom: return Qt::BottomEdge;
    case HitTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitTopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return Qt::Edges();
    }
}

void QuarrinLaserMainWindow::fitToScreen()
{
    // Uses the window's own screen once it has one, else the primary screen.
    QScreen* screen = windowHandle() && windowHandle()->screen() ? windowHandle()->screen()
                                                                : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // The minimum is the form size, cut to the available area, so a small screen can still hold
    // the window.
    setMinimumSize(formSize.boundedTo(available.size()));
    QRect g = geometry();
    // The size is cut to the screen, then raised to the minimum.
    g.setSize(g.size().boundedTo(available.size()).expandedTo(minimumSize()));
    // A window nobody has placed opens in the middle of the screen, not in its corner.
    if (!testAttribute(Qt::WA_Moved)) g.moveCenter(available.center());
    // Keeps the window fully inside the available area. With x from 0 to 1919 and a width of 1000,
    // a left edge of 1500 becomes 920.
    g.moveLeft(std::clamp(g.left(), available.left(), available.right() - g.width() + 1));
    g.moveTop(std::clamp(g.top(), available.top(), available.bottom() - g.height() + 1));
    setGeometry(g);
}

void QuarrinLaserMainWindow::showEvent(QShowEvent* event)
{
    // The screen is known for certain once the window is shown.
    if (!event->spontaneous()) fitToScreen();
    QMainWindow::showEvent(event);
    // Every mouse event of the window passes its QWindow first, before any child widget takes it.
    if (!frameFilterInstalled && windowHandle()) {
        windowHandle()->installEventFilter(this);
        frameFilterInstalled = true;
    }
}

bool QuarrinLaserMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Events of the window handle go to frameEvent first. A release on the error line hides it and
    // is consumed.
    if (watched == windowHandle() && frameEvent(event)) return true;
    if (watched == errorLine && event->type() == QEvent::MouseButtonRelease) {
        errorLine->hide();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool QuarrinLaserMainWindow::frameEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Only left presses on a border or an empty area start a drag. A press on a child widget
        // is passed on.
        if (e->button() != Qt::LeftButton) return false;
        const int hit = hitTest(e->pos());
        const bool emptyArea = hit == HitClient && !childAt(e->pos());
        if (hit == HitClient && !emptyArea) return false;
        QWindow* handle = windowHandle();
        // The window system is asked first. When it refuses, the press position and geometry are
        // stored for a drag by hand.
        const bool bySystem = hit == HitClient ? handle->startSystemMove() : handle->startSystemResize(edgesOf(hit));
        if (!bySystem) {
            manualHit = hit;
            manualMove = hit == HitClient;
            manualPressGlobal = e->globalPos();
            manualStartGeometry = geometry();
        }
        // The press is consumed in both cases, so no child also reacts to it.
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (manualHit != 0 && (e->buttons() & Qt::LeftButton)) {
            // Offsets are measured from the press and applied to the stored starting geometry, so
            // rounding does not add up during a drag.
            const QPoint d = e->globalPos() - manualPressGlobal;
            if (manualMove) {
                move(manualStartGeometry.topLeft() + d);
                return true;
            }
            QRect g = manualStartGeometry;
            const Qt::Edges edges = edgesOf(manualHit);
            const QSize least = minimumSize();
            // Moved edges stop at the minimum size. With a minimum width of 600, left 100 and
            // right 899, dragging the left edge by +300 stops at 300, leaving a width of 600.
            if (edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - least.width() + 1));
            if (edges & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + least.width() - 1));
            if (edges & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - least.height() + 1));
            if (edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + least.height() - 1));
            setGeometry(g);
            return true;
        }
        // With no button held, the cursor shows what a press would do. The event is not consumed,
        // so children still get it.
        if (e->buttons() == Qt::NoButton) {
            switch (hitTest(e->pos())) {
            case HitLeft:
            case HitRight: setCursor(Qt::SizeHorCursor); break;
            case HitTop:
            case HitBottom: setCursor(Qt::SizeVerCursor); break;
            case HitTopLeft:
            case HitBottomRight: setCursor(Qt::SizeFDiagCursor); break;
            case HitTopRight:
            case HitBottomLeft: setCursor(Qt::SizeBDiagCursor); break;
            default: unsetCursor(); break;
            }
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        // Ends a drag by hand and consumes the release. After a system move or resize, the release
        // is passed on.
        if (manualHit != 0) {
            manualHit = 0;
            manualMove = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}
