// The one path of operator messages to the message table, from any thread: time-stamped, numbered in the order
// they reach the GUI thread. The newest failure also stays in a line below the table until it is clicked away:
// in a continuous run the table scrolls a line out of sight within a second.
#ifndef QUARRIN_LASER_MESSAGE_LOG_H
#define QUARRIN_LASER_MESSAGE_LOG_H

#include <QObject>
#include <QString>

#include <deque>
#include <mutex>

class LogTableWidget;
class QLabel;
class QWidget;

class QuarrinLaserMessageLog : public QObject {
public:
    // Messages go to `table`; the failure line is created hidden as a child of `lineParent`, for the window to
    // place. The log belongs to the thread it is created on, which must be the table's.
    QuarrinLaserMessageLog(LogTableWidget* table, QWidget* lineParent, QObject* parent = nullptr);

    // Any thread: one message, code 0 for information, anything else a failure.
    void append(const QString& text, int code);
    QLabel* errorLine() const { return line; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pending {
        QString text;
        int code;
    };
    void flush();
    void addRow(const QString& text, int code);
    void showErrorLine(const QString& shown);

    LogTableWidget* table;
    QLabel* line;
    // Row number handed to the table; GUI thread only.
    int row = 0;
    std::mutex mutex;
    std::deque<Pending> pending;
    bool flushQueued = false;
};

#endif
