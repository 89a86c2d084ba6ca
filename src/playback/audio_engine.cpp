// Construction, the thread-safe getters, the stored settings (volume, equaliser, output) and the
// saved queue of AudioEngine. Decoding and output are in audio_engine_output.cpp, the queue and
// transport requests in audio_engine_queue.cpp, gapless transitions in audio_engine_gapless.cpp.
#include "playback/audio_engine.h"

#include "core/settings.h"

namespace audio_engine {

int sample_rate()
{
    return audio_output::resolved_output().sample_rate;
}

qint64 prebuffer_frames()
{
    // Multiplying first keeps the result exact: 44100 Hz gives 44100 * 500 / 1000 = 22050 frames,
    // where dividing first would give 22000. The qint64 keeps the product from overflowing an int.
    return qint64(sample_rate()) * PREBUFFER_MS / 1000;
}

void register_meta_types()
{
    qRegisterMetaType<QueueEntry>();
    qRegisterMetaType<QList<QueueEntry>>();
    qRegisterMetaType<RemoteDetailsMap>();
    qRegisterMetaType<TrackDetails>();
    qRegisterMetaType<OptionalTrackDetails>();
    qRegisterMetaType<ByteReaderPtr>();
    qRegisterMetaType<AudioBlockPtr>();
    qRegisterMetaType<ReplayGainTags>();
    qRegisterMetaType<QList<double>>();
    qRegisterMetaType<QList<float>>();
}

} // namespace audio_engine

AudioEngine::AudioEngine(QObject* parent)
    : QObject(parent)
    , _sample_rate(audio_engine::sample_rate())
    , _output_devices(audio_output::output_device_names())
    , _push_timer(new QTimer(this))
    , _position_timer(new QTimer(this))
    , _drain_timer(new QTimer(this))
    , _boundary_timer(new QTimer(this))
    , _spectrum_timer(new QTimer(this))
    , _eq(CHANNELS, _sample_rate)
    // A second of history covers whatever the device holds.
    , _spectrum(_sample_rate, _sample_rate)
    , _pump(
          {.sample_rate = _sample_rate, .prebuffer_frames = audio_engine::prebuffer_frames()},
          [](const QString& device) {
              return audio_output::open_stream(device, CHANNELS,
                                               audio_output::OUTPUT_LATENCY_SECONDS);
          },
          [this] { return _clock.elapsed(); }, _eq, _spectrum)
    , _decoders(
          *this, *this, [this](quint64 serial) { return _lookahead.is_pending(serial); },
          _sample_rate, _pump.push_counter())
    , _transport(*this, _store_writer, this)
    , _store_writer([this](const QString& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit errorOccurred(message); }, Qt::QueuedConnection);
    })
{
    audio_engine::register_meta_types();
    _clock.start();
    _push_timer->setSingleShot(true);
    // A coarse timer may fire late by a twentieth of its interval.
    _push_timer->setTimerType(Qt::PreciseTimer);
    _position_timer->setInterval(POSITION_INTERVAL_MS);
    _drain_timer->setSingleShot(true);
    _boundary_timer->setSingleShot(true);
    _spectrum_timer->setInterval(SPECTRUM_INTERVAL_MS);
    connect(_spectrum_timer, &QTimer::timeout, this, [this] {
        if (_pump.is_open())
            emit spectrumUpdated(_pump.spectrum_bars());
    });
    connect(_push_timer, &QTimer::timeout, this, [this] { _guarded([this] { _push_tick(); }); });
    connect(_position_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _position_tick(); }); });
    connect(_drain_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _drain_elapsed(); }); });
    connect(_boundary_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _complete_lookahead(); }); });
    // The transport speaks through the engine's signals.
    connect(&_transport, &Transport::trackChanged, this, &AudioEngine::trackChanged);
    connect(&_transport, &Transport::stateChanged, this, &AudioEngine::stateChanged);
    connect(&_transport, &Transport::queueChanged, this, &AudioEngine::queueChanged);
    connect(&_transport, &Transport::queuedTracksChanged, this, &AudioEngine::queuedTracksChanged);
    connect(&_transport, &Transport::errorOccurred, this, &AudioEngine::errorOccurred);
    connect(&_transport, &Transport::entryFailed, this, &AudioEngine::entryFailed);
    connect(&_transport, &Transport::remoteTrackNeeded, this, &AudioEngine::remoteTrackNeeded);
    connect(&_transport, &Transport::positionShown, this, &AudioEngine::positionChanged);
    connect(&_transport, &Transport::durationChanged, this, &AudioEngine::durationChanged);

    // Read here, on the GUI thread, so that no track start on the audio thread reads the store.
    _transport.load_volume(database::read_setting(settings::VOLUME));
    _replay_gain_options = replay_gain::read_options();
    _output_device = database::read_setting(settings::OUTPUT_DEVICE);
    _gapless->store(database::read_setting(settings::GAPLESS));
    if (const auto gains = database::read_setting(settings::EQ_GAINS))
        _eq.set_gains(*gains);
}

AudioEngine::~AudioEngine()
{
    _push_timer->stop();
    _position_timer->stop();
    _drain_timer->stop();
    _boundary_timer->stop();
    _spectrum_timer->stop();
    _pump.close();
}

// ---- Equaliser and output settings ---------------------------------------------------------

void AudioEngine::set_eq_gains(const QList<double>& gains_db)
{
    _eq.set_gains(gains_db);
    _store_writer.post([text = settings::NumberList::text(gains_db)] {
        database::set_setting(settings::EQ_GAINS.key, text);
    });
}

void AudioEngine::apply_output_settings()
{
    _guarded([this] {
        _replay_gain_options = replay_gain::read_options();
        _gapless->store(database::read_setting(settings::GAPLESS));
        const QString device = database::read_setting(settings::OUTPUT_DEVICE);
        if (device == _output_device)
            return;
        _output_device = device;
        if (!_pump.is_open())
            return; // the next output start opens the chosen device
        // What the old device held of the track is written again to the new one, so the switch
        // is heard at once with nothing lost or repeated.
        _drop_device_audio(_stream_active && _state() == PlaybackState::Playing);
        if (_open_stream() && _state() != PlaybackState::Stopped)
            _wake_output();
    });
}
