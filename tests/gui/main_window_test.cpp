// The application started on the simulated sensors under a real X display: the window, its device table,
// start state, overlay texts, the object names the handlers bind to, the couplings of the parameter panel,
// Chinese text rendering, the frameless resize, and a screenshot in the test output folder.
#include "mainwindow/QuarrinLaserMainWindow.h"
#include "app/QuarrinLaserStartup.h"
#include "sim_state_folder.h"
#include "style/QuarrinLaserRangeHint.h"

#include "CameraApi.h"
#include "QuarrinLaserDefine.h"

#include "CustomplotWidget.h"
#include "LogTableWidget.h"
#include "VtkWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplashScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBox>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

// QtTest runs these slots in the order they are declared, all against the one window built in
// initTestCase. Slots that change widgets put them back, so later slots still see the start state.
// screenshot and newestFailureStaysInSight depend on that.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every test slot. If it fails, QtTest skips all the slots that follow.
    void initTestCase();
    void cleanupTestCase();
    void windowSizeAndFrame();
    void deviceTableListsSimulatedSensors();
    void overlayTexts();
    void startState();
    void disabledActionButtonsLookDisabled();
    void objectNames_data();
    void objectNames();
    void toolBoxIconFollowsCurrentItem();
    void scaledSpinBoxSliderCoupling();
    void integerSpinBoxSliderCoupling();
    void messagesFromWorkerThreads();
    void everyResultCodeHasItsText();
    void newestFailureStaysInSight();
    void typedValueOutsideRangeShowsRange_data();
    void typedValueOutsideRangeShowsRange();
    void chineseTextHasAFont();
    void temperatureShowsDegreeSign();
    void bordersResizeTheWindow();
    void screenshot();
    void splashStaysForItsTime();

private:
    // Searches the window's whole child tree by object name. On a miss it logs the name and
    // returns null, so the warning tells which widget the failing check was looking for.
    template <typename T> T* find(const char* name)
    {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qWarning("no %s", name);
        return w;
    }

    // Simulated sensor state, open for the whole run and closed last in cleanupTestCase.
    SimStateFolder state;
    // Built in initTestCase and destroyed in cleanupTestCase, before the state folder is closed.
    std::unique_ptr<QuarrinLaserMainWindow> window;
};

void MainWindowTest::initTestCase()
{
    // The state folder is opened before the window exists, so the window is created with the
    // simulated sensors already in place.
    QVERIFY(state.open("gui-main-window"));
    window = std::make_unique<QuarrinLaserMainWindow>(nullptr);
    // windowSizeAndFrame only checks that this icon is not null.
    window->setWindowIcon(QIcon(QStringLiteral(":/QuarrinLaser/image/QN2.ico")));
    window->move(20, 20);
    window->show();
    // Waits until the X server has mapped and exposed the window. Later grabs and synthetic mouse
    // events then act on a painted window.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void MainWindowTest::cleanupTestCase()
{
    // Teardown runs in the reverse order of initTestCase: the window goes first, then the state
    // folder.
    window.reset();
    state.close();
}

void MainWindowTest::windowSizeAndFrame()
{
    // Size equals minimum size, so the window starts at its smallest allowed size.
    // bordersResizeTheWindow relies on this when it checks that a shrink stops at 1450.
    QCOMPARE(window->size(), QSize(1450, 840));
    QCOMPARE(window->minimumSize(), QSize(1450, 840));
    // With no system frame, the edges are resized through the window's own hitTest, which
    // bordersResizeTheWindow drives.
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->objectName(), QStringLiteral("QuarrinLaserMainWindowClass"));
    QCOMPARE(window->windowTitle(), QStringLiteral("QuarrinLaserMainWindow"));
    QVERIFY(!window->windowIcon().isNull());
}

void MainWindowTest::deviceTableListsSimulatedSensors()
{
    auto* table = find<QTableWidget>("tableWidget");
    QVERIFY(table);
    // The table is filled by the window's polling, not at construction. The row count is therefore
    // retried for up to 3000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 3000);
    QStringList names;
    // For each row, column 0 holds the serial, column 1 an address that is only checked to be
    // non-empty, and column 2 the unconnected status text. Each row must be 24 px high.
    for (int row = 0; row < 3; ++row) {
        names << table->item(row, 0)->text();
        QVERIFY(!table->item(row, 1)->text().isEmpty());
        QCOMPARE(table->item(row, 2)->text(), QStringLiteral("未连接"));
        QCOMPARE(table->rowHeight(row), 24);
    }
    // The names are sorted before comparing, so the order in which the poll fills the rows does
    // not matter.
    names.sort();
    QCOMPARE(names, QStringList({"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"}));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("设备编号"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("IP地址"));
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("设备状态"));

    // A sensor plugged in shows up at the next poll.
    SimCameraDeviceSpec spec{};
    // spec{} zero-fills the struct and strncpy writes at most size-1 bytes, so the last byte stays
    // zero and the name is always terminated.
    std::strncpy(spec.friendlyName, "R07A1XK0002", sizeof spec.friendlyName - 1);
    // The simulator returns 0 on success. The test makes no call to the window, so only the
    // window's own polling can add the fourth row.
    QCOMPARE(SimCameraAddDevice(&spec), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 4, 3000);
    // Removing the sensor brings the table back to 3 rows, which screenshot waits for again.
    QCOMPARE(SimCameraRemoveDevice("R07A1XK0002"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 3000);
}

void MainWindowTest::overlayTexts()
{
    auto* plot = find<CustomplotWidget>("customplotWidget_live");
    auto* view = find<VtkWidget>("vtkWidget");
    QVERIFY(plot && view);
    // Before any frame arrives, overlay slot 0 shows zero FPS and slot 1 shows zero temperature,
    // both in white.
    QCOMPARE(plot->text(0), QStringLiteral("FPS: 0"));
    QCOMPARE(plot->text(1), QStringLiteral("Temperature: 0.0 ℃"));
    QCOMPARE(plot->textColor(0), QColor(255, 255, 255));
    // The point-count overlay starts at zero; messagesFromWorkerThreads and screenshot check that
    // it changes after clouds are shown.
    QCOMPARE(view->text(0), QStringLiteral("Points Number:0"));
    QVERIFY(view->switchButtonsVisible());
}

// An action button's image is the same in both states; what the operator sees must still tell them apart.
void MainWindowTest::disabledActionButtonsLookDisabled()
{
    // Each button is grabbed while enabled and again while disabled. Its original state is
    // restored before the comparison, so a failing button does not leave the panel changed for
    // later slots.
    for (const char* name : {"pushButton_Connect", "pushButton_Single", "pushButton_GraySave"}) {
        auto* b = find<QPushButton>(name);
        const bool was = b->isEnabled();
        // The grab area is in window coordinates because the window is grabbed, so the button is
        // captured with the background its parents paint.
        const QRect area(b->mapTo(window.get(), QPoint(0, 0)), b->size());
        b->setEnabled(true);
        const QImage enabled = window->grab(area).toImage();
        b->setEnabled(false);
        const QImage disabled = window->grab(area).toImage();
        b->setEnabled(was);
        // QImage compares pixel by pixel. Equal images mean the disabled button cannot be told
        // apart from the enabled one.
        QVERIFY2(enabled != disabled, name);
    }
}

void MainWindowTest::startState()
{
    // Before a sensor is connected, only Connect is usable. Every acquisition and save button
    // starts disabled.
    QVERIFY(find<QPushButton>("pushButton_Connect")->isEnabled());
    for (const char* name : {"pushButton_Video", "pushButton_Single", "pushButton_Continue", "pushButton_PointSave",
                             "pushButton_GraySave"})
        QVERIFY2(!find<QPushButton>(name)->isEnabled(), name);
    // The Connect button's picture comes from its style sheet. The NotConnect image marks the
    // unconnected state.
    QVERIFY(find<QPushButton>("pushButton_Connect")->styleSheet().contains(QStringLiteral("NotConnect.png")));
    QCOMPARE(find<QToolBox>("toolBox_func")->currentIndex(), 0);
    QCOMPARE(find<QTabWidget>("tabWidget_view")->currentIndex(), 0);
    // Soft trigger is selected at start. menus_test's cleanup puts it back the same way after each
    // step.
    QVERIFY(find<QRadioButton>("radioButton_soft")->isChecked());
    QVERIFY(!find<QRadioButton>("radioButton_external")->isChecked());

    // Model 0's ranges until a sensor is connected.
    QCOMPARE(find<QSpinBox>("spinBox_MAX")->maximum(), 1200);
    // The spin box, its slider and the two Z labels all carry 1200, the model-0 upper bound.
    QCOMPARE(find<QSpinBox>("spinBox_MAX")->value(), 1200);
    QCOMPARE(find<QSlider>("horizontalSlider_MAX")->value(), 1200);
    QCOMPARE(find<QSpinBox>("spinBox_MIN")->minimum(), 100);
    QCOMPARE(find<QLabel>("label_4")->text(), QStringLiteral("1200"));
    QCOMPARE(find<QLabel>("label_MAX")->text(), QStringLiteral("1200"));
    QCOMPARE(find<QLabel>("label_MIN")->text(), QStringLiteral("100"));
    QCOMPARE(find<QLabel>("label_52")->text(), QStringLiteral("0"));
    QCOMPARE(find<QLabel>("label_80")->text(), QStringLiteral("2"));
    QCOMPARE(find<QLabel>("label_54")->text(), QStringLiteral("2.0"));
    QCOMPARE(find<QLabel>("label_48")->text(), QStringLiteral("0.1"));
    // The downsampling spin range 0..2.0 maps to the slider range 0..200, a factor of 100.
    // scaledSpinBoxSliderCoupling checks the same factor with 1.3 → 130.
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_DownsamplingPara")->maximum(), 2.0);
    QCOMPARE(find<QSlider>("horizontalSlider_DownsamplingPara")->maximum(), 200);

    // The filter-window row is hidden while "no filter" is chosen; the record row keeps its form texts.
    for (const char* name : {"label_56", "spinBox_FilterWinSize", "label_57", "horizontalSlider_FilterWinSize",
                             "label_62"})
        QVERIFY2(find<QWidget>(name)->isHidden(), name);
    // The record combo has three modes, starting at index 0. Its parameter label and unit change
    // with the mode.
    auto* record = find<QComboBox>("comboBox_Record");
    QCOMPARE(record->count(), 3);
    QCOMPARE(record->itemText(2), QStringLiteral("以移动速度"));
    QCOMPARE(record->currentIndex(), 0);
    auto* filter = find<QComboBox>("comboBox_Filter");
    QCOMPARE(filter->count(), 3);
    QCOMPARE(filter->itemText(1), QStringLiteral("滤波1"));
    QCOMPARE(find<QLabel>("label_60")->text(), QStringLiteral("移动速度"));
    QCOMPARE(find<QLabel>("label_70")->text(), QStringLiteral("mm/s"));
    // 10.0 is the default record parameter. The reset in menus_test expects the same value back.
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_recordPara")->value(), 10.0);
    for (const char* name : {"checkBox_HDR", "checkBox_Spread", "checkBox_Arc", "checkBox_Downsampling"})
        QVERIFY2(!find<QCheckBox>(name)->isChecked(), name);

    // Choosing a filter shows its window row with the window last enabled.
    filter->setCurrentIndex(2);
    QVERIFY(!find<QWidget>("spinBox_FilterWinSize")->isHidden());
    QCOMPARE(find<QSpinBox>("spinBox_FilterWinSize")->value(), 2);
    // Going back to index 0 hides the row again and leaves the combo at its start index for later
    // slots.
    filter->setCurrentIndex(0);
    QVERIFY(find<QWidget>("spinBox_FilterWinSize")->isHidden());
    // Mode 1 turns the parameter from a speed in mm/s into a distance in mm. The combo is then put
    // back to mode 0.
    record->setCurrentIndex(1);
    QCOMPARE(find<QLabel>("label_60")->text(), QStringLiteral("固定距离"));
    QCOMPARE(find<QLabel>("label_70")->text(), QStringLiteral("mm"));
    record->setCurrentIndex(0);
}

// Each data row pairs an object name with the class that object must inherit. The row tag is the
// name itself.
void MainWindowTest::objectNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    const char* const names[][2] = {
        {"centralWidget", "QWidget"}, {"widget", "QWidget"}, {"label_Logo", "QLabel"},
        {"widget_menu", "QWidget"}, {"toolBox_func", "QuarrinCustomToolBox"},
        {"tableWidget_Message", "LogTableWidget"}, {"tabWidget_view", "QTabWidget"}, {"tab_1", "QWidget"},
        {"tab_2", "QWidget"}, {"customplotWidget_live", "CustomplotWidget"}, {"vtkWidget", "VtkWidget"},
        {"label_14", "QLabel"}, {"pushButton_Connect", "QPushButton"}, {"pushButton_Video", "QPushButton"},
        {"pushButton_Single", "QPushButton"}, {"pushButton_Continue", "QPushButton"},
        {"pushButton_PointSave", "QPushButton"}, {"pushButton_GraySave", "QPushButton"}, {"page_1", "QWidget"},
        {"page_2", "QWidget"}, {"page_3", "QWidget"}, {"page", "QWidget"}, {"page_4", "QWidget"},
        {"tableWidget", "QTableWidget"}, {"scrollArea_4", "QScrollArea"}, {"scrollArea_2", "QScrollArea"},
        {"scrollArea_5", "QScrollArea"}, {"scrollArea_6", "QScrollArea"}, {"radioButton_soft", "QRadioButton"},
        {"radioButton_external", "QRadioButton"}, {"label_68", "QLabel"},
        {"doubleSpinBox_Exposure", "QDoubleSpinBox"}, {"label_47", "QLabel"},
        {"horizontalSlider_Exposure", "QSlider"}, {"label_67", "QLabel"}, {"label_50", "QLabel"},
        {"spinBox_ProjectLight", "QSpinBox"}, {"label_52", "QLabel"}, {"horizontalSlider_ProjectLight", "QSlider"},
        {"label_80", "QLabel"}, {"label_100", "QLabel"}, {"checkBox_HDR", "QCheckBox"}, {"label_99", "QLabel"},
        {"doubleSpinBox_Exptime1", "QDoubleSpinBox"}, {"label_94", "QLabel"},
        {"doubleSpinBox_Exptime2", "QDoubleSpinBox"}, {"label_53", "QLabel"}, {"pushButton_ROI", "QPushButton"},
        {"label_58", "QLabel"}, {"comboBox_Record", "QComboBox"}, {"label_60", "QLabel"},
        {"doubleSpinBox_recordPara", "QDoubleSpinBox"}, {"label_70", "QLabel"}, {"label_29", "QLabel"},
        {"checkBox_Spread", "QCheckBox"}, {"label_37", "QLabel"}, {"spinBox_SpreadWinSize", "QSpinBox"},
        {"label_38", "QLabel"}, {"horizontalSlider_SpreadWinSize", "QSlider"}, {"label_39", "QLabel"},
        {"label_40", "QLabel"}, {"doubleSpinBox_SpreadSigma", "QDoubleSpinBox"}, {"label_41", "QLabel"},
        {"horizontalSlider_SpreadSigma", "QSlider"}, {"label_42", "QLabel"}, {"label_32", "QLabel"},
        {"checkBox_Arc", "QCheckBox"}, {"label_43", "QLabel"}, {"checkBox_Downsampling", "QCheckBox"},
        {"label_44", "QLabel"}, {"doubleSpinBox_DownsamplingPara", "QDoubleSpinBox"}, {"label_48", "QLabel"},
        {"horizontalSlider_DownsamplingPara", "QSlider"}, {"label_54", "QLabel"}, {"label_55", "QLabel"},
        {"comboBox_Filter", "QComboBox"}, {"label_56", "QLabel"}, {"spinBox_FilterWinSize", "QSpinBox"},
        {"label_57", "QLabel"}, {"horizontalSlider_FilterWinSize", "QSlider"}, {"label_62", "QLabel"},
        {"label_30", "QLabel"}, {"spinBox_MIN", "QSpinBox"}, {"label", "QLabel"}, {"horizontalSlider_MIN", "QSlider"},
        {"label_4", "QLabel"}, {"label_31", "QLabel"}, {"spinBox_MAX", "QSpinBox"}, {"label_9", "QLabel"},
        {"horizontalSlider_MAX", "QSlider"}, {"label_23", "QLabel"}, {"label_5", "QLabel"}, {"label_MIN", "QLabel"},
        {"label_24", "QLabel"}, {"label_MAX", "QLabel"}, {"pushButton_MINMAX", "QPushButton"},
        {"whiteLabel", "QLabel"}, {"minimizeButton", "QPushButton"}, {"maximizeButton", "QPushButton"},
        {"closeButton", "QPushButton"},
    };
    // Using the object name as the row tag makes a failure report name the widget directly.
    for (const auto& n : names) QTest::newRow(n[0]) << QString::fromLatin1(n[0]) << QString::fromLatin1(n[1]);
}

void MainWindowTest::objectNames()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    // findChildren searches recursively. Requiring exactly one match fails both a missing name and
    // the same name used twice anywhere in the window.
    const QList<QWidget*> found = window->findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    // inherits() also accepts subclasses, so QWidget rows pass for any widget type. On failure the
    // actual class name is printed.
    QVERIFY2(found.first()->inherits(className.toLatin1().constData()), found.first()->metaObject()->className());
}

void MainWindowTest::toolBoxIconFollowsCurrentItem()
{
    auto* box = find<QToolBox>("toolBox_func");
    // The five pages include the page at index 3, which is selected below.
    QCOMPARE(box->count(), 5);
    // Both icons are rendered at 16 px so they can be compared as images. The QVERIFY makes sure
    // the two pictures differ, otherwise the checks below would prove nothing.
    const QImage down = QIcon(QStringLiteral(":/QuarrinLaser/image/Down.png")).pixmap(16).toImage();
    const QImage up = QIcon(QStringLiteral(":/QuarrinLaser/image/Up.png")).pixmap(16).toImage();
    QVERIFY(down != up);
    QCOMPARE(box->itemText(3), QStringLiteral("滤波设置"));
    box->setCurrentIndex(3);
    // With page 3 current, only page 3 shows the Down icon and every other page shows Up.
    for (int i = 0; i < box->count(); ++i)
        QCOMPARE(box->itemIcon(i).pixmap(16).toImage(), i == 3 ? down : up);
    // Selecting page 0 again moves Down back to it and restores the toolbox's start index.
    box->setCurrentIndex(0);
    QCOMPARE(box->itemIcon(0).pixmap(16).toImage(), down);
    QCOMPARE(box->itemIcon(3).pixmap(16).toImage(), up);
}

void MainWindowTest::scaledSpinBoxSliderCoupling()
{
    auto* spin = find<QDoubleSpinBox>("doubleSpinBox_Exposure");
    auto* slider = find<QSlider>("horizontalSlider_Exposure");
    // The spies count valueChanged on each side, which shows which direction of the coupling
    // re-emits.
    QSignalSpy sliderMoved(slider, &QSlider::valueChanged);
    QSignalSpy spinChanged(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    spin->setValue(0.29);  // 0.29 * 100 lies just below 29
    // The conversion truncates rather than rounds: 0.29 × 100 evaluates just under 29, which gives
    // 28, not 29.
    QCOMPARE(slider->value(), 28);
    // The slider's value changes but it emits no valueChanged. So a change that comes from the
    // spin box does not run the slider's handlers or feed back into the spin box.
    QCOMPARE(sliderMoved.count(), 0);
    // The reverse direction divides by 100: 250 → 2.5.
    slider->setValue(250);
    QCOMPARE(spin->value(), 2.5);
    // One of the two counts comes from setValue(0.29) above.
    QCOMPARE(spinChanged.count(), 2);  // the slider move reaches the spin box's handlers once

    auto* sigma = find<QDoubleSpinBox>("doubleSpinBox_SpreadSigma");
    // The sigma pair uses the same factor of 100: 350 → 3.5.
    find<QSlider>("horizontalSlider_SpreadSigma")->setValue(350);
    QCOMPARE(sigma->value(), 3.5);
    find<QDoubleSpinBox>("doubleSpinBox_DownsamplingPara")->setValue(1.3);
    QCOMPARE(find<QSlider>("horizontalSlider_DownsamplingPara")->value(), 130);
    // Leaves the exposure at 1.0 for later slots.
    spin->setValue(1.0);
}

void MainWindowTest::integerSpinBoxSliderCoupling()
{
    // Integer pairs map one to one, with no scale factor.
    const char* const pairs[][2] = {{"spinBox_ProjectLight", "horizontalSlider_ProjectLight"},
                                    {"spinBox_MIN", "horizontalSlider_MIN"},
                                    {"spinBox_MAX", "horizontalSlider_MAX"},
                                    {"spinBox_SpreadWinSize", "horizontalSlider_SpreadWinSize"},
                                    {"spinBox_FilterWinSize", "horizontalSlider_FilterWinSize"}};
    for (const auto& p : pairs) {
        auto* spin = find<QSpinBox>(p[0]);
        auto* slider = find<QSlider>(p[1]);
        const int original = spin->value();
        // Picks a value that is in range and differs from the current one. spinBox_MAX starts at
        // 1200 with minimum 100, so it is set to 100. A spin box already at its minimum gets
        // minimum + 1.
        const int other = spin->value() == spin->minimum() ? spin->minimum() + 1 : spin->minimum();
        spin->setValue(other);
        QCOMPARE(slider->value(), other);
        // Moving the slider back restores the original value, so each pair is left as it was
        // found.
        slider->setValue(original);
        QCOMPARE(spin->value(), original);
    }
}

void MainWindowTest::messagesFromWorkerThreads()
{
    auto* log = find<LogTableWidget>("tableWidget_Message");
    const int before = log->rowCount();
    // The calls come from a plain std::thread, not the GUI thread. The thread is joined before any
    // check, and the rows appear only once the GUI event loop runs, which is why QTRY_COMPARE
    // waits for them.
    std::thread([this]() {
        window->appendLog(QStringLiteral("连接失败"), -100);
        window->appendLog(QStringLiteral("断开连接"), 0);
        // Each point is six numbers: a position (screenshot builds x, y, height in that order)
        // followed by 255, 255, 255.
        window->showRecordCloud({{1, 2, 300, 255, 255, 255}, {2, 2, 301, 255, 255, 255}, {3, 2, 302, 255, 255, 255}});
    }).join();
    // Only the two log calls add rows; the cloud adds none.
    QTRY_COMPARE(log->rowCount(), before + 2);
    const QString failure = log->item(before, 0)->text();
    // "hh:mm:ss:zzz  " then the message, then the code and its text from QuarrinLaserErrorCode.ini.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d  连接失败 \\[-100: .+\\]$"))
                 .match(failure)
                 .hasMatch(),
             qPrintable(failure));
    // The row with code -100 is drawn in pure red.
    QCOMPARE(log->item(before, 0)->foreground().color(), QColor(255, 0, 0));
    // The row with code 0 carries no bracketed code. It ends with the two spaces and the message.
    QVERIFY(log->item(before + 1, 0)->text().endsWith(QStringLiteral("  断开连接")));
    auto* view = find<VtkWidget>("vtkWidget");
    // The overlay updates after the cross-thread call is processed. drawnPointCount confirms that
    // all 3 points reached the view, not just the label.
    QTRY_COMPARE(view->text(0), QStringLiteral("Points Number:3"));
    QCOMPARE(view->drawnPointCount(), 3);
}

void MainWindowTest::chineseTextHasAFont()
{
    // The Windows font names of the style sheets resolve to an installed font that has the glyphs.
    for (const QString& family : {QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei"), QStringLiteral("黑体"),
                                  QStringLiteral("微软雅黑")}) {
        // Each family is looked up through Qt's font matching. The family named in the style
        // sheets may resolve to a different installed font.
        QFont font(family);
        font.setPixelSize(16);
        // fromFont returns the font that was actually chosen for the request. An invalid result
        // means nothing could be resolved.
        const QRawFont raw = QRawFont::fromFont(font);
        QVERIFY2(raw.isValid(), qPrintable(family));
        // Every character of the sample must have a glyph in the resolved font. The failure
        // message names the requested family, the character and the family that was actually used.
        for (QChar c : QStringLiteral("未连接相机列表参数设置"))
            QVERIFY2(raw.supportsCharacter(c), qPrintable(family + QStringLiteral(": ") + QString(c) +
                                                          QStringLiteral(" in ") + raw.familyName()));
    }
    // This is the application font left by the startup calls in main, checked after the test
    // window exists.
    QCOMPARE(QApplication::font().pointSize(), 12);
}

void MainWindowTest::temperatureShowsDegreeSign()
{
    auto* plot = find<CustomplotWidget>("customplotWidget_live");
    // The same text is set twice, first without and then with the sign, in the same colour. The
    // only difference in the grabs is the sign.
    plot->setText(1, "Temperature: 0.0", 255, 255, 255);
    const QImage without = plot->grab().toImage();
    plot->setText(1, "Temperature: 0.0 ℃", 255, 255, 255);
    const QImage with = plot->grab().toImage();
    // The sign is drawn, not left blank (the CJK font of the window draws it empty).
    int changed = 0;
    // Only the top-left 300×60 px are compared, where the overlay text lies. More than 20 changed
    // pixels means the sign left visible ink. The plot keeps the signed text that overlayTexts
    // expects.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x) changed += without.pixel(x, y) != with.pixel(x, y);
    QVERIFY2(changed > 20, qPrintable(QString::number(changed)));
}

void MainWindowTest::bordersResizeTheWindow()
{
    QWindow* handle = window->windowHandle();
    QVERIFY(handle);
    const QRect before = window->geometry();
    // A point 2 px inside the bottom-right corner must map to the bottom-right resize zone.
    QCOMPARE(window->hitTest(QPoint(before.width() - 2, before.height() - 2)),
             int(QuarrinLaserMainWindow::HitBottomRight));
    // No window manager under Xvfb: the window resizes itself by hand.
    const QPoint corner(before.width() - 2, before.height() - 2);
    // Press at the corner, move 30,20 further and release. The size should go from 1450×840 to
    // 1480×860.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, corner);
    // The move event is built by hand so that its buttons include the left button, as in a real
    // drag. The event is sent straight to the window handle.
    QMouseEvent move(QEvent::MouseMove, corner + QPoint(30, 20), handle->mapToGlobal(corner + QPoint(30, 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, corner + QPoint(30, 20));
    QTRY_COMPARE(window->size(), QSize(1480, 860));
    // Never below the minimum size.
    const QPoint left(1, 400);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, left);
    QMouseEvent shrink(QEvent::MouseMove, left + QPoint(200, 0), handle->mapToGlobal(left + QPoint(200, 0)),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &shrink);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, left + QPoint(200, 0));
    QTRY_COMPARE(window->size(), QSize(1450, 860));
    // Restores the starting geometry, so screenshot grabs 1450×840.
    window->setGeometry(before);
    QTRY_COMPARE(window->size(), QSize(1450, 840));
}

void MainWindowTest::screenshot()
{
    auto* table = find<QTableWidget>("tableWidget");
    // Waits for the three simulated sensors again, because deviceTableListsSimulatedSensors added
    // and removed one.
    QTRY_COMPARE(table->rowCount(), 3);
    // A short wait lets queued repaints finish before the grab.
    QTest::qWait(200);
    const QImage shot = window->grab().toImage();
    QCOMPARE(shot.size(), QSize(1450, 840));
    // The output folder comes from QL_TEST_OUTPUT_DIR and falls back to the working directory.
    // mkpath creates it if needed.
    QString folder = qEnvironmentVariable("QL_TEST_OUTPUT_DIR");
    if (folder.isEmpty()) folder = QDir::currentPath();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/main_window.png");
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));

    // The stitched-cloud tab with a recorded cloud: a wavy surface coloured by height.
    std::vector<std::array<float, 6>> cloud;
    // 200 × 120 = 24000 points. x runs from -100 to 99, y from 0 to 238 in steps of 2, and the
    // height swings between 280 and 320 around 300.
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 120; ++j)
            cloud.push_back({float(i) - 100.f, float(j) * 2.f, 300.f + 20.f * std::sin(i * 0.05f) * std::cos(j * 0.08f),
                             255.f, 255.f, 255.f});
    window->showRecordCloud(cloud);
    auto* view = find<VtkWidget>("vtkWidget");
    // The view is centred on the new cloud before its tab is shown, so the grab frames the
    // surface.
    view->setCloudCenter();
    auto* tabs = find<QTabWidget>("tabWidget_view");
    // Tab 1 is the cloud view. The 300 ms wait gives the render time to finish before the grab.
    tabs->setCurrentIndex(1);
    QTest::qWait(300);
    const QImage cloudShot = window->grab().toImage();
    const QString cloudPath = folder + QStringLiteral("/main_window_cloud.png");
    QVERIFY(cloudShot.save(cloudPath));
    qInfo("screenshot: %s", qPrintable(cloudPath));
    // The overlay count equals the 24000 points built above. The view then goes back to tab 0.
    QCOMPARE(view->text(0), QStringLiteral("Points Number:24000"));
    tabs->setCurrentIndex(0);
}

void MainWindowTest::splashStaysForItsTime()
{
    QSplashScreen splash(QPixmap(QStringLiteral(":/QuarrinLaser/image/logo.png")));
    QVERIFY(!splash.pixmap().isNull());
    splash.show();
    QElapsedTimer clock;
    clock.start();
    // Blocks for splashDuration while keeping the splash up. The check below requires at least
    // 2000 ms to have passed and the splash to still be visible afterwards.
    QuarrinLaserStartup::holdSplash(splash, QuarrinLaserStartup::splashDuration);
    QVERIFY(clock.elapsed() >= 2000);
    QVERIFY(splash.isVisible());
    // finish() hides the splash for the already visible window. QTRY waits for that to happen.
    splash.finish(window.get());
    QTRY_VERIFY(!splash.isVisible());
}

// Every status the camera layer can pass up through the SDK, and every code of the SDK's own, reads as words
// in the message table (the application's shipped text file).
void MainWindowTest::everyResultCodeHasItsText()
{
    auto* log = find<LogTableWidget>("tableWidget_Message");
    // The list mixes the SDK's status codes with the application's own error codes, all looked up
    // in the same text table.
    const int codes[] = {CAMERA_STATUS_FAILED, CAMERA_STATUS_INTERNAL_ERROR, CAMERA_STATUS_NOT_SUPPORTED,
                         CAMERA_STATUS_NOT_INITIALIZED, CAMERA_STATUS_PARAMETER_INVALID,
                         CAMERA_STATUS_PARAMETER_OUT_OF_BOUND, CAMERA_STATUS_FILE_CREATE_FAILED,
                         CAMERA_STATUS_FILE_INVALID, CAMERA_STATUS_TIME_OUT, CAMERA_STATUS_IO_ERROR,
                         CAMERA_STATUS_COMM_ERROR, CAMERA_STATUS_NO_DEVICE_FOUND, CAMERA_STATUS_DEVICE_IS_OPENED,
                         CAMERA_STATUS_DEVICE_IS_CLOSED, CAMERA_STATUS_DEVICE_LOST, CAMERA_STATUS_INVALID_HANDLE,
                         QL_ERR_NO_DEVICE, QL_ERR_UNKNOWN_MODEL, QL_ERR_NO_JUMBO_FRAME, QL_ERR_LINK_SPEED,
                         QL_ERR_NO_IMAGE, QL_ERR_TIMEOUT, QL_ERR_FILE_OPEN, QL_ERR_FILE_EXTENSION, QL_ERR_ARGUMENT,
                         QL_ERR_BUSY, QL_ERR_CAPTURE_MODE, QL_ERR_TEMPERATURE, QL_ERR_INI_READ,
                         QL_ERR_INI_INCOMPLETE, QL_ERR_CALIBRATION};
    QStringList bare;
    // Every code without text is collected, instead of stopping at the first one.
    for (int code : codes)
        if (log->codeText(code).isEmpty()) bare << QString::number(code);
    // Comparing the joined list to an empty string makes a failure print every code that has no
    // text at once.
    QCOMPARE(bare.join(QLatin1Char(' ')), QString());
    // As the operator reads it: "灰度图保存失败 [-8]" was all a failed image save used to say.
    QVERIFY(log->displayText(QStringLiteral("灰度图保存失败"), CAMERA_STATUS_FILE_CREATE_FAILED)
                .startsWith(QStringLiteral("灰度图保存失败 [-8: ")));
}

// During a continuous run a failure line scrolls out of the table within a second: it stays below the table
// until the operator clicks it away, and the next failure brings it back.
void MainWindowTest::newestFailureStaysInSight()
{
    auto* log = find<LogTableWidget>("tableWidget_Message");
    auto* line = find<QLabel>("label_lastError");
    QVERIFY(line);
    // Failures of the tests before are cleared first.
    if (line->isVisible()) QTest::mouseClick(line, Qt::LeftButton);
    QVERIFY(!line->isVisible());
    // A code 0 line never raises the failure line.
    window->appendLog(QStringLiteral("重建完成 5 ms,点云数量 1920"), 0);
    QVERIFY(!line->isVisible());

    // The failure's row index is taken right after it is added, as the last row.
    window->appendLog(QStringLiteral("设置曝光失败"), QL_ERR_ARGUMENT);
    const int errorRow = log->rowCount() - 1;
    // 200 success rows push the failure row out of the viewport. processEvents lets the table lay
    // out and scroll before the checks.
    for (int i = 0; i < 200; ++i) window->appendLog(QStringLiteral("重建完成 5 ms,点云数量 1920"), 0);
    QApplication::processEvents();
    // The row itself is out of sight, the line is not.
    QVERIFY(log->visualItemRect(log->item(errorRow, 0)).bottom() < 0);
    QVERIFY(line->isVisible());
    // QL_ERR_ARGUMENT shows as -114 in the line's text.
    QVERIFY2(line->text().contains(QStringLiteral("设置曝光失败")) && line->text().contains(QStringLiteral("-114")),
             qPrintable(line->text()));
    QCOMPARE(line->palette().color(QPalette::WindowText), QColor(0xFF, 0x6B, 0x6B));
    // The line sits below the table, not over it.
    QVERIFY(line->geometry().top() >= log->geometry().bottom());

    // A click hides the line. A later success does not bring it back; only a new failure does.
    QTest::mouseClick(line, Qt::LeftButton);
    QVERIFY(!line->isVisible());
    window->appendLog(QStringLiteral("重建完成 5 ms,点云数量 1920"), 0);
    QVERIFY(!line->isVisible());
    window->appendLog(QStringLiteral("重建失败"), QL_ERR_TIMEOUT);
    QVERIFY(line->isVisible());
    QVERIFY(line->text().contains(QStringLiteral("重建失败")));
    // Hides the line again so later slots start without it.
    QTest::mouseClick(line, Qt::LeftButton);
}

void MainWindowTest::typedValueOutsideRangeShowsRange_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    // `shown` is the field text expected after typing; when empty it is not checked. `note` is the
    // hint text.
    QTest::addColumn<QString>("note");
    // The refused key: "50" in 0.01..20 keeps "5".
    QTest::newRow("exposure refuses a digit") << "doubleSpinBox_Exposure" << "50" << "5" << "允许范围 0.01 ~ 20.00";
    // 9 is above the maximum of 7, so the key is refused and the hint appears.
    QTest::newRow("window refuses a digit") << "spinBox_SpreadWinSize" << "9" << "" << "允许范围 2 ~ 7";
    // Below the minimum: put back when editing ends.
    QTest::newRow("Z below its minimum") << "spinBox_MAX" << "5\r" << "" << "允许范围 100 ~ 1200";
}

void MainWindowTest::typedValueOutsideRangeShowsRange()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(QString, note);
    // 600000 ms keeps the hint up for ten minutes, long enough for the checks below.
    QuarrinLaserRangeHint::setShowTime(600000);
    auto* tools = find<QToolBox>("toolBox_func");
    auto* spin = find<QAbstractSpinBox>(field.toLatin1().constData());
    // Opens the toolbox page that holds the field, so the field can become visible and take focus.
    for (int i = 0; i < tools->count(); ++i)
        if (tools->widget(i)->isAncestorOf(spin)) tools->setCurrentIndex(i);
    QTRY_VERIFY(spin->isVisible());
    // Hides a hint left by an earlier row, so the visibility checked below belongs to this row.
    if (QLabel* old = QuarrinLaserRangeHint::note()) old->hide();
    spin->setFocus();
    // Select-all followed by Delete empties the field, so only the row's keys make up its text.
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, keys);
    if (!shown.isEmpty()) QCOMPARE(spin->text(), shown);
    QLabel* hint = QuarrinLaserRangeHint::note();
    QVERIFY(hint);
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), note);
    // Under the field it belongs to.
    const QPoint below = spin->mapToGlobal(QPoint(0, spin->height()));
    // The hint's left edge must be within 4 px of the field's left edge, and its top at or below
    // the field's bottom.
    QVERIFY(std::abs(hint->pos().x() - below.x()) <= 4 && hint->pos().y() >= below.y());
    // The hint, focus and toolbox page are reset so the next data row starts from the same state.
    hint->hide();
    spin->clearFocus();
    tools->setCurrentIndex(0);
}

int main(int argc, char** argv)
{
    // prepareProcess runs before the QApplication exists, and prepareApplication after, matching
    // the order the application uses.
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"
