#include "remote/host_handlers.h"

#include "library/media/album_art.h"
#include "library/store/database.h"
#include "remote/data_channel_protocol.h"
#include "remote/remote_log.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

namespace host_handlers {

namespace {

namespace protocol = data_channel_protocol;
namespace member = data_channel_protocol::member;
namespace type = data_channel_protocol::type;

enum class Access { Read, Write };

using HandlerFunction = HostReply (*)(const QJsonObject& request);

struct Handler {
    QString type;
    Access access;
    HandlerFunction handle;
};

// Base64 turns every 3 bytes into 4 characters.
constexpr qsizetype BASE64_GROUP_BYTES = 3;
constexpr qsizetype BASE64_GROUP_CHARS = 4;
// Each try at a smaller picture takes at least this much off its sides, so the search ends.
constexpr double MAX_SHRINK_FACTOR = 0.9;
const QString JPEG_MIME_TYPE = QStringLiteral("image/jpeg");
constexpr char JPEG_FORMAT[] = "JPEG";

HostReply replies(const QList<QJsonObject>& messages)
{
    return HostReply{.messages = messages, .file_send = std::nullopt};
}

HostReply reply(const QJsonObject& message)
{
    return replies({message});
}

HostReply no_reply()
{
    return {};
}

template <class Numbers> QJsonArray id_array(const Numbers& ids)
{
    QJsonArray array;
    for (const qint64 id : ids)
        array.append(id);
    return array;
}

// ---- Library listings ----------------------------------------------------------------------

// A JSON value that a category filter may compare with: text, a number or null.
std::optional<QVariant> filter_value(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isNull())
        return QVariant();
    if (value.isDouble())
        return value.toVariant();
    return std::nullopt;
}

using OptionalFilter = std::optional<database::CategoryFilter>;

// The request's category filter: none for null, a missing member or an empty array; [field, value]
// with a browsable field otherwise. Absent when the member is malformed, so that the query gets
// no reply.
std::optional<OptionalFilter> read_category_filter(const QJsonValue& filter)
{
    if (filter.isUndefined() || filter.isNull())
        return OptionalFilter();
    if (!filter.isArray())
        return std::nullopt;
    const QJsonArray pair = filter.toArray();
    if (pair.isEmpty())
        return OptionalFilter();
    if (pair.size() != 2 || !pair[0].isString())
        return std::nullopt;
    const QString field = pair[0].toString();
    const std::optional<QVariant> value = filter_value(pair[1]);
    if (!database::CATEGORY_COLUMN_MAP().contains(field) || !value)
        return std::nullopt;
    return OptionalFilter(database::CategoryFilter{.field = field, .value = *value});
}

HostReply handle_query(const QJsonObject& request)
{
    const std::optional<OptionalFilter> filter =
        read_category_filter(request.value(member::CATEGORY_FILTER));
    if (!filter)
        return no_reply();
    const QList<QVariantMap> rows = database::search_tracks_for_remote(
        protocol::text_member(request, member::FILTER_TEXT),
        protocol::text_member(request, member::SEARCH_CATEGORY, protocol::DEFAULT_SEARCH_CATEGORY),
        *filter);
    QJsonArray data;
    for (const QVariantMap& row : rows)
        data.append(protocol::listing_row(row));
    return replies(protocol::split_query_result(data));
}

HostReply handle_distinct_values(const QJsonObject& request)
{
    const QString field = protocol::text_member(request, member::FIELD);
    if (!database::CATEGORY_COLUMN_MAP().contains(field))
        return no_reply();
    QJsonArray data;
    for (const database::CategoryValue& value : database::get_distinct_values_for_remote(
             field, protocol::text_member(request, member::FILTER_TEXT)))
        data.append(QJsonArray{value.value, value.count});
    return replies(protocol::split_result({{member::TYPE, type::DISTINCT_VALUES_RESULT},
                                           {member::FIELD, field},
                                           {member::DATA, data}}));
}

// ---- Favourites and playlists --------------------------------------------------------------

HostReply handle_favourite_ids(const QJsonObject&)
{
    return replies(
        protocol::split_result({{member::TYPE, type::FAVOURITE_IDS_RESULT},
                                {member::DATA, id_array(database::get_favourite_ids())}}));
}

HostReply handle_playlists(const QJsonObject&)
{
    QJsonArray data;
    for (const auto& [id, name] : database::list_playlists())
        data.append(QJsonObject{{member::ID, id}, {member::NAME, name}});
    return replies(
        protocol::split_result({{member::TYPE, type::PLAYLISTS_RESULT}, {member::DATA, data}}));
}

HostReply handle_playlist_tracks(const QJsonObject& request)
{
    // The reply echoes the id, so anything but an integer id is not answered.
    const std::optional<qint64> playlist_id =
        protocol::integer_member(request, member::PLAYLIST_ID);
    if (!playlist_id)
        return no_reply();
    return replies(protocol::split_result(
        {{member::TYPE, type::PLAYLIST_TRACKS_RESULT},
         {member::PLAYLIST_ID, *playlist_id},
         {member::DATA, id_array(database::get_playlist_track_ids(*playlist_id))}}));
}

// The requested ids that name tracks of this library, in the request's order. Ids of no track are
// dropped, so that a peer cannot leave entries for tracks that do not exist.
QList<qint64> known_track_ids(const QJsonValue& requested)
{
    QList<qint64> ids;
    for (const QJsonValue& value : requested.toArray()) {
        if (const std::optional<qint64> id = protocol::integer_value(value))
            ids.append(*id);
    }
    const QHash<qint64, database::TitleAndArtist> known = database::get_titles_and_artists(ids);
    ids.removeIf([&known](qint64 id) { return !known.contains(id); });
    return ids;
}

QJsonObject create_playlist_result(qint64 playlist_id, const QString& name)
{
    return {{member::TYPE, type::CREATE_PLAYLIST_RESULT},
            {member::PLAYLIST_ID, playlist_id},
            {member::NAME, name}};
}

HostReply handle_create_playlist(const QJsonObject& request)
{
    const QString name = protocol::text_member(request, member::NAME).trimmed();
    const QList<qint64> track_ids = known_track_ids(request.value(member::TRACK_IDS));
    if (name.isEmpty() || track_ids.isEmpty())
        return reply(protocol::error(PLAYLIST_INCOMPLETE_TEXT));
    // The result echoes the name: one too long for any message is refused before it is stored.
    const QJsonObject largest_result =
        create_playlist_result(std::numeric_limits<qint64>::max(), name);
    if (protocol::encode(largest_result).size() > protocol::MAX_MESSAGE_BYTES) {
        qCWarning(lcRemote) << "Refused a playlist name of" << name.size()
                            << "characters: its result would not fit in one message";
        return no_reply();
    }
    return reply(create_playlist_result(database::create_playlist(name, track_ids), name));
}

HostReply handle_toggle_favourite(const QJsonObject& request)
{
    const std::optional<qint64> track_id = protocol::integer_member(request, member::TRACK_ID);
    if (!track_id)
        return no_reply();
    database::set_favourite(*track_id, !database::get_favourite(*track_id));
    // The state is read back, so that an unknown track, which the store cannot mark, is reported
    // as it is: not a favourite.
    return reply({{member::TYPE, type::TOGGLE_FAVOURITE_RESULT},
                  {member::TRACK_ID, *track_id},
                  {member::IS_FAVOURITE, database::get_favourite(*track_id)}});
}

// ---- Album art -----------------------------------------------------------------------------

// The most picture bytes whose Base64 text fits beside `envelope` (the reply with empty data).
qsizetype picture_budget(const QJsonObject& envelope)
{
    const qsizetype free_chars = protocol::MAX_MESSAGE_BYTES - protocol::encode(envelope).size();
    return std::max<qsizetype>(0, free_chars / BASE64_GROUP_CHARS * BASE64_GROUP_BYTES);
}

// The picture as an opaque JPEG, transparent parts on white; empty when encoding fails.
QByteArray jpeg_bytes(const QImage& image)
{
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!opaque.save(&buffer, JPEG_FORMAT, SHRUNK_ART_JPEG_QUALITY))
        return {};
    return jpeg;
}

// The picture's size scaled by `scale` on both sides, neither side below one pixel.
QSize scaled_size(const QSize& size, double scale)
{
    return {std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))};
}

// Looks for the largest scale of a picture whose JPEG fits in a byte budget: first shrinking by
// the ratio of sizes until one fits, then growing back towards the smallest scale known too
// large. A downscaled picture is smoother and compresses better than its area alone predicts,
// so the first fit is usually well below the budget.
class JpegShrinker {
public:
    JpegShrinker(const QImage& original, qsizetype max_bytes)
        : _original(original)
        , _max_bytes(max_bytes)
    {}

    std::optional<QByteArray> run()
    {
        QByteArray jpeg = _try(1.0);
        if (!_best.isEmpty())
            return _best;
        double scale = 1.0;
        while (_best.isEmpty()) {
            if (jpeg.isEmpty() || scaled_size(_original.size(), scale) == QSize(1, 1))
                return std::nullopt;
            scale *=
                std::min(MAX_SHRINK_FACTOR, std::sqrt(double(_max_bytes) / double(jpeg.size())));
            jpeg = _try(scale);
        }
        for (int step = 0; step < REFINE_STEPS; ++step)
            _try((_fitting + _failing) / 2);
        return _best;
    }

private:
    // Halvings of the gap between the scale that fits and the one that does not.
    static constexpr int REFINE_STEPS = 5;

    QByteArray _try(double scale)
    {
        const QSize size = scaled_size(_original.size(), scale);
        const QByteArray jpeg =
            jpeg_bytes(size == _original.size() ? _original
                                                : _original.scaled(size, Qt::IgnoreAspectRatio,
                                                                   Qt::SmoothTransformation));
        if (!jpeg.isEmpty() && jpeg.size() <= _max_bytes) {
            _best = jpeg;
            _fitting = scale;
        } else {
            _failing = scale;
        }
        return jpeg;
    }

    const QImage& _original;
    const qsizetype _max_bytes;
    QByteArray _best;
    double _fitting = 0.0;
    double _failing = 1.0;
};

// The picture re-encoded as a JPEG of at most `max_bytes`, scaled down no further than needed
// with its aspect ratio kept; absent when it cannot be decoded or encoded.
std::optional<QByteArray> shrunk_jpeg(const QByteArray& picture, qsizetype max_bytes)
{
    const QImage original = QImage::fromData(picture);
    if (original.isNull())
        return std::nullopt;
    return JpegShrinker(original, max_bytes).run();
}

// The art as stored when its reply fits in one message, else shrunk to a JPEG that fits; absent
// when it fits neither way.
std::optional<album_art::AlbumArt> art_that_fits(const album_art::AlbumArt& art,
                                                 QJsonObject envelope)
{
    envelope.insert(member::MIME_TYPE, art.mime_type);
    if (art.data.size() <= picture_budget(envelope))
        return art;
    envelope.insert(member::MIME_TYPE, JPEG_MIME_TYPE);
    const std::optional<QByteArray> jpeg = shrunk_jpeg(art.data, picture_budget(envelope));
    if (!jpeg) {
        qCWarning(lcRemote) << "Album art of" << art.data.size()
                            << "bytes could not be made small enough to send";
        return std::nullopt;
    }
    return album_art::AlbumArt{.data = *jpeg, .mime_type = JPEG_MIME_TYPE};
}

HostReply handle_get_album_art(const QJsonObject& request)
{
    const std::optional<qint64> track_id = protocol::integer_member(request, member::TRACK_ID);
    if (!track_id)
        return no_reply();
    QJsonObject result{{member::TYPE, type::ALBUM_ART_RESULT},
                       {member::TRACK_ID, *track_id},
                       {member::DATA, QString()}};
    std::optional<album_art::AlbumArt> art;
    if (const std::optional<TrackDetails> details = database::get_track_details(*track_id))
        art = album_art::load_album_art_bytes(details->filepath);
    if (art)
        art = art_that_fits(*art, result);
    if (!art) {
        result.insert(member::DATA, QJsonValue::Null);
        return reply(result);
    }
    result.insert(member::DATA, QString::fromLatin1(art->data.toBase64()));
    result.insert(member::MIME_TYPE, art->mime_type);
    return reply(result);
}

// ---- File send -----------------------------------------------------------------------------

HostReply handle_play_track(const QJsonObject& request)
{
    const std::optional<qint64> track_id = protocol::integer_member(request, member::TRACK_ID);
    const std::optional<TrackDetails> details =
        track_id ? database::get_track_details(*track_id) : std::nullopt;
    const QFileInfo file(details ? details->filepath : QString());
    if (!details || !file.isFile())
        return reply(protocol::error(TRACK_NOT_FOUND_TEXT));
    qint64 offset = 0;
    if (request.contains(member::OFFSET)) {
        const std::optional<qint64> requested = protocol::integer_member(request, member::OFFSET);
        if (!requested)
            return no_reply();
        offset = std::clamp<qint64>(*requested, 0, file.size());
    }
    return HostReply{.messages = {},
                     .file_send = FileSendRequest{.track_id = *track_id,
                                                  .path = details->filepath,
                                                  .filename = file.fileName(),
                                                  .size = file.size(),
                                                  .offset = offset}};
}

// ---- Dispatch ------------------------------------------------------------------------------

const QList<Handler>& handlers()
{
    static const QList<Handler> table = {
        {type::QUERY, Access::Read, handle_query},
        {type::DISTINCT_VALUES, Access::Read, handle_distinct_values},
        {type::PLAY_TRACK, Access::Read, handle_play_track},
        {type::GET_ALBUM_ART, Access::Read, handle_get_album_art},
        {type::FAVOURITE_IDS, Access::Read, handle_favourite_ids},
        {type::PLAYLISTS, Access::Read, handle_playlists},
        {type::PLAYLIST_TRACKS, Access::Read, handle_playlist_tracks},
        {type::CREATE_PLAYLIST, Access::Write, handle_create_playlist},
        {type::TOGGLE_FAVOURITE, Access::Write, handle_toggle_favourite},
    };
    return table;
}

const Handler* find_handler(const QString& request_type)
{
    const QList<Handler>& table = handlers();
    const auto found = std::find_if(table.begin(), table.end(), [&](const Handler& handler) {
        return handler.type == request_type;
    });
    return found == table.end() ? nullptr : &*found;
}

HostReply authorised_reply(const QString& peer_uuid, const Handler& handler,
                           const QJsonObject& request)
{
    const std::optional<database::PairedDevice> device = database::get_paired_device(peer_uuid);
    if (!device)
        return reply(protocol::error(NOT_PAIRED_TEXT));
    if (handler.access == Access::Write && device->may_change_library == 0)
        return reply(protocol::error(READ_ONLY_TEXT));
    return handler.handle(request);
}

} // namespace

bool is_host_request(const QString& message_type)
{
    return message_type == type::PING || find_handler(message_type) != nullptr;
}

HostReply handle_request(const QString& peer_uuid, const QJsonObject& request)
{
    const QString request_type = protocol::type_of(request);
    if (request_type == type::PING)
        return reply(protocol::pong());
    const Handler* handler = find_handler(request_type);
    if (!handler)
        return no_reply();
    try {
        return authorised_reply(peer_uuid, *handler, request);
    } catch (const std::exception& failure) {
        qCWarning(lcRemote) << "Request" << request_type << "from" << peer_uuid
                            << "failed:" << failure.what();
        return no_reply();
    }
}

PreparedReply prepare_reply(const QString& peer_uuid, const QJsonObject& request)
{
    const HostReply reply = handle_request(peer_uuid, request);
    PreparedReply prepared{.texts = {}, .file_send = reply.file_send};
    prepared.texts.reserve(reply.messages.size());
    for (const QJsonObject& message : reply.messages)
        prepared.texts.append(protocol::encode(message));
    return prepared;
}

} // namespace host_handlers
