// The tool box keeps a record of every page: duplicates are refused, hidden pages come back in list order.
#include "mainwindow/QuarrinCustomToolBox.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

// Each slot builds its own Box, so no state carries over between slots.
class ToolBoxTest : public QObject {
    Q_OBJECT
private slots:
    void insertRefusesPageTwice();
    void insertPlacesRecordAndPage();
    void hideAndShowKeepsOrderIconTextAndTip_data();
    void hideAndShowKeepsOrderIconTextAndTip();
    void removeItemOutOfRangeDoesNothing();
    void removeItemWhilePageHiddenRemovesItsOwnPage();
};

namespace {
// Four labels "page 0" to "page 3", added in order. pages keeps the widgets so a test can find a
// page after its index has moved.
struct Box {
    QuarrinCustomToolBox box;
    QWidget* pages[4];
    Box()
    {
        for (int i = 0; i < 4; ++i) {
            pages[i] = new QLabel(QString::number(i));
            box.addItem(pages[i], QStringLiteral("page %1").arg(i));
        }
    }
    // Texts of the shown items in index order; hidden pages are left out.
    QStringList order() const
    {
        QStringList texts;
        for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
        return texts;
    }
};
} // namespace

void ToolBoxTest::insertRefusesPageTwice()
{
    Box b;
    // Adding a page already in the box returns -1, whether by insertItem or addItem, and neither
    // count grows.
    QCOMPARE(b.box.insertItem(0, b.pages[2], QIcon(), QStringLiteral("again")), -1);
    QCOMPARE(b.box.addItem(b.pages[1], QStringLiteral("again")), -1);
    QCOMPARE(b.box.count(), 4);
    QCOMPARE(b.box.recordCount(), 4);
    // A null widget is refused the same way.
    QCOMPARE(b.box.insertItem(0, nullptr, QIcon(), QStringLiteral("none")), -1);
}

void ToolBoxTest::insertPlacesRecordAndPage()
{
    Box b;
    auto* extra = new QLabel;
    // Index 1 puts the new page between page 0 and page 1.
    QCOMPARE(b.box.insertItem(1, extra, QIcon(), QStringLiteral("extra")), 1);
    QCOMPARE(b.order(), QStringList({"page 0", "extra", "page 1", "page 2", "page 3"}));
    auto* last = new QLabel;
    // An index past the end is clamped: with five items, 99 gives 5.
    QCOMPARE(b.box.insertItem(99, last, QIcon(), QStringLiteral("last")), 5);
    // Six records: the four pages plus the two inserts.
    QCOMPARE(b.box.recordCount(), 6);
}

void ToolBoxTest::hideAndShowKeepsOrderIconTextAndTip_data()
{
    QTest::addColumn<QList<int>>("hide");
    QTest::addColumn<QList<int>>("show");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("one page back in place") << QList<int>{1} << QList<int>{1}
                                            << QStringList{"page 0", "page 1", "page 2", "page 3"};
    QTest::newRow("first page") << QList<int>{0} << QList<int>{0}
                                << QStringList{"page 0", "page 1", "page 2", "page 3"};
    QTest::newRow("last page") << QList<int>{3} << QList<int>{3}
                               << QStringList{"page 0", "page 1", "page 2", "page 3"};
    QTest::newRow("two hidden, later shown first") << QList<int>{1, 2} << QList<int>{2, 1}
                                                   << QStringList{"page 0", "page 1", "page 2", "page 3"};
    // Page 0 stays hidden, so page 1 comes back to the front.
    QTest::newRow("leading pages hidden, second shown") << QList<int>{0, 1} << QList<int>{1}
                                                        << QStringList{"page 1", "page 2", "page 3"};
    QTest::newRow("all hidden, shown backwards") << QList<int>{0, 1, 2, 3} << QList<int>{3, 2, 1, 0}
                                                 << QStringList{"page 0", "page 1", "page 2", "page 3"};
}

void ToolBoxTest::hideAndShowKeepsOrderIconTextAndTip()
{
    QFETCH(QList<int>, hide);
    QFETCH(QList<int>, show);
    QFETCH(QStringList, order);
    Box b;
    QPixmap red(8, 8);
    red.fill(Qt::red);
    // Text, tip and icon are set just before hiding, so the checks after showing prove they
    // survive.
    for (int i : hide) {
        const int page = b.box.indexOf(b.pages[i]);
        b.box.setItemText(page, QStringLiteral("page %1").arg(i));
        b.box.setItemToolTip(page, QStringLiteral("tip %1").arg(i));
        b.box.setItemIcon(page, QIcon(red));
        b.box.setItemVisible(b.pages[i], false);
        // A hidden page has no index, and its widget is hidden too.
        QCOMPARE(b.box.indexOf(b.pages[i]), -1);
        QVERIFY(b.pages[i]->isHidden());
    }
    // Pages are shown in the row's order, but the record list decides where each one returns.
    for (int i : show) b.box.setItemVisible(b.pages[i], true);
    QCOMPARE(b.order(), order);
    for (int i : show) {
        const int page = b.box.indexOf(b.pages[i]);
        QVERIFY(page >= 0);
        QCOMPARE(b.box.itemToolTip(page), QStringLiteral("tip %1").arg(i));
        QVERIFY(!b.box.itemIcon(page).isNull());
    }
    // Hiding and showing never adds or drops a record.
    QCOMPARE(b.box.recordCount(), 4);
}

void ToolBoxTest::removeItemOutOfRangeDoesNothing()
{
    Box b;
    // 4 is one past the last index.
    b.box.removeItem(4);
    b.box.removeItem(-1);
    QCOMPARE(b.box.count(), 4);
    QCOMPARE(b.box.recordCount(), 4);
}

void ToolBoxTest::removeItemWhilePageHiddenRemovesItsOwnPage()
{
    Box b;
    b.box.setItemVisible(b.pages[0], false);
    // With page 0 hidden, index 2 takes away page 2, not page 3, which is the page shown at index
    // 2.
    b.box.removeItem(2);
    QCOMPARE(b.order(), QStringList({"page 1", "page 3"}));
    // Its record goes too, leaving three.
    QCOMPARE(b.box.recordCount(), 3);
    b.box.setItemVisible(b.pages[0], true);
    // Page 0 returns to the front, ahead of the remaining records.
    QCOMPARE(b.order(), QStringList({"page 0", "page 1", "page 3"}));
}

QTEST_MAIN(ToolBoxTest)
#include "tool_box_test.moc"
