/*
 * Keeps one chosen entry across two kinds of widget, the tree and the value lists opened inside
 * it, and announces it when it changes. Both paths end in _emit_selection: a new current tree item
 * first clears the value lists, and a chosen value first clears the tree's current item, so one
 * choice replaces the other. Local and Favourites lists are requested from the loader and come
 * back through _on_local_panel_filled, which highlights the chosen value again, while device lists
 * are left to _devices. Playlist edits end in refresh(), which rebuilds the tree silently and then
 * selects, so item pointers do not survive an edit.
 */
#include "ui/sidebar/sidebar.h"

#include "ui/controls/prompts.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

using namespace sidebar;
using namespace sidebar_tree;

// The order matters: the accordion works on the tree, and refresh() uses both and relies on the
// connections, so it comes last. That first refresh already emits selectionChanged, but nobody
// outside can be connected yet; an owner can read the starting entry from current_selection().
Sidebar::Sidebar(QWidget* parent, Prompts* prompts)
    : QWidget(parent)
    , _playlists(this, prompts)
    , _devices(this)
{
    setMinimumWidth(MIN_WIDTH);
    setMaximumWidth(MAX_WIDTH);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _tree = make_tree(this);
    _loader = new CategoryLoader(
        [this](CategoryPanel* panel, bool recheck) { _on_local_panel_filled(panel, recheck); },
        this);
    _accordion = new PanelAccordion(
        _tree,
        [this](CategoryPanel* panel, QTreeWidgetItem* category_row) {
            _fill_panel(panel, category_row);
        },
        [this](CategoryPanel* panel) { _connect_panel(panel); }, this);

    connect(_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { _on_tree_current_changed(current); });
    // The header follows the item's real state, so it is right whichever code expanded the row.
    // Rows without a header widget give null and are passed over.
    connect(_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (HeaderRow* header = header_row(item))
            header->set_expanded(true);
    });
    connect(_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (HeaderRow* header = header_row(item))
            header->set_expanded(false);
    });
    connect(_tree, &QTreeWidget::customContextMenuRequested, this, &Sidebar::_on_context_menu);

    _new_playlist_button = new QPushButton(QStringLiteral("+ New Playlist"), this);
    connect(_new_playlist_button, &QPushButton::clicked, this, &Sidebar::new_playlist);

    layout->addWidget(_tree, 1);
    layout->addWidget(_new_playlist_button);

    refresh();
}

Sidebar::~Sidebar()
{
    // This has to happen here, while the members still exist: the child widgets are deleted later,
    // by the QWidget base destructor, when Sidebar's own members are already gone.
    _accordion->stop_all();
}

// ---- Building the tree -----------------------------------------------------------------------

void Sidebar::refresh(std::optional<qint64> select_playlist_id)
{
    // Comes before clear(), which deletes the rows and the panels that a running animation would
    // still be working on.
    _accordion->stop_all();
    QTreeWidgetItem* selected = nullptr;
    {
        const QSignalBlocker blocker(_tree);
        _tree->clear();
        const ToggleCategory toggle = [this](QTreeWidgetItem* row) { toggle_category(row); };
        // clear() deleted the previous item, so the pointer has to be replaced on each rebuild; it
        // is the fallback target both below and when a chosen value vanishes.
        _local_all = add_local_section(_tree, toggle);
        _devices.add_sections(_tree, toggle);
        add_favourites_section(_tree, toggle);
        selected = add_playlists_section(_tree, select_playlist_id);
        // Whatever the view made current while rows were added, the selection below must be a
        // change, so that it is always announced.
        _tree->setCurrentItem(nullptr);
    }
    // Forgets the old pair before selecting. The signals are live again here, so setCurrentItem
    // runs _on_tree_current_changed, which stores and announces the new pair even when it equals
    // the old one.
    _selected = {};
    _tree->setCurrentItem(selected ? selected : _local_all);
}

// ---- Category panels -------------------------------------------------------------------------

void Sidebar::toggle_category(QTreeWidgetItem* category_row)
{
    _accordion->toggle(category_row);
}

int Sidebar::target_panel_height() const
{
    return _accordion->target_height();
}

// An open panel takes the height the other rows leave, so a new sidebar height means a new panel
// height.
void Sidebar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _accordion->fit_open_panels();
}

// Run for a panel by the accordion. The panel is captured because the list's signals carry just a
// row or an item, while the handlers must know which list to leave alone when they clear the
// others.
void Sidebar::_connect_panel(CategoryPanel* panel)
{
    connect(panel->list(), &QListWidget::currentRowChanged, this,
            [this, panel](int row) { _on_value_row_changed(panel, row); });
    connect(panel->list(), &QListWidget::itemDoubleClicked, this,
            [this, panel](QListWidgetItem* item) {
                _on_value_double_clicked(panel, panel->list()->row(item));
            });
}

// Local and Favourites lists take the search text and its category, device lists the text alone.
// The filter is read from the members at this moment, so a panel opened after a search starts out
// narrowed.
void Sidebar::_fill_panel(CategoryPanel* panel, QTreeWidgetItem* category_row)
{
    const QString marker = marker_of(category_row);
    if (is_local_marker(marker))
        _fill_local_panel(panel, category_row);
    else
        _devices.fill_panel(panel, marker, field_of(category_row), _search_filter);
}

// The recheck flag stays false when a panel is opened or the search changes: a narrowed list may
// lack the chosen value although the library still has it. Just refresh_categories() passes true,
// since there a missing value can mean that it is gone.
void Sidebar::_fill_local_panel(CategoryPanel* panel, QTreeWidgetItem* category_row,
                                bool recheck_selection)
{
    _loader->request(panel,
                     {.marker = marker_of(category_row),
                      .field = field_of(category_row),
                      .filter = _search_filter,
                      .search_category = _search_category},
                     recheck_selection);
}

void Sidebar::_on_local_panel_filled(CategoryPanel* panel, bool recheck_selection)
{
    // Highlight first, then check: if the value is still there its row is current again, and if
    // not, the fallback moves the selection to Local "All".
    _restore_value_row(panel);
    if (recheck_selection)
        _fall_back_if_selection_vanished(panel);
}

// ---- Lookups ---------------------------------------------------------------------------------

QTreeWidgetItem* Sidebar::category_row(const QString& marker, const QString& field) const
{
    return find_category_row(_tree, marker, field);
}

QTreeWidgetItem* Sidebar::panel_row(QTreeWidgetItem* category_row) const
{
    return sidebar_tree::panel_row(category_row);
}

CategoryPanel* Sidebar::open_panel(const QString& marker, const QString& field) const
{
    return _accordion->open_panel(category_row(marker, field));
}

HeaderRow* Sidebar::header_row(QTreeWidgetItem* item) const
{
    return sidebar_tree::header_row(_tree, item);
}

// ---- Selection -------------------------------------------------------------------------------

void Sidebar::_on_tree_current_changed(QTreeWidgetItem* current)
{
    // Null and section roots carry no pair, so they leave both the value lists and the last
    // announced selection as they were.
    if (!has_data(current))
        return;
    _clear_value_rows(nullptr);
    _emit_selection(pair_of(current));
}

void Sidebar::_on_value_row_changed(CategoryPanel* panel, int row)
{
    const QListWidgetItem* item = panel->list()->item(row);
    // Row -1, which means no current row, gives a null item and ends here, so losing the current
    // row announces nothing.
    if (!has_data(item))
        return;
    // Only one entry is chosen at a time, so choosing any other entry afterwards (the same
    // tree row included) is a change that gets announced.
    {
        const QSignalBlocker blocker(_tree);
        _tree->setCurrentItem(nullptr);
    }
    _clear_value_rows(panel);
    _emit_selection(pair_of(item));
}

// Leaves the selection alone, since the clicks before it already changed the current row; this
// adds the request to play.
void Sidebar::_on_value_double_clicked(CategoryPanel* panel, int row)
{
    const QListWidgetItem* item = panel->list()->item(row);
    if (!has_data(item))
        return;
    const auto [kind, value] = pair_of(item);
    emit playRequested(kind, value);
}

void Sidebar::_emit_selection(const Selection& selection)
{
    _selected = selection;
    emit selectionChanged(selection.first, selection.second);
}

// Passing null clears every list, as a choice in the tree needs; a choice in a list passes its own
// panel and so keeps its row. Closing panels are included, because the walk goes by panel rows and
// not by the accordion's open ones.
void Sidebar::_clear_value_rows(const CategoryPanel* except)
{
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        if (!is_panel_row(*it))
            continue;
        CategoryPanel* panel = panel_in(_tree, *it);
        if (!panel || panel == except)
            continue;
        const QSignalBlocker blocker(panel->list());
        panel->list()->setCurrentRow(-1);
    }
}

// Refilling a list drops its current row but leaves _selected untouched, so the pair can be looked
// up again. The kind is compared too: a genre chosen under Favourites has a prefixed kind and does
// not light up the same genre under Local.
void Sidebar::_restore_value_row(CategoryPanel* panel)
{
    QListWidget* list = panel->list();
    for (int row = 0; row < list->count(); ++row) {
        if (pair_of(list->item(row)) == _selected) {
            // Without the blocker this would run _on_value_row_changed and announce a choice the
            // user did not make.
            const QSignalBlocker blocker(list);
            list->setCurrentRow(row);
            return;
        }
    }
}

// Answers from what the widgets show, not from _selected. The tree is asked first; its current
// item is null after a value was chosen, which leads on to the lists.
Selection Sidebar::current_selection() const
{
    const QTreeWidgetItem* current = _tree->currentItem();
    if (has_data(current))
        return pair_of(current);
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        if (!is_panel_row(*it))
            continue;
        const CategoryPanel* panel = panel_in(_tree, *it);
        const QListWidgetItem* item = panel ? panel->list()->currentItem() : nullptr;
        if (has_data(item))
            return pair_of(item);
    }
    return {LIBRARY_KIND, QVariant()};
}

bool Sidebar::select_entry(const Selection& selection)
{
    // Compared as text: a value read back from a setting has lost its numeric type.
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        // Category rows carry a marker and a field in the same two roles, so they are skipped
        // rather than matched as entries.
        if (!has_data(*it) || is_category_row(*it))
            continue;
        const Selection entry = pair_of(*it);
        if (entry.first == selection.first &&
            entry.second.toString() == selection.second.toString()) {
            // Playlist 7 is found for the text "7" as well as for the number. If the row is
            // already current, nothing is emitted, yet the result is still true.
            _tree->setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

// ---- Search filter and refresh ---------------------------------------------------------------

void Sidebar::set_search_filter(const QString& text, const QString& search_category)
{
    // Both parts must be equal to skip the work: the same text searched in another category can
    // match other tracks.
    if (text == _search_filter && search_category == _search_category)
        return;
    _search_filter = text;
    _search_category = search_category;
    for (QTreeWidgetItem* row : _accordion->open_category_rows())
        if (CategoryPanel* panel = panel_in(_tree, sidebar_tree::panel_row(row)))
            _fill_panel(panel, row);
}

void Sidebar::refresh_categories()
{
    for (QTreeWidgetItem* row : _accordion->open_category_rows()) {
        // Device lists are passed over, as a change in the local store says nothing about their
        // values.
        if (!is_local_marker(marker_of(row)))
            continue;
        if (CategoryPanel* panel = panel_in(_tree, sidebar_tree::panel_row(row)))
            _fill_local_panel(panel, row, true);
    }
}

void Sidebar::_fall_back_if_selection_vanished(const CategoryPanel* refilled)
{
    // Only a category value chosen in a Local or Favourites list can vanish, and only an open
    // list of its kind can tell, once its new values have arrived; a closed one is left alone
    // rather than guessed at.
    const bool favourite = _selected.first.startsWith(FAV_KIND_PREFIX);
    // With a prefixed kind for "genre" the field becomes "genre" and the Favourites panel is
    // asked; a plain "genre" asks the Local one. "library" stays "library", is no category field,
    // and ends the check below.
    const QString field = favourite ? _selected.first.mid(FAV_KIND_PREFIX.size()) : _selected.first;
    const bool is_category_value = std::any_of(CATEGORIES().begin(), CATEGORIES().end(),
                                               [&](const Category& c) { return c.field == field; });
    if (!is_category_value)
        return;
    // A closing panel counts as not open and gives null. The comparison with the refilled panel
    // keeps an answer for Album, say, from judging a chosen artist whose own list has not been
    // refilled yet.
    const CategoryPanel* panel = open_panel(favourite ? FAV_MARKER : LOCAL_MARKER, field);
    if (!panel || panel != refilled)
        return;
    const QListWidget* list = panel->list();
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(VALUE_ROLE) == _selected.second)
            return;
    // The tree had no current item while a value was chosen, so this is a change and gets
    // announced.
    _tree->setCurrentItem(_local_all);
}

// ---- Playlists -------------------------------------------------------------------------------

void Sidebar::_on_context_menu(const QPoint& pos)
{
    // The position is in viewport coordinates, both for itemAt() and for the mapping to the screen
    // below.
    const QTreeWidgetItem* item = _tree->itemAt(pos);
    if (const std::optional<QString> peer = _devices.dialled_peer_of(item)) {
        QMenu menu(this);
        const QAction* reconnect = menu.addAction(device_sections::RECONNECT_NOW_TEXT);
        if (_playlists.prompts()->exec_menu(menu, _tree->viewport()->mapToGlobal(pos)) == reconnect)
            _devices.reconnect_now(*peer);
        return;
    }
    if (!has_data(item) || pair_of(item).first != PLAYLIST_KIND)
        return;
    // The id is copied out before the menu opens. The menu runs its own event loop, in which a
    // finished import may rebuild the tree and delete the item.
    const qint64 playlist_id = pair_of(item).second.toLongLong();
    switch (_playlists.exec_menu(_tree->viewport()->mapToGlobal(pos))) {
    case PlaylistActions::MenuChoice::Rename:
        rename_playlist(playlist_id);
        break;
    case PlaylistActions::MenuChoice::Delete:
        delete_playlist(playlist_id);
        break;
    case PlaylistActions::MenuChoice::Export:
        export_playlist(playlist_id);
        break;
    case PlaylistActions::MenuChoice::None:
        break;
    }
}

// The result may be an existing playlist whose name was typed again; the rebuild then simply
// selects it.
void Sidebar::new_playlist()
{
    if (const std::optional<qint64> playlist_id = _playlists.create())
        refresh(*playlist_id);
}

// The current name comes from the tree row, so an id without a row does nothing and asks nothing.
// After a rename the rebuild moves the selection to that playlist, whatever was chosen before.
void Sidebar::rename_playlist(qint64 playlist_id)
{
    const std::optional<QString> current = playlist_name(_tree, playlist_id);
    if (current && _playlists.rename(playlist_id, *current))
        refresh(playlist_id);
}

void Sidebar::delete_playlist(qint64 playlist_id)
{
    const std::optional<QString> name = playlist_name(_tree, playlist_id);
    // Without an id the rebuild selects Local "All", even if another entry than the deleted
    // playlist was chosen.
    if (name && _playlists.remove(playlist_id, *name))
        refresh();
}

void Sidebar::export_playlist(qint64 playlist_id)
{
    const std::optional<QString> name = playlist_name(_tree, playlist_id);
    if (!name)
        return;
    _playlists.export_to_file(playlist_id, *name, [this](const std::optional<QString>& report) {
        if (report)
            emit statusMessage(*report, EXPORT_MESSAGE_MS);
    });
}

void Sidebar::import_playlist()
{
    // Runs when the worker is done, possibly long after the question; the rebuild then closes
    // whatever panels are open and moves the selection to the new playlist.
    _playlists.import_from_file([this](std::optional<qint64> playlist_id) {
        if (playlist_id)
            refresh(*playlist_id);
    });
}
