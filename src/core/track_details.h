// The track details record: one track as the engine, the player controls, the dialogs and the
// remote host hand it around. Every column of `tracks` plus the artist and album names; a
// track of a paired peer carries the remote extras as well.
#pragma once

#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ByteReader;

struct TrackDetails {
    qint64 id = 0;
    QString filepath;
    QString filename;
    std::optional<qint64> artist_id;
    std::optional<qint64> album_id;
    std::optional<QString> title;
    std::optional<qint64> track_number;
    std::optional<qint64> disc_number;
    std::optional<QString> year;
    std::optional<QString> genre;
    std::optional<QString> filetype;
    std::optional<double> duration; // seconds
    std::optional<qint64> filesize; // bytes
    std::optional<double> modified_time;
    qint64 is_favourite = 0;
    qint64 play_count = 0;
    qint64 skip_count = 0;
    std::optional<double> last_played;
    std::optional<double> date_added;
    std::optional<QString> artist;
    std::optional<QString> album;

    // Set only for a track of a paired peer.
    bool is_remote = false;
    QString peer_uuid;
    // Opens a fresh reader over the peer's file; empty for local tracks.
    std::function<std::shared_ptr<ByteReader>()> remote_reopen;
};

Q_DECLARE_METATYPE(TrackDetails)

// What a track without a title or file name is called.
inline const QString UNKNOWN_TITLE = QStringLiteral("Unknown");
// What a track's artist and album are called when its tags name none (a blank name counts as
// none wherever names are listed).
inline const QString UNKNOWN_ARTIST = QStringLiteral("Unknown Artist");
inline const QString UNKNOWN_ALBUM = QStringLiteral("Unknown Album");

// The title a track is shown by: its title, else its file name, else UNKNOWN_TITLE.
QString display_title(const TrackDetails& details);

// A track or none, as the engine's trackChanged carries it. Declared here, beside the record, so
// that every unit that passes it around sees the same metatype declaration.
using OptionalTrackDetails = std::optional<TrackDetails>;
Q_DECLARE_METATYPE(OptionalTrackDetails)
