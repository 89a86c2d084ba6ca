// The main window's library views and track actions: what the table shows for the sidebar's
// choice, the search and the header, the status line, and playing, queueing, favouriting,
// revealing and editing tracks from the mouse, the keyboard and the context menus.
#include "app/library_view.h"
#include "app/main_window.h"
#include "app/track_table_model.h"
#include "library/media/track_actions.h"
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "ui/library/bulk_edit_dialog.h"
#include "ui/library/track_details_dialog.h"
#include "ui/sidebar/sidebar.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QShortcut>
#include <QTableView>
#include <exception>

namespace {

// Row height and font size go together: a larger TABLE_FONT_POINTS needs a taller row, or the text
// is cut off.
constexpr int ROW_HEIGHT = 18;
constexpr int TABLE_FONT_POINTS = 8;
const QString TABLE_FONT_FAMILY = QStringLiteral("Segoe UI");
const QString TABLE_STYLE = QStringLiteral(
    "QTableView { background-color: #181818; alternate-background-color: #1e1e1e;"
    " gridline-color: #252525; color: #ccc; }"
    "QTableView::item:selected { background-color: #282828; color: #0078d7; }"
    "QHeaderView::section { background-color: #181818; color: #888888; font-weight: bold;"
    " font-size: 10px; border: 1px solid #333333; padding: 4px; }");
// Two seconds for a plain confirmation; errors in these methods pass 0 instead, so that they stay
// readable.
constexpr int ADDED_TO_QUEUE_MESSAGE_MS = 2000;
const QString BULK_EDIT_TITLE = QStringLiteral("Bulk Edit");

} // namespace

void MainWindow::_configure_table()
{
    QFont font(TABLE_FONT_FAMILY);
    font.setPointSize(TABLE_FONT_POINTS);
    table->setFont(font);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    // One pixel wide, the vertical header shows no row numbers, yet it still sets the height of
    // the rows.
    table->verticalHeader()->setFixedWidth(1);
    QHeaderView* header = table->horizontalHeader();
    // Without this the style's minimum would stop the user from making a column very narrow.
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(true);
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The view's own sorting is not switched on here. A click on the header moves the indicator,
    // and the signal connected below lets handle_sort reload the rows in the new order.
    header->setSortIndicatorShown(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setStyleSheet(TABLE_STYLE);

    table->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QTableView::customContextMenuRequested, this, &MainWindow::table_context_menu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            &MainWindow::header_context_menu);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::handle_sort);
    connect(table, &QTableView::doubleClicked, this, &MainWindow::play_row_at_index);

    // Active anywhere in the window; a text field with focus keeps its Space.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), table);
    // With the window as context the key works while focus is outside the table, for instance in
    // the sidebar.
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, &MainWindow::play_selected);
}

// ---- Views -----------------------------------------------------------------------------------

void MainWindow::on_sidebar_selection(const QString& kind, const QVariant& value)
{
    // Both fields are stored before the reload because apply_filter and handle_sort build their
    // queries from them, not from arguments.
    current_view_kind = kind;
    current_view_value = value;
    apply_filter();
}

// Rebuilds the table from the sidebar's choice, the search text and the search category together.
// It also serves as the general reload after favourites are toggled or tracks are edited.
void MainWindow::apply_filter()
{
    const QString text = search_field->text().trimmed();
    const QString category = search_category->currentText();
    if (current_view_kind == sidebar::REMOTE_DEVICE_KIND)
        return; // a paired device's library is browsed over its connection
    // Coming back from a peer's library, the model must leave remote mode before the local query
    // loads. The widths are then set again for the local columns.
    if (source_model->is_remote()) {
        source_model->leave_remote_mode();
        library_view::apply_default_column_widths(*table, source_model->visible_columns());
    }
    // No query means there is nothing to load for this view, and the rows already shown stay.
    if (const auto query =
            library_view::view_query(current_view_kind, current_view_value, text, category))
        source_model->load_all_tracks(*query);
    sidebar->set_search_filter(text);
}

// Sorting runs the current view's query again with a column and a direction, so the search text
// and category still apply. A remote table is left as it is, since the query reads the local
// library.
void MainWindow::handle_sort(int logical_index, Qt::SortOrder order)
{
    if (source_model->is_remote())
        return;
    // The logical index stays the same when the user drags columns about, so it can index
    // shown_columns() directly. An index out of range, such as -1 for no sorted column, gives an
    // empty name instead of failing.
    const QString column = source_model->shown_columns().value(logical_index);
    if (const auto query = library_view::view_query(
            current_view_kind, current_view_value, search_field->text().trimmed(),
            search_category->currentText(), library_view::ColumnSort{column, order}))
        source_model->load_all_tracks(*query);
}

void MainWindow::update_status_bar()
{
    // The text is kept in a member as well as in the label, so it is still known when the label
    // shows something else.
    _permanent_status_text =
        library_view::status_text(source_model->stats(), source_model->is_remote());
    status_label->setText(_permanent_status_text);
}

// ---- Playing and queueing --------------------------------------------------------------------

void MainWindow::play_row_at_index(const QModelIndex& index)
{
    // Tests the row as well as validity, because a reload may have left fewer rows than the index
    // was made for.
    if (!index.isValid() || index.row() >= source_model->rowCount())
        return;
    if (source_model->is_remote())
        return; // remote rows are played through the peer's connection
    // The whole table becomes the queue, not just the chosen row: a double-click on row 5 of 200
    // queues 200 tracks and starts at position 5. This needs track_ids() to be in the same order
    // as the rows.
    emit audio_controller->playQueueRequested(
        queue_entry::from_track_ids(source_model->track_ids()), index.row());
}

// Bound to Space: with no selection it toggles playback, otherwise it replaces the queue with the
// table and starts at the first row the selection lists.
void MainWindow::play_selected()
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        emit audio_controller->toggleRequested();
        return;
    }
    play_row_at_index(rows.first());
}

// Plays a sidebar category without touching the table: it runs its own query and starts at the
// first track. Kinds without a play query are ignored.
void MainWindow::play_category(const QString& kind, const QVariant& value)
{
    const auto query = library_view::category_play_query(kind, value);
    if (!query)
        return;
    QList<qint64> ids;
    try {
        // The first value of each row is taken as the track id, so the query must keep the id in
        // column 0.
        for (const QVariantList& row : database::fetch_tracks(*query).rows)
            ids << row.value(0).toLongLong();
    } catch (const std::exception& error) {
        show_status_message(QString::fromUtf8(error.what()), 0);
        return;
    }
    // An empty category leaves the present queue playing instead of replacing it with nothing.
    if (!ids.isEmpty())
        emit audio_controller->playQueueRequested(queue_entry::from_track_ids(ids), 0);
}

// The controller is sent a complete queue, so this copies the engine's current one, appends the
// new entries and sends it all back.
void MainWindow::add_selected_to_queue(const QList<qint64>& track_ids)
{
    if (track_ids.isEmpty() || !audio_engine)
        return;
    const QueueSnapshot snapshot = audio_engine->get_queue_track_ids();
    QList<QueueEntry> entries = snapshot.entries;
    entries << queue_entry::from_track_ids(track_ids);
    // Because the additions go at the end, the old position still points to the same entry: with 3
    // entries and position 1, adding 2 gives 5 entries and position 1 is unchanged.
    emit audio_controller->setQueueRequested(entries, snapshot.current_pos, {});
    show_status_message(QStringLiteral("Added %1 track(s) to queue").arg(track_ids.size()),
                        ADDED_TO_QUEUE_MESSAGE_MS);
}

// ---- Track actions ---------------------------------------------------------------------------

QList<qint64> MainWindow::_selected_track_ids() const
{
    // The ids follow the order in which the selection model lists the rows; they are not sorted
    // here by position in the table.
    QList<qint64> ids;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        ids << source_model->track_id_at(index.row());
    return ids;
}

void MainWindow::toggle_favourite_selected()
{
    const QList<qint64> ids = _selected_track_ids();
    if (ids.isEmpty())
        return;
    try {
        // The peer's id goes along only for a remote table; for local tracks nullopt is passed.
        const auto peer = source_model->remote_peer_uuid();
        track_actions::toggle_favourite(ids, source_model->is_remote() ? peer : std::nullopt);
    } catch (const std::exception& error) {
        show_status_message(QString::fromUtf8(error.what()), 0);
    }
    // Runs after a failure too, so the table is read again whatever the call managed to change.
    // With a paired device chosen in the sidebar, apply_filter returns without reloading.
    apply_filter();
}

// Does nothing if the lookup throws or finds no path; neither case is reported to the user.
void MainWindow::open_file_folder(qint64 track_id)
{
    std::optional<QString> path;
    try {
        path = database::get_track_path(track_id);
    } catch (const std::exception&) {
        return;
    }
    if (path)
        track_actions::reveal_in_file_manager(*path);
}

// nullopt means "use the table's selection", while a given list is used as it is. An empty list
// from either source ends in the prompt to select tracks.
void MainWindow::open_bulk_edit(const std::optional<QList<qint64>>& track_ids)
{
    if (source_model->is_remote()) {
        QMessageBox::information(this, BULK_EDIT_TITLE,
                                 QStringLiteral("Can't edit a remote library's tracks."));
        return;
    }
    const QList<qint64> ids = track_ids ? *track_ids : _selected_track_ids();
    if (ids.isEmpty()) {
        QMessageBox::information(this, BULK_EDIT_TITLE,
                                 QStringLiteral("Select one or more tracks first."));
        return;
    }
    _open_bulk_edit_dialog(ids);
}

void MainWindow::_open_bulk_edit_dialog(const QList<qint64>& track_ids)
{
    BulkEditDialog dialog(track_ids, this);
    // Refreshes while the dialog is still open, each time it reports a change. The sidebar is
    // included because edited tags can add or empty categories. The connection ends with the
    // dialog, which lives on the stack.
    connect(&dialog, &BulkEditDialog::dataChanged, this, [this] {
        apply_filter();
        sidebar->refresh_categories();
    });
    dialog.exec();
}

void MainWindow::open_track_details(qint64 track_id)
{
    TrackDetailsDialog dialog(track_id, this);
    dialog.exec();
}

// ---- Context menus ---------------------------------------------------------------------------

void MainWindow::table_context_menu(const QPoint& pos)
{
    const QModelIndex index = table->indexAt(pos);
    if (!index.isValid())
        return;
    QItemSelectionModel* selection = table->selectionModel();
    // A right-click outside the selection moves the selection to that row; inside it, the whole
    // selection is kept. With rows 2 to 4 selected, clicking row 3 acts on all three, clicking row
    // 9 on that one alone.
    if (!selection->isRowSelected(index.row(), QModelIndex()))
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QList<qint64> ids = _selected_track_ids();
    if (ids.isEmpty())
        return;

    QMenu menu(this);
    QAction* play = menu.addAction(QStringLiteral("▶ Play"));
    QAction* add_to_queue = menu.addAction(QStringLiteral("+ Add to Queue"));
    // Entries that are not offered stay null. The comparisons after exec() rely on this: `chosen`
    // is not null by then, so it cannot match a missing entry.
    QAction* reveal = nullptr;
    QAction* favourite = nullptr;
    QAction* details = nullptr;
    QAction* bulk_edit = nullptr;
    QAction* new_playlist = nullptr;
    // Maps each playlist's action to its id, so playlists that share a name remain distinct.
    QHash<QAction*, qint64> playlist_items;
    if (source_model->is_remote()) {
        favourite = menu.addAction(QStringLiteral("★ Toggle Favourite"));
    } else {
        reveal = menu.addAction(QStringLiteral("Open in File Explorer"));
        menu.addSeparator();
        favourite = menu.addAction(QStringLiteral("★ Toggle Favourite"));
        QMenu* playlists = menu.addMenu(QStringLiteral("+ Add to Playlist"));
        try {
            for (const auto& [id, name] : database::list_playlists())
                playlist_items.insert(playlists->addAction(name), id);
        } catch (const std::exception& error) {
            // If the playlists cannot be read, the menu still opens and still offers "New
            // Playlist…".
            show_status_message(QString::fromUtf8(error.what()), 0);
        }
        playlists->addSeparator();
        new_playlist = playlists->addAction(QStringLiteral("New Playlist…"));
        menu.addSeparator();
        details = menu.addAction(QStringLiteral("Track Details"));
        bulk_edit = menu.addAction(QStringLiteral("Bulk Edit…"));
    }

    // exec() blocks until the menu closes, which is why the menu can live on the stack. Closing it
    // without a choice returns null.
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(pos));
    if (!chosen)
        return;
    // Play starts from the row under the mouse, while the other entries use the selected ids;
    // reveal and details take just the first of them.
    if (chosen == play)
        play_row_at_index(index);
    else if (chosen == add_to_queue)
        add_selected_to_queue(ids);
    else if (chosen == reveal)
        open_file_folder(ids.first());
    else if (chosen == favourite)
        toggle_favourite_selected();
    else if (chosen == details)
        open_track_details(ids.first());
    else if (chosen == bulk_edit)
        open_bulk_edit(ids);
    else if (chosen == new_playlist)
        _add_selection_to_new_playlist(ids);
    else if (playlist_items.contains(chosen)) {
        try {
            database::add_tracks_to_playlist(playlist_items.value(chosen), ids);
        } catch (const std::exception& error) {
            show_status_message(QString::fromUtf8(error.what()), 0);
        }
    }
}

void MainWindow::_add_selection_to_new_playlist(const QList<qint64>& track_ids)
{
    const QString name = QInputDialog::getText(this, QStringLiteral("New Playlist"),
                                               QStringLiteral("Playlist name:"))
                             .trimmed();
    // Cancelling the prompt and entering only spaces both end up as an empty name, and no playlist
    // is made.
    if (name.isEmpty())
        return;
    try {
        // The playlist is created first and the result is handed to the sidebar's refresh; if
        // creation throws, the sidebar is not refreshed.
        sidebar->refresh(track_actions::create_playlist_from(name, track_ids));
    } catch (const std::exception& error) {
        show_status_message(QString::fromUtf8(error.what()), 0);
    }
}

// Builds a new menu on each call, with check marks taken from the model at that moment. The parent
// owns it unless the caller arranges an earlier deletion, as header_context_menu does.
QMenu* MainWindow::_build_columns_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const database::ColumnDef& column : database::ALL_COLUMNS()) {
        const QString& name = column.display_name;
        QAction* item = menu->addAction(name);
        item->setCheckable(true);
        const bool mandatory = MANDATORY_COLUMNS.contains(name);
        // Set before toggled is connected; the other way round, filling the menu would itself call
        // toggle_column for each visible column.
        item->setChecked(mandatory || source_model->visible_columns().contains(name));
        item->setEnabled(!mandatory);
        // The name is captured by value because the loop's reference is gone by the time the user
        // clicks.
        connect(item, &QAction::toggled, this,
                [this, name](bool checked) { toggle_column(name, checked); });
    }
    return menu;
}

void MainWindow::header_context_menu(const QPoint& pos)
{
    if (source_model->is_remote())
        return;
    QMenu* menu = _build_columns_menu(this);
    // popup() returns at once, so the menu must outlive this method; the attribute deletes it on
    // closing, otherwise each right-click would leave one more under the window.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(table->horizontalHeader()->viewport()->mapToGlobal(pos));
}

void MainWindow::toggle_column(const QString& column_name, bool checked)
{
    if (source_model->is_remote())
        return;
    const QStringList columns =
        library_view::toggled_columns(source_model->visible_columns(), column_name, checked);
    // An unchanged list means the toggle had no effect; stopping here keeps the widths the user
    // has set from being reset below.
    if (columns == source_model->visible_columns())
        return;
    source_model->set_visible_columns(columns);
    library_view::apply_default_column_widths(*table, columns);
}
