// Searching and ordering the library as a listener means it, through the real store: every word
// of a search in any searched field with case and accents ignored, the same matching for the
// category lists and for a peer's queries, names in natural order, albums told apart by their
// artist, blank names as the unknown ones, and the limited views answered through their indexes.
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <gtest/gtest.h>

namespace {

using database::ArtistAlbum;
using database::CategoryFilter;
using database::TrackQuery;

// Fills a fresh store with small sets of tracks whose names are picked for their accents, wildcard
// characters and blanks, then compares what the store's queries return with lists written out by
// hand. Track queries give rows that start with an id, so the helpers turn ids back into file
// names, which makes the expected lists readable and checks order as well as content. Category
// lists are reduced to pairs of value and count in the same way. The last test also records the
// SQL the store runs, asks SQLite for its plan and recomputes the statistics independently. Every
// test relies on the fixture having initialized the store before anything is inserted.
QStringList filenames_of(const QList<QVariant>& ids)
{
    QStringList names;
    // One lookup per id, in the order given, so the names keep the order of the result under test;
    // a single query with IN would lose it.
    for (const QVariant& id : ids)
        names.append(query_value(QStringLiteral("SELECT filename FROM tracks WHERE id = ?"), {id})
                         .toString());
    return names;
}

QStringList filenames(const database::TrackQueryResult& result)
{
    QList<QVariant> ids;
    // The id comes first in a row, ahead of the visible columns, whichever columns were asked for.
    for (const QVariantList& row : result.rows)
        ids.append(row[0]);
    return filenames_of(ids);
}

QStringList filenames(const QList<QVariantMap>& listing)
{
    QList<QVariant> ids;
    // Rows for a peer are maps, so the id is read by key here and not by position as in the other
    // overload.
    for (const QVariantMap& row : listing)
        ids.append(row.value(QStringLiteral("id")));
    return filenames_of(ids);
}

// Builds the query for a text search. The one visible column is there to give the rows some
// content; it does not narrow the search, which goes by the category: "ac/dc" under "All" finds
// tracks by artist although Title is the column shown.
TrackQuery search(const QString& text, const QString& category = QStringLiteral("All"))
{
    TrackQuery query;
    query.visible_columns = {QStringLiteral("Title")};
    query.filter_text = text;
    query.search_category = category;
    return query;
}

using ValueList = QList<std::pair<QString, qint64>>;

// The first statement `trace` saw that starts with `start` (connections run a few of their own).
QString traced(const StatementTrace& trace, const QString& start)
{
    // The expanded text has its bound values written in, so a caller can run it again, or put
    // EXPLAIN in front of it, without binding anything. The first match counts, so a caller must
    // fetch the statement before running a query of its own with the same start while the trace is
    // alive.
    for (const QString& statement : trace.expanded_statements())
        if (statement.startsWith(start))
            return statement;
    // Empty when nothing matched. Callers assert on this first, since later checks on an empty
    // statement would say nothing about the store.
    return QString();
}

// Keeps the order of the list, so comparing the pairs checks the sorting too. The artist of an
// album is dropped: two albums of one name by different artists give two pairs that differ in
// their count at most.
ValueList pairs(const QList<database::CategoryValue>& values)
{
    ValueList list;
    for (const database::CategoryValue& value : values)
        list.append({value.value, value.count});
    return list;
}

class SearchAndOrder : public ::testing::Test {
protected:
    // gtest constructs a new fixture for each test, _data included, before it calls SetUp, so the
    // data directory is set up by the time the store opens its file.
    void SetUp() override { database::initialize(); }

    // Six tracks that each carry something a search could get wrong: accents in 1 and 5, a slash
    // in the artist of 2 and 3, "%" in the title of 4, and "_" in the file name of the last.
    // "love" is spread over a title, an artist and an album, so the search category decides which
    // tracks it finds. Changing a name here changes the expected lists of both tests that use it.
    static void insert_searchable_library()
    {
        database::insert_tracks({
            scanned_track(QStringLiteral("/m/1.flac"), QStringLiteral("Sigur Rós"),
                          QStringLiteral("Ágætis byrjun"), QStringLiteral("Svefn-g-englar")),
            scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("AC/DC"),
                          QStringLiteral("Back in Black"), QStringLiteral("Hells Bells")),
            scanned_track(QStringLiteral("/m/3.mp3"), QStringLiteral("AC/DC"),
                          QStringLiteral("Highway to Hell"), QStringLiteral("Highway to Hell")),
            scanned_track(QStringLiteral("/m/4.mp3"), QStringLiteral("Crystal Waters"),
                          QStringLiteral("Storyteller"), QStringLiteral("100% Pure Love")),
            scanned_track(QStringLiteral("/m/5.mp3"), QStringLiteral("Édith Piaf"),
                          QStringLiteral("La Vie en rose"), QStringLiteral("Non, je ne regrette")),
            scanned_track(QStringLiteral("/m/snake_case.mp3"), QStringLiteral("Love Inc"),
                          QStringLiteral("Love Inc"), QStringLiteral("Broken Bones")),
        });
    }

    // A member and not a local of SetUp, so that it lives until the test body has finished with
    // the store.
    TempDataDir _data;
};

// Runs each text through the local query and the peer's query and expects the same files in the
// same order from both. The table also holds searches that must find nothing, because a matcher
// that is too loose would pass the others.
TEST_F(SearchAndOrder, EveryWordMatchesSomeFieldWithCaseAndAccentsIgnored)
{
    insert_searchable_library();
    // Library order goes by artist and then album: AC/DC has "Back in Black" before "Highway to
    // Hell", Édith Piaf falls between Crystal Waters and Love Inc because É sorts as E, and Sigur
    // Rós comes last although it was inserted first.
    const QStringList everything = {QStringLiteral("2.mp3"),          QStringLiteral("3.mp3"),
                                    QStringLiteral("4.mp3"),          QStringLiteral("5.mp3"),
                                    QStringLiteral("snake_case.mp3"), QStringLiteral("1.flac")};
    struct Case {
        QString text;
        QString category;
        QStringList expected; // file names in library order
    };
    // A track matches when every word is found in some field the category allows. For "ac/dc
    // back", tracks 2 and 3 both have the first word in the artist, but only 2 has "back", in its
    // album. Words match inside longer ones: "ros" under Album finds "La Vie en rose", and "hell"
    // under Title finds "Hells Bells". "s_ake" would find snake_case.mp3 if "_" stood for any
    // character, so its empty result shows that it does not.
    const QList<Case> cases = {
        {QStringLiteral("ac/dc back"), QStringLiteral("All"), {QStringLiteral("2.mp3")}},
        {QStringLiteral("sigur ros"), QStringLiteral("All"), {QStringLiteral("1.flac")}},
        {QStringLiteral("SIGUR RÓS"), QStringLiteral("Artist"), {QStringLiteral("1.flac")}},
        {QStringLiteral("agaetis"), QStringLiteral("All"), {}}, // æ is a letter of its own
        {QStringLiteral("ágætis"), QStringLiteral("Album"), {QStringLiteral("1.flac")}},
        {QStringLiteral("edith"), QStringLiteral("Artist"), {QStringLiteral("5.mp3")}},
        {QStringLiteral("ros"), QStringLiteral("Title"), {}},
        {QStringLiteral("ros"), QStringLiteral("Album"), {QStringLiteral("5.mp3")}},
        // Words in different fields, in any order.
        {QStringLiteral("bells black"), QStringLiteral("All"), {QStringLiteral("2.mp3")}},
        {QStringLiteral("hell highway"), QStringLiteral("All"), {QStringLiteral("3.mp3")}},
        {QStringLiteral("hell"),
         QStringLiteral("Title"),
         {QStringLiteral("2.mp3"), QStringLiteral("3.mp3")}},
        {QStringLiteral("ac/dc abba"), QStringLiteral("All"), {}},
        {QStringLiteral("love"),
         QStringLiteral("All"),
         {QStringLiteral("4.mp3"), QStringLiteral("snake_case.mp3")}},
        {QStringLiteral("love"), QStringLiteral("Album"), {QStringLiteral("snake_case.mp3")}},
        // "%" and "_" are characters like any other.
        {QStringLiteral("%"), QStringLiteral("All"), {QStringLiteral("4.mp3")}},
        {QStringLiteral("100%"), QStringLiteral("Title"), {QStringLiteral("4.mp3")}},
        {QStringLiteral("_"), QStringLiteral("All"), {QStringLiteral("snake_case.mp3")}},
        {QStringLiteral("s_ake"), QStringLiteral("All"), {}},
        // The file name counts in "All" only.
        {QStringLiteral("flac"), QStringLiteral("All"), {QStringLiteral("1.flac")}},
        {QStringLiteral("flac"), QStringLiteral("Title"), {}},
        // Blank text is no search; quotes are only text.
        {QStringLiteral("  \t "), QStringLiteral("Title"), everything},
        {QStringLiteral("' OR 1=1 --"), QStringLiteral("All"), {}},
    };
    for (const Case& test : cases) {
        // Names the failing row of the table in gtest's output, since all cases share the same
        // assertions.
        SCOPED_TRACE((test.text + QLatin1Char('/') + test.category).toStdString());
        const auto result = database::fetch_tracks(search(test.text, test.category));
        EXPECT_EQ(filenames(result), test.expected);
        // The statistics must be narrowed by the same search as the rows; a count taken over the
        // whole library would give 6 for each case.
        EXPECT_EQ(result.statistics.track_count, test.expected.size());
        // A peer's query is answered by the same matching, in the same order.
        EXPECT_EQ(filenames(database::search_tracks_for_remote(test.text, test.category)),
                  test.expected);
    }
}

// A category list is built from the tracks that match, not from the values that contain the text.
// Searching "ac/dc" therefore lists two albums whose names do not contain it, because their artist
// does.
TEST_F(SearchAndOrder, CategoryListsShowTheValuesOfTheTracksTheSearchMatches)
{
    insert_searchable_library();
    struct Case {
        QString field;
        QString text;
        QString category;
        ValueList expected;
    };
    // The count is the number of matching tracks with that value: "hell" under Title is in two
    // AC/DC titles, so the artist is listed once with 2. Under the Artist category "love" no
    // longer reaches the title "100% Pure Love", and Crystal Waters drops out.
    const QList<Case> cases = {
        // "love" is in one artist's name and in another artist's title: both stay listed.
        {QStringLiteral("artist"),
         QStringLiteral("love"),
         QStringLiteral("All"),
         {{QStringLiteral("Crystal Waters"), 1}, {QStringLiteral("Love Inc"), 1}}},
        {QStringLiteral("artist"),
         QStringLiteral("love"),
         QStringLiteral("Artist"),
         {{QStringLiteral("Love Inc"), 1}}},
        {QStringLiteral("artist"),
         QStringLiteral("hell"),
         QStringLiteral("Title"),
         {{QStringLiteral("AC/DC"), 2}}},
        {QStringLiteral("album"),
         QStringLiteral("ac/dc"),
         QStringLiteral("All"),
         {{QStringLiteral("Back in Black"), 1}, {QStringLiteral("Highway to Hell"), 1}}},
        {QStringLiteral("artist"),
         QStringLiteral("sigur ros"),
         QStringLiteral("All"),
         {{QStringLiteral("Sigur Rós"), 1}}},
        {QStringLiteral("artist"),
         QStringLiteral("%"),
         QStringLiteral("All"),
         {{QStringLiteral("Crystal Waters"), 1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE((test.field + QLatin1Char('/') + test.text + QLatin1Char('/') + test.category)
                         .toStdString());
        // The false leaves favourites out of account; the check after the loop passes true to
        // combine them with a search.
        EXPECT_EQ(pairs(database::get_distinct_values(test.field, false, test.text, test.category)),
                  test.expected);
        // A peer's lists follow the same rule for its text (it sends no category).
        if (test.category == QLatin1String("All"))
            EXPECT_EQ(pairs(database::get_distinct_values_for_remote(test.field, test.text)),
                      test.expected);
    }
    // With 4.mp3 as the one favourite, "love" still matches two artists, but Love Inc has no
    // favourite track and must go. The search and the favourites condition apply together.
    database::set_favourite(
        query_value(QStringLiteral("SELECT id FROM tracks WHERE filename = '4.mp3'")).toLongLong(),
        true);
    EXPECT_EQ(pairs(database::get_distinct_values(QStringLiteral("artist"), true,
                                                  QStringLiteral("love"))),
              (ValueList{{QStringLiteral("Crystal Waters"), 1}}));
}

// Checks one expected order through the default library order, three sort columns in both
// directions, and the artist and album lists, so that a name cannot stand in different places in
// different views.
TEST_F(SearchAndOrder, NamesSortWithAccentsBesideTheirLettersAndCaseIgnored)
{
    // Inserted out of order; each artist has one album and one title of the same name.
    const QStringList names = {
        QStringLiteral("Zoë"),        QStringLiteral("Unknown Album"), QStringLiteral("abba"),
        QStringLiteral("Édith Piaf"), QStringLiteral("Ágætis byrjun"), QStringLiteral("Zebra"),
        QStringLiteral("ABBA"),       QStringLiteral("Björk"),         QStringLiteral("Bjork"),
        QStringLiteral("Ärzte"),      QStringLiteral("edgar"),         QStringLiteral("Ólafur"),
    };
    // Accents and case decide only between names that are otherwise equal: "ABBA" goes before
    // "abba" and "Bjork" before "Björk". Both pairs are inserted the other way round, so falling
    // back on insertion order would fail. Elsewhere the letters decide, as in "edgar" before
    // "Édith Piaf" because g comes before i. "Unknown Album" takes its ordinary place under U.
    const QStringList natural = {
        QStringLiteral("ABBA"),          QStringLiteral("abba"),
        QStringLiteral("Ágætis byrjun"), QStringLiteral("Ärzte"),
        QStringLiteral("Bjork"),         QStringLiteral("Björk"),
        QStringLiteral("edgar"),         QStringLiteral("Édith Piaf"),
        QStringLiteral("Ólafur"),        QStringLiteral("Unknown Album"),
        QStringLiteral("Zebra"),         QStringLiteral("Zoë"),
    };
    QList<database::ScannedTrack> records;
    // The same name serves as artist, album and title of a track, which lets a single expected
    // list hold for every column. The number in the path keeps the files distinct.
    for (qsizetype i = 0; i < names.size(); ++i)
        records.append(
            scanned_track(QStringLiteral("/m/%1.mp3").arg(i), names[i], names[i], names[i]));
    database::insert_tracks(records);

    // Position 0 is the id, so position 1 is the first visible column; the queries below show just
    // the column whose order they check.
    const auto column_of = [](const database::TrackQueryResult& result) {
        QStringList texts;
        for (const QVariantList& row : result.rows)
            texts.append(row[1].toString());
        return texts;
    };
    // No order_by is set, so this is the default order, which starts with the artist. The peer's
    // search without arguments must return the whole library in that order too.
    TrackQuery library;
    library.visible_columns = {QStringLiteral("Artist")};
    EXPECT_EQ(column_of(database::fetch_tracks(library)), natural);
    EXPECT_EQ(filenames(database::search_tracks_for_remote()),
              filenames(database::fetch_tracks(library)));

    struct Sort {
        QString column;
        QString order_by;
    };
    // The sort key is given as an aliased column: t for tracks, al for albums, a for artists. The
    // column shown is the one sorted by, so the rows reveal the order directly.
    for (const Sort& sort : {Sort{QStringLiteral("Title"), QStringLiteral("t.title")},
                             Sort{QStringLiteral("Album"), QStringLiteral("al.name")},
                             Sort{QStringLiteral("Artist"), QStringLiteral("a.name")}}) {
        SCOPED_TRACE(sort.column.toStdString());
        TrackQuery sorted;
        sorted.visible_columns = {sort.column};
        sorted.order_by = sort.order_by;
        EXPECT_EQ(column_of(database::fetch_tracks(sorted)), natural);
        sorted.ascending = false;
        // Descending order must be the exact mirror, near-equal pairs included: "abba" now comes
        // before "ABBA". This works because the twelve names are all different under the full
        // comparison, so no tie is left to chance.
        QStringList reversed = natural;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(column_of(database::fetch_tracks(sorted)), reversed);
    }

    for (const QString& field : {QStringLiteral("artist"), QStringLiteral("album")}) {
        SCOPED_TRACE(field.toStdString());
        QStringList listed;
        for (const database::CategoryValue& value : database::get_distinct_values(field))
            listed.append(value.value);
        EXPECT_EQ(listed, natural);
    }
}

// Stored names stay as they were scanned, and blank ones are merged with the unknown names when
// they are listed or filtered. Tracks 4, 5 and 6 have the artists "   ", "" and "Unknown Artist",
// three stored values that must appear as one entry.
TEST_F(SearchAndOrder, AlbumsAreToldApartByArtistAndBlankNamesAreTheUnknownOnes)
{
    database::insert_tracks({
        scanned_track(
            QStringLiteral("/m/1.mp3"), QStringLiteral("ABBA"), QStringLiteral("Greatest Hits"),
            QStringLiteral("SOS"),
            {{QStringLiteral("genre"), QStringLiteral("  ")}, {QStringLiteral("track_number"), 1}}),
        scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("ABBA"),
                      QStringLiteral("Greatest Hits"), QStringLiteral("Waterloo"),
                      {{QStringLiteral("genre"), QStringLiteral("Pop")},
                       {QStringLiteral("track_number"), 2}}),
        scanned_track(QStringLiteral("/m/3.mp3"), QStringLiteral("Queen"),
                      QStringLiteral("Greatest Hits"), QStringLiteral("Bohemian Rhapsody")),
        scanned_track(QStringLiteral("/m/4.mp3"), QStringLiteral("   "), QStringLiteral("Live"),
                      QStringLiteral("Encore")),
        scanned_track(QStringLiteral("/m/5.mp3"), QStringLiteral(""), QStringLiteral(" \t"),
                      QStringLiteral("Nameless")),
        scanned_track(QStringLiteral("/m/6.mp3"), QStringLiteral("Unknown Artist"),
                      QStringLiteral("Unknown Album"), QStringLiteral("Untagged")),
    });

    // Unlike the pairs used elsewhere, this keeps the artist, without which the two "Greatest
    // Hits" entries could not be told apart.
    struct Entry {
        QString album;
        QString artist;
        qint64 count;
    };
    QList<Entry> albums;
    for (const database::CategoryValue& value :
         database::get_distinct_values(QStringLiteral("album")))
        albums.append({value.value, value.artist, value.count});
    // "Greatest Hits" is split by artist, 2 tracks for ABBA and 1 for Queen. Tracks 5 and 6 share
    // one Unknown Album entry although one has the album " \t" and the other has the name spelled
    // out.
    const QList<Entry> expected_albums = {
        {QStringLiteral("Greatest Hits"), QStringLiteral("ABBA"), 2},
        {QStringLiteral("Greatest Hits"), QStringLiteral("Queen"), 1},
        {QStringLiteral("Live"), QStringLiteral("Unknown Artist"), 1},
        {QStringLiteral("Unknown Album"), QStringLiteral("Unknown Artist"), 2},
    };
    EXPECT_EQ(albums.size(), expected_albums.size());
    // A wrong size does not end the test, so the loop stops at the shorter list and still reports
    // which entries differ.
    for (qsizetype i = 0; i < std::min(albums.size(), expected_albums.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(albums[i].album, expected_albums[i].album);
        EXPECT_EQ(albums[i].artist, expected_albums[i].artist);
        EXPECT_EQ(albums[i].count, expected_albums[i].count);
    }
    EXPECT_EQ(pairs(database::get_distinct_values(QStringLiteral("artist"))),
              (ValueList{{QStringLiteral("ABBA"), 2},
                         {QStringLiteral("Queen"), 1},
                         {QStringLiteral("Unknown Artist"), 3}}));
    // Blank genres are not listed at all, as empty ones never were.
    EXPECT_EQ(pairs(database::get_distinct_values(QStringLiteral("genre"))),
              (ValueList{{QStringLiteral("Pop"), 1}}));
    // A peer asks for albums by name alone, as it always has.
    EXPECT_EQ(pairs(database::get_distinct_values_for_remote(QStringLiteral("album"))),
              (ValueList{{QStringLiteral("Greatest Hits"), 3},
                         {QStringLiteral("Live"), 1},
                         {QStringLiteral("Unknown Album"), 2}}));

    struct Filter {
        CategoryFilter filter;
        QStringList expected;
        // Albums as the statistics count them, by stored album and not by listed entry, so one
        // entry in the list can stand for more than one.
        qint64 albums;
    };
    // An ArtistAlbum picks one artist's album, while a plain string takes that name from every
    // artist: "Greatest Hits" alone gives three tracks on 2 albums. The Unknown Album key gives 2
    // albums because tracks 5 and 6 keep separate stored ones. "Unknown Artist" gathers the blank
    // artists, but the literal "   " selects just the track stored with it.
    const QList<Filter> filters = {
        {{QStringLiteral("album"), QVariant::fromValue(ArtistAlbum{QStringLiteral("Greatest Hits"),
                                                                   QStringLiteral("Queen")})},
         {QStringLiteral("3.mp3")},
         1},
        {{QStringLiteral("album"), QVariant::fromValue(ArtistAlbum{QStringLiteral("Greatest Hits"),
                                                                   QStringLiteral("ABBA")})},
         {QStringLiteral("1.mp3"), QStringLiteral("2.mp3")},
         1},
        {{QStringLiteral("album"),
          QVariant::fromValue(
              ArtistAlbum{QStringLiteral("Unknown Album"), QStringLiteral("Unknown Artist")})},
         {QStringLiteral("5.mp3"), QStringLiteral("6.mp3")},
         2},
        {{QStringLiteral("album"), QStringLiteral("Greatest Hits")},
         {QStringLiteral("1.mp3"), QStringLiteral("2.mp3"), QStringLiteral("3.mp3")},
         2},
        // In name order: "", then "   ", then the stored "Unknown Artist".
        {{QStringLiteral("artist"), QStringLiteral("Unknown Artist")},
         {QStringLiteral("5.mp3"), QStringLiteral("4.mp3"), QStringLiteral("6.mp3")},
         3},
        {{QStringLiteral("artist"), QStringLiteral("   ")}, {QStringLiteral("4.mp3")}, 1},
    };
    for (const Filter& test : filters) {
        SCOPED_TRACE(test.expected.join(QLatin1Char(' ')).toStdString());
        TrackQuery query;
        query.visible_columns = {QStringLiteral("Title")};
        query.category_filter = test.filter;
        const auto result = database::fetch_tracks(query);
        EXPECT_EQ(filenames(result), test.expected);
        EXPECT_EQ(result.statistics.album_count, test.albums);
    }

    // An album key names an album; for any other field it is refused before any SQL runs.
    TrackQuery refused;
    // The value holds an ArtistAlbum while the field says artist, a mismatch the compiler cannot
    // catch because the filter carries a QVariant.
    refused.category_filter =
        CategoryFilter{QStringLiteral("artist"),
                       QVariant::fromValue(ArtistAlbum{QStringLiteral("Live"), QString()})};
    EXPECT_THROW(database::fetch_tracks(refused), database::InvalidArgument);
}

// Checks results and method together: the rows and figures must be right, and the SQL must get
// them without sorting the table or joining tables it has no use for.
TEST_F(SearchAndOrder, LimitedViewsReadTheirIndexesAndStatisticsJoinOnlyWhatTheyRead)
{
    QList<database::ScannedTrack> records;
    // 3000 tracks are far more than the 200 a limited view shows. 13 and 17 share no factor, so
    // artist and album numbers pair up in 221 ways before repeating: track 230 has Artist 9 and
    // Album 9 again, as track 9 does.
    for (int i = 0; i < 3000; ++i)
        records.append(scanned_track(
            QStringLiteral("/m/%1.mp3").arg(i), QStringLiteral("Artist %1").arg(i % 13),
            QStringLiteral("Album %1").arg(i % 17), QStringLiteral("Title %1").arg(i),
            {{QStringLiteral("duration"), 60.0 + i % 7}, {QStringLiteral("filesize"), 1000 + i}}));
    database::insert_tracks(records);
    // Times in an order of their own, so that neither follows the ids.
    execute_sql(QStringLiteral("UPDATE tracks SET date_added = (id * 7919) % 3001"));
    // 3001 is prime, so ids 1 to 3000 get times that are all different, and ordering by them
    // leaves no ties. For date_added, id 1 gets 7919 % 3001 = 1917 and id 2 gets 833. Play times
    // go to every third track, 1000 in all, still more than a view shows.
    execute_sql(QStringLiteral("UPDATE tracks SET last_played = (id * 104729) % 3001"
                               " WHERE id % 3 = 0"));

    struct View {
        const char* name;
        QString order_by;
        bool only_played;
        // The index that must appear in the plan; renaming it in the schema means renaming it
        // here.
        QString index;
        QString reference; // the ids the view must give, in order
    };
    // Each reference is plain SQL on tracks alone, so it does not depend on how the store builds
    // its statement. The 200 is the store's own limit for these views, since the query below sets
    // none.
    const View views[] = {
        {"Recently Added", QStringLiteral("t.date_added"), false,
         QStringLiteral("idx_tracks_dateadded"),
         QStringLiteral("SELECT id FROM tracks ORDER BY date_added DESC LIMIT 200")},
        {"Recently Played", QStringLiteral("t.last_played"), true,
         QStringLiteral("idx_tracks_lastplayed"),
         QStringLiteral("SELECT id FROM tracks WHERE last_played IS NOT NULL"
                        " ORDER BY last_played DESC LIMIT 200")},
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        TrackQuery query;
        query.visible_columns = {QStringLiteral("Title"), QStringLiteral("Artist")};
        query.order_by = view.order_by;
        query.ascending = false;
        query.only_played = view.only_played;
        // Has to exist before the fetch, or the statements of that fetch would go unseen.
        StatementTrace trace;
        const auto result = database::fetch_tracks(query);

        QList<QVariant> ids;
        for (const QVariantList& row : result.rows)
            ids.append(row[0]);
        QList<QVariant> expected;
        for (const QVariantList& row : query_rows(view.reference))
            expected.append(row[0]);
        EXPECT_EQ(ids, expected);

        const QString rows_statement = traced(trace, QStringLiteral("SELECT t.id"));
        ASSERT_FALSE(rows_statement.isEmpty());
        // The last column of EXPLAIN QUERY PLAN holds the readable description of a step, such as
        // which index it searches or scans.
        QStringList plan;
        for (const QVariantList& step :
             query_rows(QStringLiteral("EXPLAIN QUERY PLAN ") + rows_statement))
            plan.append(step.last().toString());
        SCOPED_TRACE(plan.join(QLatin1Char('\n')).toStdString());
        // Searched in the joined text because a step mentions the index within a longer sentence.
        // The next check compares whole steps, as SQLite gives that one exactly these words.
        EXPECT_TRUE(plan.join(QLatin1Char('\n')).contains(view.index));
        // SQLite adds this step when it has to sort the rows itself. Without it the index supplies
        // the order, and reading can stop after 200 rows instead of going through all 3000.
        EXPECT_FALSE(plan.contains(QStringLiteral("USE TEMP B-TREE FOR ORDER BY")));
    }

    // The statistics read only `tracks` unless a condition reads a name.
    struct Statistics {
        TrackQuery query;
        // The tables the statistics must join; the loop also checks that a table not named here is
        // absent.
        QStringList joined;
    };
    TrackQuery whole;
    // Both words have to be in the artist's name, which leaves Artist 1, 10, 11 and 12: 231 + 3 ×
    // 230 = 921 tracks. The filter below takes the tracks with i % 17 == 3, which are 177.
    TrackQuery searched = search(QStringLiteral("artist 1"), QStringLiteral("Artist"));
    TrackQuery by_album;
    by_album.category_filter = CategoryFilter{QStringLiteral("album"), QStringLiteral("Album 3")};
    for (const Statistics& test :
         {Statistics{whole, {}}, Statistics{searched, {QStringLiteral("artists")}},
          Statistics{by_album, {QStringLiteral("albums")}}}) {
        StatementTrace trace;
        const auto result = database::fetch_tracks(test.query);
        // Taken before the reference query runs, because that one starts with SELECT COUNT( as
        // well.
        const QString statistics = traced(trace, QStringLiteral("SELECT COUNT("));
        ASSERT_FALSE(statistics.isEmpty());
        SCOPED_TRACE(statistics.toStdString());
        for (const QString& table : {QStringLiteral("artists"), QStringLiteral("albums")})
            EXPECT_EQ(statistics.contains(QStringLiteral("JOIN ") + table),
                      test.joined.contains(table));
        // The same figures as over every join.
        const qsizetype where = statistics.indexOf(QStringLiteral(" WHERE "));
        const QList<QVariantList> reference = query_rows(
            QStringLiteral("SELECT COUNT(t.id), COUNT(DISTINCT t.album_id), SUM(t.duration),"
                           " SUM(t.filesize) FROM tracks t"
                           " LEFT JOIN artists a ON t.artist_id = a.id"
                           " LEFT JOIN albums al ON t.album_id = al.id") +
            (where < 0 ? QString() : statistics.mid(where)));
        // Fatal, because the lines below index the first row.
        ASSERT_EQ(reference.size(), 1);
        EXPECT_EQ(result.statistics.track_count, reference[0][0].toLongLong());
        EXPECT_EQ(result.statistics.album_count, reference[0][1].toLongLong());
        EXPECT_EQ(result.statistics.total_duration, reference[0][2]);
        EXPECT_EQ(result.statistics.total_size, reference[0][3]);
        // These queries are not limited views, so the rows are complete and must agree with the
        // count, up to all 3000 for the first.
        EXPECT_EQ(result.rows.size(), result.statistics.track_count);
        // Keeps the comparison from passing on two empty results.
        EXPECT_GT(result.statistics.track_count, 0);
    }
}

} // namespace
