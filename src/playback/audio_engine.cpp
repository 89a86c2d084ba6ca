// Construction, the thread-safe getters, the stored settings (volume, equaliser) and the saved
// queue of AudioEngine. Decoding and output are in audio_engine_output.cpp, the queue and
// transport in audio_engine_queue.cpp.
#include "playback/audio_engine.h"

#include "core/settings.h"
#include "core/track_fields.h"
#include "library/store/database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <algorithm>

namespace {

const QString LIST_SEPARATOR = QStringLiteral(",");

using settings::shortest_decimal;

// Like shortest_decimal, but always with a decimal part: "1.0", "0.75".
QString volume_text(double volume)
{
    QString text = shortest_decimal(volume);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// JSON text with every non-ASCII character written as a \uXXXX escape.
QString ascii_json(const QJsonObject& object)
{
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString escaped;
    escaped.reserve(json.size());
    for (const QChar c : json) {
        if (c.unicode() < 0x80)
            escaped += c;
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

QString remote_details_key(const RemoteTrackKey& key)
{
    return key.peer_uuid + QLatin1Char(':') + QString::number(key.track_id);
}

// What the saved queue keeps of a remote entry, so that it shows at once after a restart.
const QList<QStringView> PERSISTED_REMOTE_FIELDS = {
    u"title", u"artist",   u"album",    u"track_number", u"disc_number", u"year",
    u"genre", u"duration", u"filename", u"filetype",     u"filesize"};

TrackDetails restored_remote_details(const RemoteTrackKey& key, const QJsonObject& saved)
{
    TrackDetails details;
    details.id = key.track_id;
    details.is_remote = true;
    details.peer_uuid = key.peer_uuid;
    track_fields::from_json(details, saved, PERSISTED_REMOTE_FIELDS);
    details.is_favourite = database::get_remote_favourite(key.peer_uuid, key.track_id) ? 1 : 0;
    return details;
}

} // namespace

namespace audio_engine {

int sample_rate()
{
    return audio_output::resolved_output().sample_rate;
}

qint64 prebuffer_frames()
{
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
              return audio_output::open_stream(device, CHANNELS, OUTPUT_LATENCY_SECONDS);
          },
          [this] { return _clock.elapsed(); }, _eq, _spectrum)
    , _store_writer([this](const QString& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit errorOccurred(message); }, Qt::QueuedConnection);
    })
{
    audio_engine::register_meta_types();
    _clock.start();
    _push_timer->setSingleShot(true);
    // A coarse timer may fire late by a twentieth of its interval, which the device's low-water
    // mark is not meant to absorb.
    _push_timer->setTimerType(Qt::PreciseTimer);
    _position_timer->setInterval(POSITION_INTERVAL_MS);
    _drain_timer->setSingleShot(true);
    _boundary_timer->setSingleShot(true);
    _spectrum_timer->setInterval(SPECTRUM_INTERVAL_MS);
    connect(_spectrum_timer, &QTimer::timeout, this, [this] { _spectrum_tick(); });
    connect(_push_timer, &QTimer::timeout, this, [this] { _guarded([this] { _push_tick(); }); });
    connect(_position_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _position_tick(); }); });
    connect(_drain_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _drain_elapsed(); }); });
    connect(_boundary_timer, &QTimer::timeout, this,
            [this] { _guarded([this] { _complete_lookahead(); }); });

    _volume = database::read_setting(settings::VOLUME);
    _replay_gain_options = replay_gain::read_options();
    _output_device = database::read_setting(settings::OUTPUT_DEVICE);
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
    ++_load_token;
    _stop_all_workers();
    _pump.close();
}

// ---- Getters ---------------------------------------------------------------------------------

QueueSnapshot AudioEngine::get_queue_entries() const
{
    const QMutexLocker locker(&_state_lock);
    return {_queue.entries(), _queue.current_position()};
}

std::optional<TrackDetails> AudioEngine::get_cached_details(const QueueEntry& entry) const
{
    const QMutexLocker locker(&_state_lock);
    const auto it = _track_details_cache.constFind(entry);
    if (it == _track_details_cache.cend())
        return std::nullopt;
    return *it;
}

QHash<qint64, database::TitleAndArtist>
AudioEngine::get_cached_titles_and_artists(const QList<qint64>& track_ids) const
{
    QHash<qint64, database::TitleAndArtist> found;
    const QMutexLocker locker(&_state_lock);
    for (const qint64 id : track_ids) {
        const auto it = _track_details_cache.constFind(QueueEntry(id));
        if (it != _track_details_cache.cend())
            found.insert(id, {it->title, it->artist});
    }
    return found;
}

bool AudioEngine::is_shuffle() const
{
    const QMutexLocker locker(&_state_lock);
    return _queue.is_shuffle();
}

RepeatMode AudioEngine::get_repeat_mode() const
{
    const QMutexLocker locker(&_state_lock);
    return _queue.repeat_mode();
}

double AudioEngine::get_volume() const
{
    const QMutexLocker locker(&_state_lock);
    return _volume;
}

bool AudioEngine::is_muted() const
{
    const QMutexLocker locker(&_state_lock);
    return _muted;
}

QList<double> AudioEngine::get_eq_gains() const
{
    return _eq.get_gains();
}

// ---- Volume, mute, equaliser -----------------------------------------------------------------

void AudioEngine::set_volume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 1.0);
    {
        const QMutexLocker locker(&_state_lock);
        _volume = clamped;
        _muted = false;
    }
    _store_writer.post(
        [text = volume_text(clamped)] { database::set_setting(settings::VOLUME.key, text); });
}

void AudioEngine::set_muted(bool muted)
{
    const QMutexLocker locker(&_state_lock);
    _muted = muted;
}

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
        const QString device = database::read_setting(settings::OUTPUT_DEVICE);
        if (device == _output_device)
            return;
        _output_device = device;
        if (!_pump.is_open())
            return; // the next output start opens the chosen device
        // What the old device held of the track is written again to the new one, so the switch
        // is heard at once with nothing lost or repeated.
        _drop_device_audio(_stream_active && _state == PlaybackState::Playing);
        _reopen_stream();
    });
}

// ---- Saved queue -----------------------------------------------------------------------------

void AudioEngine::save_state()
{
    QStringList entry_texts;
    int position = 0;
    bool shuffle = false;
    RepeatMode repeat_mode = RepeatMode::Off;
    QJsonObject remote_details;
    {
        const QMutexLocker locker(&_state_lock);
        for (const QueueEntry& entry : _queue.entries()) {
            entry_texts.append(entry.to_text());
            const auto cached = _track_details_cache.constFind(entry);
            if (entry.is_remote() && cached != _track_details_cache.cend())
                remote_details.insert(remote_details_key(entry.remote_key()),
                                      track_fields::to_json(*cached, PERSISTED_REMOTE_FIELDS));
        }
        position = _queue.is_empty() ? 0 : _queue.current_position();
        shuffle = _queue.is_shuffle();
        repeat_mode = _queue.repeat_mode();
    }
    database::set_setting(settings::QUEUE_TRACK_IDS.key, entry_texts.join(LIST_SEPARATOR));
    database::set_setting(settings::QUEUE_CURRENT_POS.key, QString::number(position));
    database::set_setting(settings::SHUFFLE.key, settings::Flag::text(shuffle));
    database::set_setting(settings::REPEAT_MODE.key, playback_modes::repeat_mode_text(repeat_mode));
    database::set_setting(settings::QUEUE_REMOTE_DETAILS.key, ascii_json(remote_details));
    database::set_setting(settings::QUEUE_TRACK_POSITION_MS.key,
                          QString::number(_shown_position_ms.load()));
}

void AudioEngine::_restore_position(const QueueEntry& entry, const TrackDetails& details)
{
    // A device's track is fetched anew when played; it starts from its beginning.
    if (entry.is_remote())
        return;
    const auto resume_ms = qint64(database::read_setting(settings::QUEUE_TRACK_POSITION_MS));
    const std::optional<qint64> duration_ms =
        details.duration ? std::optional(qint64(*details.duration * 1000)) : std::nullopt;
    if (resume_ms <= 0 || (duration_ms && resume_ms >= *duration_ms))
        return;
    _resume = {entry, resume_ms};
    if (duration_ms)
        emit durationChanged(*duration_ms);
    _report_position(resume_ms);
}

void AudioEngine::restore_state()
{
    _guarded([this] {
        const QString entries_text = database::read_setting(settings::QUEUE_TRACK_IDS);
        if (entries_text.isEmpty())
            return;
        QList<QueueEntry> entries;
        for (const QString& item : entries_text.split(LIST_SEPARATOR, Qt::SkipEmptyParts)) {
            const auto entry = QueueEntry::from_text(item);
            if (!entry)
                return;
            entries.append(*entry);
        }
        if (entries.isEmpty())
            return;
        bool ok = false;
        const qint64 saved_pos =
            database::read_setting(settings::QUEUE_CURRENT_POS).trimmed().toLongLong(&ok);
        if (!ok)
            return;
        const int position = int(std::clamp<qint64>(saved_pos, 0, entries.size() - 1));

        const QJsonObject saved_remote =
            QJsonDocument::fromJson(database::read_setting(settings::QUEUE_REMOTE_DETAILS).toUtf8())
                .object();
        RemoteDetailsMap remote_details;
        for (const QueueEntry& entry : std::as_const(entries)) {
            if (!entry.is_remote())
                continue;
            const QJsonObject saved =
                saved_remote.value(remote_details_key(entry.remote_key())).toObject();
            if (!saved.isEmpty())
                remote_details.insert(entry, restored_remote_details(entry.remote_key(), saved));
        }
        const QHash<QueueEntry, TrackDetails> cache = _details_of(entries, {}, remote_details);
        const bool shuffle = database::read_setting(settings::SHUFFLE);
        const RepeatMode repeat_mode =
            playback_modes::repeat_mode_from_text(database::read_setting(settings::REPEAT_MODE));

        {
            const QMutexLocker locker(&_state_lock);
            _queue.set(entries, position);
            _queue.set_shuffle(shuffle);
            _queue.set_repeat_mode(repeat_mode);
            _track_details_cache = cache;
        }
        // The queue first, so that the current track is announced into a queue that holds it.
        emit queueChanged();
        const auto current = cache.constFind(entries[position]);
        if (current != cache.cend()) {
            emit trackChanged(*current);
            _restore_position(entries[position], *current);
        }
    });
}
