// Title bar of the frameless main window: title text, minimise, maximise/restore and close. Dragging it
// moves the window through the window system, or by hand where the window system cannot.
#ifndef QUARRIN_LASER_TITLE_BAR_H
#define QUARRIN_LASER_TITLE_BAR_H

#include <QPoint>
#include <QSize>
#include <QWidget>

class QLabel;
class QPushButton;

class QuarrinLaserTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit QuarrinLaserTitleBar(QWidget* parent = nullptr);

    void updateMaximizeState();
    bool isNormalState() const { return normalState; }
    QPushButton* maximizeButtonWidget() const { return maximizeButton; }
    QLabel* titleLabel() const { return whiteLabel; }

public slots:
    void onClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* whiteLabel;
    QPushButton* minimizeButton;
    QPushButton* maximizeButton;
    QPushButton* closeButton;
    QSize restoreSize;
    QPoint restorePos;
    bool normalState = true;

    // Manual drag, used when the window system does not move the window itself.
    bool dragging = false;
    QPoint dragOffset;
};

#endif
