/*
 * Passes the desktop's D-Bus calls and property reads on to MprisService, and keeps no playback
 * state of its own. Most state properties are read from the values the service has published, so
 * clients see what it last announced; the position is asked for directly. Transport calls and
 * property writes go straight to the service, while raising and quitting are emitted as its
 * signals for others to act on.
 */
#include "app/mpris/mpris_adaptors.h"

#include "app/mpris/mpris_service.h"
#include "library/media/scanner.h"

#include <QDBusError>
#include <QMimeDatabase>

// The service is also the QObject parent: that attaches the adaptor to the object put on the bus
// and deletes it along with the service. Adaptors must therefore be created with new.
MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service)
    , _service(service)
{}

QStringList MprisRootAdaptor::supported_uri_schemes() const
{
    return {QStringLiteral("file")};
}

// Derived from the extensions the library reads, with the aliases other programs use for them.
QStringList MprisRootAdaptor::supported_mime_types() const
{
    const QMimeDatabase mime_database;
    QStringList types;
    for (const QString& extension : scanner::SUPPORTED_EXTENSIONS) {
        // Matches by name alone, so no such file need exist. The extensions must carry their
        // leading dot: ".mp3" gives "file.mp3", which is found as audio/mpeg.
        const QMimeType type = mime_database.mimeTypeForFile(QStringLiteral("file") + extension,
                                                             QMimeDatabase::MatchExtension);
        // An unknown extension yields the generic application/octet-stream, which would claim
        // files of every kind.
        if (type.isDefault())
            continue;
        types << type.name() << type.aliases();
    }
    // Several extensions can share one type or alias.
    types.removeDuplicates();
    return types;
}

void MprisRootAdaptor::Raise()
{
    emit _service->raiseRequested();
}

void MprisRootAdaptor::Quit()
{
    emit _service->quitRequested();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service)
    , _service(service)
{}

QString MprisPlayerAdaptor::playback_status() const
{
    return _service->published(mpris_service::PLAYBACK_STATUS).toString();
}

QString MprisPlayerAdaptor::loop_status() const
{
    return _service->published(mpris_service::LOOP_STATUS).toString();
}

void MprisPlayerAdaptor::set_loop_status(const QString& status)
{
    _service->set_loop_status(status);
}

bool MprisPlayerAdaptor::shuffle() const
{
    return _flag(mpris_service::SHUFFLE);
}

void MprisPlayerAdaptor::set_shuffle(bool on)
{
    _service->set_shuffle(on);
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return _service->published(mpris_service::METADATA).toMap();
}

double MprisPlayerAdaptor::volume() const
{
    return _service->published(mpris_service::VOLUME).toDouble();
}

void MprisPlayerAdaptor::set_volume(double volume)
{
    _service->set_volume(volume);
}

// Microseconds, as MPRIS requires. The standard sends no change signal for Position, so it is read
// afresh from the service.
qlonglong MprisPlayerAdaptor::position() const
{
    return _service->position_us();
}

bool MprisPlayerAdaptor::can_go_next() const
{
    return _flag(mpris_service::CAN_GO_NEXT);
}

bool MprisPlayerAdaptor::can_go_previous() const
{
    return _flag(mpris_service::CAN_GO_PREVIOUS);
}

bool MprisPlayerAdaptor::can_play() const
{
    return _flag(mpris_service::CAN_PLAY);
}

bool MprisPlayerAdaptor::can_pause() const
{
    return _flag(mpris_service::CAN_PAUSE);
}

bool MprisPlayerAdaptor::can_seek() const
{
    return _flag(mpris_service::CAN_SEEK);
}

void MprisPlayerAdaptor::Next()
{
    _service->next();
}

void MprisPlayerAdaptor::Previous()
{
    _service->previous();
}

void MprisPlayerAdaptor::Pause()
{
    _service->pause();
}

void MprisPlayerAdaptor::PlayPause()
{
    _service->play_pause();
}

void MprisPlayerAdaptor::Stop()
{
    _service->stop();
}

void MprisPlayerAdaptor::Play()
{
    _service->play();
}

// Offset is relative, in microseconds; a negative one seeks backwards.
void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    _service->seek_by(Offset);
}

// The track id goes along with the position, so the service can tell which track the client meant.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    _service->set_position(TrackId.path(), Position);
}

void MprisPlayerAdaptor::OpenUri(const QString& Uri, const QDBusMessage& message)
{
    if (_service->open_uri(Uri))
        return;
    // Must come before the error is sent: it stops QtDBus from adding its own empty success reply
    // to the same call. An accepted URI returned earlier and gets that automatic reply.
    message.setDelayedReply(true);
    _service->send(message.createErrorReply(
        QDBusError::InvalidArgs, QStringLiteral("Only local audio files can be opened")));
}

// A property that has no value yet reads as false.
bool MprisPlayerAdaptor::_flag(const QString& property) const
{
    return _service->published(property).toBool();
}
