// Style-sheet builders of the flat dark look. Each sets the sheet on the widget and returns it.
#ifndef QUARRIN_FLAT_UI_H
#define QUARRIN_FLAT_UI_H

#include <QObject>
#include <QString>

class QWidget;

// Holds only static style-sheet builders. None of them keeps any state between calls.
class QuarrinFlatUI : public QObject {
    Q_OBJECT
public:
    // The constructor only takes a parent. Every builder is static, so callers never need an
    // instance.
    explicit QuarrinFlatUI(QObject* parent = nullptr);

    // The five control builders take the enabled state as an argument beside the widget.
    static QString pushButtonStyle(QWidget* widget, const bool& enabled);
    static QString comboBoxStyle(QWidget* widget, const bool& enabled);
    static QString doubleSpinBoxStyle(QWidget* widget, const bool& enabled);
    static QString spinBoxStyle(QWidget* widget, const bool& enabled);
    static QString checkBoxStyle(QWidget* widget, const bool& enabled);
    // The menu and tool bar builders take nothing but the widget.
    static QString menuStyle(QWidget* widget);
    static QString toolBarStyle(QWidget* widget);
    // The caller supplies the handle's radius, length and thickness and all four colours. The
    // colours come as strings for the sheet text.
    static QString scrollBarStyle(QWidget* widget, const int& radius, const int& handleLength, const int& thickness,
                                  const QString& backgroundColor, const QString& handleColor,
                                  const QString& hoverColor, const QString& pressedColor);
    // The slider's height and its four colours also come from the caller.
    static QString sliderStyle(QWidget* widget, const int& sliderHeight, const QString& normalColor,
                               const QString& grooveColor, const QString& handleBorderColor,
                               const QString& handleColor);
};

#endif
