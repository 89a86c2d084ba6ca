// Playback benchmarks, run by hand: CPU per minute of audio against the ffmpeg CLI floor
// (decode plus resample of the same file, measured in the same run), peak memory while playing
// 60-minute files, time from a play request to the first frames written, and the throughput of
// the equaliser and of the spectrum tick. The engine runs headless on its own audio thread, as in
// the program, into an ALSA `file` sink over the `null` device that discards what it is given;
// that device does not pace writes, so the engine plays faster than real time and the figures
// are per minute of audio, not per minute of wall time.
//
// Usage: bench_playback [span seconds per run, default 20] [file minutes, default 60]
#include "library/store/database.h"
#include "null_audio_output.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "playback/equalizer.h"
#include "playback/spectrum.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int long_file_seconds = 3600;
constexpr int LATENCY_RUNS = 5;
constexpr int PROCESS_TIMEOUT_MS = 30 * 60 * 1000;
const QList<double> FLAT(EQ_BANDS_HZ.size(), 0.0);

double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// CPU seconds used so far by the threads of this process named `name`.
double thread_cpu_seconds(const QByteArray& name)
{
    double total = 0.0;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        total += double(fields[11].toLongLong() + fields[12].toLongLong()) / ticks_per_second;
    }
    return total;
}

void reset_peak_rss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void run_or_die(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    if (!process.waitForFinished(PROCESS_TIMEOUT_MS) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
}

QString make_long_file(const QString& dir, const QString& name, const QStringList& codec)
{
    const QString path = QDir(dir).filePath(name);
    // Pink noise under a slow sweep: never silent, never repeating, like dense music.
    const QString source =
        QStringLiteral("anoisesrc=c=pink:a=0.2:r=44100:d=%1").arg(long_file_seconds);
    run_or_die(QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           source, QStringLiteral("-ac"), QStringLiteral("2")} +
               codec + QStringList{path});
    return path;
}

// CPU seconds the ffmpeg CLI needs to decode and resample the whole file.
double ffmpeg_floor_cpu(const QString& path)
{
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    run_or_die({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"),
                QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("44100"),
                QStringLiteral("-y"), QStringLiteral("/dev/null")});
    return cpu_seconds(RUSAGE_CHILDREN) - before;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 insert_track(const QString& path)
{
    database::ScannedTrack record;
    record.insert(QStringLiteral("filepath"), path);
    record.insert(QStringLiteral("filename"), QFileInfo(path).fileName());
    record.insert(QStringLiteral("artist"), QStringLiteral("Bench"));
    record.insert(QStringLiteral("album"), QStringLiteral("Bench"));
    record.insert(QStringLiteral("title"), QFileInfo(path).fileName());
    database::insert_tracks({record});
    const SqliteConnection connection = database::get_connection();
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT id FROM tracks WHERE filepath = ?"));
    select.bind_text(1, path);
    return select.scalar().value_or(QVariant()).toLongLong();
}

struct Rig {
    QThread thread;
    AudioEngine* engine = nullptr;
    std::unique_ptr<AudioEngineController> controller;
    qint64 last_position_ms = 0;
    std::optional<std::chrono::steady_clock::time_point> playing_at;

    Rig()
    {
        engine = audio_controller::start_audio_thread(thread);
        controller = std::make_unique<AudioEngineController>(engine);
        QObject::connect(engine, &AudioEngine::positionChanged, qApp,
                         [this](qint64 ms) { last_position_ms = ms; });
        QObject::connect(
            engine, &AudioEngine::stateChanged, engine,
            [this](PlaybackState state) {
                if (state == PlaybackState::Playing && !playing_at)
                    playing_at = std::chrono::steady_clock::now();
            },
            Qt::DirectConnection);
    }
    ~Rig() { audio_controller::end_audio_thread(*controller, thread, 3000); }
    void stop_and_settle()
    {
        emit controller->stopRequested();
        spin(300);
    }
};

void bench_cpu_and_memory(Rig& rig, const QString& label, qint64 id, double floor_per_minute,
                          long idle_rss_kb, int span_seconds)
{
    for (const auto& [eq_name, gains] :
         {std::pair{QStringLiteral("flat"), FLAT},
          std::pair{QStringLiteral("Rock"), EQ_PRESETS()[1].gains()}}) {
        emit rig.controller->setEqGainsRequested(gains);
        rig.last_position_ms = 0;
        reset_peak_rss();
        const double cpu_before = cpu_seconds(RUSAGE_SELF);
        const double audio_thread_before = thread_cpu_seconds("AudioThread");
        emit rig.controller->playQueueRequested({QueueEntry(id)}, 0);
        spin(span_seconds * 1000);
        const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
        const double audio_thread_cpu = thread_cpu_seconds("AudioThread") - audio_thread_before;
        const double audio_minutes = double(rig.last_position_ms) / 60000.0;
        const long peak_kb = status_kb("VmHWM");
        rig.stop_and_settle();
        const double per_minute = cpu / audio_minutes;
        std::printf("%-5s EQ %-4s: %6.2f min of audio in %d s, %.3f CPU s per audio minute "
                    "(floor %.3f), ratio %.2f (audio thread %.3f, other threads %.3f); peak RSS "
                    "%.1f MB above idle\n",
                    qPrintable(label), qPrintable(eq_name), audio_minutes, span_seconds, per_minute,
                    floor_per_minute, per_minute / floor_per_minute,
                    audio_thread_cpu / audio_minutes, (cpu - audio_thread_cpu) / audio_minutes,
                    double(peak_kb - idle_rss_kb) / 1024.0);
    }
    emit rig.controller->setEqGainsRequested(FLAT);
}

void bench_latency(Rig& rig, const QString& label, qint64 id)
{
    std::vector<double> ms;
    for (int run = 0; run < LATENCY_RUNS; ++run) {
        rig.playing_at.reset();
        const auto start = std::chrono::steady_clock::now();
        emit rig.controller->playQueueRequested({QueueEntry(id)}, 0);
        while (!rig.playing_at)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.push_back(std::chrono::duration<double, std::milli>(*rig.playing_at - start).count());
        rig.stop_and_settle();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-5s play request to first frames written: median %.1f ms (min %.1f, max %.1f)\n",
                qPrintable(label), ms[ms.size() / 2], ms.front(), ms.back());
}

void bench_equalizer_and_spectrum()
{
    constexpr int rate = 44100;
    constexpr int seconds = 120;
    constexpr int block_frames = 6615; // one 150 ms device buffer
    std::vector<float> signal(size_t(rate) * seconds * 2);
    QRandomGenerator random(7);
    for (float& s : signal)
        s = float(random.generateDouble() - 0.5);

    BiquadEQ eq(2, rate);
    eq.set_gains(EQ_PRESETS()[1].gains());
    QElapsedTimer timer;
    timer.start();
    for (size_t at = 0; at + block_frames * 2 <= signal.size(); at += block_frames * 2)
        eq.process(std::span<float>(signal).subspan(at, block_frames * 2));
    const double eq_seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("BiquadEQ::process (Rock): %.0f x real time\n", seconds / eq_seconds);

    SpectrumAnalyzer spectrum(rate);
    constexpr int ticks = 3000;
    const int frames_per_tick = rate * SPECTRUM_INTERVAL_MS / 1000;
    timer.restart();
    for (int tick = 0; tick < ticks; ++tick) {
        spectrum.push(std::span<const float>(signal).subspan(
            size_t(tick % 1000) * frames_per_tick * 2, size_t(frames_per_tick) * 2));
        spectrum.bars();
    }
    const double per_tick = double(timer.nsecsElapsed()) / 1e9 / ticks;
    std::printf("Spectrum tick (ring update + FFT + bands): %.1f us, %.0f x real time\n",
                per_tick * 1e6, (SPECTRUM_INTERVAL_MS / 1000.0) / per_tick);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int span_seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    if (argc > 2)
        long_file_seconds = 60 * std::max(1, atoi(argv[2]));
    QTemporaryDir work;
    qputenv("LOCALAPPDATA", work.path().toUtf8());
    bench_audio::route_output_to_null(work.path());
    database::initialize();

    bench_equalizer_and_spectrum();

    std::printf("Making the %d-minute files...\n", long_file_seconds / 60);
    std::fflush(stdout);
    const QString flac = make_long_file(work.path(), QStringLiteral("long.flac"),
                                        {QStringLiteral("-c:a"), QStringLiteral("flac")});
    const QString mp3 = make_long_file(work.path(), QStringLiteral("long.mp3"),
                                       {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                        QStringLiteral("-b:a"), QStringLiteral("192k")});
    const double flac_floor = ffmpeg_floor_cpu(flac) / (long_file_seconds / 60.0);
    const double mp3_floor = ffmpeg_floor_cpu(mp3) / (long_file_seconds / 60.0);
    const qint64 flac_id = insert_track(flac);
    const qint64 mp3_id = insert_track(mp3);

    Rig rig;
    spin(500);
    const long idle_rss_kb = status_kb("VmRSS");
    std::printf("Idle engine RSS: %.1f MB\n", double(idle_rss_kb) / 1024.0);
    bench_latency(rig, QStringLiteral("FLAC"), flac_id);
    bench_latency(rig, QStringLiteral("MP3"), mp3_id);
    bench_cpu_and_memory(rig, QStringLiteral("FLAC"), flac_id, flac_floor, idle_rss_kb,
                         span_seconds);
    bench_cpu_and_memory(rig, QStringLiteral("MP3"), mp3_id, mp3_floor, idle_rss_kb, span_seconds);
    return 0;
}
