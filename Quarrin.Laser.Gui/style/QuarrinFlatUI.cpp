/*
 * Builds Qt style-sheet text for the application's dark, flat look and can apply it to a widget.
 * Each builder puts its rules in a list and passes them to the local apply helper. The helper
 * joins the rules, sets the result on the widget when one is given, and always returns the text,
 * so a caller can pass null just to get the sheet. The enabled flag picks the background colour,
 * and the scroll-bar and slider builders derive their sizes from the numbers passed in.
 * setStyleSheet replaces a widget's whole sheet, so when two builders are applied to one widget,
 * only the last one stays.
 */
#include "QuarrinFlatUI.h"

#include <QStringList>
#include <QWidget>

namespace {
QString apply(QWidget* widget, const QStringList& rules)
{
    // The rules are joined with no separator. Every rule ends in a closing brace, so the joined
    // text is still a valid sheet.
    const QString sheet = rules.join(QString());
    // A null widget is allowed: nothing is set, and the text is still returned.
    if (widget) widget->setStyleSheet(sheet);
    return sheet;
}

QString background(const bool& enabled)
{
    // For example, an enabled control gets the darker #2A2A2A and a disabled one gets #505050.
    return enabled ? QStringLiteral("#2A2A2A") : QStringLiteral("#505050");
}
} // namespace

// Holds no state. The parent only sets the QObject ownership.
QuarrinFlatUI::QuarrinFlatUI(QObject* parent) : QObject(parent) {}

QString QuarrinFlatUI::pushButtonStyle(QWidget* widget, const bool& enabled)
{
    // The %1 takes the colour from background(), so disabled buttons get a lighter gray.
    return apply(widget, {QStringLiteral("QPushButton{font-size: 16px; font-family: SimHei; color: #BEBEBE; "
                                         "background-color: %1; text-align: center center;}")
                              .arg(background(enabled))});
}

QString QuarrinFlatUI::comboBoxStyle(QWidget* widget, const bool& enabled)
{
    // Unlike background(), an enabled combo box uses #323232. The open state and the popup list
    // are always #323232, whatever the flag.
    const QString first = enabled ? QStringLiteral("#323232") : QStringLiteral("#505050");
    return apply(widget,
                 {QStringLiteral("QComboBox{ background-color: %1; font-size: 11pt; font-family:Microsoft YaHei; "
                                 "color: #BEBEBE; selection-background-color: gray;border: 0px solid gray;}")
                      .arg(first),
                  QStringLiteral("QComboBox:on{ background-color: #323232; font-size: 11pt; font-family:Microsoft "
                                 "YaHei; color: #BEBEBE;border: 0px solid gray;}"),
                  QStringLiteral("QComboBox QAbstractItemView{ background-color: #323232; font-size: 11pt; "
                                 "font-family:Microsoft YaHei; color: #BEBEBE; selection-background-color: gray; "
                                 "border: 0px solid gray;}")});
}

QString QuarrinFlatUI::doubleSpinBoxStyle(QWidget* widget, const bool& enabled)
{
    // Zero-width up and down buttons hide the arrows, leaving only the text field. The two border
    // widths give 5px of side padding.
    return apply(widget,
                 {QStringLiteral("QDoubleSpinBox {background-color: %1;border-left-width:5px;border-right-width:5px;"
                                 "font-size: 14px;font-family: 'Times New Roman';color: #BEBEBE;selection-color: "
                                 "black;selection-background-color:rgb(240, 240, 240);}")
                      .arg(background(enabled)),
                  QStringLiteral("QDoubleSpinBox::up-button{background-color: #2A2A2A;width:0px;}"),
                  QStringLiteral("QDoubleSpinBox::down-button{background-color: #2A2A2A;width:0px;}")});
}

QString QuarrinFlatUI::spinBoxStyle(QWidget* widget, const bool& enabled)
{
    // The same rules as the double spin box, with the QSpinBox selectors.
    return apply(widget,
                 {QStringLiteral("QSpinBox {background-color: %1;border-left-width:5px;border-right-width:5px;"
                                 "font-size: 14px;font-family: 'Times New Roman';color: #BEBEBE;selection-color: "
                                 "black;selection-background-color:rgb(240, 240, 240);}")
                      .arg(background(enabled)),
                  QStringLiteral("QSpinBox::up-button{background-color: #2A2A2A;width:0px;}"),
                  QStringLiteral("QSpinBox::down-button{background-color: #2A2A2A;width:0px;}")});
}

QString QuarrinFlatUI::checkBoxStyle(QWidget* widget, const bool& enabled)
{
    // When enabled, the empty rule keeps the default unchecked indicator. When disabled, the
    // unchecked box shows the gray image from the resources, and the checked indicator is left to
    // the default.
    return apply(widget, {enabled ? QStringLiteral("QCheckBox::indicator:unchecked{}")
                                  : QStringLiteral("QCheckBox::indicator:unchecked{image: "
                                                   "url(:/QuarrinLaser/image/GrayColor.png) no-repeat;}")});
}

QString QuarrinFlatUI::menuStyle(QWidget* widget)
{
    return apply(widget, {QStringLiteral("QMenu{ background-color:rgba(70,70,70,1); }"),
                          QStringLiteral("QMenu::item{ width:120px; height:25px; font-size: 18px;font-family:SimHei; "
                                         "font-weight: bold; color: #BEBEBE; padding:4px 4px; }"),
                          QStringLiteral("QMenu::item:selected{ background-color:rgb(180,180,180); color: "
                                         "rgb(70,70,70);}")});
}

QString QuarrinFlatUI::toolBarStyle(QWidget* widget)
{
    // Setting image to None hides the drop-down arrow of tool buttons that carry a menu.
    return apply(widget, {QStringLiteral("QToolBar QToolButton{ font-size: 18px; font-family:SimHei;font-weight: "
                                         "bold; color: #BEBEBE; width:50px; height:100px;}"),
                          QStringLiteral("QToolButton::menu-indicator { image: None;}")});
}

QString QuarrinFlatUI::scrollBarStyle(QWidget* widget, const int& radius, const int& handleLength,
                                      const int& thickness, const QString& backgroundColor,
                                      const QString& handleColor, const QString& hoverColor,
                                      const QString& pressedColor)
{
    QStringList rules;
    // The padding is fixed at 0. QString::arg fills every %4 with the thickness, and equal
    // min-height and max-height fix the bar's height: thickness 8 gives
    // min-height:8px;max-height:8px.
    rules << QStringLiteral("QScrollBar:horizontal{background:%1;padding:%2px;border-radius:%3px;min-height:%4px;"
                            "max-height:%4px;}")
                 .arg(backgroundColor)
                 .arg(0)
                 .arg(radius)
                 .arg(thickness);
    // The handle's min-width is the shortest the handle can get along the bar, whatever the range.
    rules << QStringLiteral("QScrollBar::handle:horizontal{background:%1;min-width:%2px;border-radius:%3px;}")
                 .arg(handleColor)
                 .arg(handleLength)
                 .arg(radius);
    rules << QStringLiteral("QScrollBar::handle:horizontal:hover{background:%1;}").arg(hoverColor);
    rules << QStringLiteral("QScrollBar::handle:horizontal:pressed{background:%1;}").arg(pressedColor);
    // The pages and arrow lines get no background, so only the track colour and the handle show.
    rules << QStringLiteral("QScrollBar::add-page:horizontal{background:none;}")
          << QStringLiteral("QScrollBar::sub-page:horizontal{background:none;}")
          << QStringLiteral("QScrollBar::add-line:horizontal{background:none;}")
          << QStringLiteral("QScrollBar::sub-line:horizontal{background:none;}");
    // The vertical bar mirrors the horizontal one, with width in place of height.
    rules << QStringLiteral("QScrollBar:vertical{background:%1;padding:%2px;border-radius:%3px;min-width:%4px;"
                            "max-width:%4px;}")
                 .arg(backgroundColor)
                 .arg(0)
                 .arg(radius)
                 .arg(thickness);
    rules << QStringLiteral("QScrollBar::handle:vertical{background:%1;min-height:%2px;border-radius:%3px;}")
                 .arg(handleColor)
                 .arg(handleLength)
                 .arg(radius);
    rules << QStringLiteral("QScrollBar::handle:vertical:hover{background:%1;}").arg(hoverColor);
    rules << QStringLiteral("QScrollBar::handle:vertical:pressed{background:%1;}").arg(pressedColor);
    rules << QStringLiteral("QScrollBar::add-page:vertical{background:none;}")
          << QStringLiteral("QScrollBar::sub-page:vertical{background:none;}")
          << QStringLiteral("QScrollBar::add-line:vertical{background:none;}")
          << QStringLiteral("QScrollBar::sub-line:vertical{background:none;}");
    return apply(widget, rules);
}

QString QuarrinFlatUI::sliderStyle(QWidget* widget, const int& sliderHeight, const QString& normalColor,
                                   const QString& grooveColor, const QString& handleBorderColor,
                                   const QString& handleColor)
{
    // For example, sliderHeight 10 gives, with integer division, grooveRadius 5, handleSize
    // 15+2=17, handleRadius 8 and overhang 4.
    const int grooveRadius = sliderHeight / 2;
    const int handleSize = sliderHeight * 3 / 2 + sliderHeight / 5;
    const int handleRadius = handleSize / 2;
    const int overhang = handleSize / 4;

    QStringList rules;
    // The widget is made twice the groove's height, so the handle that reaches past the groove
    // still has room.
    rules << QStringLiteral("QSlider::horizontal{min-height:%1px;}").arg(sliderHeight * 2);
    rules << QStringLiteral("QSlider::groove:horizontal{background:%1;height:%2px;border-radius:%3px;}")
                 .arg(normalColor)
                 .arg(sliderHeight)
                 .arg(grooveRadius);
    rules << QStringLiteral("QSlider::add-page:horizontal{background:%1;height:%2px;border-radius:%3px;}")
                 .arg(normalColor)
                 .arg(sliderHeight)
                 .arg(grooveRadius);
    // In the horizontal slider, the sub-page takes the groove colour and the add-page takes the
    // normal colour. The vertical rules below swap the two.
    rules << QStringLiteral("QSlider::sub-page:horizontal{background:%1;height:%2px;border-radius:%3px;}")
                 .arg(grooveColor)
                 .arg(sliderHeight)
                 .arg(grooveRadius);
    // QString::arg fills the lowest-numbered placeholder first, so the five args fill %1 to %5 in
    // order. The negative margins push the handle past the groove by the overhang on each side.
    // The gradient paints handleColor inside 0.6 and the border colour at 0.8, giving a ringed
    // disc.
    rules << QStringLiteral("QSlider::handle:horizontal{width:%3px;margin-top:-%4px;margin-bottom:-%4px;"
                            "border-radius:%5px;background:qradialgradient(spread:pad,cx:0.5,cy:0.5,radius:0.5,"
                            "fx:0.5,fy:0.5,stop:0.6 %1,stop:0.8 %2);}")
                 .arg(handleColor)
                 .arg(handleBorderColor)
                 .arg(handleSize)
                 .arg(overhang)
                 .arg(handleRadius);
    rules << QStringLiteral("QSlider::vertical{min-width:%1px;}").arg(sliderHeight * 2);
    rules << QStringLiteral("QSlider::groove:vertical{background:%1;width:%2px;border-radius:%3px;}")
                 .arg(normalColor)
                 .arg(sliderHeight)
                 .arg(grooveRadius);
    rules << QStringLiteral("QSlider::add-page:vertical{background:%1;width:%2px;border-radius:%3px;}")
                 .arg(grooveColor)
                 .arg(sliderHeight)
                 .arg(grooveRadius);
    rules << QStringLiteral("QSlider::sub-page:vertical{background:%1;width:%2px;border-radius:%3px;}")
                 .arg(normalColor)
                 .arg(sliderHeight)
                 .arg(grooveRadius);
    // The vertical handle is one pixel taller than the horizontal handle is wide: 18 for
    // sliderHeight 10.
    rules << QStringLiteral("QSlider::handle:vertical{height:%3px;margin-left:-%4px;margin-right:-%4px;"
                            "border-radius:%5px;background:qradialgradient(spread:pad,cx:0.5,cy:0.5,radius:0.5,"
                            "fx:0.5,fy:0.5,stop:0.6 %1,stop:0.8 %2);}")
                 .arg(handleColor)
                 .arg(handleBorderColor)
                 .arg(handleSize + 1)
                 .arg(overhang)
                 .arg(handleRadius);
    return apply(widget, rules);
}
