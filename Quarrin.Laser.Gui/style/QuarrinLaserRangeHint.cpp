/*
 * Shows a spin box's allowed range in a small yellow note below the box. The note appears when the
 * box's line edit refuses a key, and when Enter, Return or loss of focus comes while the text is
 * not acceptable. install makes one hint per box, as the box's child and event filter, and
 * connects the line edit's inputRejected signal to showHint. All hints share one note label, one
 * single-shot timer and one show time. Each new note therefore moves and re-texts the same label
 * and restarts its countdown.
 */
#include "QuarrinLaserRangeHint.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {
int showTimeMs = 4000;

// One note for the application: a tool tip would vanish with the release of the very key that was refused.
struct Note {
    QPointer<QLabel> label;
    QTimer timer;
};

Note& theNote()
{
    // Created on the heap and never deleted, so its QTimer is not destroyed during static
    // destruction.
    static Note* note = new Note;
    return *note;
}
} // namespace

QuarrinLaserRangeHint::QuarrinLaserRangeHint(QAbstractSpinBox* spin) : QObject(spin), spin(spin) {}

void QuarrinLaserRangeHint::installAll(QWidget* root)
{
    for (QAbstractSpinBox* spin : root->findChildren<QAbstractSpinBox*>()) install(spin);
}

void QuarrinLaserRangeHint::install(QAbstractSpinBox* spin)
{
    // A box that already has a hint as a direct child is skipped. Repeated installAll calls
    // therefore add no second filter or connection.
    if (spin->findChild<QuarrinLaserRangeHint*>(QString(), Qt::FindDirectChildrenOnly)) return;
    auto* hint = new QuarrinLaserRangeHint(spin);
    spin->installEventFilter(hint);
    if (auto* edit = spin->findChild<QLineEdit*>())
        connect(edit, &QLineEdit::inputRejected, hint, &QuarrinLaserRangeHint::showHint);
}

void QuarrinLaserRangeHint::setShowTime(int ms)
{
    showTimeMs = ms;
}

QLabel* QuarrinLaserRangeHint::note()
{
    return theNote().label;
}

QString QuarrinLaserRangeHint::rangeText(const QAbstractSpinBox* spin)
{
    QString min, max;
    if (auto* d = qobject_cast<const QDoubleSpinBox*>(spin)) {
        min = d->textFromValue(d->minimum());
        max = d->textFromValue(d->maximum());
    } else if (auto* s = qobject_cast<const QSpinBox*>(spin)) {
        min = QString::number(s->minimum());
        max = QString::number(s->maximum());
    } else {
        return QString();
    }
    // Example: a QSpinBox from -10 to 500 gives "允许范围 -10 ~ 500". Other spin box kinds get an
    // empty string, which showHint treats as nothing to show.
    return QCoreApplication::translate("QuarrinLaserRangeHint", "允许范围 %1 ~ %2").arg(min, max);
}

void QuarrinLaserRangeHint::showHint()
{
    const QString text = rangeText(spin);
    if (text.isEmpty() || !spin->isVisible()) return;
    Note& n = theNote();
    if (!n.label) {
        n.label = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        n.label->setObjectName(QStringLiteral("rangeHint"));
        n.label->setAttribute(Qt::WA_ShowWithoutActivating);
        n.label->setStyleSheet(QStringLiteral(
            "QLabel{background:#FFF4C2;color:#202020;border:1px solid #C8A200;padding:3px 6px;font-size:13px;}"));
        n.timer.setSingleShot(true);
        QObject::connect(&n.timer, &QTimer::timeout, n.label, &QLabel::hide);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, n.label, &QObject::deleteLater);
    }
    n.label->setText(text);
    n.label->adjustSize();
    n.label->move(spin->mapToGlobal(QPoint(0, spin->height() + 2)));
    n.label->show();
    n.label->raise();
    n.timer.start(showTimeMs);
}

bool QuarrinLaserRangeHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != spin) return false;
    bool ending = event->type() == QEvent::FocusOut;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        ending = key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    if (ending) {
        // Text the box would not take as it stands is about to be corrected: below the minimum, or unfinished.
        QString text = spin->text();
        int pos = 0;
        // Intermediate text counts too. With a range of 10 to 99, a lone "5" shows the range
        // before the box corrects it.
        if (spin->validate(text, pos) != QValidator::Acceptable) showHint();
    }
    // The event is never consumed, so the box still corrects its value itself.
    return false;
}
