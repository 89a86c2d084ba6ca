// The transport of playback: the play queue with its details cache, the current track and the
// transport state, what play, pause, stop, next, previous and the queue edits do, volume and
// mute, the counting of plays and skips, the failures in a row, and the saved queue. It decides;
// the player it drives (the engine) loads and plays what it decides.
//
// Its state lives on the audio thread. The queue, position, details cache, shuffle, repeat,
// volume and mute are guarded by one state lock, which every change holds and every getter holds
// while it copies, so the GUI thread may call the getters and save_state at any time. No signal
// is emitted and no store call is made while the lock is held.
#pragma once

#include "core/queue_entry.h"
#include "core/settings.h"
#include "core/track_details.h"
#include "library/store/database.h"
#include "playback/play_queue.h"
#include "playback/playback_modes.h"
#include "playback/store_writer.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <utility>

inline constexpr int MAX_CONSECUTIVE_ERRORS = 3;
inline constexpr qint64 PREVIOUS_RESTARTS_AFTER_MS = 3000;
inline constexpr double PLAY_THRESHOLD = 0.5;
inline const double DEFAULT_VOLUME = settings::VOLUME.default_value;

inline const QString MULTIPLE_FAILURES_MESSAGE =
    QStringLiteral("Multiple tracks in a row failed to play - stopping playback.");
inline const QString REMOTE_LOADING_TITLE = QStringLiteral("Loading…");

// Fields of a remote entry's details kept in the saved queue, in this order.
inline const QStringList REMOTE_DETAIL_PERSIST_FIELDS = {
    QStringLiteral("title"),        QStringLiteral("artist"),      QStringLiteral("album"),
    QStringLiteral("track_number"), QStringLiteral("disc_number"), QStringLiteral("year"),
    QStringLiteral("genre"),        QStringLiteral("duration"),    QStringLiteral("filename"),
    QStringLiteral("filetype"),     QStringLiteral("filesize")};

struct QueueSnapshot {
    QList<QueueEntry> entries; // display order
    int current_pos = -1;
};

using DetailsCache = QHash<QueueEntry, TrackDetails>;

// A saved queue as read back from the settings.
struct SavedQueue {
    QList<QueueEntry> entries;
    int position = 0;
    bool shuffle = false;
    RepeatMode repeat_mode = RepeatMode::Off;
    DetailsCache details;
    qint64 track_position_ms = 0; // where in the current entry the last run ended
};

// Whether two records of a track show the same (counts aside, which every play changes).
bool shown_the_same(const TrackDetails& a, const TrackDetails& b);

// What the transport asks of the player it drives.
class TransportPlayer {
public:
    virtual ~TransportPlayer() = default;
    // Plays a local track's file as the current track, from `start_ms`.
    virtual void play_file(const TrackDetails& details, qint64 start_ms) = 0;
    // Stops feeding and decoding what plays now; its late signals are ignored.
    virtual void abandon_playback() = 0;
    // Whether a track is being fed (playing or paused), and whether one is still loading.
    virtual bool is_fed() const = 0;
    virtual bool is_loading() const = 0;
    virtual qint64 position_ms() const = 0;
    virtual qint64 duration_ms() const = 0; // 0 when unknown
    virtual void pause_output() = 0;
    virtual void resume_output() = 0;
    virtual void seek(qint64 ms) = 0;
    // The state changed: timers follow it.
    virtual void state_set(PlaybackState state) = 0;
    // A track decoded ahead already written becomes current, one not yet written is dropped;
    // and a new one is planned once the queue has changed.
    virtual void settle_next() = 0;
    virtual void plan_next() = 0;
};

class Transport : public QObject {
    Q_OBJECT

public:
    Transport(TransportPlayer& player, StoreWriter& store_writer, QObject* parent);

    // ---- Requests (audio thread) ---------------------------------------------------------------
    void set_queue_request(const QList<QueueEntry>& entries, int start,
                           const RemoteDetailsMap& remote_details);
    void play_queue(const QList<QueueEntry>& entries, int start,
                    const RemoteDetailsMap& remote_details);
    void jump_to(int position);
    void remove_from_queue(int position);
    void append_to_queue(const QList<QueueEntry>& entries);
    void rearrange_queue(const QList<QueueEntry>& basis, const QList<int>& order);
    void insert_into_queue(const QList<QueueEntry>& entries, int row,
                           const RemoteDetailsMap& remote_details);
    void play();
    void pause();
    void stop();
    void previous();
    void set_shuffle(bool on);
    void set_repeat_mode(RepeatMode mode);
    void restore_state();
    void refresh_details_request();
    // Moves on: forward (+1) or back (-1), asked for by the user or at a track's own end.
    void advance(int direction, bool user_initiated);
    // A failure that keeps a track from playing: reported, counted, then on to the next entry
    // or, at the limit, stop.
    void fail(const QString& message);
    // Playback ends with nothing current.
    void end_playback();
    // Counts the current track (see finalize) at the player's position.
    void finalize_current();
    // Assigns the state and announces it.
    void change_state(PlaybackState state);
    // Makes `details` the current track, shown from its start.
    void show_track(const OptionalTrackDetails& details);

signals:
    void trackChanged(const OptionalTrackDetails& details);
    void stateChanged(PlaybackState state);
    void queueChanged();
    void queuedTracksChanged(const QList<QueueEntry>& entries);
    void errorOccurred(const QString& message);
    void entryFailed(const QueueEntry& entry, const QString& message);
    void remoteTrackNeeded(const QString& peer_uuid, qint64 track_id);
    void positionShown(qint64 ms);
    void durationChanged(qint64 ms);

public:
    // ---- Safe from any thread ----------------------------------------------------------------
    QueueSnapshot entries() const;
    std::optional<TrackDetails> cached_details(const QueueEntry& entry) const;
    QHash<qint64, database::TitleAndArtist>
    cached_titles_and_artists(const QList<qint64>& track_ids) const;
    bool is_shuffle() const;
    RepeatMode repeat_mode() const;
    double volume() const;
    bool is_muted() const;
    // The output gain: 0 when muted, else the volume.
    double gain() const;
    // Writes the queue, position, shuffle, repeat, remote details and the position shown in the
    // current track, from one snapshot.
    void save_state() const;

    // ---- Audio thread --------------------------------------------------------------------------
    // The queue as it stands; only the audio thread changes it, so it reads it without the lock.
    const PlayQueue& queue() const { return _queue; }
    // Runs `edit` on the queue under the state lock and returns its result.
    template <typename Edit> auto edit_queue(Edit&& edit)
    {
        const QMutexLocker locker(&_state_lock);
        return edit(_queue);
    }
    // ---- Parts of the requests --------------------------------------------------------------
    // Replaces the queue and its details: local entries are looked up in the store in one batch,
    // remote ones keep the details they had, then `remote_details` are added.
    void set_queue(const QList<QueueEntry>& entries, int start,
                   const RemoteDetailsMap& remote_details);
    void insert(const QList<QueueEntry>& entries, int row, const RemoteDetailsMap& remote_details);
    // Reads the details of every queued local track again; the entries shown differently now.
    QList<QueueEntry> refresh_details();
    // The details of `entry`, from the store when its cached file has moved (then cached again).
    std::optional<TrackDetails> details_for(const QueueEntry& entry);
    // Clamps and stores the volume; mute is cleared.
    void set_volume(double volume);
    // The volume as stored, at start.
    void load_volume(double volume) { _volume = volume; }
    void set_muted(bool muted);
    // Reads the saved queue; absent when nothing (or something invalid) was saved.
    static std::optional<SavedQueue> read_saved();
    // The saved shuffle and repeat modes, which stand on their own: an empty queue keeps them.
    static std::pair<bool, RepeatMode> read_saved_modes();
    void restore(const SavedQueue& saved);

    // ---- The current track ---------------------------------------------------------------------
    const OptionalTrackDetails& current() const { return _current_track; }
    // A new current track, shown from its start.
    void set_current(const OptionalTrackDetails& details);
    // The same track, read anew.
    void update_current(const TrackDetails& details) { _current_track = details; }
    PlaybackState state() const { return _state; }
    void set_state(PlaybackState state) { _state = state; }
    void set_shown_position(qint64 ms) { _shown_position_ms = ms; }
    // The restored entry and where to start it, once; any other load forgets it.
    void set_resume(const QueueEntry& entry, qint64 ms) { _resume = {entry, ms}; }
    std::optional<std::pair<QueueEntry, qint64>> take_resume()
    {
        return std::exchange(_resume, {});
    }

    // ---- Counting ------------------------------------------------------------------------------
    // Output of the current track started: it will be counted when left, and failures in a
    // row start again.
    void track_started();
    // The track being left reached its end.
    void mark_natural_finish() { _natural_finish = true; }
    // Counts the current track, once, as a play (natural finish, or heard to half its length)
    // or a skip; the store write goes through the store writer.
    void finalize(qint64 position_ms, qint64 duration_ms);
    void reset_failures() { _consecutive_errors = 0; }
    // One more failure in a row; true (and the count back to 0) when it reaches the limit.
    bool note_failure();

private:
    void _load_and_play(const QueueEntry& entry);
    void _apply_removal(std::optional<PlayQueue::Removal> removal);
    // A queue edit changes what follows the current track: the next track is settled first and
    // planned again after.
    template <typename Edit> void _edit(Edit&& edit)
    {
        _player.settle_next();
        edit();
        _player.plan_next();
    }

    // The details of `entries`: local ones from the store in one lookup, remote ones from
    // `previous` and then `remote_details`.
    static DetailsCache _details_of(const QList<QueueEntry>& entries, const DetailsCache& previous,
                                    const RemoteDetailsMap& remote_details);
    DetailsCache _cache_copy() const;

    TransportPlayer& _player;
    StoreWriter& _store_writer;
    mutable QMutex _state_lock;
    PlayQueue _queue;
    DetailsCache _track_details_cache;
    double _volume = DEFAULT_VOLUME;
    bool _muted = false;

    OptionalTrackDetails _current_track;
    std::atomic<qint64> _shown_position_ms{0};
    std::optional<std::pair<QueueEntry, qint64>> _resume;
    PlaybackState _state = PlaybackState::Stopped;
    bool _natural_finish = false;
    bool _current_load_finalized = true;
    int _consecutive_errors = 0;
};
