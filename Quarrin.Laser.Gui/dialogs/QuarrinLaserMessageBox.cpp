/*
 * Builds every message box from one helper, which adds its own translated confirm button and, for
 * a question, a cancel button. Escape presses cancel when there is one and confirm otherwise.
 */
#include "QuarrinLaserMessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
bool ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool withCancel)
{
    // NoButton keeps the standard buttons out, so only the buttons added below appear.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QCoreApplication::translate("QuarrinLaserMessageBox", "确认"),
                                    QMessageBox::AcceptRole);
    if (withCancel) {
        QPushButton* cancel = box.addButton(QCoreApplication::translate("QuarrinLaserMessageBox", "取消"),
                                            QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    // For a question, Escape or closing the window counts as the cancel button, so the result is
    // false; only confirm uses this result.
    return box.clickedButton() == ok;
}
} // namespace

void QuarrinLaserMessageBox::inform(QWidget* parent, const QString& title, const QString& text)
{
    ask(parent, QMessageBox::Information, title, text, false);
}

void QuarrinLaserMessageBox::error(QWidget* parent, const QString& title, const QString& text)
{
    ask(parent, QMessageBox::Critical, title, text, false);
}

void QuarrinLaserMessageBox::warn(QWidget* parent, const QString& title, const QString& text)
{
    ask(parent, QMessageBox::Warning, title, text, false);
}

bool QuarrinLaserMessageBox::confirm(QWidget* parent, const QString& title, const QString& text)
{
    return ask(parent, QMessageBox::Question, title, text, true);
}
