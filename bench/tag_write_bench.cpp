// write_tags benchmark: artist and genre written to 1,000 tracks of mixed formats taken from the
// scan corpus (copied first, so the corpus stays as made), in tracks per second. The first pass
// grows the tags; the second writes values of the same length, which fit in place. Run by hand:
//   build/bench/tag_write_bench /tmp/orvella-scan-corpus
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

namespace {

// Both the number of files written in each pass and the least the corpus must hold.
constexpr int TRACK_COUNT = 1000;
const char* const DEFAULT_CORPUS = "/tmp/orvella-scan-corpus";

// The steady clock is not moved by changes to the system time.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes both tags to each file and returns how many failed. A tag_writer::Error is caught per
// file, so one bad file does not end the pass.
int write_all(const QStringList& files, const QString& artist, const QString& genre)
{
    int failures = 0;
    for (const QString& file : files) {
        try {
            tag_writer::write_tags(
                file, {{QStringLiteral("artist"), artist}, {QStringLiteral("genre"), genre}});
        } catch (const tag_writer::Error& error) {
            // The old count is compared, so only the first failure of a pass prints its message.
            if (failures++ == 0)
                std::fprintf(stderr, "%s\n", error.what());
        }
    }
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString corpus =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromLatin1(DEFAULT_CORPUS);
    const QStringList all = scanner::discover_files(corpus);
    // With fewer files the step used below, size / TRACK_COUNT, would be 0 and pick the first file
    // each time.
    if (all.size() < TRACK_COUNT) {
        std::fprintf(stderr, "need %d files under %s\n", TRACK_COUNT, qPrintable(corpus));
        return 1;
    }
    QTemporaryDir work;
    QStringList files;
    QHash<QString, int> formats;
    qint64 bytes = 0;
    for (int i = 0; i < TRACK_COUNT; ++i) {
        // Takes files at an even step through the list rather than its first 1,000. With 2,500
        // files the step is 2 and the last index 1,998; rounding down keeps it within the list.
        const QFileInfo source(all.at(i * (all.size() / TRACK_COUNT)));
        // Numbered names keep files of the same name from different folders apart; the suffix is
        // kept.
        const QString copy = work.filePath(QStringLiteral("%1.%2").arg(i).arg(source.suffix()));
        QFile::copy(source.filePath(), copy);
        files << copy;
        // Lower case, so that FLAC and flac count as one format.
        ++formats[source.suffix().toLower()];
        bytes += source.size();
    }
    std::printf("%d tracks, %.1f MB:", TRACK_COUNT, bytes / 1e6);
    // QHash has no fixed order, so the formats may be listed differently from run to run.
    for (auto it = formats.cbegin(); it != formats.cend(); ++it)
        std::printf(" %s %d", qPrintable(it.key()), it.value());
    std::printf("\n");

    // Copying is finished by now and stays out of the timing.
    const auto start_grow = std::chrono::steady_clock::now();
    const int grow_failures = write_all(files, QStringLiteral("Benchmark Artist Name"),
                                        QStringLiteral("Benchmark Genre"));
    const double grow = seconds_since(start_grow);
    const auto start_fit = std::chrono::steady_clock::now();
    // Needs the first pass to have run on the same files. Both artists have 21 characters and both
    // genres 15, and the last character differs, so the values do change.
    const int fit_failures = write_all(files, QStringLiteral("Benchmark Artist Nam2"),
                                       QStringLiteral("Benchmark Genr2"));
    const double fit = seconds_since(start_fit);

    // The rates divide TRACK_COUNT, failed files included, so read them together with the failed
    // count.
    std::printf("write_tags, tags grow:      %7.3f s  %8.0f tracks/s  (%d failed)\n", grow,
                TRACK_COUNT / grow, grow_failures);
    std::printf("write_tags, same length:    %7.3f s  %8.0f tracks/s  (%d failed)\n", fit,
                TRACK_COUNT / fit, fit_failures);
    return 0;
}
