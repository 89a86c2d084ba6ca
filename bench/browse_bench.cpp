// Browsing a large library: a 100,000-track library with 10,000 albums is stored with
// insert_tracks into a temporary data folder, then this program times
//   - opening the sidebar's Album category (value list fill plus letter index), target < 100 ms
//     until the list is filled, and the window's thread busy no longer than 16 ms at a time;
//   - the first track table load, from the request to dataLoaded and to the first painted frame,
//     target < 1 s;
// and, to show where the time goes, the store's parts of both, a search refill of the open list,
// later loads, and the cost of one data() call. Run by hand: build/bench/browse_bench [tracks].
#include "app/library_view.h"
#include "app/track_table_model.h"
#include "library/media/playlist_files.h"
#include "library/store/database.h"
#include "ui/sidebar/az_index_bar.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/sidebar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QHeaderView>
#include <QListWidget>
#include <QRandomGenerator>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// With TRACKS_PER_ALBUM at 10 and ALBUMS_PER_ARTIST at 4, the default of 100,000 tracks gives
// 10,000 albums by 2,500 artists. Changing one of the three changes how long the value lists are,
// and so what the timings mean.
constexpr int DEFAULT_TRACKS = 100000;
constexpr int TRACKS_PER_ALBUM = 10;
constexpr int ALBUMS_PER_ARTIST = 4;
// An odd number, so that median() lands on a measured value with as many runs below it as above:
// with five runs it takes index 2 of the sorted times.
constexpr int REPEATS = 5;
constexpr double ALBUM_TARGET_MS = 100.0;
constexpr double TABLE_TARGET_MS = 1000.0;
// One frame: the longest the window's thread may be busy at a time.
constexpr double GUI_STEP_TARGET_MS = 16.0;

// No entry may be empty: made_up_words() writes to the first character of each word it builds.
const QStringList SYLLABLES = {
    "ka", "lo",  "mi", "ra",  "te", "su", "vin", "dor", "el",  "an",  "bri", "cos", "ul",  "yen",
    "zo", "qua", "gh", "ost", "ix", "am", "ber", "lin", "mar", "nov", "pa",  "sel", "tor", "wen",
};
// Mostly plain names, some with articles, accents, digits or punctuation in front.
const QStringList PREFIXES = {"", "", "", "", "The ", "Les ", "Édith ", "Öz ", "10 ", "¡", "Zoë "};

// Each word joins one to three syllables and gets a capital, so "ka" and "lo" become "Kalo". One
// prefix then goes in front of the whole name, not of each word. Four of the eleven prefixes are
// empty, so about a third of the names stay plain, while the others exercise the letter index with
// articles, accents, digits and punctuation.
QString made_up_words(QRandomGenerator& random, int words)
{
    QStringList parts;
    for (int w = 0; w < words; ++w) {
        QString word;
        // bounded(3) yields 0 to 2, so the count is 1 to 3 and a word is never empty.
        const int syllables = 1 + random.bounded(3);
        for (int s = 0; s < syllables; ++s)
            word += SYLLABLES.at(random.bounded(SYLLABLES.size()));
        word[0] = word[0].toUpper();
        parts.append(word);
    }
    return PREFIXES.at(random.bounded(PREFIXES.size())) + parts.join(QLatin1Char(' '));
}

// A name that has not been handed out yet.
QString unique_name(QRandomGenerator& random, QSet<QString>& taken, int words)
{
    // Ends only because the pool of names is far larger than the number asked for. Even one-word
    // names draw on 28 + 784 + 21,952 syllable sequences before prefixes, against 2,500 artists by
    // default. A much shorter syllable list or a much larger library would make the retries pile
    // up.
    for (;;) {
        const QString name = made_up_words(random, words);
        if (!taken.contains(name)) {
            taken.insert(name);
            return name;
        }
    }
}

// Builds the records in memory only; the paths point to no real files, since nothing here opens
// them. Tracks come in whole albums: a count of 1,005 is divided down to 100 albums and gives
// 1,000 records.
QList<database::ScannedTrack> make_library(int track_count)
{
    // A fixed seed gives the same library on every run with the same track count, so timings from
    // two runs can be compared. Adding, removing or reordering a random draw below changes all the
    // data that follows it.
    QRandomGenerator random(20240611);
    QSet<QString> artist_names;
    QSet<QString> album_names;
    QList<database::ScannedTrack> records;
    records.reserve(track_count);
    const int album_count = track_count / TRACKS_PER_ALBUM;
    QString artist;
    for (int album = 0; album < album_count; ++album) {
        // Albums 0 to 3 share the first artist, albums 4 to 7 the next, and so on. The branch is
        // taken at album 0, so the artist is set before the first record uses it.
        if (album % ALBUMS_PER_ARTIST == 0)
            artist = unique_name(random, artist_names, 1 + random.bounded(2));
        const QString album_name = unique_name(random, album_names, 2);
        const QString year = QString::number(1950 + random.bounded(75));
        const QString genre = QStringLiteral("Genre %1").arg(random.bounded(40));
        for (int number = 1; number <= TRACKS_PER_ALBUM; ++number) {
            const QString title = made_up_words(random, 3);
            // Grouped by hundreds of albums: track 3 of album 1234 is "/music/12/1234/3.flac". The
            // album and track numbers make each path unique.
            const QString path =
                QStringLiteral("/music/%1/%2/%3.flac").arg(album / 100).arg(album).arg(number);
            records.append({
                {"filepath", path},
                {"filename", QStringLiteral("%1.flac").arg(number)},
                {"artist", artist},
                {"album", album_name},
                {"title", title},
                {"track_number", number},
                {"disc_number", 1},
                {"year", year},
                {"genre", genre},
                {"filetype", "flac"},
                {"duration", 120.0 + random.bounded(300.0)},
                {"filesize", qint64(5000000 + random.bounded(30000000))},
                {"modified_time", 1.7e9},
            });
        }
    }
    return records;
}

// Takes its values by copy, because it sorts them and the caller's order should stay. For an even
// count it returns the upper of the two middle values, and for an empty list 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values.at(values.size() / 2);
}

double elapsed_ms(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// A target of 0 means there is none, and the line is printed without a verdict. A time equal to
// the target counts as missed.
void report(const char* what, double ms, double target = 0.0)
{
    if (target > 0)
        std::printf("  %-58s %9.1f ms   (target < %.0f ms: %s)\n", what, ms, target,
                    ms < target ? "met" : "MISSED");
    else
        std::printf("  %-58s %9.1f ms\n", what, ms);
}

// Runs the event loop until the sidebar is neither moving nor filling, so that work left over from
// one action is not charged to the next. Each pass handles events for at most about 10 ms before
// the two conditions are checked again.
void wait_for_animations(const Sidebar& bar)
{
    while (bar.is_animating() || bar.is_filling())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What an action costs the window's thread: the call itself, the longest single step (the call
// or one pass of the event loop, such as the fill when the values arrive) until the lists are
// filled, and the wall time until then.
struct GuiTimes {
    double call = 0.0;
    double longest_step = 0.0;
    double to_filled = 0.0;
};

// The first step is the action itself; after it, each pass of the event loop is timed as a step of
// its own while the fill goes on. If the action starts no fill, the loop is skipped and the
// longest step equals the call. It returns when the list is filled, which can be before an
// animation ends, so callers that toggle a category call wait_for_animations() afterwards.
template <typename Action> GuiTimes time_on_gui_thread(const Sidebar& bar, Action action)
{
    GuiTimes times;
    QElapsedTimer total;
    total.start();
    QElapsedTimer step;
    step.start();
    action();
    times.call = elapsed_ms(step);
    times.longest_step = times.call;
    while (bar.is_filling()) {
        // Only the step timer restarts; the total keeps running from before the action. A pass
        // that finds no events is short and leaves the maximum alone.
        step.restart();
        QApplication::processEvents();
        times.longest_step = std::max(times.longest_step, elapsed_ms(step));
    }
    times.to_filled = elapsed_ms(total);
    return times;
}

// Takes the median of each field separately, so the three printed figures may come from different
// runs and need not add up.
void report_gui_times(const char* what, const std::vector<GuiTimes>& runs, double filled_target)
{
    auto median_of = [&](double GuiTimes::*field) {
        std::vector<double> values;
        for (const GuiTimes& run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    std::printf("  %s, medians of %zu:\n", what, runs.size());
    report("  window's thread: the call", median_of(&GuiTimes::call));
    report("  window's thread: longest single step", median_of(&GuiTimes::longest_step),
           GUI_STEP_TARGET_MS);
    report("  wall time until the list is filled", median_of(&GuiTimes::to_filled), filled_target);
}

// Each timed opening starts from a closed category: the row is toggled open under the timer, then
// toggled closed untimed, with a wait after both. An odd number of toggles in the loop would make
// every second run time a closing instead.
void bench_album_category(Sidebar& bar)
{
    std::printf("\nSidebar, Local > Album:\n");
    QTreeWidgetItem* album_row = bar.category_row(sidebar::LOCAL_MARKER, QStringLiteral("album"));

    std::vector<GuiTimes> opens;
    for (int i = 0; i < REPEATS; ++i) {
        opens.push_back(time_on_gui_thread(bar, [&] { bar.toggle_category(album_row); }));
        wait_for_animations(bar);
        bar.toggle_category(album_row);
        wait_for_animations(bar);
    }
    const CategoryPanel* panel = nullptr;
    // Opened once more and left open, because the search refills at the end need a list to refill.
    // The panel is looked up only after the wait, and without one the line below prints 0 values
    // and no rail.
    bar.toggle_category(album_row);
    wait_for_animations(bar);
    panel = bar.open_panel(sidebar::LOCAL_MARKER, QStringLiteral("album"));
    std::printf("  values listed: %lld, rail shown: %s\n",
                static_cast<long long>(panel ? panel->list()->count() : 0),
                panel && panel->index_visible() ? "yes" : "no");
    report_gui_times("open (fill + letter index + panel row)", opens, ALBUM_TARGET_MS);

    // The two parts of the fill that the sidebar leaves to its worker, called directly here so
    // that neither thread hand-over nor drawing is in the figures.
    std::vector<double> queries;
    std::vector<double> indexes;
    for (int i = 0; i < REPEATS; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto values = database::get_distinct_values(QStringLiteral("album"));
        queries.push_back(elapsed_ms(timer));
        QStringList texts;
        for (const auto& value : values)
            texts.append(value.value);
        // Restarted after the texts are collected, so that copying them counts towards neither
        // figure.
        timer.restart();
        const LetterIndex index = az_index::build_letter_index(texts);
        indexes.push_back(elapsed_ms(timer));
    }
    report("  on the worker: get_distinct_values(\"album\"), median", median(queries));
    report("  on the worker: build_letter_index, median", median(indexes));

    // Three searches in five rounds give 15 timings under one median. The empty text comes last
    // and clears the filter, so each round's "a" starts again from the full list.
    std::vector<GuiTimes> refills;
    for (int i = 0; i < REPEATS; ++i)
        for (const QString& text : {QStringLiteral("a"), QStringLiteral("ka"), QString()})
            refills.push_back(time_on_gui_thread(bar, [&] { bar.set_search_filter(text); }));
    report_gui_times("search refill of the open list (\"a\", \"ka\", \"\")", refills, 0.0);
}

// What the sidebar's playlist file actions cost on their worker: a playlist of `track_count`
// tracks written to an M3U8 file and read back as a new playlist, and the playlists listed (which
// the sidebar does on the window's thread).
void bench_playlist_files(int track_count)
{
    std::printf("\nSidebar, playlist files of %d tracks:\n", track_count);
    database::TrackQuery query;
    query.visible_columns = {QStringLiteral("Title")};
    QList<qint64> ids;
    // The first value of each row is the track's id, whichever columns are asked for; Title is
    // requested only to keep the rows small.
    for (const QVariantList& row : database::fetch_tracks(query).rows) {
        if (ids.size() == track_count)
            break;
        ids.append(row.first().toLongLong());
    }
    const qint64 playlist = database::create_playlist(QStringLiteral("Bench"), ids);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Bench.m3u8"));
    std::vector<double> lists;
    std::vector<double> exports;
    std::vector<double> imports;
    for (int i = 0; i < REPEATS; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Timed before the import adds its playlist. As that one is deleted at the end of the
        // round, the rounds list the same number of playlists.
        const auto playlists = database::list_playlists();
        lists.push_back(elapsed_ms(timer));
        timer.restart();
        playlist_files::export_playlist(playlist, file);
        exports.push_back(elapsed_ms(timer));
        timer.restart();
        const auto imported = playlist_files::import_playlist(file);
        imports.push_back(elapsed_ms(timer));
        // Deleted outside the timings. An import that made no playlist has no id, and there is
        // nothing to delete.
        if (imported.playlist_id)
            database::delete_playlist(*imported.playlist_id);
    }
    report("window's thread: list_playlists, median", median(lists), GUI_STEP_TARGET_MS);
    report("on the worker: export_playlist, median", median(exports));
    report("on the worker: import_playlist, median", median(imports));
}

// Time from the request to dataLoaded, and to the first frame painted after it.
std::pair<double, double> timed_load(TrackTableModel& model, QTableView& table,
                                     const database::TrackQuery& query)
{
    // The connection is made before the load is requested, so the signal cannot slip past. It must
    // still arrive while the loop runs: quit() on a loop that has not started does nothing, and
    // exec() would then wait on.
    QEventLoop loop;
    const auto connection =
        QObject::connect(&model, &TrackTableModel::dataLoaded, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    model.load_all_tracks(query);
    loop.exec();
    const double loaded = elapsed_ms(timer);
    // repaint() draws before it returns, where update() would only queue the painting and leave it
    // out of the second time.
    table.viewport()->repaint();
    const double painted = elapsed_ms(timer);
    QObject::disconnect(connection);
    return {loaded, painted};
}

void bench_table(int track_count)
{
    std::printf("\nTrack table (default columns):\n");
    TrackTableModel model;
    QTableView table;
    table.setFont(QFont(QStringLiteral("Segoe UI"), 8));
    // A fixed row height keeps the view from measuring rows by their contents. At 18 pixels, a
    // table 600 pixels high shows at most about 33 rows, so the painting cost does not grow with
    // the library.
    table.verticalHeader()->setDefaultSectionSize(18);
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setFixedWidth(1);
    table.horizontalHeader()->setStretchLastSection(true);
    table.horizontalHeader()->setMinimumSectionSize(0);
    table.setSortingEnabled(true);
    table.setModel(&model);
    table.resize(840, 600);
    table.show();
    // Needs the model set first, since the header has no columns to size without one. The events
    // handled next finish showing the empty window before the first load is timed.
    library_view::apply_default_column_widths(table, model.visible_columns());
    QApplication::processEvents();

    const auto [first_loaded, first_painted] = timed_load(model, table, {});
    std::printf("  rows: %d of %d\n", model.rowCount(), track_count);
    report("first load, request to dataLoaded", first_loaded, TABLE_TARGET_MS);
    report("first load, request to first painted frame", first_painted, TABLE_TARGET_MS);

    // The GUI thread's share of a load: the reset that swaps in the new rows (and frees the old).
    QElapsedTimer reset_timer;
    // Connected after the first load, so only the later ones are counted. The handlers stay
    // connected, and the sorted, searched and final loads still add values, but the median is
    // printed before those run.
    std::vector<double> resets;
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset,
                     [&reset_timer] { reset_timer.start(); });
    QObject::connect(&model, &TrackTableModel::dataLoaded,
                     [&] { resets.push_back(elapsed_ms(reset_timer)); });
    std::vector<double> again;
    for (int i = 0; i < REPEATS; ++i)
        again.push_back(timed_load(model, table, {}).second);
    report("whole library again, to painted frame, median", median(again));
    report("  of which the model reset on the GUI thread, median", median(resets));

    const auto by_title = library_view::view_query(
        QStringLiteral("library"), {}, {}, QStringLiteral("All"),
        library_view::ColumnSort{QStringLiteral("Title"), Qt::DescendingOrder});
    report("sorted by Title, to painted frame", timed_load(model, table, *by_title).second);
    const auto search = library_view::view_query(QStringLiteral("library"), {},
                                                 QStringLiteral("ka"), QStringLiteral("All"));
    report("search \"ka\" in All, to painted frame", timed_load(model, table, *search).second);

    // Asks for the model's own columns, so the query is comparable with the one behind the
    // whole-library load.
    std::vector<double> fetches;
    for (int i = 0; i < REPEATS; ++i) {
        database::TrackQuery query;
        query.visible_columns = model.visible_columns();
        QElapsedTimer timer;
        timer.start();
        const auto result = database::fetch_tracks(query);
        fetches.push_back(elapsed_ms(timer));
    }
    report("  of which fetch_tracks on the worker, median", median(fetches));

    // The last load was the search, which left only matching rows in the model; the whole library
    // is loaded again so that data() is measured over all of it.
    timed_load(model, table, {});
    QElapsedTimer timer;
    timer.start();
    // The calls are counted for the average. Adding up the text lengths makes use of each result,
    // as a view would, so the conversion to text is part of the time per call.
    qint64 calls = 0;
    qint64 characters = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column, ++calls)
            characters += model.data(model.index(row, column)).toString().size();
    std::printf("  data(): %lld display calls over every cell, %.0f ns per call (%lld chars)\n",
                static_cast<long long>(calls), timer.nsecsElapsed() / double(calls),
                static_cast<long long>(characters));
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already in the environment wins, so the windows can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // At least one album's worth of tracks. An argument that is not a number reads as 0 and
    // becomes 10.
    const int track_count = argc > 1 ? std::max(TRACKS_PER_ALBUM, atoi(argv[1])) : DEFAULT_TRACKS;

    QTemporaryDir data_dir;
    // Has to come before database::initialize(), so that the store is created in the temporary
    // folder and not in the user's own data. The folder is deleted when data_dir goes out of scope
    // at the end of main().
    qputenv("LOCALAPPDATA", data_dir.path().toUtf8());
    database::initialize();

    QElapsedTimer timer;
    timer.start();
    const QList<database::ScannedTrack> records = make_library(track_count);
    const double made = elapsed_ms(timer);
    timer.restart();
    database::insert_tracks(records);
    std::printf("Library: %d tracks, %d albums (records made in %.0f ms, stored in %.0f ms)\n",
                track_count, track_count / TRACKS_PER_ALBUM, made, elapsed_ms(timer));

    {
        // The enclosing block destroys the sidebar before the table is measured, so its events
        // cannot mix with the table's.
        Sidebar bar; // the benchmark asks nothing
        bar.resize(260, 800);
        bar.show();
        QApplication::processEvents();
        bench_album_category(bar);
    }
    bench_table(track_count);
    // Capped by the library's size: with 5,000 tracks the two runs use 1,000 and 5,000.
    for (const int playlist_tracks : {1000, 10000})
        bench_playlist_files(std::min(playlist_tracks, track_count));
    return 0;
}
