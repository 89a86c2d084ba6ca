// The queue and transport requests of AudioEngine. The Transport decides (which entry, what
// counts, when failures stop playback); this file loads what it decides and says so.
#include "playback/audio_engine.h"

// ---- Queue -----------------------------------------------------------------------------------

void AudioEngine::set_queue(const QList<QueueEntry>& entries, int start,
                            const RemoteDetailsMap& remote_details)
{
    _guarded([&] {
        _edit_queue([&] {
            _transport.set_queue(entries, start, remote_details);
            emit queueChanged();
        });
    });
}

void AudioEngine::refresh_details()
{
    _guarded([this] {
        const QList<QueueEntry> changed = _transport.refresh_details();
        if (_lookahead.pending()) {
            // Its file is already open; only what is shown when it is heard can change.
            TrackDetails& ahead = _lookahead.next().details;
            if (const auto fresh = _transport.cached_details(QueueEntry(ahead.id)))
                ahead = *fresh;
        }
        const OptionalTrackDetails& current = _transport.current();
        if (current && !current->is_remote && current->id != 0) {
            // The queue's lookup holds the current track, or says it was removed from the
            // library; only a track played from outside the queue is read on its own. A removed
            // track plays on as it is shown.
            const QueueEntry entry(current->id);
            std::optional<TrackDetails> fresh = _transport.cached_details(entry);
            if (!fresh && _transport.queue().current() != entry)
                fresh = database::get_track_details(current->id);
            if (fresh && !shown_the_same(*fresh, *current)) {
                _transport.update_current(*fresh);
                emit trackChanged(_transport.current());
            }
        }
        // A scan or bulk edit that touched none of the queued tracks leaves the queue as it is.
        if (!changed.isEmpty()) {
            emit queuedTracksChanged(changed);
            emit queueChanged();
        }
    });
}

void AudioEngine::append_to_queue(const QList<QueueEntry>& entries)
{
    _guarded([&] {
        _edit_queue([&] {
            const QueueSnapshot snapshot = _transport.entries();
            _transport.set_queue(snapshot.entries + entries, snapshot.current_pos, {});
            emit queueChanged();
        });
    });
}

void AudioEngine::play_queue(const QList<QueueEntry>& entries, int start,
                             const RemoteDetailsMap& remote_details)
{
    _guarded([&] {
        _transport.reset_failures();
        _settle_lookahead();
        _transport.set_queue(entries, start, remote_details);
        emit queueChanged();
        if (const std::optional<QueueEntry> entry = _transport.queue().current())
            _load_and_play(*entry);
    });
}

void AudioEngine::play_remote_file(const TrackDetails& details, const ByteReaderPtr& source)
{
    _guarded([&] {
        _transport.reset_failures();
        _load_and_play_from(details, AudioSource(source));
    });
}

void AudioEngine::jump_to(int position)
{
    _guarded([&] {
        if (_transport.edit_queue([&](PlayQueue& queue) { return queue.jump_to(position); }))
            _load_and_play(_transport.queue().entries()[position]);
    });
}

void AudioEngine::remove_from_queue(int position)
{
    _guarded([&] {
        _edit_queue([&] {
            _apply_removal(
                _transport.edit_queue([&](PlayQueue& queue) { return queue.remove(position); }));
        });
    });
}

void AudioEngine::rearrange_queue(const QList<QueueEntry>& basis, const QList<int>& order)
{
    _guarded([&] {
        _edit_queue([&] {
            _apply_removal(
                _transport.edit_queue([&](PlayQueue& queue) -> std::optional<PlayQueue::Removal> {
                    if (queue.entries() != basis)
                        return std::nullopt;
                    return queue.rearrange(order);
                }));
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
        _load_and_play(*_transport.queue().current());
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
            _transport.insert(entries, row, remote_details);
            emit queueChanged();
        });
    });
}

void AudioEngine::set_shuffle(bool on)
{
    _guarded([&] {
        _edit_queue(
            [&] { _transport.edit_queue([&](PlayQueue& queue) { queue.set_shuffle(on); }); });
        emit queueChanged();
    });
}

void AudioEngine::set_repeat_mode(RepeatMode mode)
{
    _guarded([&] {
        _edit_queue(
            [&] { _transport.edit_queue([&](PlayQueue& queue) { queue.set_repeat_mode(mode); }); });
    });
}

// ---- Transport -------------------------------------------------------------------------------

void AudioEngine::play()
{
    _guarded([this] {
        if (_stream_active && _state() == PlaybackState::Paused) {
            _set_state(PlaybackState::Playing);
            _wake_output();
            _maybe_start_lookahead();
            return;
        }
        // Stopped with nothing loading: start the current entry (also after an explicit stop
        // or a move while stopped, which leave a track shown but not loaded).
        const bool loading = !_decode_worker.isNull();
        const std::optional<QueueEntry> current = _transport.queue().current();
        if (_state() == PlaybackState::Stopped && !loading && current)
            _load_and_play(*current);
    });
}

void AudioEngine::pause()
{
    _guarded([this] {
        if (!_stream_active || _state() != PlaybackState::Playing)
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
    if (_state() == PlaybackState::Playing)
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

// ---- Loading entries and moving through the queue --------------------------------------------

void AudioEngine::_load_and_play(const QueueEntry& entry)
{
    const std::optional<std::pair<QueueEntry, qint64>> resume = _transport.take_resume();
    if (entry.is_remote()) {
        _finalize_current_track();
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        const RemoteTrackKey& key = entry.remote_key();
        TrackDetails details;
        if (const auto cached = _transport.cached_details(entry)) {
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
    const std::optional<TrackDetails> details = _transport.details_for(entry);
    if (!details || details->filepath.isEmpty()) {
        _finalize_current_track();
        _abandon_current_playback();
        _register_error_and_maybe_stop(QStringLiteral("Track not found"));
        return;
    }
    const qint64 start_ms = resume && resume->first == entry ? resume->second : 0;
    _load_and_play_from(*details, AudioSource(details->filepath), start_ms);
}

void AudioEngine::_advance(int direction, bool user_initiated)
{
    _finalize_current_track();
    if (user_initiated)
        _transport.reset_failures();
    const PlayQueue& queue = _transport.queue();
    if (queue.is_empty()) {
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        _set_state(PlaybackState::Stopped);
        return;
    }
    // Repeat "one" holds only at a track's own end; a user's next or previous moves on.
    if (queue.repeat_mode() == RepeatMode::One && !user_initiated) {
        _load_and_play(*queue.current());
        return;
    }
    const std::optional<int> position =
        _transport.edit_queue([&](PlayQueue& edited) { return edited.advance(direction); });
    if (!position) {
        _end_playback();
        return;
    }
    const QueueEntry entry = queue.entries()[*position];
    // Stopped (and nothing loading): a user's next or previous only shows the entry.
    if (_state() == PlaybackState::Stopped && user_initiated && _decode_worker.isNull()) {
        _show_track(_transport.details_for(entry));
        return;
    }
    _load_and_play(entry);
}

// ---- Counting plays, skips and failures ------------------------------------------------------

void AudioEngine::_finalize_current_track()
{
    _transport.finalize(_position_ms(), _stream_duration_ms.value_or(0));
}

void AudioEngine::_register_error_and_maybe_stop(const QString& message)
{
    if (const std::optional<QueueEntry> failed = _transport.queue().current())
        emit entryFailed(*failed, message);
    emit errorOccurred(message);
    if (_transport.note_failure()) {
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
    _transport.set_state(state);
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
    _transport.set_current(details);
    emit trackChanged(_transport.current());
}
