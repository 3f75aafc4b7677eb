// Widths from the font in use. The forms give their fields pixel widths chosen for the fonts of another system;
// here a field keeps its form width where that suffices and is widened where its text, or the widest value its
// range allows, would be cut.
#ifndef QUARRIN_LASER_TEXT_FIT_H
#define QUARRIN_LASER_TEXT_FIT_H

#include <QStringList>

class QWidget;

class QuarrinLaserTextFit {
public:
    // Every label, spin box, combo box and button under `root`, and `root` itself.
    static void fitAll(QWidget* root);
    // One widget; never narrows it.
    static void fit(QWidget* widget);
    // Width the widget needs to show its text whole (labels, buttons), its widest value (spin boxes) or its
    // widest item (combo boxes); 0 for anything else.
    static int neededWidth(QWidget* widget);
    // Texts as wide as the widest value of a range can be: the bounds and the longer bound in every digit.
    static QStringList widestValueTexts(const QString& minimum, const QString& maximum);
};

#endif
