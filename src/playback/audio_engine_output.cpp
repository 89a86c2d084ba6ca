// Decoding and output of AudioEngine: loading a source, collecting its blocks until the
// prebuffer is reached, feeding the output stream through the equaliser, the spectrum tap and the
// volume, reporting the position, detecting the end of a track after the device has drained, and
// seeking by restarting the decoder at the target.
//
// The output is fed in large writes, each filling the device buffer, and the audio thread wakes
// again when the buffer runs low or when a block arrives that it was waiting for: not on a fixed
// short interval. A shown spectrum has a timer of its own, and follows what is heard.
#include "playback/audio_engine.h"

#include <algorithm>

namespace {

// Calls `visit(samples, frames, offset)` for each run of buffered frames in [from, from + frames),
// where `offset` is the run's first frame counted from `from`.
template <typename Visit>
void for_each_run(const std::deque<AudioBlockPtr>& blocks, qint64 first_frame, qint64 from,
                  qint64 frames, Visit&& visit)
{
    qint64 done = 0;
    qint64 block_start = first_frame;
    for (const AudioBlockPtr& block : blocks) {
        const qint64 block_end = block_start + block->frames();
        const qint64 at = std::max(from + done, block_start);
        if (at < block_end) {
            const qint64 count = std::min(block_end - at, frames - done);
            visit(block->samples.data() + (at - block_start) * CHANNELS, count, done);
            done += count;
            if (done == frames)
                return;
        }
        block_start = block_end;
    }
}

} // namespace

// ---- Loading ---------------------------------------------------------------------------------

void AudioEngine::_load_and_play_from(const TrackDetails& details, const AudioSource& source,
                                      qint64 start_ms)
{
    _finalize_current_track();
    _abandon_current_playback();
    _stop_position_and_spectrum_timers();
    _current_track = details;
    emit trackChanged(_current_track);
    _stream_duration_ms.reset();
    _replay_gain = {};
    _reset_load(start_frame(start_ms, _sample_rate));
    _shown_position_ms = start_ms;
    if (start_ms > 0)
        emit positionChanged(start_ms);
    _start_decoder(source, start_ms, DecodeRole::Load);
}

void AudioEngine::_reset_load(qint64 start_offset_frames)
{
    _sink_started = false;
    _stream_finished = false;
    _blocks.clear();
    _blocks_first_frame = 0;
    _decoded_frames = 0;
    _prebuffered_frames = 0;
    _push_pos_frames->store(0);
    _stream_start_offset_frames = start_offset_frames;
    _current_serial = 0;
}

DecodeWorker* AudioEngine::_start_decoder(const AudioSource& source, qint64 start_ms,
                                          DecodeRole role)
{
    const bool ahead = role == DecodeRole::LookAhead;
    const quint64 serial = ahead ? ++_lookahead_serial : 0;
    auto* worker = new DecodeWorker(source, _push_pos_frames, _sample_rate, start_ms,
                                    ahead ? _decoded_frames : 0);
    const quint64 token = _load_token;
    const bool is_seek = role == DecodeRole::Seek;
    // Signals of an abandoned load, or of a look-ahead dropped before it was heard, are late
    // and ignored; a look-ahead that became current is handled as a load.
    const auto live = [this, token, serial] {
        return token == _load_token && _decoder_is_live(serial);
    };
    connect(
        worker, &DecodeWorker::chunkReady, this,
        [this, live](const AudioBlockPtr& block) {
            if (live())
                _guarded([&] { _on_chunk(block); });
        },
        Qt::QueuedConnection);
    connect(
        worker, &DecodeWorker::finishedDecode, this,
        [this, live, serial, is_seek] {
            if (!live())
                return;
            _guarded([&] {
                if (_is_pending_lookahead(serial))
                    _on_lookahead_finished();
                else
                    _on_decode_finished(is_seek);
            });
        },
        Qt::QueuedConnection);
    connect(
        worker, &DecodeWorker::errorOccurred, this,
        [this, live, serial, is_seek](const QString& message) {
            if (!live())
                return;
            _guarded([&] {
                if (_is_pending_lookahead(serial))
                    _on_lookahead_error();
                else
                    _on_decode_error(message, is_seek);
            });
        },
        Qt::QueuedConnection);
    if (!is_seek) {
        connect(
            worker, &DecodeWorker::durationKnown, this,
            [this, live, serial](qint64 ms) {
                if (!live() || ms <= 0)
                    return;
                if (_is_pending_lookahead(serial)) {
                    _on_lookahead_duration(ms);
                    return;
                }
                _stream_duration_ms = ms;
                emit durationChanged(ms);
            },
            Qt::QueuedConnection);
    }
    connect(
        worker, &DecodeWorker::replayGainRead, this,
        [this, live, serial](const ReplayGainTags& tags) {
            if (!live())
                return;
            (_is_pending_lookahead(serial) ? _lookahead->replay_gain : _replay_gain) = tags;
        },
        Qt::QueuedConnection);
    connect(
        worker, &DecodeWorker::endedEarly, this,
        [this, live, serial](qint64 reached_ms, qint64 duration_ms) {
            if (!live())
                return;
            const QString filename =
                _is_pending_lookahead(serial) ? _lookahead->details.filename : _current_filename();
            emit statusMessage(decode_worker::damaged_message(filename, reached_ms, duration_ms));
        },
        Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    _live_workers.removeAll(nullptr);
    _live_workers.append(worker);
    if (!ahead)
        _decode_worker = worker;
    // Explicitly normal: a thread started from the raised audio thread would inherit its
    // real-time class, and a decoder must never starve the window.
    worker->start(QThread::NormalPriority);
    return worker;
}

bool AudioEngine::_decoder_is_live(quint64 lookahead_serial) const
{
    return lookahead_serial == 0 || lookahead_serial == _current_serial ||
           _is_pending_lookahead(lookahead_serial);
}

bool AudioEngine::_is_pending_lookahead(quint64 lookahead_serial) const
{
    return lookahead_serial != 0 && _lookahead && _lookahead->serial == lookahead_serial;
}

void AudioEngine::_on_chunk(const AudioBlockPtr& block)
{
    _blocks.push_back(block);
    _decoded_frames += block->frames();
    if (_sink_started) {
        // The output was waiting for this block.
        if (!_push_timer->isActive())
            _push_tick();
        return;
    }
    _prebuffered_frames += block->frames();
    if (_prebuffered_frames >= audio_engine::prebuffer_frames())
        _start_streaming_sink();
}

void AudioEngine::_on_decode_finished(bool is_seek)
{
    _stream_finished = true;
    if (!_sink_started) {
        if (_decoded_frames > 0) {
            _start_streaming_sink(); // a track shorter than the prebuffer
        } else if (is_seek) {
            // Nothing after the target: the track has been played to its end.
            _natural_finish = true;
            _advance(+1, false);
            return;
        } else {
            _register_error_and_maybe_stop(QStringLiteral("Empty/unsupported audio: ") +
                                           _current_filename());
            return;
        }
    }
    if (!is_seek && _sink_started && !_stream_duration_ms) {
        const qint64 ms = (_decoded_frames + _stream_start_offset_frames) * 1000 / _sample_rate;
        _stream_duration_ms = ms;
        emit durationChanged(ms);
    }
    _maybe_start_lookahead();
}

void AudioEngine::_on_decode_error(const QString& message, bool is_seek)
{
    if (_sink_started) {
        // What was decoded plays out and the track ends as if it had finished.
        _stream_finished = true;
        _maybe_start_lookahead();
        return;
    }
    if (is_seek)
        _register_error_and_maybe_stop(QStringLiteral("Seek failed: ") + message);
    else
        _register_error_and_maybe_stop(QStringLiteral("Could not play ") + _current_filename() +
                                       QStringLiteral(": ") + message);
}

QString AudioEngine::_current_filename() const
{
    return _current_track ? _current_track->filename : QString();
}

// ---- Output ----------------------------------------------------------------------------------

void AudioEngine::_start_streaming_sink()
{
    _sink_started = true;
    if (!_stream && !_open_stream())
        return;
    _stream_active = true;
    _consecutive_errors = 0;
    _current_load_finalized = false;
    _set_state(PlaybackState::Playing);
    _position_timer->start();
    _push_tick();
}

void AudioEngine::_wake_output()
{
    _push_timer->stop();
    _push_tick();
}

bool AudioEngine::_open_stream()
{
    _device_buffer_frames = 0; // learnt again from the new stream's first pushes
    audio_output::OutputChoice choice = audio_output::resolved_output();
    if (!_output_device.isEmpty()) {
        if (const std::optional<int> device = audio_output::find_output_device(_output_device)) {
            audio_output::OutputChoice chosen = choice;
            chosen.device = device;
            try {
                _stream = std::make_unique<audio_output::OutputStream>(chosen, CHANNELS,
                                                                       OUTPUT_LATENCY_SECONDS);
                return true;
            } catch (const AudioOutputError&) {
                // Taken by another program or unable to play at our rate: as good as gone.
            }
        }
        emit statusMessage(DEVICE_GONE_MESSAGE.arg(_output_device));
    }
    try {
        _stream =
            std::make_unique<audio_output::OutputStream>(choice, CHANNELS, OUTPUT_LATENCY_SECONDS);
    } catch (const AudioOutputError& e) {
        _register_error_and_maybe_stop(QStringLiteral("Could not open audio output: ") +
                                       QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void AudioEngine::_reopen_stream()
{
    _failed_writes = 0;
    _stream.reset();
    if (_open_stream() && _state != PlaybackState::Stopped)
        _push_timer->start(PUSH_INTERVAL_MS);
}

void AudioEngine::_push_tick()
{
    if (!_stream)
        return;
    if (!_stream_active || _state != PlaybackState::Playing) {
        // Paused or prebuffering: kept running on silence until stopped.
        _write_silence();
        _push_timer->start(PUSH_INTERVAL_MS);
        return;
    }
    const qint64 writable = _stream->write_available();
    _device_buffer_frames = std::max(_device_buffer_frames, writable);
    const qint64 push_pos = _push_pos_frames->load();
    qint64 frames = std::min(_decoded_frames - push_pos, writable);
    // One write, one ReplayGain factor: a track decoded ahead starts with a write of its own.
    if (_lookahead && push_pos < _lookahead->first_frame)
        frames = std::min(frames, _lookahead->first_frame - push_pos);
    if (frames <= 0) {
        _schedule_push(0, writable, false);
        return;
    }
    double gain = _replay_gain_factor(push_pos);
    {
        const QMutexLocker locker(&_state_lock);
        gain *= _muted ? 0.0 : _volume;
    }
    _render(push_pos, frames, static_cast<float>(gain));
    if (!_stream->write(_scratch.data(), long(frames))) {
        if (++_failed_writes >= MAX_FAILED_WRITES) {
            _reopen_stream();
            return;
        }
        _schedule_push(0, writable, true); // offered again at the next tick
        return;
    }
    _failed_writes = 0;
    _push_pos_frames->store(push_pos + frames);
    _note_pushed(push_pos, frames, writable);
    _drop_written_blocks(push_pos + frames - _device_buffer_frames);
    // Asked again rather than worked out: a device that does not play in real time (a file or
    // null sink) has room again at once.
    _schedule_push(frames, _stream->write_available(), false);
}

void AudioEngine::_schedule_push(qint64 written, qint64 free_after, bool failed)
{
    const bool waiting_for_blocks = !failed && _push_pos_frames->load() >= _decoded_frames;
    if (waiting_for_blocks) {
        // Nothing to write: the next block wakes the output (_on_chunk), and a finished source
        // is seen out by the position timer.
        return;
    }
    int delay_ms = PUSH_INTERVAL_MS;
    if (written > 0 || free_after <= 0) {
        // Wake when the device is down to its low-water mark.
        const qint64 held = _device_buffer_frames - free_after;
        const qint64 low_water = qint64(_sample_rate) * PUSH_LOW_WATER_MS / 1000;
        delay_ms =
            int(std::max<qint64>((held - low_water) * 1000 / _sample_rate, PUSH_INTERVAL_MS));
    }
    _push_timer->start(delay_ms);
}

void AudioEngine::_render(qint64 push_pos, qint64 frames, float gain)
{
    _scratch.resize(size_t(frames) * CHANNELS);
    float* out = _scratch.data();
    if (_eq.is_bypassed()) {
        // Flat: one pass from the blocks to the device, the tap reading the blocks themselves.
        for_each_run(_blocks, _blocks_first_frame, push_pos, frames,
                     [&](const float* samples, qint64 count, qint64 offset) {
                         float* to = out + offset * CHANNELS;
                         if (gain == 1.0f)
                             std::copy_n(samples, count * CHANNELS, to);
                         else
                             std::transform(samples, samples + count * CHANNELS, to,
                                            [gain](float s) { return s * gain; });
                     });
        if (_spectrum_visible)
            for_each_run(_blocks, _blocks_first_frame, push_pos, frames,
                         [&](const float* samples, qint64 count, qint64) {
                             _spectrum.push(std::span(samples, size_t(count) * CHANNELS));
                         });
        return;
    }
    for_each_run(_blocks, _blocks_first_frame, push_pos, frames,
                 [&](const float* samples, qint64 count, qint64 offset) {
                     std::copy_n(samples, count * CHANNELS, out + offset * CHANNELS);
                 });
    _eq.process(_scratch);
    if (_spectrum_visible)
        _spectrum.push(_scratch);
    if (gain != 1.0f) {
        for (float& sample : _scratch)
            sample *= gain;
    }
}

void AudioEngine::_drop_written_blocks(qint64 written_to)
{
    // Only a pause writes again what was written before, and no more than the device held; a
    // seek always restarts decoding.
    while (!_blocks.empty() && _blocks_first_frame + _blocks.front()->frames() <= written_to) {
        _blocks_first_frame += _blocks.front()->frames();
        _blocks.pop_front();
    }
}

double AudioEngine::_replay_gain_factor(qint64 push_pos) const
{
    const bool ahead = _lookahead && push_pos >= _lookahead->first_frame;
    return replay_gain::factor(ahead ? _lookahead->replay_gain : _replay_gain,
                               _replay_gain_options);
}

// A stream that runs dry is restarted by most backends only once its buffer has filled again
// (PulseAudio waits for seconds), so while paused or while a new track or a seek prebuffers the
// device is kept running on a little silence. Little, so that resumed audio queues behind no more
// than SILENCE_FILL_MS of it.
void AudioEngine::_write_silence()
{
    const qint64 target = qint64(_sample_rate) * SILENCE_FILL_MS / 1000;
    const qint64 frames =
        std::min<qint64>(target - _stream->queued_frames(), _stream->write_available());
    if (frames <= 0)
        return;
    _scratch.assign(size_t(frames) * CHANNELS, 0.0f);
    if (_stream->write(_scratch.data(), long(frames)) && _spectrum_visible)
        _spectrum.push(_scratch); // the spectrum's history mirrors the device's
}

void AudioEngine::_drop_device_audio(bool rewind)
{
    if (!_stream)
        return;
    const qint64 held = _stream->queued_frames();
    // A device that cannot restart is opened afresh (or reported when not even that works);
    // what it held is gone either way, so the rewind below still applies.
    if (!_stream->drop())
        _reopen_stream();
    if (_spectrum_visible)
        _spectrum.discard_newest(held);
    if (!rewind)
        return;
    // What the device held may include a little silence written before the track started; the
    // rewind stops at the track's first frame and at the oldest block still kept.
    const qint64 push_pos = _push_pos_frames->load();
    const qint64 floor = std::min(std::max(_track_first_frame(), _blocks_first_frame), push_pos);
    _push_pos_frames->store(std::max(push_pos - held, floor));
}

qint64 AudioEngine::_track_first_frame() const
{
    // A track that began as a look-ahead counts its frames from where it joined the load.
    return std::max<qint64>(-_stream_start_offset_frames, 0);
}

void AudioEngine::_update_spectrum_timer()
{
    if (_spectrum_visible && _stream_active && _state == PlaybackState::Playing) {
        if (!_spectrum_timer->isActive())
            _spectrum_timer->start();
    } else {
        _spectrum_timer->stop();
    }
}

void AudioEngine::_spectrum_tick()
{
    if (_stream)
        emit spectrumUpdated(_spectrum.bars(_stream->queued_frames()));
}

void AudioEngine::set_spectrum_visible(bool visible)
{
    if (visible == _spectrum_visible)
        return;
    _spectrum_visible = visible;
    _update_spectrum_timer();
}

// ---- Position and end of track ---------------------------------------------------------------

qint64 AudioEngine::_position_ms() const
{
    // While playing, what the device still holds has not been heard yet.
    qint64 heard = _push_pos_frames->load();
    if (_stream && _stream_active && _state == PlaybackState::Playing)
        heard = std::max(heard - _stream->queued_frames(), std::min(_track_first_frame(), heard));
    // Frames of a track decoded ahead are not yet the current track's.
    if (_lookahead)
        heard = std::min(heard, _lookahead->first_frame);
    return (_stream_start_offset_frames + heard) * 1000 / _sample_rate;
}

void AudioEngine::_report_position(qint64 ms)
{
    _shown_position_ms = ms;
    emit positionChanged(ms);
}

bool AudioEngine::_source_exhausted() const
{
    return _stream_finished && _push_pos_frames->load() >= _decoded_frames;
}

void AudioEngine::_position_tick()
{
    if (!_stream_active)
        return;
    _report_position(_position_ms());
    if (!_source_exhausted() || _natural_finish_pending)
        return;
    _natural_finish_pending = true;
    const double latency = _stream ? _stream->latency_seconds() : 0.0;
    _drain_timer->start(int(latency * 1000) + DRAIN_MARGIN_MS);
}

void AudioEngine::_drain_elapsed()
{
    _natural_finish_pending = false;
    if (_stream_active && _state == PlaybackState::Playing && _source_exhausted()) {
        _natural_finish = true;
        _advance(+1, false);
    }
}

// ---- Seeking ---------------------------------------------------------------------------------

void AudioEngine::seek(qint64 ms)
{
    _guarded([&] {
        if (!_stream_active || !_current_track)
            return;
        AudioSource source;
        if (_current_track->remote_reopen) {
            ByteReaderPtr reader = _current_track->remote_reopen();
            if (!reader)
                return;
            source = std::move(reader);
        } else if (!_current_track->filepath.isEmpty()) {
            source = _current_track->filepath;
        } else {
            return;
        }
        const qint64 target = std::max<qint64>(ms, 0);
        _abandon_current_playback();
        _stop_position_and_spectrum_timers();
        _reset_load(start_frame(target, _sample_rate));
        _report_position(target);
        _start_decoder(source, target, DecodeRole::Seek);
    });
}

// ---- Abandoning and shutdown -----------------------------------------------------------------

void AudioEngine::_abandon_current_playback()
{
    ++_load_token;
    if (_decode_worker)
        _decode_worker->request_stop();
    _decode_worker.clear();
    _stop_lookahead_worker();
    _lookahead.reset();
    _teardown_playback();
    // What the device still holds of the abandoned audio would delay what comes next.
    _drop_device_audio(false);
}

void AudioEngine::_teardown_playback()
{
    // The push timer stays on unless the engine stops: it keeps the device fed meanwhile.
    _drain_timer->stop();
    _boundary_timer->stop();
    _natural_finish_pending = false;
    _stream_active = false;
    _update_spectrum_timer();
}

void AudioEngine::_stop_position_and_spectrum_timers()
{
    _position_timer->stop();
    _spectrum_timer->stop();
}

void AudioEngine::_stop_all_workers()
{
    for (const QPointer<DecodeWorker>& worker : std::as_const(_live_workers)) {
        if (worker)
            worker->request_stop();
    }
    for (const QPointer<DecodeWorker>& worker : std::as_const(_live_workers)) {
        if (worker)
            worker->wait(WORKER_SHUTDOWN_WAIT_MS);
    }
    _live_workers.clear();
    _decode_worker.clear();
}

void AudioEngine::close_output_device()
{
    // Late blocks of the stopped decoder must not start output again on a closed device.
    ++_load_token;
    _push_timer->stop();
    _boundary_timer->stop();
    _spectrum_timer->stop();
    _stop_lookahead_worker();
    _lookahead.reset();
    if (_decode_worker) {
        _decode_worker->request_stop();
        _decode_worker->wait(WORKER_SHUTDOWN_WAIT_MS);
    }
    _decode_worker.clear();
    _stream_active = false;
    _stream.reset();
}
