/*
 * Works out, from the font in use, the width a label, spin box, combo box or text button needs.
 * Where the widget's minimum or maximum width is lower, it is raised to that width. For spin and
 * combo boxes the width is the widest candidate text, plus the line-edit margins, plus what the
 * style keeps for frame and buttons. That last part is found by asking for the edit field inside a
 * probe rectangle 1000 pixels wide. fitAll applies fit to the root and to every descendant.
 */
#include "QuarrinLaserTextFit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {
// A wide probe rectangle: what the style takes for frame, borders and buttons is its width minus the field's.
constexpr int kProbeWidth = 1000;
// A line edit keeps 2 pixels of margin on each side of its text and one for the cursor.
constexpr int kLineEditMargins = 2 * 2 + 1;

int widest(const QFontMetrics& fm, const QStringList& texts)
{
    int w = 0;
    for (const QString& t : texts) w = std::max(w, fm.horizontalAdvance(t));
    return w;
}

int labelWidth(QLabel* label)
{
    // Word-wrapped, empty or rich-text labels give 0, so fit leaves them as they are.
    if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) return 0;
    const QMargins m = label->contentsMargins();
    // Each line is measured on its own, and a negative indent counts as 0. Example: a 40-pixel
    // line, frame 1, no contents margins, margin 2 and indent -1 give 40 + 2 + 0 + 4 + 0 + 1 = 47.
    return widest(label->fontMetrics(), label->text().split(QLatin1Char('\n'))) + 2 * label->frameWidth() +
           m.left() + m.right() + 2 * label->margin() + std::max(label->indent(), 0) + 1;
}

int spinBoxWidth(QAbstractSpinBox* spin)
{
    QStringList texts;
    if (auto* d = qobject_cast<QDoubleSpinBox*>(spin)) {
        texts = QuarrinLaserTextFit::widestValueTexts(d->textFromValue(d->minimum()), d->textFromValue(d->maximum()));
        for (QString& t : texts) t = d->prefix() + t + d->suffix();
    } else if (auto* s = qobject_cast<QSpinBox*>(spin)) {
        texts = QuarrinLaserTextFit::widestValueTexts(QString::number(s->minimum()), QString::number(s->maximum()));
        for (QString& t : texts) t = s->prefix() + t + s->suffix();
    } else {
        return 0;
    }
    // The special value text is shown in place of the number at the minimum, so it is a candidate
    // too.
    if (!spin->specialValueText().isEmpty()) texts << spin->specialValueText();
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.rect = QRect(0, 0, kProbeWidth, std::max(spin->height(), spin->minimumSizeHint().height()));
    opt.frame = spin->hasFrame();
    opt.buttonSymbols = spin->buttonSymbols();
    opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
    if (spin->buttonSymbols() != QAbstractSpinBox::NoButtons)
        opt.subControls |= QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    const QRect edit = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, spin);
    const QLineEdit* line = spin->findChild<QLineEdit*>();
    const QMargins tm = line ? line->textMargins() : QMargins();
    const QFontMetrics fm = line ? line->fontMetrics() : spin->fontMetrics();
    // Example: widest text 60, text margins 0 and an edit field 960 pixels wide in the 1000-pixel
    // probe give 60 + 5 + 0 + 40 = 105.
    return widest(fm, texts) + kLineEditMargins + tm.left() + tm.right() + (kProbeWidth - edit.width());
}

int comboBoxWidth(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    if (texts.isEmpty()) return 0;
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.rect = QRect(0, 0, kProbeWidth, std::max(combo->height(), combo->minimumSizeHint().height()));
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.subControls = QStyle::SC_All;
    const QRect edit = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
    return widest(combo->fontMetrics(), texts) + kLineEditMargins + (kProbeWidth - edit.width());
}
} // namespace

QStringList QuarrinLaserTextFit::widestValueTexts(const QString& minimum, const QString& maximum)
{
    QStringList texts{minimum, maximum};
    // The maximum wins a tie. Example: bounds "-5" and "100" keep "100" and add "000" to "999".
    // Signs and points stay, since only digits are replaced. Every digit is tried because digit
    // widths can differ between fonts.
    const QString& longer = maximum.size() >= minimum.size() ? maximum : minimum;
    for (char d = '0'; d <= '9'; ++d) {
        QString t = longer;
        for (QChar& c : t)
            if (c.isDigit()) c = QLatin1Char(d);
        texts << t;
    }
    return texts;
}

int QuarrinLaserTextFit::neededWidth(QWidget* widget)
{
    // Polishing first applies the style sheet's font and margins before anything is measured.
    widget->ensurePolished();
    if (auto* label = qobject_cast<QLabel*>(widget)) return labelWidth(label);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return spinBoxWidth(spin);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return comboBoxWidth(combo);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().isEmpty() ? 0 : button->sizeHint().width();
    return 0;
}

void QuarrinLaserTextFit::fit(QWidget* widget)
{
    const int needed = neededWidth(widget);
    if (needed <= 0) return;
    if (widget->minimumWidth() < needed) widget->setMinimumWidth(needed);
    // A field whose form fixed its width (minimum equal to maximum) stays fixed, now at the needed
    // width.
    if (widget->maximumWidth() < needed) widget->setMaximumWidth(needed);
}

void QuarrinLaserTextFit::fitAll(QWidget* root)
{
    fit(root);
    // The inner line edits of spin boxes and combo boxes are sized by their owners.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
        fit(w);
    }
}
