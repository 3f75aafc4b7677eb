// Answers the application's modal message boxes while a test step runs: each box is recorded (title, text,
// button texts) and the button with the chosen text is pressed, so the step returns instead of waiting for an
// operator.
#ifndef QUARRIN_TESTS_GUI_MESSAGE_BOX_ANSWERER_H
#define QUARRIN_TESTS_GUI_MESSAGE_BOX_ANSWERER_H

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class MessageBoxAnswerer : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QStringList buttons;
        QPointer<QWidget> parent;
    };

    explicit MessageBoxAnswerer(const QString& answer = QStringLiteral("确认")) : answer_(answer)
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
        timer_.start();
    }

    void setAnswer(const QString& answer) { answer_ = answer; }
    const QList<Box>& boxes() const { return boxes_; }
    QStringList texts() const
    {
        QStringList t;
        for (const Box& b : boxes_) t << b.text;
        return t;
    }
    void clear() { boxes_.clear(); }

private:
    void poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            Box seen{box->windowTitle(), box->text(), {}, box->parentWidget()};
            QAbstractButton* press = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                seen.buttons << b->text();
                if (b->text() == answer_) press = b;
            }
            boxes_ << seen;
            if (press) press->click();
            else box->reject();
            return;
        }
    }

    QString answer_;
    QTimer timer_;
    QList<Box> boxes_;
};

#endif
