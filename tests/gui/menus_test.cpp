// The main window's tool-menu actions and region button on the simulated sensors under a real X display: which
// dialog each opens and where, one dialog per class, the conditions of the profile dialog and the reset, the
// reset itself, the folders opened, and the region dialog run from its button.
#include "dialogs/QuarrinLaserAboutoursDialog.h"
#include "dialogs/QuarrinLaserIPSetupDialog.h"
#include "mainwindow/QuarrinLaserMainWindow.h"
#include "dialogs/QuarrinLaserPathSelectDialog.h"
#include "dialogs/QuarrinLaserProfileSettingsDialog.h"
#include "dialogs/QuarrinLaserROISettingDialog.h"
#include "app/QuarrinLaserStartup.h"
#include "window_harness.h"

#include "LogTableWidget.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {
// Builds paths in the test executable's folder. That is where these tests write and remove
// config.ini, soft.ini and the ini folder.
QString appPath(const QString& relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

// Truncates any existing file. Returns false if the file cannot be opened or fewer bytes were
// written than given.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(content) == content.size();
}

// The first call, with a null buffer, returns the log's length. The buffer is one larger for the
// terminator, which stays inside the string and does not affect find.
std::string callLog()
{
    std::string log(static_cast<std::size_t>(SimCameraGetCallLog(nullptr, 0)) + 1, '\0');
    SimCameraGetCallLog(&log[0], static_cast<int>(log.size()));
    return log;
}

// One of the three simulated sensors in the device table. Most tests connect to this one.
const char* const kScanner = "R07A1XK0001";
} // namespace

// Takes the URLs the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class MenusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void menusHoldTheActions();
    void menuButtonReleasedWhenMenuCloses_data();
    void menuButtonReleasedWhenMenuCloses();
    void oneDialogPerClass_data();
    void oneDialogPerClass();
    void ipDialogListsTheDeviceTable();
    void profileDialogFromMenu();
    void preconditions_data();
    void preconditions();
    void resetRestoresDefaults();
    void resetRefused();
    void folderActions_data();
    void folderActions();
    void regionButton();
    void exitClosesWindow();

private:
    // Reaches the window's own device object, so sensor calls made here and by the window act on
    // the same connection.
    QuarrinLaserDevice& device() { return h.window->laserDevice(); }
    // True only if both calls return 0. The capture mode is not set when the connect fails.
    bool connectSensor(const char* name)
    {
        return device().DeviceConnect(name) == 0 && device().SetCaptureMode(1) == 0;
    }
    // Matches on the visible action text and returns the first match. Returns null with a warning
    // if nothing matches.
    QAction* action(const QString& text)
    {
        for (QAction* a : h.window->findChildren<QAction*>())
            if (a->text() == text) return a;
        qWarning("no action %s", qPrintable(text));
        return nullptr;
    }
    // A QVERIFY failure here returns only from this helper. The failure is still recorded, but the
    // calling test carries on.
    void trigger(const QString& text)
    {
        QAction* a = action(text);
        QVERIFY(a);
        a->trigger();
    }
    template <typename T> T* find(const char* name) { return h.window->findChild<T*>(QString::fromLatin1(name)); }
    // Pending events are processed first so queued rows are in the table. Returns an empty string
    // when the table is empty.
    QString lastMessage()
    {
        auto* log = find<LogTableWidget>("tableWidget_Message");
        QCoreApplication::processEvents();
        return log->rowCount() ? log->item(log->rowCount() - 1, 0)->text() : QString();
    }
    // Deferred deletes are flushed first, so dialogs already closed with deleteLater are not
    // counted.
    template <typename D> QList<D*> liveDialogs()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return h.window->findChildren<D*>();
    }

    WindowHarness h;
};

void MenusTest::initTestCase()
{
    // The stored configuration and profile folder are removed, and a soft.ini with pointtype=1 is
    // written before the window opens and reads them.
    QFile::remove(appPath(QStringLiteral("config.ini")));
    QDir(appPath(QStringLiteral("ini"))).removeRecursively();
    QVERIFY(writeFile(appPath(QStringLiteral("soft.ini")), "[SavePath]\npointtype=1\n"));
    QVERIFY(h.open("gui-menus"));
    // The window is ready only once its poll has listed the three simulated sensors.
    QTRY_COMPARE_WITH_TIMEOUT(find<QTableWidget>("tableWidget")->rowCount(), 3, 3000);
}

void MenusTest::cleanupTestCase()
{
    // A non-empty device name means a sensor is still connected.
    if (h.window && !device().GetDeviceName().empty()) device().DeviceUnInit();
    h.close();
}

void MenusTest::init()
{
    // Null arguments clear any failure injected by an earlier test.
    SimCameraFailCall(nullptr, 0, 0);
    // Message boxes are answered by pressing the button with this text. The recorded boxes are
    // cleared before each test.
    h.boxes.setAnswer(QStringLiteral("确认"));
    h.boxes.clear();
}

void MenusTest::cleanup()
{
    // Every dialog is deleted except message boxes, so each test starts with none open.
    for (QDialog* d : h.window->findChildren<QDialog*>()) {
        if (qobject_cast<QMessageBox*>(d)) continue;
        delete d;
    }
    SimCameraFailCall(nullptr, 0, 0);
    {
        // Signals are blocked so putting back soft trigger and the continuous button does not run
        // their handlers against the sensor.
        auto* group = h.window->findChild<QButtonGroup*>();
        const QSignalBlocker a(group);
        const QSignalBlocker b(find<QPushButton>("pushButton_Continue"));
        find<QRadioButton>("radioButton_soft")->setChecked(true);
        find<QPushButton>("pushButton_Continue")->setChecked(false);
    }
    // The sensor is disconnected last, after the panel has been reset.
    if (!device().GetDeviceName().empty()) device().DeviceUnInit();
    // Every message box the step showed must be readable: dark text on the box's light background.
    QCOMPARE(MessageBoxAnswerer::takeUnreadableBoxes(), QStringList());
}

void MenusTest::menusHoldTheActions()
{
    const QStringList texts = {"日志文件", "配置文件",   "退出",     "保存路径设置", "配置文件设置",
                               "IP地址设置", "参数重置", "用户手册", "SDK路径",      "关于"};
    for (const QString& t : texts) QVERIFY2(action(t), qPrintable(t));
}

void MenusTest::menuButtonReleasedWhenMenuCloses_data()
{
    // The menu button is found by this title.
    QTest::addColumn<QString>("title");
    // The entry the operator clicks; none: the menu is closed with Escape.
    QTest::addColumn<QString>("choice");
    QTest::newRow("工具, closed") << "工具" << "";
    QTest::newRow("工具, a dialog opened") << "工具" << "IP地址设置";
    QTest::newRow("帮助, a dialog opened") << "帮助" << "关于";
    QTest::newRow("文件, closed") << "文件" << "";
}

// The open menu takes the mouse, so its button sees neither the release nor the pointer leaving: once the menu
// has closed, with the pointer gone on to the menu's entry or elsewhere, the button looks as before its press.
void MenusTest::menuButtonReleasedWhenMenuCloses()
{
    QFETCH(QString, title);
    QFETCH(QString, choice);
    QToolButton* button = nullptr;
    // The last tool button whose text equals the title is used.
    for (QToolButton* b : h.window->findChildren<QToolButton*>())
        if (b->text() == title) button = b;
    QVERIFY(button && button->menu());
    QMenu* menu = button->menu();
    // The pointer rests on the window's log, away from the tool bar, then goes to the button.
    QWidget* log = find<QWidget>("tableWidget_Message");
    // The pointer first rests on the log so the reference grab shows the button un-hovered.
    QTest::mouseMove(log, QPoint(20, 20));
    QTRY_VERIFY(!button->underMouse());
    const QImage before = button->grab().toImage();
    // Whether the window reports the pointer's return after an earlier menu of the same button is the window
    // system's business, not this test's: the hover is not waited for.
    QTest::mouseMove(button);

    // Mouse events take the window system's way, as the operator's do: the open menu gets them, not the button.
    // The press opens the menu and returns once the menu is closed.
    QAction* chosen = choice.isEmpty() ? nullptr : action(choice);
    // Window coordinates are used because the press and release go to the window handle, the way
    // the window system delivers them.
    const QPoint onButton = button->mapTo(h.window.get(), button->rect().center());
    bool opened = false;
    // aboutToShow fires inside the blocking press. The queued call then runs in the event loop the
    // open menu spins, which lets the test act while the menu is up.
    const QMetaObject::Connection closer = connect(menu, &QMenu::aboutToShow, menu, [&]() {
        QMetaObject::invokeMethod(
            menu,
            [&]() {
                // Waits up to 5 s for the menu to become the active popup. The release then goes
                // to the window, as a real release would.
                opened = QTest::qWaitFor([&]() { return QApplication::activePopupWidget() == menu; }, 5000);
                QTest::mouseRelease(h.window->windowHandle(), Qt::LeftButton, {}, onButton);
                if (chosen) {
                    // The cursor moves to the entry before the click, so the pointer really leaves
                    // the button.
                    const QPoint entry = menu->actionGeometry(chosen).center();
                    QCursor::setPos(menu->mapToGlobal(entry));
                    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, entry);
                } else {
                    // With no entry to choose, the cursor returns to the log and Escape closes the
                    // menu.
                    QCursor::setPos(log->mapToGlobal(QPoint(20, 20)));
                    QTest::keyClick(menu, Qt::Key_Escape);
                }
            },
            Qt::QueuedConnection);
    });
    QTest::mousePress(h.window->windowHandle(), Qt::LeftButton, {}, onButton);
    // The connection captures locals by reference. It is dropped here so a later opening of this
    // menu does not run the lambda after those locals are gone.
    disconnect(closer);
    QVERIFY(opened);
    QTRY_VERIFY(!menu->isVisible());
    // A chosen entry must have opened a dialog.
    if (chosen) QTRY_VERIFY(!h.window->findChildren<QDialog*>().isEmpty());
    // The button must end un-pressed and un-hovered, and look exactly as in the grab taken before
    // the press.
    QTRY_VERIFY_WITH_TIMEOUT(!button->isDown() && !button->underMouse(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(button->grab().toImage(), before, 5000);
}

void MenusTest::oneDialogPerClass_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QSize>("size");
    // Each row gives a menu text, the exact dialog class it opens and that dialog's fixed size.
    QTest::newRow("save paths") << "保存路径设置" << "QuarrinLaserPathSelectDialog" << QSize(600, 280);
    QTest::newRow("profiles") << "配置文件设置" << "QuarrinLaserProfileSettingsDialog" << QSize(582, 250);
    QTest::newRow("network") << "IP地址设置" << "QuarrinLaserIPSetupDialog" << QSize(582, 298);
    QTest::newRow("about") << "关于" << "QuarrinLaserAboutoursDialog" << QSize(467, 238);
}

void MenusTest::oneDialogPerClass()
{
    QFETCH(QString, text);
    QFETCH(QString, className);
    QFETCH(QSize, size);
    // A sensor is connected first, because the profile dialog needs one to open.
    QVERIFY(connectSensor(kScanner));
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    // Matches the exact class name, not inherits(). Deferred deletes are flushed first so a
    // replaced dialog is not counted.
    auto ofClass = [&]() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QDialog*> found;
        for (QDialog* d : h.window->findChildren<QDialog*>())
            if (className == QLatin1String(d->metaObject()->className())) found << d;
        return found;
    };
    trigger(text);
    QCOMPARE(ofClass().size(), 1);
    QDialog* first = ofClass().first();
    // A second trigger replaces the first dialog rather than adding one. The count stays 1 and the
    // object changes.
    trigger(text);
    const QList<QDialog*> dialogs = ofClass();
    QCOMPARE(dialogs.size(), 1);
    QDialog* dialog = dialogs.first();
    QVERIFY(dialog != first);
    QVERIFY(dialog->isVisible());
    // A frameless child of the window, centred in it, and the window stays usable.
    QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(h.window.get()));
    QVERIFY(!dialog->isWindow());
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!dialog->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(dialog->size(), size);
    // Centred by integer halves. In a 1450×840 window, the 600×280 dialog would sit at (425, 280).
    QCOMPARE(dialog->pos(), QPoint(h.window->width() / 2 - size.width() / 2, h.window->height() / 2 - size.height() / 2));
    QVERIFY(answers.boxes().isEmpty());

    // Its close button hides it; the next opening makes a new one.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    trigger(text);
    QCOMPARE(ofClass().size(), 1);
    QVERIFY(ofClass().first()->isVisible());

    if (className == QLatin1String("QuarrinLaserAboutoursDialog")) {
        QTest::qWait(100);
        // The about dialog is grabbed together with the window, into the same output folder the
        // main-window test uses.
        const QString folder = qEnvironmentVariable("QL_TEST_OUTPUT_DIR", QDir::currentPath());
        QVERIFY(h.window->grab().save(folder + QStringLiteral("/main_window_about.png")));
    }
}

void MenusTest::ipDialogListsTheDeviceTable()
{
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    trigger(QStringLiteral("IP地址设置"));
    auto dialogs = liveDialogs<QuarrinLaserIPSetupDialog>();
    QCOMPARE(dialogs.size(), 1);
    auto* combo = dialogs.first()->findChild<QComboBox*>(QStringLiteral("comboBox"));
    auto* table = find<QTableWidget>("tableWidget");
    QStringList inTable, inDialog;
    // The combo must list exactly the table's serials, in the table's order.
    for (int row = 0; row < table->rowCount(); ++row) inTable << table->item(row, 0)->text();
    for (int i = 0; i < combo->count(); ++i) inDialog << combo->itemText(i);
    QCOMPARE(inDialog, inTable);
    // -1: no device is preselected.
    QCOMPARE(combo->currentIndex(), -1);

    // A device plugged in later is listed at the next opening.
    SimCameraDeviceSpec spec{};
    std::strncpy(spec.friendlyName, "R07A1XK0009", sizeof spec.friendlyName - 1);
    QCOMPARE(SimCameraAddDevice(&spec), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 4, 3000);
    // The dialog is built fresh at each opening, so it picks up the fourth device the table now
    // lists.
    trigger(QStringLiteral("IP地址设置"));
    dialogs = liveDialogs<QuarrinLaserIPSetupDialog>();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first()->findChild<QComboBox*>(QStringLiteral("comboBox"))->count(), 4);
    // The sensor is removed again and the table waits back down to 3 rows.
    QCOMPARE(SimCameraRemoveDevice("R07A1XK0009"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 3000);
    QVERIFY(answers.boxes().isEmpty());
}

void MenusTest::profileDialogFromMenu()
{
    QVERIFY(connectSensor(kScanner));
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    double exposure = 0;
    QCOMPARE(device().GetExposureTime(exposure), 0);
    // A profile made from the sensor's settings with another exposure time.
    QVERIFY(QDir().mkpath(appPath(QStringLiteral("ini"))));
    // The profile is saved with exposure + 3, then the sensor is set back, so loading the profile
    // makes an observable change.
    QCOMPARE(device().SetExposureTime(exposure + 3.0), 0);
    QCOMPARE(device().SaveUserSettingData(QFile::encodeName(appPath(QStringLiteral("ini/bright.ini"))).toStdString()), 0);
    QCOMPARE(device().SetExposureTime(exposure), 0);
    // notes.txt is not a profile. The list must ignore it and show only bright.ini.
    QVERIFY(writeFile(appPath(QStringLiteral("ini/notes.txt")), "x"));

    trigger(QStringLiteral("配置文件设置"));
    const auto dialogs = liveDialogs<QuarrinLaserProfileSettingsDialog>();
    QCOMPARE(dialogs.size(), 1);
    auto* dialog = dialogs.first();
    QCOMPARE(QDir::cleanPath(dialog->folder()), QDir::cleanPath(appPath(QStringLiteral("ini"))));
    auto* list = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_list"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentText(), QStringLiteral("bright.ini"));

    // Loading brings the panel up to date through the settings sync.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_load")), Qt::LeftButton);
    QVERIFY(answers.boxes().isEmpty());
    double now = 0;
    QCOMPARE(device().GetExposureTime(now), 0);
    QCOMPARE(now, exposure + 3.0);
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_Exposure")->value(), exposure + 3.0);
    QVERIFY(lastMessage().endsWith(QStringLiteral("加载相机参数文件成功")));
}

void MenusTest::preconditions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    // Two actions × three situations give six rows.
    for (const char* a : {"配置文件设置", "参数重置"}) {
        const QString t = QString::fromUtf8(a);
        QTest::addRow("%s without sensor", a) << t << "none" << "请连接相机";
        QTest::addRow("%s in hardware trigger", a) << t << "hardware" << "硬件触发模式下不支持该功能";
        QTest::addRow("%s during continuous acquisition", a) << t << "continuous" << "请先暂停连续采集";
    }
}

void MenusTest::preconditions()
{
    QFETCH(QString, text);
    QFETCH(QString, situation);
    QFETCH(QString, message);
    // Every situation except "none" connects the sensor first.
    if (situation != QLatin1String("none")) QVERIFY(connectSensor(kScanner));
    {
        // Only the widget states: the acquisition behind them is not what is tested here.
        const QSignalBlocker a(h.window->findChild<QButtonGroup*>());
        const QSignalBlocker b(find<QPushButton>("pushButton_Continue"));
        if (situation == QLatin1String("hardware")) find<QRadioButton>("radioButton_external")->setChecked(true);
        if (situation == QLatin1String("continuous")) find<QPushButton>("pushButton_Continue")->setChecked(true);
    }
    // 5.0 serves as a marker: a reset that went ahead would put the record parameter back to 10.0.
    find<QDoubleSpinBox>("doubleSpinBox_recordPara")->setValue(5.0);
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    // The call log is cleared so only calls caused by the trigger are checked.
    SimCameraClearCallLog();
    trigger(text);
    // Without a sensor, the refusal goes only to the log. In the other situations, a single box
    // with one button, parented to the window, carries the message.
    if (situation == QLatin1String("none")) {
        QVERIFY(answers.boxes().isEmpty());
        QVERIFY2(lastMessage().endsWith(QStringLiteral("  请连接相机")), qPrintable(lastMessage()));
    } else {
        QCOMPARE(answers.texts(), QStringList{message});
        QCOMPARE(answers.boxes().first().title, QStringLiteral("提示"));
        QCOMPARE(answers.boxes().first().buttons, QStringList{QStringLiteral("确认")});
        QCOMPARE(answers.boxes().first().parent.data(), static_cast<QWidget*>(h.window.get()));
    }
    // Nothing reaches the sensor and nothing opens.
    const std::string log = callLog();
    // None of these sensor calls may appear after a refusal.
    for (const char* call : {"CameraLoadUserData", "CameraSaveUserData", "CameraSetIOState", "CameraSetExposureTime"})
        QVERIFY2(log.find(call) == std::string::npos, call);
    QVERIFY(liveDialogs<QuarrinLaserProfileSettingsDialog>().isEmpty());
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_recordPara")->value(), 5.0);
}

void MenusTest::resetRestoresDefaults()
{
    QVERIFY(connectSensor(kScanner));
    // The sensor's defaults, as a freshly reset sensor holds them.
    QCOMPARE(device().ResetUserSettingData(), 0);
    double exposure = 0;
    int zMin = 0, zMax = 0;
    QCOMPARE(device().GetExposureTime(exposure), 0);
    QCOMPARE(device().GetZaxisRange(zMin, zMax), 0);

    // Everything changed, on the sensor and in the panel.
    QCOMPARE(device().SetExposureTime(exposure + 4.0), 0);
    QCOMPARE(device().SetHDR(2.5, 7.5, true), 0);
    QCOMPARE(device().SetOutlierDetect(6, 4.5f, true), 0);
    QCOMPARE(device().SetFilter1(7, true), 0);
    QCOMPARE(device().SetDownsampling(1.5f, true), 0);
    QCOMPARE(device().SetAlgoMode(1), 0);
    QCOMPARE(device().SetZaxisRange(zMin + 50, zMax - 50), 0);
    QCOMPARE(device().SetProjectLight(2), 0);
    // The panel is brought in line with the changed sensor through the config.ini export. The
    // checks below confirm that arc and filter 1 arrived.
    QVERIFY(h.window->syncSettingsFromDevice(appPath(QStringLiteral("config.ini"))));
    QVERIFY(find<QCheckBox>("checkBox_Arc")->isChecked());
    QCOMPARE(find<QComboBox>("comboBox_Filter")->currentIndex(), 1);
    // These values are changed only in the panel, so the reset must put them back itself.
    find<QSpinBox>("spinBox_ProjectLight")->setValue(2);
    find<QComboBox>("comboBox_Record")->setCurrentIndex(1);
    find<QDoubleSpinBox>("doubleSpinBox_recordPara")->setValue(25.0);

    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    // A reset that succeeds shows no box.
    trigger(QStringLiteral("参数重置"));
    QVERIFY(answers.boxes().isEmpty());

    double now = 0;
    QCOMPARE(device().GetExposureTime(now), 0);
    QCOMPARE(now, exposure);
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_Exposure")->value(), exposure);
    // Same truncating factor of 100 as in the main-window coupling test.
    QCOMPARE(find<QSlider>("horizontalSlider_Exposure")->value(), static_cast<int>(exposure * 100));
    QVERIFY(!find<QCheckBox>("checkBox_HDR")->isChecked());
    // The two exposure times as the sensor stores them (its export).
    const QSettings exported(appPath(QStringLiteral("config.ini")), QSettings::IniFormat);
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_Exptime1")->value(), exported.value("Hdr/hdrtime1").toDouble());
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_Exptime2")->value(), exported.value("Hdr/hdrtime2").toDouble());
    QVERIFY(find<QDoubleSpinBox>("doubleSpinBox_Exptime2")->value() != 7.5);
    QVERIFY(!find<QCheckBox>("checkBox_Spread")->isChecked());
    QVERIFY(!find<QCheckBox>("checkBox_Downsampling")->isChecked());
    QVERIFY(!find<QCheckBox>("checkBox_Arc")->isChecked());
    QCOMPARE(find<QComboBox>("comboBox_Filter")->currentIndex(), 0);
    QVERIFY(find<QWidget>("spinBox_FilterWinSize")->isHidden());
    QCOMPARE(find<QSpinBox>("spinBox_MIN")->value(), zMin);
    QCOMPARE(find<QSpinBox>("spinBox_MAX")->value(), zMax);
    QCOMPARE(find<QSlider>("horizontalSlider_MAX")->value(), zMax);
    QCOMPARE(find<QLabel>("label_MIN")->text(), QString::number(zMin));
    QCOMPARE(find<QLabel>("label_MAX")->text(), QString::number(zMax));
    QVERIFY(find<QRadioButton>("radioButton_soft")->isChecked());

    // The laser goes off, on the sensor and in the panel; recording is back to none.
    double power = -1;
    // The laser power is read straight from the simulator, not from the panel.
    QCOMPARE(SimCameraGetLaserPower(kScanner, &power), 0);
    QCOMPARE(power, 0.0);
    QCOMPARE(find<QSpinBox>("spinBox_ProjectLight")->value(), 0);
    QCOMPARE(find<QSlider>("horizontalSlider_ProjectLight")->value(), 0);
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_recordPara")->value(), 10.0);
    QCOMPARE(find<QComboBox>("comboBox_Record")->currentIndex(), 0);
    QVERIFY(lastMessage().endsWith(QStringLiteral("加载相机参数文件成功")));
}

void MenusTest::resetRefused()
{
    QVERIFY(connectSensor(kScanner));
    find<QDoubleSpinBox>("doubleSpinBox_recordPara")->setValue(25.0);
    // Makes CameraSaveUserData fail with -13. The reset must then stop before it touches the
    // panel.
    SimCameraFailCall("CameraSaveUserData", -13, -1);
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    trigger(QStringLiteral("参数重置"));
    QVERIFY(answers.boxes().isEmpty());
    const QString line = lastMessage();
    // The failure goes to the log with its code, not to a box.
    QVERIFY2(line.contains(QStringLiteral("  相机参数重置失败")) && line.contains(QStringLiteral("-13")), qPrintable(line));
    // The panel is left as it was.
    QCOMPARE(find<QDoubleSpinBox>("doubleSpinBox_recordPara")->value(), 25.0);
}

void MenusTest::folderActions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    // The log folder holds the open log file: it is not taken away.
    QTest::addColumn<bool>("canGo");
    // up is the parent of the application folder, where the manual and SDK folders are looked for.
    QDir up(QCoreApplication::applicationDirPath());
    up.cdUp();
    QTest::newRow("log files") << "日志文件" << appPath(QStringLiteral("log")) << false;
    QTest::newRow("profiles") << "配置文件" << appPath(QStringLiteral("ini")) << true;
    QTest::newRow("manual beside the application folder")
        << "用户手册" << up.absolutePath() + QStringLiteral("/用户手册") << true;
    QTest::newRow("SDK beside the application folder") << "SDK路径" << up.absolutePath() + QStringLiteral("/SDK") << true;
}

void MenusTest::folderActions()
{
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QFETCH(bool, canGo);
    // Whether the folder existed is recorded, so only an existing folder is renamed back
    // afterwards.
    const bool existed = QFileInfo(folder).isDir();
    UrlRecorder recorder;
    // File URLs reach the recorder instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    MessageBoxAnswerer& answers = h.boxes;

    // Missing: the operator is told which folder was looked for, and nothing is opened.
    const QString aside = folder + QStringLiteral(".aside");
    if (canGo) {
        QDir(aside).removeRecursively();
        if (existed) QVERIFY(QDir().rename(folder, aside));
        answers.clear();
        trigger(text);
        QCOMPARE(recorder.urls.size(), 0);
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("未找到文件夹 ") + folder});
        QCOMPARE(answers.boxes().first().icon, QMessageBox::Critical);
    }

    answers.clear();
    // mkpath makes sure the folder exists before the action is triggered again.
    QVERIFY(QDir().mkpath(folder));
    trigger(text);
    // The handler is unset before any check, so an early failure does not leave it pointing at the
    // recorder, which is destroyed on return.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The folder created for the test is removed, and the original moved back if there was one.
    if (canGo) {
        QVERIFY(QDir(folder).removeRecursively());
        if (existed) QVERIFY(QDir().rename(aside, folder));
    }
    QVERIFY(answers.boxes().isEmpty());
    QCOMPARE(recorder.urls.size(), 1);
    QVERIFY(recorder.urls.first().isLocalFile());
    // Exactly one URL must be opened, a local file URL for this folder.
    QCOMPARE(recorder.urls.first().toLocalFile(), folder);
}

void MenusTest::regionButton()
{
    auto* button = find<QPushButton>("pushButton_ROI");
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();

    // Without a sensor nothing happens.
    SimCameraClearCallLog();
    // Without a sensor, the click neither opens a dialog nor makes the region call.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(liveDialogs<QuarrinLaserROISettingDialog>().isEmpty());
    QVERIFY(callLog().find("CameraSetImageResolutionEx") == std::string::npos);

    // Connected: a modal dialog; confirming sets the region and ends it.
    QVERIFY(connectSensor(kScanner));
    bool wasModal = false;
    // The click runs the dialog's modal loop and blocks. This zero-delay timer fires inside that
    // loop, fills the region and confirms it.
    QTimer::singleShot(0, this, [&]() {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        auto* dialog = qobject_cast<QuarrinLaserROISettingDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        wasModal = dialog->isModal() && dialog->isWindow();
        dialog->showRegionValues(QRect(64, 96, 512, 256));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_confire")), Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(wasModal);
    int x = 0, y = 0, w = 0, h = 0;
    QCOMPARE(device().GetROI(x, y, w, h), 0);
    // The sensor must hold exactly the region that was entered.
    QCOMPARE(QRect(x, y, w, h), QRect(64, 96, 512, 256));
    // The ended dialog is not kept.
    QVERIFY(liveDialogs<QuarrinLaserROISettingDialog>().isEmpty());

    // The region cannot be switched off: the message, and the dialog is not run.
    SimCameraFailCall("CameraSetImageResolutionEx", -13, 1);
    QTest::mouseClick(button, Qt::LeftButton);
    // A box reports the code, and no dialog is left.
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("设置ROI失败,错误码为 -13")});
    QVERIFY(liveDialogs<QuarrinLaserROISettingDialog>().isEmpty());
    QCOMPARE(device().GetROI(x, y, w, h), 0);
    QCOMPARE(QRect(x, y, w, h), QRect(64, 96, 512, 256));
    // The region is switched off so later tests start without one.
    QCOMPARE(device().SetROI(0, 0, 0, 0, false), 0);
}

void MenusTest::exitClosesWindow()
{
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    // The last declared slot, since the window is hidden afterwards.
    trigger(QStringLiteral("退出"));
    QTRY_VERIFY(!h.window->isVisible());
}

int main(int argc, char** argv)
{
    // The same startup order as the main-window test: process preparation before the QApplication,
    // application preparation after it.
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    MenusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "menus_test.moc"
