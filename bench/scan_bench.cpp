// Scan benchmark: the first scan of a corpus into a fresh store (files/s, wall and CPU time),
// a rescan of the unchanged tree, and two references on the same threads: the I/O floor of the
// same files (stat, first 64 KiB, last 4 KiB) and raw TagLib reading each file's properties and
// stream length, each on a pool of the scanner's candidate sizes, the fastest taken. All on a
// warm cache, each the best of a few runs. Run by hand:
//   ../shared/bench/make_corpus.sh /tmp/orvella-scan-corpus 5000
//   build/bench/scan_bench /tmp/orvella-scan-corpus
#include "library/media/library_service.h"
#include "library/media/scanner.h"
#include "library/store/database.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace {

constexpr qint64 HEAD_BYTES = 64 * 1024;
constexpr qint64 TAIL_BYTES = 4 * 1024;
constexpr double FIRST_SCAN_TARGET_RATIO = 1.5; // against raw TagLib on the same threads
constexpr double RESCAN_TARGET_SECONDS = 0.5;
const char* const DEFAULT_CORPUS = "/tmp/orvella-scan-corpus";
// The machine is shared: each figure is the best of this many runs.
constexpr int RUNS = 3;

struct Times {
    double wall = 0.0;
    double cpu = 0.0;
};

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work> Times measure_once(Work&& work)
{
    using clock = std::chrono::steady_clock;
    const double cpu_start = cpu_seconds();
    const auto start = clock::now();
    work();
    return {std::chrono::duration<double>(clock::now() - start).count(), cpu_seconds() - cpu_start};
}

Times best(const Times& a, const Times& b)
{
    return a.wall <= b.wall ? a : b;
}

template <typename Work> Times measure(Work&& work)
{
    Times result = measure_once(work);
    for (int run = 1; run < RUNS; ++run)
        result = best(result, measure_once(work));
    return result;
}

// What any scanner must do at least: look at each file and read where tags and headers live.
qint64 io_floor_of(const QString& path)
{
    QByteArray buffer(HEAD_BYTES, '\0');
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 size = file.size();
    qint64 bytes = file.read(buffer.data(), HEAD_BYTES);
    if (size > TAIL_BYTES && file.seek(size - TAIL_BYTES))
        bytes += file.read(buffer.data(), TAIL_BYTES);
    return bytes;
}

// What any TagLib-based scanner must do at least: the tag's properties and the stream's length.
qint64 raw_taglib_of(const QString& path)
{
    const TagLib::FileRef file(QFile::encodeName(path).constData(), true,
                               TagLib::AudioProperties::Average);
    if (file.isNull())
        return 0;
    const qint64 keys = qint64(file.file()->properties().size());
    return keys + (file.audioProperties() ? file.audioProperties()->lengthInMilliseconds() : 0);
}

// Runs `work` over the files on a pool of `threads`.
void on_pool(const QStringList& files, int threads, qint64 (*work)(const QString&))
{
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    QtConcurrent::blockingMapped<QList<qint64>>(&pool, files, work);
}

void print(const char* label, const Times& times, int files)
{
    std::printf("%-26s wall %8.3f s   cpu %8.3f s   %9.0f files/s\n", label, times.wall, times.cpu,
                files / times.wall);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString corpus =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromLatin1(DEFAULT_CORPUS);
    const QStringList files = scanner::discover_files(corpus);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no audio files under %s; make a corpus with make_corpus.sh\n",
                     qPrintable(corpus));
        return 1;
    }
    std::printf("corpus %s: %lld files\n", qPrintable(corpus),
                static_cast<long long>(files.size()));

    on_pool(files, 1, io_floor_of); // warm the cache for everything that follows
    const Times floor_one = measure([&] { on_pool(files, 1, io_floor_of); });
    // The references on each pool size the scanner may choose; the fastest is the one to beat.
    Times floor{1e9, 0};
    Times taglib{1e9, 0};
    int taglib_threads = 0;
    for (const int threads : scanner::WORKER_CANDIDATES) {
        if (threads > 16)
            break;
        floor = best(floor, measure([&] { on_pool(files, threads, io_floor_of); }));
        const Times raw = measure([&] { on_pool(files, threads, raw_taglib_of); });
        if (raw.wall < taglib.wall) {
            taglib = raw;
            taglib_threads = threads;
        }
    }
    const Times discovery = measure([&] { scanner::discover_files(corpus); });

    // Each run scans into a fresh store, then rescans the unchanged tree.
    Times first{1e9, 0};
    Times rescan{1e9, 0};
    std::pair<int, int> first_counts;
    std::pair<int, int> rescan_counts;
    for (int run = 0; run < RUNS; ++run) {
        QTemporaryDir data;
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        LibraryService service;
        first = best(first,
                     measure_once([&] { first_counts = service.rescan_folder(corpus).value(); }));
        rescan = best(rescan,
                      measure_once([&] { rescan_counts = service.rescan_folder(corpus).value(); }));
    }
    QList<QVariantMap> records;
    const Times extraction = measure([&] { records = scanner::extract_files(files); });
    // The storing step alone, into a fresh store each time.
    const Times storing = measure([&] {
        QTemporaryDir data;
        qputenv("LOCALAPPDATA", data.path().toUtf8());
        database::initialize();
        database::insert_tracks(records);
    });

    const int count = static_cast<int>(files.size());
    print("I/O floor, one thread", floor_one, count);
    print("I/O floor, best pool", floor, count);
    std::printf("%-26s wall %8.3f s   cpu %8.3f s   %9.0f files/s  (%d threads)\n",
                "raw TagLib, best pool", taglib.wall, taglib.cpu, count / taglib.wall,
                taglib_threads);
    print("discovery", discovery, count);
    print("extraction alone", extraction, count);
    print("storing alone (+ init)", storing, count);
    print("first scan", first, count);
    print("unchanged rescan", rescan, count);
    std::printf("first scan stored %d new, %d updated; rescan gave %d new, %d updated\n",
                first_counts.first, first_counts.second, rescan_counts.first, rescan_counts.second);
    std::printf("first scan / raw TagLib: wall %.2fx (target <= %.1fx), cpu %.2fx\n",
                first.wall / taglib.wall, FIRST_SCAN_TARGET_RATIO, first.cpu / taglib.cpu);
    std::printf("first scan / I/O floor on a pool: wall %.2fx, cpu %.2fx\n",
                first.wall / floor.wall, first.cpu / floor.cpu);
    std::printf("unchanged rescan: %.3f s (target < %.1f s)\n", rescan.wall, RESCAN_TARGET_SECONDS);
    const bool on_target =
        first.wall <= FIRST_SCAN_TARGET_RATIO * taglib.wall && rescan.wall < RESCAN_TARGET_SECONDS;
    std::printf("%s\n", on_target ? "ON TARGET" : "OFF TARGET");
    return 0;
}
