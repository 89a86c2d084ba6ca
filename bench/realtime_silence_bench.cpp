// Silences a listener hears, run by hand: plays an album of FLAC, MP3, M4A and 96 kHz FLAC tracks
// (pink noise, which is never silent on its own) with the equaliser on, in real time through the
// tests' private PulseAudio daemon and its null sink, while two other processes keep cores busy,
// and prints every silence of 10 ms or more that the sink's monitor recorded, and the CPU this
// process used while playing, as a share of one core. The engine runs on its own audio thread
// behind the controller, as in the program; the recording thread's CPU time is left out.
//
// Usage: realtime_silence_bench [seconds of audio, default 600]
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "support/mixed_album.h"
#include "support/pulse_sink.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int DEFAULT_SECONDS = 600;
constexpr int BUSY_PROCESSES = 2;
constexpr double SILENCE_MS = 10;
// Past the album's length, the run is given up.
constexpr int SLACK_MS = 60000;
constexpr int SHUTDOWN_MS = 3000;

double process_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The album's tracks, a quarter of the length each, and their ids in the library.
QList<qint64> make_album(const QString& folder, int seconds)
{
    QList<qint64> ids;
    for (const QString& path : mixed_album::make(folder, mixed_album::pink_noise_source(0.3),
                                                 seconds / double(mixed_album::TRACKS))) {
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Bench"), QStringLiteral("Album"),
                           QFileInfo(path).completeBaseName())});
        ids.append(query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
                       .toLongLong());
    }
    return ids;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : DEFAULT_SECONDS;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: realtime_silence_bench [seconds of audio, default %d]\n",
                     DEFAULT_SECONDS);
        return 2;
    }
    try {
        const TempDataDir data;
        database::initialize();
        PulseSink sink;
        const QTemporaryDir media;
        std::printf("making %d s of audio...\n", seconds);
        const QList<qint64> ids = make_album(media.path(), seconds);

        QThread audio_thread;
        AudioEngine* engine = audio_controller::start_audio_thread(audio_thread);
        AudioEngineController controller(engine);
        int errors = 0;
        QObject::connect(engine, &AudioEngine::errorOccurred, &app, [&](const QString& m) {
            ++errors;
            std::fprintf(stderr, "engine error: %s\n", qPrintable(m));
        });
        // The queue has run out once no track is current any more.
        QEventLoop played;
        bool started = false;
        QObject::connect(engine, &AudioEngine::trackChanged, &app,
                         [&](const OptionalTrackDetails& details) {
                             started = started || details.has_value();
                             if (started && !details)
                                 played.quit();
                         });
        QTimer::singleShot(seconds * 1000 + SLACK_MS, &played, &QEventLoop::quit);
        emit controller.setEqGainsRequested(mixed_album::EQUALISER_ON);

        const BusyCores busy(BUSY_PROCESSES);
        const double asked = sink.now_ms();
        const double cpu_before = process_cpu_ms() - sink.recorder_cpu_ms();
        emit controller.playQueueRequested(queue_entry::from_track_ids(ids), 0);
        played.exec();
        const double ended = sink.now_ms();
        const double cpu_ms = process_cpu_ms() - sink.recorder_cpu_ms() - cpu_before;
        audio_controller::end_audio_thread(controller, audio_thread, SHUTDOWN_MS);

        QThread::msleep(500); // the last step of the sink reaches the monitor
        const Recording recording = sink.recording();
        const std::vector<Silence> silences = recording.dropouts(asked, ended, SILENCE_MS);
        double silent_ms = 0;
        for (const Silence& s : silences)
            silent_ms += s.length_ms;
        std::printf("played %.1f s of %d s in %.1f s, %d engine error(s)\n",
                    recording.heard_ms(asked, ended) / 1000, seconds, (ended - asked) / 1000,
                    errors);
        std::printf("silences of %.0f ms or more: %zu, %.0f ms in all\n", SILENCE_MS,
                    silences.size(), silent_ms);
        for (const Silence& s : silences)
            std::printf("  %8.1f ms at %8.3f s\n", s.length_ms, (s.start_ms - asked) / 1000);
        std::printf("player CPU while playing: %.2f %% of one core\n",
                    100 * cpu_ms / (ended - asked));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "realtime_silence_bench: %s\n", e.what());
        return 1;
    }
}
