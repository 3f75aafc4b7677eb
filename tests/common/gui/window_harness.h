// The application's main window on the simulated sensors, for end-to-end scenarios: a state folder of its own,
// the delivery-rate limit lifted (speed is not what these scenarios look at), question boxes answered as an
// operator would, the message table read back, screenshots in the test output folder, and soft.ini beside
// the executable restored at the end.
#ifndef QUARRIN_TESTS_WINDOW_HARNESS_H
#define QUARRIN_TESTS_WINDOW_HARNESS_H

#include "mainwindow/QuarrinLaserMainWindow.h"
#include "app/QuarrinLaserStartup.h"
#include "message_box_answerer.h"
#include "sim_state_folder.h"

#include "LogTableWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class WindowHarness {
public:
    // Powers the simulated sensors up on a fresh folder and opens the window. False when that fails.
    bool open(const std::string& name)
    {
        if (!state.open(name)) return false;
        if (SimCameraSetRateLimit(0) != 0) return false;
        softIni = QCoreApplication::applicationDirPath() + QStringLiteral("/soft.ini");
        QFile f(softIni);
        hadSoftIni = f.open(QIODevice::ReadOnly);
        if (hadSoftIni) softIniContent = f.readAll();
        window = std::make_unique<QuarrinLaserMainWindow>(nullptr);
        // Messages are counted across whole scenarios; the table's row cap would drop the early ones.
        find<LogTableWidget>("tableWidget_Message")->setMaxRows(1000000);
        window->move(20, 20);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    void close()
    {
        window.reset();
        QFile f(softIni);
        if (hadSoftIni && f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(softIniContent);
        state.close();
    }

    template <typename T> T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }

    // soft.ini beside the executable.
    void writeSoftIni(const QString& content) const
    {
        QFile f(softIni);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content.toUtf8());
        f.flush();
        // QSettings keeps its cache while size and modification time stay the same, and two writes within one
        // clock tick can match: each write gets a time of its own.
        static int writes = 0;
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(946684800LL + 60LL * ++writes, Qt::UTC);
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    // The row of a sensor in the device table, -1 when absent.
    int rowOf(const QString& name) const
    {
        auto* table = find<QTableWidget>("tableWidget");
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0) && table->item(r, 0)->text() == name) return r;
        return -1;
    }
    QString stateOf(const QString& name) const
    {
        auto* table = find<QTableWidget>("tableWidget");
        const int r = rowOf(name);
        return r < 0 || !table->item(r, 2) ? QString() : table->item(r, 2)->text();
    }

    // The connect button's lock is a 2-second timer of the window, late on a busy machine: a click it refuses
    // is logged ("请勿频繁操作") and changes nothing, so the click is repeated until the window takes it.
    template <typename Click> void clickWhenUnlocked(Click click)
    {
        const QString refused = QStringLiteral("请勿频繁操作");
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const int before = logCount(refused);
            click();
            if (logCount(refused) == before) return;
            QVERIFY2(waited.elapsed() < 20000, "the connect lock stays closed");
            QTest::qWait(100);
        }
    }

    // Double-clicks the sensor's row once the connect button's lock lets it through.
    void doubleClickRow(const QString& name)
    {
        auto* table = find<QTableWidget>("tableWidget");
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(name) >= 0, 5000);
        clickWhenUnlocked([&]() {
            const int row = rowOf(name);
            table->setCurrentCell(row, 0);
            const QRect cell = table->visualItemRect(table->item(row, 0));
            // A double click is a press followed by the double-click event, as the window system sends it.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        });
    }

    // Connected by double click, the panel synced; the narrow region keeps the scenarios quick.
    void connectSensor(const QString& name, int scene = 1)
    {
        QCOMPARE(SimCameraSetScene(name.toLatin1().constData(), scene), 0);
        const int before = logCount(QStringLiteral("加载相机参数文件成功"));
        doubleClickRow(name);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(name), QStringLiteral("已连接"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("加载相机参数文件成功")), before + 1, 10000);
    }

    // Region of `rows` rows around the laser line of a static scene, set directly on the sensor.
    void narrowToLine(int rows)
    {
        QuarrinLaserDevice& d = window->laserDevice();
        QCOMPARE(d.SetROI(0, 0, 1920, 1200, false), 0);
        QCOMPARE(d.SetProjectLight(1), 0);
        QuarrinLaserResult full{};
        QCOMPARE(d.SingleRestruction(&full, 0), 0);
        std::vector<int> ys;
        for (int i = 0; i < full.iWidth; ++i)
            if (full.mask[i]) ys.push_back(full.posy[i]);
        QVERIFY(!ys.empty());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        const int y = std::clamp(ys[ys.size() / 2] - rows / 2, 0, 1200 - rows);
        QCOMPARE(d.SetROI(0, y, 1920, rows, true), 0);
    }

    void disconnect()
    {
        if (window && !window->laserDevice().GetDeviceName().empty()) window->switchConnection(0);
    }

    // Messages, without their time stamps.
    QStringList messages() const
    {
        QStringList out;
        auto* log = find<LogTableWidget>("tableWidget_Message");
        for (int r = 0; r < log->rowCount(); ++r)
            if (log->item(r, 0)) out << log->item(r, 0)->text().mid(14);
        return out;
    }
    int logCount(const QString& start) const
    {
        int n = 0;
        for (const QString& m : messages()) n += m.startsWith(start) ? 1 : 0;
        return n;
    }
    // The result code shown with the newest message starting with `start`; 0 for information, -1 when none.
    int lastCode(const QString& start) const
    {
        auto* log = find<LogTableWidget>("tableWidget_Message");
        for (int r = log->rowCount() - 1; r >= 0; --r) {
            QTableWidgetItem* item = log->item(r, 0);
            if (item && item->text().mid(14).startsWith(start)) return item->data(Qt::UserRole + 1).toInt();
        }
        return -1;
    }

    // After a failure: the messages, to tell what the window saw.
    void dumpMessagesIfFailed() const
    {
        if (!QTest::currentTestFailed()) return;
        for (const QString& m : messages()) qInfo("message: %s", qPrintable(m));
    }

    static QString outputFolder()
    {
        QString folder = qEnvironmentVariable("QL_TEST_OUTPUT_DIR");
        if (folder.isEmpty()) folder = QDir::currentPath();
        QDir().mkpath(folder);
        return folder;
    }

    void screenshot(const QString& name) const
    {
        QTest::qWait(200);
        const QString path = outputFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        QVERIFY(window->grab().toImage().save(path));
        qInfo("screenshot: %s", qPrintable(path));
    }

    SimStateFolder state;
    std::unique_ptr<QuarrinLaserMainWindow> window;
    // Answers every question box as an operator would ("确认" unless a scenario says otherwise).
    MessageBoxAnswerer boxes;

private:
    QString softIni;
    bool hadSoftIni = false;
    QByteArray softIniContent;
};

#endif
