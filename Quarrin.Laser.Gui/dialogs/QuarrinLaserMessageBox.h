// The application's message boxes: a title ("提示" or "错误"), the button "确认", and for a choice also
// "取消". The icon tells the kind: a failure, a refusal, a notice, or a question. Modal: the caller waits.
#ifndef QUARRIN_LASER_MESSAGE_BOX_H
#define QUARRIN_LASER_MESSAGE_BOX_H

#include <QString>

class QWidget;

class QuarrinLaserMessageBox {
public:
    // One button, "确认", the information icon; the answer carries no choice.
    static void inform(QWidget* parent, const QString& title, const QString& text);
    // Something failed or was refused as wrong input: the error icon.
    static void error(QWidget* parent, const QString& title, const QString& text);
    // Not possible in the present state: the warning icon.
    static void warn(QWidget* parent, const QString& title, const QString& text);
    // "确认" and "取消", the question icon: true when "确认" was pressed (closing the box counts as "取消").
    static bool confirm(QWidget* parent, const QString& title, const QString& text);
};

#endif
