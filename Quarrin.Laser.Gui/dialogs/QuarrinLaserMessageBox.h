// The dialogs' message boxes: a question box with a title ("提示" or "错误") and the button "确认", and for a
// choice also "取消". Modal: the caller waits for the answer.
#ifndef QUARRIN_LASER_MESSAGE_BOX_H
#define QUARRIN_LASER_MESSAGE_BOX_H

#include <QString>

class QWidget;

class QuarrinLaserMessageBox {
public:
    // One button, "确认"; the answer carries no choice.
    static void inform(QWidget* parent, const QString& title, const QString& text);
    // "确认" and "取消": true when "确认" was pressed (closing the box counts as "取消").
    static bool confirm(QWidget* parent, const QString& title, const QString& text);
};

#endif
