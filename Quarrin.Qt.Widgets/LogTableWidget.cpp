/*
 * Read-only table that appends one row per message and drops the oldest rows once maxRows_ is
 * reached. Failure codes are shown with texts from codeTexts_, which load fills from an INI file
 * and which displayText and codeText read. alignment_ applies only to rows added after it is set.
 */
#include "LogTableWidget.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>
#include <QTableWidgetItem>

LogTableWidget::LogTableWidget(QWidget* parent) : QTableWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(22);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    setStyleSheet(QStringLiteral(
        "QTableWidget{background:#202122;color:#BEBEBE;font-size:14px;border:none;gridline-color:#2A2A2A;}"
        "QTableWidget::item:selected{background:#3A3A3A;}"
        "QHeaderView::section{background:#2A2A2A;color:#BEBEBE;font-size:16px;border:none;}"));
}

void LogTableWidget::setHorizontalHeaderLabels(const QStringList& labels)
{
    setColumnCount(labels.size());
    QTableWidget::setHorizontalHeaderLabels(labels);
}

bool LogTableWidget::load(const QString& path)
{
    QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) return false;
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    if (ini.status() != QSettings::NoError) return false;
    ini.beginGroup(QStringLiteral("ErrorCode"));
    const QStringList keys = ini.childKeys();
    // Repeated loads merge: a code already present is overwritten, others stay, and keys that are
    // not integers are skipped.
    for (const QString& key : keys) {
        bool ok = false;
        const int code = key.toInt(&ok);
        if (!ok) continue;
        // A value with a comma reads back as a list; the message keeps its commas.
        const QVariant value = ini.value(key);
        codeTexts_.insert(code, value.type() == QVariant::StringList ? value.toStringList().join(QStringLiteral(","))
                                                                    : value.toString());
    }
    return true;
}

void LogTableWidget::setAlignment(const int& alignment)
{
    // Vertical bits are dropped because setLogInfo always adds AlignVCenter: AlignRight | AlignTop
    // gives AlignRight, and a value with no horizontal bit falls back to left.
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    if (alignment_ == 0) alignment_ = Qt::AlignLeft;
}

QString LogTableWidget::codeText(const int& code) const
{
    return codeTexts_.value(code);
}

QString LogTableWidget::displayText(const QString& text, const int& code) const
{
    if (code == 0) return text;
    const QString meaning = codeTexts_.value(code);
    // Code -114 with a loaded text "bad argument" appends " [-114: bad argument]"; without a
    // loaded text, just " [-114]".
    return text + (meaning.isEmpty() ? QStringLiteral(" [%1]").arg(code) : QStringLiteral(" [%1: %2]").arg(code).arg(meaning));
}

void LogTableWidget::setMaxRows(const int& rows)
{
    // Values below 1 become 1; surplus rows are removed from the top, where the oldest sit.
    maxRows_ = rows < 1 ? 1 : rows;
    if (rowCount() > maxRows_) {
        const int drop = rowCount() - maxRows_;
        for (int i = 0; i < drop; ++i) removeRow(0);
    }
}

void LogTableWidget::setLogInfo(const int& row, const int& column, const QString& text, const int& code)
{
    if (columnCount() == 0) setColumnCount(1);
    // An out-of-range column sends the text to column 0.
    const int col = (column >= 0 && column < columnCount()) ? column : 0;

    const QString shown = displayText(text, code);

    while (rowCount() >= maxRows_) removeRow(0);
    // The loop above removes rows until one slot is free, so the new row never pushes the count
    // past maxRows_.
    const int at = rowCount();
    insertRow(at);
    auto* item = new QTableWidgetItem(shown);
    // The caller's message number and the code travel with the item in UserRole and UserRole + 1.
    item->setData(Qt::UserRole, row);
    item->setData(Qt::UserRole + 1, code);
    item->setTextAlignment(alignment_ | Qt::AlignVCenter);
    item->setForeground(code != 0 ? QColor(255, 0, 0) : QColor(0xBE, 0xBE, 0xBE));
    item->setToolTip(shown);
    setItem(at, col, item);
    scrollToBottom();
}
