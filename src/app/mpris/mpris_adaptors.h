// The two interfaces the desktop talks to, as thin adaptors over MprisService: the player
// application (org.mpris.MediaPlayer2) and its transport (org.mpris.MediaPlayer2.Player). Method
// and property names are the bus's own.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

class MprisService;

namespace mpris_adaptors {

inline const QString IDENTITY = QStringLiteral("Orvella Music Library");
// By the MPRIS standard this is the name of the installed .desktop file without its suffix; the
// two must be changed together, or desktops cannot find the program's icon and launcher.
inline const QString DESKTOP_ENTRY = QStringLiteral("app.orvella.OrvellaMusicLibrary");

} // namespace mpris_adaptors

// Describes the program itself. Its properties are fixed or derived from constants, so no change
// notices are needed for them.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ can_quit)
    Q_PROPERTY(bool CanRaise READ can_raise)
    Q_PROPERTY(bool HasTrackList READ has_track_list)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported_uri_schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported_mime_types)

public:
    explicit MprisRootAdaptor(MprisService* service);

    // Clients use this and can_raise to decide whether to offer Quit and Raise, so each must stay
    // true as long as its slot works.
    bool can_quit() const { return true; }
    bool can_raise() const { return true; }
    // False tells clients not to look for the optional TrackList interface.
    bool has_track_list() const { return false; }
    QString identity() const { return mpris_adaptors::IDENTITY; }
    QString desktop_entry() const { return mpris_adaptors::DESKTOP_ENTRY; }
    QStringList supported_uri_schemes() const;
    QStringList supported_mime_types() const;

public slots:
    void Raise();
    void Quit();

private:
    // Not owned; the service is this adaptor's parent and so outlives it.
    MprisService* _service;
};

// Carries the transport and its state. MinimumRate and MaximumRate read the same getter as Rate,
// so all three are 1.0 and clients see that speed cannot be changed. Properties with a WRITE
// method can be set from the bus; the others are read-only there.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(QString LoopStatus READ loop_status WRITE set_loop_status)
    Q_PROPERTY(double Rate READ rate WRITE set_rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE set_shuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ can_go_next)
    Q_PROPERTY(bool CanGoPrevious READ can_go_previous)
    Q_PROPERTY(bool CanPlay READ can_play)
    Q_PROPERTY(bool CanPause READ can_pause)
    Q_PROPERTY(bool CanSeek READ can_seek)
    Q_PROPERTY(bool CanControl READ can_control)

public:
    explicit MprisPlayerAdaptor(MprisService* service);

    QString playback_status() const;
    QString loop_status() const;
    void set_loop_status(const QString& status);
    // Only normal speed is offered; other rates are ignored.
    double rate() const { return 1.0; }
    void set_rate(double) {}
    bool shuffle() const;
    void set_shuffle(bool on);
    QVariantMap metadata() const;
    double volume() const;
    void set_volume(double volume);
    // In microseconds, like the values taken by Seek and SetPosition.
    qlonglong position() const;
    bool can_go_next() const;
    bool can_go_previous() const;
    bool can_play() const;
    bool can_pause() const;
    bool can_seek() const;
    // Fixed at true; by the standard, false would tell clients that the player cannot be
    // controlled at all, whatever the other Can properties say.
    bool can_control() const { return true; }

public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    // Moves by an offset from the current position, whereas SetPosition takes an absolute one.
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    // The message is QtDBus's own trailing argument, not part of the call's signature.
    void OpenUri(const QString& Uri, const QDBusMessage& message);

signals:
    // QtDBus relays an adaptor's signals to the bus. Clients work out the position from the
    // elapsed time, so they need this signal with the new position after a jump.
    void Seeked(qlonglong Position);

private:
    // Reads a published value as a boolean; shared by Shuffle and the Can properties that vary.
    bool _flag(const QString& property) const;

    MprisService* _service;
};
