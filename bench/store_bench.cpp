// Library store benchmark: builds a library of 100,000 tracks (5,000 artists, 10,000 albums,
// realistic text lengths) with insert_tracks, then times the main queries against their floor:
// the very SQL the store ran (captured with StatementTrace), prepared once and stepped to the
// end through the raw sqlite3 C API with every value discarded. Figures are medians of 5 runs.
#include "library/database.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int TRACK_COUNT = 100'000;
constexpr int ARTIST_COUNT = 5'000;
constexpr int ALBUM_COUNT = 10'000;
constexpr int LOOKUP_IDS = 40'000;
constexpr int RUNS = 5;
constexpr double TARGET_RATIO = 1.3;
constexpr double TARGET_RECORDS_PER_SECOND = 50'000;
constexpr unsigned SEED = 20240601;

const char* const SYLLABLES[] = {"an", "bel", "cor", "da", "el", "fin", "gar", "ho", "is", "jo",
                                 "ka", "lin", "mor", "ne", "o", "pra", "qui", "ra", "sun", "ta",
                                 "ul", "ven", "wil", "xa", "yor", "zen", "ste", "mar", "lo", "ri"};
const char* const WORDS[] = {"love",  "night", "river", "golden", "heart", "summer", "blue",
                             "light", "road",  "home",  "fire",   "dream", "rain",   "city",
                             "song",  "wild",  "time",  "stone",  "ocean", "shadow", "morning"};
const char* const GENRES[] = {"Rock",  "Pop",  "Jazz",       "Classical", "Electronic", "Hip-Hop",
                              "Blues", "Folk", "Soul",       "Metal",     "Country",    "Reggae",
                              "Punk",  "R&B",  "Soundtrack", "Ambient",   "Latin",      "Indie"};

class TextMaker {
public:
    explicit TextMaker(unsigned seed)
        : _random(seed)
    {
    }

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }

    QString name(int min_syllables, int max_syllables)
    {
        QString text;
        const int count = number(min_syllables, max_syllables);
        for (int i = 0; i < count; ++i)
            text += QLatin1String(SYLLABLES[number(0, std::size(SYLLABLES) - 1)]);
        text[0] = text[0].toUpper();
        return text;
    }

    QString phrase(int min_words, int max_words)
    {
        QStringList words;
        const int count = number(min_words, max_words);
        for (int i = 0; i < count; ++i) {
            QString word = QLatin1String(WORDS[number(0, std::size(WORDS) - 1)]);
            word[0] = word[0].toUpper();
            words.append(word);
        }
        return words.join(QLatin1Char(' '));
    }

    std::mt19937& random() { return _random; }

private:
    std::mt19937 _random;
};

QList<database::ScannedTrack> make_library()
{
    TextMaker maker(SEED);
    QStringList artists;
    for (int i = 0; i < ARTIST_COUNT; ++i)
        artists.append(maker.name(2, 3) + QLatin1Char(' ') + maker.name(2, 4));
    struct Album {
        QString name;
        int artist;
        QString year;
        QString genre;
    };
    std::vector<Album> albums;
    for (int i = 0; i < ALBUM_COUNT; ++i) {
        albums.push_back({maker.phrase(1, 4), i % ARTIST_COUNT, QString::number(maker.number(1955, 2024)),
                          QLatin1String(GENRES[maker.number(0, std::size(GENRES) - 1)])});
    }
    QList<database::ScannedTrack> records;
    records.reserve(TRACK_COUNT);
    for (int i = 0; i < TRACK_COUNT; ++i) {
        const Album& album = albums[size_t(i % ALBUM_COUNT)];
        const int track_number = i / ALBUM_COUNT + 1;
        const QString title = maker.phrase(1, 5);
        const QString filename =
            QStringLiteral("%1 - %2.mp3").arg(track_number, 2, 10, QLatin1Char('0')).arg(title);
        const QString path = QStringLiteral("/home/listener/Music/%1/%2/%3")
                                 .arg(artists[album.artist], album.name, filename);
        records.append(database::ScannedTrack{
            {QStringLiteral("filepath"), path},
            {QStringLiteral("filename"), filename},
            {QStringLiteral("artist"), artists[album.artist]},
            {QStringLiteral("album"), album.name},
            {QStringLiteral("title"), title},
            {QStringLiteral("track_number"), track_number},
            {QStringLiteral("disc_number"), 1},
            {QStringLiteral("year"), album.year},
            {QStringLiteral("genre"), album.genre},
            {QStringLiteral("filetype"), QStringLiteral("mp3")},
            {QStringLiteral("duration"), maker.number(90'000, 420'000) / 1000.0},
            {QStringLiteral("filesize"), qint64(maker.number(2'000'000, 14'000'000))},
            {QStringLiteral("modified_time"), 1.6e9 + maker.number(0, 100'000'000)},
        });
    }
    return records;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double median_ms(const std::function<void()>& run)
{
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// The floor of an operation: its statements prepared once on a raw connection, then stepped to
// the end each run with every value discarded.
class RawFloor {
public:
    RawFloor(const QString& path, const QStringList& statements)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READONLY, nullptr);
        for (const QString& sql : statements) {
            sqlite3_stmt* statement = nullptr;
            const QByteArray utf8 = sql.toUtf8();
            if (sqlite3_prepare_v2(_db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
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
            while (sqlite3_step(statement) == SQLITE_ROW) {
            }
            sqlite3_reset(statement);
        }
    }

private:
    sqlite3* _db = nullptr;
    std::vector<sqlite3_stmt*> _statements;
};

struct Figure {
    const char* name;
    double store_ms;
    double floor_ms;
    qsizetype statements;
};

Figure measure(const char* name, const std::function<void()>& operation)
{
    QStringList statements;
    {
        StatementTrace trace;
        operation(); // also warms the page cache
        statements = trace.expanded_statements();
    }
    RawFloor floor(database::get_database_path(), statements);
    floor.run();
    const double floor_ms = median_ms([&] { floor.run(); });
    const double store_ms = median_ms(operation);
    return {name, store_ms, floor_ms, statements.size()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("LOCALAPPDATA", root.path().toUtf8());

    std::printf("Generating %d tracks (%d artists, %d albums)...\n", TRACK_COUNT, ARTIST_COUNT, ALBUM_COUNT);
    const QList<database::ScannedTrack> records = make_library();

    std::vector<double> insert_seconds;
    for (int run = 0; run < RUNS; ++run) {
        QDir(database::get_app_data_dir()).removeRecursively();
        database::initialize();
        QElapsedTimer timer;
        timer.start();
        database::insert_tracks(records);
        insert_seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    const double insert_rate = TRACK_COUNT / median(insert_seconds);
    std::printf("insert_tracks: %.0f records/s (median of %d, %.2f s per batch; target >= %.0f) %s\n\n",
                insert_rate, RUNS, median(insert_seconds), TARGET_RECORDS_PER_SECOND,
                insert_rate >= TARGET_RECORDS_PER_SECOND ? "ok" : "BELOW TARGET");

    const QStringList default_columns = {QStringLiteral("Fav"),  QStringLiteral("Artist"), QStringLiteral("Album"),
                                         QStringLiteral("#"),    QStringLiteral("Title"),  QStringLiteral("Year"),
                                         QStringLiteral("Genre")};
    QList<qint64> ids;
    for (qint64 id = 1; id <= TRACK_COUNT; ++id)
        ids.append(id);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(SEED));
    ids.resize(LOOKUP_IDS);

    std::vector<Figure> figures;
    figures.push_back(measure("fetch_tracks whole library", [&] {
        database::TrackQuery query;
        query.visible_columns = default_columns;
        database::fetch_tracks(query);
    }));
    figures.push_back(measure("fetch_tracks search \"an\" in All", [&] {
        database::TrackQuery query;
        query.visible_columns = default_columns;
        query.filter_text = QStringLiteral("an");
        database::fetch_tracks(query);
    }));
    figures.push_back(measure("fetch_tracks sorted by Title", [&] {
        database::TrackQuery query;
        query.visible_columns = default_columns;
        query.order_by = QStringLiteral("t.title");
        database::fetch_tracks(query);
    }));
    figures.push_back(measure("fetch_tracks Recently Added", [&] {
        database::TrackQuery query;
        query.visible_columns = default_columns;
        query.order_by = QStringLiteral("t.date_added");
        query.ascending = false;
        database::fetch_tracks(query);
    }));
    figures.push_back(measure("get_distinct_values(\"album\")",
                              [&] { database::get_distinct_values(QStringLiteral("album")); }));
    figures.push_back(measure("get_tracks_details_bulk 40,000 ids",
                              [&] { database::get_tracks_details_bulk(ids); }));
    figures.push_back(measure("get_titles_and_artists 40,000 ids",
                              [&] { database::get_titles_and_artists(ids); }));

    std::printf("%-36s %10s %10s %7s %6s\n", "operation (median of 5)", "store ms", "floor ms", "ratio",
                "stmts");
    bool all_within = insert_rate >= TARGET_RECORDS_PER_SECOND;
    for (const Figure& figure : figures) {
        const double ratio = figure.store_ms / figure.floor_ms;
        all_within = all_within && ratio <= TARGET_RATIO;
        std::printf("%-36s %10.1f %10.1f %7.2f %6lld %s\n", figure.name, figure.store_ms, figure.floor_ms,
                    ratio, static_cast<long long>(figure.statements), ratio <= TARGET_RATIO ? "" : "ABOVE TARGET");
    }
    return all_within ? 0 : 1;
}
