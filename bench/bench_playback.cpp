// Playback benchmarks, run by hand:
// - CPU per minute of audio for FLAC, MP3, M4A and 96 kHz/24-bit FLAC (resampled to 44.1 kHz),
//   against the ffmpeg CLI's decode and resample of the same file on one thread, as the engine
//   decodes (less ffmpeg's start-up, measured on one second of the same file; ffmpeg's default of
//   several decoding threads costs more CPU in all, which would flatter the engine's figure);
//   each round measures both, one after the other, and the ratio
//   printed is the median of five rounds. The engine runs as fast as the device takes its
//   writes: first ALSA's null device, which like ffmpeg's /dev/null costs nothing to write to, then
//   the pipe sink. For scale, ffmpeg's cost of writing its decode into the same ALSA device is
//   printed too.
//   The decoder's share is also measured alone, one worker decoding each file unthrottled.
// - CPU of the whole process, as a share of one core, over 60 s of playing at real time.
// - Frames inserted or missing where one track joins the next (two files cut from one signal).
// - Peak memory above idle while playing and seeking in a 3-hour file.
// - Time from a play request to the first frames written, and the throughput of the equaliser
//   and the spectrum.
// The engine runs headless on its own audio thread, as in the program, into the pipe sink of
// pipe_audio_sink.h; the sink reader's CPU time is left out of every figure. The CPU per audio
// minute is split into the audio thread, the main thread (which only waits in its event loop) and
// the rest, which is the decoders' threads.
//
// Usage: bench_playback [minutes per codec file, default 2] [cpu | decoder]
// With "cpu", only the CPU per audio minute is measured; with "decoder", only the decoder's.
#include "library/store/database.h"
#include "pipe_audio_sink.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "playback/decode_worker.h"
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int file_seconds = 120;
constexpr int LATENCY_RUNS = 5;
constexpr int ROUNDS = 5;
constexpr int REAL_TIME_SECONDS = 60;
constexpr int LONG_FILE_SECONDS = 3 * 3600;
constexpr int RATE = 44100;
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

// CPU seconds used so far by the thread `tid` of this process, to the nanosecond (the scheduler's
// own count; the clock-tick fields of /proc/.../stat are too coarse for a thread that runs
// briefly).
double task_cpu_seconds(const QString& tid)
{
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0.0;
    return double(schedstat.readAll().split(' ').first().toLongLong()) / 1e9;
}

// CPU seconds used so far by the threads of this process named `name`.
double thread_cpu_seconds(const QByteArray& name)
{
    double total = 0.0;
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            total += task_cpu_seconds(tid);
    }
    return total;
}

// CPU seconds used so far by the main thread, which stands for the window's thread.
double main_thread_cpu_seconds()
{
    return task_cpu_seconds(QString::number(getpid()));
}

QString load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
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

// `seconds` of ffmpeg's lavfi `source` (a format with %1 for the duration), as stereo, encoded
// with `codec`.
QString make_file(const QString& dir, const QString& name, const QString& source, int seconds,
                  const QStringList& codec)
{
    const QString path = QDir(dir).filePath(name);
    run_or_die(QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           source.arg(seconds), QStringLiteral("-ac"), QStringLiteral("2")} +
               codec + QStringList{path});
    return path;
}

// Pink noise under a slow sweep: never silent, never repeating, like dense music.
QString pink_noise(int rate)
{
    return QStringLiteral("anoisesrc=c=pink:a=0.2:r=%1:d=%2").arg(rate).arg(QStringLiteral("%1"));
}

// What the ffmpeg CLI decodes from `path`: interleaved stereo float32 at 44100 Hz.
std::vector<float> ffmpeg_decode(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                   QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"),
                   QStringLiteral("2"), QStringLiteral("-ar"), QString::number(RATE),
                   QStringLiteral("-")});
    if (!process.waitForFinished(PROCESS_TIMEOUT_MS) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    const QByteArray bytes = process.readAllStandardOutput();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// CPU seconds the ffmpeg CLI needs to decode and resample the whole file on one decoding thread,
// start-up included, written as float32 to `output` (the ffmpeg arguments that name it).
double ffmpeg_cpu(const QString& path, const QStringList& output)
{
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    run_or_die(QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                           QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-i"),
                           path, QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                           QString::number(RATE), QStringLiteral("-y")} +
               output);
    return cpu_seconds(RUSAGE_CHILDREN) - before;
}

// Where ffmpeg writes its decode: nowhere (its floor), or into one of the engine's ALSA devices.
const QStringList TO_NOTHING{QStringLiteral("-f"), QStringLiteral("f32le"),
                             QStringLiteral("/dev/null")};
QStringList to_alsa(const QString& device)
{
    return {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), QStringLiteral("-f"),
            QStringLiteral("alsa"), device};
}

// What ffmpeg's decode of `path` costs beyond its own start-up, which is measured on `short_path`,
// one second of the same format, right after.
double ffmpeg_floor_cpu(const QString& path, const QString& short_path,
                        const QStringList& output = TO_NOTHING)
{
    const double whole = ffmpeg_cpu(path, output);
    return std::max(whole - ffmpeg_cpu(short_path, output), 0.0);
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
    std::optional<std::chrono::steady_clock::time_point> playing_at;
    std::atomic<bool> ended{false}; // stopped after playing

    Rig()
    {
        engine = audio_controller::start_audio_thread(thread);
        controller = std::make_unique<AudioEngineController>(engine);
        QObject::connect(
            engine, &AudioEngine::stateChanged, engine,
            [this](PlaybackState state) {
                if (state == PlaybackState::Playing && !playing_at)
                    playing_at = std::chrono::steady_clock::now();
                if (state == PlaybackState::Stopped && playing_at)
                    ended = true;
            },
            Qt::DirectConnection);
    }
    ~Rig() { audio_controller::end_audio_thread(*controller, thread, 3000); }

    void play(const QList<qint64>& ids)
    {
        playing_at.reset();
        ended = false;
        emit controller->playQueueRequested(queue_entry::from_track_ids(ids), 0);
    }
    // Sleeps in the event loop until playback has ended: polling here would be counted as the
    // engine's CPU time.
    void wait_for_end()
    {
        QEventLoop loop;
        // Connected after the direct connection above, so `ended` is set when this runs.
        const QMetaObject::Connection connection = QObject::connect(
            engine, &AudioEngine::stateChanged, &loop,
            [&] {
                if (ended)
                    loop.quit();
            },
            Qt::QueuedConnection);
        if (!ended)
            loop.exec();
        QObject::disconnect(connection);
    }
    void stop_and_settle()
    {
        emit controller->stopRequested();
        spin(300);
    }
};

// CPU seconds of this process so far, without the sink reader's.
double engine_cpu_seconds()
{
    return cpu_seconds(RUSAGE_SELF) - thread_cpu_seconds(bench_audio::SINK_READER_THREAD);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct CodecFile {
    CodecFile(QString label_, QString path_)
        : label(std::move(label_))
        , path(std::move(path_))
    {}

    QString label;
    QString path;
    QString short_path; // one second of the same format
    qint64 id = 0;
};

// The output device the engine plays through from now on; empty for the default.
void use_output_device(Rig& rig, const QString& device)
{
    database::set_setting(settings::OUTPUT_DEVICE.key, device);
    emit rig.controller->applyOutputSettingsRequested();
    spin(300);
}

// The engine's CPU per audio minute through `device` (empty: the pipe sink), against ffmpeg's
// decode into nothing and into the same device.
void bench_cpu_per_audio_minute(Rig& rig, const std::vector<CodecFile>& files,
                                const QString& device, const char* what)
{
    use_output_device(rig, device);
    const QStringList to_the_sink = to_alsa(device.isEmpty() ? QStringLiteral("default") : device);
    const double minutes = file_seconds / 60.0;
    std::printf("CPU per audio minute through %s:\n", what);
    for (const CodecFile& file : files) {
        std::vector<double> ratios, engine_ms, floor_ms, audio_thread_ms, main_thread_ms, sink_ms,
            speeds;
        for (int round = 0; round < ROUNDS; ++round) {
            const double floor = ffmpeg_floor_cpu(file.path, file.short_path) / minutes;
            sink_ms.push_back(ffmpeg_floor_cpu(file.path, file.short_path, to_the_sink) / minutes *
                              1000);
            const double cpu_before = engine_cpu_seconds();
            const double audio_before = thread_cpu_seconds("AudioThread");
            const double main_before = main_thread_cpu_seconds();
            QElapsedTimer wall;
            wall.start();
            rig.play({file.id});
            rig.wait_for_end();
            speeds.push_back(file_seconds * 1000.0 / double(std::max<qint64>(wall.elapsed(), 1)));
            const double cpu = (engine_cpu_seconds() - cpu_before) / minutes;
            audio_thread_ms.push_back((thread_cpu_seconds("AudioThread") - audio_before) / minutes *
                                      1000);
            main_thread_ms.push_back((main_thread_cpu_seconds() - main_before) / minutes * 1000);
            engine_ms.push_back(cpu * 1000);
            floor_ms.push_back(floor * 1000);
            ratios.push_back(cpu / floor);
        }
        // The decoders' threads are gone by now: they are what the process used besides the
        // audio and main threads (the store writer's few writes included).
        std::printf(
            "  %-9s engine %6.1f ms (audio thread %5.1f, main thread %4.1f, decoding and "
            "the rest %5.1f), ffmpeg %6.1f ms, ratio %.2f (median of %d; ratios "
            "%.2f..%.2f); ffmpeg into the same device %6.1f ms; played at %.0fx real "
            "time\n",
            qPrintable(file.label), median(engine_ms), median(audio_thread_ms),
            median(main_thread_ms),
            median(engine_ms) - median(audio_thread_ms) - median(main_thread_ms), median(floor_ms),
            median(ratios), ROUNDS, *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), median(sink_ms), median(speeds));
        std::fflush(stdout);
    }
    use_output_device(rig, {});
}

// The decoder's own CPU per audio minute, without the engine: one DecodeWorker decodes the whole
// file as fast as it can (nothing throttles it) while this thread only waits for it, against the
// same ffmpeg floor.
void bench_decoder_alone(const std::vector<CodecFile>& files)
{
    const double minutes = file_seconds / 60.0;
    std::printf("Decoder alone, CPU per audio minute:\n");
    for (const CodecFile& file : files) {
        std::vector<double> decoder_ms, floor_ms, ratios;
        for (int round = 0; round < ROUNDS; ++round) {
            const double floor = ffmpeg_floor_cpu(file.path, file.short_path) / minutes;
            const auto unthrottled =
                std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max() / 2);
            DecodeWorker worker(file.path, unthrottled, RATE);
            const double before = cpu_seconds(RUSAGE_SELF);
            worker.start();
            worker.wait();
            const double decoder = (cpu_seconds(RUSAGE_SELF) - before) / minutes;
            decoder_ms.push_back(decoder * 1000);
            floor_ms.push_back(floor * 1000);
            ratios.push_back(decoder / floor);
        }
        std::printf("  %-9s decoder %6.1f ms, ffmpeg %6.1f ms, ratio %.2f (median of %d; ratios "
                    "%.2f..%.2f)\n",
                    qPrintable(file.label), median(decoder_ms), median(floor_ms), median(ratios),
                    ROUNDS, *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::fflush(stdout);
    }
}

// A field of the status of this process's threads named `name`, summed ("voluntary_ctxt_switches").
long thread_status_field(const QByteArray& name, const QByteArray& field)
{
    long total = 0;
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = status.readAll().split('\n');
        if (lines.isEmpty() || lines.first().mid(5).trimmed() != name)
            continue;
        for (const QByteArray& line : lines) {
            if (line.startsWith(field + ':'))
                total += line.mid(field.size() + 1).trimmed().toLong();
        }
    }
    return total;
}

void bench_real_time(Rig& rig, bench_audio::PipeAudioSink& sink, const CodecFile& file,
                     const char* what)
{
    sink.set_mode(bench_audio::PipeAudioSink::Mode::RealTime);
    rig.play({file.id});
    while (!rig.playing_at)
        spin(5);
    // Past the start, which decodes the prebuffer as fast as it can.
    spin(2000);
    const double cpu_before = engine_cpu_seconds();
    const double audio_before = thread_cpu_seconds("AudioThread");
    const long wakeups_before = thread_status_field("AudioThread", "voluntary_ctxt_switches");
    QElapsedTimer wall;
    wall.start();
    spin(REAL_TIME_SECONDS * 1000);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = engine_cpu_seconds() - cpu_before;
    const double audio = thread_cpu_seconds("AudioThread") - audio_before;
    const long wakeups =
        thread_status_field("AudioThread", "voluntary_ctxt_switches") - wakeups_before;
    rig.stop_and_settle();
    sink.set_mode(bench_audio::PipeAudioSink::Mode::Discard);
    std::printf("Real time, %s, %.0f s of %s (pipe sink read at 44100 frames/s): %.2f %% of a "
                "core (audio thread %.2f %%, %.0f wake-ups/s)\n",
                what, seconds, qPrintable(file.label), 100.0 * cpu / seconds,
                100.0 * audio / seconds, double(wakeups) / seconds);
    std::fflush(stdout);
}

// Where `needle`'s frames first appear in `haystack` at or after frame `from`, or -1.
qint64 find_frames(const std::vector<float>& haystack, const float* needle, qint64 frames,
                   qint64 from)
{
    const qint64 total = qint64(haystack.size()) / 2;
    for (qint64 at = std::max<qint64>(from, 0); at + frames <= total; ++at) {
        if (std::equal(needle, needle + frames * 2, haystack.begin() + at * 2))
            return at;
    }
    return -1;
}

void bench_gap(Rig& rig, bench_audio::PipeAudioSink& sink, const QString& dir)
{
    // One continuous noise (a tone would repeat itself and fool the search), cut inside a codec
    // frame into two files.
    const QString whole = make_file(dir, QStringLiteral("whole.wav"),
                                    pink_noise(RATE) + QStringLiteral(":s=7"), 6, {});
    const auto cut = [&](const QString& name, const QString& trim) {
        const QString path = QDir(dir).filePath(name);
        run_or_die({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                    QStringLiteral("-i"), whole, QStringLiteral("-af"), trim,
                    QStringLiteral("-c:a"), QStringLiteral("flac"), path});
        return path;
    };
    // 103333 frames: 2.343 s, inside a codec frame.
    const QString first =
        cut(QStringLiteral("first.flac"), QStringLiteral("atrim=end_sample=103333"));
    const QString second = cut(QStringLiteral("second.flac"),
                               QStringLiteral("atrim=start_sample=103333,asetpts=N/SR/TB"));
    const std::vector<float> a = ffmpeg_decode(first);
    const std::vector<float> b = ffmpeg_decode(second);
    const qint64 a_frames = qint64(a.size()) / 2;

    emit rig.controller->setVolumeRequested(1.0);
    emit rig.controller->setEqGainsRequested(FLAT);
    sink.set_mode(bench_audio::PipeAudioSink::Mode::Capture);
    rig.play({insert_track(first), insert_track(second)});
    spin(500);
    rig.wait_for_end();
    emit rig.controller->closeOutputDeviceRequested();
    spin(500);
    const std::vector<float> captured = sink.captured();
    sink.set_mode(bench_audio::PipeAudioSink::Mode::Discard);
    emit rig.controller->setVolumeRequested(DEFAULT_VOLUME);

    constexpr qint64 PROBE = 256;
    const qint64 a_at = find_frames(captured, a.data(), PROBE, 0);
    const qint64 b_at = a_at < 0 ? -1 : find_frames(captured, b.data(), PROBE, a_at + PROBE);
    if (a_at < 0 || b_at < 0) {
        std::printf("Gap at a track change: the tracks were not found in the captured output\n");
        return;
    }
    const bool first_exact = std::equal(a.begin(), a.end(), captured.begin() + a_at * 2);
    std::printf("Gap at a track change (FLAC to FLAC, cut from one noise): %lld frames (%s after "
                "the join; first track %s)\n",
                static_cast<long long>(b_at - (a_at + a_frames)),
                b_at > a_at + a_frames   ? "silence or repeats inserted"
                : b_at < a_at + a_frames ? "frames missing"
                                         : "none inserted or missing",
                first_exact ? "bit-exact" : "differs from ffmpeg's decode");
    std::fflush(stdout);
}

void bench_long_file_memory(Rig& rig, const QString& dir)
{
    const QString path = make_file(dir, QStringLiteral("three_hours.flac"),
                                   QStringLiteral("sine=f=440:r=44100:d=%1"), LONG_FILE_SECONDS,
                                   {QStringLiteral("-c:a"), QStringLiteral("flac")});
    const qint64 id = insert_track(path);
    spin(500);
    const long idle_kb = status_kb("VmRSS");
    reset_peak_rss();
    rig.play({id});
    spin(10000);
    emit rig.controller->seekRequested(qint64(LONG_FILE_SECONDS) * 1000 - 20000);
    rig.wait_for_end();
    const long peak_kb = status_kb("VmHWM");
    std::printf("3-hour FLAC, played and sought to its end: peak RSS %.1f MiB above idle "
                "(idle %.1f MiB)\n",
                double(peak_kb - idle_kb) / 1024.0, double(idle_kb) / 1024.0);
    QFile::remove(path);
}

void bench_latency(Rig& rig, const QString& label, qint64 id)
{
    std::vector<double> ms;
    for (int run = 0; run < LATENCY_RUNS; ++run) {
        const auto start = std::chrono::steady_clock::now();
        rig.play({id});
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
    if (argc > 1)
        file_seconds = 60 * std::max(1, atoi(argv[1]));
    const bool cpu_only = argc > 2 && QByteArray(argv[2]) == "cpu";
    const bool decoder_only = argc > 2 && QByteArray(argv[2]) == "decoder";
    QTemporaryDir work;
    qputenv("LOCALAPPDATA", work.path().toUtf8());
    bench_audio::PipeAudioSink sink(work.path(), RATE);
    database::initialize();
    std::printf("Load average at start: %s\n", qPrintable(load_average()));

    bench_equalizer_and_spectrum();

    std::printf("Making the %d-minute files...\n", file_seconds / 60);
    std::fflush(stdout);
    const QString dir = work.path();
    const QStringList flac_codec{QStringLiteral("-c:a"), QStringLiteral("flac")};
    std::vector<CodecFile> files{
        {QStringLiteral("FLAC"),
         make_file(dir, QStringLiteral("long.flac"), pink_noise(RATE), file_seconds, flac_codec)},
        {QStringLiteral("MP3"),
         make_file(dir, QStringLiteral("long.mp3"), pink_noise(RATE), file_seconds,
                   {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                    QStringLiteral("192k")})},
        {QStringLiteral("M4A"),
         make_file(dir, QStringLiteral("long.m4a"), pink_noise(RATE), file_seconds,
                   {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                    QStringLiteral("192k")})},
        {QStringLiteral("FLAC96/24"),
         make_file(dir, QStringLiteral("long96.flac"), pink_noise(96000), file_seconds,
                   flac_codec + QStringList{QStringLiteral("-sample_fmt"), QStringLiteral("s32"),
                                            QStringLiteral("-bits_per_raw_sample"),
                                            QStringLiteral("24")})},
    };
    for (CodecFile& file : files) {
        file.id = insert_track(file.path);
        const QFileInfo info(file.path);
        file.short_path = QDir(dir).filePath(QStringLiteral("short_") + info.fileName());
        run_or_die({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                    QStringLiteral("-i"), file.path, QStringLiteral("-t"), QStringLiteral("1"),
                    QStringLiteral("-c:a"), QStringLiteral("copy"), file.short_path});
    }

    bench_decoder_alone(files);
    if (decoder_only)
        return 0;
    Rig rig;
    spin(500);
    bench_latency(rig, files[0].label, files[0].id);
    bench_latency(rig, files[1].label, files[1].id);
    bench_cpu_per_audio_minute(rig, files, QString::fromLatin1(bench_audio::NULL_DEVICE),
                               "ALSA's null device, which keeps nothing (as /dev/null for ffmpeg)");
    bench_cpu_per_audio_minute(rig, files, {},
                               "the pipe sink read as fast as it is written (the default device)");
    if (cpu_only)
        return 0;
    bench_real_time(rig, sink, files[0], "EQ flat, spectrum shown");
    emit rig.controller->setSpectrumVisibleRequested(false);
    bench_real_time(rig, sink, files[0], "EQ flat, spectrum hidden");
    emit rig.controller->setSpectrumVisibleRequested(true);
    bench_gap(rig, sink, dir);
    bench_long_file_memory(rig, dir);
    std::printf("Load average at end: %s\n", qPrintable(load_average()));
    return 0;
}
