/*
 * Keeps a copy of the engine's track, state, duration, position and queue length, and turns it
 * into the property map the bus sees. Engine signals feed the copy, and _publish() compares the
 * new map with the last one and sends the difference. Calls from the bus go the other way, as
 * signals on the controller. Volume, mute, shuffle and repeat are read back after a round trip
 * through the engine's thread. After shut_down() the engine pointer is null, which _publish()
 * checks first.
 */
#include "app/mpris/mpris_service.h"

#include "app/mpris/mpris_adaptors.h"
#include "app/mpris/mpris_art_file.h"
#include "app/mpris/mpris_metadata.h"
#include "library/media/scanner.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutex>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

const QString PROPERTIES_INTERFACE = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PROPERTIES_CHANGED = QStringLiteral("PropertiesChanged");

QString per_process_name()
{
    return mpris_service::SERVICE_NAME + QStringLiteral(".instance") +
           QString::number(QCoreApplication::applicationPid());
}

bool same_track(const OptionalTrackDetails& a, const OptionalTrackDetails& b)
{
    // Two absent tracks count as the same, an absent and a present one do not.
    if (!a || !b)
        return !a && !b;
    // Titles and other tags are left out, so a track whose tags were edited is still the same
    // track.
    return a->id == b->id && a->is_remote == b->is_remote && a->peer_uuid == b->peer_uuid &&
           a->filepath == b->filepath;
}

} // namespace

// The audio thread's way back to the service: cleared under the lock when the service goes, so
// that a reply already on its way is never posted to an object that no longer exists.
struct MprisService::ReplyBox {
    // Guards `service`. Steps queued on the engine share ownership of the box, so the lock is
    // still there when they run after the service has gone.
    QMutex lock;
    MprisService* service = nullptr;
};

MprisService::MprisService(AudioEngine& engine, AudioEngineController& controller,
                           QString art_folder, QObject* parent)
    : QObject(parent)
    , _engine(&engine)
    , _controller(controller)
    , _art(std::make_unique<MprisArtFile>(std::move(art_folder)))
    , _reply_box(std::make_shared<ReplyBox>())
{
    _reply_box->service = this;
    // Both adaptors are children of this object, which is how ExportAdaptors finds them in
    // register_on().
    new MprisRootAdaptor(this);
    _player_adaptor = new MprisPlayerAdaptor(this);

    connect(_engine, &AudioEngine::trackChanged, this, &MprisService::_on_track_changed);
    connect(_engine, &AudioEngine::stateChanged, this, &MprisService::_on_state_changed);
    connect(_engine, &AudioEngine::durationChanged, this, &MprisService::_on_duration_changed);
    connect(_engine, &AudioEngine::queueChanged, this, &MprisService::_on_queue_changed);
    // Read when asked for; the desktop extrapolates between Seeked signals.
    connect(_engine, &AudioEngine::positionChanged, this, [this](qint64 ms) { _position_ms = ms; });

    // Settings the engine takes without a signal of its own: read back once it has them, from
    // whichever control asked.
    const auto publish_after_engine = [this] { _after_engine([this] { _publish(); }); };
    connect(&_controller, &AudioEngineController::setVolumeRequested, this, publish_after_engine);
    connect(&_controller, &AudioEngineController::setMutedRequested, this, publish_after_engine);
    connect(&_controller, &AudioEngineController::setShuffleRequested, this, publish_after_engine);
    connect(&_controller, &AudioEngineController::setRepeatModeRequested, this,
            publish_after_engine);
    // Any jump within a track (the player bar, the keyboard, the bus, or previous restarting the
    // track) is reported once the engine has moved.
    const auto report_seek = [this] {
        // The serial is taken when the request is made, not when the step runs, so a track change
        // in between can be noticed.
        _after_engine([this, serial = _track_serial] { _report_seek_if_same_track(serial); });
    };
    connect(&_controller, &AudioEngineController::seekRequested, this, report_seek);
    connect(&_controller, &AudioEngineController::previousRequested, this, report_seek);

    // Fills the queue length and the first property map, so published() has values before
    // registration.
    _on_queue_changed();
}

MprisService::~MprisService()
{
    shut_down();
}

bool MprisService::register_on(const QDBusConnection& bus)
{
    // A second call keeps the first bus and name, even when it is given another bus.
    if (!_service_name.isEmpty())
        return true;
    if (!bus.isConnected()) {
        std::fprintf(stderr, "Media keys unavailable: no session bus (%s)\n",
                     qPrintable(bus.lastError().message()));
        return false;
    }
    _bus = bus;
    // The object is exported before the name is taken, so a client that reacts to the name finds
    // the interfaces in place.
    if (!_bus.registerObject(mpris_service::OBJECT_PATH, this, QDBusConnection::ExportAdaptors)) {
        std::fprintf(stderr, "Media keys unavailable: %s\n",
                     qPrintable(_bus.lastError().message()));
        return false;
    }
    // Another player of this user may already hold the plain name (a second data folder, say).
    for (const QString& name : {mpris_service::SERVICE_NAME, per_process_name()}) {
        if (_bus.registerService(name)) {
            _service_name = name;
            return true;
        }
    }
    std::fprintf(stderr, "Media keys unavailable: %s\n", qPrintable(_bus.lastError().message()));
    // Neither name could be had, so the object exported above is withdrawn again.
    _bus.unregisterObject(mpris_service::OBJECT_PATH);
    return false;
}

void MprisService::shut_down()
{
    {
        // Cut off first: a step running on the engine's thread either posts before this lock is
        // taken or finds null afterwards.
        QMutexLocker locker(&_reply_box->lock);
        _reply_box->service = nullptr;
    }
    // An empty name means there is nothing to withdraw, either because registration never
    // succeeded or because this ran before.
    if (!_service_name.isEmpty()) {
        _bus.unregisterService(_service_name);
        _bus.unregisterObject(mpris_service::OBJECT_PATH);
        _service_name.clear();
    }
    if (_engine) {
        disconnect(_engine, nullptr, this, nullptr);
        disconnect(&_controller, nullptr, this, nullptr);
        _engine = nullptr;
    }
    _art->clear();
}

qint64 MprisService::position_us() const
{
    return _track ? _position_ms * mpris_metadata::MICROSECONDS_PER_MS : 0;
}

// ---- Calls from the bus ------------------------------------------------------------------------

void MprisService::play_pause()
{
    emit _controller.toggleRequested();
}

void MprisService::play()
{
    emit _controller.playRequested();
}

void MprisService::pause()
{
    emit _controller.pauseRequested();
}

void MprisService::stop()
{
    emit _controller.stopRequested();
}

void MprisService::next()
{
    emit _controller.nextRequested();
}

void MprisService::previous()
{
    emit _controller.previousRequested();
}

// A jump past the end moves on to the next track, as a seek bar dragged to its end would.
void MprisService::seek_by(qint64 offset_us)
{
    if (!_track)
        return;
    // Going back stops at the start: at 10000 ms an offset of -15000000 µs gives -5000, raised to
    // 0.
    const qint64 target_ms =
        std::max<qint64>(0, _position_ms + offset_us / mpris_metadata::MICROSECONDS_PER_MS);
    const std::optional<qint64> length = _length_ms();
    // At 195000 ms of a 200000 ms track, +10 s gives 205000 and skips to the next track; a target
    // of exactly 200000 is still a seek. With no known length the target is passed on unchecked.
    if (length && target_ms > *length) {
        next();
        return;
    }
    emit _controller.seekRequested(target_ms);
}

// Ignored unless it names the current track, so that a late call meant for the track before
// does not move this one.
void MprisService::set_position(const QString& track_id, qint64 position_us)
{
    if (!_track || track_id != mpris_metadata::track_id_path(*_track) || position_us < 0)
        return;
    const qint64 target_ms = position_us / mpris_metadata::MICROSECONDS_PER_MS;
    const std::optional<qint64> length = _length_ms();
    // Unlike seek_by(), a target past the end is dropped and does not skip to the next track.
    if (length && target_ms > *length)
        return;
    emit _controller.seekRequested(target_ms);
}

void MprisService::set_volume(double volume)
{
    // std::clamp would let NaN through, so values that are not finite are dropped before it. Of
    // the rest, 1.7 becomes 1.0 and -0.2 becomes 0.0.
    if (!std::isfinite(volume))
        return;
    emit _controller.setVolumeRequested(std::clamp(volume, 0.0, 1.0));
}

void MprisService::set_shuffle(bool on)
{
    emit _controller.setShuffleRequested(on);
}

void MprisService::set_loop_status(const QString& status)
{
    // An unknown text is ignored and leaves the repeat mode alone.
    if (const std::optional<RepeatMode> mode = mpris_metadata::repeat_mode_from_loop_status(status))
        emit _controller.setRepeatModeRequested(*mode);
}

bool MprisService::open_uri(const QString& uri)
{
    const QUrl url(uri);
    // Judged by scheme and file extension alone; the file is not opened here, so true means only
    // that the path was handed on.
    if (!url.isLocalFile() || !scanner::has_supported_extension(url.fileName()))
        return false;
    emit openFilesRequested({url.toLocalFile()});
    return true;
}

void MprisService::send(const QDBusMessage& message)
{
    _bus.send(message);
}

// ---- Following the engine ----------------------------------------------------------------------

void MprisService::_on_track_changed(const OptionalTrackDetails& track)
{
    // The same track may be announced again with new details. Position, duration and cover then
    // stay, and only the details are replaced and published.
    if (!same_track(track, _track)) {
        ++_track_serial;
        _position_ms = 0;
        // The previous track's decoder length must not carry over; until durationChanged arrives,
        // the stored duration is used.
        _duration_ms.reset();
        _art_url = track ? _art->art_url_for(*track) : QString();
        // art_url_for() removes the old picture itself, but with no track it is not called, so the
        // file is removed here.
        if (!track)
            _art->clear();
    }
    _track = track;
    _publish();
}

void MprisService::_on_state_changed(PlaybackState state)
{
    _state = state;
    _publish();
}

void MprisService::_on_duration_changed(qint64 ms)
{
    _duration_ms = ms;
    _publish();
}

void MprisService::_on_queue_changed()
{
    // Can run after shut_down(), when the last known length is kept.
    if (_engine)
        _queue_length = _engine->get_queue_entries().entries.size();
    _publish();
}

void MprisService::_publish()
{
    if (!_engine)
        return;
    const QVariantMap now = _player_properties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A key not published before compares against an invalid QVariant, so the first run
        // reports the whole map as changed.
        if (_published.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    // Stored even while unregistered, because published() answers from this map.
    _published = now;
    if (changed.isEmpty() || _service_name.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(mpris_service::OBJECT_PATH,
                                                     PROPERTIES_INTERFACE, PROPERTIES_CHANGED);
    // The empty list is the signal's third argument, the names of properties invalidated without a
    // new value; here each change carries its value.
    signal << mpris_service::PLAYER_INTERFACE << changed << QStringList();
    _bus.send(signal);
}

QVariantMap MprisService::_player_properties() const
{
    const bool has_queue = _queue_length > 0;
    const bool has_track = _track.has_value();
    // Muting is shown as volume 0, since the interface has no property of its own for it.
    const double volume = _engine->is_muted() ? 0.0 : _engine->get_volume();
    return {
        {mpris_service::PLAYBACK_STATUS, mpris_metadata::playback_status(_state)},
        {mpris_service::METADATA, mpris_metadata::metadata({.track = has_track ? &*_track : nullptr,
                                                            .duration_ms = _duration_ms,
                                                            .art_url = _art_url})},
        {mpris_service::VOLUME, volume},
        {mpris_service::SHUFFLE, _engine->is_shuffle()},
        {mpris_service::LOOP_STATUS, mpris_metadata::loop_status(_engine->get_repeat_mode())},
        {mpris_service::CAN_GO_NEXT, has_queue},
        {mpris_service::CAN_GO_PREVIOUS, has_queue},
        {mpris_service::CAN_PLAY, has_queue || has_track},
        {mpris_service::CAN_PAUSE, has_queue || has_track},
        {mpris_service::CAN_SEEK, has_track},
    };
}

std::optional<qint64> MprisService::_length_ms() const
{
    if (!_track)
        return std::nullopt;
    return mpris_metadata::track_length_ms(*_track, _duration_ms);
}

// Requests reach the engine queued and in order, so a call queued behind them on the audio
// thread runs once they are all done; from there it is posted back here.
void MprisService::_after_engine(std::function<void()> step)
{
    // The step is dropped once the engine has been let go.
    if (!_engine)
        return;
    QMetaObject::invokeMethod(
        _engine,
        [box = _reply_box, step = std::move(step)] {
            // The lock is held while posting, so the service cannot finish shutting down between
            // the check and the call. The step itself runs later on the service's thread, outside
            // the lock.
            QMutexLocker locker(&box->lock);
            if (box->service)
                QMetaObject::invokeMethod(box->service, step, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void MprisService::_report_seek_if_same_track(quint64 track_serial)
{
    // If the serial has moved from 4 to 5 meanwhile, the jump belonged to the earlier track and is
    // not reported.
    if (track_serial == _track_serial && _track)
        emit _player_adaptor->Seeked(position_us());
}
