// The window's view state as queries: every sidebar kind loads what it should from the real
// store, column sorts replace only the order, the column menus' insertion order, and the status
// line's time and size formats.
#include "app/library_view.h"
#include "app/track_table_model.h"
#include "library/store/database.h"
#include "support/library_fixtures.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>
#include <tuple>

using library_view::ColumnSort;
using library_view::view_query;

namespace {

// Four tracks are chosen so that each filter picks a different subset. Waterloo and Abbatoir Blues
// are favourites, Heart of Glass and Abbatoir Blues have been played, and Money and Heart of Glass
// are in the playlist. "Abba" is both an artist and the start of another artist's title, which
// lets the search tests tell the categories apart. Changing a track or a flag here shifts the
// expected lists in many tests.
class LibraryViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        database::insert_tracks({
            catalogued_track("/m/1.mp3", "Abba", "Gold", "Waterloo", "1974", "Pop"),
            catalogued_track("/m/2.mp3", "Abba", "Arrival", "Money", "1976", "Pop"),
            catalogued_track("/m/3.mp3", "Nick", "Tender Prey", "Abbatoir Blues", "1988", "Rock"),
            catalogued_track("/m/4.mp3", "Blondie", "Parallel Lines", "Heart of Glass", "1978",
                             "Pop"),
        });
        database::set_favourite(track_id_by_title("Waterloo"), true);
        database::set_favourite(track_id_by_title("Abbatoir Blues"), true);
        // The order of these two calls matters: Abbatoir Blues is played last, so the recently
        // played view has to list it first.
        database::register_play(track_id_by_title("Heart of Glass"));
        database::register_play(track_id_by_title("Abbatoir Blues"));
        _playlist = database::create_playlist(QStringLiteral("Mix"));
        database::add_tracks_to_playlist(
            _playlist, {track_id_by_title("Money"), track_id_by_title("Heart of Glass")});
    }

    // The titles a query yields, in its order.
    static QStringList titles(database::TrackQuery query)
    {
        // The query is passed by value, so setting the columns here does not alter the caller's
        // copy. The views leave the columns empty, and ViewsCarryTheirOrderAndFlags checks that.
        query.visible_columns = {QStringLiteral("Title")};
        QStringList result;
        // With Title as the one requested column, the title is at index 1 of a row, behind one
        // leading value.
        for (const QVariantList& row : database::fetch_tracks(query).rows)
            result.append(row.at(1).toString());
        return result;
    }

    static QStringList titles_of_view(const QString& kind, const QVariant& value,
                                      const QString& search = QString(),
                                      const QString& category = QStringLiteral("All"),
                                      const std::optional<ColumnSort>& sort = {})
    {
        // A kind without a local query gives no value. The marker text keeps that apart from a
        // query that ran and found nothing, which gives an empty list.
        const auto query = view_query(kind, value, search, category, sort);
        return query ? titles(*query) : QStringList{QStringLiteral("<no local query>")};
    }

    TempDataDir _data;
    // Set in SetUp from the created playlist and used as the value of the "playlist" view.
    qint64 _playlist = 0;
};

} // namespace

TEST_F(LibraryViewTest, EverySidebarKindLoadsItsRows)
{
    // The library order goes by artist and then album: Abba's Arrival comes before Gold, so Money
    // precedes Waterloo, followed by Blondie and then Nick. The other lists below keep this order,
    // except for recently played.
    const QString all_in_library_order[] = {"Money", "Waterloo", "Heart of Glass",
                                            "Abbatoir Blues"};
    const QStringList library(std::begin(all_in_library_order), std::end(all_in_library_order));
    struct Case {
        QString kind;
        QVariant value;
        QStringList expected;
    };
    // The fav_ kinds combine two filters. The artist Abba has Money and Waterloo, but only
    // Waterloo is a favourite, so "fav_artist" yields that one alone. In the same way "fav_genre"
    // reduces three Pop tracks to one.
    const std::vector<Case> cases = {
        {"library", {}, library},
        {"recent_played", {}, {"Abbatoir Blues", "Heart of Glass"}},
        {"favourites", {}, {"Waterloo", "Abbatoir Blues"}},
        {"artist", "Abba", {"Money", "Waterloo"}},
        {"album", "Parallel Lines", {"Heart of Glass"}},
        {"genre", "Pop", {"Money", "Waterloo", "Heart of Glass"}},
        {"year", "1974", {"Waterloo"}},
        {"fav_artist", "Abba", {"Waterloo"}},
        {"fav_album", "Tender Prey", {"Abbatoir Blues"}},
        {"fav_genre", "Pop", {"Waterloo"}},
        {"fav_year", "1988", {"Abbatoir Blues"}},
        {"playlist", _playlist, {"Money", "Heart of Glass"}},
        // A category header row of the sidebar shows the whole library.
        {"__category__", "artist", library},
        {"__fav_category__", "year", library},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titles_of_view(c.kind, c.value), c.expected) << c.kind.toStdString();

    // The four tracks were inserted in one call, so their order by date added is not relied on.
    // Both lists are sorted and just the membership is compared; the order itself is checked as a
    // field of the query in ViewsCarryTheirOrderAndFlags.
    QStringList recent = titles_of_view("recent_added", {});
    std::sort(recent.begin(), recent.end());
    QStringList sorted_library = library;
    std::sort(sorted_library.begin(), sorted_library.end());
    EXPECT_EQ(recent, sorted_library);
}

TEST_F(LibraryViewTest, YearViewsTakeInFullDatesOfTheirYear)
{
    // Three ways to write a date in the same year: a full date with hyphens, a year and month, and
    // eight digits without hyphens. The fixture's Waterloo adds the plain year.
    database::insert_tracks({
        catalogued_track("/m/5.mp3", "Zed", "Dates", "Dated", "1974-04-06", "Pop"),
        catalogued_track("/m/6.mp3", "Zed", "Dates", "Month", "1974-05", "Pop"),
        catalogued_track("/m/7.mp3", "Zed", "Dates", "Packed", "19740406", "Pop"),
    });
    database::set_favourite(track_id_by_title("Dated"), true);
    // The value "1974" takes in the plain year and the hyphenated dates, but not 19740406, which
    // counts as a value of its own and is found just by its full text. A full hyphenated date
    // finds nothing, although Dated holds exactly that text, because such a track belongs under
    // its year. Month is not a favourite, so "fav_year" leaves it out.
    const std::vector<std::tuple<QString, QVariant, QStringList>> cases = {
        {"year", "1974", {"Waterloo", "Dated", "Month"}},
        {"fav_year", "1974", {"Waterloo", "Dated"}},
        {"year", "19740406", {"Packed"}},
        {"year", "1974-04-06", {}},
    };
    for (const auto& [kind, value, expected] : cases) {
        // Order plays no part here, so both lists are sorted before they are compared.
        QStringList found = titles_of_view(kind, value);
        found.sort();
        QStringList wanted = expected;
        wanted.sort();
        EXPECT_EQ(found, wanted) << kind.toStdString() << " " << value.toString().toStdString();
    }
}

// Looks at the fields of the queries without running them, which pins down what the result lists
// in the other tests cannot show, such as an order left unset.
TEST_F(LibraryViewTest, ViewsCarryTheirOrderAndFlags)
{
    const auto added = view_query("recent_added", {}, {}, "All");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->order_by, library_view::RECENT_ADDED_ORDER);
    // Descending by date puts the newest first.
    EXPECT_FALSE(added->ascending);

    const auto played = view_query("recent_played", {}, {}, "All");
    ASSERT_TRUE(played);
    EXPECT_EQ(played->order_by, library_view::RECENT_PLAYED_ORDER);
    EXPECT_FALSE(played->ascending);
    EXPECT_TRUE(played->only_played);

    const auto fav_year = view_query("fav_year", "1988", {}, "All");
    // Checks the query and its filter together, since both are optional and the lines below
    // dereference both.
    ASSERT_TRUE(fav_year && fav_year->category_filter);
    EXPECT_EQ(fav_year->category_filter->field, QStringLiteral("year"));
    EXPECT_EQ(fav_year->category_filter->value.toString(), QStringLiteral("1988"));
    EXPECT_TRUE(fav_year->only_favourites);
    // No order means that the store's own library order applies. The columns are empty as well,
    // because the caller fills them in before fetching.
    EXPECT_FALSE(fav_year->order_by.has_value());
    EXPECT_TRUE(fav_year->visible_columns.isEmpty());

    // The tracks of another device are not in the local store, so there is no query to build even
    // with a well-formed value.
    EXPECT_FALSE(view_query(sidebar::REMOTE_DEVICE_KIND,
                            QVariantList{QStringLiteral("peer"), QVariant()}, {}, "All"));
}

TEST_F(LibraryViewTest, SearchTextIsTrimmedAndMatchesInItsCategory)
{
    // The blanks around the text must go, or nothing would match. Limited to artists, the search
    // leaves out Abbatoir Blues, whose artist is Nick.
    EXPECT_EQ(titles_of_view("library", {}, "  Abba ", "Artist"),
              (QStringList{"Money", "Waterloo"}));
    // Across all categories the same text also matches the start of a title, so a third track
    // joins the two by Abba.
    EXPECT_EQ(titles_of_view("library", {}, "Abba", "All"),
              (QStringList{"Money", "Waterloo", "Abbatoir Blues"}));
    // The search narrows the view and does not replace it. Waterloo is a favourite by Abba, but
    // its title does not contain the text, so it drops out.
    EXPECT_EQ(titles_of_view("favourites", {}, "Abba", "Title"), QStringList{"Abbatoir Blues"});
    EXPECT_EQ(view_query("library", {}, "  x ", "Album")->filter_text, QStringLiteral("x"));
}

TEST_F(LibraryViewTest, ColumnSortReplacesOnlyTheOrder)
{
    const ColumnSort title_descending{QStringLiteral("Title"), Qt::DescendingOrder};
    EXPECT_EQ(titles_of_view("favourites", {}, {}, "All", title_descending),
              (QStringList{"Waterloo", "Abbatoir Blues"}));
    // "Recently Played" sorted by title keeps its played-only filter.
    const auto played = view_query("recent_played", {}, {}, "All",
                                   ColumnSort{QStringLiteral("Title"), Qt::AscendingOrder});
    ASSERT_TRUE(played);
    // The view's own order was by last play, descending. The sort replaces both the field and the
    // direction, while only_played stays set.
    EXPECT_EQ(played->order_by, QStringLiteral("t.title"));
    EXPECT_TRUE(played->ascending);
    EXPECT_TRUE(played->only_played);
    EXPECT_EQ(titles(*played), (QStringList{"Abbatoir Blues", "Heart of Glass"}));

    // Each column name maps to an SQL expression, and the artist's name comes from a different
    // table alias than the track's own fields. An unknown column gives no value, so its name does
    // not end up in the SQL.
    EXPECT_EQ(library_view::column_order_by(QStringLiteral("Date Added")),
              QStringLiteral("t.date_added"));
    EXPECT_EQ(library_view::column_order_by(QStringLiteral("Artist")), QStringLiteral("a.name"));
    EXPECT_FALSE(library_view::column_order_by(QStringLiteral("Mood")));
}

TEST_F(LibraryViewTest, CategoryPlayQueryCollectsTheValuesTracks)
{
    // Built for playing a sidebar value, so the query already asks for the Title column and can be
    // fetched as it stands, unlike the queries from view_query.
    const auto album = library_view::category_play_query("album", "Gold");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->visible_columns, QStringList{QStringLiteral("Title")});
    EXPECT_EQ(titles(*album), QStringList{"Waterloo"});

    const auto fav_genre = library_view::category_play_query("fav_genre", "Pop");
    ASSERT_TRUE(fav_genre);
    EXPECT_EQ(titles(*fav_genre), QStringList{"Waterloo"});

    // These kinds name no single category value to collect. The bare prefix "fav_" is included
    // because nothing is left once the prefix is taken off, and that must not pass as a category.
    for (const char* kind : {"remote_device", "library", "playlist", "favourites", "fav_"})
        EXPECT_FALSE(library_view::category_play_query(kind, "Abba")) << kind;
}

TEST(LibraryViewColumns, ToggledColumnsKeepTheLibraryOrder)
{
    const QStringList defaults = track_table_model::DEFAULT_COLUMNS;
    struct Case {
        QString column;
        bool checked;
        QStringList expected;
    };
    // A newly shown column goes to its place in the full column order and not to the end: Disc #
    // lands between Title and Year, while Filename comes last because it follows all the shown
    // ones. A request that changes nothing, or that would hide a mandatory column, gives back the
    // list as it was.
    const std::vector<Case> cases = {
        {"Disc #", true, {"Fav", "Artist", "Album", "#", "Title", "Disc #", "Year", "Genre"}},
        {"Filename", true, {"Fav", "Artist", "Album", "#", "Title", "Year", "Genre", "Filename"}},
        {"Year", false, {"Fav", "Artist", "Album", "#", "Title", "Genre"}},
        {"Title", false, defaults}, // mandatory
        {"Fav", false, defaults},   // mandatory
        {"Path", false, defaults},  // not shown
        {"Artist", true, defaults}, // already shown
        {"Mood", true, defaults},   // no such column
    };
    for (const Case& c : cases)
        EXPECT_EQ(library_view::toggled_columns(defaults, c.column, c.checked), c.expected)
            << c.column.toStdString() << " " << c.checked;

    // Insertion looks at the shown columns, whatever order they ended up in.
    EXPECT_EQ(library_view::toggled_columns({"Fav", "Title", "Path"}, "Duration", true),
              (QStringList{"Fav", "Title", "Duration", "Path"}));
}

TEST(LibraryViewColumns, DefaultWidthsGoByPosition)
{
    QStandardItemModel model(1, 3);
    QTableView table;
    table.setModel(&model);
    // A header does not make a section narrower than its minimum size. Setting that to 0 keeps the
    // style's own minimum from widening the 24 pixel column.
    table.horizontalHeader()->setMinimumSectionSize(0);
    // An unusual width that serves as a marker: Date Added has no default width, so 123 must
    // survive the call below.
    table.setColumnWidth(1, 123);
    // The model has no column titles matching these names, so the widths can come only from the
    // positions in the list: Fav is column 0 and Title is column 2.
    library_view::apply_default_column_widths(table, {"Fav", "Date Added", "Title"});
    EXPECT_EQ(table.columnWidth(0), 24);
    EXPECT_EQ(table.columnWidth(1), 123);
    EXPECT_EQ(table.columnWidth(2), 220);
}

TEST(LibraryViewStatus, TimeAndSizeFormats)
{
    // Days appear from 100 hours on: 360000 seconds are exactly 100 hours and become 4d 4h, while
    // 359940 are one minute less and stay 99h 59m. Seconds appear just below one hour, so 90061,
    // which is 25 hours, 1 minute and 1 second, loses its last second. Fractions are cut and not
    // rounded, and a null value counts as zero.
    const std::vector<std::pair<QVariant, QString>> times = {
        {qint64(360000), "4d 4h 0m"},
        {qint64(359940), "99h 59m"},
        {qint64(3600), "1h 0m"},
        {59, "0m 59s"},
        {59.9, "0m 59s"},
        {QVariant(), "0m 0s"},
        {qint64(90061), "25h 1m"},
    };
    for (const auto& [seconds, expected] : times)
        EXPECT_EQ(library_view::format_total_time(seconds), expected) << expected.toStdString();

    // The change of unit comes just above 1024 MB: 1073741824 bytes still show as MB with one
    // decimal, and one byte more shows as GB with two. 1572864 bytes are 1.5 times 1048576. A null
    // value, as a sum over no rows gives in SQL, counts as zero.
    const std::vector<std::pair<QVariant, QString>> sizes = {
        {qint64(1073741824), "1024.0 MB"}, {qint64(1073741825), "1.00 GB"},
        {qint64(1572864), "1.5 MB"},       {QVariant(), "0.0 MB"},
        {qint64(5368709120), "5.00 GB"},
    };
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(library_view::format_total_size(bytes), expected) << expected.toStdString();
}

TEST(LibraryViewStatus, StatusLineForEachMode)
{
    // Without statistics the line still shows every part with zeros, so its layout is the same
    // before any figures exist.
    EXPECT_EQ(library_view::status_text(std::nullopt, false),
              QStringLiteral("Tracks: 0 | Albums: 0\nTotal Time: 0m 0s | Size: 0.0 MB"));

    database::ViewStatistics stats;
    stats.track_count = 5000;
    stats.album_count = 420;
    // The fraction is dropped, leaving exactly 100 hours, which is the first length shown with
    // days.
    stats.total_duration = 360000.7;
    stats.total_size = qint64(1073741825);
    EXPECT_EQ(library_view::status_text(stats, false),
              QStringLiteral("Tracks: 5000 | Albums: 420\nTotal Time: 4d 4h 0m | Size: 1.00 GB"));
    // With the flag set, the size is left out and the rest of the line stays the same.
    EXPECT_EQ(library_view::status_text(stats, true),
              QStringLiteral("Tracks: 5000 | Albums: 420\nTotal Time: 4d 4h 0m"));
}

TEST(LibraryViewStatus, AViewShowingFewerRowsThanItMatchesSaysSo)
{
    // A default-constructed QLocale copies the current default, which the last line puts back for
    // the tests that follow. The checks in between are EXPECT and not ASSERT, because a fatal one
    // would return early and leave the changed locale in place.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    database::ViewStatistics stats;
    stats.track_count = 3068;
    stats.album_count = 250;
    stats.total_duration = 59;
    stats.total_size = qint64(1048576);
    using library_view::ShownRows;
    // The wording depends on the order as well as on the counts. A date order running descending
    // gives "most recent", the same order ascending gives "earliest", and any other order gives
    // just "first". When all 3068 rows are shown nothing is cut, so the plain count returns,
    // without a thousands separator.
    const struct {
        ShownRows shown;
        QString first_part;
    } cases[] = {
        {{200, library_view::RECENT_ADDED_ORDER, false}, "Showing the 200 most recent of 3,068"},
        {{200, library_view::RECENT_PLAYED_ORDER, false}, "Showing the 200 most recent of 3,068"},
        {{200, library_view::RECENT_ADDED_ORDER, true}, "Showing the earliest 200 of 3,068"},
        {{200, QStringLiteral("t.title"), true}, "Showing the first 200 of 3,068"},
        {{3068, library_view::RECENT_ADDED_ORDER, false}, "Tracks: 3068"},
    };
    for (const auto& [shown, first_part] : cases) {
        EXPECT_EQ(library_view::status_text(stats, false, shown),
                  first_part + QStringLiteral(" | Albums: 250\nTotal Time: 0m 59s | Size: 1.0 MB"));
    }
    // The flag takes precedence here: 200 shown rows out of 3068 would otherwise give the
    // "Showing" form, but the plain count is kept and the size is left out.
    EXPECT_EQ(library_view::status_text(stats, true, ShownRows{200, std::nullopt, true}),
              QStringLiteral("Tracks: 3068 | Albums: 250\nTotal Time: 0m 59s"))
        << "a device's listing is never cut";
    // A second locale shows that the separator follows the default locale at the time of the call:
    // 3,068 in US English becomes 3.068 in German.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(library_view::limited_view_text({200, library_view::RECENT_ADDED_ORDER, false}, 3068),
              QStringLiteral("Showing the 200 most recent of 3.068"));
    QLocale::setDefault(before);
}
