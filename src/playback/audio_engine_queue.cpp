// The queue and transport requests of AudioEngine go to its Transport, which decides; this file
// carries out what the transport asks of the engine.
#include "playback/audio_engine.h"

void AudioEngine::play_remote_file(const TrackDetails& details, const ByteReaderPtr& source)
{
    _guarded([&] {
        _transport.reset_failures();
        _load_and_play_from(details, AudioSource(source));
    });
}

void AudioEngine::refresh_details()
{
    _guarded([this] {
        _transport.refresh_details_request();
        if (_lookahead.pending()) {
            // Its file is already open; only what is shown when it is heard can change.
            TrackDetails& ahead = _lookahead.next().details;
            if (const auto fresh = _transport.cached_details(QueueEntry(ahead.id)))
                ahead = *fresh;
        }
    });
}

// ---- What the transport asks -----------------------------------------------------------------

void AudioEngine::play_file(const TrackDetails& details, qint64 start_ms)
{
    _load_and_play_from(details, AudioSource(details.filepath), start_ms);
}

void AudioEngine::abandon_playback()
{
    _abandon_current_playback();
    _stop_position_and_spectrum_timers();
}

void AudioEngine::pause_output()
{
    // Silent at once; what the device held plays again on resume.
    _drop_device_audio(true);
    _report_position(_position_ms());
    _wake_output();
}

void AudioEngine::resume_output()
{
    _wake_output();
    _maybe_start_lookahead();
}

void AudioEngine::state_set(PlaybackState state)
{
    // Playing or paused, the device is fed (with silence while there is nothing to play).
    if (state == PlaybackState::Stopped)
        _push_timer->stop();
    else if (_pump.is_open() && !_push_timer->isActive())
        _push_timer->start(PUSH_INTERVAL_MS);
    _update_spectrum_timer();
}
