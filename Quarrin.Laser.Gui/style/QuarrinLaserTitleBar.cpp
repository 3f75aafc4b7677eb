/*
 * Builds the title bar of a frameless window: a title label followed by minimise, maximise/restore
 * and close buttons. All their clicks go to onClicked and act on the top-level window. Maximising
 * is done by hand. The normal size and position are saved, the window fills its screen's available
 * area, and a second click puts them back, with normalState telling which applies.
 * updateMaximizeState brings the button's tool tip and style property in line with normalState.
 * Dragging the bar asks the window system to move the window and falls back to following the mouse
 * itself.
 */
#include "QuarrinLaserTitleBar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

QuarrinLaserTitleBar::QuarrinLaserTitleBar(QWidget* parent)
    : QWidget(parent), whiteLabel(new QLabel(this)), minimizeButton(new QPushButton(this)),
      maximizeButton(new QPushButton(this)), closeButton(new QPushButton(this))
{
    whiteLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // One table drives both the setup loop and the connection loop below. A button added here
    // therefore gets its icon, name, tip, click handler and event filter.
    const struct {
        QPushButton* button;
        const char* icon;
        const char* name;
        const char* tip;
    } buttons[] = {
        {minimizeButton, ":/QuarrinLaser/image/icon_min.png", "minimizeButton", "最小化"},
        {maximizeButton, ":/QuarrinLaser/image/icon_max.png", "maximizeButton", "最大化"},
        {closeButton, ":/QuarrinLaser/image/icon_close.png", "closeButton", "关闭"},
    };
    for (const auto& b : buttons) {
        b.button->setIconSize(QSize(20, 20));
        b.button->setFlat(true);
        b.button->setIcon(QIcon(QString::fromLatin1(b.icon)));
        b.button->setObjectName(QString::fromLatin1(b.name));
        b.button->setToolTip(tr(b.tip));
    }
    whiteLabel->setObjectName(QStringLiteral("whiteLabel"));

    auto* layout = new QHBoxLayout(this);
    layout->addStretch();
    layout->addSpacing(5);
    layout->addWidget(whiteLabel);
    layout->addWidget(minimizeButton);
    layout->addWidget(maximizeButton);
    layout->addWidget(closeButton);
    layout->setSpacing(0);
    layout->setContentsMargins(5, 0, 5, 0);

    for (const auto& b : buttons) {
        connect(b.button, &QPushButton::clicked, this, &QuarrinLaserTitleBar::onClicked);
        // In this constructor the filter goes only on the three buttons.
        b.button->installEventFilter(this);
    }
}

void QuarrinLaserTitleBar::onClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    QWidget* window = this->window();
    // Nothing happens when the slot is called directly (no sender), or when the bar sits in a
    // window that is not top-level.
    if (!button || !window->isTopLevel()) return;

    if (button == minimizeButton) {
        window->showMinimized();
    } else if (button == maximizeButton) {
        // Example: the first click finds wasNormal true, saves a size of 1280x800 at (100,80) and
        // resizes to an available 1920x1040. The next click restores exactly those values.
        const bool wasNormal = normalState;
        normalState = !normalState;
        if (wasNormal) {
            restoreSize = window->size();
            restorePos = window->pos();
            QScreen* screen = window->screen();
            // A window not yet placed on any screen falls back to the primary one.
            if (!screen) screen = QGuiApplication::primaryScreen();
            const QRect available = screen->availableGeometry();
            window->resize(available.width(), available.height());
            // The available area's corner: a task bar at the top or left keeps the window beside it.
            window->move(available.topLeft());
        } else {
            window->resize(restoreSize);
            window->move(restorePos);
        }
        updateMaximizeState();
    } else if (button == closeButton) {
        window->close();
    }
}

void QuarrinLaserTitleBar::updateMaximizeState()
{
    QWidget* window = this->window();
    if (!window->isTopLevel()) return;
    if (normalState) {
        maximizeButton->setToolTip(tr("最大化"));
        maximizeButton->setProperty("maximizeProperty", QStringLiteral("restore"));
    } else {
        maximizeButton->setToolTip(tr("还原"));
        maximizeButton->setProperty("maximizeProperty", QStringLiteral("maximize"));
    }
    // Setting the style again re-polishes the button. Style-sheet rules keyed on maximizeProperty
    // then see its new value.
    maximizeButton->setStyle(QApplication::style());
}

bool QuarrinLaserTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    // Title and state follow the window; the events still reach their receivers (the window's layout and
    // paint need its resizes).
    case QEvent::Resize:
        updateMaximizeState();
        return false;
    case QEvent::WindowTitleChange:
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            whiteLabel->setText(widget->windowTitle());
            return false;
        }
        break;
    case QEvent::WindowIconChange:
        if (qobject_cast<QWidget*>(watched)) return false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void QuarrinLaserTitleBar::mousePressEvent(QMouseEvent* event)
{
    QWidget* window = this->window();
    if (event->button() != Qt::LeftButton || !window->isTopLevel()) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWindow* handle = window->windowHandle();
    // When the window system takes over the move, the event is ignored and dragging stays false.
    // Later move events then go to QWidget.
    if (handle && handle->startSystemMove()) {
        event->ignore();
        return;
    }
    dragging = true;
    // Example: a press at global (500,300) with the frame at (400,280) gives an offset of
    // (100,20). Moving the mouse to (650,310) then puts the frame at (550,290).
    dragOffset = event->globalPos() - window->frameGeometry().topLeft();
    event->accept();
}

void QuarrinLaserTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        window()->move(event->globalPos() - dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void QuarrinLaserTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void QuarrinLaserTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    // Emitting the button's own signal runs onClicked with that button as the sender. A double
    // click therefore toggles the same way the maximise button does.
    emit maximizeButton->clicked(false);
}
