// Queue panel benchmark, run by hand: a play queue of 40,000 local tracks. Measures the full
// reload of the queue model with its labels not yet fetched (one bulk store read) and fetched
// (no store read), and the panel's answer to a track change (two rows and the re-centring, no
// reload), in milliseconds. The engine runs on the main thread into an ALSA `file` sink over
// the `null` device, as in the tests; widgets are on the offscreen platform.
//
// Usage: bench_queue_panel [queue length, default 40000]
#include "app/queue_panel.h"
#include "library/store/database.h"
#include "null_audio_output.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int DEFAULT_QUEUE_LENGTH = 40'000;
constexpr int WARM_RUNS = 7;
constexpr int TRACK_CHANGES = 7;
constexpr int WAIT_LIMIT_MS = 30'000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString make_tone(const QString& dir, const QString& name)
{
    const QString path = dir + QLatin1Char('/') + name;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=5", "-ac", "2", path});
    if (!ffmpeg.waitForFinished(WAIT_LIMIT_MS) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return path;
}

QList<qint64> fill_library(int count, const QStringList& real_files)
{
    QList<database::ScannedTrack> records;
    for (int i = 0; i < count; ++i) {
        const QString path =
            i < real_files.size() ? real_files[i] : QStringLiteral("/bench/%1.mp3").arg(i);
        records.append({{"filepath", path},
                        {"filename", path.section(QLatin1Char('/'), -1)},
                        {"artist", QStringLiteral("Artist %1").arg(i % 500)},
                        {"album", QStringLiteral("Album %1").arg(i % 3000)},
                        {"title", QStringLiteral("Title %1").arg(i)}});
    }
    database::insert_tracks(records);
    QList<qint64> ids;
    for (int i = 0; i < count; ++i)
        ids.append(i + 1);
    return ids;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    qputenv("LOCALAPPDATA", work.path().toUtf8());
    bench_audio::route_output_to_null(work.path());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : DEFAULT_QUEUE_LENGTH;

    database::initialize();
    const QStringList real = {make_tone(work.path(), "a.wav"), make_tone(work.path(), "b.wav")};
    const QList<qint64> library = fill_library(count, real);
    // The two playable tracks sit in the middle and at the end of the queue.
    QList<qint64> queue = library.mid(2);
    queue.insert(count / 2, library[0]);
    queue.append(library[1]);
    queue = queue.mid(0, count);

    AudioEngine engine;
    AudioEngineController controller(&engine);
    engine.set_queue(queue_entry::from_track_ids(queue), count / 2);

    QElapsedTimer clock;
    clock.start();
    QueueModel cold(&engine);
    const double cold_ms = clock.nsecsElapsed() / 1e6;
    std::vector<double> warm;
    for (int run = 0; run < WARM_RUNS; ++run) {
        clock.restart();
        cold.reload();
        warm.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("Queue of %d local tracks\n", count);
    std::printf("  full reload, labels fetched from the store: %8.2f ms\n", cold_ms);
    std::printf("  full reload, labels cached (median of %d):  %8.2f ms\n", WARM_RUNS,
                median(warm));

    // The panel's answer to trackChanged, timed from just before to just after its handler.
    QElapsedTimer reaction;
    std::vector<double> changes;
    QObject::connect(&engine, &AudioEngine::trackChanged, &engine,
                     [&reaction] { reaction.start(); });
    QueuePanel panel(&engine, &controller);
    panel.resize(272, 600);
    panel.show();
    QObject::connect(&engine, &AudioEngine::trackChanged, &engine,
                     [&] { changes.push_back(reaction.nsecsElapsed() / 1e6); });
    int resets = 0;
    QObject::connect(panel.model(), &QAbstractItemModel::modelReset, &panel, [&] { ++resets; });
    for (int change = 0; change < TRACK_CHANGES; ++change) {
        const size_t before = changes.size();
        engine.jump_to(change % 2 == 0 ? count - 1 : count / 2);
        QElapsedTimer limit;
        limit.start();
        while (changes.size() == before && limit.elapsed() < WAIT_LIMIT_MS)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    engine.stop();
    if (changes.empty()) {
        std::fprintf(stderr, "no track change arrived\n");
        return 1;
    }
    std::printf("  track change, two rows and re-centring (median of %zu): %.3f ms\n",
                changes.size(), median(changes));
    std::printf("  model resets during the track changes: %d\n", resets);
    engine.close_output_device();
    return 0;
}
