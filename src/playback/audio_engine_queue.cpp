// The play queue and transport of AudioEngine: which entry is current, what play, pause, stop,
// next and previous do, how shuffle and repeat choose the next entry, when a track counts as
// played or skipped, and how failures in a row stop playback.
#include "library/store/database.h"
#include "playback/audio_engine.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <tuple>

// ---- Queue -----------------------------------------------------------------------------------

void AudioEngine::set_queue(const QList<QueueEntry>& entries, int start,
                            const RemoteDetailsMap& remote_details)
{
    _guarded([&] { _edit_queue([&] { _set_queue(entries, start, remote_details); }); });
}

void AudioEngine::_set_queue(const QList<QueueEntry>& entries, int start,
                             const RemoteDetailsMap& remote_details)
{
    QHash<QueueEntry, TrackDetails> old_cache;
    {
        const QMutexLocker locker(&_state_lock);
        old_cache = _track_details_cache;
    }
    const QHash<QueueEntry, TrackDetails> cache = _details_of(entries, old_cache, remote_details);
    {
        const QMutexLocker locker(&_state_lock);
        _queue.set(entries, start);
        _track_details_cache = cache;
    }
    emit queueChanged();
}

QHash<QueueEntry, TrackDetails>
AudioEngine::_details_of(const QList<QueueEntry>& entries,
                         const QHash<QueueEntry, TrackDetails>& previous,
                         const RemoteDetailsMap& remote_details)
{
    QHash<QueueEntry, TrackDetails> cache;
    QList<qint64> local_ids;
    for (const QueueEntry& entry : entries) {
        if (!entry.is_remote())
            local_ids.append(entry.local_id());
        else if (const auto old = previous.constFind(entry); old != previous.cend())
            cache.insert(entry, *old);
    }
    if (!local_ids.isEmpty()) {
        const TrackDetailsSet found = database::get_tracks_details_bulk(local_ids);
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            cache.insert(QueueEntry(it.key()), it.value());
    }
    for (auto it = remote_details.cbegin(); it != remote_details.cend(); ++it)
        cache.insert(it.key(), it.value());
    return cache;
}

namespace {

// The fields of a track that labels show or that playing it depends on; counts are left out, as
// every play changes them.
auto shown_fields(const TrackDetails& d)
{
    return std::tie(d.filepath, d.filename, d.title, d.artist, d.album, d.year, d.genre,
                    d.track_number, d.disc_number, d.duration, d.is_favourite);
}

// The entries of `entries` shown differently with the details of `after` than with those of
// `before`, including details that came or went; each entry once.
QList<QueueEntry> shown_differently(const QList<QueueEntry>& entries,
                                    const QHash<QueueEntry, TrackDetails>& before,
                                    const QHash<QueueEntry, TrackDetails>& after)
{
    QList<QueueEntry> changed;
    QSet<QueueEntry> seen;
    for (const QueueEntry& entry : entries) {
        const auto was = before.constFind(entry);
        const auto is = after.constFind(entry);
        const bool differs = (was == before.cend()) != (is == after.cend()) ||
                             (is != after.cend() && shown_fields(*was) != shown_fields(*is));
        if (differs && !seen.contains(entry)) {
            seen.insert(entry);
            changed.append(entry);
        }
    }
    return changed;
}

} // namespace

void AudioEngine::refresh_details()
{
    _guarded([this] {
        QHash<QueueEntry, TrackDetails> old_cache;
        {
            const QMutexLocker locker(&_state_lock);
            old_cache = _track_details_cache;
        }
        const QList<QueueEntry>& entries = _queue.entries();
        const QHash<QueueEntry, TrackDetails> cache = _details_of(entries, old_cache, {});
        {
            const QMutexLocker locker(&_state_lock);
            _track_details_cache = cache;
        }
        if (_lookahead) {
            // Its file is already open; only what is shown when it is heard can change.
            if (const auto fresh = cache.constFind(QueueEntry(_lookahead->details.id));
                fresh != cache.cend())
                _lookahead->details = *fresh;
        }
        if (_current_track && !_current_track->is_remote && _current_track->id != 0) {
            // The queue's lookup holds the current track, or says it was removed from the
            // library; only a track played from outside the queue is read on its own. A removed
            // track plays on as it is shown.
            const QueueEntry current(_current_track->id);
            std::optional<TrackDetails> fresh;
            if (const auto found = cache.constFind(current); found != cache.cend())
                fresh = *found;
            else if (_queue.current() != current)
                fresh = database::get_track_details(_current_track->id);
            if (fresh && shown_fields(*fresh) != shown_fields(*_current_track)) {
                _current_track = *fresh;
                emit trackChanged(_current_track);
            }
        }
        // A scan or bulk edit that touched none of the queued tracks leaves the queue as it is.
        if (const QList<QueueEntry> changed = shown_differently(entries, old_cache, cache);
            !changed.isEmpty()) {
            emit queuedTracksChanged(changed);
            emit queueChanged();
        }
    });
}

void AudioEngine::append_to_queue(const QList<QueueEntry>& entries)
{
    _guarded([&] {
        _edit_queue([&] {
            const QueueSnapshot snapshot = get_queue_entries();
            _set_queue(snapshot.entries + entries, snapshot.current_pos, {});
        });
    });
}

void AudioEngine::play_queue(const QList<QueueEntry>& entries, int start,
                             const RemoteDetailsMap& remote_details)
{
    _guarded([&] {
        _consecutive_errors = 0;
        _settle_lookahead();
        _set_queue(entries, start, remote_details);
        if (const std::optional<QueueEntry> entry = _queue.current())
            _load_and_play(*entry);
    });
}

void AudioEngine::play_remote_file(const TrackDetails& details, const ByteReaderPtr& source)
{
    _guarded([&] {
        _consecutive_errors = 0;
        _load_and_play_from(details, AudioSource(source));
    });
}

void AudioEngine::jump_to(int position)
{
    _guarded([&] {
        {
            const QMutexLocker locker(&_state_lock);
            if (!_queue.jump_to(position))
                return;
        }
        _load_and_play(_queue.entries()[position]);
    });
}

void AudioEngine::remove_from_queue(int position)
{
    _guarded([&] { _edit_queue([&] { _remove_from_queue(position); }); });
}

void AudioEngine::_remove_from_queue(int position)
{
    std::optional<PlayQueue::Removal> removal;
    {
        const QMutexLocker locker(&_state_lock);
        removal = _queue.remove(position);
    }
    _apply_removal(removal);
}

void AudioEngine::rearrange_queue(const QList<QueueEntry>& basis, const QList<int>& order)
{
    _guarded([&] {
        _edit_queue([&] {
            std::optional<PlayQueue::Removal> removal;
            {
                const QMutexLocker locker(&_state_lock);
                if (_queue.entries() != basis)
                    return;
                removal = _queue.rearrange(order);
            }
            _apply_removal(removal);
        });
    });
}

// What an edit that may have dropped the current entry leaves to do.
void AudioEngine::_apply_removal(std::optional<PlayQueue::Removal> removal)
{
    if (!removal)
        return;
    switch (*removal) {
    case PlayQueue::Removal::CurrentReplaced:
        _load_and_play(*_queue.current());
        break;
    case PlayQueue::Removal::LastEntryRemoved:
        _finalize_current_track();
        _end_playback();
        break;
    case PlayQueue::Removal::NotCurrent:
        break;
    }
    emit queueChanged();
}

void AudioEngine::insert_into_queue(const QList<QueueEntry>& entries, int row,
                                    const RemoteDetailsMap& remote_details)
{
    _guarded([&] {
        if (entries.isEmpty())
            return;
        _edit_queue([&] {
            QHash<QueueEntry, TrackDetails> old_cache;
            {
                const QMutexLocker locker(&_state_lock);
                old_cache = _track_details_cache;
            }
            const QHash<QueueEntry, TrackDetails> added =
                _details_of(entries, old_cache, remote_details);
            {
                const QMutexLocker locker(&_state_lock);
                _queue.insert(entries, row);
                _track_details_cache.insert(added);
            }
            emit queueChanged();
        });
    });
}

// ---- Transport -------------------------------------------------------------------------------

void AudioEngine::play()
{
    _guarded([this] {
        if (_stream_active && _state == PlaybackState::Paused) {
            _set_state(PlaybackState::Playing);
            _wake_output();
            _maybe_start_lookahead();
            return;
        }
        // Stopped with nothing loading: start the current entry (also after an explicit stop
        // or a move while stopped, which leave a track shown but not loaded).
        const bool loading = !_decode_worker.isNull();
        const std::optional<QueueEntry> current = _queue.current();
        if (_state == PlaybackState::Stopped && !loading && current)
            _load_and_play(*current);
    });
}

void AudioEngine::pause()
{
    _guarded([this] {
        if (!_stream_active || _state != PlaybackState::Playing)
            return;
        // Paused, the next track may never follow on its own; its decoding waits for play.
        _settle_lookahead();
        // Silent at once; what the device held plays again on resume.
        _drop_device_audio(true);
        _set_state(PlaybackState::Paused);
        _report_position(_position_ms());
        _wake_output();
    });
}

void AudioEngine::toggle_play_pause()
{
    if (_state == PlaybackState::Playing)
        pause();
    else
        play();
}

void AudioEngine::stop()
{
    _guarded([this] {
        _finalize_current_track();
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        _set_state(PlaybackState::Stopped);
    });
}

void AudioEngine::next()
{
    _guarded([this] { _advance(+1, true); });
}

void AudioEngine::previous()
{
    _guarded([this] {
        if (_stream_active && _position_ms() > PREVIOUS_RESTARTS_AFTER_MS)
            seek(0);
        else
            _advance(-1, true);
    });
}

void AudioEngine::set_shuffle(bool on)
{
    _guarded([&] {
        _edit_queue([&] {
            const QMutexLocker locker(&_state_lock);
            _queue.set_shuffle(on);
        });
        emit queueChanged();
    });
}

void AudioEngine::set_repeat_mode(RepeatMode mode)
{
    _guarded([&] {
        _edit_queue([&] {
            const QMutexLocker locker(&_state_lock);
            _queue.set_repeat_mode(mode);
        });
    });
}

// ---- Loading entries and moving through the queue --------------------------------------------

void AudioEngine::_load_and_play(const QueueEntry& entry)
{
    const std::optional<std::pair<QueueEntry, qint64>> resume = std::exchange(_resume, {});
    if (entry.is_remote()) {
        _finalize_current_track();
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        const RemoteTrackKey& key = entry.remote_key();
        TrackDetails details;
        if (const auto cached = get_cached_details(entry)) {
            details = *cached;
        } else {
            details.id = key.track_id;
            details.is_remote = true;
            details.peer_uuid = key.peer_uuid;
            details.title = REMOTE_LOADING_TITLE;
        }
        _show_track(details);
        _set_state(PlaybackState::Stopped);
        emit remoteTrackNeeded(key.peer_uuid, key.track_id);
        return;
    }
    const std::optional<TrackDetails> details = _details_for(entry);
    if (!details || details->filepath.isEmpty()) {
        _finalize_current_track();
        _abandon_current_playback();
        _register_error_and_maybe_stop(QStringLiteral("Track not found"));
        return;
    }
    const qint64 start_ms = resume && resume->first == entry ? resume->second : 0;
    _load_and_play_from(*details, AudioSource(details->filepath), start_ms);
}

std::optional<TrackDetails> AudioEngine::_details_for(const QueueEntry& entry)
{
    auto cached = get_cached_details(entry);
    if (entry.is_remote())
        return cached;
    // A local file that is no longer where the cache says was renamed or moved since the queue
    // was set: the store knows where it is now.
    if (cached && QFileInfo::exists(cached->filepath))
        return cached;
    const std::optional<TrackDetails> found = database::get_track_details(entry.local_id());
    const QMutexLocker locker(&_state_lock);
    if (found)
        _track_details_cache.insert(entry, *found);
    else
        _track_details_cache.remove(entry); // removed from the library
    return found;
}

void AudioEngine::_advance(int direction, bool user_initiated)
{
    _finalize_current_track();
    if (user_initiated)
        _consecutive_errors = 0;
    if (_queue.is_empty()) {
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        _set_state(PlaybackState::Stopped);
        return;
    }
    // Repeat "one" holds only at a track's own end; a user's next or previous moves on.
    if (_queue.repeat_mode() == RepeatMode::One && !user_initiated) {
        _load_and_play(*_queue.current());
        return;
    }
    std::optional<int> position;
    {
        const QMutexLocker locker(&_state_lock);
        position = _queue.advance(direction);
    }
    if (!position) {
        _end_playback();
        return;
    }
    const QueueEntry entry = _queue.entries()[*position];
    // Stopped (and nothing loading): a user's next or previous only shows the entry.
    if (_state == PlaybackState::Stopped && user_initiated && _decode_worker.isNull()) {
        _current_track = _details_for(entry);
        emit trackChanged(_current_track);
        return;
    }
    _load_and_play(entry);
}

// ---- Counting plays, skips and failures ------------------------------------------------------

void AudioEngine::_finalize_current_track()
{
    if (!_current_track || _current_load_finalized)
        return;
    _current_load_finalized = true;
    if (_current_track->is_remote) {
        _natural_finish = false;
        return;
    }
    const qint64 duration = _stream_duration_ms.value_or(0);
    const double fraction = duration > 0 ? double(_position_ms()) / double(duration) : 0.0;
    const qint64 track_id = _current_track->id;
    if (track_id != 0) {
        const bool played = _natural_finish || fraction >= PLAY_THRESHOLD;
        // Written off the audio thread: a store held busy by a scan must neither stall the
        // audio nor lose the count.
        _store_writer.post([track_id, played] {
            if (played)
                database::register_play(track_id);
            else
                database::register_skip(track_id);
        });
    }
    _natural_finish = false;
}

void AudioEngine::_register_error_and_maybe_stop(const QString& message)
{
    ++_consecutive_errors;
    if (const std::optional<QueueEntry> failed = _queue.current())
        emit entryFailed(*failed, message);
    emit errorOccurred(message);
    if (_consecutive_errors >= MAX_CONSECUTIVE_ERRORS) {
        _consecutive_errors = 0;
        emit errorOccurred(MULTIPLE_FAILURES_MESSAGE);
        _end_playback();
        return;
    }
    _advance(+1, false);
}

void AudioEngine::_end_playback()
{
    _abandon_current_playback();
    _show_track(std::nullopt);
    _set_state(PlaybackState::Stopped);
    _stop_position_and_spectrum_timers();
}

void AudioEngine::_set_state(PlaybackState state)
{
    _state = state;
    // Playing or paused, the device is fed (with silence while there is nothing to play).
    if (state == PlaybackState::Stopped)
        _push_timer->stop();
    else if (_pump.is_open() && !_push_timer->isActive())
        _push_timer->start(PUSH_INTERVAL_MS);
    _update_spectrum_timer();
    emit stateChanged(state);
}

void AudioEngine::_show_track(const OptionalTrackDetails& details)
{
    _current_track = details;
    _shown_position_ms = 0;
    emit trackChanged(_current_track);
}
