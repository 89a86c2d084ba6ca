// The player on the desktop's media-player interface (MPRIS over the session bus), so that media
// keys and the shell's player controls drive it. Follows the engine through its signals on the
// GUI thread, publishes every change of a property, and turns calls from the bus into the
// controller's requests. A desktop without a session bus leaves the player as it is.
#pragma once

#include "core/track_details.h"
#include "playback/playback_modes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class AudioEngine;
class AudioEngineController;
class MprisArtFile;
class MprisPlayerAdaptor;

namespace mpris_service {

inline const QString SERVICE_NAME = QStringLiteral("org.mpris.MediaPlayer2.orvella");
inline const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
inline const QString ROOT_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2");
inline const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Where, in the data folder, the current track's cover is written for the desktop to show.
inline const QString ART_FOLDER_NAME = QStringLiteral("mpris_art");

// The player's properties that change, as the bus names them.
inline const QString PLAYBACK_STATUS = QStringLiteral("PlaybackStatus");
inline const QString METADATA = QStringLiteral("Metadata");
inline const QString VOLUME = QStringLiteral("Volume");
inline const QString SHUFFLE = QStringLiteral("Shuffle");
inline const QString LOOP_STATUS = QStringLiteral("LoopStatus");
inline const QString CAN_GO_NEXT = QStringLiteral("CanGoNext");
inline const QString CAN_GO_PREVIOUS = QStringLiteral("CanGoPrevious");
inline const QString CAN_PLAY = QStringLiteral("CanPlay");
inline const QString CAN_PAUSE = QStringLiteral("CanPause");
inline const QString CAN_SEEK = QStringLiteral("CanSeek");

} // namespace mpris_service

class MprisService : public QObject {
    Q_OBJECT

public:
    // `art_folder` receives the current track's cover picture, one file at a time.
    MprisService(AudioEngine& engine, AudioEngineController& controller, QString art_folder,
                 QObject* parent = nullptr);
    ~MprisService() override;

    // Takes the player's name on `bus` (a per-process name when another player holds it) and
    // exports the interfaces. A failure is written once to stderr and changes nothing else.
    bool register_on(const QDBusConnection& bus);
    // Leaves the bus and lets go of the engine, which is about to end; idempotent.
    void shut_down();
    // The name taken on the bus; empty while not registered.
    QString service_name() const { return _service_name; }

    // ---- Read by the interfaces ----------------------------------------------------------------
    QVariant published(const QString& property) const { return _published.value(property); }
    qint64 position_us() const;

    // ---- Calls from the bus --------------------------------------------------------------------
    void play_pause();
    void play();
    void pause();
    void stop();
    void next();
    void previous();
    void seek_by(qint64 offset_us);
    void set_position(const QString& track_id, qint64 position_us);
    void set_volume(double volume);
    void set_shuffle(bool on);
    void set_loop_status(const QString& status);
    // Whether the URI names a local audio file, which then goes to the queue.
    bool open_uri(const QString& uri);
    // A reply the interfaces make themselves (an error, say) on the bus the service is on.
    void send(const QDBusMessage& message);

signals:
    void raiseRequested();
    void quitRequested();
    void openFilesRequested(const QStringList& paths);

private:
    void _on_track_changed(const OptionalTrackDetails& track);
    void _on_state_changed(PlaybackState state);
    void _on_duration_changed(qint64 ms);
    void _on_queue_changed();
    void _publish();
    QVariantMap _player_properties() const;
    std::optional<qint64> _length_ms() const;
    // Runs `step` on this thread once the engine has taken every request sent before it.
    void _after_engine(std::function<void()> step);
    void _report_seek_if_same_track(quint64 track_serial);

    struct ReplyBox;

    AudioEngine* _engine;
    AudioEngineController& _controller;
    std::unique_ptr<MprisArtFile> _art;
    std::shared_ptr<ReplyBox> _reply_box;
    MprisPlayerAdaptor* _player_adaptor = nullptr;
    QDBusConnection _bus{QString()};
    QString _service_name;

    OptionalTrackDetails _track;
    quint64 _track_serial = 0;
    QString _art_url;
    std::optional<qint64> _duration_ms;
    qint64 _position_ms = 0;
    PlaybackState _state = PlaybackState::Stopped;
    qsizetype _queue_length = 0;
    QVariantMap _published;
};
