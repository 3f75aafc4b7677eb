#include "QuarrinLaserMessageLog.h"

#include "LogTableWidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QThread>

QuarrinLaserMessageLog::QuarrinLaserMessageLog(LogTableWidget* table, QWidget* lineParent, QObject* parent)
    : QObject(parent), table(table), line(new QLabel(lineParent))
{
    line->setObjectName(QStringLiteral("label_lastError"));
    line->setFixedWidth(table->minimumWidth());
    line->setStyleSheet(QStringLiteral(
        "QLabel{background:#3A1E1E;color:#FF6B6B;font-size:14px;padding:3px 6px;border-left:3px solid #FF4040;}"));
    line->setCursor(Qt::PointingHandCursor);
    line->installEventFilter(this);
    line->hide();
}

void QuarrinLaserMessageLog::append(const QString& text, int code)
{
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss:zzz  ")) + text;
    if (QThread::currentThread() == thread()) {
        // Lines of workers that are still waiting came first.
        flush();
        addRow(stamped, code);
        return;
    }
    {
        // Workers' lines wait in one batch with at most one queued flush, so a fast run cannot pile up events;
        // beyond the table's row cap the oldest would be dropped by the table anyway.
        const std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(Pending{stamped, code});
        while (static_cast<int>(pending.size()) > LogTableWidget::defaultMaxRows) pending.pop_front();
        if (flushQueued) return;
        flushQueued = true;
    }
    QMetaObject::invokeMethod(this, [this]() { flush(); }, Qt::QueuedConnection);
}

void QuarrinLaserMessageLog::flush()
{
    std::deque<Pending> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.swap(pending);
        flushQueued = false;
    }
    for (const Pending& l : lines) addRow(l.text, l.code);
}

void QuarrinLaserMessageLog::addRow(const QString& text, int code)
{
    table->setLogInfo(row++, 0, text, code);
    if (code != 0) showErrorLine(table->displayText(text, code));
}

void QuarrinLaserMessageLog::showErrorLine(const QString& shown)
{
    line->ensurePolished();
    // Paths make long lines: the label keeps the column's width and shows both ends, the tool tip all of it.
    const int room = line->width() - line->contentsMargins().left() - line->contentsMargins().right() - 12;
    line->setText(line->fontMetrics().elidedText(shown, Qt::ElideMiddle, room));
    line->setToolTip(shown + QCoreApplication::translate("QuarrinLaserMainWindow", "\n(点击关闭)"));
    line->show();
}

bool QuarrinLaserMessageLog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == line && event->type() == QEvent::MouseButtonRelease) {
        line->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
