// Answers the application's modal message boxes while a test step runs: each box is recorded (title, text,
// button texts, and the contrast of its text as drawn) and the button with the chosen text is pressed, so the
// step returns instead of waiting for an operator. Boxes whose text an operator could hardly read are kept for
// the whole run (unreadableBoxes), whichever answerer saw them.
#ifndef QUARRIN_TESTS_GUI_MESSAGE_BOX_ANSWERER_H
#define QUARRIN_TESTS_GUI_MESSAGE_BOX_ANSWERER_H

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>

class MessageBoxAnswerer : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QStringList buttons;
        QPointer<QWidget> parent;
        double contrast = 0.0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    // Least contrast ratio of text against its background that reads well (WCAG AA for normal text).
    static constexpr double kReadable = 4.5;

    static double luminance(const QColor& c)
    {
        auto channel = [](double v) {
            v /= 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    }
    static double contrastRatio(const QColor& a, const QColor& b)
    {
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    // The box's text as drawn: the most frequent colour of the text's area is its background, the colour that
    // stands out most from it is the text.
    static double textContrast(QMessageBox* box)
    {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || label->text().isEmpty()) return 0.0;
        return imageContrast(box->grab(label->geometry()).toImage());
    }
    // Text in a picture: the most frequent colour is the background, the colour that stands out most is the text.
    static double imageContrast(const QImage& picture)
    {
        const QImage image = picture.convertToFormat(QImage::Format_RGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
        if (counts.isEmpty()) return 0.0;
        QRgb background = counts.begin().key();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it.value() > counts.value(background)) background = it.key();
        double best = 1.0;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
        return best;
    }
    static QStringList& unreadableBoxes()
    {
        static QStringList boxes;
        return boxes;
    }
    // The unreadable boxes seen since the last call.
    static QStringList takeUnreadableBoxes()
    {
        const QStringList boxes = unreadableBoxes();
        unreadableBoxes().clear();
        return boxes;
    }

    explicit MessageBoxAnswerer(const QString& answer = QStringLiteral("确认")) : answer_(answer)
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
        timer_.start();
        // A progress notice may open and close between two polls: every box is noted as it is shown.
        qApp->installEventFilter(this);
    }

    void setAnswer(const QString& answer) { answer_ = answer; }
    const QList<Box>& boxes() const { return boxes_; }
    QStringList texts() const
    {
        QStringList t;
        for (const Box& b : boxes_) t << b.text;
        return t;
    }
    // Whether a box whose text starts with this was shown, answered or not.
    bool sawBox(const QString& start) const
    {
        for (const QString& t : shown_ + texts())
            if (t.startsWith(start)) return true;
        return false;
    }
    // The icon of the newest box whose text starts with this; NoIcon when none was answered.
    QMessageBox::Icon iconOf(const QString& start) const
    {
        for (int i = boxes_.size() - 1; i >= 0; --i)
            if (boxes_[i].text.startsWith(start)) return boxes_[i].icon;
        return QMessageBox::NoIcon;
    }
    void clear()
    {
        boxes_.clear();
        shown_.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) shown_ << box->text();
        return false;
    }

private:
    void poll()
    {
        // A box without a button to press (a progress notice) is recorded once and left to the application.
        for (int i = leftAlone_.size() - 1; i >= 0; --i)
            if (!leftAlone_[i] || !leftAlone_[i]->isVisible()) leftAlone_.removeAt(i);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || leftAlone_.contains(box)) continue;
            Box seen{box->windowTitle(), box->text(), {}, box->parentWidget(), textContrast(box), box->icon()};
            if (seen.contrast < kReadable)
                unreadableBoxes() << QStringLiteral("%1 (%2:1)").arg(seen.text).arg(seen.contrast, 0, 'f', 2);
            QAbstractButton* press = nullptr;
            bool anyButton = false;
            for (QAbstractButton* b : box->buttons()) {
                seen.buttons << b->text();
                anyButton = anyButton || !b->isHidden();
                if (b->text() == answer_) press = b;
            }
            boxes_ << seen;
            if (press) press->click();
            else if (anyButton) box->reject();
            else leftAlone_ << box;
            return;
        }
    }

    QString answer_;
    QTimer timer_;
    QList<Box> boxes_;
    QStringList shown_;
    QList<QPointer<QMessageBox>> leftAlone_;
};

#endif
