// The widget that opens under a category row of the sidebar: the list of the category's values
// and, beside it, the A–Z rail. They are one widget because the tree sizes an item widget as a
// whole, and the list and the rail must grow and shrink together while the panel animates.
#pragma once

#include "ui/sidebar/az_index_bar.h"

#include <QWidget>

class QListWidget;

class CategoryPanel : public QWidget {
    Q_OBJECT

public:
    explicit CategoryPanel(QWidget* parent = nullptr);

    QListWidget* list() const { return _list; }
    AZIndexBar* rail() const { return _rail; }

    void set_index_visible(bool visible);
    // Whether the rail is meant to be shown (independent of whether the panel itself is).
    bool index_visible() const { return _index_visible; }

private:
    void _scroll_to_row(int row);

    QListWidget* _list = nullptr;
    AZIndexBar* _rail = nullptr;
    bool _index_visible = true;
};
