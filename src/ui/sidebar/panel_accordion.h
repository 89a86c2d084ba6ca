// The category panels of the sidebar tree as an animated accordion: a category header row opens
// a CategoryPanel in a child row under it, growing from height 0 to the target height, and closes
// it again by shrinking it to 0 before the row is removed. Opening a category closes the other
// open one of the same section. Toggling during an animation reverses it; a panel on its way out
// is marked closing (sidebar_tree::CLOSING_ROLE) and counts as closed everywhere.
//
// The target height is the room the other visible rows leave in the tree's viewport, at least
// one row, so that an open list of thousands of values never pushes the sections below it out of
// view. The accordion knows nothing of the values: it asks its owner to fill a panel when one
// opens or reopens, and tells it when a panel has been made.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class CategoryPanel;
class QTreeWidget;
class QTreeWidgetItem;
class QVariantAnimation;

namespace sidebar {

inline constexpr int PANEL_ANIM_MS = 260;
inline constexpr int FALLBACK_ROW_HEIGHT = 24;
// An open list is never shorter than this many rows, even when the tree must scroll for it.
inline constexpr int MIN_PANEL_ROWS = 10;

} // namespace sidebar

class PanelAccordion : public QObject {
    Q_OBJECT

public:
    // Fills a panel with its category's values; called when it opens and when it reopens.
    using FillPanel = std::function<void(CategoryPanel* panel, QTreeWidgetItem* category_row)>;
    // Called once for each panel made, before it is filled.
    using PanelMade = std::function<void(CategoryPanel* panel)>;

    PanelAccordion(QTreeWidget* tree, FillPanel fill, PanelMade made, QObject* parent = nullptr);
    ~PanelAccordion() override;

    // Opens or closes a category header row's panel.
    void toggle(QTreeWidgetItem* category_row);
    // Height an open panel takes: the room the other visible rows leave, at least one row.
    int target_height() const;
    // Brings every open panel to the target height at once, stopping its animation (after the
    // tree has been resized).
    void fit_open_panels();
    // Stops every animation without running its finishing action (before the tree is rebuilt).
    void stop_all();
    bool is_animating() const { return !_animations.isEmpty(); }

    // The category rows whose panels are open or opening, in tree order.
    QList<QTreeWidgetItem*> open_category_rows() const;
    // The category row's panel while it is open or opening (not while it closes); else null.
    CategoryPanel* open_panel(QTreeWidgetItem* category_row) const;

private:
    using FinishAction = std::function<void()>;

    void _open(QTreeWidgetItem* category_row);
    void _reopen(QTreeWidgetItem* category_row, QTreeWidgetItem* panel_row);
    void _close(QTreeWidgetItem* category_row);
    void _close_siblings(QTreeWidgetItem* category_row);
    void _animate(CategoryPanel* panel, int target, FinishAction on_finished = {});
    void _stop(CategoryPanel* panel);
    int _visible_row_count(const QTreeWidgetItem* item) const;

    QTreeWidget* _tree;
    FillPanel _fill;
    PanelMade _made;
    QHash<CategoryPanel*, QPointer<QVariantAnimation>> _animations;
};
