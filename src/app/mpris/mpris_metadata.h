// How the player's state reads on the desktop's media-player interface: track ids as D-Bus object
// paths, the metadata map of a track, and the playback and loop status texts. Pure functions.
#pragma once

#include "core/track_details.h"
#include "playback/playback_modes.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace mpris_metadata {

inline const QString LOCAL_TRACK_PATH = QStringLiteral("/org/orvella/track/");
inline const QString REMOTE_TRACK_PATH = QStringLiteral("/org/orvella/remote/");
inline constexpr qint64 MICROSECONDS_PER_MS = 1000;

// "/org/orvella/track/<id>" for a library track; a peer's track is named by its peer and its
// id there, with every character an object path may not hold replaced by "_".
QString track_id_path(const TrackDetails& details);

struct Inputs {
    const TrackDetails* track = nullptr; // null: nothing current, an empty map
    std::optional<qint64> duration_ms;   // the decoder's figure, better than the stored one
    QString art_url;                     // empty: no picture
};

// The track's length: the decoder's figure when it has one, else the stored duration.
std::optional<qint64> track_length_ms(const TrackDetails& track, std::optional<qint64> decoder_ms);

// mpris:trackid, mpris:length, mpris:artUrl, xesam:title, xesam:artist (a list), xesam:album and
// xesam:url; entries without a value are left out.
QVariantMap metadata(const Inputs& inputs);

QString playback_status(PlaybackState state);
QString loop_status(RepeatMode mode);
// "None", "Track" and "Playlist"; anything else is absent.
std::optional<RepeatMode> repeat_mode_from_loop_status(const QString& status);

} // namespace mpris_metadata
