/*
 * Wraps QToolBox with a list of records, one per inserted widget, that survive hiding. A hidden
 * page is removed from the base, but its record keeps its icon, text and tool tip so that
 * setItemVisible can put it back. Once a page is hidden, record indexes and base page indexes
 * differ, so lookups by widget go through indexOf.
 */
#include "QuarrinCustomToolBox.h"

#include <QLayout>

QuarrinCustomToolBox::QuarrinCustomToolBox(QWidget* parent) : QToolBox(parent) {}

QuarrinCustomToolBox::~QuarrinCustomToolBox()
{
    // The records are owned here; the page widgets are not deleted with them.
    qDeleteAll(items);
}

int QuarrinCustomToolBox::insertItem(int index, QWidget* widget, const QIcon& icon, const QString& text)
{
    // A null widget, or one already present as a page, gets -1 and no record.
    if (!widget || indexOf(widget) >= 0) return -1;
    auto* item = new Item{icon, text, QString(), widget};
    // An out-of-range index appends the record, just as the base appends the page.
    if (index < 0 || index >= items.size()) items.append(item);
    else items.insert(index, item);
    return QToolBox::insertItem(index, widget, icon, text);
}

int QuarrinCustomToolBox::addItem(QWidget* widget, const QString& text)
{
    return insertItem(-1, widget, QIcon(), text);
}

void QuarrinCustomToolBox::removeItem(int index)
{
    if (index < 0 || index >= items.size()) return;
    Item* item = items.takeAt(index);
    if (item->widget) item->widget->hide();
    // The record's page sits at `index` in the base only while no page is hidden.
    const int page = item->widget ? indexOf(item->widget) : -1;
    delete item;
    if (page >= 0) QToolBox::removeItem(page);
}

void QuarrinCustomToolBox::setItemText(QWidget* widget, const QString& text)
{
    const int page = indexOf(widget);
    if (page >= 0) QToolBox::setItemText(page, text);
}

void QuarrinCustomToolBox::setItemVisible(QWidget* widget, bool visible)
{
    int i = -1;
    for (int k = 0; k < items.size(); ++k) {
        if (items[k]->widget == widget) {
            i = k;
            break;
        }
    }
    if (i < 0) return;
    Item* item = items[i];
    widget->setVisible(visible);

    const int page = indexOf(widget);
    if (!visible) {
        if (page >= 0) {
            item->icon = itemIcon(page);
            item->text = itemText(page);
            item->toolTip = itemToolTip(page);
            QToolBox::removeItem(page);
        }
        return;
    }
    if (page >= 0) return;

    // Shown pages keep the order of the item list: insert before the first shown page of a later record.
    int at = i;
    if (i > 0) {
        // Scans the later records from the end and takes the smallest base index among those
        // shown. With A, B, C and B hidden, showing B again puts it back before C; with no later
        // page shown, the index i lets the base append.
        for (int k = items.size() - 1; k >= 0 && items[k]->widget != widget; --k) {
            const int c = indexOf(items[k]->widget);
            if (c >= 0 && c < at) at = c;
        }
    }
    const int inserted = QToolBox::insertItem(at, widget, item->icon, item->text);
    setItemToolTip(inserted, item->toolTip);
}

void QuarrinCustomToolBox::setLayoutSpacing(int spacing)
{
    if (layout()) layout()->setSpacing(spacing);
}
