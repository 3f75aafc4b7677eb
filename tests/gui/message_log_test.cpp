// The message log: workers' messages reach the table in the order they were written, behind none of the GUI
// thread's later ones, each time-stamped; the newest failure stays in a line until clicked away.
#include "view/QuarrinLaserMessageLog.h"

#include "LogTableWidget.h"

#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

#include <thread>

namespace {
QStringList texts(const LogTableWidget& table)
{
    QStringList all;
    for (int row = 0; row < table.rowCount(); ++row) all << table.item(row, 0)->text();
    return all;
}

// The text without its time stamp.
QString bare(const QString& shown)
{
    return shown.mid(QStringLiteral("hh:mm:ss:zzz  ").size());
}
} // namespace

class MessageLogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void workersLinesKeepTheirOrder();
    void workersBatchKeepsNewestLines();
    void failureLineUntilClicked();

private:
    QWidget* parent = nullptr;
    LogTableWidget* table = nullptr;
    QuarrinLaserMessageLog* log = nullptr;
};

void MessageLogTest::init()
{
    parent = new QWidget;
    table = new LogTableWidget(parent);
    table->setColumnCount(1);
    // The failure line takes the table's minimum width and elides what does not fit.
    table->setMinimumWidth(400);
    table->setMaxRows(1000000);
    log = new QuarrinLaserMessageLog(table, parent, parent);
}

void MessageLogTest::cleanup()
{
    delete parent;
}

// A GUI-thread message comes after the workers' messages written before it, though those still wait for their
// queued flush; the row numbers count the messages as they reach the table.
void MessageLogTest::workersLinesKeepTheirOrder()
{
    log->append(QStringLiteral("g1"), 0);
    std::thread worker([this]() {
        for (int i = 0; i < 50; ++i) log->append(QStringLiteral("w%1").arg(i), 0);
    });
    worker.join();
    log->append(QStringLiteral("g2"), 0);
    QStringList expected{QStringLiteral("g1")};
    for (int i = 0; i < 50; ++i) expected << QStringLiteral("w%1").arg(i);
    expected << QStringLiteral("g2");
    QStringList shown;
    for (const QString& t : texts(*table)) shown << bare(t);
    QCOMPARE(shown, expected);
    for (int row = 0; row < table->rowCount(); ++row) {
        QCOMPARE(table->item(row, 0)->data(Qt::UserRole).toInt(), row);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d  [gw]\\d+$"))
                     .match(table->item(row, 0)->text()).hasMatch(),
                 qPrintable(table->item(row, 0)->text()));
    }
    // The flush the worker queued finds nothing left.
    QCoreApplication::processEvents();
    QCOMPARE(table->rowCount(), expected.size());
}

// Beyond the table's default row cap, the oldest of the waiting lines are dropped, the newest kept.
void MessageLogTest::workersBatchKeepsNewestLines()
{
    const int written = LogTableWidget::defaultMaxRows + 5;
    std::thread worker([this, written]() {
        for (int i = 0; i < written; ++i) log->append(QStringLiteral("w%1").arg(i), 0);
    });
    worker.join();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), LogTableWidget::defaultMaxRows, 30000);
    QCOMPARE(bare(table->item(0, 0)->text()), QStringLiteral("w5"));
    QCOMPARE(bare(table->item(table->rowCount() - 1, 0)->text()), QStringLiteral("w%1").arg(written - 1));
}

// A worker's failure too; information does not hide the line, a click does, the next failure brings it back.
void MessageLogTest::failureLineUntilClicked()
{
    QLabel* line = log->errorLine();
    QCOMPARE(line->objectName(), QStringLiteral("label_lastError"));
    QCOMPARE(line->parentWidget(), parent);
    parent->show();
    QVERIFY(line->isHidden());
    log->append(QStringLiteral("fine"), 0);
    QVERIFY(line->isHidden());

    std::thread worker([this]() { log->append(QStringLiteral("设置曝光失败"), -114); });
    worker.join();
    QTRY_VERIFY_WITH_TIMEOUT(!line->isHidden(), 30000);
    QVERIFY2(line->text().contains(QStringLiteral("设置曝光失败")) && line->text().contains(QStringLiteral("-114")),
             qPrintable(line->text()));
    QVERIFY(line->toolTip().startsWith(table->item(1, 0)->text()));
    log->append(QStringLiteral("fine"), 0);
    QVERIFY(!line->isHidden());

    QTest::mouseClick(line, Qt::LeftButton);
    QVERIFY(line->isHidden());
    log->append(QStringLiteral("重建失败"), -111);
    QVERIFY(!line->isHidden());
    QVERIFY(line->text().contains(QStringLiteral("重建失败")));
}

QTEST_MAIN(MessageLogTest)
#include "message_log_test.moc"
