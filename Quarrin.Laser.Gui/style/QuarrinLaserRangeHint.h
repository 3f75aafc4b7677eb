// Spin boxes refuse a key that would leave their range and put a value typed outside it back when editing
// ends, without a word. With a hint installed, either shows the allowed range in a small note under the field.
#ifndef QUARRIN_LASER_RANGE_HINT_H
#define QUARRIN_LASER_RANGE_HINT_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QAbstractSpinBox;
class QLabel;
class QWidget;

class QuarrinLaserRangeHint : public QObject {
    Q_OBJECT
public:
    // Every spin box under `root`; the range is read when the note is shown, so later range changes count.
    static void installAll(QWidget* root);
    static void install(QAbstractSpinBox* spin);
    // "允许范围 min ~ max" in the field's own number format.
    static QString rangeText(const QAbstractSpinBox* spin);
    // How long a note stays, in milliseconds (tests lengthen it).
    static void setShowTime(int ms);
    // The note on screen, null when none has been shown yet.
    static QLabel* note();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit QuarrinLaserRangeHint(QAbstractSpinBox* spin);
    void showHint();

    QAbstractSpinBox* spin;
};

#endif
