// The track table model: loads on worker threads guarded by the request token, remote mode, the
// cell and header formats, and the two value formats.
#include "app/track_table_model.h"
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using track_table_model::format_date;
using track_table_model::format_duration;
using track_table_model::format_filesize;
using track_table_model::format_year;

namespace {

// A worker that holds its query back until the test opens its gate, so that results can be made
// to arrive in any order. The query itself is the real one.
class GatedWorker : public TrackQueryWorker {
public:
    // The gate is shared with the model's map. The map goes before the model's QObject base
    // deletes its children, so the worker's own reference keeps the semaphore alive until the
    // worker is gone too.
    GatedWorker(qint64 token, const database::TrackQuery& query, std::shared_ptr<QSemaphore> gate,
                QObject* parent)
        : TrackQueryWorker(token, query, parent)
        , _gate(std::move(gate))
    {}

protected:
    // Runs on the worker thread and blocks there until one permit arrives. Permits are counted, so
    // a release made before this line is reached is not lost.
    void run() override
    {
        _gate->acquire();
        TrackQueryWorker::run();
    }

private:
    std::shared_ptr<QSemaphore> _gate;
};

// A track model whose loads finish when the test says so. Loads are addressed by their request
// token: in the tests below the first load of a model has token 1 and the second has token 2.
class GatedModel : public TrackTableModel {
public:
    // Lets the load with this token run its query. `at` throws for a token that was never handed
    // out, so a wrong number fails at once instead of leaving the test to wait for a result.
    void release(qint64 token) { _gates.at(token)->release(); }

protected:
    TrackQueryWorker* create_worker(qint64 token, const database::TrackQuery& query) override
    {
        // The semaphore starts with no permits, so the worker stops at its gate. The gate is
        // stored before the worker is returned, which lets a test call `release` as soon as
        // `load_all_tracks` is back.
        auto gate = std::make_shared<QSemaphore>();
        _gates[token] = gate;
        return new GatedWorker(token, query, gate, this);
    }

private:
    std::map<qint64, std::shared_ptr<QSemaphore>> _gates;
};

// Reads a cell the way a view does, through `data`. An invalid variant also becomes an empty
// string here, so tests that must tell "no value" from "empty text" call `data` and check
// `isValid` themselves.
QString cell(const TrackTableModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

QStringList headers(const TrackTableModel& model)
{
    QStringList texts;
    for (int section = 0; section < model.columnCount(); ++section)
        texts.append(model.headerData(section, Qt::Horizontal).toString());
    return texts;
}

QStringList column_texts(const TrackTableModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(cell(model, row, column));
    return texts;
}

// A query that differs from the default one in its filter text alone, so its rows still come in
// library order.
database::TrackQuery search(const QString& text)
{
    database::TrackQuery query;
    query.filter_text = text;
    return query;
}

// Gives each test a database with three tracks. In library order they are SOS (row 0), Waterloo
// (row 1) and Heart of Glass (row 2), and many tests rely on these row numbers.
class TrackTableModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        // Waterloo is inserted before SOS but has the higher track number, so a listing in
        // insertion order would not match the expected one. Heart of Glass has no optional values
        // and serves as the case for empty cells and zero formats.
        database::insert_tracks({
            scanned_track(QStringLiteral("/m/a1.mp3"), QStringLiteral("Abba"),
                          QStringLiteral("Gold"), QStringLiteral("Waterloo"),
                          {{QStringLiteral("track_number"), 2},
                           {QStringLiteral("year"), QStringLiteral("1974")},
                           {QStringLiteral("genre"), QStringLiteral("Pop")},
                           {QStringLiteral("duration"), 3725.9},
                           {QStringLiteral("filesize"), 1572864}}),
            scanned_track(
                QStringLiteral("/m/a2.mp3"), QStringLiteral("Abba"), QStringLiteral("Gold"),
                QStringLiteral("SOS"),
                {{QStringLiteral("track_number"), 1}, {QStringLiteral("duration"), 59.99}}),
            scanned_track(QStringLiteral("/m/b1.flac"), QStringLiteral("Blondie"),
                          QStringLiteral("Parallel Lines"), QStringLiteral("Heart of Glass")),
        });
        // The database assigns the ids, so the track is looked up by title. SOS is the one local
        // favourite, which is why the star is expected in row 0.
        const QVariant sos_id =
            query_value(QStringLiteral("SELECT id FROM tracks WHERE title = 'SOS'"));
        database::set_favourite(sos_id.toLongLong(), true);
    }

    // Waits until every load has delivered its result or error, so none outlives the test.
    static void settle(const TrackTableModel& model)
    {
        // The macro keeps processing events while it polls, which lets results from the worker
        // threads be delivered. A plain blocking wait here would hold them back.
        QTRY_COMPARE_WITH_TIMEOUT(model.pending_load_count(), 0, 10000);
    }

    // Loads `query` and waits until it, and every load before it, has delivered.
    static void load_and_settle(TrackTableModel& model, const database::TrackQuery& query = {})
    {
        // The spy is connected before the load starts so that the signal cannot be missed.
        // `ASSERT_TRUE` leaves the function it stands in by a bare return, so this helper has to
        // return void.
        QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
        model.load_all_tracks(query);
        ASSERT_TRUE(loaded.wait(10000));
        settle(model);
    }

    // As a member it is constructed before `SetUp` opens the database and destroyed after the test
    // body has ended.
    TempDataDir _data;
};

} // namespace

TEST(TrackTableFormats, DurationCutsToWholeSeconds)
{
    // Fractions are dropped, not rounded: 59.99 stays 0:59. Hours appear once there are any:
    // 3725.9 is cut to 3725 = 1 * 3600 + 2 * 60 + 5, so 1:02:05. Numeric text is parsed, while
    // null, empty, non-numeric and negative values all read 0:00.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {3725.9, QStringLiteral("1:02:05")},
        {59.99, QStringLiteral("0:59")},
        {qint64(245), QStringLiteral("4:05")},
        {7, QStringLiteral("0:07")},
        {0, QStringLiteral("0:00")},
        {36000.0, QStringLiteral("10:00:00")},
        {QStringLiteral("125.5"), QStringLiteral("2:05")},
        {QVariant(), QStringLiteral("0:00")},
        {QStringLiteral(""), QStringLiteral("0:00")},
        {QStringLiteral("long"), QStringLiteral("0:00")},
        {-5.0, QStringLiteral("0:00")},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(format_duration(value), expected) << value.toString().toStdString();
}

TEST(TrackTableFormats, FilesizeIsAlwaysMegabytes)
{
    // One megabyte is 1048576 bytes, so 1572864 gives 1.5. The value is rounded to one decimal:
    // 3355443 bytes are just under 3.2 and do not fall to 3.1. 2147483648 does not fit a signed
    // 32-bit integer and must still read 2048.0, with no change to a larger unit.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {qint64(1572864), QStringLiteral("1.5 MB")},
        {qint64(3355443), QStringLiteral("3.2 MB")},
        {qint64(2147483648), QStringLiteral("2048.0 MB")},
        {0, QStringLiteral("0.0 MB")},
        {QVariant(), QStringLiteral("0.0 MB")},
        {QStringLiteral("big"), QStringLiteral("0.0 MB")},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(format_filesize(value), expected) << value.toString().toStdString();
}

// Sets the default locale and the process's time zone for one test and puts both back.
class LocaleScope {
public:
    // The initialisers read the old `TZ` before the body overwrites it. Both settings belong to
    // the whole process, so scopes must not overlap on different threads.
    LocaleScope(const QLocale& locale, const QByteArray& time_zone)
        : _time_zone(qgetenv("TZ"))
        , _had_time_zone(qEnvironmentVariableIsSet("TZ"))
    {
        QLocale::setDefault(locale);
        qputenv("TZ", time_zone);
        // The C library keeps its own copy of the zone, so it has to read `TZ` again after each
        // change.
        tzset();
    }
    // A variable that was not set is removed again instead of being set to an empty text, because
    // an empty `TZ` does not mean the same as none.
    ~LocaleScope()
    {
        QLocale::setDefault(_locale);
        if (_had_time_zone)
            qputenv("TZ", _time_zone);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Default-constructed before the constructor body runs, so it holds the default locale that
    // was in force before this scope.
    QLocale _locale;
    QByteArray _time_zone;
    // `qgetenv` returns an empty array both for an unset and for an empty variable; this flag
    // keeps the two apart.
    bool _had_time_zone;
};

TEST(TrackTableFormats, DatesFollowTheLocaleAndTimeZone)
{
    const double stored = 1797233729.4; // 2026-12-14 07:35:29.4 UTC
    {
        // Each scope has its own block, so the first locale and zone are put back before the next
        // pair is set.
        const LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates), "UTC");
        EXPECT_EQ(format_date(stored), QStringLiteral("12/14/26 7:35 AM"));
        // A time stored as text is read like the number, and the result is the same.
        EXPECT_EQ(format_date(QStringLiteral("1797233729.4")), QStringLiteral("12/14/26 7:35 AM"));
    }
    {
        const LocaleScope scope(QLocale(QLocale::German, QLocale::Germany), "Europe/Berlin");
        // Berlin is one hour ahead of UTC in December, so 07:35 becomes 08:35, and the German
        // short format puts the day first and uses a 24-hour clock.
        EXPECT_EQ(format_date(stored), QStringLiteral("14.12.26 08:35"));
    }
    // Values that give no usable time yield an empty text, not a date at the epoch. Infinity is
    // listed because it is a valid double and would pass a check that merely asks whether the
    // value is a number.
    for (const QVariant& not_a_date : {QVariant(), QVariant(QString()), QVariant("soon"),
                                       QVariant(std::numeric_limits<double>::infinity())})
        EXPECT_EQ(format_date(not_a_date), QString()) << not_a_date.toString().toStdString();
}

TEST(TrackTableFormats, YearColumnShowsTheYearOfAFullDate)
{
    // Four leading digits are taken as the year when a non-digit such as "-" or "T" follows. A
    // longer run of digits, a date that starts with the day and a shortened year are shown
    // unchanged, since their first four characters are not clearly a year.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("1995-03-12"), QStringLiteral("1995")},
        {QStringLiteral("1995"), QStringLiteral("1995")},
        {QStringLiteral("2001-07"), QStringLiteral("2001")},
        {QStringLiteral("1995T10"), QStringLiteral("1995")},
        {QStringLiteral("19950312"), QStringLiteral("19950312")},
        {QStringLiteral("12.03.1995"), QStringLiteral("12.03.1995")},
        {QStringLiteral("'95"), QStringLiteral("'95")},
        {qint64(1984), QStringLiteral("1984")},
        {QVariant(), QString()},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(format_year(value), expected) << value.toString().toStdString();
}

TEST_F(TrackTableModelTest, DateAndYearCellsAreFormattedWhileTheRowsKeepTheStoredValues)
{
    // Declared before the model, so the locale and zone are in place for every format below and
    // are put back after the model has been destroyed.
    const LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates), "UTC");
    // The row is changed before the load because the model shows what the query returned.
    // `last_played` is 3600 seconds after `date_added`, hence 8:35 against 7:35.
    execute_sql(QStringLiteral("UPDATE tracks SET date_added = 1797233729.4,"
                               " last_played = 1797237329.4, year = '1974-04-06'"
                               " WHERE title = 'Waterloo'"));
    TrackTableModel model({QStringLiteral("Fav"), QStringLiteral("Title"), QStringLiteral("Year"),
                           QStringLiteral("Date Added"), QStringLiteral("Last Played")});
    load_and_settle(model);
    EXPECT_EQ(headers(model).mid(2), (QStringList{"Year", "Date Added", "Last Played"}));
    ASSERT_EQ(cell(model, 1, 1), QStringLiteral("Waterloo"));
    EXPECT_EQ(cell(model, 1, 2), QStringLiteral("1974"));
    EXPECT_EQ(cell(model, 1, 3), QStringLiteral("12/14/26 7:35 AM"));
    EXPECT_EQ(cell(model, 1, 4), QStringLiteral("12/14/26 8:35 AM"));
    EXPECT_EQ(cell(model, 2, 4), QString()) << "never played";
    // A stored row starts with the track id, so its values sit one place after the visible column:
    // Date Added is column 3 in the view and index 4 here, and Year is column 2 and index 3.
    EXPECT_EQ(model.rows().at(1).at(4).toDouble(), 1797233729.4) << "stored values are kept";
    EXPECT_EQ(model.rows().at(1).at(3).toString(), QStringLiteral("1974-04-06"));
}

TEST_F(TrackTableModelTest, BlankNamesReadAsUnknownWhileTheRowsKeepTheStoredValues)
{
    // One name is made of spaces and the other is null, so both kinds of blank are covered.
    database::insert_tracks({
        scanned_track(QStringLiteral("/m/c1.mp3"), QStringLiteral("   "), QString(),
                      QStringLiteral("Nameless")),
    });
    TrackTableModel model(
        {QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Album")});
    load_and_settle(model, search(QStringLiteral("Nameless")));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(model, 0, 1), QStringLiteral("Unknown Artist"));
    EXPECT_EQ(cell(model, 0, 2), QStringLiteral("Unknown Album"));
    // The replacement names exist in the display text alone. With the id at index 0, artist and
    // album are at 2 and 3.
    EXPECT_EQ(model.rows().at(0).at(2).toString(), QStringLiteral("   "));
    EXPECT_TRUE(model.rows().at(0).at(3).toString().isEmpty());

    // Named tracks show their names as stored.
    load_and_settle(model, search(QStringLiteral("Waterloo")));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(model, 0, 1), QStringLiteral("Abba"));
    EXPECT_EQ(cell(model, 0, 2), QStringLiteral("Gold"));
}

TEST_F(TrackTableModelTest, ThePlayingTrackIsMarkedInItsRowOnly)
{
    TrackTableModel model({QStringLiteral("Fav"), QStringLiteral("Title"), QStringLiteral("Year")});
    load_and_settle(model);
    ASSERT_EQ(cell(model, 1, 1), QStringLiteral("Waterloo"));
    const qint64 waterloo = model.track_id_at(1);
    // An invalid variant converts to a default font, which would also read as not bold. The check
    // for an unmarked row below therefore asks whether there is a font at all.
    const auto is_bold = [&model](int row, int column) {
        return model.data(model.index(row, column), Qt::FontRole).value<QFont>().bold();
    };

    // Connected after the load, so the count covers nothing but the changes made by marking.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.set_playing_track(waterloo);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    // The mark is put before the title in the display text, while the bold font covers the other
    // columns of the row as well.
    EXPECT_EQ(
        column_texts(model, 1),
        (QStringList{"SOS", track_table_model::NOW_PLAYING_MARK + "Waterloo", "Heart of Glass"}));
    EXPECT_TRUE(is_bold(1, 0));
    EXPECT_TRUE(is_bold(1, 2));
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::FontRole).isValid());

    // The next track takes the mark; none leaves no mark.
    model.set_playing_track(model.track_id_at(2));
    EXPECT_EQ(cell(model, 1, 1), QStringLiteral("Waterloo"));
    EXPECT_EQ(cell(model, 2, 1), track_table_model::NOW_PLAYING_MARK + "Heart of Glass");
    // One signal from the first mark plus two from the move make three. Without the signal for the
    // old row a view would go on showing its mark.
    EXPECT_EQ(changed.count(), 3) << "the row it left and the row it reached are repainted";
    model.set_playing_track(std::nullopt);
    EXPECT_EQ(column_texts(model, 1), (QStringList{"SOS", "Waterloo", "Heart of Glass"}));

    // A peer's ids are not local ids: no mark in a remote listing.
    model.set_playing_track(waterloo);
    // The remote track is given the id of the playing local track on purpose: comparing ids
    // without regard to remote mode would mark it.
    model.load_remote_tracks({{{"id", waterloo}, {"title", "Remote"}}}, QStringLiteral("peer"));
    EXPECT_EQ(cell(model, 0, 4), QStringLiteral("Remote"));
    EXPECT_FALSE(model.data(model.index(0, 4), Qt::FontRole).isValid());
}

TEST_F(TrackTableModelTest, MissingTracksAreGreyedAndMarkedUntilTheirFilesReturn)
{
    QTemporaryDir music;
    const QString present = write_bytes_file(music.path(), QStringLiteral("here.mp3"), "x");
    // This is the one track with a real file behind it, so the check has both a present and
    // several missing files to tell apart.
    database::insert_tracks({scanned_track(present, QStringLiteral("Abba"), QStringLiteral("Gold"),
                                           QStringLiteral("Here"))});
    // The fixture's /m files do not exist: the real check marks them.
    ASSERT_TRUE(LibraryService().check_missing_files());
    // The model is loaded after the check, because a load is what brings the new missing state
    // into the rows.
    TrackTableModel model({QStringLiteral("Title"), QStringLiteral("Artist")});
    load_and_settle(model);
    const QString mark = track_table_model::MISSING_MARK;
    // The row of a title as stored, wherever the library order puts it.
    const auto row_of = [&model](const QString& title) {
        // Compares the stored title at index 1, after the id, and not the display text, so a title
        // is found whether or not it carries the mark. Returns -1 when there is no such row.
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.rows().value(row, 1).toString() == title)
                return row;
        return -1;
    };
    // A row without a foreground value converts to an invalid colour, which never equals the
    // missing colour, so this reads false for it.
    const auto greyed = [&model](int row, int column) {
        return model.data(model.index(row, column), Qt::ForegroundRole).value<QColor>() ==
               QColor::fromRgba(track_table_model::MISSING_ROW_COLOUR);
    };
    const int here = row_of(QStringLiteral("Here"));
    const int sos = row_of(QStringLiteral("SOS"));
    // Stops the test here if a title was not found, before -1 could be used as a row.
    ASSERT_GE(here, 0);
    ASSERT_GE(sos, 0);
    EXPECT_EQ(cell(model, here, 0), QStringLiteral("Here"));
    EXPECT_EQ(cell(model, sos, 0), mark + "SOS");
    EXPECT_EQ(cell(model, row_of(QStringLiteral("Heart of Glass")), 0), mark + "Heart of Glass");
    EXPECT_FALSE(greyed(here, 0));
    EXPECT_FALSE(greyed(here, 1));
    EXPECT_TRUE(greyed(sos, 0));
    EXPECT_TRUE(greyed(sos, 1));
    EXPECT_EQ(cell(model, sos, 1), QStringLiteral("Abba")) << "only the title carries the mark";

    // Gone, then back: the next check and load follow the file.
    ASSERT_TRUE(QFile::remove(present));
    ASSERT_TRUE(LibraryService().check_missing_files());
    load_and_settle(model);
    EXPECT_EQ(cell(model, row_of(QStringLiteral("Here")), 0), mark + "Here");
    EXPECT_TRUE(greyed(row_of(QStringLiteral("Here")), 1));
    // The file comes back under the same path, so the check matches it to the track already in the
    // library.
    write_bytes_file(music.path(), QStringLiteral("here.mp3"), "x");
    ASSERT_TRUE(LibraryService().check_missing_files());
    load_and_settle(model);
    EXPECT_EQ(cell(model, row_of(QStringLiteral("Here")), 0), QStringLiteral("Here"));
    EXPECT_FALSE(greyed(row_of(QStringLiteral("Here")), 0));

    // A peer's listing has no missing tracks of this library.
    model.load_remote_tracks({{{"id", model.track_id_at(sos)}, {"title", "Remote"}}},
                             QStringLiteral("peer"));
    EXPECT_EQ(cell(model, 0, 4), QStringLiteral("Remote"));
    EXPECT_FALSE(model.data(model.index(0, 4), Qt::ForegroundRole).isValid());
}

TEST_F(TrackTableModelTest, LocalLoadShowsFormattedCellsAndHeaders)
{
    TrackTableModel model({QStringLiteral("Fav"), QStringLiteral("Title"), QStringLiteral("Year"),
                           QStringLiteral("Genre"), QStringLiteral("Duration"),
                           QStringLiteral("Filesize")});
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    // Statistics are absent until the first result, which differs from a library with zero tracks.
    EXPECT_FALSE(model.stats().has_value());
    model.load_all_tracks();
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);
    EXPECT_EQ(loaded.count(), 1);

    // The Fav column shows a star as its header; the others show their own names.
    EXPECT_EQ(headers(model),
              (QStringList{QStringLiteral("★"), QStringLiteral("Title"), QStringLiteral("Year"),
                           QStringLiteral("Genre"), QStringLiteral("Duration"),
                           QStringLiteral("Filesize")}));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());

    // Library order: artist, album, track number.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(column_texts(model, 1),
              (QStringList{QStringLiteral("SOS"), QStringLiteral("Waterloo"),
                           QStringLiteral("Heart of Glass")}));
    EXPECT_EQ(column_texts(model, 0), (QStringList{QStringLiteral("★"), QString(), QString()}));
    EXPECT_EQ(cell(model, 1, 2), QStringLiteral("1974"));
    EXPECT_EQ(cell(model, 1, 3), QStringLiteral("Pop"));
    EXPECT_EQ(cell(model, 1, 4), QStringLiteral("1:02:05"));
    EXPECT_EQ(cell(model, 1, 5), QStringLiteral("1.5 MB"));
    EXPECT_EQ(cell(model, 0, 4), QStringLiteral("0:59"));
    // No year, genre, duration or size: empty cells and the zero formats.
    EXPECT_EQ(cell(model, 2, 2), QString());
    EXPECT_EQ(cell(model, 2, 3), QString());
    EXPECT_EQ(cell(model, 2, 4), QStringLiteral("0:00"));
    EXPECT_EQ(cell(model, 2, 5), QStringLiteral("0.0 MB"));

    // Of the two columns checked, the favourite column is centred and the title leaves the
    // alignment to the view.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::TextAlignmentRole).isValid());
    // The files of the fixture do not exist, yet no row is grey: loading does not look at the
    // disk, and `check_missing_files` has not run in this test.
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex()).isValid());

    ASSERT_TRUE(model.stats().has_value());
    EXPECT_EQ(model.stats()->track_count, 3);
    // Two albums for three tracks, since both Abba tracks are on Gold.
    EXPECT_EQ(model.stats()->album_count, 2);
    EXPECT_EQ(model.track_ids().size(), 3);
    EXPECT_EQ(model.track_id_at(0), model.rows().at(0).at(0).toLongLong());
}

TEST_F(TrackTableModelTest, ResultsArrivingInReverseOrderShowOnlyTheNewest)
{
    // Two loads are held back and let go in reverse order, so the older result arrives after the
    // newer one is on show.
    GatedModel model;
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    model.load_all_tracks(search(QStringLiteral("Waterloo")));
    model.load_all_tracks(search(QStringLiteral("Glass")));
    const int title = model.visible_columns().indexOf(QStringLiteral("Title"));

    model.release(2);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(column_texts(model, title), QStringList{QStringLiteral("Heart of Glass")});

    model.release(1);
    // The late result must have been delivered before the checks below. Otherwise they would pass
    // merely because it had not arrived yet.
    settle(model);
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(column_texts(model, title), QStringList{QStringLiteral("Heart of Glass")});
    EXPECT_EQ(model.last_query().filter_text, QStringLiteral("Glass"));
}

TEST_F(TrackTableModelTest, RemoteResultRetiresALocalLoadInFlight)
{
    const QString peer = QStringLiteral("2b1e6d1c-peer");
    // Remote favourites are kept by peer and track id. This is set before the listing is loaded,
    // so the star can appear in the row of track 12.
    database::set_remote_favourite(peer, 12, true);

    GatedModel model;
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    // This load waits at its gate as token 1 while the remote listing takes over.
    model.load_all_tracks();

    // Durations in a peer's listing are in milliseconds, unlike the seconds of local rows: 215333
    // becomes 215 seconds, shown as 3:35. The null values stand for tracks with incomplete tags.
    const QList<QVariantMap> listing = {
        {{"id", 12},
         {"title", "Remote One"},
         {"artist", "Cara"},
         {"album", "North"},
         {"track_number", 1},
         {"duration", 215333},
         {"genre", "Folk"},
         {"year", "2001"}},
        {{"id", 13},
         {"title", "Remote Two"},
         {"artist", "Cara"},
         {"album", "North"},
         {"track_number", 2},
         {"duration", QVariant()},
         {"genre", QVariant()},
         {"year", QVariant()}},
        {{"id", 14},
         {"title", "Loose"},
         {"artist", "Dee"},
         {"album", ""},
         {"track_number", QVariant()},
         {"duration", 1000},
         {"genre", "Folk"},
         {"year", "2003"}},
    };
    model.load_remote_tracks(listing, peer);
    // No wait is needed: a remote listing is shown, and `dataLoaded` emitted, before the call
    // returns.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_TRUE(model.is_remote());
    EXPECT_EQ(model.remote_peer_uuid(), peer);
    EXPECT_EQ(model.shown_columns(), track_table_model::REMOTE_COLUMNS);
    EXPECT_EQ(headers(model).last(), QStringLiteral("Duration"));
    EXPECT_EQ(model.remote_tracks_by_id().value(13).value("title").toString(),
              QStringLiteral("Remote Two"));

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.track_ids(), (QList<qint64>{12, 13, 14}));
    EXPECT_EQ(column_texts(model, 0), (QStringList{QStringLiteral("★"), QString(), QString()}));
    EXPECT_EQ(column_texts(model, 4),
              (QStringList{QStringLiteral("Remote One"), QStringLiteral("Remote Two"),
                           QStringLiteral("Loose")}));
    EXPECT_EQ(column_texts(model, 7), (QStringList{QStringLiteral("3:35"), QStringLiteral("0:00"),
                                                   QStringLiteral("0:01")}));
    EXPECT_EQ(cell(model, 1, 5), QString());
    ASSERT_TRUE(model.stats().has_value());
    EXPECT_EQ(model.stats()->track_count, 3);
    EXPECT_EQ(model.stats()->album_count, 1); // "North" once; the empty name does not count
    // 215333 + 0 + 1000 milliseconds, given in seconds. A missing duration counts as zero, and the
    // fraction is kept in the total although the cells drop it.
    EXPECT_DOUBLE_EQ(model.stats()->total_duration.toDouble(), 216.333);
    EXPECT_EQ(model.stats()->total_size.toLongLong(), 0);

    // The local query now finishes although its token is no longer the newest. Its rows must be
    // dropped, or they would replace the listing and end remote mode.
    model.release(1);
    settle(model);
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.is_remote());
}

TEST_F(TrackTableModelTest, LeavingRemoteModeReturnsToTheLocalColumns)
{
    const QStringList local = {QStringLiteral("Fav"), QStringLiteral("Title"),
                               QStringLiteral("Path")};
    TrackTableModel model(local);
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    // An empty listing still switches to remote mode.
    model.load_remote_tracks({}, QStringLiteral("peer"));
    EXPECT_EQ(model.visible_columns(), track_table_model::REMOTE_COLUMNS);

    // Column changes in remote mode only change the set to return to.
    const QStringList chosen = {QStringLiteral("Fav"), QStringLiteral("Title")};
    model.set_visible_columns(chosen);
    // No reload starts, because a local load would push out the remote listing.
    EXPECT_EQ(model.pending_load_count(), 0);

    model.leave_remote_mode();
    EXPECT_FALSE(model.is_remote());
    EXPECT_FALSE(model.remote_peer_uuid().has_value());
    EXPECT_TRUE(model.remote_tracks_by_id().isEmpty());
    // `visible_columns` is the set the next load will use, whereas `columnCount` and
    // `shown_columns` describe the rows now held. The two differ between a column change and the
    // arrival of its rows.
    EXPECT_EQ(model.visible_columns(), chosen);
    // Until the local rows arrive the remote ones stay, with the columns they were built for.
    EXPECT_EQ(model.columnCount(), track_table_model::REMOTE_COLUMNS.size());

    model.load_all_tracks();
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);
    EXPECT_EQ(model.shown_columns(), chosen);
    EXPECT_EQ(model.rowCount(), 3);
    model.leave_remote_mode(); // nothing in local mode
    EXPECT_EQ(model.visible_columns(), chosen);
}

TEST_F(TrackTableModelTest, FailedNewestLoadKeepsTheRowsAndSaysSoOnStandardOutput)
{
    TrackTableModel model;
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    model.load_all_tracks();
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);
    // A copy, not a reference, so that it can be compared with the rows after the failed load.
    const TrackRows before = model.rows();
    const qint64 tracks_before = model.stats()->track_count;

    database::TrackQuery refused;
    // This order is refused, so the load ends in an error instead of rows.
    refused.order_by = QStringLiteral("t.title; DROP TABLE tracks");
    // Capturing spans both the load and `settle`, since the error is delivered and printed while
    // `settle` processes events.
    testing::internal::CaptureStdout();
    model.load_all_tracks(refused);
    settle(model);
    const std::string printed = testing::internal::GetCapturedStdout();

    // `rfind` with position 0 can match at the very start only, so this is a prefix check.
    EXPECT_EQ(printed.rfind("Track query failed: ", 0), 0u) << printed;
    // The count is still that of the first load: a failure emits no `dataLoaded`, and the rows and
    // statistics stay together as they were.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(model.rows(), before);
    EXPECT_EQ(model.stats()->track_count, tracks_before);
}

TEST_F(TrackTableModelTest, StaleFailureIsDroppedSilently)
{
    GatedModel model;
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    database::TrackQuery refused;
    refused.order_by = QStringLiteral("no_such_column");
    model.load_all_tracks(refused);
    // The second load makes the first one stale before its query has run, so its error concerns a
    // request that nobody waits for any more.
    model.load_all_tracks();

    testing::internal::CaptureStdout();
    model.release(1);
    // One pending load means that the failure has been delivered while the newer load is still
    // held at its gate. Releasing both at once would leave the order to chance.
    QTRY_COMPARE_WITH_TIMEOUT(model.pending_load_count(), 1, 10000);
    model.release(2);
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(TrackTableModelTest, ColumnChangeReloadsWithTheNewestArguments)
{
    TrackTableModel model;
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    // The filter matches two of the three tracks, so the reload further down shows whether it was
    // kept: a reload with default arguments would bring three rows.
    model.load_all_tracks(search(QStringLiteral("Abba")));
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);
    EXPECT_EQ(model.columnCount(), track_table_model::DEFAULT_COLUMNS.size());

    const QStringList chosen = {QStringLiteral("Fav"), QStringLiteral("Title"),
                                QStringLiteral("Duration")};
    model.set_visible_columns(chosen);
    // The rows on show keep the columns they were built for until the reload arrives.
    EXPECT_EQ(model.columnCount(), track_table_model::DEFAULT_COLUMNS.size());
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);
    EXPECT_EQ(headers(model), (QStringList{QStringLiteral("★"), QStringLiteral("Title"),
                                           QStringLiteral("Duration")}));
    EXPECT_EQ(column_texts(model, 1),
              (QStringList{QStringLiteral("SOS"), QStringLiteral("Waterloo")}));
    EXPECT_EQ(column_texts(model, 2),
              (QStringList{QStringLiteral("0:59"), QStringLiteral("1:02:05")}));
}

TEST_F(TrackTableModelTest, ColumnChangeBeforeAnyLoadUsesTheDefaults)
{
    TrackTableModel model;
    QSignalSpy loaded(&model, &TrackTableModel::dataLoaded);
    // Changing the columns starts a load even if none was ever asked for, and it uses a default
    // query.
    model.set_visible_columns({QStringLiteral("Title")});
    ASSERT_TRUE(loaded.wait(10000));
    settle(model);

    const database::TrackQuery& used = model.last_query();
    // Without an order the rows come in library order, as the titles at the end of this test
    // confirm.
    EXPECT_FALSE(used.order_by.has_value());
    EXPECT_TRUE(used.ascending);
    EXPECT_EQ(used.filter_text, QString());
    EXPECT_EQ(used.search_category, QStringLiteral("All"));
    EXPECT_FALSE(used.only_favourites || used.only_played);
    EXPECT_FALSE(used.playlist_id.has_value() || used.category_filter.has_value());
    EXPECT_EQ(column_texts(model, 0),
              (QStringList{QStringLiteral("SOS"), QStringLiteral("Waterloo"),
                           QStringLiteral("Heart of Glass")}));
}

TEST_F(TrackTableModelTest, TheViewsSortCallChangesNothing)
{
    TrackTableModel model({QStringLiteral("Title")});
    load_and_settle(model);
    const TrackRows before = model.rows();
    // A real descending sort by title would put Waterloo first. The order of rows belongs to the
    // query, so the call must neither move rows nor start a load.
    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(model.rows(), before);
    EXPECT_EQ(model.pending_load_count(), 0);
}
