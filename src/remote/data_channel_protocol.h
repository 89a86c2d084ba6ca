// The peer-to-peer protocol spoken on a session's data channel: every control message is one text
// message holding one JSON object with a string member "type"; binary messages are file content.
// Host and listener both build and read messages through this unit, so every name is written
// once.
//
// The channel cannot carry a message larger than MAX_MESSAGE_BYTES, so results that can grow with
// the library travel in pieces: query rows as "query_chunk" messages and a closing "query_end";
// the other large results as "<type>_chunk" messages, each with a leading part of `data`, and the
// final "<type>" message with the rest. A listener that knows only the final message still reads
// a valid (partial) result; ResultJoiner puts the pieces back together.
#pragma once

#include "library/store/database.h"
#include "remote/signaling_protocol.h"
#include "remote/webrtc_peer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace data_channel_protocol {

// No message, text or binary, may be larger than this: the WebRTC stack cannot send more in one
// message, and splits larger incoming ones.
inline constexpr qsizetype MAX_MESSAGE_BYTES = webrtc_peer::MAX_MESSAGE_BYTES;
// A "query_chunk" holds at most this many rows ...
inline constexpr qsizetype QUERY_ROWS_PER_CHUNK = 500;
// ... and encodes to at most this many bytes.
inline constexpr qsizetype QUERY_CHUNK_MAX_BYTES = 60000;
// Bytes of file content per binary message; the last one of a file may be shorter.
inline constexpr qsizetype FILE_CHUNK_BYTES = 16384;

namespace type {
// Both directions.
inline const QString PING = QStringLiteral("ping");
inline const QString PONG = QStringLiteral("pong");
// Listener to host.
inline const QString QUERY = QStringLiteral("query");
inline const QString DISTINCT_VALUES = QStringLiteral("distinct_values");
inline const QString PLAY_TRACK = QStringLiteral("play_track");
inline const QString GET_ALBUM_ART = QStringLiteral("get_album_art");
inline const QString FAVOURITE_IDS = QStringLiteral("favourite_ids");
inline const QString PLAYLISTS = QStringLiteral("playlists");
inline const QString PLAYLIST_TRACKS = QStringLiteral("playlist_tracks");
inline const QString CREATE_PLAYLIST = QStringLiteral("create_playlist");
inline const QString TOGGLE_FAVOURITE = QStringLiteral("toggle_favourite");
// Host to listener.
inline const QString QUERY_CHUNK = QStringLiteral("query_chunk");
inline const QString QUERY_END = QStringLiteral("query_end");
inline const QString QUERY_RESULT = QStringLiteral("query_result");
inline const QString DISTINCT_VALUES_RESULT = QStringLiteral("distinct_values_result");
inline const QString FAVOURITE_IDS_RESULT = QStringLiteral("favourite_ids_result");
inline const QString PLAYLISTS_RESULT = QStringLiteral("playlists_result");
inline const QString PLAYLIST_TRACKS_RESULT = QStringLiteral("playlist_tracks_result");
inline const QString CREATE_PLAYLIST_RESULT = QStringLiteral("create_playlist_result");
inline const QString TOGGLE_FAVOURITE_RESULT = QStringLiteral("toggle_favourite_result");
inline const QString ALBUM_ART_RESULT = QStringLiteral("album_art_result");
inline const QString FILE_START = QStringLiteral("file_start");
inline const QString FILE_END = QStringLiteral("file_end");
inline const QString ERROR_MESSAGE = QStringLiteral("error");
} // namespace type

// Appended to a splittable result's type to name the messages that carry its leading parts.
inline const QString CHUNK_SUFFIX = QStringLiteral("_chunk");

// The results that may be split into "<type>_chunk" messages and a final "<type>".
inline const QStringList SPLITTABLE_RESULTS = {type::DISTINCT_VALUES_RESULT,
                                               type::FAVOURITE_IDS_RESULT, type::PLAYLISTS_RESULT,
                                               type::PLAYLIST_TRACKS_RESULT};

namespace member {
inline const QString TYPE = QStringLiteral("type");
inline const QString KIND = QStringLiteral("kind");
inline const QString FILTER_TEXT = QStringLiteral("filter_text");
inline const QString SEARCH_CATEGORY = QStringLiteral("search_category");
inline const QString CATEGORY_FILTER = QStringLiteral("category_filter");
inline const QString FIELD = QStringLiteral("field");
inline const QString TRACK_ID = QStringLiteral("track_id");
inline const QString OFFSET = QStringLiteral("offset");
inline const QString PLAYLIST_ID = QStringLiteral("playlist_id");
inline const QString NAME = QStringLiteral("name");
inline const QString TRACK_IDS = QStringLiteral("track_ids");
inline const QString DATA = QStringLiteral("data");
inline const QString TOTAL = QStringLiteral("total");
inline const QString IS_FAVOURITE = QStringLiteral("is_favourite");
inline const QString MIME_TYPE = QStringLiteral("mime_type");
inline const QString FILENAME = QStringLiteral("filename");
inline const QString SIZE = QStringLiteral("size");
inline const QString MESSAGE = QStringLiteral("message");
// Members of a remote listing row, and of a playlist entry (ID, NAME).
inline const QString ID = QStringLiteral("id");
inline const QString TITLE = QStringLiteral("title");
inline const QString ARTIST = QStringLiteral("artist");
inline const QString ALBUM = QStringLiteral("album");
inline const QString TRACK_NUMBER = QStringLiteral("track_number");
inline const QString DURATION = QStringLiteral("duration");
inline const QString GENRE = QStringLiteral("genre");
inline const QString YEAR = QStringLiteral("year");
} // namespace member

// The members of a remote listing row, in the store's order.
inline const QStringList LISTING_ROW_MEMBERS = {
    member::ID,           member::TITLE,    member::ARTIST, member::ALBUM,
    member::TRACK_NUMBER, member::DURATION, member::GENRE,  member::YEAR};

inline const QString QUERY_KIND_TRACKS = QStringLiteral("tracks");
inline const QString DEFAULT_SEARCH_CATEGORY = QStringLiteral("All");

// ---- Framing -------------------------------------------------------------------------------

// A message is framed as on the signalling connection: one JSON object with a string "type", as
// compact UTF-8 JSON text. Shared with that protocol: encode(message); decode(text), absent when
// the text is not JSON, not an object, or beyond that protocol's frame limit (far above
// MAX_MESSAGE_BYTES), with the type unchecked, as unknown and missing types are the dispatcher's
// to ignore; type_of(message), empty when missing or not a string; text_member(message, name,
// fallback).
using signaling_protocol::decode;
using signaling_protocol::encode;
using signaling_protocol::text_member;
using signaling_protocol::type_of;
// A JSON number with a whole value representable as qint64; absent for anything else (missing,
// null, fractional, text).
std::optional<qint64> integer_value(const QJsonValue& value);
// integer_value of a member.
std::optional<qint64> integer_member(const QJsonObject& message, const QString& name);

// A stored value (QVariant holding qint64, double, QString or null) as JSON.
QJsonValue json_value(const QVariant& value);
// A remote listing row of the store (database::search_tracks_for_remote) as JSON.
QJsonObject listing_row(const QVariantMap& row);

// ---- Messages ------------------------------------------------------------------------------

QJsonObject ping();
QJsonObject pong();
QJsonObject error(const QString& message);
// The listener's requests.
QJsonObject query(const QString& filter_text = QString(),
                  const QString& search_category = DEFAULT_SEARCH_CATEGORY,
                  const std::optional<database::CategoryFilter>& category_filter = {});
QJsonObject play_track(qint64 track_id);
QJsonObject distinct_values(const QString& field, const QString& filter_text = QString());
// The host's file-send frame.
QJsonObject file_start(qint64 track_id, const QString& filename, qint64 size, qint64 offset);
QJsonObject file_end(qint64 track_id);

// ---- Splitting results to the size limit -------------------------------------------------
//
// An element of `data` too large for any message on its own (a 70 KB artist name) never makes
// an oversized message: its texts are cut, at a character boundary, until the element fits, and
// a warning goes to the remote log. An element that still cannot fit (possible only with a huge
// non-text element, which the host never builds) is left out with a warning.

// Query rows as "query_chunk" messages of at most QUERY_ROWS_PER_CHUNK rows and
// QUERY_CHUNK_MAX_BYTES bytes each, then "query_end" with the number of rows.
QList<QJsonObject> split_query_result(const QJsonArray& rows);
// `result` as it is when it fits in one message; otherwise "<type>_chunk" messages with its other
// members and leading parts of its array `data`, then `result` itself carrying the rest.
QList<QJsonObject> split_result(const QJsonObject& result);

// ---- Listener side -------------------------------------------------------------------------

// The most a listener holds of a host's results at once: well above a listing of 100,000
// tracks, and a bound on what a hostile host can make it keep.
inline constexpr qsizetype MAX_HELD_ROWS = 120000;
inline constexpr qsizetype MAX_HELD_BYTES = 48LL * 1024 * 1024;

// What a ResultJoiner holds per peer, over every result still arriving: elements and message
// bytes.
struct JoinLimits {
    qsizetype max_rows = MAX_HELD_ROWS;
    qsizetype max_bytes = MAX_HELD_BYTES;
};

// Puts split results back together, per peer, on the listener. Feed it every control message from
// a peer, in arrival order; act on what it gives back.
class ResultJoiner {
public:
    explicit ResultJoiner(JoinLimits limits = {});

    // A chunk is held back (absent). A final splittable result comes back with the held chunks'
    // data joined in front of its own, in order. "query_end" becomes one "query_result" whose
    // `data` holds every row held for the peer. Every other message, "query_result" included,
    // comes back unchanged. `wire_bytes` is the message's size as it arrived. Past the limits a
    // result is cut: what arrives beyond them is dropped.
    std::optional<QJsonObject> take(const QString& peer_uuid, const QJsonObject& message,
                                    qsizetype wire_bytes = 0);
    // The number of elements the result just given back for the peer was cut to; absent when it
    // came whole. Asking again gives absent.
    std::optional<qsizetype> take_cut(const QString& peer_uuid);
    // Forgets what is held for the peer: its session was replaced or closed.
    void drop_peer(const QString& peer_uuid);

private:
    struct Held {
        QJsonArray data;
        qsizetype bytes = 0;
        bool cut = false;
    };
    struct PeerHeld {
        QHash<QString, Held> results; // result type ("query_result" for query chunks) -> held
        std::optional<qsizetype> last_cut;
    };

    // Adds `data` to `held`, one of the peer's results (in `peer.results` or just taken out).
    void _hold(const PeerHeld& peer, Held& held, const QJsonValue& data,
               qsizetype wire_bytes) const;

    const JoinLimits _limits;
    QHash<QString, PeerHeld> _held;
};

} // namespace data_channel_protocol
