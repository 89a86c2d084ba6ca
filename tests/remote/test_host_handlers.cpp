// The host's request handlers against a real store and real files: who may ask what, the requests
// that get no reply, query and distinct-value results split to the channel's message size, the
// playlist and favourite writes, the checks before a file is sent, and album art that always fits
// in one message.
#include "data_channel_checks.h"
#include "library/store/database.h"
#include "remote/data_channel_protocol.h"
#include "remote/host_handlers.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace protocol = data_channel_protocol;
namespace member = data_channel_protocol::member;
namespace type = data_channel_protocol::type;

namespace {

// SetUp pairs FULL, LISTENER and READER, and gives only FULL the right to change the library.
// STRANGER is never paired. The tests pick a peer by the right they need, so a change to SetUp
// shifts what many of them prove.
const QString FULL = QStringLiteral("uuid-full");
const QString LISTENER = QStringLiteral("uuid-listener");
// A full installation with a library of its own that may not change this one.
const QString READER = QStringLiteral("uuid-reader");
const QString STRANGER = QStringLiteral("uuid-stranger");
// The same number is written out in JSON literals further down; change them together. No test
// inserts enough tracks to reach it.
constexpr qint64 UNKNOWN_TRACK = 999999;

// Text that does not parse gives an empty object and no failure, so a mistake in a new literal
// shows up only through the reply the test expects.
QJsonObject object_of(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject error_of(const QString& text)
{
    return protocol::error(text);
}

QJsonArray data_of(const QJsonObject& message)
{
    return message.value(member::DATA).toArray();
}

QJsonObject request_for_track(const QString& request_type, qint64 track_id)
{
    return {{member::TYPE, request_type}, {member::TRACK_ID, track_id}};
}

// A quality of -1 leaves the choice to the format's default. The EXPECT reports a failed save to
// the running test, but the bytes are returned all the same.
QByteArray image_bytes(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return bytes;
}

// Random pixels, which no image format can compress: a picture far larger than one message.
QImage noise_image(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Seeded from the size, so every run gets the same pixels for the same picture: 32 by 32 gives
    // 32 * 7919 + 32 = 253440.
    QRandomGenerator random(width * 7919 + height);
    // Filled a row at a time through scanLine(). Format_RGB32 uses four bytes a pixel, so a row
    // holds exactly `width` values of 32 bits.
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), width);
    return image;
}

class HostHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the calls after it write to the store. _data is a member and so
        // already exists when SetUp runs.
        database::initialize();
        database::add_paired_device(FULL, QStringLiteral("Desk"), QStringLiteral("token-full"));
        database::add_paired_device(LISTENER, QStringLiteral("Web"), QStringLiteral("token-web"));
        database::set_device_listener_only(LISTENER, true);
        database::add_paired_device(READER, QStringLiteral("Den"), QStringLiteral("token-den"));
        database::set_device_may_change_library(FULL, true);
    }

    // Returns the reply unchecked. Tests that expect a file send use this one, since messages_of()
    // counts a file send as a failure.
    static HostReply ask(const QString& peer, const QJsonObject& request)
    {
        return host_handlers::handle_request(peer, request);
    }

    // The messages of a reply that carries no file send.
    static QList<QJsonObject> messages_of(const QString& peer, const QJsonObject& request)
    {
        const HostReply reply = ask(peer, request);
        EXPECT_FALSE(reply.file_send.has_value());
        // Every reply fetched through this helper is checked for being sendable, so the tests that
        // use it need not repeat that.
        expect_sendable(reply.messages);
        return reply.messages;
    }

    // A track whose file, `folder`/`name` under the test's folder, holds `bytes`.
    qint64 add_track(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        // The file is written before its row is inserted, and the row keeps the full path, which
        // play and album art requests depend on.
        const QString path = write_bytes_file(_files.filePath(folder), name, bytes);
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                           folder + QLatin1Char('/') + name)});
        // The id is found again by path, so each folder and name pair should be used once in a
        // test. If no row matched, toLongLong() would give 0.
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    QString folder(const QString& name) const { return _files.filePath(name); }

    // A request of every type that a host answers, for the track `track_id`.
    static QList<QJsonObject> every_request(qint64 track_id)
    {
        // Playlist 1 need not exist: asking for the tracks of an unknown playlist gives an empty
        // list and no error. The order matters little, but the two writes must stay in step with
        // is_write().
        return {
            protocol::query(),
            protocol::distinct_values(QStringLiteral("artist")),
            protocol::play_track(track_id),
            request_for_track(type::GET_ALBUM_ART, track_id),
            {{member::TYPE, type::FAVOURITE_IDS}},
            {{member::TYPE, type::PLAYLISTS}},
            {{member::TYPE, type::PLAYLIST_TRACKS}, {member::PLAYLIST_ID, 1}},
            {{member::TYPE, type::CREATE_PLAYLIST},
             {member::NAME, QStringLiteral("Mix")},
             {member::TRACK_IDS, QJsonArray{track_id}}},
            request_for_track(type::TOGGLE_FAVOURITE, track_id),
        };
    }

    // Lists the requests that need permission to change the library. A new writing request added
    // to every_request() has to be named here too, or the permission test will expect it to
    // succeed for devices that may only read.
    static bool is_write(const QJsonObject& request)
    {
        const QString request_type = protocol::type_of(request);
        return request_type == type::CREATE_PLAYLIST || request_type == type::TOGGLE_FAVOURITE;
    }

    // Covers both kinds of write that a request can make, so a refusal that still left something
    // in the store is caught.
    static void expect_nothing_written()
    {
        EXPECT_TRUE(database::list_playlists().isEmpty());
        EXPECT_TRUE(database::get_favourite_ids().isEmpty());
    }

    TempDataDir _data;
    QTemporaryDir _files;
};

} // namespace

TEST_F(HostHandlers, PingIsAnsweredWithoutPairingAndOnlyRequestsAreHandled)
{
    // Ping is the one request in these tests that an unpaired device gets a normal answer to.
    for (const QString& peer : {FULL, STRANGER})
        EXPECT_EQ(messages_of(peer, protocol::ping()), QList<QJsonObject>{protocol::pong()});

    const QStringList requests = {type::PING,
                                  type::QUERY,
                                  type::DISTINCT_VALUES,
                                  type::PLAY_TRACK,
                                  type::GET_ALBUM_ART,
                                  type::FAVOURITE_IDS,
                                  type::PLAYLISTS,
                                  type::PLAYLIST_TRACKS,
                                  type::CREATE_PLAYLIST,
                                  type::TOGGLE_FAVOURITE};
    for (const QString& request_type : requests)
        EXPECT_TRUE(host_handlers::is_host_request(request_type)) << request_type.toStdString();
    // Replies, pieces of replies, an empty type and a wrongly capitalised one: the match is exact
    // and covers only what a host is asked, not what it sends.
    const QStringList others = {type::PONG,         type::QUERY_CHUNK,      type::QUERY_END,
                                type::QUERY_RESULT, type::FILE_START,       type::ERROR_MESSAGE,
                                QString(),          QStringLiteral("Query")};
    for (const QString& other : others) {
        EXPECT_FALSE(host_handlers::is_host_request(other)) << other.toStdString();
        // Asked as FULL, so the silence is due to the type and not to a missing pairing. There is
        // not even an error message.
        EXPECT_TRUE(messages_of(FULL, {{member::TYPE, other}}).isEmpty()) << other.toStdString();
    }
}

TEST_F(HostHandlers, EveryRequestFromADeviceWithoutAPairedRowGetsOnlyTheNotPairedError)
{
    const qint64 track = add_track(QStringLiteral("a"), QStringLiteral("a.mp3"), "audio");
    // One device was never paired; the other is removed while its session is still open.
    EXPECT_TRUE(ask(FULL, protocol::play_track(track)).file_send.has_value());
    // FULL was served a file just above, so its refusals below can only come from the removal. The
    // pairing has to be looked up for each request and not remembered from an earlier one.
    database::remove_paired_device(FULL);
    for (const QString& peer : {STRANGER, FULL}) {
        for (const QJsonObject& request : every_request(track)) {
            SCOPED_TRACE(peer.toStdString() + " " + protocol::encode(request).toStdString());
            // Reads, writes and play requests all get this single error, and messages_of() also
            // makes sure that no file send comes with it. That keeps an unpaired device from
            // learning whether a track exists.
            EXPECT_EQ(messages_of(peer, request),
                      QList<QJsonObject>{error_of(host_handlers::NOT_PAIRED_TEXT)});
        }
    }
    expect_nothing_written();
}

TEST_F(HostHandlers, ADeviceNotAllowedToChangeTheLibraryReadsButCannotWrite)
{
    const qint64 track = add_track(QStringLiteral("a"), QStringLiteral("a.mp3"), "audio");
    // Puts a picture beside the track, so that the album art request has something to return and
    // its MIME type can be checked below.
    write_bytes_file(folder(QStringLiteral("a")), QStringLiteral("folder.jpg"),
                     image_bytes(noise_image(8, 8), "JPEG"));
    // Without the permission, whether or not the device has a library of its own.
    for (const QString& peer : {LISTENER, READER}) {
        for (const QJsonObject& request : every_request(track)) {
            SCOPED_TRACE(peer.toStdString() + " " + protocol::encode(request).toStdString());
            const HostReply reply = ask(peer, request);
            // Three outcomes by request type: a write gets the read-only error, a play request
            // gets a file send, and any other request gets at least one message that is not an
            // error.
            if (is_write(request)) {
                EXPECT_EQ(reply.messages,
                          QList<QJsonObject>{error_of(host_handlers::READ_ONLY_TEXT)});
                EXPECT_FALSE(reply.file_send.has_value());
            } else if (protocol::type_of(request) == type::PLAY_TRACK) {
                EXPECT_TRUE(reply.file_send.has_value());
            } else {
                ASSERT_FALSE(reply.messages.isEmpty());
                EXPECT_NE(protocol::type_of(reply.messages.first()), type::ERROR_MESSAGE);
            }
        }
    }
    expect_nothing_written();
    const QJsonObject art = messages_of(LISTENER, request_for_track(type::GET_ALBUM_ART, track))[0];
    EXPECT_EQ(art.value(member::MIME_TYPE).toString(), QStringLiteral("image/jpeg"));

    // The same writes from a device allowed to make them go through; a device with no library
    // of its own may be allowed too.
    database::set_device_may_change_library(LISTENER, true);
    // Both peers send the same two writes, one after the other, and the counts below are the sum
    // of the two rounds.
    for (const QString& peer : {FULL, LISTENER}) {
        for (const QJsonObject& request : every_request(track)) {
            if (is_write(request)) {
                EXPECT_NE(protocol::type_of(messages_of(peer, request).value(0)),
                          type::ERROR_MESSAGE);
            }
        }
    }
    // Both devices create a playlist with the same name, and the second request adds to the first
    // one's playlist instead of making another.
    EXPECT_EQ(database::list_playlists().size(), 1);
    EXPECT_TRUE(database::get_favourite_ids().isEmpty()) << "toggled on, then off again";
}

TEST_F(HostHandlers, MalformedRequestsGetNoReplyAtAll)
{
    // A real track, so that in the play requests below the offset is the only thing wrong.
    const qint64 track = add_track(QStringLiteral("a"), QStringLiteral("a.mp3"), "audio");
    const QString id = QString::number(track);
    // The result of a create request repeats the name, so an overlong name would come back in the
    // reply. It must be refused before the write, since the store is checked for being empty at
    // the end.
    const QString long_name(70000, QLatin1Char('n'));
    const QList<QJsonObject> requests = {
        object_of(R"({"type":"distinct_values","field":"composer"})"),
        object_of(R"({"type":"distinct_values","field":"Artist"})"),
        object_of(R"({"type":"distinct_values"})"),
        object_of(R"({"type":"query","category_filter":["composer","x"]})"),
        object_of(R"({"type":"query","category_filter":["artist"]})"),
        object_of(R"({"type":"query","category_filter":["artist","x","y"]})"),
        object_of(R"({"type":"query","category_filter":"artist"})"),
        object_of(R"({"type":"query","category_filter":[1,"x"]})"),
        object_of(R"({"type":"query","category_filter":["artist",{"a":1}]})"),
        QJsonDocument::fromJson(
            ("{\"type\":\"play_track\",\"track_id\":" + id + ",\"offset\":null}").toUtf8())
            .object(),
        QJsonDocument::fromJson(
            ("{\"type\":\"play_track\",\"track_id\":" + id + ",\"offset\":\"12\"}").toUtf8())
            .object(),
        QJsonDocument::fromJson(
            ("{\"type\":\"play_track\",\"track_id\":" + id + ",\"offset\":1.5}").toUtf8())
            .object(),
        object_of(R"({"type":"get_album_art","track_id":"1"})"),
        object_of(R"({"type":"toggle_favourite"})"),
        object_of(R"({"type":"playlist_tracks","playlist_id":null})"),
        {{member::TYPE, type::CREATE_PLAYLIST},
         {member::NAME, long_name},
         {member::TRACK_IDS, QJsonArray{track}}},
    };
    for (const QJsonObject& request : requests) {
        // Cut to 200 characters, because the request with the long name would otherwise fill the
        // failure output.
        SCOPED_TRACE(protocol::encode(request).left(200).toStdString());
        // Sent as FULL, so neither pairing nor permission is the reason. A malformed request gets
        // silence, unlike an unknown track or an incomplete playlist, which get an error message.
        EXPECT_TRUE(messages_of(FULL, request).isEmpty());
    }
    expect_nothing_written();
}

TEST_F(HostHandlers, QueryResultsComeFromTheStoreInSlicesOfRows)
{
    // Short texts, so that 500 rows stay within a chunk's byte bound: rows of a real library
    // (about 150 bytes each) are cut by bytes first, which the protocol tests cover.
    QList<database::ScannedTrack> records;
    // 1001 rows are two full slices of 500 and one more, so the last slice holds a single row and
    // an error of one at a slice boundary would show.
    for (int i = 0; i < 1001; ++i)
        records.append(scanned_track(QStringLiteral("/m/%1.mp3").arg(i),
                                     QStringLiteral("A%1").arg(i % 37),
                                     QStringLiteral("B%1").arg(i % 11), QString::number(i)));
    database::insert_tracks(records);

    struct Case {
        const char* filter_text;
        QList<qsizetype> slices;
    };
    // A search that matches nothing has no slices of rows, but must still join to one result with
    // an empty list.
    const Case cases[] = {{"", {500, 500, 1}}, {"no such words", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter_text);
        const QList<QJsonObject> messages =
            messages_of(FULL, protocol::query(QString::fromUtf8(c.filter_text)));
        expect_query_slices(messages, c.slices);

        QJsonArray expected;
        // The expected rows come straight from the store and go through the same listing_row()
        // mapping, so the comparison covers their order and content after slicing and joining.
        for (const QVariantMap& row :
             database::search_tracks_for_remote(QString::fromUtf8(c.filter_text)))
            expected.append(protocol::listing_row(row));
        // A new joiner for each case, so that nothing held from one reply can leak into the next.
        protocol::ResultJoiner joiner;
        const QJsonObject result{{member::TYPE, type::QUERY_RESULT}, {member::DATA, expected}};
        EXPECT_EQ(through_joiner(joiner, FULL, messages), QList<QJsonObject>{result});
    }
}

TEST_F(HostHandlers, QueryFiltersAndCategories)
{
    database::insert_tracks({
        scanned_track(QStringLiteral("/m/1.mp3"), QStringLiteral("Nina"), QStringLiteral("Blue"),
                      QStringLiteral("Love song"),
                      {{QStringLiteral("year"), QStringLiteral("1999")}}),
        scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("Nina"), QStringLiteral("Red"),
                      QStringLiteral("Rain"), {{QStringLiteral("year"), QStringLiteral("2004")}}),
        scanned_track(QStringLiteral("/m/3.mp3"), QStringLiteral("Otto"), QStringLiteral("Love"),
                      QStringLiteral("Sun"), {{QStringLiteral("year"), QStringLiteral("1999")}}),
    });
    struct Case {
        const char* request;
        QStringList titles;
    };
    // A null or empty category filter means no filter. A numeric year matches the stored text
    // "1999". Text search and category filter must both hold: "love" in Album finds only the third
    // track, "Sun", whose year is also 1999.
    const Case cases[] = {
        {R"({"type":"query"})", {"Love song", "Rain", "Sun"}},
        {R"({"type":"query","category_filter":null})", {"Love song", "Rain", "Sun"}},
        {R"({"type":"query","category_filter":[]})", {"Love song", "Rain", "Sun"}},
        {R"({"type":"query","category_filter":["artist","Nina"]})", {"Love song", "Rain"}},
        {R"({"type":"query","category_filter":["year",1999]})", {"Love song", "Sun"}},
        {R"({"type":"query","category_filter":["year","1999"]})", {"Love song", "Sun"}},
        {R"({"type":"query","category_filter":["genre",null]})", {}},
        {R"({"type":"query","filter_text":"love"})", {"Love song", "Sun"}},
        {R"({"type":"query","filter_text":"love","search_category":"Title"})", {"Love song"}},
        {R"({"type":"query","filter_text":"love","search_category":"Album",)"
         R"("category_filter":["year","1999"]})",
         {"Sun"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        protocol::ResultJoiner joiner;
        const QList<QJsonObject> results =
            through_joiner(joiner, FULL, messages_of(FULL, object_of(c.request)));
        // Even the filter that matches no track gives one result. This is an ASSERT because
        // results[0] is read next.
        ASSERT_EQ(results.size(), 1);
        QStringList titles;
        for (const QJsonValue& row : data_of(results[0]))
            titles.append(row.toObject().value(member::TITLE).toString());
        // Compares the order as well as the set, so the rows have to arrive in the store's listing
        // order.
        EXPECT_EQ(titles, c.titles);
    }
}

TEST_F(HostHandlers, DistinctValuesOfALargeLibraryArriveInChunksAndJoinToTheStoresList)
{
    // Each album name is different and about 35 characters long, so the names alone come to
    // roughly 690,000 characters, far more than the reply can carry in one piece.
    constexpr int ALBUMS = 20000;
    QList<database::ScannedTrack> records;
    for (int i = 0; i < ALBUMS; ++i)
        records.append(scanned_track(
            QStringLiteral("/m/%1.mp3").arg(i), QStringLiteral("Artist %1").arg(i % 97),
            QStringLiteral("Album number %1 of a long series").arg(i), QStringLiteral("T")));
    database::insert_tracks(records);

    const QList<QJsonObject> messages =
        messages_of(FULL, protocol::distinct_values(QStringLiteral("album")));
    // At least two chunks and the closing message, so the joiner has to add to a list it has
    // already begun. ASSERT, because last() below needs a non-empty list.
    ASSERT_GT(messages.size(), 2);
    const QString chunk_type = type::DISTINCT_VALUES_RESULT + protocol::CHUNK_SUFFIX;
    // Stops one short of the end: every message but the last has the chunk type. The last has the
    // plain result type, which tells the receiver that the list is complete. Each chunk names its
    // field.
    for (qsizetype i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(protocol::type_of(messages[i]), chunk_type);
        EXPECT_EQ(messages[i].value(member::FIELD).toString(), QStringLiteral("album"));
    }
    EXPECT_EQ(protocol::type_of(messages.last()), type::DISTINCT_VALUES_RESULT);

    QJsonArray expected;
    for (const database::CategoryValue& value :
         database::get_distinct_values_for_remote(QStringLiteral("album")))
        expected.append(QJsonArray{value.value, value.count});
    // Makes sure that the store itself returned every album. Otherwise two equally short lists
    // would compare as equal and prove nothing.
    ASSERT_EQ(expected.size(), ALBUMS);
    protocol::ResultJoiner joiner;
    const QJsonObject result{{member::TYPE, type::DISTINCT_VALUES_RESULT},
                             {member::FIELD, QStringLiteral("album")},
                             {member::DATA, expected}};
    EXPECT_EQ(through_joiner(joiner, FULL, messages), QList<QJsonObject>{result});
}

TEST_F(HostHandlers, DistinctValuesListTheValuesOfTheTracksTheSearchMatches)
{
    database::insert_tracks({
        scanned_track(QStringLiteral("/m/1.mp3"), QStringLiteral("Nina"), QStringLiteral("Blue"),
                      QStringLiteral("One")),
        scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("Nina"), QStringLiteral("Nine"),
                      QStringLiteral("Two")),
        scanned_track(QStringLiteral("/m/3.mp3"), QStringLiteral("Otto"), QStringLiteral("Red"),
                      QStringLiteral("Three")),
    });
    // The count is of tracks, not of matches: "ni" is found in both the artist and the album of
    // the second track, which still counts once, so Nina has 2. Otto's track has no match and is
    // left out.
    EXPECT_EQ(messages_of(
                  FULL, protocol::distinct_values(QStringLiteral("artist"), QStringLiteral("ni"))),
              QList<QJsonObject>{object_of(R"({"type":"distinct_values_result","field":"artist",)"
                                           R"("data":[["Nina",2]]})")});
    // A title matches as well: its artist is listed.
    EXPECT_EQ(messages_of(FULL, protocol::distinct_values(QStringLiteral("artist"),
                                                          QStringLiteral("THREE"))),
              QList<QJsonObject>{object_of(R"({"type":"distinct_values_result","field":"artist",)"
                                           R"("data":[["Otto",1]]})")});
    // No track has a genre, and the reply is an empty list instead of an error or an entry for the
    // empty value.
    EXPECT_EQ(messages_of(FULL, protocol::distinct_values(QStringLiteral("genre"))),
              QList<QJsonObject>{object_of(R"({"type":"distinct_values_result","field":"genre",)"
                                           R"("data":[]})")});
}

TEST_F(HostHandlers, CreatePlaylistNeedsANameAndKnownTracksAndReusesAnExistingName)
{
    const qint64 a = add_track(QStringLiteral("a"), QStringLiteral("a.mp3"), "a");
    const qint64 b = add_track(QStringLiteral("b"), QStringLiteral("b.mp3"), "b");
    const QJsonObject incomplete = error_of(host_handlers::PLAYLIST_INCOMPLETE_TEXT);
    struct Case {
        QJsonValue name;
        QJsonValue track_ids;
    };
    // A name that is only spaces counts as missing, and the ids must be an array holding at least
    // one known track. In the last case one id is unknown and the other is text, which is not
    // converted to a number, so nothing usable is left.
    const Case refused[] = {
        {QStringLiteral("   "), QJsonArray{a}},
        {QJsonValue::Undefined, QJsonArray{a}},
        {QJsonValue::Null, QJsonArray{a}},
        {QStringLiteral("Mix"), QJsonValue::Undefined},
        {QStringLiteral("Mix"), QJsonArray()},
        {QStringLiteral("Mix"), QJsonValue(a)},
        {QStringLiteral("Mix"), QJsonArray{UNKNOWN_TRACK, QStringLiteral("1")}},
    };
    for (const Case& c : refused) {
        QJsonObject request{{member::TYPE, type::CREATE_PLAYLIST}};
        // Undefined stands for a member left out of the request, while Null is sent as a JSON
        // null. Both have to be refused.
        if (!c.name.isUndefined())
            request.insert(member::NAME, c.name);
        if (!c.track_ids.isUndefined())
            request.insert(member::TRACK_IDS, c.track_ids);
        SCOPED_TRACE(protocol::encode(request).toStdString());
        EXPECT_EQ(messages_of(FULL, request), QList<QJsonObject>{incomplete});
    }
    EXPECT_TRUE(database::list_playlists().isEmpty());

    const auto create = [](const QString& name, const QJsonArray& ids) {
        return messages_of(FULL, {{member::TYPE, type::CREATE_PLAYLIST},
                                  {member::NAME, name},
                                  {member::TRACK_IDS, ids}});
    };
    // One request shows two rules: the name is trimmed to "Road trip", and the unknown track is
    // dropped without an error because a known one remains.
    const QList<QJsonObject> first = create(QStringLiteral("  Road trip \t"), {a, UNKNOWN_TRACK});
    ASSERT_EQ(first.size(), 1);
    // The id is taken from the reply, so comparing it with the reply proves nothing about it. The
    // store lookup by that id below does.
    const qint64 playlist = first[0].value(member::PLAYLIST_ID).toInteger();
    EXPECT_EQ(first[0], (QJsonObject{{member::TYPE, type::CREATE_PLAYLIST_RESULT},
                                     {member::PLAYLIST_ID, playlist},
                                     {member::NAME, QStringLiteral("Road trip")}}));
    EXPECT_EQ(database::get_playlist_track_ids(playlist), QList<qint64>{a});

    // The same name again adds to that playlist, ignoring the track it already holds.
    EXPECT_EQ(create(QStringLiteral("Road trip"), {b, a}), first);
    // The request named b before a, but a was already there and keeps its place, so b goes after
    // it.
    EXPECT_EQ(database::get_playlist_track_ids(playlist), (QList<qint64>{a, b}));
    EXPECT_EQ(database::list_playlists().size(), 1);
}

TEST_F(HostHandlers, ToggleFavouriteFlipsKnownTracksAndNeverMarksUnknownOnes)
{
    const qint64 track = add_track(QStringLiteral("a"), QStringLiteral("a.mp3"), "a");
    const auto toggle = [](qint64 id) {
        return messages_of(FULL, request_for_track(type::TOGGLE_FAVOURITE, id));
    };
    // The flag in the reply is the state after the toggle, not the one before it, so a client can
    // show it without asking again.
    const auto result = [](qint64 id, bool favourite) {
        return QList<QJsonObject>{{{member::TYPE, type::TOGGLE_FAVOURITE_RESULT},
                                   {member::TRACK_ID, id},
                                   {member::IS_FAVOURITE, favourite}}};
    };
    EXPECT_EQ(toggle(track), result(track, true));
    EXPECT_TRUE(database::get_favourite(track));
    EXPECT_EQ(toggle(track), result(track, false));
    EXPECT_FALSE(database::get_favourite(track));

    // Sent twice because a toggle that stored the unknown id would report true at one of the two
    // calls. The reply still names the id and says false; it is not an error.
    EXPECT_EQ(toggle(UNKNOWN_TRACK), result(UNKNOWN_TRACK, false));
    EXPECT_EQ(toggle(UNKNOWN_TRACK), result(UNKNOWN_TRACK, false));
    EXPECT_TRUE(database::get_favourite_ids().isEmpty());
}

TEST_F(HostHandlers, FavouritesAndPlaylistsAreListed)
{
    const qint64 a = add_track(QStringLiteral("a"), QStringLiteral("a.mp3"), "a");
    const qint64 b = add_track(QStringLiteral("b"), QStringLiteral("b.mp3"), "b");
    database::set_favourites({a, b}, true);
    // Created first but expected last: playlists are listed by name, not in the order of creation
    // or by id.
    const qint64 zed = database::create_playlist(QStringLiteral("zed"), {b});
    const qint64 alpha = database::create_playlist(QStringLiteral("Alpha"), {a, b});
    const qint64 empty = database::create_playlist(QStringLiteral("beta"));

    struct Case {
        QJsonObject request;
        QJsonObject reply;
    };
    // Playlist 12345 does not exist, and its reply has the same form as an empty playlist, with
    // the id repeated. A client therefore cannot tell the two apart from this reply.
    const Case cases[] = {
        {{{member::TYPE, type::FAVOURITE_IDS}},
         {{member::TYPE, type::FAVOURITE_IDS_RESULT}, {member::DATA, QJsonArray{a, b}}}},
        {{{member::TYPE, type::PLAYLISTS}},
         {{member::TYPE, type::PLAYLISTS_RESULT},
          {member::DATA,
           QJsonArray{QJsonObject{{member::ID, alpha}, {member::NAME, QStringLiteral("Alpha")}},
                      QJsonObject{{member::ID, empty}, {member::NAME, QStringLiteral("beta")}},
                      QJsonObject{{member::ID, zed}, {member::NAME, QStringLiteral("zed")}}}}}},
        {{{member::TYPE, type::PLAYLIST_TRACKS}, {member::PLAYLIST_ID, alpha}},
         {{member::TYPE, type::PLAYLIST_TRACKS_RESULT},
          {member::PLAYLIST_ID, alpha},
          {member::DATA, QJsonArray{a, b}}}},
        {{{member::TYPE, type::PLAYLIST_TRACKS}, {member::PLAYLIST_ID, 12345}},
         {{member::TYPE, type::PLAYLIST_TRACKS_RESULT},
          {member::PLAYLIST_ID, 12345},
          {member::DATA, QJsonArray()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(protocol::encode(c.request).toStdString());
        // Asked as LISTENER, because reading favourites and playlists must work without permission
        // to change the library.
        EXPECT_EQ(messages_of(LISTENER, c.request), QList<QJsonObject>{c.reply});
    }
}

TEST_F(HostHandlers, PlayTrackChecksTheFileAndClampsTheOffset)
{
    const QByteArray content(40000, 'x');
    const qint64 track = add_track(QStringLiteral("music"), QStringLiteral("song.flac"), content);
    const qint64 empty = add_track(QStringLiteral("music"), QStringLiteral("empty.mp3"), {});
    const qint64 gone = add_track(QStringLiteral("music"), QStringLiteral("gone.mp3"), "gone");
    // The row stays in the store while the file is gone, the state that a play request has to
    // notice by looking at the disk.
    ASSERT_TRUE(QFile::remove(folder(QStringLiteral("music/gone.mp3"))));

    struct Case {
        qint64 track_id;
        QJsonValue offset; // Undefined: no offset member
        qint64 expected_offset;
    };
    // Offsets are held between 0 and the file's size: 1000000 becomes 40000, -5 becomes 0, and 10
    // into the empty file becomes 0. An offset equal to the size is still a valid send with no
    // bytes left. 7.0 is accepted because it is a whole number, unlike 1.5 in the malformed
    // requests.
    const Case cases[] = {
        {track, QJsonValue::Undefined, 0},
        {track, 0, 0},
        {track, 12345, 12345},
        {track, 40000, 40000},
        {track, 1000000, 40000},
        {track, -5, 0},
        {track, 7.0, 7},
        {empty, QJsonValue::Undefined, 0},
        {empty, 10, 0},
    };
    for (const Case& c : cases) {
        QJsonObject request = protocol::play_track(c.track_id);
        if (!c.offset.isUndefined())
            request.insert(member::OFFSET, c.offset);
        SCOPED_TRACE(protocol::encode(request).toStdString());
        const HostReply reply = ask(FULL, request);
        // A granted play request is answered by the file send alone; a message here would be
        // something extra that the receiver does not expect.
        EXPECT_TRUE(reply.messages.isEmpty());
        ASSERT_TRUE(reply.file_send.has_value());
        // A reference into `reply`, valid only as long as that variable lives and its file_send is
        // not reset.
        const FileSendRequest& send = *reply.file_send;
        const QString name =
            c.track_id == track ? QStringLiteral("song.flac") : QStringLiteral("empty.mp3");
        EXPECT_EQ(send.track_id, c.track_id);
        EXPECT_EQ(send.path, folder(QStringLiteral("music/") + name));
        EXPECT_EQ(send.filename, name);
        EXPECT_EQ(send.size, c.track_id == track ? content.size() : 0);
        EXPECT_EQ(send.offset, c.expected_offset);
    }

    // Unknown tracks and missing files are refused whatever the offset says.
    const QJsonObject not_found = error_of(host_handlers::TRACK_NOT_FOUND_TEXT);
    // The track is checked before the offset. A null offset for a known track gets no reply at
    // all, but here the unknown track decides and gives the error. An id sent as text or left out
    // counts as an unknown track.
    for (const char* json :
         {R"({"type":"play_track","track_id":999999})",
          R"({"type":"play_track","track_id":999999,"offset":null})",
          R"({"type":"play_track","track_id":"1"})", R"({"type":"play_track"})"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(messages_of(FULL, object_of(json)), QList<QJsonObject>{not_found});
    }
    // The row exists but the file does not, and the error is the same as for an unknown track.
    EXPECT_EQ(messages_of(FULL, protocol::play_track(gone)), QList<QJsonObject>{not_found});
    // A folder where the file was is no file to send.
    ASSERT_TRUE(QDir().mkpath(folder(QStringLiteral("music/gone.mp3"))));
    EXPECT_EQ(messages_of(FULL, protocol::play_track(gone)), QList<QJsonObject>{not_found});
}

TEST_F(HostHandlers, AlbumArtFitsInOneMessage)
{
    // Both small pictures fit in a message and must come back byte for byte, which a decode and
    // new encode would not ensure.
    const QByteArray small_jpeg = image_bytes(noise_image(32, 32), "JPEG");
    const QByteArray small_png = image_bytes(noise_image(40, 20), "PNG");
    // Random bytes from a fixed seed, too many to send as they are and with no picture in them to
    // shrink. The size must stay a multiple of 4, since the buffer is filled as 50000 values of 32
    // bits.
    QByteArray undecodable(200000, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(undecodable.data()),
                                  undecodable.size() / 4);
    struct Case {
        const char* name;
        const char* picture_file; // beside the track; none when null
        QByteArray picture;
        const char* mime_type;  // null: no art
        // A default QSize is (-1, -1), for which isEmpty() is true, so the cases written with {}
        // take the path that compares the stored bytes. The other values are only a ratio, not a
        // size in pixels.
        QSize shrunk_to_aspect; // empty: sent as stored
    };
    const Case cases[] = {
        {"no art", nullptr, {}, nullptr, {}},
        {"small jpeg", "folder.jpg", small_jpeg, "image/jpeg", {}},
        {"small png", "cover.png", small_png, "image/png", {}},
        {"large square png",
         "cover.png",
         image_bytes(noise_image(3000, 3000), "PNG", 100),
         "image/jpeg",
         {1, 1}},
        {"large wide png",
         "cover.png",
         image_bytes(noise_image(2400, 800), "PNG", 100),
         "image/jpeg",
         {3, 1}},
        {"large undecodable", "folder.jpg", undecodable, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so each track has a folder of its own and cannot
        // pick up the picture of another case.
        const QString dir = QString::fromUtf8(c.name);
        // The file holds no embedded picture, so any art in the reply can only come from the
        // picture written beside it.
        const qint64 track = add_track(dir, QStringLiteral("track.mp3"), "not really audio");
        if (c.picture_file)
            write_bytes_file(folder(dir), QString::fromUtf8(c.picture_file), c.picture);
        const QList<QJsonObject> messages =
            messages_of(FULL, request_for_track(type::GET_ALBUM_ART, track));
        ASSERT_EQ(messages.size(), 1);
        const QJsonObject& reply = messages[0];
        EXPECT_EQ(protocol::type_of(reply), type::ALBUM_ART_RESULT);
        EXPECT_EQ(reply.value(member::TRACK_ID).toInteger(), track);
        // No art means a DATA member that is null and no MIME type. A large picture that cannot be
        // decoded ends here as well: it is too big to send as stored and cannot be made smaller.
        if (!c.mime_type) {
            EXPECT_TRUE(reply.value(member::DATA).isNull());
            EXPECT_FALSE(reply.contains(member::MIME_TYPE));
            continue;
        }
        EXPECT_EQ(reply.value(member::MIME_TYPE).toString(), QString::fromUtf8(c.mime_type));
        // The picture travels as Base64 inside the JSON text, which makes it a third larger than
        // its bytes. With AbortOnBase64DecodingErrors a bad character gives an empty array instead
        // of being skipped, so damage shows up in the checks below.
        const QByteArray bytes =
            QByteArray::fromBase64(reply.value(member::DATA).toString().toLatin1(),
                                   QByteArray::AbortOnBase64DecodingErrors);
        if (c.shrunk_to_aspect.isEmpty()) {
            EXPECT_EQ(bytes, c.picture);
            continue;
        }
        // Checks the test's own premise: if the stored picture fitted in one message, the
        // shrinking would not be exercised at all.
        EXPECT_GT(c.picture.size(), protocol::MAX_MESSAGE_BYTES);
        // Shrunk only as far as needed: noise keeps a JPEG's size close to its area.
        EXPECT_GT(bytes.size(), protocol::MAX_MESSAGE_BYTES / 2);
        const QImage shrunk = QImage::fromData(bytes, "JPEG");
        ASSERT_FALSE(shrunk.isNull());
        // Each side is rounded down on its own, so the ratio may be off by about a pixel a side.
        const double ratio = double(c.shrunk_to_aspect.width()) / c.shrunk_to_aspect.height();
        // The tolerance grows as the picture gets smaller. For a ratio of 3 and a height of 200 it
        // is (1 + 3) / 200 = 0.02, which allows widths from about 596 to 604.
        EXPECT_NEAR(double(shrunk.width()) / shrunk.height(), ratio,
                    (1.0 + ratio) / shrunk.height());
    }

    // An unknown track gets the same reply as a track without art, not the track-not-found error
    // that a play request would get.
    EXPECT_EQ(messages_of(FULL, request_for_track(type::GET_ALBUM_ART, UNKNOWN_TRACK)),
              QList<QJsonObject>{
                  object_of(R"({"type":"album_art_result","track_id":999999,"data":null})")});
}
