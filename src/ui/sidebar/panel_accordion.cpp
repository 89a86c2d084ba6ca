/*
 * Grows and shrinks list panels inside a tree, with at most one tracked animation per panel in
 * _animations. A toggle leads to _open, _reopen or _close, and these hand the panel to _animate,
 * which first stops the panel's running animation and so drops its finishing action. CLOSING_ROLE
 * on the panel row is the state they share: toggle, the lookups and the height sum read it, so it
 * must be right before target_height is called. Finishing actions hold raw tree items, so stop_all
 * has to run before anyone else deletes those items.
 */
#include "ui/sidebar/panel_accordion.h"

#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVariantAnimation>
#include <algorithm>

using namespace sidebar;
using namespace sidebar_tree;

PanelAccordion::PanelAccordion(QTreeWidget* tree, FillPanel fill, PanelMade made, QObject* parent)
    : QObject(parent)
    , _tree(tree)
    , _fill(std::move(fill))
    , _made(std::move(made))
{}

PanelAccordion::~PanelAccordion()
{
    stop_all();
}

void PanelAccordion::toggle(QTreeWidgetItem* category_row)
{
    if (!is_category_row(category_row))
        return;
    QTreeWidgetItem* existing = panel_row(category_row);
    if (existing && !is_closing(existing)) {
        _close(category_row);
        return;
    }
    // Siblings go first: _close marks their panel rows as closing, and target_height, called while
    // this panel opens, then leaves them out of its sum.
    _close_siblings(category_row);
    if (existing)
        _reopen(category_row, existing);
    else
        _open(category_row);
}

void PanelAccordion::_close_siblings(QTreeWidgetItem* category_row)
{
    QTreeWidgetItem* parent = category_row->parent();
    if (!parent)
        return;
    const QString marker = marker_of(category_row);
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* sibling = parent->child(i);
        if (sibling == category_row || !has_data(sibling) || marker_of(sibling) != marker)
            continue;
        QTreeWidgetItem* sibling_panel = panel_row(sibling);
        // This may delete the sibling's panel row at once, but that is a child of the sibling, so
        // the index over the parent's children stays valid.
        if (sibling_panel && !is_closing(sibling_panel))
            _close(sibling);
    }
}

void PanelAccordion::_open(QTreeWidgetItem* category_row)
{
    auto* panel = new CategoryPanel();
    // _animate starts from the maximum height, so this makes a new panel grow from 0.
    panel->setMaximumHeight(0);
    if (_made)
        _made(panel);
    if (_fill)
        _fill(panel, category_row);

    auto* row = new QTreeWidgetItem(category_row);
    row->setFlags(Qt::NoItemFlags);
    row->setData(0, PANEL_ROW_ROLE, true);
    _tree->setItemWidget(row, 0, panel);
    // Must come before target_height: rows are counted only below expanded items, and the sum
    // relies on the new panel row being among them.
    category_row->setExpanded(true);

    // When the list needs more room than the tree has, the tree scrolls so that it shows whole.
    const QPointer<CategoryPanel> guard(panel);
    _animate(panel, target_height(), [this, guard, row] {
        if (guard)
            _tree->scrollToItem(row);
    });
}

void PanelAccordion::_reopen(QTreeWidgetItem* category_row, QTreeWidgetItem* row)
{
    // Cleared before target_height runs. A row still marked as closing counts as 0, which would
    // make the target one row too tall.
    row->setData(0, CLOSING_ROLE, false);
    // The category row stays expanded while its panel closes, so the tree sends no itemExpanded
    // here and the arrow has to be turned by hand.
    if (HeaderRow* header = header_row(_tree, category_row))
        header->set_expanded(true);
    CategoryPanel* panel = panel_in(_tree, row);
    if (!panel)
        return;
    // Closing panels are skipped by search changes and refreshes, so bring this one up to date.
    if (_fill)
        _fill(panel, category_row);
    // Stopping the closing animation also drops its remove_row action, which is what keeps this
    // row alive.
    _animate(panel, target_height());
}

void PanelAccordion::_close(QTreeWidgetItem* category_row)
{
    QTreeWidgetItem* row = panel_row(category_row);
    if (!row)
        return;
    if (HeaderRow* header = header_row(_tree, category_row))
        header->set_expanded(false);
    CategoryPanel* panel = panel_in(_tree, row);
    // Runs at the end of the shrinking. Collapsing waits until then because a collapsed category
    // would hide the panel at once.
    auto remove_row = [category_row, row] {
        delete row;
        category_row->setExpanded(false);
    };
    if (!panel) {
        remove_row();
        return;
    }
    row->setData(0, CLOSING_ROLE, true);
    _animate(panel, 0, remove_row);
}

void PanelAccordion::_animate(CategoryPanel* panel, int target, FinishAction on_finished)
{
    _stop(panel); // its finishing action never runs
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(PANEL_ANIM_MS);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    // Each step fixes the height, which sets the maximum too, so a reversed animation goes on from
    // where the panel stands: one caught at 150 on its way to 0 grows again from 150.
    animation->setStartValue(panel->maximumHeight());
    animation->setEndValue(target);

    const QPointer<CategoryPanel> guard(panel);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, guard](const QVariant& h) {
        if (!guard)
            return;
        guard->setFixedHeight(h.toInt());
        _tree->doItemsLayout();
    });
    connect(animation, &QAbstractAnimation::finished, this,
            [this, panel, animation, on_finished = std::move(on_finished)] {
                // The panel pointer serves as a hash key here and is not dereferenced. The
                // comparison leaves the entry alone if a newer animation has taken it over.
                if (_animations.value(panel) == animation)
                    _animations.remove(panel);
                animation->deleteLater();
                if (on_finished)
                    on_finished();
            });
    _animations.insert(panel, animation);
    animation->start();
}

void PanelAccordion::_stop(CategoryPanel* panel)
{
    if (QPointer<QVariantAnimation> running = _animations.take(panel)) {
        // Disconnected before it is stopped, so that neither a height step nor the finishing
        // action can run from here on.
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
}

void PanelAccordion::stop_all()
{
    const auto animations = _animations;
    _animations.clear();
    for (const QPointer<QVariantAnimation>& animation : animations) {
        if (!animation)
            continue;
        animation->disconnect();
        animation->stop();
        animation->deleteLater();
    }
}

int PanelAccordion::target_height() const
{
    int row_height = _tree->sizeHintForRow(0);
    if (row_height <= 0)
        row_height = FALLBACK_ROW_HEIGHT;
    int visible_rows = 0;
    for (int i = 0; i < _tree->topLevelItemCount(); ++i)
        visible_rows += _visible_row_count(_tree->topLevelItem(i));
    // The panel's own row is among visible_rows, hence the minus one. With rows of 24, 8 visible
    // rows and a viewport of 600, the panel gets 600 - 7 * 24 = 432; a viewport of 300 would leave
    // 132, so the minimum of 10 * 24 = 240 applies.
    return std::max(MIN_PANEL_ROWS * row_height,
                    _tree->viewport()->height() - (visible_rows - 1) * row_height);
}

int PanelAccordion::_visible_row_count(const QTreeWidgetItem* item) const
{
    // A closing panel is on its way out; the room it frees belongs to the panel that opens.
    if (is_panel_row(item) && is_closing(item))
        return 0;
    // An expanded section with three categories, one of them showing its panel, counts 1 + 3 + 1 =
    // 5, and 4 once that panel is closing.
    int count = 1;
    if (item->isExpanded())
        for (int i = 0; i < item->childCount(); ++i)
            count += _visible_row_count(item->child(i));
    return count;
}

void PanelAccordion::fit_open_panels()
{
    // Closing panels are not in this list, so their animations run on and still remove their rows.
    // For an opening panel, stopping costs no more than the final scroll.
    const QList<QTreeWidgetItem*> rows = open_category_rows();
    if (rows.isEmpty())
        return;
    const int target = target_height();
    for (QTreeWidgetItem* row : rows) {
        CategoryPanel* panel = panel_in(_tree, panel_row(row));
        if (!panel)
            continue;
        // An opening animation would carry on towards the old height.
        _stop(panel);
        panel->setFixedHeight(target);
    }
    _tree->doItemsLayout();
}

QList<QTreeWidgetItem*> PanelAccordion::open_category_rows() const
{
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        if (!is_category_row(*it))
            continue;
        const QTreeWidgetItem* row = panel_row(*it);
        if (row && !is_closing(row))
            rows.append(*it);
    }
    return rows;
}

CategoryPanel* PanelAccordion::open_panel(QTreeWidgetItem* category_row) const
{
    QTreeWidgetItem* row = panel_row(category_row);
    if (!row || is_closing(row))
        return nullptr;
    return panel_in(_tree, row);
}
