/*
 * Connects the track table, the search row and the menus to the store and the player. A sidebar
 * choice or a search change goes through apply_filter(), which loads a new query into the model,
 * or emits a request when a paired device's view is chosen. A header click does the same through
 * handle_sort(). Playing and queueing leave as signals on the audio controller, or as remote
 * signals when the model holds a device's rows. Edits to favourites and existing playlists pass
 * through _edit_selection(), which picks the thread and runs the follow-up after success. The view
 * kind and value, set by show_view(), are the state that later reloads depend on.
 */
#include "app/library_view_controller.h"

#include "app/track_table_model.h"
#include "library/media/store_task_worker.h"
#include "library/media/track_actions.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "ui/controls/prompts.h"
#include "ui/library/bulk_edit_dialog.h"
#include "ui/library/track_details_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <exception>
#include <memory>

namespace {

constexpr int ROW_HEIGHT = 18;
constexpr int TABLE_FONT_POINTS = 8;
const QString TABLE_FONT_FAMILY = QStringLiteral("Segoe UI");
const QString TABLE_STYLE = QStringLiteral(
    "QTableView { background-color: #181818; alternate-background-color: #1e1e1e;"
    " gridline-color: #252525; color: #ccc; }"
    "QTableView::item:selected { background-color: #282828; color: #0078d7; }"
    "QHeaderView::section { background-color: #181818; color: #888888; font-weight: bold;"
    " font-size: 10px; border: 1px solid #333333; padding: 4px; }");
const QString FIRST_SORT_COLUMN = QStringLiteral("Artist");
constexpr int ADDED_TO_QUEUE_MESSAGE_MS = 2000;
constexpr int PLAYLIST_MESSAGE_MS = 3000;
const QString BULK_EDIT_TITLE = QStringLiteral("Bulk Edit");
const QString FAVOURITE_COLUMN = QStringLiteral("Fav");

} // namespace

// The order in the body matters. The model gets its listener before the first load, the table is
// filled and its arrow placed before _configure_table() connects the sort signal, and the search
// row is connected last, when a reload has everything it needs.
LibraryViewController::LibraryViewController(const Widgets& widgets, AudioEngine* engine,
                                             AudioEngineController* audio, QObject* parent,
                                             Prompts* prompts)
    : QObject(parent)
    , _table(widgets.table)
    , _search_field(widgets.search_field)
    , _search_category(widgets.search_category)
    , _engine(engine)
    , _audio(audio)
    , _model(new TrackTableModel(track_table_model::DEFAULT_COLUMNS, this))
    , _prompts(&Prompts::or_interactive(prompts))
{
    connect(_model, &TrackTableModel::dataLoaded, this,
            [this] { emit statusTextChanged(status_text()); });
    _start_first_load();
    _configure_table();
    // After the header has its model, so that its own reset handling runs first.
    _keep_sort_indicator_on_its_column();

    connect(_search_field, &QLineEdit::textChanged, this, &LibraryViewController::apply_filter);
    connect(_search_category, &QComboBox::currentIndexChanged, this,
            &LibraryViewController::apply_filter);
    _follow_playing_track();
}

void LibraryViewController::_follow_playing_track()
{
    // The engine is optional; without one no row is marked as playing.
    if (!_engine)
        return;
    // Queued from the audio thread; a remote track has no row of its own in the local table.
    connect(_engine, &AudioEngine::trackChanged, this, [this](const OptionalTrackDetails& details) {
        // A remote track's id belongs to another library and could equal the id of an unrelated
        // local row, so it clears the mark instead.
        _model->set_playing_track(details && !details->is_remote ? std::optional(details->id)
                                                                 : std::nullopt);
    });
}

void LibraryViewController::_keep_sort_indicator_on_its_column()
{
    // The header keeps the arrow at a section number; when columns are shown or hidden that
    // number names another column, so the arrow is put back on the column it was on by name.
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Read before the reset, while the section numbers still match the old column list. With
        // no arrow shown the section is -1 and value() gives an empty name.
        _sort_indicator_column =
            _model->shown_columns().value(_table->horizontalHeader()->sortIndicatorSection());
    });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        // With signals on, moving the arrow would reach handle_sort() and start another load from
        // inside the reset.
        QHeaderView* header = _table->horizontalHeader();
        // The arrow follows the rows' order; it orders nothing itself.
        const QSignalBlocker quiet(header);
        // If the column is now hidden, indexOf() gives -1, which QHeaderView takes as no arrow at
        // all.
        const auto section =
            static_cast<int>(_model->shown_columns().indexOf(_sort_indicator_column));
        header->setSortIndicator(section, header->sortIndicatorOrder());
    });
}

// The model is attached first, because widths and the sort arrow can only be set on sections the
// header already has.
void LibraryViewController::_start_first_load()
{
    _table->setModel(_model);
    _table->setSortingEnabled(true);
    _model->load_all_tracks();
    library_view::apply_default_column_widths(*_table, _model->visible_columns());
    // Set before the sort signal is connected, so it starts no second load.
    const int artist_column = _model->shown_columns().indexOf(FIRST_SORT_COLUMN);
    // With no Artist column shown, no arrow is placed.
    if (artist_column >= 0)
        _table->horizontalHeader()->setSortIndicator(artist_column, Qt::AscendingOrder);
}

void LibraryViewController::_configure_table()
{
    QFont font(TABLE_FONT_FAMILY);
    font.setPointSize(TABLE_FONT_POINTS);
    _table->setFont(font);
    _table->setAlternatingRowColors(true);
    _table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    // One pixel leaves no room for row numbers, while the header still sets the height of the
    // rows.
    _table->verticalHeader()->setFixedWidth(1);
    QHeaderView* header = _table->horizontalHeader();
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(true);
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSortIndicatorShown(true);
    // The selection code below asks for selectedRows(), which lists only rows selected across
    // their full width, so this setting is what makes a click on one cell count.
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setStyleSheet(TABLE_STYLE);

    // With this policy Qt emits customContextMenuRequested for a right click, which the two
    // connections below need.
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_table, &QTableView::customContextMenuRequested, this,
            &LibraryViewController::table_context_menu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            &LibraryViewController::header_context_menu);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &LibraryViewController::handle_sort);
    connect(_table, &QTableView::doubleClicked, this, &LibraryViewController::play_row_at_index);
    connect(_table, &QTableView::clicked, this, &LibraryViewController::_on_cell_clicked);

    // Active anywhere in the window; a text field with focus keeps its Space.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), _table);
    // keyboard_shortcuts::install() takes Space out of its play / pause action. If both claimed
    // the key in the same window, Qt would call it ambiguous and activated would not be emitted.
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, &LibraryViewController::play_selected);
    // Only while the table has the focus: Enter elsewhere belongs to that widget.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), _table);
        enter->setContext(Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, &LibraryViewController::play_first_selected);
    }
    auto* remove = new QShortcut(QKeySequence(Qt::Key_Delete), _table);
    // The queue uses Delete as well, so the key counts here only while the table has the focus.
    // The slot itself does nothing unless a local playlist is shown.
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this,
            &LibraryViewController::remove_selected_from_playlist);
    // Rows drag into the queue panel.
    _table->setDragEnabled(true);
    _table->setDragDropMode(QAbstractItemView::DragOnly);
}

QWidget* LibraryViewController::_dialog_parent() const
{
    return _table->window();
}

// ---- Views -----------------------------------------------------------------------------------

QString LibraryViewController::status_text() const
{
    // Taken from the query behind the rows, not from the search row or the header, so the wording
    // describes what is loaded.
    const database::TrackQuery& query = _model->last_query();
    return library_view::status_text(_model->stats(), _model->is_remote(),
                                     library_view::ShownRows{.count = _model->rowCount(),
                                                             .order_by = query.order_by,
                                                             .ascending = query.ascending});
}

void LibraryViewController::show_view(const QString& kind, const QVariant& value)
{
    // Both values must be stored before apply_filter(), which reads them.
    _view_kind = kind;
    _view_value = value;
    apply_filter();
}

// The common way to reload the table, used for a new view, for each search change and after an
// edit. A local reload drops a sort made by header click, so the view comes back in its own order.
void LibraryViewController::apply_filter()
{
    const QString text = _search_field->text().trimmed();
    const QString category = _search_category->currentText();
    if (_view_kind == sidebar::REMOTE_DEVICE_KIND) {
        // A paired device's library is browsed over its connection; the table keeps its rows
        // until the device answers.
        if (const auto view = sidebar::remote_view_of(_view_value))
            emit remoteFilterRequested(*view, text, category);
        return;
    }
    _column_sort.reset();
    if (_model->is_remote()) {
        // The model must be back on local columns before the widths are set, because they are
        // applied by position.
        _model->leave_remote_mode();
        library_view::apply_default_column_widths(*_table, _model->visible_columns());
    }
    // The remote kind has returned above, so for the views that reach this line view_query() gives
    // a query.
    if (const auto query = library_view::view_query(_view_kind, _view_value, text, category))
        _model->load_all_tracks(*query);
    emit searchFilterApplied(text, category);
}

// Loads the view again with the clicked column as its order. The view and the search are read
// afresh, so the filters stay as they are.
void LibraryViewController::handle_sort(int logical_index, Qt::SortOrder order)
{
    if (_model->is_remote())
        return;
    // value() gives an empty name for a section of -1, the header's way of saying that no column
    // is sorted. No column order is then found, and the query goes out without one.
    const library_view::ColumnSort sort{_model->shown_columns().value(logical_index), order};
    if (const auto query =
            library_view::view_query(_view_kind, _view_value, _search_field->text().trimmed(),
                                     _search_category->currentText(), sort)) {
        _column_sort = sort;
        _model->load_all_tracks(*query);
    }
}

// ---- Playing and queueing --------------------------------------------------------------------

void LibraryViewController::play_row_at_index(const QModelIndex& index)
{
    // The row is checked against the current count because the table may have been reloaded since
    // the index was made.
    if (!index.isValid() || index.row() >= _model->rowCount())
        return;
    if (_model->is_remote()) {
        emit remoteRowPlayRequested(index.row());
        return;
    }
    // The whole table becomes the queue, not just the one track: a double-click on row 3 of 200
    // queues 200 ids and starts at position 3. This relies on track_ids() being in row order.
    emit _audio->playQueueRequested(queue_entry::from_track_ids(_model->track_ids()), index.row());
}

// Space has two meanings. With no selection, or with the playing track selected, it pauses or
// resumes; with another row selected it plays that row.
void LibraryViewController::play_selected()
{
    const std::optional<QModelIndex> row = _first_selected_row();
    if (!row || _is_current_track(*row)) {
        emit _audio->toggleRequested();
        return;
    }
    play_row_at_index(*row);
}

// Unlike play_selected(), this does not look at what is playing, so Enter on the current track
// starts it again.
void LibraryViewController::play_first_selected()
{
    if (const std::optional<QModelIndex> row = _first_selected_row())
        play_row_at_index(*row);
}

std::optional<QModelIndex> LibraryViewController::_first_selected_row() const
{
    // Qt does not sort this list, so with several rows selected the first entry need not be the
    // topmost row.
    const QModelIndexList rows = _table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

bool LibraryViewController::_is_current_track(const QModelIndex& index) const
{
    // In remote mode the answer is no, so Space on a selected remote row asks for that row to be
    // played rather than toggling.
    if (!_engine || _model->is_remote())
        return false;
    const QueueSnapshot queue = _engine->get_queue_entries();
    // The position can lie outside the list, for instance when it is negative, and must be checked
    // before the entry is read.
    if (queue.current_pos < 0 || queue.current_pos >= queue.entries.size())
        return false;
    const QueueEntry& current = queue.entries.at(queue.current_pos);
    const QList<qint64> ids = _model->track_ids();
    // A remote entry is ruled out first, since its id says nothing about local rows.
    return !current.is_remote() && index.row() < ids.size() &&
           current.local_id() == ids.at(index.row());
}

// Replaces the queue with the tracks of one sidebar category, without changing what the table
// shows.
void LibraryViewController::play_category(const QString& kind, const QVariant& value)
{
    const auto query = library_view::category_play_query(kind, value);
    if (!query)
        return;
    QList<qint64> ids;
    try {
        // Each row carries the track's id in front of the requested columns, so value 0 is the id
        // and not the title.
        for (const QVariantList& row : database::fetch_tracks(*query).rows)
            ids << row.value(0).toLongLong();
    } catch (const std::exception& error) {
        emit statusMessage(QString::fromUtf8(error.what()), 0);
        return;
    }
    // An empty result sends nothing, so the present queue stays in place.
    if (!ids.isEmpty())
        emit _audio->playQueueRequested(queue_entry::from_track_ids(ids), 0);
}

// The ids are taken to be those of the rows on show, so the model's mode decides whether they go
// to the device or to the local queue.
void LibraryViewController::add_to_queue(const QList<qint64>& track_ids)
{
    if (track_ids.isEmpty() || !_engine)
        return;
    if (_model->is_remote()) {
        emit remoteAddToQueueRequested(track_ids);
        return;
    }
    queue_local_tracks(track_ids);
}

// Does not look at the model's mode, so it can take local ids even while the table shows a
// device's library. The ids must be local ones.
void LibraryViewController::queue_local_tracks(const QList<qint64>& track_ids)
{
    if (track_ids.isEmpty() || !_engine)
        return;
    emit _audio->appendToQueueRequested(queue_entry::from_track_ids(track_ids));
    emit statusMessage(QStringLiteral("Added %1 track(s) to queue").arg(track_ids.size()),
                       ADDED_TO_QUEUE_MESSAGE_MS);
}

// Follows the same split as add_to_queue(), but puts the tracks straight after the current one
// instead of at the end.
void LibraryViewController::play_next(const QList<qint64>& track_ids)
{
    if (track_ids.isEmpty() || !_engine)
        return;
    if (_model->is_remote()) {
        emit remotePlayNextRequested(track_ids);
        return;
    }
    emit _audio->insertIntoQueueRequested(queue_entry::from_track_ids(track_ids),
                                          PlayQueue::AFTER_CURRENT, {});
    emit statusMessage(library_view::play_next_message(track_ids.size()),
                       ADDED_TO_QUEUE_MESSAGE_MS);
}

// Once this has run, the queueing methods return early and _is_current_track() answers no, so the
// old pointer is not used by them again.
void LibraryViewController::release_engine()
{
    _engine = nullptr;
}

// ---- Track actions ---------------------------------------------------------------------------

QList<qint64> LibraryViewController::_selected_track_ids() const
{
    // The ids come in the selection's order and belong to whichever library the model shows, local
    // or remote.
    QList<qint64> ids;
    for (const QModelIndex& index : _table->selectionModel()->selectedRows())
        ids << _model->track_id_at(index.row());
    return ids;
}

void LibraryViewController::toggle_favourite_selected()
{
    _toggle_favourites(_selected_track_ids());
}

void LibraryViewController::toggle_favourite_at(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= _model->rowCount())
        return;
    _toggle_favourites({_model->track_id_at(index.row())});
}

void LibraryViewController::_on_cell_clicked(const QModelIndex& index)
{
    // Compared by name, because the column's number changes when other columns are shown or
    // hidden.
    if (_model->shown_columns().value(index.column()) == FAVOURITE_COLUMN)
        toggle_favourite_at(index);
}

void LibraryViewController::_toggle_favourites(const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return;
    // The ids mean different tracks in different libraries, so in remote mode the device's id goes
    // with them; local edits pass none.
    const std::optional<QString> peer =
        _model->is_remote() ? _model->remote_peer_uuid() : std::nullopt;
    // The edit captures copies of the ids and the peer, since it may still be running on a worker
    // after this method has returned.
    _edit_selection(
        ids.size(), [ids, peer] { track_actions::toggle_favourite(ids, peer); },
        [this] {
            apply_filter();
            emit favouritesChanged();
        });
}

// Runs an edit in place when it covers few tracks and on a worker when it covers many, so a large
// one does not freeze the window. In both cases an exception becomes a status message and `then`
// runs only after success. The edit must not touch widgets or the model, because it may run off
// the GUI thread; such work belongs in `then`. With a worker this method returns before the edit
// is done.
void LibraryViewController::_edit_selection(qsizetype track_count,
                                            const std::function<void()>& edit,
                                            const std::function<void()>& then)
{
    if (track_count <= FOREGROUND_EDIT_TRACKS) {
        try {
            edit();
        } catch (const std::exception& error) {
            emit statusMessage(QString::fromUtf8(error.what()), 0);
            return;
        }
        // Called outside the try block, so a failure in the follow-up is not reported as a failed
        // edit.
        if (then)
            then();
        return;
    }
    auto* worker = new StoreTaskWorker(edit, this);
    // Connected before the worker starts, so a quick finish is not missed. With `this` as context,
    // the callback runs in the controller's thread and is dropped if the controller is gone.
    connect(worker, &StoreTaskWorker::done, this, [then] {
        if (then)
            then();
    });
    connect(worker, &StoreTaskWorker::error, this,
            [this](const QString& message) { emit statusMessage(message, 0); });
    _workers.start(worker);
}

// Looks the id up in the local store, which is why the context menu offers it in local mode only.
// A failed lookup or a track without a path ends quietly.
void LibraryViewController::open_file_folder(qint64 track_id)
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

void LibraryViewController::open_bulk_edit(const std::optional<QList<qint64>>& track_ids)
{
    if (_model->is_remote()) {
        _prompts->inform(_dialog_parent(), BULK_EDIT_TITLE,
                         QStringLiteral("Can't edit a remote library's tracks."));
        return;
    }
    // Only an absent list falls back on the selection. An empty list that was passed in stays
    // empty and leads to the message below.
    const QList<qint64> ids = track_ids ? *track_ids : _selected_track_ids();
    if (ids.isEmpty()) {
        _prompts->inform(_dialog_parent(), BULK_EDIT_TITLE,
                         QStringLiteral("Select one or more tracks first."));
        return;
    }
    _open_bulk_edit_dialog(ids, BulkStart::Edit);
}

// Opens the dialog on the tracks of the last edit, not on the present selection.
void LibraryViewController::undo_last_bulk_edit()
{
    if (_model->is_remote() || !_bulk_history.can_undo())
        return;
    _open_bulk_edit_dialog(_bulk_history.last_track_ids(), BulkStart::Undo);
}

void LibraryViewController::_open_bulk_edit_dialog(const QList<qint64>& track_ids, BulkStart start)
{
    // The dialog works on the controller's own history, so an edit made in one dialog can be
    // undone from a later one.
    BulkEditDialog dialog(track_ids, _dialog_parent(), _prompts, &_bulk_history);
    // The table and the sidebar's categories are refreshed when the dialog reports a change, which
    // can happen while it is still open.
    connect(&dialog, &BulkEditDialog::dataChanged, this, [this] {
        apply_filter();
        emit categoriesChanged();
    });
    // exec() blocks, so the undo is queued beforehand and runs once the dialog's event loop has
    // started. Called directly, it would run before the dialog is on screen.
    if (start == BulkStart::Undo)
        QTimer::singleShot(0, &dialog, &BulkEditDialog::undo_last);
    dialog.exec();
}

void LibraryViewController::open_track_details(qint64 track_id)
{
    TrackDetailsDialog dialog(track_id, _dialog_parent());
    dialog.exec();
}

// ---- Context menus ---------------------------------------------------------------------------

void LibraryViewController::table_context_menu(const QPoint& pos)
{
    const QModelIndex index = _table->indexAt(pos);
    if (!index.isValid())
        return;
    QItemSelectionModel* selection = _table->selectionModel();
    // A right click outside the selection moves the selection to that row. Inside it the selection
    // is kept, so the menu works on all the selected tracks.
    if (!selection->isRowSelected(index.row(), QModelIndex()))
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QList<qint64> ids = _selected_track_ids();
    if (ids.isEmpty())
        return;

    QMenu menu(_dialog_parent());
    QAction* play = menu.addAction(QStringLiteral("▶ Play"));
    QAction* play_next_item = menu.addAction(QStringLiteral("Play Next"));
    QAction* add_to_queue_item = menu.addAction(QStringLiteral("+ Add to Queue"));
    // Items that are not offered in the present mode stay null. The chosen action is checked for
    // null before the comparisons, so it cannot match one of them by accident.
    QAction* reveal = nullptr;
    QAction* favourite = nullptr;
    QAction* details = nullptr;
    QAction* bulk_edit = nullptr;
    QAction* undo_bulk_edit = nullptr;
    QAction* new_playlist = nullptr;
    QAction* remove_from_playlist = nullptr;
    // Leads from a playlist's menu item back to its id and name, since the text alone would not
    // tell apart two playlists of the same name.
    QHash<QAction*, std::pair<qint64, QString>> playlist_items;
    if (_model->is_remote()) {
        favourite = menu.addAction(QStringLiteral("★ Toggle Favourite"));
    } else {
        reveal = menu.addAction(QStringLiteral("Open in File Explorer"));
        menu.addSeparator();
        favourite = menu.addAction(QStringLiteral("★ Toggle Favourite"));
        QMenu* playlists = menu.addMenu(QStringLiteral("+ Add to Playlist"));
        // If the playlists cannot be read, the menu still opens and the failure shows as a status
        // message.
        try {
            for (const auto& [id, name] : database::list_playlists())
                playlist_items.insert(playlists->addAction(name), {id, name});
        } catch (const std::exception& error) {
            emit statusMessage(QString::fromUtf8(error.what()), 0);
        }
        playlists->addSeparator();
        new_playlist = playlists->addAction(QStringLiteral("New Playlist…"));
        if (_shown_playlist())
            remove_from_playlist = menu.addAction(QStringLiteral("Remove from Playlist"));
        menu.addSeparator();
        details = menu.addAction(QStringLiteral("Track Details"));
        bulk_edit = menu.addAction(QStringLiteral("Bulk Edit…"));
        undo_bulk_edit = menu.addAction(QStringLiteral("Undo Last Bulk Edit"));
        undo_bulk_edit->setEnabled(_bulk_history.can_undo());
    }

    // The position is relative to the table's viewport, not to the table with its headers, so it
    // is the viewport that maps it to the screen.
    QAction* chosen = _prompts->exec_menu(menu, _table->viewport()->mapToGlobal(pos));
    if (!chosen)
        return;
    // Play starts from the row under the mouse even when several are selected. Queueing, bulk edit
    // and adding to a playlist use the ids gathered before the menu opened, while the favourite
    // and remove items read the selection again.
    if (chosen == play)
        play_row_at_index(index);
    else if (chosen == play_next_item)
        play_next(ids);
    else if (chosen == add_to_queue_item)
        add_to_queue(ids);
    else if (chosen == remove_from_playlist)
        remove_selected_from_playlist();
    else if (chosen == reveal)
        open_file_folder(ids.first());
    else if (chosen == favourite)
        toggle_favourite_selected();
    else if (chosen == details)
        open_track_details(ids.first());
    else if (chosen == bulk_edit)
        open_bulk_edit(ids);
    else if (chosen == undo_bulk_edit)
        undo_last_bulk_edit();
    else if (chosen == new_playlist)
        _add_selection_to_new_playlist(ids);
    else if (const auto item = playlist_items.constFind(chosen); item != playlist_items.cend())
        _add_to_playlist(item->first, item->second, ids);
}

void LibraryViewController::_add_to_playlist(qint64 playlist_id, const QString& name,
                                             const QList<qint64>& track_ids)
{
    // Counted inside the edit, which may run on a worker, and reported once it has succeeded.
    auto already_in = std::make_shared<qsizetype>(0);
    // The counts in the message are of distinct tracks. Five ids with one repeated make 4 unique;
    // if 1 of these is already a member, the message reports 3 added and 1 already in it.
    const QSet<qint64> unique(track_ids.cbegin(), track_ids.cend());
    _edit_selection(
        track_ids.size(),
        [playlist_id, track_ids, unique, already_in] {
            // Read before the tracks are added; afterwards each of them would count as already
            // present.
            const QList<qint64> members = database::get_playlist_track_ids(playlist_id);
            const QSet<qint64> present(members.cbegin(), members.cend());
            *already_in = QSet<qint64>(unique).intersect(present).size();
            database::add_tracks_to_playlist(playlist_id, track_ids);
        },
        [this, name, unique, already_in] {
            emit statusMessage(library_view::added_to_playlist_message(unique.size() - *already_in,
                                                                       *already_in, name),
                               PLAYLIST_MESSAGE_MS);
        });
}

std::optional<qint64> LibraryViewController::_shown_playlist() const
{
    // An id is given only for a local playlist view, which makes this the test both for the menu
    // item and for the Delete key.
    if (_view_kind != sidebar::PLAYLIST_KIND || _model->is_remote())
        return std::nullopt;
    bool ok = false;
    // A view value that is not a number counts as no playlist.
    const qint64 id = _view_value.toLongLong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

void LibraryViewController::remove_selected_from_playlist()
{
    const std::optional<qint64> playlist_id = _shown_playlist();
    const QList<qint64> ids = _selected_track_ids();
    if (!playlist_id || ids.isEmpty())
        return;
    QString name;
    try {
        // The name is needed only for the final message. It is looked up before the edit, so a
        // store failure here stops the removal before anything has changed.
        for (const auto& [id, playlist_name] : database::list_playlists())
            if (id == *playlist_id)
                name = playlist_name;
    } catch (const std::exception& error) {
        emit statusMessage(QString::fromUtf8(error.what()), 0);
        return;
    }
    const qsizetype count = QSet<qint64>(ids.cbegin(), ids.cend()).size();
    _edit_selection(
        ids.size(),
        [playlist_id = *playlist_id, ids] {
            database::remove_tracks_from_playlist(playlist_id, ids);
        },
        [this, name, count] {
            // Reloaded first, so that the removed rows are gone when the message appears.
            apply_filter();
            emit statusMessage(library_view::removed_from_playlist_message(count, name),
                               PLAYLIST_MESSAGE_MS);
        });
}

void LibraryViewController::_add_selection_to_new_playlist(const QList<qint64>& track_ids)
{
    // Cancelling gives no value, which becomes an empty name, so a cancelled prompt and one with
    // only spaces both end here without a playlist.
    const QString name = _prompts
                             ->get_text(_dialog_parent(), QStringLiteral("New Playlist"),
                                        QStringLiteral("Playlist name:"), QString())
                             .value_or(QString())
                             .trimmed();
    if (name.isEmpty())
        return;
    try {
        // The signal carries what the creation returned, so if that throws, nothing is announced.
        // The work is done in place, whatever the number of tracks.
        emit playlistCreated(track_actions::create_playlist_from(name, track_ids));
    } catch (const std::exception& error) {
        emit statusMessage(QString::fromUtf8(error.what()), 0);
        return;
    }
    // The playlist is new, so none of the tracks can have been in it before; repeated ids are
    // counted once.
    emit statusMessage(library_view::added_to_playlist_message(
                           QSet<qint64>(track_ids.cbegin(), track_ids.cend()).size(), 0, name),
                       PLAYLIST_MESSAGE_MS);
}

// The ticks show the columns as they are when the menu is built, so a menu kept for later would go
// stale. The parent given here owns it.
QMenu* LibraryViewController::build_columns_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const database::ColumnDef& column : database::ALL_COLUMNS()) {
        const QString& name = column.display_name;
        QAction* item = menu->addAction(name);
        item->setCheckable(true);
        const bool mandatory = library_view::MANDATORY_COLUMNS.contains(name);
        // Set before the signal is connected, so that ticking the shown columns does not call
        // toggle_column().
        item->setChecked(mandatory || _model->visible_columns().contains(name));
        // A mandatory column is ticked but greyed out, so the user cannot switch it off from here.
        item->setEnabled(!mandatory);
        connect(item, &QAction::toggled, this,
                [this, name](bool checked) { toggle_column(name, checked); });
    }
    return menu;
}

void LibraryViewController::header_context_menu(const QPoint& pos)
{
    if (_model->is_remote())
        return;
    QMenu* menu = build_columns_menu(_dialog_parent());
    // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(_table->horizontalHeader()->viewport()->mapToGlobal(pos));
}

void LibraryViewController::toggle_column(const QString& column_name, bool checked)
{
    if (_model->is_remote())
        return;
    const QStringList columns =
        library_view::toggled_columns(_model->visible_columns(), column_name, checked);
    // An unknown or mandatory column, or one already in the wanted state, gives the same list
    // back. Stopping here avoids a needless change to the model and keeps the widths the user has
    // set.
    if (columns == _model->visible_columns())
        return;
    _model->set_visible_columns(columns);
    // Positions have shifted with the new list, so the default widths are applied again; columns
    // that have one lose a width set by hand.
    library_view::apply_default_column_widths(*_table, columns);
}
