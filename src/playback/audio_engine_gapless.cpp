// Gapless transitions of AudioEngine, through the LookAhead: when one starts, what becomes of it
// when the queue changes, and the moment its first frame is heard and it becomes current.
#include "playback/audio_engine.h"
#include "playback/frame_time.h"

void AudioEngine::_maybe_start_lookahead()
{
    if (!_gapless->load() || _lookahead.pending() || !_sink_started() || !_stream_active ||
        !_pump.source_finished() || _state() != PlaybackState::Playing)
        return;
    auto plan = LookAhead::plan(_transport.queue());
    if (!plan)
        return;
    // An entry without a file is reported when the queue reaches it, the ordinary way.
    const std::optional<TrackDetails> details = _transport.details_for(plan->first);
    if (!details || details->filepath.isEmpty())
        return;
    const qint64 first_frame = _pump.decoded_frames();
    const quint64 serial = _lookahead.begin(*details, std::move(plan->second), _pump);
    _lookahead.set_worker(_decoders.start(AudioSource(details->filepath), 0, first_frame,
                                          Decoders::Role::Ahead, serial));
}

void AudioEngine::_complete_lookahead()
{
    if (!_lookahead.pending())
        return;
    _boundary_timer->stop();
    _pump.set_boundary(std::nullopt);
    _transport.mark_natural_finish();
    _transport.finalize_current();
    LookAhead::Next next = _lookahead.take();
    _transport.edit_queue([&](PlayQueue& queue) { queue = std::move(next.queue_after); });
    _transport.track_started();
    _stream_start_offset_frames = -next.first_frame;
    _decoders.adopt(next.worker, next.serial);
    _stream_duration_ms = next.duration_ms;
    _replay_gain = next.replay_gain;
    _transport.show_track(next.details);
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

void AudioEngine::_settle_lookahead()
{
    if (!_lookahead.pending())
        return;
    if (_pump.boundary_written()) {
        _complete_lookahead();
    } else {
        _boundary_timer->stop();
        _lookahead.abandon(_pump);
    }
}
