// Tool box that remembers every page ever inserted, so a hidden page can come back at its former place
// among the visible ones with its last icon, text and tool tip.
#ifndef QUARRIN_CUSTOM_TOOL_BOX_H
#define QUARRIN_CUSTOM_TOOL_BOX_H

#include <QIcon>
#include <QList>
#include <QString>
#include <QToolBox>

class QuarrinCustomToolBox : public QToolBox {
    Q_OBJECT
public:
    explicit QuarrinCustomToolBox(QWidget* parent = nullptr);
    ~QuarrinCustomToolBox() override;

    using QToolBox::addItem;
    using QToolBox::insertItem;
    using QToolBox::setItemText;

    // -1 when the widget is already a page; otherwise the index the page got.
    int insertItem(int index, QWidget* widget, const QIcon& icon, const QString& text);
    int addItem(QWidget* widget, const QString& text);
    void removeItem(int index);
    void setItemText(QWidget* widget, const QString& text);
    void setItemVisible(QWidget* widget, bool visible);
    // Spacing between the item headers and pages (the form sets it).
    void setLayoutSpacing(int spacing);

    int recordCount() const { return items.size(); }

private:
    struct Item {
        QIcon icon;
        QString text;
        QString toolTip;
        QWidget* widget;
    };
    QList<Item*> items;
};

#endif
