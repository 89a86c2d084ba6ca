// Gapless transitions of AudioEngine. Once the current track's decoder has finished, the entry
// that a natural advance would play is decoded ahead and its blocks join the current load's
// frames, so the device plays its first frame right after the current track's last one. The rest
// of the program sees the track change (trackChanged, the play count, the queue position) when
// that frame is heard, one device latency after it was written.
//
// Anything that changes what follows (pause, queue edits, shuffle, repeat) drops a look-ahead
// that has not reached the device yet and plans it again; one whose frames the device already
// holds becomes current at once. Stop, seek, skip and every new load abandon it with the load.
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "playback/frame_time.h"

#include <QMutexLocker>
#include <algorithm>

void AudioEngine::_maybe_start_lookahead()
{
    if (_lookahead || !_sink_started() || !_stream_active || !_pump.source_finished() ||
        _state != PlaybackState::Playing || _queue.is_empty())
        return;
    if (!database::read_setting(settings::GAPLESS))
        return;
    PlayQueue after;
    {
        const QMutexLocker locker(&_state_lock);
        after = _queue;
    }
    // The same choice _advance makes at a natural end, made on a copy so that nothing moves
    // until the track is heard.
    const std::optional<int> position = after.repeat_mode() == RepeatMode::One
                                            ? std::optional<int>(after.current_position())
                                            : after.advance(+1);
    if (!position || *position < 0 || *position >= after.entries().size())
        return;
    const QueueEntry entry = after.entries()[*position];
    // A remote entry must be fetched first, and an entry without a file is reported when the
    // queue reaches it: both take the ordinary way.
    if (entry.is_remote())
        return;
    const std::optional<TrackDetails> details = _details_for(entry);
    if (!details || details->filepath.isEmpty())
        return;

    _lookahead.emplace();
    _lookahead->details = *details;
    _lookahead->queue_after = std::move(after);
    _lookahead->first_frame = _pump.decoded_frames();
    _pump.set_source_finished(false);
    _pump.set_boundary(_lookahead->first_frame);
    DecodeWorker* worker = _start_decoder(AudioSource(details->filepath), 0, DecodeRole::LookAhead);
    _lookahead->serial = _lookahead_serial;
    _lookahead->worker = worker;
}

void AudioEngine::_on_lookahead_duration(qint64 ms)
{
    _lookahead->duration_ms = ms;
}

void AudioEngine::_on_lookahead_finished()
{
    if (_pump.decoded_frames() == _lookahead->first_frame) {
        _abandon_lookahead(); // no audio at all: the ordinary way reports it
        return;
    }
    _lookahead->finished = true;
    _pump.set_source_finished(true);
}

void AudioEngine::_on_lookahead_error()
{
    if (_pump.decoded_frames() > _lookahead->first_frame) {
        // What was decoded plays out, as for a current track whose decoding fails.
        _lookahead->finished = true;
        _pump.set_source_finished(true);
        return;
    }
    // It cannot be opened: the current track drains and the queue loads the entry the ordinary
    // way, which reports the failure and moves on.
    _abandon_lookahead();
}

void AudioEngine::_complete_lookahead()
{
    if (!_lookahead)
        return;
    _boundary_timer->stop();
    _pump.set_boundary(std::nullopt);
    _natural_finish = true;
    _finalize_current_track();
    LookAhead next = std::move(*_lookahead);
    _lookahead.reset();
    {
        const QMutexLocker locker(&_state_lock);
        _queue = std::move(next.queue_after);
    }
    _consecutive_errors = 0;
    _current_load_finalized = false;
    _stream_start_offset_frames = -next.first_frame;
    _current_serial = next.serial;
    _decode_worker = next.worker;
    _stream_duration_ms = next.duration_ms;
    _replay_gain = next.replay_gain;
    _show_track(next.details);
    if (next.finished && !_stream_duration_ms)
        _stream_duration_ms =
            frame_time::to_ms(_pump.decoded_frames() - next.first_frame, _sample_rate);
    if (_stream_duration_ms)
        emit durationChanged(*_stream_duration_ms);
    _report_position(_position_ms());
    // A track shorter than the decoder's lead has already been decoded whole.
    if (next.finished)
        _maybe_start_lookahead();
}

void AudioEngine::_abandon_lookahead()
{
    if (!_lookahead)
        return;
    _stop_lookahead_worker();
    _boundary_timer->stop();
    // The current track's last block ends exactly where the look-ahead's frames begin.
    _pump.truncate(_lookahead->first_frame);
    _pump.set_source_finished(true);
    _lookahead.reset();
}

void AudioEngine::_settle_lookahead()
{
    if (!_lookahead)
        return;
    if (_pump.boundary_written())
        _complete_lookahead();
    else
        _abandon_lookahead();
}

void AudioEngine::_stop_lookahead_worker()
{
    if (_lookahead && _lookahead->worker)
        _lookahead->worker->request_stop();
}
