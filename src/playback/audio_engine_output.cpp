// Decoding and output of AudioEngine: loading a source, collecting its blocks until the
// prebuffer is reached, feeding the output stream through the equaliser, the spectrum tap and the
// volume, reporting the position, detecting the end of a track after the device has drained, and
// seeking by restarting the decoder at the target.
//
// The feeding itself (the refill rule, silence, the render, the device) is the OutputPump's;
// this file says when it runs. A shown spectrum has a timer of its own, and follows what is
// heard.
#include "playback/audio_engine.h"
#include "playback/frame_time.h"

#include <algorithm>

// ---- Loading ---------------------------------------------------------------------------------

void AudioEngine::_load_and_play_from(const TrackDetails& details, const AudioSource& source,
                                      qint64 start_ms)
{
    _transport.finalize_current();
    _abandon_current_playback();
    _stop_position_and_spectrum_timers();
    _transport.show_track(details);
    _stream_duration_ms.reset();
    _replay_gain = {};
    _reset_load(start_frame(start_ms, _sample_rate));
    _transport.set_shown_position(start_ms);
    _store_writer.post(
        [gapless = _gapless] { gapless->store(database::read_setting(settings::GAPLESS)); });
    if (start_ms > 0)
        emit positionChanged(start_ms);
    _decoders.start(source, start_ms, 0, Decoders::Role::Load);
}

void AudioEngine::_reset_load(qint64 start_offset_frames)
{
    _pump.start_load();
    _stream_start_offset_frames = start_offset_frames;
}

void AudioEngine::duration_known(quint64 serial, qint64 ms)
{
    if (_lookahead.is_pending(serial)) {
        _lookahead.next().duration_ms = ms;
        return;
    }
    _stream_duration_ms = ms;
    emit durationChanged(ms);
}

void AudioEngine::ended_early(quint64 serial, qint64 reached_ms, qint64 duration_ms)
{
    const QString filename =
        _lookahead.is_pending(serial) ? _lookahead.next().details.filename : _current_filename();
    emit statusMessage(decode_worker::damaged_message(filename, reached_ms, duration_ms));
}

void AudioEngine::replay_gain_read(quint64 serial, const ReplayGainTags& tags)
{
    (_lookahead.is_pending(serial) ? _lookahead.next().replay_gain : _replay_gain) = tags;
}

void AudioEngine::source_ended(quint64 serial, bool is_seek, const std::optional<QString>& error)
{
    _guarded([&] {
        if (_lookahead.is_pending(serial))
            _lookahead.ended(_pump);
        else if (error)
            _on_decode_error(*error, is_seek);
        else
            _on_decode_finished(is_seek);
    });
}

void AudioEngine::decoded(const AudioBlockPtr& block)
{
    _guarded([&] { _on_chunk(block); });
}

void AudioEngine::_on_chunk(const AudioBlockPtr& block)
{
    const bool prebuffered = _pump.add_block(block);
    if (_sink_started()) {
        // The output was waiting for this block.
        if (!_push_timer->isActive())
            _push_tick();
        return;
    }
    if (prebuffered)
        _start_streaming_sink();
}

bool AudioEngine::_sink_started() const
{
    return _pump.state() == PumpState::Streaming || _pump.state() == PumpState::Draining;
}

void AudioEngine::_on_decode_finished(bool is_seek)
{
    _pump.set_source_finished(true);
    if (!_sink_started()) {
        if (_pump.decoded_frames() > 0) {
            _start_streaming_sink(); // a track shorter than the prebuffer
        } else if (is_seek) {
            // Nothing after the target: the track has been played to its end.
            _transport.mark_natural_finish();
            _transport.advance(+1, false);
            return;
        } else {
            _transport.fail(QStringLiteral("Empty/unsupported audio: ") + _current_filename());
            return;
        }
    }
    if (!is_seek && _sink_started() && !_stream_duration_ms) {
        const qint64 ms =
            frame_time::to_ms(_pump.decoded_frames() + _stream_start_offset_frames, _sample_rate);
        _stream_duration_ms = ms;
        emit durationChanged(ms);
    }
    _maybe_start_lookahead();
}

void AudioEngine::_on_decode_error(const QString& message, bool is_seek)
{
    if (_sink_started()) {
        // What was decoded plays out and the track ends as if it had finished.
        _pump.set_source_finished(true);
        _maybe_start_lookahead();
        return;
    }
    if (is_seek)
        _transport.fail(QStringLiteral("Seek failed: ") + message);
    else
        _transport.fail(QStringLiteral("Could not play ") + _current_filename() +
                        QStringLiteral(": ") + message);
}

QString AudioEngine::_current_filename() const
{
    return _transport.current() ? _transport.current()->filename : QString();
}

// ---- Output ----------------------------------------------------------------------------------

void AudioEngine::_start_streaming_sink()
{
    if (!_pump.is_open() && !_open_stream())
        return;
    _pump.start_streaming();
    _stream_active = true;
    _transport.track_started();
    _transport.change_state(PlaybackState::Playing);
    _position_timer->start();
    _wake_output();
}

void AudioEngine::_wake_output()
{
    _push_timer->stop();
    _push_tick();
}

bool AudioEngine::_open_stream()
{
    const OutputPump::OpenResult opened = _pump.open(_output_device);
    if (opened.fell_back)
        emit statusMessage(DEVICE_GONE_MESSAGE.arg(_output_device));
    if (!opened.ok)
        _transport.fail(QStringLiteral("Could not open audio output: ") + opened.error);
    return opened.ok;
}

void AudioEngine::_push_tick()
{
    if (_pump.state() == PumpState::Closed)
        return;
    const OutputPump::Wake wake =
        _pump.pump(_state() == PlaybackState::Playing && _stream_active,
                   [this](qint64 push_pos) { return _gain_at(push_pos); });
    if (wake.device_lost) {
        // Written again to the device that replaces it, from where it was heard.
        const QString name =
            _output_device.isEmpty() ? audio_output::default_output_name() : _output_device;
        emit statusMessage(DEVICE_GONE_MESSAGE.arg(name));
    }
    if (wake.boundary_heard_in_frames)
        _boundary_timer->start(
            int(frame_time::to_ms(*wake.boundary_heard_in_frames, _sample_rate)));
    if (wake.next_ms && _state() != PlaybackState::Stopped)
        _push_timer->start(*wake.next_ms);
}

float AudioEngine::_gain_at(qint64 push_pos) const
{
    // The ReplayGain of the track the frame belongs to.
    const bool ahead = _lookahead.covers(push_pos);
    const ReplayGainTags& tags = ahead ? _lookahead.next().replay_gain : _replay_gain;
    return float(replay_gain::factor(tags, _replay_gain_options) * _transport.gain());
}

void AudioEngine::_drop_device_audio(bool rewind)
{
    _pump.drop_device_audio(rewind, _track_first_frame());
}

qint64 AudioEngine::_track_first_frame() const
{
    // A track that began as a look-ahead counts its frames from where it joined the load.
    return std::max<qint64>(-_stream_start_offset_frames, 0);
}

void AudioEngine::_update_spectrum_timer()
{
    if (_spectrum_visible && _stream_active && _state() == PlaybackState::Playing) {
        if (!_spectrum_timer->isActive())
            _spectrum_timer->start();
    } else {
        _spectrum_timer->stop();
    }
}

void AudioEngine::set_spectrum_visible(bool visible)
{
    if (visible == _spectrum_visible)
        return;
    _spectrum_visible = visible;
    _pump.set_spectrum_tap(visible);
    _update_spectrum_timer();
}

// ---- Position and end of track ---------------------------------------------------------------

qint64 AudioEngine::_position_ms() const
{
    // While playing, what the device still holds has not been heard yet.
    const qint64 pushed = _pump.push_position();
    qint64 heard = pushed;
    if (_stream_active && _state() == PlaybackState::Playing)
        heard = std::max(_pump.heard_frames(true), std::min(_track_first_frame(), pushed));
    // Frames of a track decoded ahead are not yet the current track's.
    if (_lookahead.pending())
        heard = std::min(heard, _lookahead.next().first_frame);
    return frame_time::to_ms(_stream_start_offset_frames + heard, _sample_rate);
}

void AudioEngine::_report_position(qint64 ms)
{
    _transport.set_shown_position(ms);
    emit positionChanged(ms);
}

void AudioEngine::_position_tick()
{
    if (!_stream_active)
        return;
    _report_position(_position_ms());
    if (!_pump.exhausted() || _natural_finish_pending)
        return;
    _natural_finish_pending = true;
    _drain_timer->start(_pump.drain_ms());
}

void AudioEngine::_drain_elapsed()
{
    _natural_finish_pending = false;
    if (_stream_active && _state() == PlaybackState::Playing && _pump.exhausted()) {
        _transport.mark_natural_finish();
        _transport.advance(+1, false);
    }
}

// ---- Seeking ---------------------------------------------------------------------------------

void AudioEngine::seek(qint64 ms)
{
    _guarded([&] {
        const OptionalTrackDetails& current = _transport.current();
        if (!_stream_active || !current)
            return;
        AudioSource source;
        if (current->remote_reopen) {
            ByteReaderPtr reader = current->remote_reopen();
            if (!reader)
                return;
            source = std::move(reader);
        } else if (!current->filepath.isEmpty()) {
            source = current->filepath;
        } else {
            return;
        }
        const qint64 target = std::max<qint64>(ms, 0);
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        _reset_load(start_frame(target, _sample_rate));
        _report_position(target);
        _decoders.start(source, target, 0, Decoders::Role::Seek);
    });
}

// ---- Abandoning and shutdown -----------------------------------------------------------------

void AudioEngine::_abandon_current_playback()
{
    _decoders.abandon();
    _lookahead.drop();
    // The push timer stays on unless the engine stops: it keeps the device fed meanwhile.
    _drain_timer->stop();
    _boundary_timer->stop();
    _natural_finish_pending = false;
    _stream_active = false;
    _update_spectrum_timer();
    _pump.stop_load();
    // What the device still holds of the abandoned audio would delay what comes next.
    _drop_device_audio(false);
}

void AudioEngine::_stop_position_and_spectrum_timers()
{
    _position_timer->stop();
    _spectrum_timer->stop();
}

void AudioEngine::close_output_device()
{
    // Late blocks of the stopped decoder must not start output again on a closed device.
    _push_timer->stop();
    _boundary_timer->stop();
    _spectrum_timer->stop();
    _lookahead.drop();
    _decoders.close();
    _stream_active = false;
    _pump.close();
}
