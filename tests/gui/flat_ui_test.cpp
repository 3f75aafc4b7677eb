// Style-sheet builders: the exact sheets, the sheet set on the widget, and the slider and scroll-bar arithmetic.
#include "style/QuarrinFlatUI.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

// Four test functions share no state: each one builds whatever widget it needs. sheets_data feeds
// sheets and sliderArithmetic_data feeds sliderArithmetic, while scrollBarFillsTemplatesInOrder
// runs alone. Every check compares the whole sheet text, so any change to spacing or property
// order in a builder fails the test.
class FlatUiTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a Builder closure with its exact expected sheet. The closures let one test
    // function cover builders with different signatures: some take an enabled flag, while
    // menuStyle and toolBarStyle take only the widget.
    void sheets_data();
    void sheets();
    void scrollBarFillsTemplatesInOrder();
    void sliderArithmetic_data();
    void sliderArithmetic();
};

using Builder = std::function<QString(QWidget*)>;
// Without this declaration QTest::addColumn<Builder> and QFETCH cannot store a std::function in
// the test data table, and the file does not compile.
Q_DECLARE_METATYPE(Builder)

void FlatUiTest::sheets_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QString>("expected");

    // Only the background colour differs between the two rows: #2A2A2A when enabled and #505050
    // when disabled.
    const QString button = QStringLiteral("QPushButton{font-size: 16px; font-family: SimHei; color: #BEBEBE; "
                                          "background-color: %1; text-align: center center;}");
    QTest::newRow("push button enabled") << Builder([](QWidget* w) { return QuarrinFlatUI::pushButtonStyle(w, true); })
                                         << button.arg(QStringLiteral("#2A2A2A"));
    QTest::newRow("push button disabled") << Builder([](QWidget* w) { return QuarrinFlatUI::pushButtonStyle(w, false); })
                                          << button.arg(QStringLiteral("#505050"));

    // The tail is identical for both combo rows and is appended after the head. Only the head's
    // first background changes, from #323232 to #505050, while the open state and the popup keep
    // #323232.
    const QString comboTail = QStringLiteral(
        "QComboBox:on{ background-color: #323232; font-size: 11pt; font-family:Microsoft YaHei; color: #BEBEBE;"
        "border: 0px solid gray;}"
        "QComboBox QAbstractItemView{ background-color: #323232; font-size: 11pt; font-family:Microsoft YaHei; "
        "color: #BEBEBE; selection-background-color: gray; border: 0px solid gray;}");
    const QString comboHead = QStringLiteral("QComboBox{ background-color: %1; font-size: 11pt; font-family:Microsoft "
                                             "YaHei; color: #BEBEBE; selection-background-color: gray;border: 0px "
                                             "solid gray;}");
    QTest::newRow("combo box enabled") << Builder([](QWidget* w) { return QuarrinFlatUI::comboBoxStyle(w, true); })
                                       << comboHead.arg(QStringLiteral("#323232")) + comboTail;
    QTest::newRow("combo box disabled") << Builder([](QWidget* w) { return QuarrinFlatUI::comboBoxStyle(w, false); })
                                        << comboHead.arg(QStringLiteral("#505050")) + comboTail;

    // %1 is the selector and is used three times, and %2 is the background colour. The double and
    // plain spin-box rows share this text and differ only in the class name passed for %1.
    const QString spin = QStringLiteral(
        "%1 {background-color: %2;border-left-width:5px;border-right-width:5px;font-size: 14px;font-family: 'Times "
        "New Roman';color: #BEBEBE;selection-color: black;selection-background-color:rgb(240, 240, 240);}"
        "%1::up-button{background-color: #2A2A2A;width:0px;}%1::down-button{background-color: #2A2A2A;width:0px;}");
    QTest::newRow("double spin box enabled")
        << Builder([](QWidget* w) { return QuarrinFlatUI::doubleSpinBoxStyle(w, true); })
        << spin.arg(QStringLiteral("QDoubleSpinBox"), QStringLiteral("#2A2A2A"));
    QTest::newRow("double spin box disabled")
        << Builder([](QWidget* w) { return QuarrinFlatUI::doubleSpinBoxStyle(w, false); })
        << spin.arg(QStringLiteral("QDoubleSpinBox"), QStringLiteral("#505050"));
    QTest::newRow("spin box enabled") << Builder([](QWidget* w) { return QuarrinFlatUI::spinBoxStyle(w, true); })
                                      << spin.arg(QStringLiteral("QSpinBox"), QStringLiteral("#2A2A2A"));
    QTest::newRow("spin box disabled") << Builder([](QWidget* w) { return QuarrinFlatUI::spinBoxStyle(w, false); })
                                       << spin.arg(QStringLiteral("QSpinBox"), QStringLiteral("#505050"));

    // When enabled the sheet is an empty rule. When disabled it adds the gray indicator image.
    QTest::newRow("check box enabled") << Builder([](QWidget* w) { return QuarrinFlatUI::checkBoxStyle(w, true); })
                                       << QStringLiteral("QCheckBox::indicator:unchecked{}");
    QTest::newRow("check box disabled")
        << Builder([](QWidget* w) { return QuarrinFlatUI::checkBoxStyle(w, false); })
        << QStringLiteral("QCheckBox::indicator:unchecked{image: url(:/QuarrinLaser/image/GrayColor.png) no-repeat;}");

    QTest::newRow("menu") << Builder([](QWidget* w) { return QuarrinFlatUI::menuStyle(w); })
                          << QStringLiteral("QMenu{ background-color:rgba(70,70,70,1); }"
                                            "QMenu::item{ width:120px; height:25px; font-size: 18px;font-family:SimHei; "
                                            "font-weight: bold; color: #BEBEBE; padding:4px 4px; }"
                                            "QMenu::item:selected{ background-color:rgb(180,180,180); color: "
                                            "rgb(70,70,70);}");
    QTest::newRow("tool bar") << Builder([](QWidget* w) { return QuarrinFlatUI::toolBarStyle(w); })
                              << QStringLiteral("QToolBar QToolButton{ font-size: 18px; font-family:SimHei;font-weight: "
                                                "bold; color: #BEBEBE; width:50px; height:100px;}"
                                                "QToolButton::menu-indicator { image: None;}");
}

// Every row is checked three ways. The returned string must match, the sheet must be set on the
// widget passed in, and a null widget must still return the same string. A QPushButton stands in
// for every kind, including combo and spin rows, so the builder sets the sheet whatever the
// widget's class.
void FlatUiTest::sheets()
{
    QFETCH(Builder, build);
    QFETCH(QString, expected);
    QPushButton widget;
    QCOMPARE(build(&widget), expected);
    QCOMPARE(widget.styleSheet(), expected);
    QCOMPARE(build(nullptr), expected);
}

// The four colours are all different, so two swapped arguments show up as a mismatch. The numbers
// trace as follows: 6 becomes every border-radius, 120 becomes the handle's minimum length
// (min-width when horizontal, min-height when vertical), and 12 fixes the bar's thickness (height
// when horizontal, width when vertical).
void FlatUiTest::scrollBarFillsTemplatesInOrder()
{
    QWidget widget;
    const QString sheet = QuarrinFlatUI::scrollBarStyle(&widget, 6, 120, 12, QStringLiteral("#404040"),
                                                        QStringLiteral("#111111"), QStringLiteral("#222222"),
                                                        QStringLiteral("#333333"));
    // The builder both returns the sheet and sets it on the widget it is given.
    QCOMPARE(widget.styleSheet(), sheet);
    const QString expected = QStringLiteral(
        "QScrollBar:horizontal{background:#404040;padding:0px;border-radius:6px;min-height:12px;max-height:12px;}"
        "QScrollBar::handle:horizontal{background:#111111;min-width:120px;border-radius:6px;}"
        "QScrollBar::handle:horizontal:hover{background:#222222;}"
        "QScrollBar::handle:horizontal:pressed{background:#333333;}"
        "QScrollBar::add-page:horizontal{background:none;}QScrollBar::sub-page:horizontal{background:none;}"
        "QScrollBar::add-line:horizontal{background:none;}QScrollBar::sub-line:horizontal{background:none;}"
        "QScrollBar:vertical{background:#404040;padding:0px;border-radius:6px;min-width:12px;max-width:12px;}"
        "QScrollBar::handle:vertical{background:#111111;min-height:120px;border-radius:6px;}"
        "QScrollBar::handle:vertical:hover{background:#222222;}"
        "QScrollBar::handle:vertical:pressed{background:#333333;}"
        "QScrollBar::add-page:vertical{background:none;}QScrollBar::sub-page:vertical{background:none;}"
        "QScrollBar::add-line:vertical{background:none;}QScrollBar::sub-line:vertical{background:none;}");
    QCOMPARE(sheet, expected);
}

// Expected sheets are built by hand from the formula below. Each row states h and the derived
// values, so a row documents its own arithmetic with integer division.
void FlatUiTest::sliderArithmetic_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("expected");
    // r = h / 2, s = h * 3 / 2 + h / 5, handle radius s / 2, overhang s / 4, vertical handle s + 1.
    const QString tmpl = QStringLiteral(
        "QSlider::horizontal{min-height:%1px;}"
        "QSlider::groove:horizontal{background:#N;height:%2px;border-radius:%3px;}"
        "QSlider::add-page:horizontal{background:#N;height:%2px;border-radius:%3px;}"
        "QSlider::sub-page:horizontal{background:#G;height:%2px;border-radius:%3px;}"
        "QSlider::handle:horizontal{width:%4px;margin-top:-%5px;margin-bottom:-%5px;border-radius:%6px;"
        "background:qradialgradient(spread:pad,cx:0.5,cy:0.5,radius:0.5,fx:0.5,fy:0.5,stop:0.6 #H,stop:0.8 #B);}"
        "QSlider::vertical{min-width:%1px;}"
        "QSlider::groove:vertical{background:#N;width:%2px;border-radius:%3px;}"
        "QSlider::add-page:vertical{background:#G;width:%2px;border-radius:%3px;}"
        "QSlider::sub-page:vertical{background:#N;width:%2px;border-radius:%3px;}"
        "QSlider::handle:vertical{height:%7px;margin-left:-%5px;margin-right:-%5px;border-radius:%6px;"
        "background:qradialgradient(spread:pad,cx:0.5,cy:0.5,radius:0.5,fx:0.5,fy:0.5,stop:0.6 #H,stop:0.8 #B);}");
    // Each chained arg fills the lowest remaining placeholder, so the calls must stay in %1..%7
    // order. The mapping is: %1 = 2h minimum thickness, %2 = h groove, %3 = r, %4 = s handle
    // width, %5 = overhang, %6 = handle radius, %7 = s + 1 vertical handle height.
    auto row = [&](int h, int r, int s, int radius, int overhang) {
        QTest::addRow("height %d", h) << h
                                      << tmpl.arg(2 * h).arg(h).arg(r).arg(s).arg(overhang).arg(radius).arg(s + 1);
    };
    // For h = 8: r = 4 and s = 24/2 + 8/5 = 12 + 1 = 13. The radius is 13/2 = 6, the overhang is
    // 13/4 = 3 and the vertical handle is 14.
    row(8, 4, 13, 6, 3);
    // For h = 5: r = 2 and s = 15/2 + 1 = 7 + 1 = 8. The radius is 4 and the overhang is 2, with
    // truncation dropping the half from 15/2.
    row(5, 2, 8, 4, 2);
    // The edge case h = 1 gives r = 0 and s = 3/2 + 1/5 = 1 + 0 = 1. Radius and overhang are 0 and
    // the vertical handle is 2.
    row(1, 0, 1, 0, 0);
    // For h = 10: r = 5 and s = 15 + 2 = 17. The radius is 8 and the overhang is 4.
    row(10, 5, 17, 8, 4);
}

// The marker colours show where each argument lands. #G fills the horizontal sub-page but the
// vertical add-page, and the handle gradient puts #H at stop 0.6 before #B, although #B is passed
// first.
void FlatUiTest::sliderArithmetic()
{
    QFETCH(int, height);
    QFETCH(QString, expected);
    QWidget widget;
    const QString sheet = QuarrinFlatUI::sliderStyle(&widget, height, QStringLiteral("#N"), QStringLiteral("#G"),
                                                     QStringLiteral("#B"), QStringLiteral("#H"));
    QCOMPARE(sheet, expected);
    QCOMPARE(widget.styleSheet(), expected);
}

// QTEST_MAIN creates a QApplication, which the widgets built in these tests require.
QTEST_MAIN(FlatUiTest)
#include "flat_ui_test.moc"
