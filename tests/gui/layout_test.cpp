// The main window and every dialog on the screen the test runs on (the build runs it on 1920 x 1080,
// 1366 x 768 and 1280 x 720): the window inside the screen's available area with its title-bar buttons
// reachable, every text whole (labels, fields at the widest value their range allows, combo items, buttons),
// every message box readable. Screenshots of the window and of each dialog land in the test output folder,
// named by the screen size.
#include "app/QuarrinLaserStartup.h"
#include "dialogs/QuarrinLaserAboutoursDialog.h"
#include "dialogs/QuarrinLaserCustomButton.h"
#include "dialogs/QuarrinLaserIPSetupDialog.h"
#include "dialogs/QuarrinLaserPathSelectDialog.h"
#include "dialogs/QuarrinLaserProfileSettingsDialog.h"
#include "dialogs/QuarrinLaserROISettingDialog.h"
#include "mainwindow/QuarrinLaserMainWindow.h"
#include "message_box_answerer.h"
#include "sim_state_folder.h"
#include "style/QuarrinLaserTitleBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolBox>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {
// Device name passed to DeviceConnect and also looked up as text in the IP dialog's combo box.
const char* const kScanner = "R07A1XK0001";

// Uses QL_TEST_OUTPUT_DIR when it is set and the current directory otherwise. mkpath creates any
// missing parent folders, so saving screenshots never fails for lack of a folder.
QString outputFolder()
{
    QString folder = qEnvironmentVariable("QL_TEST_OUTPUT_DIR");
    if (folder.isEmpty()) folder = QDir::currentPath();
    QDir().mkpath(folder);
    return folder;
}

// Returns the screen size as WIDTHxHEIGHT, for example "1366x768", which appears in screenshot
// names and failure messages.
QString screenName()
{
    const QSize s = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// All inside-screen checks use the available geometry, which leaves out task bars and docks.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Writes, for example, layout_1280x720_dialog_roi.png. grab renders the widget without any window
// frame, and the test fails if the file cannot be saved.
void screenshot(QWidget* w, const QString& name)
{
    const QString path = outputFolder() + QStringLiteral("/layout_%1_%2.png").arg(screenName(), name);
    QVERIFY(w->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

// Returns the widest of the texts in pixels, or 0 when the list is empty.
int advance(const QFontMetrics& fm, const QStringList& texts)
{
    int w = 0;
    for (const QString& t : texts) w = std::max(w, fm.horizontalAdvance(t));
    return w;
}

// Values as wide as a range allows: the bounds, and the longer bound written with each digit.
QStringList rangeTexts(const QString& min, const QString& max)
{
    // For min "0.10" and max "10.00", the longer string is the max, so "00.00", "11.11" through
    // "99.99" are added, twelve texts in all. Digits can differ in width, so one of them decides
    // the widest value.
    QStringList texts{min, max};
    // QChar has no increment operator, so the loop steps through the digit characters by their
    // code values.
    for (QChar d = QLatin1Char('0'); d <= QLatin1Char('9'); d = QChar(d.unicode() + 1)) {
        QString t = max.size() >= min.size() ? max : min;
        for (QChar& c : t)
            if (c.isDigit()) c = d;
        texts << t;
    }
    return texts;
}

// "name: needed > available" for every shown widget under `root` whose text does not fit the room it is drawn in.
QStringList clippedTexts(QWidget* root)
{
    QStringList clipped;
    // A widget's objectName may be empty, so the class name is always added to the report line to
    // identify it.
    auto report = [&](QWidget* w, int needed, int room) {
        if (needed > room)
            clipped << QStringLiteral("%1 (%2): %3 > %4").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className())).arg(needed).arg(room);
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Hidden widgets have no layout room to check. Qt's own internal children, whose object
        // names start with qt_, are skipped.
        if (!w->isVisible() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Word-wrapped and rich-text labels do not lay out as single lines, so they are
            // skipped. In a plain label each line is measured separately, and the widest must fit
            // inside the contents rect minus the margin on both sides.
            if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText) continue;
            report(w, advance(label->fontMetrics(), label->text().split(QLatin1Char('\n'))),
                   label->contentsRect().width() - 2 * label->margin());
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            // For any other spin-box class, texts stays empty, so needed comes out as just the
            // cursor pixel.
            QStringList texts;
            if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
                texts = rangeTexts(d->textFromValue(d->minimum()), d->textFromValue(d->maximum()));
            else if (auto* s = qobject_cast<QSpinBox*>(w))
                texts = rangeTexts(QString::number(s->minimum()), QString::number(s->maximum()));
            // The spin box's text is drawn by its internal line edit. Without one, nothing is
            // reported.
            auto* edit = spin->findChild<QLineEdit*>();
            // A line edit draws its text 2 pixels in from each side, with room for the cursor.
            if (edit) report(w, advance(edit->fontMetrics(), texts) + 1, edit->contentsRect().width() - 4);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // Every item is measured, not only the current one, because any item can become the
            // current one.
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
            // The style option is filled the way the combo fills it for painting, so
            // subControlRect returns the real text field, without the arrow or the frame.
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            opt.frame = combo->hasFrame();
            opt.subControls = QStyle::SC_All;
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            report(w, advance(combo->fontMetrics(), items), field.width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Icon-only buttons are skipped. A text button counts as clipped when its size hint is
            // wider than the width it actually got.
            if (button->text().isEmpty()) continue;
            report(w, button->sizeHint().width(), button->width());
        }
    }
    return clipped;
}
} // namespace

// A single main window is shared by all slots, which run in declaration order. Later tests start
// from the geometry and device state that earlier ones leave behind, and cleanup removes dialogs
// after each test.
class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void windowOpensCentred();
    void windowInsideScreen();
    void slidersHaveRoom();
    void menuTitlesReadableWhileOpen();
    void maximiseAndRestoreStayInside();
    void windowTextsWhole();
    void dialogTextsWhole_data();
    void dialogTextsWhole();
    void messageBoxesReadable();

private:
    QuarrinLaserDevice& device() { return window->laserDevice(); }
    // Finds any descendant of the main window by object name, and returns nullptr when none
    // matches.
    template <typename T> T* find(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }
    QWidget* openDialog(const QString& which);
    void checkInsideScreen();

    SimStateFolder state;
    std::unique_ptr<QuarrinLaserMainWindow> window;
};

void LayoutTest::initTestCase()
{
    // The state folder is opened before the window is built and closed only after cleanupTestCase
    // has destroyed the window.
    QVERIFY(state.open("gui-layout"));
    window = std::make_unique<QuarrinLaserMainWindow>(nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Waits up to 5 seconds for the table to reach 3 rows before any test runs.
    QTRY_COMPARE_WITH_TIMEOUT(find<QTableWidget>("tableWidget")->rowCount(), 3, 5000);
}

void LayoutTest::cleanupTestCase()
{
    // DeviceUnInit is called only while GetDeviceName is not empty.
    if (!device().GetDeviceName().empty()) device().DeviceUnInit();
    window.reset();
    state.close();
}

void LayoutTest::cleanup()
{
    // Deleting every dialog except message boxes means the next test's findChild calls find only
    // the dialog that test opens.
    for (QDialog* d : window->findChildren<QDialog*>())
        if (!qobject_cast<QMessageBox*>(d)) delete d;
    if (!device().GetDeviceName().empty()) device().DeviceUnInit();
    // Any message box found unreadable during the test just finished fails that test here.
    QCOMPARE(MessageBoxAnswerer::takeUnreadableBoxes(), QStringList());
}

void LayoutTest::checkInsideScreen()
{
    // frameGeometry includes any window frame, and the whole of it must lie inside the available
    // area.
    QVERIFY2(available().contains(window->frameGeometry()),
             qPrintable(QStringLiteral("window %1,%2 %3x%4 on %5").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height()).arg(screenName())));
    // Everything the layout holds gets at least its minimum: nothing is squeezed off the window's edge.
    const QSize least = window->centralWidget()->minimumSizeHint();
    QVERIFY2(least.width() <= window->centralWidget()->width() && least.height() <= window->centralWidget()->height(),
             qPrintable(QStringLiteral("layout needs %1x%2").arg(least.width()).arg(least.height())));
    QuarrinLaserTitleBar* bar = window->titleBarWidget();
    // Each title-bar button must be visible, and childAt its centre must return the button itself,
    // not a widget covering it. Its centre on screen must also lie inside the available area.
    for (const char* name : {"minimizeButton", "maximizeButton", "closeButton"}) {
        auto* b = bar->findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY(b && b->isVisible());
        const QPoint centre = b->mapTo(window.get(), b->rect().center());
        QCOMPARE(window->childAt(centre), static_cast<QWidget*>(b));
        QVERIFY2(available().contains(b->mapToGlobal(b->rect().center())), name);
    }
}

// The test's window is never placed by hand: it opens in the middle of the screen, whatever its size.
void LayoutTest::windowOpensCentred()
{
    // QRect::center rounds down on odd sizes, so a window centred to within one pixel still
    // passes.
    const QPoint offset = window->frameGeometry().center() - available().center();
    QVERIFY2(std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1,
             qPrintable(QStringLiteral("window centre %1,%2 off the screen's").arg(offset.x()).arg(offset.y())));
}

void LayoutTest::windowInsideScreen()
{
    checkInsideScreen();
    // Where the screen allows it, the form's size.
    if (available().width() >= 1450 && available().height() >= 840) QCOMPARE(window->size(), QSize(1450, 840));
    // Placed partly off the screen, the window comes back inside when shown.
    window->hide();
    // Placing the top-left 100 pixels from the available area's right and bottom edges leaves most
    // of the window off screen.
    window->move(available().right() - 100, available().bottom() - 100);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    checkInsideScreen();
    screenshot(window.get(), QStringLiteral("main_window"));
}

void LayoutTest::maximiseAndRestoreStayInside()
{
    const QRect before = window->geometry();
    QuarrinLaserTitleBar* bar = window->titleBarWidget();
    // The double-click lands at a third of the bar's width and half its height.
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 3, bar->height() / 2));
    QTRY_COMPARE(window->size(), available().size());
    checkInsideScreen();
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 3, bar->height() / 2));
    // The window must come back to the rectangle that windowInsideScreen left it with.
    QTRY_COMPARE(window->geometry(), before);
    checkInsideScreen();
}

void LayoutTest::windowTextsWhole()
{
    // The widest values: a sensor of the model with the largest ranges, and the longer record unit.
    window->setZRange(400, 3100);
    window->setDownsamplingRange(0.1f, 10.0f);
    find<QComboBox>("comboBox_Record")->setCurrentIndex(2);
    auto* tools = find<QToolBox>("toolBox_func");
    QStringList clipped;
    // Each tool-box page is shown in turn, because clippedTexts skips the widgets of hidden pages.
    for (int page = 0; page < tools->count(); ++page) {
        tools->setCurrentIndex(page);
        // qWait(0) and processEvents let the layout settle at the new page before anything is
        // measured.
        QTest::qWait(0);
        QApplication::processEvents();
        for (const QString& c : clippedTexts(window.get())) clipped << QStringLiteral("page %1: %2").arg(page).arg(c);
        screenshot(window.get(), QStringLiteral("main_window_page%1").arg(page));
    }
    // Page 0 and record index 0 are restored so later tests start from the first page.
    tools->setCurrentIndex(0);
    find<QComboBox>("comboBox_Record")->setCurrentIndex(0);
    // The clipped texts are joined into one string so that a failure prints every clipped text at
    // once.
    QCOMPARE(clipped.join(QLatin1Char('\n')), QString());
}

// A slider of 2,000 steps needs a length an operator can aim along: every slider of every page gets at least
// 100 pixels, as the Z-range page's do.
void LayoutTest::slidersHaveRoom()
{
    // The sliders are counted with the filter combo at index 1, and the result is then compared to
    // a count of 8.
    find<QComboBox>("comboBox_Filter")->setCurrentIndex(1);
    auto* tools = find<QToolBox>("toolBox_func");
    QStringList narrow;
    int seen = 0;
    for (int page = 0; page < tools->count(); ++page) {
        tools->setCurrentIndex(page);
        QApplication::processEvents();
        for (QSlider* s : tools->widget(page)->findChildren<QSlider*>()) {
            if (!s->isVisible()) continue;
            ++seen;
            if (s->width() < 100) narrow << QStringLiteral("%1: %2 px").arg(s->objectName()).arg(s->width());
        }
    }
    tools->setCurrentIndex(0);
    find<QComboBox>("comboBox_Filter")->setCurrentIndex(0);
    // Checking the count keeps the test from passing with no sliders seen, for example when they
    // are all hidden.
    QCOMPARE(seen, 8);
    QCOMPARE(narrow.join(QLatin1Char('\n')), QString());
}

// An open menu leaves its title pressed: the title stays as readable as the message boxes are.
void LayoutTest::menuTitlesReadableWhileOpen()
{
    // The menu titles are the tool bar's QToolButtons that have text.
    auto* bar = window->findChild<QToolBar*>();
    QVERIFY(bar);
    QStringList titles;
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (button->text().isEmpty() || !button->isVisible()) continue;
        double contrast = 0.0;
        // The timer fires inside the menu's own event loop while the press blocks. Until a popup
        // appears it does nothing. Once a popup appears, it grabs the still-pressed button and
        // closes the menu so the press returns.
        QTimer whileOpen;
        whileOpen.setInterval(10);
        connect(&whileOpen, &QTimer::timeout, [&]() {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            contrast = MessageBoxAnswerer::imageContrast(button->grab().toImage());
            menu->close();
        });
        whileOpen.start();
        // The press opens the menu and returns when it closes.
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        // Waits until no popup is left before checking the next title.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        titles << button->text();
        QVERIFY2(contrast >= MessageBoxAnswerer::kReadable,
                 qPrintable(QStringLiteral("%1: %2:1").arg(button->text()).arg(contrast, 0, 'f', 2)));
    }
    // All three titles must have been seen, in this order.
    QCOMPARE(titles, (QStringList{"文件", "工具", "帮助"}));
}

// ip, path and about are opened through the window's slots and then found with findChild. profile
// and roi first need a connected device in capture mode 1. nullptr is returned when either call
// fails or the ROI dialog reports it is not opened.
QWidget* LayoutTest::openDialog(const QString& which)
{
    if (which == QLatin1String("ip")) {
        window->on_checkActionIPSlot(true);
        return window->findChild<QuarrinLaserIPSetupDialog*>();
    }
    if (which == QLatin1String("path")) {
        window->on_checkActionSavePathSlot(true);
        return window->findChild<QuarrinLaserPathSelectDialog*>();
    }
    if (which == QLatin1String("about")) {
        window->on_checkActionOursSlot(true);
        return window->findChild<QuarrinLaserAboutoursDialog*>();
    }
    // Both calls signal success with 0. Because of ||, SetCaptureMode is not called when the
    // connection fails.
    if (device().DeviceConnect(kScanner) != 0 || device().SetCaptureMode(1) != 0) return nullptr;
    if (which == QLatin1String("profile")) {
        auto* d = new QuarrinLaserProfileSettingsDialog(&device(), window.get());
        d->refreshProfileList(QCoreApplication::applicationDirPath() + QStringLiteral("/ini"));
        d->move(window->width() / 2 - d->width() / 2, window->height() / 2 - d->height() / 2);
        d->show();
        return d;
    }
    // Any other key, here "roi", builds the ROI dialog.
    auto* d = new QuarrinLaserROISettingDialog(&device(), window.get());
    if (!d->isOpened()) return nullptr;
    d->show();
    return d;
}

void LayoutTest::dialogTextsWhole_data()
{
    QTest::addColumn<QString>("which");
    for (const char* d : {"ip", "path", "profile", "roi", "about"}) QTest::newRow(d) << QString::fromLatin1(d);
}

void LayoutTest::dialogTextsWhole()
{
    QFETCH(QString, which);
    QWidget* dialog = openDialog(which);
    QVERIFY(dialog);
    // The wait is on the dialog's top-level window, since the dialog itself may not be a window.
    QVERIFY(QTest::qWaitForWindowExposed(dialog->window()));
    QApplication::processEvents();
    // The IP dialog's fields are filled with the longest dotted address, 15 characters, so they
    // are measured at their widest.
    if (auto* ip = qobject_cast<QuarrinLaserIPSetupDialog*>(dialog))
        ip->showDeviceAddress(QStringLiteral("255.255.255.255"), QStringLiteral("255.255.255.255"),
                              QStringLiteral("255.255.255.255"));
    QCOMPARE(clippedTexts(dialog).join(QLatin1Char('\n')), QString());
    // The whole dialog on the screen, its lower edge with the buttons too.
    const QRect onScreen = dialog->isWindow() ? dialog->frameGeometry()
                                              : QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    QVERIFY2(available().contains(onScreen),
             qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on %6").arg(which).arg(onScreen.x()).arg(onScreen.y())
                            .arg(onScreen.width()).arg(onScreen.height()).arg(screenName())));
    // The screenshot is named after the row key, for example dialog_profile.
    screenshot(dialog, QStringLiteral("dialog_") + which);
}

void LayoutTest::messageBoxesReadable()
{
    // Each box shown while the answerer lives is answered with the button whose text is given. Its
    // text, icon and contrast are recorded for the checks at the end.
    MessageBoxAnswerer answers(QStringLiteral("取消"));
    // The main window's own question.
    window->close();
    QVERIFY(window->isVisible());
    // A dialog's messages, the three an operator met first.
    window->on_checkActionIPSlot(true);
    auto* ip = window->findChild<QuarrinLaserIPSetupDialog*>();
    // From here the IP dialog's boxes are answered with the other button text.
    answers.setAnswer(QStringLiteral("确认"));
    QTest::mouseClick(ip->findChild<QPushButton*>(QStringLiteral("pushButton_Sure")), Qt::LeftButton);
    // The first Sure click runs before any device is connected. The second runs after connecting,
    // selecting kScanner and setting an address.
    QVERIFY(device().DeviceConnect(kScanner) == 0);
    auto* combo = ip->findChild<QComboBox*>(QStringLiteral("comboBox"));
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(kScanner)));
    ip->showDeviceAddress(QStringLiteral("192.168.3.20"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.3.1"));
    QTest::mouseClick(ip->findChild<QPushButton*>(QStringLiteral("pushButton_Sure")), Qt::LeftButton);
    // The other dialogs' boxes.
    auto* profile = new QuarrinLaserProfileSettingsDialog(&device(), window.get());
    profile->show();
    // A profile name containing a slash is entered before the input button is clicked.
    profile->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("a/b"));
    QTest::mouseClick(profile->findChild<QPushButton*>(QStringLiteral("pushButton_input")), Qt::LeftButton);
    device().DeviceUnInit();
    window->on_checkActionOursSlot(true);
    auto* about = window->findChild<QuarrinLaserAboutoursDialog*>();
    QTest::mouseDClick(about->findChild<QuarrinLaserCustomButton*>(QStringLiteral("pushButton_logo")), Qt::LeftButton);
    // The ErrorPicture folder next to the executable is removed afterwards, whether or not
    // anything was written to it.
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/ErrorPicture")).removeRecursively();

    QStringList seen;
    for (const auto& box : answers.boxes()) seen << box.text;
    // At least five boxes must have been seen. On failure, all the texts are printed, joined by |.
    QVERIFY2(seen.size() >= 5, qPrintable(seen.join(QLatin1Char('|'))));
    QVERIFY(seen.contains(QStringLiteral("是否退出?")));
    QVERIFY(seen.contains(QStringLiteral("IP设置格式错误")));
    QVERIFY(seen.contains(QStringLiteral("请先断开连接")));
    QVERIFY(seen.contains(QStringLiteral("配置文件名称不合法")));
    // The icon tells the kind: a question, a refusal, a failure.
    QCOMPARE(answers.iconOf(QStringLiteral("是否退出?")), QMessageBox::Question);
    QCOMPARE(answers.iconOf(QStringLiteral("请先断开连接")), QMessageBox::Warning);
    QCOMPARE(answers.iconOf(QStringLiteral("IP设置格式错误")), QMessageBox::Critical);
    QCOMPARE(answers.iconOf(QStringLiteral("配置文件名称不合法")), QMessageBox::Critical);
    // Every box recorded, not only the four named above, must reach the readable contrast.
    for (const auto& box : answers.boxes())
        QVERIFY2(box.contrast >= MessageBoxAnswerer::kReadable,
                 qPrintable(QStringLiteral("%1: %2:1").arg(box.text).arg(box.contrast)));
}

int main(int argc, char** argv)
{
    // A custom main is used instead of QTEST_MAIN, so that prepareProcess runs before the
    // QApplication exists and prepareApplication runs after it is created.
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    LayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "layout_test.moc"
