// The dialogs of the application on the simulated sensors, as children of the real main window under a real X
// display: the IP dialog's keys and checks, the save-path dialog over soft.ini, parameter profiles, the
// region-of-interest dialog and the About dialog's snapshot. The test runs from a folder of its own, as the
// application writes beside its executable. Each dialog leaves a screenshot in the test output folder.
#include "dialogs/QuarrinLaserAboutoursDialog.h"
#include "dialogs/QuarrinLaserCustomButton.h"
#include "dialogs/QuarrinLaserIPSetupDialog.h"
#include "mainwindow/QuarrinLaserMainWindow.h"
#include "dialogs/QuarrinLaserPathSelectDialog.h"
#include "dialogs/QuarrinLaserProfileSettingsDialog.h"
#include "dialogs/QuarrinLaserROISettingDialog.h"
#include "app/QuarrinLaserStartup.h"
#include "window_harness.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {
// Radio buttons of a row share its width: a click must land on the indicator, not the empty rest.
void clickRadio(QAbstractButton* button)
{
    // QTest::mouseClick without a position hits the widget's centre; 8 pixels from the left at
    // half height lands on the indicator instead.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

QString appPath(const QString& relative)
{
    // soft.ini, config.ini, ini and ErrorPicture are all resolved here against the executable's
    // folder, the same place the dialogs under test read and write them.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // Truncate drops earlier content; a failed open or a short write both give false, which the
    // callers wrap in QVERIFY.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as an empty array, so iniValues of it is an empty map and
    // any key then reads as an empty string.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// key=value lines of an INI file as written on disk, sections ignored.
QMap<QString, QString> iniValues(const QString& path)
{
    QMap<QString, QString> values;
    for (const QByteArray& line : readFile(path).split('\n')) {
        // eq > 0 skips lines with no '=' or nothing before it, section headers such as [SavePath]
        // included; for "pointtype = 7" the key is pointtype and the value 7, and a repeated key
        // keeps its last value, as QMap::insert replaces.
        const int eq = line.indexOf('=');
        if (eq > 0) values.insert(QString::fromUtf8(line.left(eq)).trimmed(), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return values;
}

void removeAppFiles()
{
    // Tests turn these names into folders to make writes fail, so a leftover may be a folder or a
    // file, and both cases are removed.
    for (const char* f : {"soft.ini", "config.ini"}) {
        QFileInfo info(appPath(QString::fromLatin1(f)));
        if (info.isDir()) QDir(info.filePath()).removeRecursively();
        else QFile::remove(info.filePath());
    }
    // The profile and snapshot folders go too, so the run starts without them; profileRoundTrip
    // checks that ini does not exist.
    QDir(appPath(QStringLiteral("ini"))).removeRecursively();
    QDir(appPath(QStringLiteral("ErrorPicture"))).removeRecursively();
}

std::array<std::string, 4> simIp(const char* name)
{
    // Zeroed 32-byte buffers keep each string terminated; the array holds address, mask, gateway
    // and the persistent address in that order, and ipConfirm compares the first and the last.
    char ip[32] = {}, mask[32] = {}, gw[32] = {}, persistent[32] = {};
    SimCameraGetIp(name, ip, mask, gw, persistent);
    return {ip, mask, gw, persistent};
}

int callCount(const char* call)
{
    // The first call with no buffer yields the log length; one byte more leaves room for the
    // terminator the second call writes.
    std::string log(static_cast<std::size_t>(SimCameraGetCallLog(nullptr, 0)) + 1, '\0');
    SimCameraGetCallLog(&log[0], static_cast<int>(log.size()));
    int n = 0;
    // The needle ends in an opening parenthesis, so a call whose name merely begins with the
    // wanted one is not counted.
    const std::string needle = std::string(call) + "(";
    // Each search restarts one character past the last hit, so every occurrence in the log is
    // counted.
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

// The three simulated sensors; initTestCase waits until the device table lists three rows. kTarget
// is the one whose IP is changed and whose snapshot is checked, kOther the one kept connected in
// ipConfirm.
const char* const kTarget = "R07A1XJ0001";
const char* const kScanner = "R07A1XK0001";
const char* const kOther = "R07A1XL0001";
} // namespace

// Dialogs are created with new as children of the harness's main window and left to cleanup, which
// deletes every child QDialog that is not a message box; init and cleanup both disarm any failure
// injected into the simulation.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void ipKeyHandling_data();
    void ipKeyHandling();
    void ipConfirm_data();
    void ipConfirm();
    void ipDeviceAnswer();
    void ipChangeReachesDeviceList();
    void ipUsableSettings_data();
    void ipUsableSettings();

    void pathNormalisesOnOpening_data();
    void pathNormalisesOnOpening();
    void pathChoicesWrittenAtOnce();
    void pathFolderChooser();
    void pathWithoutSoftIni();

    void profileNames_data();
    void profileNames();
    void profileListing();
    void profileRoundTrip();
    void profileRefusals();

    void roiOpensOnFullFrame();
    void roiLeavingRestores_data();
    void roiLeavingRestores();
    void roiTypedValuesSnap_data();
    void roiTypedValuesSnap();
    void roiSnapRegion_data();
    void roiSnapRegion();
    void roiDragDrawsAndSnaps();
    void roiWheelResetConfirm();
    void roiFailures();

    void aboutText();
    void snapshotFiles();
    void snapshotIgnoresOtherClicks();
    void snapshotWithoutSensor();
    void snapshotFailuresReported();
    void snapshotFolderName_data();
    void snapshotFolderName();

private:
    // The main window's device, handed to the dialogs that take one, so a dialog and the window
    // see the same connection and caches.
    QuarrinLaserDevice& device() { return h.window->laserDevice(); }
    bool connectSensor(const char* name)
    {
        // Capture mode 1 is the software-triggered reconstruction the ROI and snapshot tests need;
        // the && skips setting it when the connect fails.
        return device().DeviceConnect(name) == 0 && device().SetCaptureMode(1) == 0;
    }
    template <typename D> D* showChild(D* dialog)
    {
        // Placed by the main window's size and raised, so clicks and screenshots reach the dialog
        // rather than a sibling stacked above it.
        dialog->move(h.window->width() / 2 - dialog->width() / 2, h.window->height() / 2 - dialog->height() / 2);
        dialog->show();
        dialog->raise();
        return dialog;
    }
    QStringList tableNames() const
    {
        // Column 0 of the main window's device table holds the sensor names in table order; the IP
        // dialog gets its list from here, not from the SDK.
        auto* table = h.window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row) names << table->item(row, 0)->text();
        return names;
    }
    void screenshot(QWidget* w, const char* name)
    {
        // A short wait lets pending paints finish before the grab; a failed save fails the test,
        // though QVERIFY returns only from this helper.
        QTest::qWait(100);
        const QString path = WindowHarness::outputFolder() + QLatin1Char('/') + QString::fromLatin1(name);
        QVERIFY(w->grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }
    QuarrinLaserIPSetupDialog* ipDialog()
    {
        // The list comes from the table, so initTestCase must have waited for all three rows
        // before any IP test runs.
        auto* d = showChild(new QuarrinLaserIPSetupDialog(&device(), h.window.get()));
        d->setDeviceList(tableNames());
        return d;
    }
    QuarrinLaserROISettingDialog* roiDialog()
    {
        auto* d = new QuarrinLaserROISettingDialog(&device(), h.window.get());
        // Only a dialog that opened is shown; a refused one is returned hidden so the caller can
        // check isOpened and delete it.
        if (d->isOpened()) d->show();
        return d;
    }

    WindowHarness h;
};

void DialogsTest::initTestCase()
{
    // Leftover soft.ini, config.ini and folders from an earlier run are removed before the window
    // starts and reads them.
    removeAppFiles();
    QVERIFY(h.open("gui-dialogs"));
    auto* table = h.window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    // The table fills after the window opens, so the row count is polled for up to three seconds.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 3000);
}

void DialogsTest::cleanupTestCase()
{
    // The sensor is released before the harness closes the main window.
    device().DeviceUnInit();
    h.close();
}

void DialogsTest::init()
{
    // A null call name disarms whatever failure the previous test left armed.
    SimCameraFailCall(nullptr, 0, 0);
    // Message boxes are answered with the 确认 button unless a test picks another; clear forgets the
    // boxes recorded so far.
    h.boxes.setAnswer(QStringLiteral("确认"));
    h.boxes.clear();
}

void DialogsTest::cleanup()
{
    // Message boxes are left to the answerer; any other dialog a test created with new is deleted
    // here, hidden ones included.
    for (QDialog* d : h.window->findChildren<QDialog*>()) {
        if (qobject_cast<QMessageBox*>(d)) continue;
        delete d;
    }
    SimCameraFailCall(nullptr, 0, 0);
    // Disconnecting only when a name is cached avoids the QL_ERR_NO_DEVICE that a bare
    // DeviceUnInit returns.
    if (!device().GetDeviceName().empty()) device().DeviceUnInit();
    // Every message box the step showed must be readable: dark text on the box's light background.
    QCOMPARE(MessageBoxAnswerer::takeUnreadableBoxes(), QStringList());
}

// ---------------------------------------------------------------------------------------------------------
// IP setup dialog

void DialogsTest::ipKeyHandling_data()
{
    QTest::addColumn<QString>("preset");  // field=text,field=text
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");    // '\b' is Backspace
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("focus");
    // A field takes up to three digits; a third digit that makes 100 or more fills it and moves
    // the cursor on, as 192 does here.
    QTest::newRow("three digits from 100 move on") << "" << "IP1" << "192" << "IP1=192,IP2=" << "IP2";
    QTest::newRow("100 moves on") << "" << "IP1" << "100" << "IP1=100" << "IP2";
    QTest::newRow("two digits stay") << "" << "IP1" << "19" << "IP1=19" << "IP1";
    // The 6 would make 256, so that key is dropped, leaving 25 and the cursor where it was.
    QTest::newRow("256 is refused") << "" << "IP1" << "256" << "IP1=25" << "IP1";
    // After a leading 0 the third digit is refused, so 099 stops at 09 and the cursor does not
    // move.
    QTest::newRow("leading zero takes two digits") << "" << "IP1" << "099" << "IP1=09" << "IP1";
    // A dot moves to the next field without being typed, and the keys after it land there, as the
    // next row shows with 10.20.3.
    QTest::newRow("dot moves on and inserts nothing") << "" << "IP1" << "1." << "IP1=1,IP2=" << "IP2";
    QTest::newRow("typing goes on after a dot") << "" << "IP1" << "10.20.3" << "IP1=10,IP2=20,IP3=3" << "IP3";
    // Backspace in an empty field only moves back; the previous field keeps its 12.
    QTest::newRow("backspace in empty field goes back") << "IP1=12" << "IP2" << "\b" << "IP1=12,IP2=" << "IP1";
    // With one character left, Backspace both empties the field and moves back.
    QTest::newRow("backspace on one character deletes and goes back")
        << "IP2=5" << "IP2" << "\b" << "IP1=,IP2=" << "IP1";
    QTest::newRow("backspace on two characters only deletes") << "IP2=55" << "IP2" << "\b" << "IP2=5" << "IP2";
    // The last field of a row hands over to the first of the next: IP4 to Mask1 here, Mask4 to
    // GateWay1 below.
    QTest::newRow("end of a row moves to the next row") << "" << "IP4" << "200" << "IP4=200" << "Mask1";
    QTest::newRow("mask into gateway") << "" << "Mask4" << "255" << "Mask4=255" << "GateWay1";
}

void DialogsTest::ipKeyHandling()
{
    QFETCH(QString, preset);
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(QString, focus);
    auto* dialog = ipDialog();
    auto field = [&](const QString& n) {
        return dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_") + n);
    };
    // Preset pairs are written straight into the fields before any key; SkipEmptyParts makes an
    // empty preset do nothing.
    for (const QString& p : preset.split(QLatin1Char(','), Qt::SkipEmptyParts))
        field(p.section(QLatin1Char('='), 0, 0))->setText(p.section(QLatin1Char('='), 1));
    // Keys go to the field holding the dialog's text cursor; where the cursor goes next is the dialog's, not
    // the window system's (which window is active on a shared display is no condition of this test).
    field(start)->setFocus();
    // Checks the starting focus took hold, since every key below goes to whatever widget has it.
    QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(field(start)));
    for (const QChar c : keys) {
        // The target is read again for every key, so when the dialog moves the cursor mid-sequence
        // the later keys land in the new field.
        QWidget* target = dialog->focusWidget();
        QVERIFY(target);
        // The data carries Backspace as '\b'; every other character is sent as its Latin-1 key.
        if (c == QLatin1Char('\b')) QTest::keyClick(target, Qt::Key_Backspace);
        else QTest::keyClick(target, c.toLatin1());
    }
    // Only the fields the row names are compared; the others may hold anything.
    for (const QString& e : expected.split(QLatin1Char(',')))
        QCOMPARE(field(e.section(QLatin1Char('='), 0, 0))->text(), e.section(QLatin1Char('='), 1));
    QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(field(focus)));
}

void DialogsTest::ipConfirm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sentIp");  // what the camera holds afterwards, empty when nothing is sent
    // format and ok are the texts the dialog shows for rejected input and for an accepted change.
    const QString format = QStringLiteral("IP设置格式错误");
    const QString ok = QStringLiteral("IP地址修改成功,请关闭软件重新上电");
    const QString t = QString::fromLatin1(kTarget);
    // Each "..." fills all four fields of its row with empty text.
    QTest::newRow("nothing chosen, fields empty") << "" << "..." << "..." << "..." << format << "";
    // The one row run with no sensor connected: the input passes the checks and the attempt fails,
    // with -100 in the text.
    QTest::newRow("nothing chosen, no sensor connected")
        << "" << "192.168.1.20" << "255.255.255.0" << "0.0.0.0" << "IP地址修改失败,错误码为 -100" << "";
    QTest::newRow("one field empty") << t << "192.168.1." << "255.255.255.0" << "0.0.0.0" << format << "";
    QTest::newRow("mask 255.255.255.255")
        << t << "192.168.1.20" << "255.255.255.255" << "0.0.0.0" << "将网段设置为私网会导致相机不可使用" << "";
    QTest::newRow("any mask ending in 255")
        << t << "192.168.1.20" << "0.0.0.255" << "0.0.0.0" << "将网段设置为私网会导致相机不可使用" << "";
    // A mask must be ones followed by zeros and have at least one bit set.
    QTest::newRow("mask with a hole") << t << "192.168.1.20" << "255.0.255.0" << "0.0.0.0" << format << "";
    QTest::newRow("mask of no bits") << t << "192.168.1.20" << "0.0.0.0" << "0.0.0.0" << format << "";
    // With a /24 mask the host part may be neither all zeros (.0) nor all ones (.255), and a /31
    // mask leaves no host at all.
    QTest::newRow("network address") << t << "192.168.1.0" << "255.255.255.0" << "0.0.0.0" << format << "";
    QTest::newRow("broadcast address") << t << "192.168.1.255" << "255.255.255.0" << "0.0.0.0" << format << "";
    QTest::newRow("/31 has no host") << t << "192.168.1.20" << "255.255.255.254" << "0.0.0.0" << format << "";
    // 224 and above, 127 and a first part of 0 are all refused as addresses.
    QTest::newRow("multicast") << t << "224.0.0.5" << "255.255.255.0" << "0.0.0.0" << format << "";
    QTest::newRow("reserved") << t << "250.1.1.5" << "255.255.255.0" << "0.0.0.0" << format << "";
    QTest::newRow("loopback") << t << "127.0.0.2" << "255.0.0.0" << "0.0.0.0" << format << "";
    QTest::newRow("first octet 0") << t << "0.1.2.3" << "255.0.0.0" << "0.0.0.0" << format << "";
    QTest::newRow("gateway in another subnet")
        << t << "192.168.1.20" << "255.255.255.0" << "192.168.2.1" << format << "";
    QTest::newRow("gateway is the address")
        << t << "192.168.1.20" << "255.255.255.0" << "192.168.1.20" << format << "";
    QTest::newRow("gateway is the broadcast")
        << t << "192.168.1.20" << "255.255.255.0" << "192.168.1.255" << format << "";
    // kOther is the connected sensor in these rows, so choosing it is refused before anything is
    // sent.
    QTest::newRow("connected device refused")
        << QString::fromLatin1(kOther) << "192.168.7.20" << "255.255.255.0" << "192.168.7.1" << "请先断开连接"
        << "";
    // ipConfirm arms CameraGigeSetIp to fail with -13 for this row, and the text carries that
    // code.
    QTest::newRow("camera refuses") << t << "192.168.8.20" << "255.255.255.0" << "192.168.8.1"
                                    << "IP地址修改失败,错误码为 -13" << "";
    QTest::newRow("valid with gateway") << t << "192.168.9.20" << "255.255.255.0" << "192.168.9.1" << ok
                                        << "192.168.9.20";
    QTest::newRow("valid without gateway") << t << "10.1.2.3" << "255.0.0.0" << "0.0.0.0" << ok << "10.1.2.3";
    QTest::newRow("leading zeros written as values")
        << t << "09.0.01.2" << "255.255.0.00" << "09.0.0.1" << ok << "9.0.1.2";
}

void DialogsTest::ipConfirm()
{
    QFETCH(QString, name);
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, message);
    QFETCH(QString, sentIp);
    // Every row but one connects kOther first, so the dialog knows of a connected sensor other
    // than the one chosen.
    if (QString(QTest::currentDataTag()) != QLatin1String("nothing chosen, no sensor connected"))
        QVERIFY(connectSensor(kOther));
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = ipDialog();
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox"));
    // The dialog opens with nothing chosen, and an empty name leaves it so.
    QCOMPARE(combo->currentIndex(), -1);
    if (!name.isEmpty()) combo->setCurrentIndex(combo->findText(name));
    const QString rows[3][2] = {{QStringLiteral("IP"), ip}, {QStringLiteral("Mask"), mask},
                                {QStringLiteral("GateWay"), gateway}};
    // Every address in the data splits into at least four parts ("192.168.1." gives an empty
    // fourth), which parts[i] needs.
    for (const auto& row : rows) {
        const QStringList parts = row[1].split(QLatin1Char('.'));
        for (int i = 0; i < 4; ++i)
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_%1%2").arg(row[0]).arg(i + 1))->setText(parts[i]);
    }
    if (QString(QTest::currentDataTag()) == QLatin1String("camera refuses"))
        SimCameraFailCall("CameraGigeSetIp", -13, 1);
    // kTarget's settings before the press, to show that rows which send nothing leave them
    // unchanged.
    const auto before = simIp(kTarget);
    answers.clear();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_Sure")), Qt::LeftButton);
    // Exactly one box per press, with the expected title and a single button, parented to the
    // dialog rather than the main window.
    QCOMPARE(answers.texts(), QStringList{message});
    QCOMPARE(answers.boxes().first().title, QStringLiteral("提示"));
    QCOMPARE(answers.boxes().first().buttons, QStringList{QStringLiteral("确认")});
    QCOMPARE(answers.boxes().first().parent.data(), static_cast<QWidget*>(dialog));
    const auto after = simIp(kTarget);
    if (sentIp.isEmpty()) {
        QCOMPARE(after, before);
    } else {
        QCOMPARE(QString::fromStdString(after[0]), sentIp);
        QCOMPARE(QString::fromStdString(after[3]), sentIp);  // kept over a power cycle
    }
    // The dialog stays open whatever the outcome, success included.
    QVERIFY(dialog->isVisible());
    if (QString(QTest::currentDataTag()) == QLatin1String("valid with gateway")) screenshot(dialog, "dialog_ip.png");
}

void DialogsTest::ipDeviceAnswer()
{
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    // Opening reads the first device once, then nothing is selected and the fields are empty.
    SimCameraClearCallLog();
    auto* dialog = ipDialog();
    // Exactly one CameraGigeGetIp call on opening, though nothing is selected or shown afterwards.
    QCOMPARE(callCount("CameraGigeGetIp"), 1);
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox"));
    QCOMPARE(combo->currentIndex(), -1);
    // Three entries, one per row of the device table.
    QCOMPARE(combo->count(), 3);
    auto field = [&](const char* n) { return dialog->findChild<QLineEdit*>(QString::fromLatin1(n)); };
    QCOMPARE(field("lineEdit_IP1")->text(), QString());

    // Choosing a device shows its settings.
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(kScanner)));
    const auto sim = simIp(kScanner);
    // address, mask and gatewayAddress join the four fields of a row with dots, so they compare
    // directly with the simulation's strings.
    QCOMPARE(dialog->address(), QString::fromStdString(sim[0]));
    QCOMPARE(dialog->mask(), QString::fromStdString(sim[1]));
    QCOMPARE(dialog->gatewayAddress(), QString::fromStdString(sim[2]));
    QVERIFY(answers.boxes().isEmpty());

    // A text that is not four parts leaves its row empty, never the previous device's numbers.
    field("lineEdit_GateWay1")->setFocus();
    // 10.0.0 has three parts, so all four IP fields end up empty while mask and gateway are
    // filled.
    dialog->showDeviceAddress(QStringLiteral("10.0.0"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
    for (const char* n : {"lineEdit_IP1", "lineEdit_IP2", "lineEdit_IP3", "lineEdit_IP4"})
        QCOMPARE(field(n)->text(), QString());
    QCOMPARE(dialog->mask(), QStringLiteral("255.255.255.0"));
    QCOMPARE(dialog->gatewayAddress(), QStringLiteral("192.168.1.1"));
    // Filling from code leaves the text cursor where the operator put it.
    QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(field("lineEdit_GateWay1")));
    // An empty mask empties its four fields, which mask() joins to "...".
    dialog->showDeviceAddress(QStringLiteral("10.0.0.5"), QString(), QStringLiteral("10.0.0.1"));
    QCOMPARE(dialog->address(), QStringLiteral("10.0.0.5"));
    QCOMPARE(dialog->mask(), QStringLiteral("..."));
    // An answer that is no number is not taken for 0.
    dialog->showDeviceAddress(QStringLiteral("10.x.0.5"), QStringLiteral("255.0.0.0"), QStringLiteral("0.0.0.0"));
    // The x is kept as text, so confirming then fails the format check instead of sending an
    // address.
    QCOMPARE(dialog->address(), QStringLiteral("10.x.0.5"));
    answers.clear();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_Sure")), Qt::LeftButton);
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("IP设置格式错误")});
    answers.clear();

    // A failing read reports the camera's code and clears the fields.
    SimCameraFailCall("CameraGigeGetIp", -14, 1);
    // Choosing a device triggers the read; the armed -14 shows one box and resets address and
    // gateway to "...".
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(kTarget)));
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("获取IP失败,错误码为 -14")});
    QCOMPARE(dialog->address(), QStringLiteral("..."));
    QCOMPARE(dialog->gatewayAddress(), QStringLiteral("..."));
}

void DialogsTest::ipChangeReachesDeviceList()
{
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = ipDialog();
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("comboBox"));
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(kTarget)));
    // Fills all twelve fields at once instead of typing them; the values form a usable /16
    // setting.
    dialog->showDeviceAddress(QStringLiteral("172.16.5.77"), QStringLiteral("255.255.0.0"), QStringLiteral("172.16.0.1"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_Sure")), Qt::LeftButton);
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("IP地址修改成功,请关闭软件重新上电")});

    // Read again, the device answers with its new settings.
    combo->setCurrentIndex(-1);
    combo->setCurrentIndex(combo->findText(QString::fromLatin1(kTarget)));
    QCOMPARE(dialog->address(), QStringLiteral("172.16.5.77"));

    // Unplugged and plugged in again, the device table shows the new address.
    auto* table = h.window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    // Removing and re-adding the sensor makes the table refresh; the count going to 2 and back to
    // 3 shows each refresh happened.
    QCOMPARE(SimCameraRemoveDevice(kTarget), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, 3000);
    // A zeroed spec with only the name set; strncpy leaves the last byte zero, so the name stays
    // terminated.
    SimCameraDeviceSpec spec{};
    std::strncpy(spec.friendlyName, kTarget, sizeof spec.friendlyName - 1);
    QCOMPARE(SimCameraAddDevice(&spec), 0);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 3000);
    // The re-added sensor may not come back in its old row, so its row is looked up by name.
    const auto rowOf = [&]() {
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == QLatin1String(kTarget)) return row;
        return -1;
    };
    QVERIFY(rowOf() >= 0);
    // Column 1 shows the address the simulation kept for that name across the removal.
    QCOMPARE(table->item(rowOf(), 1)->text(), QStringLiteral("172.16.5.77"));
}

void DialogsTest::ipUsableSettings_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("usable");
    QTest::newRow("class C host") << "192.168.1.20" << "255.255.255.0" << "192.168.1.1" << true;
    QTest::newRow("/30 lowest host") << "10.0.0.1" << "255.255.255.252" << "10.0.0.2" << true;
    QTest::newRow("/30 network") << "10.0.0.4" << "255.255.255.252" << "0.0.0.0" << false;
    QTest::newRow("/30 broadcast") << "10.0.0.7" << "255.255.255.252" << "0.0.0.0" << false;
    // 169.254 addresses and the 223 block count as unicast; 224 and up are refused in ipConfirm's
    // rows.
    QTest::newRow("link-local is unicast") << "169.254.3.4" << "255.255.0.0" << "0.0.0.0" << true;
    QTest::newRow("last unicast block") << "223.1.1.1" << "255.255.255.0" << "0.0.0.0" << true;
    QTest::newRow("/8 network") << "10.0.0.0" << "255.0.0.0" << "0.0.0.0" << false;
    QTest::newRow("mask 255.255.128.0") << "10.0.200.1" << "255.255.128.0" << "10.0.128.1" << true;
    QTest::newRow("mask 255.255.127.0") << "10.0.200.1" << "255.255.127.0" << "0.0.0.0" << false;
    QTest::newRow("gateway is the network") << "10.0.200.1" << "255.255.128.0" << "10.0.128.0" << false;
    // Three parts, or a part above 255, make no address at all.
    QTest::newRow("not an address") << "10.0.1" << "255.0.0.0" << "0.0.0.0" << false;
    QTest::newRow("part above 255") << "10.0.1.256" << "255.0.0.0" << "0.0.0.0" << false;
}

void DialogsTest::ipUsableSettings()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(bool, usable);
    QCOMPARE(QuarrinLaserIPSetupDialog::usableSettings(ip, mask, gateway), usable);
}

// ---------------------------------------------------------------------------------------------------------
// Save-path dialog

void DialogsTest::pathNormalisesOnOpening_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QString>("after");  // key=value pairs in the file afterwards; "-key" for an absent key
    // Values outside each group's range, -1 included, read as 0, check the group's first button
    // and are written back as 0.
    QTest::newRow("out of range read as 0 and written back")
        << QByteArray("[SavePath]\npointtype=7\npointflag=3\nimagetype=5\nrecordtype=-1\n")
        << QStringList{"radioButton_pcd1", "radioButton_disorder", "radioButton_png", "radioButton_pcd2"}
        << "pointtype=0,pointflag=0,imagetype=0,recordtype=0";
    QTest::newRow("valid choices kept")
        << QByteArray("[SavePath]\npointtype=2\npointflag=1\nimagetype=1\nrecordtype=1\n")
        << QStringList{"radioButton_txt1", "radioButton_order", "radioButton_bmp", "radioButton_ply2"}
        << "pointtype=2,pointflag=1,imagetype=1,recordtype=1";
    // A missing pointflag stays missing, while missing imagetype and recordtype are written as 0.
    QTest::newRow("missing point flag is not added")
        << QByteArray("[SavePath]\npointtype=1\n")
        << QStringList{"radioButton_ply1", "radioButton_disorder", "radioButton_png", "radioButton_pcd2"}
        << "pointtype=1,-pointflag,imagetype=0,recordtype=0";
    // Text that is no number reads as 0, like an out-of-range value.
    QTest::newRow("text that is no number reads 0")
        << QByteArray("[SavePath]\npointtype=abc\nimagetype=2\n")
        << QStringList{"radioButton_pcd1", "radioButton_disorder", "radioButton_jpg", "radioButton_pcd2"}
        << "pointtype=0,imagetype=2";
}

void DialogsTest::pathNormalisesOnOpening()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, checked);
    QFETCH(QString, after);
    const QString soft = appPath(QStringLiteral("soft.ini"));
    // Every row gets the same three path lines after its choice lines.
    QVERIFY(writeFile(soft, file + "pointpath=/tmp/points\ngraypath=/tmp/gray\nrecordpath=/tmp/record\n"));
    auto* dialog = showChild(new QuarrinLaserPathSelectDialog(h.window.get()));
    // QVERIFY2 names the button that is not checked.
    for (const QString& name : checked) QVERIFY2(dialog->findChild<QRadioButton*>(name)->isChecked(), qPrintable(name));
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_point"))->text(), QStringLiteral("/tmp/points"));
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_gray"))->text(), QStringLiteral("/tmp/gray"));
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_record"))->text(), QStringLiteral("/tmp/record"));
    // The path fields are read-only; pathFolderChooser shows that typing into them changes
    // nothing.
    QVERIFY(dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_point"))->isReadOnly());
    // The file is read after the dialog is gone, so it holds what the dialog wrote on opening and
    // anything written on closing.
    delete dialog;
    const auto values = iniValues(soft);
    for (const QString& pair : after.split(QLatin1Char(','))) {
        // A leading '-' asks for the key to be absent; other pairs are compared as text.
        if (pair.startsWith(QLatin1Char('-'))) QVERIFY2(!values.contains(pair.mid(1)), qPrintable(pair));
        else QCOMPARE(values.value(pair.section(QLatin1Char('='), 0, 0)), pair.section(QLatin1Char('='), 1));
    }
    // The path lines come through the rewrite unchanged.
    QCOMPARE(values.value(QStringLiteral("pointpath")), QStringLiteral("/tmp/points"));
}

void DialogsTest::pathChoicesWrittenAtOnce()
{
    const QString soft = appPath(QStringLiteral("soft.ini"));
    QVERIFY(writeFile(soft, "[SavePath]\npointtype=0\npointflag=0\nimagetype=0\nrecordtype=0\n"));
    auto* dialog = showChild(new QuarrinLaserPathSelectDialog(h.window.get()));
    // Each click names the key and value it must put in the file; the last one clicks the other
    // pointflag button, so a change back to 0 is written too.
    const struct {
        const char* button;
        const char* key;
        const char* value;
    } clicks[] = {{"radioButton_ply1", "pointtype", "1"}, {"radioButton_order", "pointflag", "1"},
                  {"radioButton_jpg", "imagetype", "2"}, {"radioButton_txt2", "recordtype", "2"},
                  {"radioButton_disorder", "pointflag", "0"}};
    for (const auto& c : clicks) {
        clickRadio(dialog->findChild<QRadioButton*>(QString::fromLatin1(c.button)));
        // Reaches the file while the dialog is open.
        QTRY_COMPARE(iniValues(soft).value(QString::fromLatin1(c.key)), QString::fromLatin1(c.value));
    }
    screenshot(dialog, "dialog_save_path.png");
    // Clicking the checked button writes its value again.
    QVERIFY(writeFile(soft, "[SavePath]\npointtype=0\n"));
    QTest::qWait(50);
    clickRadio(dialog->findChild<QRadioButton*>(QStringLiteral("radioButton_ply1")));
    delete dialog;
    QCOMPARE(iniValues(soft).value(QStringLiteral("pointtype")), QStringLiteral("1"));
}

void DialogsTest::pathFolderChooser()
{
    const QString soft = appPath(QStringLiteral("soft.ini"));
    QVERIFY(writeFile(soft, "[SavePath]\npointpath=/tmp/old\ngraypath=/tmp/oldgray\n"));
    // A fresh writable folder, removed with the QTemporaryDir at the end of the function.
    QTemporaryDir chosen;
    auto* dialog = showChild(new QuarrinLaserPathSelectDialog(h.window.get()));
    // The folder dialog is modal: answer it from a timer, choosing `choose` or cancelling when it is empty.
    QString choose;
    QString caption;
    // Polls every 20 ms for a visible QFileDialog among the top-level widgets, records its title
    // and answers it, as the click does not return until the chooser closes.
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, [&]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd || !fd->isVisible()) continue;
            caption = fd->windowTitle();
            if (choose.isEmpty()) {
                fd->reject();
            } else {
                // Going to the parent folder and selecting the folder by name makes the chooser
                // return that folder, as the path field then shows.
                fd->setDirectory(QFileInfo(choose).absolutePath());
                fd->selectFile(choose);
                static_cast<QDialog*>(fd)->accept();
            }
        }
    });
    answer.start();
    auto* point = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_point"));

    // First choice: the temporary folder, which must reach both the field and soft.ini.
    choose = chosen.path();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_point")), Qt::LeftButton);
    QCOMPARE(caption, QStringLiteral("请选择文件保存路径"));
    QCOMPARE(point->text(), chosen.path());
    QTRY_COMPARE(iniValues(soft).value(QStringLiteral("pointpath")), chosen.path());

    // A folder that takes no file (not even for root) is refused where it is chosen, and nothing changes.
    h.boxes.clear();
    // /sys/kernel refuses new files; it gets a Critical box naming it, and the field keeps the
    // earlier folder.
    choose = QStringLiteral("/sys/kernel");
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_point")), Qt::LeftButton);
    QCOMPARE(h.boxes.texts(), QStringList{QStringLiteral("该文件夹无法写入,请另选文件夹: /sys/kernel")});
    QCOMPARE(h.boxes.boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(point->text(), chosen.path());
    h.boxes.clear();

    // An empty choice makes the timer cancel: record stays empty and point keeps its folder.
    choose.clear();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_record")), Qt::LeftButton);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_record"))->text(), QString());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_point")), Qt::LeftButton);
    QCOMPARE(point->text(), chosen.path());

    // Folders come from the chooser only: typing into a path field changes neither what it shows nor what is
    // stored, so the two never differ.
    auto* gray = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_gray"));
    auto* record = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_record"));
    // Keys go to the read-only fields, and none of their texts change.
    for (QLineEdit* field : {point, gray, record}) QTest::keyClicks(field, QStringLiteral("/typed"));
    QCOMPARE(point->text(), chosen.path());
    QCOMPARE(gray->text(), QStringLiteral("/tmp/oldgray"));
    QCOMPARE(record->text(), QString());
    delete dialog;
    const auto values = iniValues(soft);
    QCOMPARE(values.value(QStringLiteral("graypath")), QStringLiteral("/tmp/oldgray"));
    QCOMPARE(values.value(QStringLiteral("pointpath")), chosen.path());
    // recordpath never appears, as no record folder was ever chosen.
    QVERIFY(!values.contains(QStringLiteral("recordpath")));
}

void DialogsTest::pathWithoutSoftIni()
{
    const QString soft = appPath(QStringLiteral("soft.ini"));
    // With no soft.ini the dialog has nowhere to store choices.
    QFile::remove(soft);
    auto* dialog = showChild(new QuarrinLaserPathSelectDialog(h.window.get()));
    // Nowhere to keep a choice: the choices are there but cannot be made.
    auto* ply = dialog->findChild<QRadioButton*>(QStringLiteral("radioButton_ply1"));
    // The defaults show, pcd1 checked, but choice buttons and the folder button are disabled; only
    // the close button, pushButton, works.
    QVERIFY(dialog->findChild<QRadioButton*>(QStringLiteral("radioButton_pcd1"))->isChecked());
    QVERIFY(!ply->isEnabled());
    QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("pushButton_point"))->isEnabled());
    QVERIFY(dialog->findChild<QPushButton*>(QStringLiteral("pushButton"))->isEnabled());
    // A click on the disabled button checks nothing.
    clickRadio(ply);
    QVERIFY(!ply->isChecked());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    delete dialog;
    // Closing did not create soft.ini either.
    QVERIFY(!QFile::exists(soft));
}

// ---------------------------------------------------------------------------------------------------------
// Parameter profiles

void DialogsTest::profileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("acceptable");
    // Dots inside a name and non-Latin letters are accepted.
    QTest::newRow("plain") << "line A" << true;
    QTest::newRow("dot inside") << "v1.2" << true;
    QTest::newRow("chinese") << "配置一" << true;
    // Refused: any "..", any slash or backslash, a leading dot, tab or newline, and the empty
    // name.
    QTest::newRow("parent folder") << "../x" << false;
    QTest::newRow("two dots") << "a..b" << false;
    QTest::newRow("only two dots") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("leading dot") << ".hidden" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("newline") << "a\nb" << false;
    QTest::newRow("empty") << "" << false;
}

void DialogsTest::profileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, acceptable);
    QCOMPARE(QuarrinLaserProfileSettingsDialog::acceptableProfileName(name), acceptable);
}

void DialogsTest::profileListing()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserProfileSettingsDialog(&device(), h.window.get()));
    auto* list = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_list"));

    // An empty folder lists nothing; load and delete then do nothing.
    dialog->refreshProfileList(folder);
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->currentIndex(), -1);
    // With nothing listed, load and delete do nothing and show no box.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_load")), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_delete")), Qt::LeftButton);
    QVERIFY(answers.boxes().isEmpty());

    // Only plain files whose names end in ini, case-sensitively, are listed: c.INI, notes.txt,
    // readme.ini.bak and the folder folder.ini are left out, while xini, with no dot, is kept.
    for (const char* f : {"b.ini", "A.ini", "c.INI", "notes.txt", "readme.ini.bak", "xini"})
        QVERIFY(writeFile(folder + QLatin1Char('/') + QString::fromLatin1(f), "x"));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("folder.ini")));
    dialog->refreshProfileList(folder);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
    // The names come sorted, and the last entry is selected.
    QCOMPARE(shown, (QStringList{"A.ini", "b.ini", "xini"}));
    QCOMPARE(list->currentIndex(), 2);
    // A folder that does not exist lists nothing rather than failing.
    QCOMPARE(QuarrinLaserProfileSettingsDialog::listProfiles(folder + QStringLiteral("/missing")), QStringList());

    // Removing a file that is not there fails after as many tries as the folder holds files.
    QVERIFY(!QuarrinLaserProfileSettingsDialog::removeProfile(folder, QStringLiteral("gone.ini")));
    // An existing profile is removed and its file is gone.
    QVERIFY(QuarrinLaserProfileSettingsDialog::removeProfile(folder, QStringLiteral("b.ini")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/b.ini")));
}

void DialogsTest::profileRoundTrip()
{
    QVERIFY(connectSensor(kScanner));
    const QString folder = appPath(QStringLiteral("ini"));
    // removeAppFiles in initTestCase removed the ini folder, so the first save has to create it.
    QVERIFY(!QDir(folder).exists());
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserProfileSettingsDialog(&device(), h.window.get()));
    // The panel follows a load through the main window's settings sync, as the menu wires it.
    connect(dialog, &QuarrinLaserProfileSettingsDialog::profileLoaded, h.window.get(),
            [this]() { h.window->syncSettingsFromDevice(appPath(QStringLiteral("config.ini"))); });
    dialog->refreshProfileList(folder);
    auto* list = dialog->findChild<QComboBox*>(QStringLiteral("comboBox_list"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_input"));

    // Baseline exposure and Z range, read before the first save stores them.
    double exposure = 0;
    QCOMPARE(device().GetExposureTime(exposure), 0);
    int zMin = 0, zMax = 0;
    QCOMPARE(device().GetZaxisRange(zMin, zMax), 0);

    // The first save creates the profile folder.
    name->setText(QStringLiteral("first"));
    QTest::mouseClick(save, Qt::LeftButton);
    // Save is disabled right after the click and comes back within two seconds; the export also
    // leaves config.ini beside the executable.
    QVERIFY(!save->isEnabled());
    QVERIFY(QFile::exists(folder + QStringLiteral("/first.ini")));
    QVERIFY(QFile::exists(appPath(QStringLiteral("config.ini"))));
    // The new profile is selected and the name field emptied.
    QCOMPARE(list->currentText(), QStringLiteral("first.ini"));
    QCOMPARE(name->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 2000);

    // The second profile differs: exposure 2.5 higher and the Z range narrowed by 100 at each end.
    QCOMPARE(device().SetExposureTime(exposure + 2.5), 0);
    QCOMPARE(device().SetZaxisRange(zMin + 100, zMax - 100), 0);
    name->setText(QStringLiteral("second"));
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 2000);
    const QByteArray secondBefore = readFile(folder + QStringLiteral("/second.ini"));
    // The saved file carries a ZaxisRange entry.
    QVERIFY(secondBefore.contains("ZaxisRange"));
    QCOMPARE(list->count(), 2);
    // second.ini follows first.ini and becomes the selection.
    QCOMPARE(list->currentIndex(), 1);
    screenshot(dialog, "dialog_profile.png");

    // A name that exists already writes nothing and stays in the field, and the operator is told so.
    QCOMPARE(device().SetExposureTime(exposure + 1.0), 0);
    name->setText(QStringLiteral("second"));
    QTest::mouseClick(save, Qt::LeftButton);
    // The file bytes are unchanged, so the sensor's newer exposure is not saved.
    QCOMPARE(readFile(folder + QStringLiteral("/second.ini")), secondBefore);
    QCOMPARE(name->text(), QStringLiteral("second"));
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("配置文件已存在,请换一个名称: second.ini")});
    // A Warning box naming the existing file.
    QCOMPARE(answers.boxes().first().icon, QMessageBox::Warning);
    QCOMPARE(list->count(), 2);
    answers.clear();
    // Waits for save to come back before the next step.
    QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), 2000);

    // Loading the first profile puts its settings back on the sensor and in the panel.
    list->setCurrentIndex(list->findText(QStringLiteral("first.ini")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_load")), Qt::LeftButton);
    // A successful load shows no box.
    QVERIFY(answers.boxes().isEmpty());
    double loaded = 0;
    QCOMPARE(device().GetExposureTime(loaded), 0);
    // Exact equality: the loaded exposure is the value the first save stored.
    QCOMPARE(loaded, exposure);
    int min = 0, max = 0;
    QCOMPARE(device().GetZaxisRange(min, max), 0);
    QCOMPARE(min, zMin);
    QCOMPARE(max, zMax);
    // The panel follows through the profileLoaded connection above: exposure spin box, maximum
    // spin box and minimum label.
    QCOMPARE(h.window->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBox_Exposure"))->value(), exposure);
    QCOMPARE(h.window->findChild<QSpinBox*>(QStringLiteral("spinBox_MAX"))->value(), zMax);
    QCOMPARE(h.window->findChild<QLabel*>(QStringLiteral("label_MIN"))->text(), QString::number(zMin));

    // Loading the second one: the other values.
    list->setCurrentIndex(list->findText(QStringLiteral("second.ini")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_load")), Qt::LeftButton);
    QCOMPARE(device().GetZaxisRange(min, max), 0);
    QCOMPARE(max, zMax - 100);
    QCOMPARE(h.window->findChild<QSpinBox*>(QStringLiteral("spinBox_MAX"))->value(), zMax - 100);
    QCOMPARE(h.window->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBox_Exposure"))->value(), exposure + 2.5);

    // Delete asks first; "取消" keeps the profile.
    answers.setAnswer(QStringLiteral("取消"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_delete")), Qt::LeftButton);
    // One question with two buttons, answered with 取消, so second.ini stays.
    QCOMPARE(answers.boxes().size(), 1);
    QCOMPARE(answers.boxes().first().text, QStringLiteral("是否删除?"));
    QCOMPARE(answers.boxes().first().buttons, (QStringList{"确认", "取消"}));
    QVERIFY(QFile::exists(folder + QStringLiteral("/second.ini")));
    answers.setAnswer(QStringLiteral("确认"));
    list->setCurrentIndex(list->findText(QStringLiteral("first.ini")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_delete")), Qt::LeftButton);
    // With 确认 the selected first.ini is deleted, and the list keeps one entry, selected.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/first.ini")));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentText(), QStringLiteral("second.ini"));
}

void DialogsTest::profileRefusals()
{
    QVERIFY(connectSensor(kScanner));
    QTemporaryDir app;
    // The profile folder lies under a temporary folder, and the messages below name config.ini in
    // that temporary folder, the profile folder's parent.
    const QString folder = app.path() + QStringLiteral("/ini");
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserProfileSettingsDialog(&device(), h.window.get()));
    dialog->refreshProfileList(folder);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_input"));
    // Save is enabled again before every press, as a press disables it for a while.
    auto pressSave = [&](const QString& text) {
        name->setText(text);
        save->setEnabled(true);
        QTest::mouseClick(save, Qt::LeftButton);
    };

    // A name that would leave the profile folder.
    pressSave(QStringLiteral("../escape"));
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("配置文件名称不合法")});
    QCOMPARE(answers.boxes().first().title, QStringLiteral("提示"));
    QCOMPARE(answers.boxes().first().icon, QMessageBox::Critical);
    // Neither a profile nor config.ini is written, and the refused name stays in the field.
    QVERIFY(!QFile::exists(app.path() + QStringLiteral("/escape.ini")));
    QVERIFY(!QFile::exists(app.path() + QStringLiteral("/config.ini")));
    QCOMPARE(name->text(), QStringLiteral("../escape"));

    // The export fails: no profile, the name stays.
    answers.clear();
    // A folder named config.ini makes the export fail with -112, reported with the path under a
    // different title from the name refusal.
    QVERIFY(QDir(app.path()).mkdir(QStringLiteral("config.ini")));
    pressSave(QStringLiteral("good"));
    QCOMPARE(answers.texts(),
             QStringList{QStringLiteral("相机参数保存失败,错误码为-112,文件 ") + app.path() + QStringLiteral("/config.ini")});
    QCOMPARE(answers.boxes().first().title, QStringLiteral("错误"));
    QCOMPARE(answers.boxes().first().icon, QMessageBox::Critical);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/good.ini")));
    QCOMPARE(name->text(), QStringLiteral("good"));
    // Removed so the next failure comes from the sensor, not from the file.
    QVERIFY(QDir(app.path() + QStringLiteral("/config.ini")).removeRecursively());

    // A sensor that answers a failure while exporting.
    answers.clear();
    // The export reads the sensor through CameraLoadUserData; armed with -13 it fails and no
    // profile is written.
    SimCameraFailCall("CameraLoadUserData", -13, 1);
    pressSave(QStringLiteral("good"));
    QCOMPARE(answers.texts(),
             QStringList{QStringLiteral("相机参数保存失败,错误码为-13,文件 ") + app.path() + QStringLiteral("/config.ini")});
    QVERIFY(!QFile::exists(folder + QStringLiteral("/good.ini")));

    // A profile the sensor refuses: its code, and the panel is not touched.
    answers.clear();
    QVERIFY(QDir().mkpath(folder));
    // A profile holding only the exposure; the sensor refuses it with -12, and only the start of
    // the text is compared.
    QVERIFY(writeFile(folder + QStringLiteral("/partial.ini"), "[ExposureTime]\ntime=3\n"));
    dialog->refreshProfileList(folder);
    auto* exposure = h.window->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBox_Exposure"));
    const double shown = exposure->value();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_load")), Qt::LeftButton);
    QCOMPARE(answers.boxes().size(), 1);
    QVERIFY(answers.texts().first().startsWith(QStringLiteral("相机参数加载失败,错误码为-12")));
    QCOMPARE(answers.boxes().first().title, QStringLiteral("提示"));
    QCOMPARE(answers.boxes().first().icon, QMessageBox::Critical);
    // The panel's exposure stays at what it showed before.
    QCOMPARE(exposure->value(), shown);
}

// ---------------------------------------------------------------------------------------------------------
// Region of interest

namespace {
QRect spinValues(QWidget* dialog)
{
    // The four spin boxes as x, y, width and height.
    auto v = [&](const char* n) { return dialog->findChild<QSpinBox*>(QString::fromLatin1(n))->value(); };
    return QRect(v("spinBox_offsetx"), v("spinBox_offsety"), v("spinBox_width"), v("spinBox_height"));
}

QRect sensorRegion(QuarrinLaserDevice& d)
{
    // With -1 start values, a GetROI that writes nothing reads as QRect(-1, -1, -1, -1).
    int x = -1, y = -1, w = -1, h = -1;
    d.GetROI(x, y, w, h);
    return QRect(x, y, w, h);
}

void drag(QWidget* label, QPoint from, QPoint to)
{
    // A press and a move with the left button held, but no release, so the state during a drag can
    // be checked; the events go straight to the label.
    QMouseEvent press(QEvent::MouseButtonPress, from, label->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    QMouseEvent move(QEvent::MouseMove, to, label->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
}

void release(QWidget* label, QPoint at)
{
    QMouseEvent up(QEvent::MouseButtonRelease, at, label->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(label, &up);
}
} // namespace

void DialogsTest::roiOpensOnFullFrame()
{
    QVERIFY(connectSensor(kScanner));
    // Region switched off, so the sensor shows its full frame of 1920 by 1200.
    QCOMPARE(device().SetROI(0, 0, 0, 0, false), 0);
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = roiDialog();
    QVERIFY(dialog->isOpened());
    // Both flags must be set: a frameless dialog.
    QCOMPARE(dialog->windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint), Qt::Dialog | Qt::FramelessWindowHint);
    QCOMPARE(spinValues(dialog), QRect(0, 0, 1920, 1200));
    // The picture is drawn at half scale: the 1920 by 1200 frame maps onto the 960 by 600 label.
    QCOMPARE(dialog->drawnRegion(), QRect(0, 0, 960, 600));
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("label_show"));
    QCOMPARE(label->size(), QSize(960, 600));
    QCOMPARE(dialog->previewPicture().size(), QSize(960, 600));
    // Back in software-triggered reconstruction after the picture.
    int mode = -1;
    device().GetCaptureMode(mode);
    QCOMPARE(mode, 1);
    QVERIFY(answers.boxes().isEmpty());

    // Clicks need the window on screen.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_cancel")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    // Cancel leaves the sensor on the full frame it had.
    QCOMPARE(sensorRegion(device()), QRect(0, 0, 1920, 1200));
}

void DialogsTest::roiLeavingRestores_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("close button") << "close";
    QTest::newRow("escape") << "escape";
    QTest::newRow("window closed") << "window";
    QTest::newRow("confirm") << "confirm";
}

void DialogsTest::roiLeavingRestores()
{
    QFETCH(QString, how);
    QVERIFY(connectSensor(kScanner));
    // A region that is on: 320, 160, 640, 400 in frame pixels.
    QCOMPARE(device().SetROI(320, 160, 640, 400, true), 0);
    auto* dialog = roiDialog();
    QVERIFY(dialog->isOpened());
    QCOMPARE(dialog->savedRegion(), QRect(320, 160, 640, 400));
    // Half of each value: 160, 80, 320, 200 on the label.
    QCOMPARE(dialog->drawnRegion(), QRect(160, 80, 320, 200));
    QCOMPARE(spinValues(dialog), QRect(320, 160, 640, 400));
    // The sensor shows the whole frame while the dialog is open.
    QCOMPARE(sensorRegion(device()), QRect(0, 0, 1920, 1200));

    // New values in the spin boxes, which only confirm applies.
    dialog->showRegionValues(QRect(64, 32, 256, 128));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (how == QLatin1String("cancel"))
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_cancel")), Qt::LeftButton);
    else if (how == QLatin1String("close"))
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else if (how == QLatin1String("window"))
        dialog->close();
    else
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_confire")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    // Every way out but confirm puts back the saved region; confirm applies the shown values.
    QCOMPARE(sensorRegion(device()), how == QLatin1String("confirm") ? QRect(64, 32, 256, 128) : QRect(320, 160, 640, 400));
}

void DialogsTest::roiTypedValuesSnap_data()
{
    QTest::addColumn<QString>("spin");
    QTest::addColumn<int>("typed");
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QRect>("snapped");
    const QRect base(0, 0, 1920, 1200);
    // Horizontal offsets snap to the nearest multiple of 32, a remainder of 16 rounding down: 50
    // leaves 18 and goes to 64, 48 leaves 16 and goes to 32.
    QTest::newRow("offset 50 rounds up to 64") << "spinBox_offsetx" << 50 << QRect(0, 0, 640, 400) << QRect(64, 0, 640, 400);
    QTest::newRow("offset 48 rounds down to 32") << "spinBox_offsetx" << 48 << QRect(0, 0, 640, 400) << QRect(32, 0, 640, 400);
    // Widths round down to a multiple of 32: 100 and 127 both give 96.
    QTest::newRow("width 100 gives 96") << "spinBox_width" << 100 << QRect(0, 0, 640, 400) << QRect(0, 0, 96, 400);
    QTest::newRow("width 127 gives 96") << "spinBox_width" << 127 << QRect(0, 0, 640, 400) << QRect(0, 0, 96, 400);
    // The vertical offset is not snapped; heights round down to a multiple of 16, so 300 gives
    // 288.
    QTest::newRow("vertical offset 25 stays") << "spinBox_offsety" << 25 << QRect(0, 0, 640, 400) << QRect(0, 25, 640, 400);
    QTest::newRow("height 300 gives 288") << "spinBox_height" << 300 << QRect(0, 0, 640, 400) << QRect(0, 0, 640, 288);
    // A size that would reach past the frame, 1000 + 300 past 1200 or 1600 + 640 past 1920, drops
    // to the minimum 32 instead of being cut at the edge.
    QTest::newRow("height past the bottom gives 32")
        << "spinBox_height" << 300 << QRect(0, 1000, 640, 100) << QRect(0, 1000, 640, 32);
    QTest::newRow("width past the right edge gives 32")
        << "spinBox_width" << 640 << QRect(1600, 0, 32, 400) << QRect(1600, 0, 32, 400);
}

void DialogsTest::roiTypedValuesSnap()
{
    QFETCH(QString, spin);
    QFETCH(int, typed);
    QFETCH(QRect, start);
    QFETCH(QRect, snapped);
    QVERIFY(connectSensor(kScanner));
    auto* dialog = roiDialog();
    dialog->showRegionValues(start);
    auto* box = dialog->findChild<QSpinBox*>(spin);
    // Selecting all first makes the typed number replace the value.
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(typed));
    QElapsedTimer sinceTyped;
    sinceTyped.start();
    // Right after typing the box holds the raw value.
    QCOMPARE(box->value(), typed);
    // Not before 600 ms; a busy machine may let that pass during the wait, and then there is nothing to see.
    QTest::qWait(300);
    // Checked only when less than 550 ms have passed, so a slow run that has already snapped does
    // not fail.
    if (sinceTyped.elapsed() < 550) QCOMPARE(box->value(), typed);
    // Within two seconds all four boxes show the snapped region.
    QTRY_COMPARE_WITH_TIMEOUT(spinValues(dialog), snapped, 2000);
    // Rejecting puts the sensor's saved region back.
    dialog->reject();
}

void DialogsTest::roiSnapRegion_data()
{
    QTest::addColumn<QRect>("in");
    QTest::addColumn<QRect>("out");
    QTest::newRow("already valid") << QRect(320, 160, 640, 400) << QRect(320, 160, 640, 400);
    QTest::newRow("remainder 16 rounds down") << QRect(16, 0, 64, 64) << QRect(0, 0, 64, 64);
    QTest::newRow("remainder 17 rounds up") << QRect(17, 0, 64, 64) << QRect(32, 0, 64, 64);
    // The last horizontal offset for width 32 is 1920 - 32 = 1888; 1889 is past it and falls back
    // to 0, and width 31 goes up to 32.
    QTest::newRow("last offset") << QRect(1888, 0, 32, 32) << QRect(1888, 0, 32, 32);
    QTest::newRow("offset past the last") << QRect(1889, 0, 31, 32) << QRect(0, 0, 32, 32);
    // Negative offsets become 0.
    QTest::newRow("negative offsets") << QRect(-5, -3, 64, 64) << QRect(0, 0, 64, 64);
    // The last vertical offset for height 32 is 1168; 1169 falls back to 0.
    QTest::newRow("vertical offset past the last") << QRect(0, 1169, 64, 31) << QRect(0, 0, 64, 32);
    // Widths below 32 go up to 32, widths over 1920 drop to 32, and height 47 rounds down to 32, a
    // multiple of 16.
    QTest::newRow("narrow") << QRect(0, 0, 31, 64) << QRect(0, 0, 32, 64);
    QTest::newRow("wider than the image") << QRect(0, 0, 1921, 64) << QRect(0, 0, 32, 64);
    QTest::newRow("height rounds down to 16") << QRect(0, 0, 64, 47) << QRect(0, 0, 64, 32);
    QTest::newRow("full frame") << QRect(0, 0, 1920, 1200) << QRect(0, 0, 1920, 1200);
    // 17 rounds up to 32, and width 1903 rounds down to 1888, so 32 + 1888 ends exactly at 1920.
    QTest::newRow("rounding up stays inside") << QRect(17, 0, 1903, 64) << QRect(32, 0, 1888, 64);
}

void DialogsTest::roiSnapRegion()
{
    QFETCH(QRect, in);
    QFETCH(QRect, out);
    QVERIFY(connectSensor(kScanner));
    auto* dialog = roiDialog();
    const QRect snapped = dialog->snapRegion(in);
    QCOMPARE(snapped, out);
    // Whatever comes in, the sensor takes what comes out.
    QCOMPARE(device().SetROI(snapped.x(), snapped.y(), snapped.width(), snapped.height(), true), 0);
    dialog->hide();
}

void DialogsTest::roiDragDrawsAndSnaps()
{
    QVERIFY(connectSensor(kScanner));
    QCOMPARE(device().SetProjectLight(1), 0);
    auto* dialog = roiDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("label_show"));
    drag(label, QPoint(10, 10), QPoint(110, 60));
    // During the drag the drawn region is the raw rectangle from (10, 10) to (110, 60); the spin
    // boxes show it doubled and snapped: x 20 rounds up to 32, y 20 stays, width 200 gives 192,
    // height 100 gives 96.
    QCOMPARE(dialog->drawnRegion(), QRect(10, 10, 100, 50));
    QCOMPARE(spinValues(dialog), QRect(32, 20, 192, 96));
    release(label, QPoint(110, 60));
    // On release the drawn region becomes the snapped values halved: 16, 10, 96, 48.
    QCOMPARE(dialog->drawnRegion(), QRect(16, 10, 96, 48));
    // Drawn in red over the picture.
    QTest::qWait(50);
    const QImage shown = label->grab().toImage();
    // (60, 10) lies on the top edge and is red; (60, 30) inside the rectangle is not.
    QCOMPARE(QColor(shown.pixel(60, 10)), QColor(Qt::red));
    QVERIFY(QColor(shown.pixel(60, 30)) != QColor(Qt::red));

    // Dragging up and to the left spans the same rectangle.
    drag(label, QPoint(110, 60), QPoint(10, 10));
    // The ends are ordered, so dragging back gives the same rectangle and values.
    QCOMPARE(dialog->drawnRegion(), QRect(10, 10, 100, 50));
    QCOMPARE(spinValues(dialog), QRect(32, 20, 192, 96));
    release(label, QPoint(10, 10));

    // A move without the button held draws nothing.
    QMouseEvent hover(QEvent::MouseMove, QPoint(300, 300), label->mapToGlobal(QPoint(300, 300)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &hover);
    // The hover leaves the region from the last release.
    QCOMPARE(dialog->drawnRegion(), QRect(16, 10, 96, 48));

    // From (100, 150) to (860, 450) is 760 by 300 on the label, 200, 300, 1520, 600 in frame
    // pixels; snapped, 200 gives 192, 300 stays, 1520 gives 1504 and 600 gives 592.
    drag(label, QPoint(100, 150), QPoint(860, 450));
    release(label, QPoint(860, 450));
    QCOMPARE(spinValues(dialog), QRect(192, 300, 1504, 592));
    screenshot(dialog, "dialog_roi.png");
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_confire")), Qt::LeftButton);
    // Confirm puts the snapped region on the sensor.
    QCOMPARE(sensorRegion(device()), QRect(192, 300, 1504, 592));
    device().SetProjectLight(0);
}

void DialogsTest::roiWheelResetConfirm()
{
    QVERIFY(connectSensor(kScanner));
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = roiDialog();
    auto* width = dialog->findChild<QSpinBox*>(QStringLiteral("spinBox_width"));
    dialog->showRegionValues(QRect(64, 64, 640, 320));
    // One wheel step up over the width box leaves its value alone, so scrolling over the dialog
    // does not change the region.
    QWheelEvent wheel(QPointF(10, 10), QPointF(width->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(width, &wheel);
    QCOMPARE(width->value(), 640);

    // Reset returns the boxes to the full frame and the drawing to the whole label.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_reset")), Qt::LeftButton);
    QCOMPARE(spinValues(dialog), QRect(0, 0, 1920, 1200));
    QCOMPARE(dialog->drawnRegion(), QRect(0, 0, 960, 600));

    // Values the sensor refuses: its code, and the dialog stays.
    dialog->showRegionValues(QRect(0, 0, 100, 100));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_confire")), Qt::LeftButton);
    // 100 by 100 is refused by the sensor with -114; the box shows the code and the dialog stays
    // open.
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("设置ROI失败,错误码为 -114")});
    QCOMPARE(answers.boxes().first().title, QStringLiteral("错误"));
    QVERIFY(dialog->isVisible());
    // The full frame is accepted, and confirm closes the dialog.
    dialog->showRegionValues(QRect(0, 0, 1920, 1200));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_confire")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
}

void DialogsTest::roiFailures()
{
    QVERIFY(connectSensor(kScanner));
    QCOMPARE(device().SetROI(320, 160, 640, 400, true), 0);
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();

    // Switching the region off fails: the dialog does not open and the region stays.
    SimCameraFailCall("CameraSetImageResolutionEx", -13, 1);
    auto* refused = roiDialog();
    QVERIFY(!refused->isOpened());
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("设置ROI失败,错误码为 -13")});
    QCOMPARE(sensorRegion(device()), QRect(320, 160, 640, 400));
    // Never shown, so it is deleted here.
    delete refused;

    // A failing picture keeps the one before and returns to software-triggered reconstruction.
    answers.clear();
    auto* dialog = roiDialog();
    QVERIFY(dialog->isOpened());
    const QImage before = dialog->previewPicture().toImage();
    // The refresh's soft trigger fails: one box, and the earlier picture stays.
    SimCameraFailCall("CameraSoftTrigger", -13, 1);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_refresh")), Qt::LeftButton);
    QCOMPARE(answers.boxes().size(), 1);
    QVERIFY(answers.texts().first().startsWith(QStringLiteral("获取预览图失败,错误码为 ")));
    QCOMPARE(dialog->previewPicture().toImage(), before);
    int mode = -1;
    device().GetCaptureMode(mode);
    // The mode is back at 1 despite the failure.
    QCOMPARE(mode, 1);

    // Restoring fails on cancel: the dialog stays; the close button closes anyway.
    answers.clear();
    // Armed again before each leaving click; cancel stops on the failure, while the close button
    // closes regardless.
    SimCameraFailCall("CameraSetImageResolutionEx", -13, 1);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_cancel")), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("设置ROI失败,错误码为 -13")});
    SimCameraFailCall("CameraSetImageResolutionEx", -13, 1);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
}

// ---------------------------------------------------------------------------------------------------------
// About dialog and snapshot

void DialogsTest::aboutText()
{
    std::string sdk;
    QCOMPARE(device().GetSdkVersionString(sdk), 0);
    // The simulation reports V1.00.05 as its SDK version, which the label repeats.
    QCOMPARE(QString::fromStdString(sdk), QStringLiteral("V1.00.05"));
    auto* dialog = showChild(new QuarrinLaserAboutoursDialog(&device(), h.window.get()));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("label_Message"))->text(),
             QStringLiteral("相机驱动：3.0.0.142 \n\nSDK版本：V1.00.05\n\n软件版本：V1.00.05 \n\nbuild：202409111000 \n"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("关于我们"));
    // A child widget, not a separate window, so pos() below is relative to the main window.
    QVERIFY(!dialog->isWindow());
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("pushButton_logo"))->size(), QSize(220, 220));
    screenshot(dialog, "dialog_about.png");

    // Dragged by a free area.
    const QPoint start = dialog->pos();
    // A press at (300, 220) and a move to (330, 200) shift the dialog by (30, -20).
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(300, 220), dialog->mapToGlobal(QPoint(300, 220)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog, &press);
    QMouseEvent move(QEvent::MouseMove, QPoint(330, 200), dialog->mapToGlobal(QPoint(330, 200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog, &move);
    QCOMPARE(dialog->pos(), start + QPoint(30, -20));

    // pushButton is the close button.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
}

void DialogsTest::snapshotFiles()
{
    QVERIFY(connectSensor(kTarget));
    QCOMPARE(device().SetProjectLight(1), 0);
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserAboutoursDialog(&device(), h.window.get()));
    auto* logo = dialog->findChild<QuarrinLaserCustomButton*>(QStringLiteral("pushButton_logo"));
    // A left double-click on the logo takes the snapshot; if a box appears, its text is printed
    // with the failure.
    QTest::mouseDClick(logo, Qt::LeftButton);
    QVERIFY2(answers.boxes().isEmpty(), qPrintable(answers.texts().join(QLatin1Char('|'))));

    // Files go to ErrorPicture/<sensor name> beside the executable.
    const QString folder = appPath(QStringLiteral("ErrorPicture/")) + QString::fromLatin1(kTarget);
    const QImage gray(folder + QStringLiteral("/gray.bmp"), "BMP");
    QCOMPARE(gray.size(), QSize(1920, 1200));
    // An 8-bit indexed image with a 256-entry grey palette, entry 200 mapping to grey 200.
    QCOMPARE(gray.format(), QImage::Format_Indexed8);
    QCOMPARE(gray.colorCount(), 256);
    QCOMPARE(gray.color(200), qRgb(200, 200, 200));
    // Top row first, as the camera sends it: the image of the frame the sensor rendered.
    std::vector<unsigned char> frame(1920 * 1200);
    int w = 0, h = 0;
    uint32_t index = 0;
    // The simulation's last rendered frame, row after row, 1920 bytes each.
    QCOMPARE(SimCameraGetLastFrame(kTarget, static_cast<int>(frame.size()), frame.data(), &w, &h, &index), 0);
    int differing = 0;
    // Every 7th row and every 5th column, 172 by 384 or about 66,000 samples, of which fewer than
    // 50 may differ.
    for (int y = 0; y < 1200; y += 7)
        for (int x = 0; x < 1920; x += 5) differing += gray.pixelIndex(x, y) != frame[y * 1920 + x];
    QVERIFY2(differing < 50, qPrintable(QString::number(differing)));

    const QByteArray pcd = readFile(folder + QStringLiteral("/point.pcd"));
    // The PCD header's POINTS line gives the count, which must exceed 100.
    const QRegularExpressionMatch points = QRegularExpression(QStringLiteral("\nPOINTS (\\d+)\n")).match(QString::fromLatin1(pcd));
    QVERIFY(points.hasMatch());
    QVERIFY(points.captured(1).toInt() > 100);

    const QList<QByteArray> lines = readFile(folder + QStringLiteral("/para.txt")).split('\n');
    QCOMPARE(lines.size(), 18);  // 17 lines and the end after the last break
    QVERIFY(lines.last().isEmpty());
    std::vector<double> para;
    QCOMPARE(device().GetPara(para), 0);
    QCOMPARE(para.size(), std::size_t(17));
    // Each line is one calibration value in fixed notation with exactly 15 decimals, equal to
    // QByteArray::number(value, 'f', 15) in the sensor's order.
    const QRegularExpression fixed(QStringLiteral("^-?\\d+\\.\\d{15}$"));
    for (int i = 0; i < 17; ++i) {
        QVERIFY2(fixed.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].constData());
        QCOMPARE(lines[i], QByteArray::number(para[static_cast<std::size_t>(i)], 'f', 15));
    }
    device().SetProjectLight(0);
}

void DialogsTest::snapshotIgnoresOtherClicks()
{
    QVERIFY(connectSensor(kScanner));
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserAboutoursDialog(&device(), h.window.get()));
    auto* logo = dialog->findChild<QuarrinLaserCustomButton*>(QStringLiteral("pushButton_logo"));
    const QString root = appPath(QStringLiteral("ErrorPicture"));
    // Removed first, so its absence afterwards shows no snapshot ran.
    QDir(root).removeRecursively();
    // A single left click, a right double-click and a left double-click with the right button also
    // held take no snapshot and show no box.
    QTest::mouseClick(logo, Qt::LeftButton);
    QTest::mouseDClick(logo, Qt::RightButton);
    QMouseEvent both(QEvent::MouseButtonDblClick, QPoint(20, 20), logo->mapToGlobal(QPoint(20, 20)), Qt::LeftButton,
                     Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(logo, &both);
    QVERIFY(!QDir(root).exists());
    QVERIFY(answers.boxes().isEmpty());
}

void DialogsTest::snapshotWithoutSensor()
{
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserAboutoursDialog(&device(), h.window.get()));
    const QString root = appPath(QStringLiteral("ErrorPicture"));
    QDir(root).removeRecursively();
    QTest::mouseDClick(dialog->findChild<QuarrinLaserCustomButton*>(QStringLiteral("pushButton_logo")), Qt::LeftButton);
    // With no sensor the capture and the parameter file both fail with -100, each in a box
    // parented to the dialog.
    QCOMPARE(answers.texts(), (QStringList{"采集失败,错误码为-100", "配置文件保存失败,错误码为-100"}));
    for (const auto& box : answers.boxes()) {
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.parent.data(), static_cast<QWidget*>(dialog));
    }
    // ErrorPicture itself is created with nothing inside, matching the no-device row of
    // snapshotFolderName.
    QVERIFY(QDir(root).exists());
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void DialogsTest::snapshotFailuresReported()
{
    QVERIFY(connectSensor(kScanner));
    MessageBoxAnswerer& answers = h.boxes;
    answers.clear();
    auto* dialog = showChild(new QuarrinLaserAboutoursDialog(&device(), h.window.get()));
    auto* logo = dialog->findChild<QuarrinLaserCustomButton*>(QStringLiteral("pushButton_logo"));
    const QString folder = appPath(QStringLiteral("ErrorPicture/")) + QString::fromLatin1(kScanner);
    QDir(appPath(QStringLiteral("ErrorPicture"))).removeRecursively();

    // Not in software-triggered reconstruction: no picture and no cloud, the calibration all the same.
    QCOMPARE(device().SetCaptureMode(0), 0);
    QTest::mouseDClick(logo, Qt::LeftButton);
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("采集失败,错误码为-116")});
    QVERIFY(!QFile::exists(folder + QStringLiteral("/gray.bmp")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/point.pcd")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/para.txt")));
    // Back to mode 1 for the steps below.
    QCOMPARE(device().SetCaptureMode(1), 0);

    // None of the three files can be written: each says so, and the others are still tried.
    answers.clear();
    QDir(folder).removeRecursively();
    // A folder in place of each file makes each write fail; each failure gets its own Critical box
    // naming its file, in the order gray.bmp, point.pcd, para.txt, so one failure does not stop
    // the rest.
    for (const char* f : {"gray.bmp", "point.pcd", "para.txt"})
        QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + QString::fromLatin1(f)));
    QTest::mouseDClick(logo, Qt::LeftButton);
    const QString named = QStringLiteral(",文件 ") + folder + QLatin1Char('/');
    QCOMPARE(answers.texts(), (QStringList{"灰度图保存失败" + named + "gray.bmp",
                                           "点云保存失败,错误码为-112" + named + "point.pcd",
                                           "配置文件打开失败" + named + "para.txt"}));
    for (const auto& box : answers.boxes()) QCOMPARE(box.icon, QMessageBox::Critical);

    // Only the image cannot be written: the cloud and the calibration are.
    answers.clear();
    QDir(folder).removeRecursively();
    // Only gray.bmp is blocked; the other two are written as plain files, and the blocking folder
    // is not listed among the files.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/gray.bmp")));
    QTest::mouseDClick(logo, Qt::LeftButton);
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("灰度图保存失败,文件 ") + folder + QStringLiteral("/gray.bmp")});
    QVERIFY(QFileInfo(folder + QStringLiteral("/point.pcd")).isFile());
    QVERIFY(QFileInfo(folder + QStringLiteral("/para.txt")).isFile());
    QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"para.txt", "point.pcd"}));
}

void DialogsTest::snapshotFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    // The folder is root/ErrorPicture/<name>, and an empty name gives ErrorPicture itself.
    QTest::newRow("friendly name") << "R07A1XK0001" << "/app/ErrorPicture/R07A1XK0001";
    QTest::newRow("no device") << "" << "/app/ErrorPicture";
    // A name made only of dots has each dot replaced with _; inside a longer name dots stay, while
    // slashes, backslashes and control characters become _.
    QTest::newRow("parent folder") << ".." << "/app/ErrorPicture/__";
    QTest::newRow("path inside the name") << "../../etc" << "/app/ErrorPicture/.._.._etc";
    QTest::newRow("backslash") << "a\\b" << "/app/ErrorPicture/a_b";
    QTest::newRow("control character") << "a\nb" << "/app/ErrorPicture/a_b";
    QTest::newRow("single dot") << "." << "/app/ErrorPicture/_";
}

void DialogsTest::snapshotFolderName()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(QuarrinLaserCustomButton::snapshotFolder(QStringLiteral("/app"), name), folder);
}

int main(int argc, char** argv)
{
    // prepareProcess runs before the QApplication exists and prepareApplication after it, which a
    // QTest main macro would not allow.
    QuarrinLaserStartup::prepareProcess();
    QApplication app(argc, argv);
    QuarrinLaserStartup::prepareApplication(app);
    DialogsTest test;
    // qExec gets the command line, so Qt Test options such as running a single function still
    // work.
    return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
