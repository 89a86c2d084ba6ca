// The read operations over tracks: the main table's query and statistics, category lists, the
// remote variants, track details and the batched lookups.
#include "core/track_fields.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using database::CategoryFilter;
using database::TrackQuery;

// Runs the track read functions against a database that the fixture sets up before the test body,
// and checks rows, statistics, category lists and detail records. A typical test inserts tracks,
// sometimes alters rows with plain SQL to reach values that an insert would not give, and then
// compares the results of a read. Listing rows start with the track id, and the helpers turn it
// back into a file name so that expected orders stay readable. The bulk lookups are held against
// the single lookup as their reference, and a statement trace counts the SQL that ran.
class TrackQueries : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture, and with it the _data member, before it calls SetUp, so
    // the temporary directory object already exists when the database is initialized.
    void SetUp() override { database::initialize(); }

    // Ids of every track whose file name is in `names`, keyed by file name.
    static qint64 id_of(const QString& filename)
    {
        // Gives one id for one file name. The sample file names are all different, so a name is
        // enough to pick a track there.
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filename = ?"), {filename})
            .toLongLong();
    }

    // Maps rows back to file names in the order of the result, so one comparison checks both which
    // tracks came back and how they were sorted. It runs a query per row, which suits the five
    // sample tracks but not the tests with thousands.
    static QStringList filenames(const database::TrackQueryResult& result)
    {
        QStringList names;
        for (const QVariantList& row : result.rows)
            names.append(
                query_value(QStringLiteral("SELECT filename FROM tracks WHERE id = ?"), {row[0]})
                    .toString());
        return names;
    }

    // Leaves order_by at its default, so the results come in library order: for the sample that is
    // abba, Beatles, Moby, Zed, with case ignored, and track 1 before track 2 within Abbey Road.
    static TrackQuery search(const QString& text, const QString& category)
    {
        TrackQuery query;
        query.visible_columns = {QStringLiteral("Title")};
        query.filter_text = text;
        query.search_category = category;
        return query;
    }

    // A small library with the cases the searches and orders need.
    static void insert_sample_library()
    {
        // The values are chosen to collide. The letters "beat" occur in an artist, a title and a
        // file name; "1000" would match a careless "100%"; two years start with 1999; the genre is
        // Rock, rock, empty or not given at all. Only the first two tracks have a duration and a
        // size. Changing a value here shifts expected results in several tests.
        database::insert_tracks({
            scanned_track(QStringLiteral("/m/1.mp3"), QStringLiteral("Beatles"),
                          QStringLiteral("Abbey Road"), QStringLiteral("Come Together"),
                          {{QStringLiteral("track_number"), 1},
                           {QStringLiteral("duration"), 259.5},
                           {QStringLiteral("filesize"), 1000},
                           {QStringLiteral("year"), QStringLiteral("1969")},
                           {QStringLiteral("genre"), QStringLiteral("Rock")}}),
            scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("Beatles"),
                          QStringLiteral("Abbey Road"), QStringLiteral("Something"),
                          {{QStringLiteral("track_number"), 2},
                           {QStringLiteral("duration"), 182.0},
                           {QStringLiteral("filesize"), 2000},
                           {QStringLiteral("year"), QStringLiteral("1999-05-01")}}),
            scanned_track(QStringLiteral("/m/heartbeat.flac"), QStringLiteral("Zed"),
                          QStringLiteral("Pulse"), QStringLiteral("Intro"),
                          {{QStringLiteral("track_number"), 1},
                           {QStringLiteral("year"), QStringLiteral("1999")},
                           {QStringLiteral("genre"), QStringLiteral("")}}),
            scanned_track(QStringLiteral("/m/4.mp3"), QStringLiteral("abba"),
                          QStringLiteral("Gold"), QStringLiteral("BEAT it 100% live"),
                          {{QStringLiteral("track_number"), 3},
                           {QStringLiteral("genre"), QStringLiteral("rock")}}),
            scanned_track(QStringLiteral("/m/5.mp3"), QStringLiteral("Moby"),
                          QStringLiteral("Play"), QStringLiteral("Porcelain 1000"),
                          {{QStringLiteral("genre"), QStringLiteral("Rock")}}),
        });
    }

    TempDataDir _data;
};

} // namespace

// In SQL a COUNT over no rows gives 0 while a SUM gives NULL. The statistics keep that difference,
// so a caller has to handle null totals and must not read them as a measured zero.
TEST_F(TrackQueries, EmptyLibraryGivesNoRowsAndEmptyStatistics)
{
    TrackQuery query;
    query.visible_columns = {QStringLiteral("Title"), QStringLiteral("Duration")};
    const auto result = database::fetch_tracks(query);
    EXPECT_TRUE(result.rows.isEmpty());
    EXPECT_EQ(result.statistics.track_count, 0);
    EXPECT_EQ(result.statistics.album_count, 0);
    EXPECT_TRUE(result.statistics.total_duration.isNull());
    EXPECT_TRUE(result.statistics.total_size.isNull());
}

TEST_F(TrackQueries, SearchConditionsFollowTheCategory)
{
    insert_sample_library();
    // Each case is one search with the file names it should find, so a new rule for matching can
    // be covered by one more entry.
    struct Case {
        QString text;
        QString category;
        QStringList expected; // file names in library order
    };
    // Two searches would find more if their characters acted as LIKE wildcards: "100%" would also
    // match "Porcelain 1000", and "S_mething" would match "Something". The expected lists hold
    // only the literal matches, which are 4.mp3 and nothing.
    const QList<Case> cases = {
        // Empty text applies no condition, whatever the category.
        {QString(),
         QStringLiteral("Artist"),
         {QStringLiteral("4.mp3"), QStringLiteral("1.mp3"), QStringLiteral("2.mp3"),
          QStringLiteral("5.mp3"), QStringLiteral("heartbeat.flac")}},
        // "All": artist, album, title or file name, ASCII case ignored.
        {QStringLiteral("beat"),
         QStringLiteral("All"),
         {QStringLiteral("4.mp3"), QStringLiteral("1.mp3"), QStringLiteral("2.mp3"),
          QStringLiteral("heartbeat.flac")}},
        {QStringLiteral("beat"), QStringLiteral("Title"), {QStringLiteral("4.mp3")}},
        {QStringLiteral("ABBEY"),
         QStringLiteral("Album"),
         {QStringLiteral("1.mp3"), QStringLiteral("2.mp3")}},
        {QStringLiteral("abba"), QStringLiteral("Artist"), {QStringLiteral("4.mp3")}},
        // % and _ are only characters, never wildcards.
        {QStringLiteral("100%"), QStringLiteral("All"), {QStringLiteral("4.mp3")}},
        {QStringLiteral("S_mething"), QStringLiteral("Title"), {}},
        // It is bound as a parameter, so quotes are only text.
        {QStringLiteral("' OR 1=1 --"), QStringLiteral("All"), {}},
    };
    for (const Case& test : cases) {
        // The trace adds the text and category to a failure message, as all cases share the same
        // two checks.
        SCOPED_TRACE((test.text + QLatin1Char('/') + test.category).toStdString());
        const auto result = database::fetch_tracks(search(test.text, test.category));
        EXPECT_EQ(filenames(result), test.expected);
        // The statistics must apply the same condition as the rows. For "beat" in Title both give
        // 1, not the 5 tracks of the whole library.
        EXPECT_EQ(result.statistics.track_count, test.expected.size());
    }
}

// A row is the track id followed by one cell per visible column, in the order asked. The six names
// here therefore give seven cells. An unknown name still takes up its cell, so the columns after
// it would keep their positions.
TEST_F(TrackQueries, RowsCarryRawStoredValuesOfTheVisibleColumns)
{
    insert_sample_library();
    database::set_favourite(id_of(QStringLiteral("1.mp3")), true);
    TrackQuery query;
    query.visible_columns = {QStringLiteral("Fav"),      QStringLiteral("Artist"),
                             QStringLiteral("#"),        QStringLiteral("Duration"),
                             QStringLiteral("Filesize"), QStringLiteral("No such column")};
    // This text occurs in a single title, which leaves one row to inspect cell by cell.
    query.filter_text = QStringLiteral("Come Together");
    const auto result = database::fetch_tracks(query);
    // The sizes are asserted, not just expected, because first() and the indexes below need the
    // row and its cells to exist.
    ASSERT_EQ(result.rows.size(), 1);
    const QVariantList& row = result.rows.first();
    ASSERT_EQ(row.size(), 7);
    EXPECT_EQ(row[0], QVariant(id_of(QStringLiteral("1.mp3"))));
    // The type is checked apart from the value because QVariant compares numbers across types: an
    // int 1 equals a qint64 1, so the value check alone would let a changed type through.
    EXPECT_EQ(row[1].typeId(), QMetaType::LongLong);
    EXPECT_EQ(row[1], QVariant(qint64(1)));
    EXPECT_EQ(row[2], QVariant(QStringLiteral("Beatles")));
    EXPECT_EQ(row[3], QVariant(qint64(1)));
    EXPECT_EQ(row[4].typeId(), QMetaType::Double);
    EXPECT_EQ(row[4], QVariant(259.5));
    EXPECT_EQ(row[5], QVariant(qint64(1000)));
    EXPECT_EQ(row[6], QVariant(QStringLiteral("Come Together"))); // unknown names select the title
}

// Every part below builds on the same inserted library, but starts a fresh TrackQuery when it
// moves from sorting to filtering, so that the earlier order_by does not carry over.
TEST_F(TrackQueries, OrdersAndFiltersCombine)
{
    insert_sample_library();
    TrackQuery query;
    query.visible_columns = {QStringLiteral("Title")};
    query.order_by = QStringLiteral("t.title");
    query.ascending = false;
    // Descending by title gives Something, Porcelain 1000, Intro, Come Together and "BEAT it 100%
    // live", so the file names follow in that order.
    EXPECT_EQ(filenames(database::fetch_tracks(query)),
              (QStringList{QStringLiteral("2.mp3"), QStringLiteral("5.mp3"),
                           QStringLiteral("heartbeat.flac"), QStringLiteral("1.mp3"),
                           QStringLiteral("4.mp3")}));

    // Nulls come first ascending; the album and track number break ties.
    query.order_by = QStringLiteral("t.duration");
    query.ascending = true;
    // Three tracks have no duration. Their albums Gold, Play and Pulse put 4.mp3, 5.mp3 and
    // heartbeat.flac in that order, and then 182.0 comes before 259.5.
    EXPECT_EQ(filenames(database::fetch_tracks(query)),
              (QStringList{QStringLiteral("4.mp3"), QStringLiteral("5.mp3"),
                           QStringLiteral("heartbeat.flac"), QStringLiteral("2.mp3"),
                           QStringLiteral("1.mp3")}));

    database::set_favourite(id_of(QStringLiteral("2.mp3")), true);
    database::set_favourite(id_of(QStringLiteral("5.mp3")), true);
    TrackQuery favourites;
    favourites.visible_columns = {QStringLiteral("Title")};
    favourites.only_favourites = true;
    const auto result = database::fetch_tracks(favourites);
    EXPECT_EQ(filenames(result), (QStringList{QStringLiteral("2.mp3"), QStringLiteral("5.mp3")}));
    // The two favourites lie on Abbey Road and Play, hence two albums. Only 2.mp3 has a duration
    // and a size; the missing values of 5.mp3 are skipped in the sums and do not turn the totals
    // null.
    EXPECT_EQ(result.statistics.album_count, 2);
    EXPECT_EQ(result.statistics.total_duration, QVariant(182.0));
    EXPECT_EQ(result.statistics.total_size, QVariant(qint64(2000)));

    // The tracks are added as 5 and then 1 but are expected as 1 and then 5: with the default
    // order, fetch_tracks sorts a playlist like the library and not by the order of adding.
    const qint64 playlist = database::create_playlist(QStringLiteral("Mix"));
    database::add_tracks_to_playlist(
        playlist, {id_of(QStringLiteral("5.mp3")), id_of(QStringLiteral("1.mp3"))});
    TrackQuery in_playlist;
    in_playlist.visible_columns = {QStringLiteral("Title")};
    in_playlist.playlist_id = playlist;
    EXPECT_EQ(filenames(database::fetch_tracks(in_playlist)),
              (QStringList{QStringLiteral("1.mp3"), QStringLiteral("5.mp3")}));
}

TEST_F(TrackQueries, CategoryFilterIsExactAndDistinctValuesKeepEveryText)
{
    insert_sample_library();
    TrackQuery query;
    query.visible_columns = {QStringLiteral("Year")};
    // The filter compares the whole text. 2.mp3 has the year "1999-05-01" and must stay out,
    // although it starts with the value asked for.
    query.category_filter = CategoryFilter{QStringLiteral("year"), QStringLiteral("1999")};
    EXPECT_EQ(filenames(database::fetch_tracks(query)),
              QStringList{QStringLiteral("heartbeat.flac")});
    // Case counts here, unlike in a text search: 1.mp3 and 5.mp3 have the genre "Rock" and are not
    // found by "rock".
    query.category_filter = CategoryFilter{QStringLiteral("genre"), QStringLiteral("rock")};
    EXPECT_EQ(filenames(database::fetch_tracks(query)), QStringList{QStringLiteral("4.mp3")});

    const auto years = database::get_distinct_values(QStringLiteral("year"));
    // Two of the five tracks have no year, which leaves three texts. A full date is not cut down
    // to its year, so "1999" and "1999-05-01" are separate entries.
    ASSERT_EQ(years.size(), 3);
    EXPECT_EQ(years[0].value, QStringLiteral("1969"));
    EXPECT_EQ(years[1].value, QStringLiteral("1999"));
    EXPECT_EQ(years[2].value, QStringLiteral("1999-05-01"));

    // Never null or empty; values differing in case stay apart and sort next to each other.
    const auto genres = database::get_distinct_values(QStringLiteral("genre"));
    ASSERT_EQ(genres.size(), 2);
    // Both spellings are lowered before comparing because the test leaves open which of them comes
    // first.
    EXPECT_EQ(genres[0].value.toLower(), QStringLiteral("rock"));
    EXPECT_EQ(genres[1].value.toLower(), QStringLiteral("rock"));
    // "Rock" stands on two tracks and "rock" on one, so the counts add up to 3 whichever comes
    // first.
    EXPECT_EQ(genres[0].count + genres[1].count, 3);

    database::set_favourite(id_of(QStringLiteral("4.mp3")), true);
    // The second argument limits the list to favourites. 4.mp3 is the only one marked at this
    // point, so its artist is the only value.
    const auto favourite_artists = database::get_distinct_values(QStringLiteral("artist"), true);
    ASSERT_EQ(favourite_artists.size(), 1);
    EXPECT_EQ(favourite_artists[0].value, QStringLiteral("abba"));

    // The filter lists the artists of every track the search matches, in any searched field:
    // Beatles by name, abba by a title and Zed by a file name.
    const auto filtered =
        database::get_distinct_values_for_remote(QStringLiteral("artist"), QStringLiteral("BEAT"));
    // Moby has "beat" in no searched field and drops out. The order ignores case: by plain
    // character codes "Beatles" would come before "abba", since capital letters sort first.
    ASSERT_EQ(filtered.size(), 3);
    EXPECT_EQ(filtered[0].value, QStringLiteral("abba"));
    EXPECT_EQ(filtered[1].value, QStringLiteral("Beatles"));
    EXPECT_EQ(filtered[1].count, 2);
    EXPECT_EQ(filtered[2].value, QStringLiteral("Zed"));
}

// The same 5,000 tracks serve both kinds of limited view, ordering by date added and showing only
// played tracks. The limit cuts the rows alone; the statistics still cover every matching track.
TEST_F(TrackQueries, LimitedViewsReturn200RowsWithFullStatistics)
{
    QList<database::ScannedTrack> records;
    for (int i = 0; i < 5000; ++i) {
        // Titles run against the insertion order: the first track is "Title 4999" and the last
        // "Title 0000". Sorting by title and sorting by id thus give opposite results, which shows
        // which one was used. The four-digit padding makes text order equal to number order.
        records.append(scanned_track(
            QStringLiteral("/m/%1.mp3").arg(i, 4, 10, QLatin1Char('0')),
            QStringLiteral("Artist %1").arg(i % 7), QStringLiteral("Album %1").arg(i % 11),
            QStringLiteral("Title %1").arg(4999 - i, 4, 10, QLatin1Char('0')),
            {{QStringLiteral("duration"), 1.5}}));
    }
    database::insert_tracks(records);
    // Dates taken from the ids are all different and known in advance, so no tie can blur which
    // rows fall inside the limit.
    execute_sql(QStringLiteral("UPDATE tracks SET date_added = id"));
    // Half of the tracks, those with even ids, count as played. A lower id means a later play: id
    // 2 gets 99998 and id 5000 gets 95000.
    execute_sql(QStringLiteral("UPDATE tracks SET last_played = 100000 - id WHERE id % 2 = 0"));

    TrackQuery recent;
    recent.visible_columns = {QStringLiteral("Date Added")};
    recent.order_by = QStringLiteral("t.date_added");
    recent.ascending = false;
    auto result = database::fetch_tracks(recent);
    ASSERT_EQ(result.rows.size(), 200);
    EXPECT_EQ(result.rows.first()[1], QVariant(5000.0));
    // Counting down from 5000, the 200th row is 5000 - 199 = 4801.
    EXPECT_EQ(result.rows.last()[1], QVariant(4801.0));
    EXPECT_EQ(result.statistics.track_count, 5000);
    // The artist repeats every 7 tracks and the album every 11. These share no factor, so 7 * 11 =
    // 77 different pairs occur, although there are only 11 album names.
    EXPECT_EQ(result.statistics.album_count, 77); // (artist, album) pairs
    // 5,000 tracks of 1.5 seconds give 7,500, where the 200 rows returned would give only 300.
    EXPECT_EQ(result.statistics.total_duration, QVariant(7500.0));

    recent.ascending = true; // sorting the whole library by Date Added is limited the same way
    result = database::fetch_tracks(recent);
    ASSERT_EQ(result.rows.size(), 200);
    EXPECT_EQ(result.rows.first()[1], QVariant(1.0));

    // Played tracks sorted by title: the first 200 played by title, not the most recent.
    TrackQuery played;
    played.visible_columns = {QStringLiteral("Title")};
    played.order_by = QStringLiteral("t.title");
    played.only_played = true;
    result = database::fetch_tracks(played);
    ASSERT_EQ(result.rows.size(), 200);
    EXPECT_EQ(result.rows.first()[1], QVariant(QStringLiteral("Title 0000")));
    // The title number is 5000 - id, so even ids have even titles: 0000, 0002 and so on, with the
    // 200th at 2 * 199 = 398. Had the most recent plays been taken first, ids 2 to 400 would have
    // given titles 4600 to 4998.
    EXPECT_EQ(result.rows.last()[1], QVariant(QStringLiteral("Title 0398")));
    EXPECT_EQ(result.statistics.track_count, 2500);

    // A title sort without only_played is not limited, so the whole library comes back.
    TrackQuery whole;
    whole.visible_columns = {QStringLiteral("Title")};
    whole.order_by = QStringLiteral("t.title");
    EXPECT_EQ(database::fetch_tracks(whole).rows.size(), 5000);
}

// Names of columns and fields cannot be bound as parameters, so the read functions accept only
// known ones and throw InvalidArgument for the rest.
TEST_F(TrackQueries, RefusedInputRunsNoSql)
{
    insert_sample_library();
    // The trace starts after the sample is inserted, so that the inserts do not appear among its
    // statements.
    StatementTrace trace;
    // Not only SQL with an extra statement is refused. So are a column outside the accepted list,
    // a display name such as "Title" in place of "t.title", and a null text, which is therefore
    // not a way to ask for the default order.
    const QStringList refused = {QStringLiteral("t.title; DROP TABLE tracks"),
                                 QStringLiteral("t.play_count"), QStringLiteral("Title"),
                                 QString()};
    for (const QString& order_by : refused) {
        TrackQuery query;
        query.visible_columns = {QStringLiteral("Title")};
        query.order_by = order_by;
        EXPECT_THROW(database::fetch_tracks(query), database::InvalidArgument);
    }
    TrackQuery bad_field;
    // Category fields go by bare names such as "year" or "genre". The qualified form that order_by
    // takes is refused here.
    bad_field.category_filter = CategoryFilter{QStringLiteral("t.title"), QStringLiteral("x")};
    EXPECT_THROW(database::fetch_tracks(bad_field), database::InvalidArgument);
    EXPECT_THROW(database::get_distinct_values(QStringLiteral("filepath")),
                 database::InvalidArgument);
    // Field names are matched with their case: "artist" is accepted in an earlier test and
    // "Artist" is not.
    EXPECT_THROW(database::get_distinct_values_for_remote(QStringLiteral("Artist")),
                 database::InvalidArgument);
    EXPECT_THROW(database::search_tracks_for_remote(QString(), QStringLiteral("All"),
                                                    CategoryFilter{QStringLiteral("x"), 1}),
                 database::InvalidArgument);
    // An exception alone could also come after a query had run. The empty trace shows that the
    // check happens before any statement; on failure the message lists what did run.
    EXPECT_TRUE(trace.statements().isEmpty())
        << trace.statements().join(QLatin1Char('\n')).toStdString();

    // Every whitelisted expression is accepted.
    QStringList accepted = {QStringLiteral("t.last_played")};
    // Taking the expressions from ALL_COLUMNS means that a column added there is tried as a sort
    // order without a change to this test.
    for (const auto& column : database::ALL_COLUMNS())
        accepted.append(column.sql);
    for (const QString& order_by : accepted) {
        TrackQuery query;
        query.visible_columns = {QStringLiteral("Title")};
        query.order_by = order_by;
        EXPECT_EQ(database::fetch_tracks(query).statistics.track_count, 5)
            << order_by.toStdString();
    }
}

// Durations are stored in seconds and listed for the remote in whole milliseconds.
TEST_F(TrackQueries, RemoteListingRowsRoundDurationsHalfToEven)
{
    struct Case {
        QVariant seconds;
        QVariant milliseconds;
    };
    // 0.0625 s is exactly 62.5 ms and 0.1875 s is exactly 187.5 ms, and both go to the even
    // neighbour, 62 and 188. Rounding halves up would give 63 for the first, and cutting off would
    // give 187 for the second. A missing duration stays null and does not become 0.
    const QList<Case> cases = {
        {215.3334, qint64(215333)}, {0.0625, qint64(62)},     {0.1875, qint64(188)},
        {180, qint64(180000)},      {QVariant(), QVariant()},
    };
    QList<database::ScannedTrack> records;
    // Artist and album are the same throughout, so the track number i decides the order and
    // listing[i] belongs to cases[i].
    for (int i = 0; i < cases.size(); ++i)
        records.append(scanned_track(
            QStringLiteral("/r/%1.mp3").arg(i), QStringLiteral("Artist"), QStringLiteral("Album"),
            QStringLiteral("T%1").arg(i),
            {{QStringLiteral("duration"), cases[i].seconds}, {QStringLiteral("track_number"), i}}));
    database::insert_tracks(records);

    const QList<QVariantMap> listing = database::search_tracks_for_remote();
    ASSERT_EQ(listing.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const QVariantMap& row = listing[i];
        // QVariantMap keeps its keys sorted, so this list is alphabetical whatever order they were
        // put in. It is an exact match: a key added to or dropped from the listing fails here.
        EXPECT_EQ(row.keys(),
                  (QStringList{QStringLiteral("album"), QStringLiteral("artist"),
                               QStringLiteral("duration"), QStringLiteral("genre"),
                               QStringLiteral("id"), QStringLiteral("title"),
                               QStringLiteral("track_number"), QStringLiteral("year")}));
        EXPECT_EQ(row[QStringLiteral("title")], QVariant(QStringLiteral("T%1").arg(i)));
        EXPECT_EQ(row[QStringLiteral("duration")], cases[i].milliseconds);
        // A field without a value is still present in the map, with a null value, so a reader can
        // rely on the full set of keys.
        EXPECT_TRUE(row[QStringLiteral("genre")].isNull());
    }
    EXPECT_EQ(
        database::search_tracks_for_remote(QStringLiteral("t3"), QStringLiteral("Title")).size(),
        1);
}

TEST_F(TrackQueries, TrackDetailsAndSinglePathLookups)
{
    insert_sample_library();
    const qint64 id = id_of(QStringLiteral("1.mp3"));
    const auto details = database::get_track_details(id);
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->filepath, QStringLiteral("/m/1.mp3"));
    EXPECT_EQ(details->artist, QStringLiteral("Beatles"));
    EXPECT_EQ(details->album, QStringLiteral("Abbey Road"));
    EXPECT_EQ(details->duration, 259.5);
    // A number that was never given reads as an empty optional, while the play count of a new
    // track is 0.
    EXPECT_EQ(details->disc_number, std::nullopt);
    EXPECT_EQ(details->play_count, 0);
    EXPECT_TRUE(details->date_added.has_value());
    EXPECT_EQ(database::get_track_path(id), QStringLiteral("/m/1.mp3"));

    // The id was valid a moment ago, so this checks that a deleted track gives an empty optional
    // from both lookups.
    database::delete_tracks({id});
    EXPECT_EQ(database::get_track_details(id), std::nullopt);
    EXPECT_EQ(database::get_track_path(id), std::nullopt);

    const auto mtimes = database::get_known_mtimes();
    EXPECT_EQ(mtimes.size(), 4);
    // The presence of the path is asserted first, because value() for an absent key would also
    // return an empty optional. The track is listed even though it has no stored time.
    ASSERT_TRUE(mtimes.contains(QStringLiteral("/m/2.mp3")));
    EXPECT_EQ(mtimes.value(QStringLiteral("/m/2.mp3")), std::nullopt);
}

namespace {

// Every field of two records alike, texts also alike in being null or empty.
void expect_same_record(const TrackDetails& bulk, const TrackDetails& single)
{
    using track_fields::Overloaded;
    // Walks the shared field table, so a field added there is compared without a change here.
    for (const track_fields::Field& field : track_fields::all()) {
        SCOPED_TRACE(field.name);
        // The visitor picks by the type of the member pointer. The two text overloads are exact
        // matches and win over the generic one, which takes the remaining types.
        std::visit(Overloaded{
                       [&](QString TrackDetails::*member) {
                           EXPECT_EQ(bulk.*member, single.*member);
                           // QString treats a null and an empty text as equal, so the nullness
                           // needs a check of its own.
                           EXPECT_EQ((bulk.*member).isNull(), (single.*member).isNull());
                       },
                       [&](std::optional<QString> TrackDetails::*member) {
                           EXPECT_EQ(bulk.*member, single.*member);
                           // The texts are read only when both optionals hold one. If just one
                           // does, the comparison above has already reported it.
                           if ((bulk.*member).has_value() && (single.*member).has_value())
                               EXPECT_EQ((bulk.*member)->isNull(), (single.*member)->isNull());
                       },
                       [&](auto member) { EXPECT_EQ(bulk.*member, single.*member); },
                   },
                   field.member);
    }
}

} // namespace

// The single lookup serves as the reference: both ways of reading must give the same record, even
// for rows with odd values.
TEST_F(TrackQueries, BulkDetailsReadEveryFieldAsTheSingleLookup)
{
    insert_sample_library();
    // Values the scanner never writes but a file may hold: null and empty texts, texts in
    // number columns, numbers in text columns, no artist or album row.
    execute_sql(QStringLiteral("UPDATE tracks SET title = NULL, genre = NULL, filetype = '',"
                               " disc_number = 2, play_count = 7, skip_count = 3,"
                               " is_favourite = 1, last_played = 1700000000.25 WHERE filename = ?"),
                {QStringLiteral("1.mp3")});
    // Album 999 does not exist and the artist id is null, two ways for the joined name to be
    // missing. The year is stored as a number and the duration as an integer, to be read as "1987"
    // and 200.0.
    execute_sql(QStringLiteral("UPDATE tracks SET title = '', year = 1987, artist_id = NULL,"
                               " album_id = 999, filesize = NULL, duration = 200"
                               " WHERE filename = ?"),
                {QStringLiteral("2.mp3")});
    execute_sql(QStringLiteral("UPDATE tracks SET filename = NULL, track_number = 'side A',"
                               " modified_time = NULL WHERE filename = ?"),
                {QStringLiteral("heartbeat.flac")});
    execute_sql(QStringLiteral("UPDATE tracks SET filename = '' WHERE filename = ?"),
                {QStringLiteral("4.mp3")});

    QList<qint64> stored;
    for (const QVariantList& row : query_rows(QStringLiteral("SELECT id FROM tracks")))
        stored.append(row[0].toLongLong());
    ASSERT_EQ(stored.size(), 5);
    const qint64 missing = 999999;
    // Seven ids are asked for: one unknown, the five stored and one repeat. Five records must come
    // back.
    QList<qint64> asked = {missing};
    asked.append(stored);
    asked.append(stored.first()); // asked twice, found once

    const TrackDetailsSet bulk = database::get_tracks_details_bulk(asked);
    EXPECT_EQ(bulk.size(), stored.size());
    for (const qint64 id : stored) {
        SCOPED_TRACE(id);
        const std::optional<TrackDetails> single = database::get_track_details(id);
        ASSERT_TRUE(single.has_value());
        ASSERT_TRUE(bulk.contains(id));
        // The record is read once through value() and once through constFind(), so both ways of
        // access are held against the reference.
        expect_same_record(bulk.value(id), *single);
        const auto found = bulk.constFind(id);
        ASSERT_NE(found, bulk.cend());
        EXPECT_EQ(found.key(), id);
        expect_same_record(*found, *single);
    }

    // Walking the set gives each track once, by ascending id, with the same records.
    QList<qint64> walked;
    for (auto it = bulk.cbegin(); it != bulk.cend(); ++it) {
        expect_same_record(it.value(), *database::get_track_details(it.key()));
        walked.append(it.key());
    }
    // The ids were stored in whatever order the query gave them, so they are sorted before being
    // compared with the walk.
    QList<qint64> ascending = stored;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(walked, ascending);

    EXPECT_FALSE(bulk.contains(missing));
    EXPECT_EQ(bulk.constFind(missing), bulk.cend());
    EXPECT_EQ(bulk.find(missing), std::nullopt);
    // value() on an unknown id returns a default record with id 0 instead of failing. Callers that
    // must tell the difference need contains() or find().
    EXPECT_EQ(bulk.value(missing).id, 0);
    EXPECT_TRUE(bulk.value(missing).filepath.isNull());

    // The cases above are all there to compare.
    const auto id_at = [](const char* filepath) {
        // Searches by path because the updates above set two file names to null or empty, so those
        // can no longer find their tracks.
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"),
                           {QString::fromUtf8(filepath)})
            .toLongLong();
    };
    const TrackDetails no_name = bulk.value(id_at("/m/heartbeat.flac"));
    EXPECT_TRUE(no_name.filename.isNull());
    EXPECT_EQ(no_name.track_number, 0); // a text in a number column reads as 0
    EXPECT_EQ(no_name.modified_time, std::nullopt);
    const TrackDetails empty_name = bulk.value(id_at("/m/4.mp3"));
    EXPECT_TRUE(empty_name.filename.isEmpty() && !empty_name.filename.isNull());
    const TrackDetails first = bulk.value(id_at("/m/1.mp3"));
    // A NULL title is an empty optional, while the '' of the second track below is a present but
    // empty text. An empty optional would not compare equal to QString() there.
    EXPECT_EQ(first.title, std::nullopt);
    EXPECT_EQ(first.filetype, QString());
    EXPECT_EQ(first.last_played, 1700000000.25);
    const TrackDetails second = bulk.value(id_at("/m/2.mp3"));
    EXPECT_EQ(second.title, QString());
    EXPECT_EQ(second.year, QStringLiteral("1987"));
    EXPECT_EQ(second.artist, std::nullopt);
    EXPECT_EQ(second.album, std::nullopt);
    EXPECT_EQ(second.duration, 200.0);
}

// Uses the builder directly and needs no database, hence a plain TEST without the fixture.
TEST(TrackDetailsSetBuilder, KeepsTheFirstRecordOfATrackAndEveryValue)
{
    TrackDetails full;
    full.id = 7;
    full.filepath = QStringLiteral("/m/ä.flac");
    full.filename = QString(); // null stays null
    full.title = QStringLiteral("");
    full.artist = QStringLiteral("Artist");
    full.duration = 1.5;
    full.filesize = -3;
    full.play_count = 4;
    // Both records have id 7 and differ only in the title, so the comparison after finish() shows
    // which one was kept.
    TrackDetails other = full;
    other.title = QStringLiteral("Later");

    TrackDetailsSet::Builder builder;
    builder.insert(full);
    builder.insert(other);
    TrackDetails second;
    second.id = 3;
    builder.insert(second);
    const TrackDetailsSet set = builder.finish();
    ASSERT_EQ(set.size(), 2);
    expect_same_record(set.value(7), full);
    expect_same_record(set.value(3), second);
    const TrackDetailsSet copy = set; // shares the values
    // Id 3 was inserted after id 7 and still comes first, as the set is ordered by id and not by
    // insertion.
    EXPECT_EQ(copy.begin().key(), 3);
    const TrackDetailsSet empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_FALSE(empty.contains(0));
}

// Ids are bound in slices of at most 900, so a large request becomes several statements whose
// results are merged.
TEST_F(TrackQueries, BulkLookupsRunOneQueryPerSliceOf900Ids)
{
    QList<database::ScannedTrack> records;
    for (int i = 0; i < 2100; ++i)
        records.append(scanned_track(QStringLiteral("/b/%1.mp3").arg(i),
                                     QStringLiteral("A%1").arg(i % 3), QStringLiteral("Album"),
                                     QStringLiteral("Title %1").arg(i)));
    database::insert_tracks(records);

    QList<qint64> ids;
    for (qint64 id = 1; id <= 1990; ++id)
        ids.append(id);
    // Adds repeats, unknown ids and the last track to the 1,990 above.
    ids.append({5, 5, 999999, 1000000, -1, 0, 2100, 2100, 42, 7}); // 2,000 ids in all
    ASSERT_EQ(ids.size(), 2000);

    StatementTrace trace;
    const auto details = database::get_tracks_details_bulk(ids);
    QStringList statements = trace.statements();
    ASSERT_EQ(statements.size(), 3);
    EXPECT_EQ(statements[0].count(QLatin1Char('?')), 900);
    EXPECT_EQ(statements[1].count(QLatin1Char('?')), 900);
    // 2000 - 2 * 900 leaves 200. Repeats are bound as well: dropping them first would leave 1,995
    // ids and 195 placeholders.
    EXPECT_EQ(statements[2].count(QLatin1Char('?')), 200);
    EXPECT_EQ(details.size(), 1991); // 1..1990 and 2100; unknown ids are absent
    EXPECT_EQ(details.value(2100).title, QStringLiteral("Title 2099"));
    // Ids start at 1 and i at 0, so id 4 is i = 3, and 3 % 3 gives "A0". In the same way id 2100
    // has "Title 2099".
    EXPECT_EQ(details.value(4).artist, QStringLiteral("A0"));

    const auto titles = database::get_titles_and_artists(ids);
    statements = trace.statements();
    // The trace keeps adding up, so these are the three statements from before plus three for the
    // titles.
    ASSERT_EQ(statements.size(), 6);
    EXPECT_EQ(titles.size(), 1991);
    EXPECT_EQ(titles.value(3).title, QStringLiteral("Title 2"));
    EXPECT_EQ(titles.value(3).artist, QStringLiteral("A2"));

    // An empty collection opens no connection at all.
    EXPECT_TRUE(database::get_tracks_details_bulk({}).isEmpty());
    EXPECT_TRUE(database::get_titles_and_artists({}).isEmpty());
    EXPECT_EQ(trace.statements().size(), 6);
}
