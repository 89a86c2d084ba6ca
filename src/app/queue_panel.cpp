/*
 * Shows the playback queue as a list that can be reordered, sorted, dropped onto, cleared and
 * saved as a playlist. The model holds a snapshot of the engine's entries with cached labels and
 * failure marks. The panel does not edit that snapshot: it sends requests through the controller
 * and reloads the model when the engine reports a changed queue. A selection to restore is set
 * aside before such a request and applied after the reload if the queue came out as expected. The
 * current row's text is drawn by a marquee label laid over the list.
 */
#include "app/queue_panel.h"

#include "app/track_drag.h"
#include "library/media/track_actions.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "ui/controls/marquee_label.h"
#include "ui/controls/prompts.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr int PANEL_MARGIN = 4;
constexpr int MARQUEE_POINTS = 8;

const QString LIST_STYLE = QStringLiteral(R"(
QListView { background: #181818; border: none; font-family: "Segoe UI"; font-size: 11px; }
QListView::item { padding: 2px 4px; }
QListView::item:selected { background: #2a2a2a; }
)");
const QString ARTIST_SEPARATOR = QStringLiteral(" - ");
const QString EMPTY_QUEUE = QStringLiteral("Queue is empty.");
const QString NEW_PLAYLIST_TITLE = QStringLiteral("New Playlist");
const QString SORT_TITLE = QStringLiteral("Sort Queue");
const QString CLEAR_TITLE = QStringLiteral("Clear Queue");

// "Artist - Title" when there is an artist, else the title, with "Unknown" for a missing title.
QString label_of(const std::optional<QString>& title, const std::optional<QString>& artist)
{
    const QString shown_title = title && !title->isEmpty() ? *title : UNKNOWN_TITLE;
    if (artist && !artist->isEmpty())
        return *artist + ARTIST_SEPARATOR + shown_title;
    return shown_title;
}

// Keeps the row's own colour when it is selected, so the now-playing row (which is also the
// current, selected row) stays in the accent colour.
class ForegroundAwareDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills the palette, so the row's colour has to be set after it.
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (foreground.canConvert<QColor>())
            option->palette.setColor(QPalette::HighlightedText, foreground.value<QColor>());
    }
};

} // namespace

// ---- QueueModel --------------------------------------------------------------------------------

QueueModel::QueueModel(AudioEngine* engine, QObject* parent)
    : QAbstractListModel(parent)
    , _engine(engine)
{
    reload();
}

// Replaces the snapshot under a model reset, which also drops the view's selection and index
// widgets. Labels are kept from one reload to the next, so only local tracks without one are
// looked up: first in the engine's cache, then in the store.
void QueueModel::reload()
{
    beginResetModel();
    const QueueSnapshot snapshot = _engine->get_queue_entries();
    _entries = snapshot.entries;
    _current_pos = snapshot.current_pos;

    QList<qint64> missing;
    QSet<qint64> seen;
    for (const QueueEntry& entry : std::as_const(_entries)) {
        // Remote entries have no cached label here; label_at() asks the engine for them each time.
        if (entry.is_remote())
            continue;
        const qint64 id = entry.local_id();
        // A track queued three times is asked for once; `seen` catches repeats within this pass,
        // `_labels` those from earlier ones.
        if (!_labels.contains(id) && !seen.contains(id)) {
            seen.insert(id);
            missing.append(id);
        }
    }
    if (!missing.isEmpty()) {
        ++_label_fetches;
        // The engine has just read these tracks' details on its own thread; only what it does
        // not hold is read from the store here, so a restored queue of a whole library does not
        // stall the window.
        const QHash<qint64, database::TitleAndArtist> held =
            _engine->get_cached_titles_and_artists(missing);
        QList<qint64> unheld;
        for (const qint64 id : std::as_const(missing)) {
            const auto it = held.constFind(id);
            if (it == held.cend())
                unheld.append(id);
            else
                _labels.insert(id, label_of(it->title, it->artist));
        }
        // The store is left alone when the engine held every missing title.
        if (!unheld.isEmpty()) {
            try {
                const QHash<qint64, database::TitleAndArtist> found =
                    database::get_titles_and_artists(unheld);
                // Ids the store does not return stay out of `_labels`, so they count as missing
                // again at the next reload.
                for (auto it = found.cbegin(); it != found.cend(); ++it)
                    _labels.insert(it.key(), label_of(it->title, it->artist));
            } catch (const std::exception&) {
                // Unlabelled rows show "…"; the next reload asks again.
            }
        }
    }
    // Marks of entries that have left the queue go with them.
    const QSet<QueueEntry> present(_entries.cbegin(), _entries.cend());
    // erase() already returns the following iterator, so the loop header must not advance it as
    // well.
    for (auto it = _failures.begin(); it != _failures.end();)
        it = present.contains(it.key()) ? std::next(it) : _failures.erase(it);
    endResetModel();
}

// Drops the cached text only. Until the next reload() looks the title up again, label_at() gives
// PENDING_LABEL for these tracks.
void QueueModel::forget_labels(const QList<QueueEntry>& entries)
{
    for (const QueueEntry& entry : entries)
        if (!entry.is_remote())
            _labels.remove(entry.local_id());
}

// Marks belong to the entry, not to a row, so they follow it when the queue is reordered, and a
// second failure replaces the first reason.
void QueueModel::mark_failed(const QueueEntry& entry, const QString& reason)
{
    _failures.insert(entry, reason);
    _rows_of_entry_changed(entry);
}

void QueueModel::clear_failure(const QueueEntry& entry)
{
    // Repaints only when a mark was really there.
    if (_failures.remove(entry) > 0)
        _rows_of_entry_changed(entry);
}

std::optional<QString> QueueModel::failure_at(int row) const
{
    const std::optional<QueueEntry> entry = entry_at(row);
    if (!entry)
        return std::nullopt;
    const auto found = _failures.constFind(*entry);
    return found == _failures.cend() ? std::nullopt : std::optional<QString>(*found);
}

void QueueModel::_rows_of_entry_changed(const QueueEntry& entry)
{
    // Runs to the end without stopping at the first match, because the same entry may stand in
    // several rows.
    for (int row = 0; row < _entries.size(); ++row) {
        if (_entries[row] == entry) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed);
        }
    }
}

void QueueModel::update_current_position()
{
    // Takes just the position from the engine, without a reset, so selection and scrolling
    // survive. It relies on the rows being the same as at the last reload().
    _move_current_to(_engine->get_queue_entries().current_pos);
}

void QueueModel::clear_current_position()
{
    // -1 matches no row, so no row counts as current.
    _move_current_to(-1);
}

void QueueModel::_move_current_to(int row_now)
{
    // Both rows need a repaint: moving from 2 to 5, row 2 gets its text back and row 5 loses it to
    // the marquee.
    const int old_pos = std::exchange(_current_pos, row_now);
    for (const int row : {old_pos, _current_pos}) {
        // Skips -1, and an old position that lies beyond the present end.
        if (row >= 0 && row < _entries.size()) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed);
        }
    }
}

int QueueModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant QueueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    const bool current = index.row() == _current_pos;
    const std::optional<QString> failure = failure_at(index.row());
    if (role == Qt::DisplayRole) {
        // QueuePanel lays a marquee with the label over this row; text here would show up
        // underneath it.
        if (current)
            return QString();
        return failure ? FAILED_MARK + label_at(index.row()) : label_at(index.row());
    }
    if (role == Qt::ForegroundRole) {
        // The current colour wins over the failure colour, though the tooltip below still gives
        // the reason.
        if (current)
            return CURRENT_TRACK_COLOR;
        return failure ? FAILED_TRACK_COLOR : NORMAL_TRACK_COLOR;
    }
    if (role == Qt::ToolTipRole && failure)
        return *failure;
    return {};
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const
{
    // Rows take no drop onto themselves, only between them, and the list's empty space below
    // them takes drops for the end.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
}

Qt::DropActions QueueModel::supportedDropActions() const
{
    // Copy is accepted besides move, so a drag whose source offers only copying can also be
    // dropped here.
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions QueueModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

QStringList QueueModel::mimeTypes() const
{
    return {track_drag::QUEUE_ROWS_MIME, track_drag::TRACK_IDS_MIME};
}

QMimeData* QueueModel::mimeData(const QModelIndexList& indexes) const
{
    QList<qint64> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid())
            rows.append(index.row());
    // Indexes come in selection order; sorting makes the dragged rows travel in queue order.
    std::sort(rows.begin(), rows.end());
    return track_drag::encode(track_drag::QUEUE_ROWS_MIME, rows);
}

bool QueueModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                 const QModelIndex&) const
{
    return data && (data->hasFormat(track_drag::QUEUE_ROWS_MIME) ||
                    data->hasFormat(track_drag::TRACK_IDS_MIME));
}

bool QueueModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                              const QModelIndex& parent)
{
    // An ignored drop counts as handled, so no signal is sent for it.
    if (action == Qt::IgnoreAction)
        return true;
    // Nothing in the model changes during a drop. The signals below let the panel ask the engine,
    // and the rows move when the changed queue is reloaded.
    const int before_row = _drop_row(row, parent);
    // Queue rows are tried before track ids, so data carrying both formats is treated as a move
    // within the queue.
    if (const auto rows = track_drag::decode(data, track_drag::QUEUE_ROWS_MIME)) {
        emit rowsDropped(QList<int>(rows->cbegin(), rows->cend()), before_row);
        return true;
    }
    if (const auto ids = track_drag::decode(data, track_drag::TRACK_IDS_MIME)) {
        emit tracksDropped(*ids, before_row);
        return true;
    }
    return false;
}

int QueueModel::_drop_row(int row, const QModelIndex& parent) const
{
    // With 5 entries, row 9 becomes 5, the end. Qt gives row -1 for a drop that is not between
    // rows: on row 2 it then means before row 2, and on empty space it means 5.
    if (row >= 0)
        return std::min(row, int(_entries.size()));
    return parent.isValid() ? parent.row() : int(_entries.size());
}

std::optional<QueueEntry> QueueModel::entry_at(int row) const
{
    // Any row number may be asked for, including the -1 that stands for no current row.
    if (row < 0 || row >= _entries.size())
        return std::nullopt;
    return _entries[row];
}

QString QueueModel::label_at(int row) const
{
    const std::optional<QueueEntry> entry = entry_at(row);
    if (!entry)
        return {};
    if (!entry->is_remote())
        return _labels.value(entry->local_id(), PENDING_LABEL);
    const std::optional<TrackDetails> details = _engine->get_cached_details(*entry);
    // Details the engine does not hold yet give the placeholder.
    return details ? label_of(details->title, details->artist) : PENDING_LABEL;
}

// ---- QueuePanel --------------------------------------------------------------------------------

QueuePanel::QueuePanel(AudioEngine* engine, AudioEngineController* controller, QWidget* parent,
                       Prompts* prompts)
    : QWidget(parent)
    , _engine(engine)
    , _controller(controller)
    , _prompts(&Prompts::or_interactive(prompts))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PANEL_MARGIN, PANEL_MARGIN, PANEL_MARGIN, PANEL_MARGIN);

    _model = new QueueModel(engine, this);
    _list = new QListView(this);
    _list->setModel(_model);
    // A scroll area paints its contents on the viewport, so eventFilter() has to watch that and
    // not the list itself.
    _list->viewport()->installEventFilter(this);
    // Lets the view measure one row instead of each of them, which matters for long queues.
    _list->setUniformItemSizes(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setTextElideMode(Qt::ElideRight);
    _list->setWordWrap(false);
    _list->setStyleSheet(LIST_STYLE);
    _list->setItemDelegate(new ForegroundAwareDelegate(_list));
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _list->setDragEnabled(true);
    _list->setAcceptDrops(true);
    _list->setDropIndicatorShown(true);
    _list->setDragDropMode(QAbstractItemView::DragDrop);
    _list->setDefaultDropAction(Qt::MoveAction);
    layout->addWidget(_list);
    auto* remove = new QShortcut(QKeySequence(Qt::Key_Delete), _list);
    // Delete works while the list itself has the focus, not while another control of the window
    // does.
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &QueuePanel::_remove_selected);

    // No parent until the window places them in the dock; see the destructor.
    _info_label = new QLabel();
    _new_playlist_btn = new QPushButton(QStringLiteral("Save as Playlist"));
    _sort_btn = new QPushButton(QStringLiteral("Sort"));
    _clear_btn = new QPushButton(QStringLiteral("Clear"));

    // One menu is kept and refilled for each right-click.
    _context_menu = new QMenu(this);

    connect(_model, &QueueModel::rowsDropped, this, &QueuePanel::_move_rows);
    connect(_model, &QueueModel::tracksDropped, this, &QueuePanel::_insert_tracks);
    connect(_list, &QListView::doubleClicked, this, &QueuePanel::_on_double_click);
    connect(_list, &QListView::customContextMenuRequested, this, &QueuePanel::_on_context_menu);
    connect(_new_playlist_btn, &QPushButton::clicked, this,
            &QueuePanel::_create_playlist_from_queue);
    connect(_sort_btn, &QPushButton::clicked, this, &QueuePanel::_sort_queue);
    connect(_clear_btn, &QPushButton::clicked, this, &QueuePanel::_clear_queue);
    connect(engine, &AudioEngine::queuedTracksChanged, _model, &QueueModel::forget_labels);
    connect(engine, &AudioEngine::queueChanged, this, &QueuePanel::_on_queue_changed);
    connect(engine, &AudioEngine::trackChanged, this, &QueuePanel::_on_track_changed);
    connect(engine, &AudioEngine::entryFailed, _model, &QueueModel::mark_failed);
    connect(engine, &AudioEngine::stateChanged, this, &QueuePanel::_on_state_changed);

    // The model loaded itself in its constructor, so the label and the current row are brought in
    // line without waiting for a signal.
    _update_info_label();
    _scroll_to_current();
}

QueuePanel::~QueuePanel()
{
    // Controls the window never placed belong to nobody else.
    for (QWidget* control :
         std::initializer_list<QWidget*>{_info_label, _new_playlist_btn, _sort_btn, _clear_btn})
        if (control && !control->parent())
            delete control;
}

void QueuePanel::_on_queue_changed()
{
    // The order matters. The later steps read the reloaded model, and _scroll_to_current() changes
    // the selection through the current index, so the pending selection has to be applied last.
    _model->reload();
    _marquee_row.reset(); // the reset removed the widget
    _update_info_label();
    _scroll_to_current();
    _select_pending();
}

void QueuePanel::_select_pending()
{
    // Taken out whether or not it fits, so it cannot be applied to a later, unrelated change.
    const std::optional<PendingSelection> pending = std::exchange(_select_after_reload, {});
    // If the queue differs from what the request should have produced, the stored rows could name
    // other tracks, so nothing is selected.
    if (!pending || pending->count <= 0 || _model->entries() != pending->expected)
        return;
    // The end of the range is inclusive: first 2 and count 3 select rows 2 to 4.
    _list->selectionModel()->select(
        QItemSelection(_model->index(pending->first),
                       _model->index(pending->first + pending->count - 1)),
        QItemSelectionModel::ClearAndSelect);
}

void QueuePanel::_on_track_changed(const OptionalTrackDetails& details)
{
    // Nothing plays once the queue has ended: no row stays marked as the current one.
    if (details)
        _model->update_current_position();
    else
        _model->clear_current_position();
    // Also needed when the queue has ended, because it takes the marquee off the old row.
    _scroll_to_current();
}

void QueuePanel::_on_state_changed(PlaybackState state)
{
    // The current entry plays after all: its old failure no longer applies.
    if (state != PlaybackState::Playing)
        return;
    // With no current row entry_at() gives nothing, and no mark is touched.
    if (const std::optional<QueueEntry> entry = _model->entry_at(_model->current_pos()))
        _model->clear_failure(*entry);
}

void QueuePanel::_scroll_to_current()
{
    const int current = _model->current_pos();
    if (_marquee_row && *_marquee_row != current) {
        // Setting a null widget removes the marquee; the row's own text returns because it is no
        // longer current.
        _list->setIndexWidget(_model->index(*_marquee_row), nullptr);
        _marquee_row.reset();
    }
    if (current < 0 || current >= _model->rowCount())
        return;
    const QModelIndex index = _model->index(current);
    _centre_current();
    _list->setCurrentIndex(index);
    // The marquee already sits on this row and is kept, so its scrolling does not start over.
    if (_marquee_row == current)
        return;
    auto* marquee = new MarqueeLabel(QueueModel::CURRENT_TRACK_COLOR, false, MARQUEE_POINTS);
    // The text is set once. A label that changes later reaches the marquee through
    // _on_queue_changed(), which forgets the row and has a new one built.
    marquee->setText(_model->label_at(current));
    // The view takes ownership of the widget, so it is not deleted here.
    _list->setIndexWidget(index, marquee);
    _marquee_row = current;
}

void QueuePanel::_centre_current()
{
    const int current = _model->current_pos();
    if (current < 0 || current >= _model->rowCount())
        return;
    _list->scrollTo(_model->index(current), QAbstractItemView::PositionAtCenter);
    // A hidden or minimised list may come back at another size, which would put the row off
    // centre; the flag has eventFilter() repeat the step.
    if (!_list->isVisible() || _list->window()->isMinimized())
        _centre_when_seen = true;
}

bool QueuePanel::eventFilter(QObject* watched, QEvent* event)
{
    // Centred again at the first paint once the list is seen, at whatever size it came back;
    // later paints leave the user's scrolling alone.
    if (watched == _list->viewport() && event->type() == QEvent::Paint && _centre_when_seen &&
        !_list->window()->isMinimized()) {
        // Cleared before the timer runs, because _centre_current() sets it again if the list has
        // been hidden meanwhile.
        _centre_when_seen = false;
        // Scrolling waits for the next turn of the event loop, so it does not happen in the middle
        // of a paint.
        QTimer::singleShot(0, this, &QueuePanel::_centre_current);
    }
    // The paint event is only observed and still reaches the viewport.
    return QWidget::eventFilter(watched, event);
}

void QueuePanel::_update_info_label()
{
    const int count = _model->rowCount();
    _info_label->setText(count > 0 ? QStringLiteral("%1 track(s) in queue").arg(count)
                                   : QStringLiteral("Queue is empty"));
}

void QueuePanel::_on_double_click(const QModelIndex& index)
{
    if (index.isValid())
        emit _controller->jumpToRequested(index.row());
}

void QueuePanel::_on_context_menu(const QPoint& pos)
{
    const QModelIndex index = _list->indexAt(pos);
    if (!index.isValid())
        return;
    const int row = index.row();
    // As in the library table: a right-click outside the selection selects only that row.
    QItemSelectionModel* selection = _list->selectionModel();
    if (!selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    _context_menu->clear();
    _context_menu->addAction(QStringLiteral("▶ Play"), this,
                             [this, row] { emit _controller->jumpToRequested(row); });
    // The rows are collected now, after the selection has been settled above, and stay fixed while
    // the menu is open.
    _context_menu->addAction(QStringLiteral("Remove from Queue"), this,
                             [this, rows = _selected_rows()] { _remove_rows(rows); });
    _context_menu->popup(_list->viewport()->mapToGlobal(pos));
}

QList<int> QueuePanel::_selected_rows() const
{
    QList<int> rows;
    for (const QModelIndex& index : _list->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // selectedIndexes() promises no order, so the rows are sorted for those who use them.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void QueuePanel::_remove_selected()
{
    _remove_rows(_selected_rows());
}

void QueuePanel::_remove_rows(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    // A removal goes to the engine as a new order, like a sort or a move, with no rows to select
    // afterwards.
    _rearrange(queue_order::without_positions(_model->rowCount(), rows));
}

void QueuePanel::_move_rows(const QList<int>& rows, int before_row)
{
    const QList<int> order = queue_order::moved_positions(_model->rowCount(), rows, before_row);
    // The moved rows form one block in the new order.
    const QSet<int> moving(rows.cbegin(), rows.cend());
    const auto first = std::find_if(order.cbegin(), order.cend(),
                                    [&](int position) { return moving.contains(position); });
    // None of the dragged rows is in the new order, so no request is sent.
    if (first == order.cend())
        return;
    const int count = int(std::count_if(first, order.cend(),
                                        [&](int position) { return moving.contains(position); }));
    // If rows 0 and 1 of five are moved and the order reads 2, 3, 0, 1, 4, the block starts at 2
    // with count 2, and rows 2 and 3 are selected after the reload.
    _rearrange(order, std::pair(int(first - order.cbegin()), count));
}

void QueuePanel::_insert_tracks(const QList<qint64>& track_ids, int before_row)
{
    if (track_ids.isEmpty())
        return;
    const QList<QueueEntry> added = queue_entry::from_track_ids(track_ids);
    // A copy, on which the insertion is played through to learn what the queue should look like
    // afterwards.
    QList<QueueEntry> expected = _model->entries();
    // Keeps the insertions within the list: with 4 entries, a row of 6 becomes 4.
    const int at = std::clamp(before_row, 0, int(expected.size()));
    for (int i = 0; i < added.size(); ++i)
        expected.insert(at + i, added[i]);
    // Stored before the request goes out, so it is in place whenever the queue change comes back.
    _select_after_reload = PendingSelection{expected, at, int(added.size())};
    emit _controller->insertIntoQueueRequested(added, before_row, {});
}

// The common way for removals, moves and sorts. `order` lists old positions in their new sequence,
// and `select` gives the first new row and the number of rows to select once the change is back.
void QueuePanel::_rearrange(const QList<int>& order, std::optional<std::pair<int, int>> select)
{
    const QList<QueueEntry>& entries = _model->entries();
    // A selection still waiting from an earlier request is dropped, since this one changes the
    // rows again.
    _select_after_reload.reset();
    if (select) {
        QList<QueueEntry> expected;
        expected.reserve(order.size());
        // For entries A, B, C the order 2, 0, 1 gives C, A, B.
        for (const int position : order)
            expected.append(entries.value(position));
        _select_after_reload = PendingSelection{expected, select->first, select->second};
    }
    // The entries go along with the order, because its positions have meaning only for the list
    // they were counted in.
    emit _controller->rearrangeQueueRequested(entries, order);
}

void QueuePanel::_create_playlist_from_queue()
{
    const QList<QueueEntry>& entries = _model->entries();
    QList<qint64> local_ids;
    for (const QueueEntry& entry : entries)
        if (!entry.is_remote())
            local_ids.append(entry.local_id());
    // An empty queue and one with nothing but remote tracks both stop here, each with its own
    // message.
    if (local_ids.isEmpty()) {
        _prompts->inform(
            this, NEW_PLAYLIST_TITLE,
            entries.isEmpty()
                ? EMPTY_QUEUE
                : QStringLiteral(
                      "Queue only contains remote tracks - playlists can't include those."));
        return;
    }
    // A cancelled prompt and a name of nothing but spaces both end up empty and stop without a
    // message.
    const QString name =
        _prompts->get_text(this, NEW_PLAYLIST_TITLE, QStringLiteral("Playlist name:"), QString())
            .value_or(QString())
            .trimmed();
    if (name.isEmpty())
        return;
    try {
        // The signal is sent only if the creation did not throw; otherwise the user gets the
        // reason.
        emit playlistCreated(track_actions::create_playlist_from(name, local_ids));
    } catch (const std::exception& error) {
        _prompts->warn(
            this, NEW_PLAYLIST_TITLE,
            QStringLiteral("Could not save the playlist: %1").arg(QString::fromUtf8(error.what())));
    }
}

void QueuePanel::_sort_queue()
{
    if (_model->rowCount() == 0) {
        _prompts->inform(this, SORT_TITLE, EMPTY_QUEUE);
        return;
    }
    QMenu menu(this);
    QAction* by_album = menu.addAction(SORT_BY_ALBUM);
    QAction* by_artist_title = menu.addAction(SORT_BY_ARTIST_TITLE);
    menu.setDefaultAction(by_album);
    // Album is highlighted from the start, so Enter alone picks it.
    menu.setActiveAction(by_album);
    const QPoint below = _sort_btn->mapToGlobal(QPoint(0, _sort_btn->height()));
    QAction* chosen = _prompts->exec_menu(menu, below);
    // Neither branch is taken when the menu is dismissed, and the queue stays as it is.
    if (chosen == by_album)
        _sort_by(queue_order::SortKey::Album);
    else if (chosen == by_artist_title)
        _sort_by(queue_order::SortKey::ArtistTitle);
}

void QueuePanel::_sort_by(queue_order::SortKey key)
{
    const QList<QueueEntry> entries = _model->entries();
    QList<qint64> local_ids;
    for (const QueueEntry& entry : entries)
        if (!entry.is_remote())
            local_ids.append(entry.local_id());
    TrackDetailsSet local_details;
    try {
        // One read for all local tracks instead of one for each entry.
        local_details = database::get_tracks_details_bulk(local_ids);
    } catch (const std::exception& error) {
        _prompts->warn(
            this, SORT_TITLE,
            QStringLiteral("Could not sort the queue: %1").arg(QString::fromUtf8(error.what())));
        // The queue keeps its order when the details cannot be read.
        return;
    }
    // Must run parallel to `entries`, as the sort answers with positions in this list. Each entry
    // therefore adds exactly one element.
    QList<std::optional<TrackDetails>> details;
    details.reserve(entries.size());
    for (const QueueEntry& entry : entries) {
        if (entry.is_remote()) {
            // Remote details come from the engine's cache and may be absent.
            details.append(_engine->get_cached_details(entry));
        } else if (const auto found = local_details.constFind(entry.local_id());
                   found != local_details.cend()) {
            details.append(*found);
        } else {
            // A track the store did not return keeps its place as an empty element; leaving it out
            // would shift the positions after it.
            details.append(std::nullopt);
        }
    }
    _rearrange(queue_order::sorted_positions(details, key));
}

void QueuePanel::_clear_queue()
{
    const int count = _model->rowCount();
    if (count == 0) {
        _prompts->inform(this, CLEAR_TITLE, EMPTY_QUEUE);
        return;
    }
    // The number in the question is the one read above; the empty queue is requested only after a
    // yes.
    if (_prompts->ask_yes_no(this, CLEAR_TITLE,
                             QStringLiteral("Remove all %1 track(s) from the queue?").arg(count),
                             Prompts::Decline::Cancel))
        emit _controller->setQueueRequested({}, 0, {});
}
