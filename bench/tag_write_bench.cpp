// write_tags benchmark: artist and genre written to 1,000 tracks of mixed formats taken from the
// scan corpus (copied first, so the corpus stays as made), in tracks per second, beside raw
// TagLib and mutagen writing the same fields to their own copies in the same run. The first pass
// grows the tags; the second writes values of the same length, which fit in place; the third
// grows them again by a few dozen bytes, which fits in the room the first left. write_tags runs
// both on its own (a sync per replaced file) and as a bulk run does (one sync at the end). Run by
// hand:
//   build/bench/tag_write_bench /tmp/orvella-scan-corpus
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"
#include "library/media/taglib_edit_stream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace {

// Also the smallest corpus main accepts, and the divisor of the step it takes through the corpus.
constexpr int TRACK_COUNT = 1000;
const char* const DEFAULT_CORPUS = "/tmp/orvella-scan-corpus";

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round of writing: every writer puts the same artist and genre into its own copies, and label
// names the row in the printed table.
struct Pass {
    const char* label;
    QString artist;
    QString genre;
};

// The order matters, because each pass works on the files the one before it left. Artist and genre
// are 21 and 15 characters long in the first two passes, then 51 and 27 in the third, so the last
// pass adds 42 characters per file.
const QList<Pass> PASSES = {
    {"tags grow", QStringLiteral("Benchmark Artist Name"), QStringLiteral("Benchmark Genre")},
    {"same length", QStringLiteral("Benchmark Artist Nam2"), QStringLiteral("Benchmark Genr2")},
    {"grow again", QStringLiteral("Benchmark Artist Name, a longer one this time round"),
     QStringLiteral("Benchmark Genre, longer too")},
};

// Returns how many files were refused. A tag_writer::Error is counted and the loop goes on to the
// next file; an exception of another type would leave the function and end the run.
int write_all(const QStringList& files, const Pass& pass)
{
    int failures = 0;
    for (const QString& file : files) {
        try {
            tag_writer::write_tags(file, {{QStringLiteral("artist"), pass.artist},
                                          {QStringLiteral("genre"), pass.genre}});
        } catch (const tag_writer::Error& error) {
            // Only the first refusal of a call is printed, so a corpus with many damaged files
            // doesn't flood stderr.
            if (failures++ == 0)
                std::fprintf(stderr, "%s\n", error.what());
        }
    }
    return failures;
}

int write_all_as_bulk_run(const QStringList& files, const Pass& pass)
{
    // Has to exist before the first write and stay alive until finish(). Since finish() is called
    // in here, its cost falls inside the time main measures for the bulk column.
    taglib_support::DeferredSync sync;
    const int failures = write_all(files, pass);
    sync.finish();
    return failures;
}

int raw_taglib(const QStringList& files, const Pass& pass)
{
    int failures = 0;
    for (const QString& path : files) {
        // The false skips reading the audio properties (length, bit rate), which writing tags
        // doesn't need and which would add to the measured time.
        TagLib::FileRef file(QFile::encodeName(path).constData(), false);
        if (file.isNull()) {
            ++failures;
            continue;
        }
        // The whole map is read, changed and handed back, because setProperties drops the
        // properties its argument lacks: a map of just these two would erase the title, album and
        // the rest.
        TagLib::PropertyMap properties = file.file()->properties();
        properties.replace("ARTIST",
                           TagLib::String(pass.artist.toStdString(), TagLib::String::UTF8));
        properties.replace("GENRE", TagLib::String(pass.genre.toStdString(), TagLib::String::UTF8));
        file.file()->setProperties(properties);
        failures += file.save() ? 0 : 1;
    }
    return failures;
}

// mutagen's own time for the pass, measured inside its interpreter (start-up left out).
double mutagen_seconds(const QStringList& files, const Pass& pass)
{
    // WAV files get their ID3 frames directly, while the other formats go through mutagen's easy
    // keys. Files that raise an exception are skipped without being counted.
    static const char* const script = R"(
import sys, time, mutagen
artist, genre, paths = sys.argv[1], sys.argv[2], sys.stdin.read().split('\n')
from mutagen.wave import WAVE
from mutagen.id3 import TPE1, TCON
def write(path):
    if path.lower().endswith('.wav'):
        audio = WAVE(path)
        if audio.tags is None:
            audio.add_tags()
        audio.tags.add(TPE1(encoding=3, text=artist))
        audio.tags.add(TCON(encoding=3, text=genre))
    else:
        audio = mutagen.File(path, easy=True)
        if audio is None:
            return
        if audio.tags is None:
            audio.add_tags()
        audio['artist'] = artist
        audio['genre'] = genre
    audio.save()
start = time.perf_counter()
for path in paths:
    if path:
        try:
            write(path)
        except Exception:
            pass  # the corpus's damaged files, which the other writers refuse too
print(time.perf_counter() - start)
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), pass.artist, pass.genre});
    // The paths travel on stdin, one per line, so a path containing a line break would be split in
    // two.
    python.write(files.join(QLatin1Char('\n')).toUtf8());
    // The script reads stdin to its end before it starts its clock; with the channel left open it
    // would wait until the timeout below.
    python.closeWriteChannel();
    // The limit is ten minutes. On failure the -1 goes into the table as it is, and makes the
    // /mutagen ratio negative.
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "mutagen: %s\n", python.readAllStandardError().constData());
        return -1.0;
    }
    return python.readAllStandardOutput().trimmed().toDouble();
}

qint64 total_size(const QStringList& files)
{
    qint64 bytes = 0;
    for (const QString& file : files)
        bytes += QFileInfo(file).size();
    return bytes;
}

template <typename Work> double timed(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString corpus =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromLatin1(DEFAULT_CORPUS);
    const QStringList all = scanner::discover_files(corpus);
    // Also guarantees a step of at least 1 in the loop below, so that no file is picked twice.
    if (all.size() < TRACK_COUNT) {
        std::fprintf(stderr, "need %d files under %s\n", TRACK_COUNT, qPrintable(corpus));
        return 1;
    }
    QTemporaryDir work;
    // One copy of the same files for each writer.
    const QStringList writers = {QStringLiteral("ours"), QStringLiteral("bulk"),
                                 QStringLiteral("taglib"), QStringLiteral("mutagen")};
    QHash<QString, QStringList> files;
    QHash<QString, int> formats;
    for (int i = 0; i < TRACK_COUNT; ++i) {
        // Spreads the picks over the list instead of taking its head. With 2,500 files the step is
        // 2500 / 1000 = 2, giving indexes 0, 2, up to 1998; the rest of the list is not used.
        const QFileInfo source(all.at(i * (all.size() / TRACK_COUNT)));
        for (const QString& writer : writers) {
            QDir().mkpath(work.filePath(writer));
            // The index keeps files of the same name from different folders apart. The suffix has
            // to survive, as the mutagen script picks its WAV branch by it.
            const QString copy =
                work.filePath(QStringLiteral("%1/%2.%3").arg(writer).arg(i).arg(source.suffix()));
            QFile::copy(source.filePath(), copy);
            files[writer] << copy;
        }
        ++formats[source.suffix().toLower()];
    }
    std::printf("%d tracks, %.1f MB:", TRACK_COUNT, total_size(files.value(writers[0])) / 1e6);
    for (auto it = formats.cbegin(); it != formats.cend(); ++it)
        std::printf(" %s %d", qPrintable(it.key()), it.value());
    std::printf("\n\n%-12s %12s %12s %12s %12s %10s %10s\n", "pass", "write_tags", "bulk run",
                "raw TagLib", "mutagen", "/TagLib", "/mutagen");
    for (const Pass& pass : PASSES) {
        // Summed over write_tags, the bulk run and raw TagLib, so a file that all three refuse
        // counts as 3. Mutagen's skipped files are not in it.
        int failures = 0;
        const double ours = timed([&] { failures += write_all(files.value("ours"), pass); });
        const double bulk =
            timed([&] { failures += write_all_as_bulk_run(files.value("bulk"), pass); });
        const double taglib = timed([&] { failures += raw_taglib(files.value("taglib"), pass); });
        const double mutagen = mutagen_seconds(files.value("mutagen"), pass);
        // Times are seconds for the whole pass. Both ratios take the bulk run, not the write_tags
        // column: 3 s against 2 s for raw TagLib prints 1.50x, and above 1 means slower.
        std::printf(
            "%-12s %10.3f s %10.3f s %10.3f s %10.3f s %9.2fx %9.2fx%s\n", pass.label, ours, bulk,
            taglib, mutagen, bulk / taglib, bulk / mutagen,
            qPrintable(failures ? QStringLiteral("  (%1 refused)").arg(failures) : QString()));
        // Sizes are read after the pass, outside the timings, and show how much room each writer's
        // tags now take.
        std::printf("%-12s %10.1f MB %10.1f MB %10.1f MB %10.1f MB\n", "  sizes",
                    total_size(files.value("ours")) / 1e6, total_size(files.value("bulk")) / 1e6,
                    total_size(files.value("taglib")) / 1e6,
                    total_size(files.value("mutagen")) / 1e6);
    }
    return 0;
}
