// The data-channel message layer: framing, the listing row, the listener's requests, results split
// to the channel's message size (rows by count and bytes, other results into "<type>_chunk"
// messages, oversized elements cut) and joined again by the listener's ResultJoiner.
#include "data_channel_checks.h"
#include "library/store/database.h"
#include "remote/data_channel_protocol.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace protocol = data_channel_protocol;
namespace member = data_channel_protocol::member;
namespace type = data_channel_protocol::type;

namespace {

const QString PEER = QStringLiteral("peer-a");

// Parses JSON written in a test. Malformed text yields an empty object instead of an error, so a
// typo in an expected string shows up as a comparison against an object without members.
QJsonObject object_of(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// A listing-row-shaped object whose title is `title`.
QJsonObject row_titled(qint64 id, const QString& title)
{
    // Album and genre are explicit nulls, so each row that goes through splitting or joining also
    // carries null members, which must come back as null and not go missing.
    return {{member::ID, id},
            {member::TITLE, title},
            {member::ARTIST, QStringLiteral("Artist")},
            {member::ALBUM, QJsonValue::Null},
            {member::TRACK_NUMBER, 1},
            {member::DURATION, 1000},
            {member::GENRE, QJsonValue::Null},
            {member::YEAR, QStringLiteral("2001")}};
}

// Builds [value, count] pairs whose values differ by a zero-padded index. The text before padding
// is 13 characters, as in "Value 000001 ", and leftJustified only ever lengthens: with name_length
// 20 it gains seven x's, with name_length 10 it stays at 13.
QJsonArray distinct_pairs(int count, int name_length)
{
    QJsonArray pairs;
    for (int i = 0; i < count; ++i) {
        const QString value = QStringLiteral("Value %1 ").arg(i, 6, 10, QLatin1Char('0'));
        pairs.append(QJsonArray{value.leftJustified(name_length, QLatin1Char('x')), i + 1});
    }
    return pairs;
}

QJsonObject distinct_result(const QJsonArray& data)
{
    return {{member::TYPE, type::DISTINCT_VALUES_RESULT},
            {member::FIELD, QStringLiteral("album")},
            {member::DATA, data}};
}

// A message without a data array gives an empty one, which lets callers pass "query_end" messages
// through here without a special case.
QJsonArray data_of(const QJsonObject& message)
{
    return message.value(member::DATA).toArray();
}

// Concatenates the data arrays in message order without using ResultJoiner, so the splitting tests
// can detect lost, repeated or reordered elements independently of the joiner. A closing
// "query_end" adds nothing.
QJsonArray joined_data(const QList<QJsonObject>& messages)
{
    QJsonArray all;
    for (const QJsonObject& message : messages) {
        for (const QJsonValue& value : data_of(message))
            all.append(value);
    }
    return all;
}

} // namespace

TEST(DataChannelFraming, EncodesCompactTextAndDecodesItBack)
{
    // The filter text has a space, quotes and a non-ASCII letter, but neither a newline nor a
    // colon followed by a space. Finding either of those in the encoded text would therefore point
    // to indented output, not to the content.
    const QJsonObject message = protocol::distinct_values(QStringLiteral("artist"), "Ab \"c\" é");
    const QByteArray text = protocol::encode(message);
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_FALSE(text.contains(": "));
    EXPECT_EQ(protocol::decode(text), message);
}

TEST(DataChannelFraming, TextThatIsNotAJsonObjectIsDropped)
{
    // Besides broken syntax, the list has valid JSON whose top level is not an object (an array, a
    // string, a number, null), a complete object followed by more text, and bytes that are not
    // valid UTF-8 before an object.
    const char* const bad_frames[] = {"",
                                      "not json",
                                      "{\"type\": \"ping\"",
                                      "[{\"type\": \"ping\"}]",
                                      "\"ping\"",
                                      "42",
                                      "null",
                                      "{\"type\": \"ping\"} trailing",
                                      "\xff\xfe{}"};
    for (const char* frame : bad_frames) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(protocol::decode(QByteArrayView(frame)), std::nullopt);
    }
    // Objects decode whatever their type: an unknown or missing type is the dispatcher's to ignore.
    EXPECT_EQ(protocol::decode("{}"), QJsonObject());
    // A type that is not a string reads as empty text. QString compares null and empty as equal,
    // so callers should not rely on telling a wrong type from an empty one.
    EXPECT_EQ(protocol::type_of(*protocol::decode("{\"type\": 7}")), QString());
}

TEST(DataChannelFraming, IntegerMembersAreWholeNumbersOnly)
{
    struct Case {
        const char* json;
        std::optional<qint64> expected;
    };
    // Being whole is judged by value, so 5.0 counts as 5. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold: a conversion by way of double would return 9007199254740992. 1e300 is
    // whole too but lies far outside qint64, and must give nothing instead of an overflowed
    // number.
    const Case cases[] = {
        {"{\"v\": 5}", 5},
        {"{\"v\": -3}", -3},
        {"{\"v\": 5.0}", 5},
        {"{\"v\": 9007199254740993}", 9007199254740993LL},
        {"{\"v\": 1.5}", std::nullopt},
        {"{\"v\": 1e300}", std::nullopt},
        {"{\"v\": \"5\"}", std::nullopt},
        {"{\"v\": null}", std::nullopt},
        {"{\"v\": true}", std::nullopt},
        {"{\"v\": [5]}", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(protocol::integer_member(object_of(c.json), QStringLiteral("v")), c.expected);
    }
}

TEST(DataChannelMessages, ListenerRequestsCarryEveryMember)
{
    struct Case {
        QJsonObject built;
        const char* expected;
    };
    // The category filter has three distinct forms: null for no filter, ["year","1999"] for a
    // value, and ["artist",null] for a filter on the missing value. Merging the first and the last
    // would turn a request for tracks without an artist into a request for everything.
    const Case cases[] = {
        {protocol::query(),
         R"({"type":"query","kind":"tracks","filter_text":"","search_category":"All",)"
         R"("category_filter":null})"},
        {protocol::query(QStringLiteral("love"), QStringLiteral("Title"),
                         database::CategoryFilter{.field = QStringLiteral("year"),
                                                  .value = QStringLiteral("1999")}),
         R"({"type":"query","kind":"tracks","filter_text":"love","search_category":"Title",)"
         R"("category_filter":["year","1999"]})"},
        {protocol::query(
             QString(), QStringLiteral("All"),
             database::CategoryFilter{.field = QStringLiteral("artist"), .value = QVariant()}),
         R"({"type":"query","kind":"tracks","filter_text":"","search_category":"All",)"
         R"("category_filter":["artist",null]})"},
        {protocol::play_track(42), R"({"type":"play_track","track_id":42})"},
        {protocol::distinct_values(QStringLiteral("genre")),
         R"({"type":"distinct_values","field":"genre","filter_text":""})"},
        {protocol::distinct_values(QStringLiteral("album"), QStringLiteral("ab")),
         R"({"type":"distinct_values","field":"album","filter_text":"ab"})"},
        {protocol::ping(), R"({"type":"ping"})"},
        {protocol::pong(), R"({"type":"pong"})"},
        {protocol::file_start(3, QStringLiteral("a.flac"), 100, 40),
         R"({"type":"file_start","track_id":3,"filename":"a.flac","size":100,"offset":40})"},
        {protocol::file_end(3), R"({"type":"file_end","track_id":3})"},
        {protocol::error(QStringLiteral("Track not found.")),
         R"({"type":"error","message":"Track not found."})"},
    };
    // Both sides are compared as parsed objects, so member order in the expected text does not
    // matter, while an extra, missing or differently typed member fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.built, object_of(c.expected));
    }
}

TEST(DataChannelMessages, ListingRowsOfTheStoreKeepTheirNullsAndTypes)
{
    TempDataDir data;
    database::initialize();
    // The first track has each optional tag set and the second has none of them. The checks below
    // pick rows by position, so they also depend on the search returning "Artist" before
    // "Bartist".
    database::insert_tracks({scanned_track(QStringLiteral("/m/a.mp3"), QStringLiteral("Artist"),
                                           QStringLiteral("Album"), QStringLiteral("Title"),
                                           {{QStringLiteral("track_number"), 4},
                                            {QStringLiteral("duration"), 61.2345},
                                            {QStringLiteral("year"), QStringLiteral("1999")},
                                            {QStringLiteral("genre"), QStringLiteral("Jazz")}}),
                             scanned_track(QStringLiteral("/m/b.mp3"), QStringLiteral("Bartist"),
                                           QStringLiteral("Balbum"), QStringLiteral("Bee"))});
    const QList<QVariantMap> rows = database::search_tracks_for_remote();
    ASSERT_EQ(rows.size(), 2);

    // The store assigns the id, so it is only checked to be a number and then removed before the
    // exact comparison. The duration goes in as 61.2345 seconds and must come out as the integer
    // 61234, in milliseconds with the leftover half dropped.
    QJsonObject full = protocol::listing_row(rows[0]);
    EXPECT_TRUE(full.value(member::ID).isDouble());
    full.remove(member::ID);
    EXPECT_EQ(full,
              object_of(R"({"title":"Title","artist":"Artist","album":"Album",)"
                        R"("track_number":4,"duration":61234,"genre":"Jazz","year":"1999"})"));
    // Missing tags must be present as null. The member count catches an omitted one, and so does
    // isNull() below, because value() returns an undefined value, not null, for an absent key.
    const QJsonObject sparse = protocol::listing_row(rows[1]);
    EXPECT_EQ(sparse.keys().size(), protocol::LISTING_ROW_MEMBERS.size());
    for (const QString& name :
         {member::TRACK_NUMBER, member::DURATION, member::GENRE, member::YEAR})
        EXPECT_TRUE(sparse.value(name).isNull()) << name.toStdString();
}

TEST(DataChannelSplitting, QueryRowsGoInSlicesOfRowsThenQueryEnd)
{
    struct Case {
        int rows;
        QList<qsizetype> slices;
    };
    // The cases sit on both sides of the 500-row boundary: 500 rows fill one chunk, 501 spill a
    // single row into a second, and 1001 give 500, 500 and 1. No rows at all means no chunk, just
    // "query_end" with total 0. Titles are kept short so that the row count, not the byte bound,
    // closes a chunk.
    const Case cases[] = {{0, {}}, {1, {1}}, {500, {500}}, {501, {500, 1}}, {1001, {500, 500, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        QJsonArray rows;
        for (int i = 0; i < c.rows; ++i)
            rows.append(row_titled(i, QStringLiteral("T%1").arg(i)));
        const QList<QJsonObject> messages = protocol::split_query_result(rows);
        expect_sendable(messages);
        expect_query_slices(messages, c.slices);
        EXPECT_EQ(joined_data(messages), rows);
    }
}

TEST(DataChannelSplitting, LongRowsAreCutIntoChunksByBytesBeforeTheRowCount)
{
    // Each title is 300 to 306 letters of two UTF-8 bytes, so 600 to 612 bytes; a size counted in
    // characters would come out far too low. The varying length keeps chunk boundaries from
    // resting on rows of equal size.
    QJsonArray rows;
    for (int i = 0; i < 1200; ++i)
        rows.append(row_titled(i, QString(300 + i % 7, QChar(u'é'))));
    const QList<QJsonObject> messages = protocol::split_query_result(rows);
    expect_sendable(messages);
    // By row count alone, 1200 rows would make chunks of 500, 500 and 200 plus "query_end", four
    // messages in total. More than four shows that the byte bound did the cutting.
    ASSERT_GT(messages.size(), 4);
    // The bound leaves out the closing "query_end", which has no rows. The inner condition also
    // leaves out the last chunk, since the message after it has no first row to borrow.
    for (qsizetype i = 0; i + 1 < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonArray data = data_of(messages[i]);
        EXPECT_LT(data.size(), protocol::QUERY_ROWS_PER_CHUNK);
        EXPECT_LE(protocol::encode(messages[i]).size(), protocol::QUERY_CHUNK_MAX_BYTES);
        // Greedy: the first row of the next chunk would have pushed this one over the bound.
        if (i + 2 < messages.size()) {
            // Inserting under an existing key replaces its value, so this stays the same chunk
            // with one more row and its encoded size can be compared directly with the bound.
            QJsonObject fuller = messages[i];
            QJsonArray more = data;
            more.append(data_of(messages[i + 1]).first());
            fuller.insert(member::DATA, more);
            EXPECT_GT(protocol::encode(fuller).size(), protocol::QUERY_CHUNK_MAX_BYTES);
        }
    }
    EXPECT_EQ(joined_data(messages), rows);
    EXPECT_EQ(messages.last().value(member::TOTAL).toInteger(), rows.size());
}

TEST(DataChannelSplitting, ResultsThatFitStayOneMessage)
{
    // An empty data array must still produce one message, or the listener would wait for an answer
    // that never comes. The toggle result has no data array at all and has to pass through the
    // splitter untouched.
    const QList<QJsonObject> results = {
        distinct_result({}),
        distinct_result(distinct_pairs(3, 20)),
        {{member::TYPE, type::PLAYLIST_TRACKS_RESULT},
         {member::PLAYLIST_ID, 9},
         {member::DATA, QJsonArray{1, 2, 3}}},
        {{member::TYPE, type::TOGGLE_FAVOURITE_RESULT},
         {member::TRACK_ID, 9},
         {member::IS_FAVOURITE, true}},
    };
    for (const QJsonObject& result : results) {
        SCOPED_TRACE(protocol::encode(result).toStdString());
        EXPECT_EQ(protocol::split_result(result), QList<QJsonObject>{result});
    }
}

TEST(DataChannelSplitting, LargeResultsBecomeChunksThenTheFinalMessage)
{
    struct Case {
        QJsonObject result;
        QJsonObject other_members;
    };
    // Each id has seven digits, so with its comma it takes 8 bytes and the 30000 ids come to about
    // 240,000 bytes, several messages' worth.
    QJsonArray ids;
    for (int i = 0; i < 30000; ++i)
        ids.append(1000000 + i);
    const Case cases[] = {
        {distinct_result(distinct_pairs(5000, 40)), {{member::FIELD, QStringLiteral("album")}}},
        {{{member::TYPE, type::PLAYLIST_TRACKS_RESULT},
          {member::PLAYLIST_ID, 12},
          {member::DATA, ids}},
         {{member::PLAYLIST_ID, 12}}},
        {{{member::TYPE, type::FAVOURITE_IDS_RESULT}, {member::DATA, ids}}, {}},
    };
    for (const Case& c : cases) {
        const QString result_type = protocol::type_of(c.result);
        SCOPED_TRACE(result_type.toStdString());
        const QList<QJsonObject> messages = protocol::split_result(c.result);
        expect_sendable(messages);
        // Three messages mean at least two chunks before the final one, so joining has to append
        // to what is already held and not merely store a single chunk.
        ASSERT_GE(messages.size(), 3);
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const bool last = i + 1 == messages.size();
            // The final message keeps the plain result type and carries data itself; it is both
            // the last slice and the signal that the result is complete. Unlike a query, there is
            // no separate end message.
            EXPECT_EQ(protocol::type_of(messages[i]),
                      last ? result_type : result_type + protocol::CHUNK_SUFFIX);
            EXPECT_FALSE(data_of(messages[i]).isEmpty());
            for (auto it = c.other_members.begin(); it != c.other_members.end(); ++it)
                EXPECT_EQ(messages[i].value(it.key()), it.value()) << it.key().toStdString();
            // Same number of members as the unsplit result: together with the check above, this
            // shows that chunks repeat the other members, such as the playlist id, and add none of
            // their own.
            EXPECT_EQ(messages[i].size(), c.result.size());
        }
        EXPECT_EQ(joined_data(messages), data_of(c.result));

        protocol::ResultJoiner joiner;
        // The joiner returns nothing for the chunks and one result for the final message, equal to
        // the original in type, members and element order.
        const QList<QJsonObject> joined = through_joiner(joiner, PEER, messages);
        EXPECT_EQ(joined, QList<QJsonObject>{c.result});
        // A listener that ignores the chunks still reads a valid, partial result.
        protocol::ResultJoiner unaware;
        const QList<QJsonObject> partial = through_joiner(unaware, PEER, {messages.last()});
        ASSERT_EQ(partial.size(), 1);
        EXPECT_EQ(protocol::type_of(partial[0]), result_type);
        // The final message holds the end of the data. If it had 1000 of 30000 ids, tail[0] would
        // be compared with all[29000].
        const QJsonArray tail = data_of(partial[0]);
        const QJsonArray all = data_of(c.result);
        ASSERT_LT(tail.size(), all.size());
        for (qsizetype i = 0; i < tail.size(); ++i)
            EXPECT_EQ(tail[i], all[all.size() - tail.size() + i]);
    }
}

TEST(DataChannelSplitting, AnElementTooLargeForAnyMessageHasItsTextsCutToFit)
{
    struct Case {
        const char* name;
        QString text;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5"); // a surrogate pair in UTF-16
    // The texts differ in how they grow when encoded: a quote takes 2 bytes (80,000 in total), the
    // control character becomes a six-byte escape (120,000), and each emoji is 2 UTF-16 units but
    // 4 bytes (80,000). The last text fills the message by itself, so the JSON around it is what
    // pushes it over. Cutting by character count would fail on several of these.
    const Case cases[] = {
        {"plain", QString(70000, QLatin1Char('a'))},
        {"escaped quotes", QString(40000, QLatin1Char('"'))},
        {"control characters", QString(20000, QChar(0x01))},
        {"surrogate pairs", emoji.repeated(20000)},
        {"exactly at the limit", QString(protocol::MAX_MESSAGE_BYTES, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The oversized element sits between two small ones, in both the distinct values and the
        // query rows, so the checks can show that its neighbours survive unchanged and in place.
        QJsonArray data = distinct_pairs(2, 10);
        data.insert(1, QJsonArray{c.text, 7});
        const QList<QJsonObject> distinct = protocol::split_result(distinct_result(data));
        const QList<QJsonObject> query = protocol::split_query_result(
            {row_titled(1, QStringLiteral("before")), row_titled(2, c.text),
             row_titled(3, QStringLiteral("after"))});
        expect_sendable(distinct);
        expect_sendable(query);

        const QJsonArray values = joined_data(distinct);
        ASSERT_EQ(values.size(), 3);
        EXPECT_EQ(values[0], data[0]);
        EXPECT_EQ(values[2], data[2]);
        const QJsonArray rows = joined_data(query);
        ASSERT_EQ(rows.size(), 3);
        // A row with a shortened title still counts as a row, so the total stays 3.
        EXPECT_EQ(query.last().value(member::TOTAL).toInteger(), 3);
        EXPECT_EQ(rows[1].toObject().value(member::ID).toInteger(), 2);
        EXPECT_EQ(rows[2].toObject().value(member::TITLE).toString(), QStringLiteral("after"));

        // The cut text must be a true prefix, with no ellipsis or marker added. Its end must not
        // split a surrogate pair: 5 units of the emoji text would leave half a character, 4 units
        // are two whole ones.
        for (const QString& cut : {values[1].toArray()[0].toString(),
                                   rows[1].toObject().value(member::TITLE).toString()}) {
            EXPECT_FALSE(cut.isEmpty());
            EXPECT_LT(cut.size(), c.text.size());
            EXPECT_TRUE(c.text.startsWith(cut));
            EXPECT_FALSE(cut.back().isHighSurrogate());
        }
        // Only texts are shortened; the count beside the cut value keeps its number.
        EXPECT_EQ(values[1].toArray()[1].toInteger(), 7);
    }
}

TEST(DataChannelSplitting, AnElementThatCannotFitEvenWithoutTextsIsLeftOut)
{
    // The numbers 0 to 19999 take 88,890 digits, and with commas and brackets 108,891 bytes. There
    // is no string inside to shorten, so the element is dropped while the ones before and after it
    // still arrive.
    QJsonArray huge;
    for (int i = 0; i < 20000; ++i)
        huge.append(i);
    const QJsonObject result{{member::TYPE, type::DISTINCT_VALUES_RESULT},
                             {member::FIELD, QStringLiteral("year")},
                             {member::DATA, QJsonArray{QJsonArray{QStringLiteral("a"), 1}, huge,
                                                       QJsonArray{QStringLiteral("b"), 2}}}};
    const QList<QJsonObject> messages = protocol::split_result(result);
    expect_sendable(messages);
    EXPECT_EQ(joined_data(messages),
              (QJsonArray{QJsonArray{QStringLiteral("a"), 1}, QJsonArray{QStringLiteral("b"), 2}}));
}

TEST(ResultJoinerTest, QueryChunksBecomeOneResultPerPeer)
{
    // Two short rows split into one chunk and a "query_end". Only the chunk is used; the shared
    // end message below, with its deliberately wrong total of 99, closes the results of both
    // peers.
    QList<QJsonObject> from_a = protocol::split_query_result(
        {row_titled(1, QStringLiteral("a1")), row_titled(2, QStringLiteral("a2"))});
    const QJsonObject chunk_b{{member::TYPE, type::QUERY_CHUNK},
                              {member::DATA, QJsonArray{row_titled(9, QStringLiteral("b9"))}}};
    const QJsonObject end{{member::TYPE, type::QUERY_END}, {member::TOTAL, 99}};

    protocol::ResultJoiner joiner;
    // The chunks of the two peers are interleaved before either is finished, so rows held under a
    // shared key would leak into the other peer's result.
    EXPECT_EQ(joiner.take(PEER, from_a[0]), std::nullopt);
    EXPECT_EQ(joiner.take(QStringLiteral("peer-b"), chunk_b), std::nullopt);
    // The total is not checked: the rows held are the result.
    const QJsonObject result_a = joiner.take(PEER, end).value();
    EXPECT_EQ(result_a, (QJsonObject{{member::TYPE, type::QUERY_RESULT},
                                     {member::DATA, data_of(from_a[0])}}));
    EXPECT_EQ(data_of(joiner.take(QStringLiteral("peer-b"), end).value()),
              QJsonArray{row_titled(9, QStringLiteral("b9"))});
    // Nothing is held any more: a lone query_end is an empty result.
    EXPECT_EQ(data_of(joiner.take(PEER, end).value()), QJsonArray());
}

TEST(ResultJoinerTest, WholeResultsAndOtherMessagesPassThroughUnchanged)
{
    // "unknown_chunk" has the chunk suffix but belongs to no known result, so it must not be held
    // back. Since take() returns at most one message per call, equal lists mean that each message
    // came straight back.
    const QList<QJsonObject> messages = {
        {{member::TYPE, type::QUERY_RESULT}, {member::DATA, QJsonArray{row_titled(1, "x")}}},
        protocol::pong(),
        protocol::error(QStringLiteral("Track not found.")),
        protocol::file_start(1, QStringLiteral("a.mp3"), 10, 0),
        {{member::TYPE, QStringLiteral("unknown_chunk")}, {member::DATA, QJsonArray{1}}},
        {{member::TYPE, type::CREATE_PLAYLIST_RESULT}, {member::PLAYLIST_ID, 1}},
        QJsonObject(),
    };
    protocol::ResultJoiner joiner;
    EXPECT_EQ(through_joiner(joiner, PEER, messages), messages);
}

TEST(ResultJoinerTest, DroppingAPeerForgetsWhatWasHeldForItOnly)
{
    const QList<QJsonObject> split =
        protocol::split_result(distinct_result(distinct_pairs(4000, 30)));
    ASSERT_GE(split.size(), 3);
    const QJsonObject query_chunk{{member::TYPE, type::QUERY_CHUNK},
                                  {member::DATA, QJsonArray{row_titled(1, "x")}}};
    const QString other = QStringLiteral("peer-b");

    protocol::ResultJoiner joiner;
    // Each peer now has two unfinished results of different types, one of distinct values and one
    // query. Both calls return nothing, as no final message has been sent yet.
    through_joiner(joiner, PEER, {split[0], query_chunk});
    through_joiner(joiner, other, {split[0], query_chunk});
    joiner.drop_peer(PEER);

    const QList<QJsonObject> after_drop =
        through_joiner(joiner, PEER, {split.last(), {{member::TYPE, type::QUERY_END}}});
    ASSERT_EQ(after_drop.size(), 2);
    // With its first chunk forgotten, the final message is treated as a result of its own and
    // passes through with just its own data.
    EXPECT_EQ(after_drop[0], split.last());
    EXPECT_EQ(data_of(after_drop[1]), QJsonArray());

    const QList<QJsonObject> kept =
        through_joiner(joiner, other, split.mid(1)); // the rest of the other peer's result
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(data_of(kept[0]), joined_data(split));
    // The query rows are still held after the distinct values were completed: results of different
    // types from one peer are joined separately.
    EXPECT_EQ(data_of(joiner.take(other, {{member::TYPE, type::QUERY_END}}).value()),
              QJsonArray{row_titled(1, "x")});
}

// A host that sends without end: the listener holds at most its limits, per peer, and says how
// far a result was cut; the next result starts afresh.
TEST(ResultJoinerTest, AResultBeyondTheLimitsIsCutAndSaysSo)
{
    // Row ids continue from one chunk to the next, which makes it possible to tell that the rows
    // kept are the earliest ones.
    const auto chunk_of = [](int first, int count) {
        QJsonArray rows;
        for (int i = 0; i < count; ++i)
            rows.append(row_titled(first + i, QStringLiteral("t")));
        return QJsonObject{{member::TYPE, type::QUERY_CHUNK}, {member::DATA, rows}};
    };
    const QJsonObject end{{member::TYPE, type::QUERY_END}};
    // This is the size reported to take(), not the real encoded size, so the byte limits in the
    // cases can be exact multiples of it.
    constexpr qsizetype CHUNK_BYTES = 1000;
    struct Case {
        const char* what;
        protocol::JoinLimits limits;
        int chunks; // of 4 rows, CHUNK_BYTES each on the wire
        qsizetype rows_kept;
        std::optional<qsizetype> cut;
    };
    // Reaching a limit exactly cuts nothing: 3 chunks are 12 rows and 3000 bytes. A row limit can
    // cut inside a chunk, so 10 rows are two chunks and half of the third. A byte limit takes or
    // refuses whole messages: 2000 bytes hold two chunks, 8 rows, and the rest are refused.
    const Case cases[] = {
        {"within both limits", {.max_rows = 12, .max_bytes = 3 * CHUNK_BYTES}, 3, 12, {}},
        {"rows beyond the count", {.max_rows = 10, .max_bytes = 100 * CHUNK_BYTES}, 5, 10, 10},
        {"messages beyond the bytes", {.max_rows = 100, .max_bytes = 2 * CHUNK_BYTES}, 6, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        protocol::ResultJoiner joiner(c.limits);
        for (int i = 0; i < c.chunks; ++i)
            EXPECT_EQ(joiner.take(PEER, chunk_of(i * 4, 4), CHUNK_BYTES), std::nullopt);
        // The end message reports 100 bytes, which would bring the first case to 3100 against a
        // limit of 3000. No cut is expected there, because an end without rows loses nothing.
        const QJsonArray rows = data_of(joiner.take(PEER, end, 100).value());
        ASSERT_EQ(rows.size(), c.rows_kept);
        EXPECT_EQ(rows.first(), row_titled(0, QStringLiteral("t"))) << "the first rows are kept";
        // The cut is given as the number of rows kept, not the number lost, and reading it clears
        // it.
        EXPECT_EQ(joiner.take_cut(PEER), c.cut);
        EXPECT_EQ(joiner.take_cut(PEER), std::nullopt) << "said once";

        // The next result is whole again.
        EXPECT_EQ(joiner.take(PEER, chunk_of(0, 4), CHUNK_BYTES), std::nullopt);
        // Finishing a result gives its room back. If the rows or bytes of the cut result still
        // counted, these 4 rows would not fit.
        EXPECT_EQ(data_of(joiner.take(PEER, end).value()).size(), 4);
        EXPECT_EQ(joiner.take_cut(PEER), std::nullopt);
    }
}

TEST(ResultJoinerTest, TheLimitsCoverEveryResultOfAPeerStillArriving)
{
    const QList<QJsonObject> split =
        protocol::split_result(distinct_result(distinct_pairs(4000, 30)));
    ASSERT_GE(split.size(), 3);
    QJsonArray rows;
    for (int i = 0; i < 10; ++i)
        rows.append(row_titled(i, QStringLiteral("t")));
    const QJsonObject query_chunk{{member::TYPE, type::QUERY_CHUNK}, {member::DATA, rows}};

    // The distinct values hold most of the room; the query gets what is left.
    const qsizetype distinct_rows = data_of(split[0]).size();
    protocol::ResultJoiner joiner({.max_rows = distinct_rows + 3, .max_bytes = 1 << 30});
    EXPECT_EQ(joiner.take(PEER, split[0]), std::nullopt);
    EXPECT_EQ(joiner.take(PEER, query_chunk), std::nullopt);
    EXPECT_EQ(data_of(joiner.take(PEER, {{member::TYPE, type::QUERY_END}}).value()).size(), 3);
    // The cut counts the rows of the query alone, without the distinct values that used up the
    // rest of the limit.
    EXPECT_EQ(joiner.take_cut(PEER), 3);
}
