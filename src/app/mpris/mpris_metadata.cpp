/*
 * Translates a track, its length and the player's modes into the values the bus expects.
 * metadata() builds the map from the other helpers here and from display_title(), while the two
 * tables serve the status texts. No state is kept between calls.
 */
#include "app/mpris/mpris_metadata.h"

#include "core/enum_texts.h"

#include <QDBusObjectPath>
#include <QStringList>
#include <QUrl>
#include <cmath>

namespace {

// Read in both directions: loop_status() goes from mode to text, repeat_mode_from_loop_status()
// from text to mode.
constexpr std::array<EnumText<RepeatMode>, 3> LOOP_STATUSES{{
    {RepeatMode::Off, u"None"},
    {RepeatMode::One, u"Track"},
    {RepeatMode::All, u"Playlist"},
}};

constexpr std::array<EnumText<PlaybackState>, 3> PLAYBACK_STATUSES{{
    {PlaybackState::Stopped, u"Stopped"},
    {PlaybackState::Playing, u"Playing"},
    {PlaybackState::Paused, u"Paused"},
}};

// Object path elements hold only ASCII letters, digits and "_".
QString path_element(const QString& text)
{
    QString element = text;
    for (QChar& c : element) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!allowed)
            c = QLatin1Char('_');
    }
    // An empty element would leave a path ending in "/", which D-Bus does not allow, so "_" stands
    // in.
    return element.isEmpty() ? QStringLiteral("_") : element;
}

} // namespace

namespace mpris_metadata {

QString track_id_path(const TrackDetails& details)
{
    // Peer "ab-1" with track 7 gives the remote prefix followed by "ab_1_7"; a local id of -5 ends
    // in "_5".
    if (details.is_remote)
        return REMOTE_TRACK_PATH + path_element(details.peer_uuid) + QLatin1Char('_') +
               path_element(QString::number(details.id));
    // Negative numbers never name a stored track, but must still make a valid path.
    return LOCAL_TRACK_PATH + path_element(QString::number(details.id));
}

std::optional<qint64> track_length_ms(const TrackDetails& track, std::optional<qint64> decoder_ms)
{
    // A decoder figure of zero or less counts as unknown and falls through to the stored duration.
    if (decoder_ms && *decoder_ms > 0)
        return decoder_ms;
    // The stored duration is in seconds: 215.4 becomes 215400 ms.
    if (track.duration && *track.duration > 0)
        return std::llround(*track.duration * 1000.0);
    return std::nullopt;
}

QVariantMap metadata(const Inputs& inputs)
{
    QVariantMap map;
    if (!inputs.track)
        return map;
    const TrackDetails& track = *inputs.track;
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(track_id_path(track))));
    // The bus wants microseconds, so 215400 ms is sent as 215400000.
    if (const std::optional<qint64> length = track_length_ms(track, inputs.duration_ms))
        map.insert(QStringLiteral("mpris:length"), *length * MICROSECONDS_PER_MS);
    map.insert(QStringLiteral("xesam:title"), display_title(track));
    if (track.artist && !track.artist->isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{*track.artist});
    if (track.album && !track.album->isEmpty())
        map.insert(QStringLiteral("xesam:album"), *track.album);
    // A remote track gets no URL, even when its filepath is set.
    if (!track.is_remote && !track.filepath.isEmpty())
        map.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(track.filepath).toString());
    if (!inputs.art_url.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), inputs.art_url);
    return map;
}

QString playback_status(PlaybackState state)
{
    return enum_text(PLAYBACK_STATUSES, state);
}

QString loop_status(RepeatMode mode)
{
    return enum_text(LOOP_STATUSES, mode);
}

std::optional<RepeatMode> repeat_mode_from_loop_status(const QString& status)
{
    return enum_from_text(LOOP_STATUSES, status);
}

} // namespace mpris_metadata
