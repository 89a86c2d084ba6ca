#include "playback/output_pump.h"

#include "playback/frame_time.h"

#include <algorithm>

namespace {

// Period of the wakes that keep the device on silence.
constexpr int SILENCE_INTERVAL_MS = 20;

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

namespace output_pump {

Refill plan_refill(const RefillInput& in)
{
    Refill refill;
    if (in.decoded_ahead <= 0)
        return refill; // the next block wakes the output
    refill.frames = std::min<qint64>(in.decoded_ahead, std::max(in.reported_free, 0L));
    if (refill.frames == 0 && in.ms_since_write >= STALLED_REPORT_MS) {
        // The device has been playing all this while: it has room for what it played, whatever
        // it says.
        const qint64 played = frame_time::to_frames(
            std::min<qint64>(in.ms_since_write, MAX_FORCED_WRITE_MS), in.sample_rate);
        refill.frames = std::min(in.decoded_ahead, played);
        refill.forced = true;
    }
    if (refill.frames < in.decoded_ahead)
        refill.wake_after_ms = REFILL_INTERVAL_MS;
    return refill;
}

} // namespace output_pump

using namespace output_pump;

OutputPump::OutputPump(Options options, StreamFactory open_stream, Clock clock, BiquadEQ& eq,
                       SpectrumAnalyzer& spectrum)
    : _options(options)
    , _open_stream(std::move(open_stream))
    , _clock(std::move(clock))
    , _eq(eq)
    , _spectrum(spectrum)
{}

qint64 OutputPump::queued_frames() const
{
    if (!_stream)
        return 0;
    const long free = _stream->write_available();
    if (free < 0)
        return 0;
    // The buffer's size is the most room it has ever reported, seen while it was empty.
    _capacity = std::max(_capacity, free);
    return _capacity - free;
}

// ---- Device ----------------------------------------------------------------------------------

OutputPump::OpenResult OutputPump::open(const QString& device)
{
    OpenResult result;
    _device = device;
    _stream.reset();
    _capacity = 0;
    _failed_writes = 0;
    if (!device.isEmpty()) {
        try {
            _stream = _open_stream(device);
        } catch (const AudioOutputError&) {
            result.fell_back = true; // taken by another program, unplugged, or not at our rate
        }
    }
    if (!_stream) {
        try {
            _stream = _open_stream(QString());
        } catch (const AudioOutputError& e) {
            result.error = QString::fromUtf8(e.what());
            return result;
        }
    }
    if (_state == PumpState::Closed)
        _state = PumpState::Finished;
    _last_write_ms = _clock();
    result.ok = true;
    return result;
}

void OutputPump::close()
{
    _stream.reset();
    _state = PumpState::Closed;
}

OutputPump::OpenResult OutputPump::reopen(const QString& device)
{
    const PumpState state = _state;
    const OpenResult result = open(device);
    if (result.ok)
        _state = state == PumpState::Closed ? PumpState::Finished : state;
    return result;
}

// ---- Loads -----------------------------------------------------------------------------------

void OutputPump::start_load()
{
    _heard_marks.clear();
    _blocks.clear();
    _blocks_first_frame = 0;
    _decoded_frames = 0;
    _prebuffered_frames = 0;
    _source_finished = false;
    _push_pos->store(0);
    set_boundary(std::nullopt);
    _state = PumpState::Prebuffering;
}

bool OutputPump::add_block(const AudioBlockPtr& block)
{
    _blocks.push_back(block);
    _decoded_frames += block->frames();
    if (_state == PumpState::Draining)
        _state = PumpState::Streaming; // a track decoded ahead goes on where the last one ends
    if (_state != PumpState::Prebuffering)
        return false;
    _prebuffered_frames += block->frames();
    return _prebuffered_frames >= _options.prebuffer_frames;
}

void OutputPump::set_source_finished(bool finished)
{
    _source_finished = finished;
    if (!finished && _state == PumpState::Draining)
        _state = PumpState::Streaming;
}

void OutputPump::start_streaming()
{
    // What the device holds is silence: the load is heard at once, not behind it.
    if (_stream && queued_frames() > 0)
        drop_device_audio(false);
    _state = PumpState::Streaming;
    // Filled at once, even by a device that reports no room.
    _last_write_ms = _clock() - STALLED_REPORT_MS;
}

void OutputPump::stop_load()
{
    if (_state != PumpState::Closed)
        _state = PumpState::Finished;
}

void OutputPump::truncate(qint64 frame)
{
    while (!_blocks.empty() && _decoded_frames - _blocks.back()->frames() >= frame) {
        _decoded_frames -= _blocks.back()->frames();
        _blocks.pop_back();
    }
    if (_boundary && *_boundary >= frame)
        set_boundary(std::nullopt);
}

// ---- Feeding ---------------------------------------------------------------------------------

OutputPump::Wake OutputPump::pump(bool playing, const GainAt& gain_at)
{
    Wake wake;
    if (!_stream) {
        // Gone and not back yet: tried again while anything is meant to be heard.
        if (_state == PumpState::Closed || _state == PumpState::Finished)
            return wake;
        if (reopen(_device).ok)
            return pump(playing, gain_at);
        wake.next_ms = REOPEN_RETRY_MS;
        return wake;
    }
    const bool feeding = _state == PumpState::Streaming || _state == PumpState::Draining;
    if (!feeding || !playing) {
        // Paused, prebuffering or idle: a device that ran dry would wait to refill its whole
        // buffer before the next sound.
        _write_silence();
        if (!_device_failed(wake))
            wake.next_ms = SILENCE_INTERVAL_MS;
        return wake;
    }
    return _feed(gain_at);
}

OutputPump::Wake OutputPump::_feed(const GainAt& gain_at)
{
    Wake wake;
    const long reported_free = _stream->write_available();
    if (reported_free < 0) {
        ++_failed_writes;
        if (!_device_failed(wake))
            wake.next_ms = REFILL_INTERVAL_MS;
        return wake;
    }
    _capacity = std::max(_capacity, reported_free);
    // What a failing device reports is no guide to what it held: only a look that ends in a
    // write it took (or in nothing to write) is kept for the rewind after a loss.
    const qint64 held = _capacity - reported_free;
    const qint64 push_pos = push_position();
    qint64 ahead = _decoded_frames - push_pos;
    // One write, one gain: the track after the boundary starts with a write of its own.
    if (_boundary && push_pos < *_boundary)
        ahead = std::min(ahead, *_boundary - push_pos);
    const Refill refill = plan_refill({.decoded_ahead = ahead,
                                       .reported_free = reported_free,
                                       .ms_since_write = _clock() - _last_write_ms,
                                       .sample_rate = _options.sample_rate});
    wake.next_ms = refill.wake_after_ms;
    if (refill.frames > 0 && !_write_audio(push_pos, refill.frames, gain_at(push_pos), held, wake))
        return wake;
    _last_queued = held + refill.frames;
    _note_heard(push_pos - held);
    if (exhausted())
        _state = PumpState::Draining;
    return wake;
}

bool OutputPump::_write_audio(qint64 push_pos, qint64 frames, float gain, qint64 held, Wake& wake)
{
    _render(push_pos, frames, gain);
    if (!_stream->write(_scratch.data(), long(frames))) {
        ++_failed_writes;
        if (!_device_failed(wake))
            wake.next_ms = REFILL_INTERVAL_MS; // the same frames are offered again
        return false;
    }
    _failed_writes = 0;
    _last_write_ms = _clock();
    const qint64 written_to = push_pos + frames;
    _push_pos->store(written_to);
    if (_boundary && !_boundary_written && written_to > *_boundary) {
        _boundary_written = true;
        wake.boundary_heard_in_frames = std::max<qint64>(held, 0) + (*_boundary - push_pos);
    }
    // Kept for as long as a lost device may have to be written again.
    _drop_written_blocks(written_to - 2 * _capacity);
    if (_decoded_frames > written_to)
        wake.next_ms = REFILL_INTERVAL_MS;
    return true;
}

void OutputPump::_note_heard(qint64 frame)
{
    const qint64 now = _clock();
    _heard_marks.emplace_back(now, frame);
    while (_heard_marks.size() > 1 && _heard_marks[1].first <= now - LOSS_LOOKBACK_MS)
        _heard_marks.pop_front();
}

bool OutputPump::_device_failed(Wake& wake)
{
    if (_failed_writes < MAX_FAILED_WRITES)
        return false;
    // What the device held is lost with it: it is written again to the device that replaces it,
    // so that nothing of the track is skipped.
    // A sound server that goes away may take writes for a moment before its stream fails, and
    // none of them is heard: playback goes on from what was heard a little before the failure
    // was seen.
    const qint64 push_pos = push_position();
    qint64 heard = push_pos - _last_queued;
    if (!_heard_marks.empty())
        heard = std::min(heard, _heard_marks.front().second);
    const qint64 lowest = std::min(_blocks_first_frame, push_pos);
    _push_pos->store(std::max(heard, lowest));
    _heard_marks.clear();
    if (_spectrum_tap)
        _spectrum.discard_newest(_last_queued);
    if (_state == PumpState::Draining && !exhausted())
        _state = PumpState::Streaming;
    _stream.reset();
    _last_queued = 0;
    _failed_writes = 0;
    wake.device_lost = true;
    wake.next_ms = 0;
    return true;
}

void OutputPump::_write_silence()
{
    const long free = _stream->write_available();
    if (free < 0) {
        ++_failed_writes;
        return;
    }
    _capacity = std::max(_capacity, free);
    _last_queued = 0; // none of the load's audio: paused, or nothing fed yet
    const qint64 target = frame_time::to_frames(SILENCE_FILL_MS, _options.sample_rate);
    // Little, so that the next sound queues behind no more than SILENCE_FILL_MS of it.
    const qint64 frames = std::min<qint64>(target - (_capacity - free), free);
    if (frames <= 0)
        return;
    _scratch.assign(size_t(frames) * CHANNELS, 0.0f);
    if (!_stream->write(_scratch.data(), long(frames))) {
        ++_failed_writes;
        return;
    }
    _failed_writes = 0;
    _last_write_ms = _clock();
    if (_spectrum_tap)
        _spectrum.push(_scratch); // the spectrum's history mirrors the device's
}

void OutputPump::_render(qint64 push_pos, qint64 frames, float gain)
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
        if (_spectrum_tap)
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
    if (_spectrum_tap)
        _spectrum.push(_scratch);
    if (gain != 1.0f) {
        for (float& sample : _scratch)
            sample *= gain;
    }
}

void OutputPump::_drop_written_blocks(qint64 written_to)
{
    // Only a pause or a lost device writes again what was written before, and no more than the
    // device held; a seek always restarts decoding.
    while (!_blocks.empty() && _blocks_first_frame + _blocks.front()->frames() <= written_to) {
        _blocks_first_frame += _blocks.front()->frames();
        _blocks.pop_front();
    }
}

void OutputPump::drop_device_audio(bool rewind, qint64 floor)
{
    if (!_stream)
        return;
    const qint64 held = queued_frames();
    _heard_marks.clear();
    // A device that cannot restart is opened afresh below at the next wake; what it held is
    // gone either way, so the rewind still applies.
    if (!_stream->drop())
        _failed_writes = MAX_FAILED_WRITES;
    if (_spectrum_tap)
        _spectrum.discard_newest(held);
    _last_write_ms = _clock();
    if (!rewind)
        return;
    // The rewind stops at `floor` (the track's first frame) and at the oldest block still kept.
    const qint64 push_pos = push_position();
    const qint64 lowest = std::min(std::max(floor, _blocks_first_frame), push_pos);
    _push_pos->store(std::max(push_pos - held, lowest));
    if (_state == PumpState::Draining && !exhausted())
        _state = PumpState::Streaming;
}

qint64 OutputPump::heard_frames(bool playing) const
{
    const qint64 pushed = push_position();
    return playing ? pushed - queued_frames() : pushed;
}

QList<float> OutputPump::spectrum_bars()
{
    return _spectrum.bars(queued_frames());
}
