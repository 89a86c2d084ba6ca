/*
 * Places a value list and its letter rail side by side and scrolls the list when the rail reports
 * a row. The list takes all spare width, as the rail's is fixed.
 */
#include "ui/sidebar/category_panel.h"

#include <QHBoxLayout>
#include <QListWidget>

namespace {

const QString LIST_STYLE = QStringLiteral(
    "QListWidget { background-color: #242424; border: none; color: #ccc; font-size: 12px; }"
    "QListWidget::item { padding: 4px 8px; }"
    "QListWidget::item:selected { background-color: #0058a7; color: white; }");

} // namespace

CategoryPanel::CategoryPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _list = new QListWidget(this);
    _list->setStyleSheet(LIST_STYLE);
    _list->setFrameShape(QFrame::NoFrame);
    // Lets Qt measure one row for all, so every row must have the same height.
    _list->setUniformItemSizes(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    _rail = new AZIndexBar(this);
    connect(_rail, &AZIndexBar::indexActivated, this, &CategoryPanel::_scroll_to_row);

    layout->addWidget(_list, 1);
    layout->addWidget(_rail);
}

void CategoryPanel::set_index_visible(bool visible)
{
    // Kept separately because a widget's `isVisible()` is also false while its parent is hidden.
    _index_visible = visible;
    _rail->setVisible(visible);
}

void CategoryPanel::_scroll_to_row(int row)
{
    // `item` returns null for a row the list does not have, and the jump is then ignored.
    if (QListWidgetItem* item = _list->item(row))
        _list->scrollToItem(item, QAbstractItemView::PositionAtTop);
}
