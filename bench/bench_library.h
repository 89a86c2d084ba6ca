// The made-up library the benchmarks share: 100,000 tracks by 5,000 artists on 10,000 albums,
// with names, titles and paths of realistic lengths, built the same way on every run (fixed
// seed) so that figures from different programs and days compare. Also the median and the
// percentiles of runs.
#pragma once

#include "library/store/database.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace bench_library {

// The three counts divide evenly: 100,000 / 10,000 puts ten tracks on an album, and 10,000 / 5,000
// gives an artist two albums. Keep them multiples, or some albums end up with fewer tracks than
// others.
inline constexpr int TRACK_COUNT = 100'000;
inline constexpr int ARTIST_COUNT = 5'000;
inline constexpr int ALBUM_COUNT = 10'000;
inline constexpr unsigned SEED = 20240601;

// Entries are picked by position, so adding, removing or reordering them changes the generated
// library just as a new seed would.
inline const char* const SYLLABLES[] = {"an",  "bel", "cor", "da",  "el",  "fin", "gar", "ho",
                                        "is",  "jo",  "ka",  "lin", "mor", "ne",  "o",   "pra",
                                        "qui", "ra",  "sun", "ta",  "ul",  "ven", "wil", "xa",
                                        "yor", "zen", "ste", "mar", "lo",  "ri"};
inline const char* const WORDS[] = {"love",  "night",  "river",  "golden", "heart", "summer",
                                    "blue",  "light",  "road",   "home",   "fire",  "dream",
                                    "rain",  "city",   "song",   "wild",   "time",  "stone",
                                    "ocean", "shadow", "morning"};
inline const char* const GENRES[] = {"Rock",    "Pop",    "Jazz", "Classical", "Electronic",
                                     "Hip-Hop", "Blues",  "Folk", "Soul",      "Metal",
                                     "Country", "Reggae", "Punk", "R&B",       "Soundtrack",
                                     "Ambient", "Latin",  "Indie"};

// One generator feeds every draw, and a draw moves it on. An extra call, or calls in another
// order, therefore changes all the text and numbers that come after it.
class TextMaker {
public:
    explicit TextMaker(unsigned seed)
        : _random(seed)
    {}

    // Both ends are included, and `low` must not exceed `high`. How the distribution maps the
    // generator's output is left to the standard library, so another implementation may build a
    // different library from the same seed.
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }

    QString name(int min_syllables, int max_syllables)
    {
        QString text;
        // Drawn once, before the loop: a draw in the loop's condition would change the limit on
        // each pass.
        const int count = number(min_syllables, max_syllables);
        for (int i = 0; i < count; ++i)
            text += QLatin1String(SYLLABLES[number(0, std::size(SYLLABLES) - 1)]);
        // Needs at least one syllable, as there is no first letter to raise in an empty string.
        // "an" and "bel" give "Anbel".
        text[0] = text[0].toUpper();
        return text;
    }

    QString phrase(int min_words, int max_words)
    {
        QStringList words;
        const int count = number(min_words, max_words);
        for (int i = 0; i < count; ++i) {
            // Words are drawn independently, so a phrase can repeat one, as in "Blue Blue".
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

inline QList<database::ScannedTrack> make_library()
{
    TextMaker maker(SEED);
    QStringList artists;
    for (int i = 0; i < ARTIST_COUNT; ++i)
        artists.append(maker.name(2, 3) + QLatin1Char(' ') + maker.name(2, 4));
    struct Album {
        QString name;
        // Index into `artists`.
        int artist;
        QString year;
        QString genre;
    };
    std::vector<Album> albums;
    for (int i = 0; i < ALBUM_COUNT; ++i) {
        // Artists are dealt out in turn: albums 0 and 5,000 both go to artist 0. The braces
        // evaluate left to right, which fixes the order of the draws: name, year, genre.
        albums.push_back({maker.phrase(1, 4), i % ARTIST_COUNT,
                          QString::number(maker.number(1955, 2024)),
                          QLatin1String(GENRES[maker.number(0, std::size(GENRES) - 1)])});
    }
    QList<database::ScannedTrack> records;
    records.reserve(TRACK_COUNT);
    for (int i = 0; i < TRACK_COUNT; ++i) {
        // Consecutive records fall on different albums. Track 25,000 lands on album 5,000, by
        // artist 0, as its number 25,000 / 10,000 + 1 = 3.
        const Album& album = albums[size_t(i % ALBUM_COUNT)];
        const int track_number = i / ALBUM_COUNT + 1;
        const QString title = maker.phrase(1, 5);
        // The number is padded to two digits, so track 3 called "Golden Road" becomes "03 - Golden
        // Road.mp3".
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

// Sorts its own copy, leaving the caller's order alone. Needs at least one value; an even count
// gives the upper of the middle two, so {4, 1, 3, 2} gives 3.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The value below which `fraction` of the runs lie (nearest rank); 0.9 gives the 90th percentile.
inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    // With seven runs and 0.9, 6.3 rounds up to rank 7, the largest value.
    const auto rank = std::size_t(std::ceil(fraction * double(values.size())));
    // Ranks count from 1. A fraction of 0 gives rank 0, which the clamp lifts to 1 before the
    // subtraction can wrap around. `values` must not be empty, since the clamp's bounds would then
    // cross.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Ends the benchmark with `what` when a step it measures did not happen.
inline void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

} // namespace bench_library
