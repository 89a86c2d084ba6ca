// The "Now Playing Queue" page of the dock: the engine's play queue as a virtual list (no widget
// or item per row, labels fetched in bulk once per track id), the now-playing row in the accent
// colour with a scrolling marquee, and the actions on the queue: jump, remove the selection,
// rearrange by drag and drop (also tracks dragged in from the library table), save as playlist,
// sort and clear. It reads the engine through its getters and changes it only through the
// controller; an edit names the positions of the entries it keeps, so the engine's current entry
// and shuffle state follow it.
#pragma once

#include "core/queue_entry.h"
#include "core/track_details.h"
#include "playback/playback_modes.h"
#include "playback/queue_order.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <optional>

class AudioEngine;
class AudioEngineController;
class Prompts;
class QListView;
class QMenu;
class QMimeData;

class QueueModel : public QAbstractListModel {
    Q_OBJECT

public:
    inline static const QColor CURRENT_TRACK_COLOR = QColor(0x00, 0x78, 0xd7);
    inline static const QColor NORMAL_TRACK_COLOR = QColor(0xcc, 0xcc, 0xcc);
    inline static const QColor FAILED_TRACK_COLOR = QColor(0xe0, 0x6c, 0x6c);
    inline static const QString PENDING_LABEL = QStringLiteral("…");
    inline static const QString FAILED_MARK = QStringLiteral("⚠ ");

    explicit QueueModel(AudioEngine* engine, QObject* parent = nullptr);

    // Full refresh from the engine; labels are fetched only for ids not seen before.
    void reload();
    // The library tracks of `entries` were edited: their labels are read again at the next
    // reload.
    void forget_labels(const QList<QueueEntry>& entries);
    // Moves the now-playing mark: updates the old and the new row only.
    void update_current_position();
    // Marks no row as current, as when the queue has ended.
    void clear_current_position();
    // An entry that could not be played shows a warning mark and the reason as its tool tip until
    // it plays or leaves the queue.
    void mark_failed(const QueueEntry& entry, const QString& reason);
    void clear_failure(const QueueEntry& entry);
    std::optional<QString> failure_at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Rows drag as a block; a drop between rows (or below the last) says where it goes. The
    // model never changes itself: it reports the drop, and the engine's next queueChanged
    // shows the result.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    std::optional<QueueEntry> entry_at(int row) const;
    // The label of a row ("Artist - Title", the title, "Unknown", or "…" while unknown).
    QString label_at(int row) const;
    const QList<QueueEntry>& entries() const { return _entries; }
    int current_pos() const { return _current_pos; }
    // How many bulk label lookups reload has made (tells a reload from a mark move).
    int label_fetches() const { return _label_fetches; }

signals:
    // Queue rows dropped before `before_row` (rowCount for the end).
    void rowsDropped(const QList<int>& rows, int before_row);
    // Library tracks dropped before `before_row`.
    void tracksDropped(const QList<qint64>& track_ids, int before_row);

private:
    int _drop_row(int row, const QModelIndex& parent) const;

    AudioEngine* _engine;
    QList<QueueEntry> _entries;
    int _current_pos = -1;
    QHash<qint64, QString> _labels;
    QHash<QueueEntry, QString> _failures;
    int _label_fetches = 0;
    void _rows_of_entry_changed(const QueueEntry& entry);
    void _move_current_to(int row);
};

class QueuePanel : public QWidget {
    Q_OBJECT

public:
    // `prompts` asks the actions' questions and shows their messages, and must outlive the
    // panel; null means the interactive prompts.
    QueuePanel(AudioEngine* engine, AudioEngineController* controller, QWidget* parent = nullptr,
               Prompts* prompts = nullptr);
    ~QueuePanel() override;

    QueueModel* model() const { return _model; }
    QListView* list() const { return _list; }
    // Placed by the window below the dock's stack (they are not part of this widget's layout).
    QLabel* info_label() const { return _info_label; }
    QPushButton* new_playlist_button() const { return _new_playlist_btn; }
    QPushButton* sort_button() const { return _sort_btn; }
    QPushButton* clear_button() const { return _clear_btn; }
    // The row that carries the marquee, if any.
    std::optional<int> marquee_row() const { return _marquee_row; }
    // The context menu of the last right-click on a row.
    QMenu* context_menu() const { return _context_menu; }
    inline static const QString SORT_BY_ALBUM = QStringLiteral("By Album");
    inline static const QString SORT_BY_ARTIST_TITLE = QStringLiteral("By Artist and Title");

signals:
    void playlistCreated(qint64 playlist_id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _on_queue_changed();
    void _on_track_changed(const OptionalTrackDetails& details);
    void _on_state_changed(PlaybackState state);
    void _scroll_to_current();
    void _centre_current();
    void _update_info_label();
    void _on_double_click(const QModelIndex& index);
    void _on_context_menu(const QPoint& pos);
    void _create_playlist_from_queue();
    void _sort_queue();
    void _sort_by(queue_order::SortKey key);
    void _clear_queue();
    QList<int> _selected_rows() const;
    void _remove_selected();
    void _remove_rows(const QList<int>& rows);
    void _move_rows(const QList<int>& rows, int before_row);
    void _insert_tracks(const QList<qint64>& track_ids, int before_row);
    // Rows to select once the queue the engine answers with is the one an edit asked for.
    struct PendingSelection {
        QList<QueueEntry> expected;
        int first = 0;
        int count = 0;
    };
    // Sends an edit worked out from the entries shown; `select` (first row, count) is what to
    // select once the engine has made it.
    void _rearrange(const QList<int>& order, std::optional<std::pair<int, int>> select = {});
    void _select_pending();

    AudioEngine* _engine;
    AudioEngineController* _controller;
    Prompts* _prompts; // never null
    QueueModel* _model = nullptr;
    QListView* _list = nullptr;
    QPointer<QLabel> _info_label;
    QPointer<QPushButton> _new_playlist_btn;
    QPointer<QPushButton> _sort_btn;
    QPointer<QPushButton> _clear_btn;
    QMenu* _context_menu = nullptr;
    std::optional<int> _marquee_row;
    // The current row was centred while the list could not be seen (hidden or minimised), for a
    // size it may no longer have when it comes back.
    bool _centre_when_seen = false;
    // A moved or dropped block, selected again when the edited queue arrives (an edit the
    // engine refused, the queue having changed meanwhile, selects nothing).
    std::optional<PendingSelection> _select_after_reload;
};
