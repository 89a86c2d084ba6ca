// Library store benchmark: builds a library of 100,000 tracks (5,000 artists, 10,000 albums,
// realistic text lengths) with insert_tracks, then times the main queries against their floor:
// the very SQL the store ran (captured with StatementTrace), prepared once and stepped to the
// end through the raw sqlite3 C API, every value of every row read by its type (as any reader of
// the rows must) and discarded. That floor measures the wrapper only; where plain SQL can give
// the same answer another way (all the ids of a lookup in one statement instead of slices of
// 900), that is timed the same way as a second floor, and its rows are checked to be the same.
// Figures are medians of 5 runs.
#include "bench_library.h"
#include "library/store/database.h"
#include "library/store/sql_text_functions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace {

using bench_library::ALBUM_COUNT;
using bench_library::ARTIST_COUNT;
using bench_library::make_library;
using bench_library::median;
using bench_library::SEED;
using bench_library::TRACK_COUNT;

constexpr int LOOKUP_IDS = 40'000;
constexpr int RUNS = 5;
constexpr double TARGET_RATIO = 1.3;
constexpr double TARGET_RECORDS_PER_SECOND = 50'000;
constexpr int FAVOURITE_SELECTION = 5'000;
constexpr double TARGET_FAVOURITES_MS = 500;

// An operation's result, kept until the timer has stopped so that freeing it is not timed.
using Result = std::shared_ptr<const void>;
using Operation = std::function<Result()>;

template <typename T> Result keep(T value)
{
    return std::make_shared<const T>(std::move(value));
}

double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall time and this thread's CPU time of one run. The CPU time is what to compare on a machine
// that other work keeps busy: it leaves out the time spent waiting for a core.
struct Timing {
    double wall_ms;
    double cpu_ms;
};

Timing timed(const Operation& run)
{
    QElapsedTimer timer;
    const double cpu_start = thread_cpu_ms();
    timer.start();
    Result result = run();
    return {double(timer.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu_start};
}

// The floor of an operation: its statements prepared once on a raw connection, then stepped to
// the end each run, every value read through the C API by its type and discarded.
class RawFloor {
public:
    RawFloor(const QString& path, const QStringList& statements)
    {
        // Opened as the store opens its connections, so that only the work around SQLite differs.
        sqlite3_open_v2(path.toUtf8().constData(), &_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // The store's SQL orders and searches through these.
        sql_text_functions::register_on(_db);
        for (const QString& sql : statements) {
            sqlite3_stmt* statement = nullptr;
            const QByteArray utf8 = sql.toUtf8();
            if (sqlite3_prepare_v2(_db, utf8.constData(), int(utf8.size()), &statement, nullptr) !=
                SQLITE_OK)
                std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(_db));
            _statements.push_back(statement);
        }
    }
    ~RawFloor()
    {
        for (sqlite3_stmt* statement : _statements)
            sqlite3_finalize(statement);
        sqlite3_close(_db);
    }
    RawFloor(const RawFloor&) = delete;
    RawFloor& operator=(const RawFloor&) = delete;

    void run()
    {
        for (sqlite3_stmt* statement : _statements) {
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                for (int column = 0; column < columns; ++column)
                    read_value(statement, column);
            }
            sqlite3_reset(statement);
        }
    }

private:
    // Reads the value as the store's reader does: its type, then its number or its bytes.
    void read_value(sqlite3_stmt* statement, int column)
    {
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            _checksum += std::uint64_t(sqlite3_column_int64(statement, column));
            break;
        case SQLITE_FLOAT:
            _checksum += std::bit_cast<std::uint64_t>(sqlite3_column_double(statement, column));
            break;
        case SQLITE_TEXT:
            _checksum += std::uintptr_t(sqlite3_column_text(statement, column)) +
                         std::uint64_t(sqlite3_column_bytes(statement, column));
            break;
        case SQLITE_BLOB:
            _checksum += std::uintptr_t(sqlite3_column_blob(statement, column)) +
                         std::uint64_t(sqlite3_column_bytes(statement, column));
            break;
        default:
            break;
        }
    }

    sqlite3* _db = nullptr;
    std::vector<sqlite3_stmt*> _statements;
    // Kept, so that the reads are not left out as unused.
    std::uint64_t _checksum = 0;

public:
    // Every row of every statement as text, sorted: what the statements answer, in any order.
    QStringList rows()
    {
        QStringList rows;
        for (sqlite3_stmt* statement : _statements) {
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                QStringList values;
                for (int column = 0; column < columns; ++column)
                    values.append(QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, column))));
                rows.append(values.join(QLatin1Char('\x1f')));
            }
            sqlite3_reset(statement);
        }
        rows.sort();
        return rows;
    }
};

struct Figure;
void add(std::vector<Figure>& figures, const std::optional<Figure>& figure);

struct Figure {
    const char* name;
    double store_ms;
    double floor_ms;
    double store_cpu_ms;
    double floor_cpu_ms;
    qsizetype statements;
};

void add(std::vector<Figure>& figures, const std::optional<Figure>& figure)
{
    if (figure)
        figures.push_back(*figure);
}

QStringList statements_of(const Operation& operation)
{
    StatementTrace trace;
    operation(); // also warms the page cache
    return trace.expanded_statements();
}

// The store's operation against `statements` stepped through the raw C API.
Figure measure_against(const char* name, const Operation& operation, const QStringList& statements)
{
    RawFloor floor(database::get_database_path(), statements);
    floor.run();
    // Store and floor runs alternate, so that load from elsewhere on the machine falls on both.
    std::vector<double> floor_wall, store_wall, floor_cpu, store_cpu;
    for (int i = 0; i < RUNS; ++i) {
        const Timing floor_timing = timed([&] {
            floor.run();
            return Result();
        });
        const Timing store_timing = timed(operation);
        floor_wall.push_back(floor_timing.wall_ms);
        floor_cpu.push_back(floor_timing.cpu_ms);
        store_wall.push_back(store_timing.wall_ms);
        store_cpu.push_back(store_timing.cpu_ms);
    }
    return {name,
            median(store_wall),
            median(floor_wall),
            median(store_cpu),
            median(floor_cpu),
            statements.size()};
}

Figure measure(const char* name, const Operation& operation)
{
    return measure_against(name, operation, statements_of(operation));
}

// A lookup of many ids as plain SQL would write it: the first slice's statement with its id list
// replaced by every id, as one JSON array read through json_each.
QStringList one_statement_for(const QStringList& slices, const QList<qint64>& ids)
{
    QStringList texts;
    for (const qint64 id : ids)
        texts.append(QString::number(id));
    QString sql = slices.value(0);
    static const QRegularExpression id_list(QStringLiteral(R"(IN \((\s*-?\d+\s*,)*\s*-?\d+\s*\))"));
    sql.replace(id_list, QStringLiteral("IN (SELECT value FROM json_each('[%1]'))")
                             .arg(texts.join(QLatin1Char(','))));
    return {sql};
}

struct PlainFigure {
    const char* name;
    double store_ms;
    double plain_ms;
    bool same_answer;
};

// The store's operation against plain SQL that gives the same rows.
PlainFigure measure_plain(const char* name, const Operation& operation,
                          const QStringList& store_statements, const QStringList& plain)
{
    const bool same = RawFloor(database::get_database_path(), store_statements).rows() ==
                      RawFloor(database::get_database_path(), plain).rows();
    const Figure figure = measure_against(name, operation, plain);
    return {name, figure.store_ms, figure.floor_ms, same};
}

// Favourites set on a selection in one call, then cleared in one call; the median of each.
void measure_favourites(const QList<qint64>& selection)
{
    std::vector<double> set_ms, clear_ms;
    for (int i = 0; i < RUNS; ++i) {
        set_ms.push_back(timed([&] {
                             database::set_favourites(selection, true);
                             return Result();
                         }).wall_ms);
        clear_ms.push_back(timed([&] {
                               database::set_favourites(selection, false);
                               return Result();
                           }).wall_ms);
    }
    std::printf("set_favourites %lld ids: set %.1f ms, cleared %.1f ms (median of %d; target < "
                "%.0f ms) %s\n\n",
                static_cast<long long>(selection.size()), median(set_ms), median(clear_ms), RUNS,
                TARGET_FAVOURITES_MS,
                std::max(median(set_ms), median(clear_ms)) < TARGET_FAVOURITES_MS ? "ok"
                                                                                  : "ABOVE TARGET");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (qEnvironmentVariableIsSet("STORE_BENCH_KEEP")) { // keeps the library for profiling
        root.setAutoRemove(false);
        std::printf("Library kept in %s\n", qPrintable(root.path()));
    }
    qputenv("LOCALAPPDATA", root.path().toUtf8());

    std::printf("Generating %d tracks (%d artists, %d albums)...\n", TRACK_COUNT, ARTIST_COUNT,
                ALBUM_COUNT);
    const QList<database::ScannedTrack> records = make_library();

    std::vector<double> insert_seconds;
    std::vector<double> insert_cpu_seconds;
    const int insert_runs = argc > 1 ? 1 : RUNS;
    for (int run = 0; run < insert_runs; ++run) {
        QDir(database::get_app_data_dir()).removeRecursively();
        database::initialize();
        const Timing timing = timed([&] {
            database::insert_tracks(records);
            return Result();
        });
        insert_seconds.push_back(timing.wall_ms / 1e3);
        insert_cpu_seconds.push_back(timing.cpu_ms / 1e3);
    }
    const double insert_rate = TRACK_COUNT / median(insert_seconds);
    std::printf("insert_tracks: %.0f records/s (median of %d, %.2f s per batch; target >= %.0f) %s;"
                " %.0f records per CPU second\n\n",
                insert_rate, insert_runs, median(insert_seconds), TARGET_RECORDS_PER_SECOND,
                insert_rate >= TARGET_RECORDS_PER_SECOND ? "ok" : "BELOW TARGET",
                TRACK_COUNT / median(insert_cpu_seconds));

    // Every 50th track has been played, newest last, so that "Recently Played" has rows to rank.
    database::get_connection().exec("UPDATE tracks SET play_count = 1,"
                                    " last_played = 1.7e9 + id WHERE id % 50 = 0");

    const QStringList default_columns = {QStringLiteral("Fav"),   QStringLiteral("Artist"),
                                         QStringLiteral("Album"), QStringLiteral("#"),
                                         QStringLiteral("Title"), QStringLiteral("Year"),
                                         QStringLiteral("Genre")};
    QList<qint64> ids;
    for (qint64 id = 1; id <= TRACK_COUNT; ++id)
        ids.append(id);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(SEED));
    ids.resize(LOOKUP_IDS);
    measure_favourites(ids.mid(0, FAVOURITE_SELECTION));

    // An optional argument runs only the operations whose name contains it (for profiling).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::vector<Figure> figures;
    const auto measure = [&](const char* name, const Operation& operation) {
        if (only.isEmpty() || QString::fromUtf8(name).contains(only))
            return std::optional<Figure>(::measure(name, operation));
        return std::optional<Figure>();
    };
    add(figures, measure("fetch_tracks whole library", [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            return keep(database::fetch_tracks(query));
        }));
    add(figures, measure("fetch_tracks search \"an\" in All", [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            query.filter_text = QStringLiteral("an");
            return keep(database::fetch_tracks(query));
        }));
    add(figures, measure("fetch_tracks sorted by Title", [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            query.order_by = QStringLiteral("t.title");
            return keep(database::fetch_tracks(query));
        }));
    // Against the same order by letters with case ignored (COLLATE NOCASE), as titles were
    // sorted before the natural order: what the natural order costs.
    if (only.isEmpty() || only.contains(QLatin1String("NOCASE"))) {
        const Operation by_title = [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            query.order_by = QStringLiteral("t.title");
            return keep(database::fetch_tracks(query));
        };
        QStringList nocase = statements_of(by_title);
        nocase.replaceInStrings(QStringLiteral("COLLATE ") +
                                    QLatin1String(sql_text_functions::NATURAL_ORDER),
                                QStringLiteral("COLLATE NOCASE"));
        figures.push_back(
            measure_against("Title sort against NOCASE order (floor)", by_title, nocase));
    }
    add(figures, measure("fetch_tracks Recently Added", [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            query.order_by = QStringLiteral("t.date_added");
            query.ascending = false;
            return keep(database::fetch_tracks(query));
        }));
    add(figures, measure("fetch_tracks Recently Played", [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            query.order_by = QStringLiteral("t.last_played");
            query.ascending = false;
            query.only_played = true;
            return keep(database::fetch_tracks(query));
        }));
    add(figures, measure("fetch_tracks search \"love night\"", [&] {
            database::TrackQuery query;
            query.visible_columns = default_columns;
            query.filter_text = QStringLiteral("love night");
            return keep(database::fetch_tracks(query));
        }));
    add(figures, measure("search_tracks_for_remote \"an\"", [&] {
            return keep(database::search_tracks_for_remote(QStringLiteral("an")));
        }));
    add(figures, measure("get_distinct_values(\"artist\", \"love\")", [&] {
            return keep(database::get_distinct_values(QStringLiteral("artist"), false,
                                                      QStringLiteral("love")));
        }));
    add(figures, measure("get_distinct_values(\"album\")", [&] {
            return keep(database::get_distinct_values(QStringLiteral("album")));
        }));
    add(figures, measure("get_tracks_details_bulk 40,000 ids",
                         [&] { return keep(database::get_tracks_details_bulk(ids)); }));
    add(figures, measure("get_titles_and_artists 40,000 ids",
                         [&] { return keep(database::get_titles_and_artists(ids)); }));

    std::vector<PlainFigure> plain_figures;
    for (const auto& [name, operation] :
         {std::pair<const char*, Operation>{
              "get_tracks_details_bulk 40,000 ids",
              [&] { return keep(database::get_tracks_details_bulk(ids)); }},
          std::pair<const char*, Operation>{"get_titles_and_artists 40,000 ids", [&] {
                                                return keep(database::get_titles_and_artists(ids));
                                            }}}) {
        if (!only.isEmpty() && !QString::fromUtf8(name).contains(only))
            continue;
        const QStringList statements = statements_of(operation);
        plain_figures.push_back(
            measure_plain(name, operation, statements, one_statement_for(statements, ids)));
    }

    std::printf("%-42s %9s %9s %6s | %9s %9s %6s | %5s\n", "operation (median of 5)", "store ms",
                "floor ms", "ratio", "store cpu", "floor cpu", "ratio", "stmts");
    bool all_within = insert_rate >= TARGET_RECORDS_PER_SECOND;
    for (const Figure& figure : figures) {
        const double ratio = figure.store_ms / figure.floor_ms;
        const double cpu_ratio = figure.store_cpu_ms / figure.floor_cpu_ms;
        all_within = all_within && ratio <= TARGET_RATIO;
        std::printf("%-42s %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f | %5lld %s\n", figure.name,
                    figure.store_ms, figure.floor_ms, ratio, figure.store_cpu_ms,
                    figure.floor_cpu_ms, cpu_ratio, static_cast<long long>(figure.statements),
                    ratio <= TARGET_RATIO ? "" : "ABOVE TARGET");
    }
    std::printf("\nagainst the best plain SQL for the same answer (one statement):\n");
    std::printf("%-42s %9s %9s %6s | %s\n", "operation (median of 5)", "store ms", "plain ms",
                "ratio", "same rows");
    for (const PlainFigure& figure : plain_figures)
        std::printf("%-42s %9.1f %9.1f %6.2f | %s\n", figure.name, figure.store_ms, figure.plain_ms,
                    figure.store_ms / figure.plain_ms, figure.same_answer ? "yes" : "NO");
    return all_within ? 0 : 1;
}
