// The library view: what the track table shows for the sidebar's choice, the search row and a
// clicked column header, the statistics behind the status line, and what the user does to the
// table's tracks from the mouse, the keyboard and the context menus (play, queue, favourite,
// reveal, add to a playlist, edit, show details, choose columns). It owns the table model and the
// view state and drives the widgets it is given; the window creates and places those widgets and
// connects the rest of the program to this object's slots and signals.
#pragma once

#include "app/library_view.h"
#include "library/media/bulk_undo.h"
#include "library/media/worker_handle.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class AudioEngine;
class AudioEngineController;
class QComboBox;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPoint;
class Prompts;
class QTableView;
class QWidget;
class TrackTableModel;

class LibraryViewController : public QObject {
    Q_OBJECT

public:
    // Selection edits over more tracks than this run on a worker thread.
    static constexpr int FOREGROUND_EDIT_TRACKS = 200;

    // The widgets the view drives; none of them is owned.
    struct Widgets {
        QTableView* table = nullptr;
        QLineEdit* search_field = nullptr;
        QComboBox* search_category = nullptr;
    };

    // Sets the model on the table, configures the table and its header, starts the first load
    // (the library in artist order) and connects the search row. Dialogs and menus open over the
    // table's window.
    // `prompts` asks its modal questions (null: the interactive prompts) and must outlive it.
    LibraryViewController(const Widgets& widgets, AudioEngine* engine, AudioEngineController* audio,
                          QObject* parent = nullptr, Prompts* prompts = nullptr);

    TrackTableModel& model() const { return *_model; }
    QTableView& table() const { return *_table; }

    // ---- View state ----------------------------------------------------------------------------
    const QString& view_kind() const { return _view_kind; }
    const QVariant& view_value() const { return _view_value; }
    // The header click in effect; the next filter returns to the view's own order.
    const std::optional<library_view::ColumnSort>& column_sort() const { return _column_sort; }
    // The status line for the rows shown now.
    QString status_text() const;

    // A sidebar choice: shows that view with the search row as it is.
    void show_view(const QString& kind, const QVariant& value);
    // Reloads the current view with the search row's text and category.
    void apply_filter();
    // A header click: the current view and search, ordered by the clicked column.
    void handle_sort(int logical_index, Qt::SortOrder order);

    // ---- Track actions -------------------------------------------------------------------------
    // The whole view becomes the queue, started at `index`'s row.
    void play_row_at_index(const QModelIndex& index);
    // Space: play/pause when nothing is selected or the first selected row is the track already
    // current in the engine; otherwise plays that row.
    void play_selected();
    // Enter: plays the first selected row (nothing without a selection).
    void play_first_selected();
    // Plays every track of a category value (a sidebar double-click).
    void play_category(const QString& kind, const QVariant& value);
    // Appends tracks to the queue without playing them (a device's, in its view).
    void add_to_queue(const QList<qint64>& track_ids);
    // Appends library tracks whatever the table shows.
    void queue_local_tracks(const QList<qint64>& track_ids);
    // Puts tracks right after the current entry, so they play next (a device's, in its view).
    void play_next(const QList<qint64>& track_ids);
    // In a playlist's view: takes the selected tracks out of the playlist (Delete, and the
    // context menu). Elsewhere it does nothing.
    void remove_selected_from_playlist();
    void toggle_favourite_selected();
    // A click on a row's ★ cell toggles that row's track alone.
    void toggle_favourite_at(const QModelIndex& index);
    void open_file_folder(qint64 track_id);
    // The selection when no tracks are given.
    void open_bulk_edit(const std::optional<QList<qint64>>& track_ids = std::nullopt);
    // Opens the bulk editor over the tracks of the last bulk edit and takes that edit back.
    void undo_last_bulk_edit();
    bool can_undo_bulk_edit() const { return _bulk_history.can_undo(); }
    void open_track_details(qint64 track_id);

    // ---- Menus and columns ---------------------------------------------------------------------
    void table_context_menu(const QPoint& pos);
    void header_context_menu(const QPoint& pos);
    // One checkable item per library column; the mandatory ones are checked and disabled.
    QMenu* build_columns_menu(QWidget* parent);
    void toggle_column(const QString& column_name, bool checked);

    // The engine is about to end: queue actions that read it do nothing from here on.
    void release_engine();

signals:
    // The status line's text for the rows just loaded.
    void statusTextChanged(const QString& text);
    // A passing message for the status line; `timeout_ms` 0 keeps it until the next one.
    void statusMessage(const QString& text, int timeout_ms);
    // The search text and category of every filter applied, for the category lists to follow.
    void searchFilterApplied(const QString& text, const QString& search_category);
    // Tags were edited: the category lists may have changed.
    void categoriesChanged();
    // Favourite marks were changed from the table: the player bar's star may be stale.
    void favouritesChanged();
    void playlistCreated(qint64 playlist_id);
    // A paired device's view needs its rows: the device answers, not the store.
    void remoteFilterRequested(const sidebar::RemoteView& view, const QString& search_text,
                               const QString& search_category);
    // Remote rows were played or queued; the device's side of the window acts on them.
    void remoteRowPlayRequested(int row);
    void remoteAddToQueueRequested(const QList<qint64>& track_ids);
    void remotePlayNextRequested(const QList<qint64>& track_ids);

private:
    void _configure_table();
    void _start_first_load();
    void _keep_sort_indicator_on_its_column();
    QList<qint64> _selected_track_ids() const;
    std::optional<QModelIndex> _first_selected_row() const;
    bool _is_current_track(const QModelIndex& index) const;
    void _add_selection_to_new_playlist(const QList<qint64>& track_ids);
    // `undo` takes the last bulk edit back as soon as the dialog shows.
    enum class BulkStart { Edit, Undo };
    void _open_bulk_edit_dialog(const QList<qint64>& track_ids, BulkStart start);
    void _toggle_favourites(const QList<qint64>& track_ids);
    void _on_cell_clicked(const QModelIndex& index);
    void _follow_playing_track();
    void _add_to_playlist(qint64 playlist_id, const QString& name, const QList<qint64>& track_ids);
    // The playlist the view shows, if it shows one.
    std::optional<qint64> _shown_playlist() const;
    // Runs a store edit over `track_count` tracks: at once for a small selection, on a worker
    // thread for a large one; `then` runs on this thread once the edit has succeeded, a failure
    // shows in the status line.
    void _edit_selection(qsizetype track_count, const std::function<void()>& edit,
                         const std::function<void()>& then = {});
    // What dialogs and menus open over: the window the table sits in.
    QWidget* _dialog_parent() const;

    QTableView* _table;
    QLineEdit* _search_field;
    QComboBox* _search_category;
    AudioEngine* _engine;
    AudioEngineController* _audio;
    TrackTableModel* _model;
    Prompts* _prompts; // never null

    QString _view_kind = QStringLiteral("library");
    QVariant _view_value;
    std::optional<library_view::ColumnSort> _column_sort;
    QString _sort_indicator_column; // the column under the arrow while the rows are replaced
    // The last bulk edit, kept for its undo while the program runs.
    bulk_undo::History _bulk_history;
    // Selection edits under way; they are store writes, so they are allowed to finish.
    WorkerHandle _workers{this, {.when_owner_goes = OwnerGone::Wait}};
};
