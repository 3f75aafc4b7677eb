// Message table: one row per message, newest at the bottom, failures in red with the text of their result code.
#ifndef LOG_TABLE_WIDGET_H
#define LOG_TABLE_WIDGET_H

#include "QuarrinQtWidgetsExport.h"

#include <QHash>
#include <QStringList>
#include <QTableWidget>

class QUARRINQTWIDGETS_API LogTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit LogTableWidget(QWidget* parent = nullptr);

    // Also sets the column count to the number of labels.
    void setHorizontalHeaderLabels(const QStringList& labels);
    // Reads the message texts per result code (section ErrorCode, key = code, UTF-8). False when the file
    // cannot be read; texts loaded earlier stay.
    bool load(const QString& path);
    // Horizontal alignment of new entries (Qt::AlignmentFlag values: 1 left, 2 right, 4 centred).
    void setAlignment(const int& alignment);
    // Appends one entry. `row` is the caller's running message number (kept in the item's data),
    // `column` the column the text goes to; code 0 is information, anything else a failure.
    void setLogInfo(const int& row, const int& column, const QString& text, const int& code);

    // Oldest rows are dropped beyond this count, so a long run cannot grow the table without bound.
    void setMaxRows(const int& rows);
    int maxRows() const { return maxRows_; }
    // The text shown for a result code: its message text, or empty when none is loaded.
    QString codeText(const int& code) const;
    // An entry as the table shows it: a failure carries its code and the code's text.
    QString displayText(const QString& text, const int& code) const;

    static constexpr int defaultMaxRows = 2000;

private:
    QHash<int, QString> codeTexts_;
    int alignment_ = Qt::AlignLeft;
    int maxRows_ = defaultMaxRows;
};

#endif
