// The requests of the Transport: the queue edits, play, pause, stop, next and previous, and how
// the queue moves on at a track's end or after a failure.
#include "playback/transport.h"

// ---- Queue -----------------------------------------------------------------------------------

void Transport::set_queue_request(const QList<QueueEntry>& entries, int start,
                                  const RemoteDetailsMap& remote_details)
{
    _edit([&] {
        set_queue(entries, start, remote_details);
        emit queueChanged();
    });
}

void Transport::append_to_queue(const QList<QueueEntry>& entries)
{
    _edit([&] {
        const QueueSnapshot snapshot = this->entries();
        set_queue(snapshot.entries + entries, snapshot.current_pos, {});
        emit queueChanged();
    });
}

void Transport::play_queue(const QList<QueueEntry>& entries, int start,
                           const RemoteDetailsMap& remote_details)
{
    reset_failures();
    _player.settle_next();
    set_queue(entries, start, remote_details);
    emit queueChanged();
    if (const std::optional<QueueEntry> entry = _queue.current())
        _load_and_play(*entry);
}

void Transport::jump_to(int position)
{
    if (edit_queue([&](PlayQueue& queue) { return queue.jump_to(position); }))
        _load_and_play(_queue.entries()[position]);
}

void Transport::remove_from_queue(int position)
{
    _edit([&] {
        _apply_removal(edit_queue([&](PlayQueue& queue) { return queue.remove(position); }));
    });
}

void Transport::rearrange_queue(const QList<QueueEntry>& basis, const QList<int>& order)
{
    _edit([&] {
        _apply_removal(edit_queue([&](PlayQueue& queue) -> std::optional<PlayQueue::Removal> {
            if (queue.entries() != basis)
                return std::nullopt; // changed since the order was worked out
            return queue.rearrange(order);
        }));
    });
}

// What an edit that may have dropped the current entry leaves to do.
void Transport::_apply_removal(std::optional<PlayQueue::Removal> removal)
{
    if (!removal)
        return;
    switch (*removal) {
    case PlayQueue::Removal::CurrentReplaced:
        _load_and_play(*_queue.current());
        break;
    case PlayQueue::Removal::LastEntryRemoved:
        finalize_current();
        end_playback();
        break;
    case PlayQueue::Removal::NotCurrent:
        break;
    }
    emit queueChanged();
}

void Transport::insert_into_queue(const QList<QueueEntry>& entries, int row,
                                  const RemoteDetailsMap& remote_details)
{
    if (entries.isEmpty())
        return;
    _edit([&] {
        insert(entries, row, remote_details);
        emit queueChanged();
    });
}

void Transport::set_shuffle(bool on)
{
    _edit([&] { edit_queue([&](PlayQueue& queue) { queue.set_shuffle(on); }); });
    emit queueChanged();
}

void Transport::set_repeat_mode(RepeatMode mode)
{
    _edit([&] { edit_queue([&](PlayQueue& queue) { queue.set_repeat_mode(mode); }); });
}

void Transport::refresh_details_request()
{
    const QList<QueueEntry> changed = refresh_details();
    if (_current_track && !_current_track->is_remote && _current_track->id != 0) {
        // The queue's lookup holds the current track, or says it was removed from the library;
        // only a track played from outside the queue is read on its own. A removed track plays
        // on as it is shown.
        const QueueEntry entry(_current_track->id);
        std::optional<TrackDetails> fresh = cached_details(entry);
        if (!fresh && _queue.current() != entry)
            fresh = database::get_track_details(_current_track->id);
        if (fresh && !shown_the_same(*fresh, *_current_track)) {
            _current_track = *fresh;
            emit trackChanged(_current_track);
        }
    }
    // A scan or bulk edit that touched none of the queued tracks leaves the queue as it is.
    if (!changed.isEmpty()) {
        emit queuedTracksChanged(changed);
        emit queueChanged();
    }
}

// ---- Transport -------------------------------------------------------------------------------

void Transport::play()
{
    if (_player.is_fed() && _state == PlaybackState::Paused) {
        change_state(PlaybackState::Playing);
        _player.resume_output();
        return;
    }
    // Stopped with nothing loading: start the current entry (also after an explicit stop or a
    // move while stopped, which leave a track shown but not loaded).
    const std::optional<QueueEntry> current = _queue.current();
    if (_state == PlaybackState::Stopped && !_player.is_loading() && current)
        _load_and_play(*current);
}

void Transport::pause()
{
    if (!_player.is_fed() || _state != PlaybackState::Playing)
        return;
    // Paused, the next track may never follow on its own; its decoding waits for play.
    _player.settle_next();
    change_state(PlaybackState::Paused);
    _player.pause_output();
}

void Transport::stop()
{
    finalize_current();
    _player.abandon_playback();
    change_state(PlaybackState::Stopped);
}

void Transport::previous()
{
    if (_player.is_fed() && _player.position_ms() > PREVIOUS_RESTARTS_AFTER_MS)
        _player.seek(0);
    else
        advance(-1, true);
}

// ---- Loading entries and moving through the queue --------------------------------------------

void Transport::_load_and_play(const QueueEntry& entry)
{
    const std::optional<std::pair<QueueEntry, qint64>> resume = take_resume();
    if (entry.is_remote()) {
        finalize_current();
        _player.abandon_playback();
        const RemoteTrackKey& key = entry.remote_key();
        TrackDetails details;
        if (const auto cached = cached_details(entry)) {
            details = *cached;
        } else {
            details.id = key.track_id;
            details.is_remote = true;
            details.peer_uuid = key.peer_uuid;
            details.title = REMOTE_LOADING_TITLE;
        }
        show_track(details);
        change_state(PlaybackState::Stopped);
        emit remoteTrackNeeded(key.peer_uuid, key.track_id);
        return;
    }
    const std::optional<TrackDetails> details = details_for(entry);
    if (!details || details->filepath.isEmpty()) {
        finalize_current();
        _player.abandon_playback();
        fail(QStringLiteral("Track not found"));
        return;
    }
    _player.play_file(*details, resume && resume->first == entry ? resume->second : 0);
}

void Transport::advance(int direction, bool user_initiated)
{
    finalize_current();
    if (user_initiated)
        reset_failures();
    if (_queue.is_empty()) {
        _player.abandon_playback();
        change_state(PlaybackState::Stopped);
        return;
    }
    // Repeat "one" holds only at a track's own end; a user's next or previous moves on.
    if (_queue.repeat_mode() == RepeatMode::One && !user_initiated) {
        _load_and_play(*_queue.current());
        return;
    }
    const std::optional<int> position =
        edit_queue([&](PlayQueue& queue) { return queue.advance(direction); });
    if (!position) {
        end_playback();
        return;
    }
    const QueueEntry entry = _queue.entries()[*position];
    // Stopped (and nothing loading): a user's next or previous only shows the entry.
    if (_state == PlaybackState::Stopped && user_initiated && !_player.is_loading()) {
        show_track(details_for(entry));
        return;
    }
    _load_and_play(entry);
}

void Transport::fail(const QString& message)
{
    if (const std::optional<QueueEntry> failed = _queue.current())
        emit entryFailed(*failed, message);
    emit errorOccurred(message);
    if (note_failure()) {
        emit errorOccurred(MULTIPLE_FAILURES_MESSAGE);
        end_playback();
        return;
    }
    advance(+1, false);
}

void Transport::end_playback()
{
    _player.abandon_playback();
    show_track(std::nullopt);
    change_state(PlaybackState::Stopped);
}

void Transport::finalize_current()
{
    finalize(_player.position_ms(), _player.duration_ms());
}

void Transport::change_state(PlaybackState state)
{
    _state = state;
    _player.state_set(state);
    emit stateChanged(state);
}

void Transport::show_track(const OptionalTrackDetails& details)
{
    set_current(details);
    emit trackChanged(_current_track);
}

// ---- Saved queue -----------------------------------------------------------------------------

void Transport::restore_state()
{
    const std::optional<SavedQueue> saved = read_saved();
    if (!saved) {
        const auto [shuffle, repeat_mode] = read_saved_modes();
        const QMutexLocker locker(&_state_lock);
        _queue.set_shuffle(shuffle);
        _queue.set_repeat_mode(repeat_mode);
        return;
    }
    restore(*saved);
    // The queue first, so that the current track is announced into a queue that holds it.
    emit queueChanged();
    const QueueEntry& entry = saved->entries[saved->position];
    const auto current = saved->details.constFind(entry);
    if (current == saved->details.cend())
        return;
    emit trackChanged(*current);
    // Shown where the last run ended, and played from there; a device's track is fetched anew
    // when played, from its beginning.
    const qint64 resume_ms = saved->track_position_ms;
    const std::optional<qint64> duration_ms =
        current->duration ? std::optional(qint64(*current->duration * 1000)) : std::nullopt;
    if (entry.is_remote() || resume_ms <= 0 || (duration_ms && resume_ms >= *duration_ms))
        return;
    set_resume(entry, resume_ms);
    if (duration_ms)
        emit durationChanged(*duration_ms);
    set_shown_position(resume_ms);
    emit positionShown(resume_ms);
}
