/*
 * Runs a private PulseAudio daemon with a null sink, records the sink's monitor on a thread and
 * places what it reads on a time axis that begins when the PulseSink is made. The thread starts
 * before the daemon and fills one segment per connection under `_mutex`; start_daemon watches
 * those segments to learn that capture works and dates the newest by resuming the sink.
 * recording() joins the segments into a Recording, which is searched by frame or by fixed window.
 * BusyCores loads the machine with spinning shells.
 */
#include "support/pulse_sink.h"

#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <numbers>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <time.h>

namespace {

constexpr int CHANNELS = 2;
constexpr int ANSWER_LIMIT_MS = 10000;
constexpr int ANSWER_POLL_MS = 20;
constexpr int STOP_LIMIT_MS = 5000;
constexpr int RECONNECT_MS = 10;
// The monitor is read in pieces of one analysis window, handed over by the daemon in fragments
// whose length also bounds the sink's steps (see SinkLatency): two seconds, the longest step a
// null sink takes, leave the steps to the player. It may hold four seconds unread before the
// daemon drops any, far more than the recording ever lags.
constexpr int PIECE_MS = 10;
constexpr int SHORT_FRAGMENT_MS = 10;
constexpr int PLAYER_FRAGMENT_MS = 2000;
constexpr int RECORD_BUFFER_MS = 4000;
const char* const SERVER_VARIABLE = "PULSE_SERVER";
const char* const COOKIE_VARIABLE = "PULSE_COOKIE";

// Children started here are killed by the kernel when the test process dies first, so that a
// crashed test leaves no daemon or spinning process behind.
void die_with_parent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Does nothing for a process that is not running, so the destructor may call it again after a test
// has stopped the daemon itself.
void end_process(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(STOP_LIMIT_MS)) {
        process.kill();
        process.waitForFinished(STOP_LIMIT_MS);
    }
}

// The name may begin with ALSA's exclamation mark, which replaces an existing entry. All three
// values are filled in by one call, so a percent sign in the socket's path is not taken for a
// placeholder.
QString pulse_pcm(const QString& name, const QString& server)
{
    return QStringLiteral("pcm.%1 {\n"
                          "    type pulse\n"
                          "    server \"%2\"\n"
                          "    device \"%3\"\n"
                          "}\n")
        .arg(name, server, PulseSink::SINK_NAME);
}

pa_sample_spec recorded_format()
{
    return {PA_SAMPLE_FLOAT32LE, PulseSink::RATE, CHANNELS};
}

// A record stream of the null sink's monitor; null when the daemon does not answer.
pa_simple* open_monitor(const QByteArray& server, SinkLatency latency)
{
    // The fragment length is the only thing the latency choice changes in the stream.
    const int fragment_ms = latency == SinkLatency::Short ? SHORT_FRAGMENT_MS : PLAYER_FRAGMENT_MS;
    const pa_sample_spec format = recorded_format();
    const auto bytes_of_ms = [&](int ms) {
        return uint32_t(pa_usec_to_bytes(pa_usec_t(ms) * 1000, &format));
    };
    // Sizes are in bytes, eight to a stereo float frame. The three fields left at -1 concern
    // playback only.
    const pa_buffer_attr attributes{.maxlength = bytes_of_ms(RECORD_BUFFER_MS),
                                    .tlength = uint32_t(-1),
                                    .prebuf = uint32_t(-1),
                                    .minreq = uint32_t(-1),
                                    .fragsize = bytes_of_ms(fragment_ms)};
    const QByteArray monitor = (PulseSink::SINK_NAME + QStringLiteral(".monitor")).toUtf8();
    int error = 0;
    // The error code is dropped because both callers take null to mean that the daemon is not
    // there yet, and try again.
    return pa_simple_new(server.constData(), "orvella-tests", PA_STREAM_RECORD, monitor.constData(),
                         "monitor", &format, nullptr, &attributes, &error);
}

// Measures the calling thread alone, so it has to be called on the thread whose cost is wanted.
double thread_cpu_ms()
{
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1000.0 + double(spent.tv_nsec) / 1e6;
}

// Rounds to the nearest frame and turns negative times into frame 0: at 44100 Hz, 10 ms is frame
// 441.
size_t frame_of_ms(double ms, int rate)
{
    return ms <= 0 ? 0 : size_t(std::llround(ms * rate / 1000.0));
}

double ms_of_frame(size_t frame, int rate)
{
    return double(frame) * 1000.0 / rate;
}

// Both channels must be quiet, so sound on one side alone counts as heard.
bool frame_silent(const std::vector<float>& stereo, size_t frame)
{
    return std::abs(stereo[CHANNELS * frame]) <= Recording::SILENCE_LEVEL &&
           std::abs(stereo[CHANNELS * frame + 1]) <= Recording::SILENCE_LEVEL;
}

} // namespace

// ---- AudioWindow -----------------------------------------------------------------------------

float AudioWindow::peak() const
{
    float peak = 0;
    // Covers both channels. A window without frames has peak 0 and therefore counts as silent.
    for (size_t i = 0; i < CHANNELS * frames; ++i)
        peak = std::max(peak, std::abs(stereo[i]));
    return peak;
}

bool AudioWindow::silent() const
{
    return peak() <= Recording::SILENCE_LEVEL;
}

// Goertzel's recurrence over the Hann-windowed channel: a window holds only a few periods of a
// low tone, and the window keeps its mirror image and its neighbours out of the figure.
double AudioWindow::level_at(double frequency_hz) const
{
    // Only the first channel is examined.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / rate);
    double previous = 0, before = 0, weights = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double weight =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(frames));
        const double current = weight * stereo[CHANNELS * i] + coefficient * previous - before;
        before = previous;
        previous = current;
        weights += weight;
    }
    // Rounding can push a power near zero slightly below it, hence the clamp before the root.
    // Dividing by the summed weights turns the result into an amplitude: over 441 frames they add
    // up to 220.5, a sine of amplitude 0.5 that fits the window gives a magnitude of 55.125, and 2
    // * 55.125 / 220.5 is 0.5 again. The weights are zero for an empty window and for a single
    // frame, whose Hann weight is 0.
    const double power = previous * previous + before * before - coefficient * previous * before;
    return weights == 0 ? 0 : 2 * std::sqrt(std::max(power, 0.0)) / weights;
}

// ---- Recording -------------------------------------------------------------------------------

Recording::Recording(int rate, std::vector<float> stereo, std::vector<Silence> unrecorded)
    : _rate(rate)
    , _stereo(std::move(stereo))
    , _unrecorded(std::move(unrecorded))
{}

double Recording::duration_ms() const
{
    return ms_of_frame(_stereo.size() / CHANNELS, _rate);
}

std::vector<Silence> Recording::silences(double from_ms, double to_ms, double min_ms) const
{
    std::vector<Silence> found;
    for (const auto& [first, end] : _silent_runs(from_ms, to_ms, min_ms))
        found.push_back({ms_of_frame(first, _rate), ms_of_frame(end - first, _rate)});
    return found;
}

// Silent runs shorter than HEARD_GAP_MS stay in the sum, so the few quiet frames where a wave
// crosses zero are not taken off. A range of 1000 ms whose longer runs add up to 200 ms gives 800.
double Recording::heard_ms(double from_ms, double to_ms) const
{
    const auto [first, end] = _frame_range(from_ms, to_ms);
    size_t heard = end - first;
    for (const auto& [silent_first, silent_end] : _silent_runs(from_ms, to_ms, HEARD_GAP_MS))
        heard -= silent_end - silent_first;
    return ms_of_frame(heard, _rate);
}

// Gives a half-open range cut to what was recorded. A range that ends before it starts becomes
// empty, and since `first` never exceeds `total` the bounds of the clamp are in order.
std::pair<size_t, size_t> Recording::_frame_range(double from_ms, double to_ms) const
{
    const size_t total = _stereo.size() / CHANNELS;
    const size_t first = std::min(frame_of_ms(from_ms, _rate), total);
    return {first, std::clamp(frame_of_ms(to_ms, _rate), first, total)};
}

// Runs are cut at the edges of the range before their length is judged: silence from 90 to 130 ms,
// searched from 100 ms on, counts as 30 ms and is left out when 35 are asked for.
std::vector<std::pair<size_t, size_t>> Recording::_silent_runs(double from_ms, double to_ms,
                                                               double min_ms) const
{
    const auto [first, end] = _frame_range(from_ms, to_ms);
    // At least one frame, so a minimum of 0 ms is valid.
    const size_t min_frames = std::max<size_t>(1, frame_of_ms(min_ms, _rate));
    std::vector<std::pair<size_t, size_t>> runs;
    size_t frame = first;
    while (frame < end) {
        if (!frame_silent(_stereo, frame)) {
            ++frame;
            continue;
        }
        const size_t run_start = frame;
        while (frame < end && frame_silent(_stereo, frame))
            ++frame;
        if (frame - run_start >= min_frames)
            runs.emplace_back(run_start, frame);
    }
    return runs;
}

// Silence that touches either end of the range is the lead-in or the tail, not a dropout. In a
// range of 0 to 1000 ms with silences at 0 to 50, 400 to 420 and 980 to 1000, only the middle one
// is left. One frame of tolerance absorbs the rounding between milliseconds and frames.
std::vector<Silence> Recording::dropouts(double from_ms, double to_ms, double min_ms) const
{
    std::vector<Silence> found = silences(from_ms, to_ms, min_ms);
    const double end = std::min(to_ms, duration_ms());
    const double frame_ms = 1000.0 / _rate;
    if (!found.empty() && found.front().start_ms <= std::max(from_ms, 0.0) + frame_ms)
        found.erase(found.begin());
    // Checked for emptiness again, since a single silence filling the whole range has just been
    // removed as the lead-in.
    if (!found.empty() && found.back().start_ms + found.back().length_ms >= end - frame_ms)
        found.pop_back();
    return found;
}

// Counts whole windows only; a shorter rest at the end is not examined by the window searches.
size_t Recording::window_count() const
{
    return _stereo.size() / CHANNELS / frame_of_ms(WINDOW_MS, _rate);
}

// The window points into this recording's samples and must not outlive it. The index is not
// checked and has to be below window_count().
AudioWindow Recording::window(size_t index) const
{
    const size_t frames = frame_of_ms(WINDOW_MS, _rate);
    return {.start_ms = double(index) * WINDOW_MS,
            .stereo = _stereo.data() + CHANNELS * index * frames,
            .frames = frames,
            .rate = _rate};
}

std::optional<double>
Recording::first_window_after(double from_ms,
                              const std::function<bool(const AudioWindow&)>& test) const
{
    // Starts at the first window that lies wholly at or after `from_ms`, so nothing earlier can
    // affect the result: with 10 ms windows, 25 ms leads to window 3, which starts at 30.
    for (size_t index = size_t(std::max(0.0, std::ceil(from_ms / WINDOW_MS)));
         index < window_count(); ++index) {
        const AudioWindow w = window(index);
        if (test(w))
            return w.start_ms;
    }
    return std::nullopt;
}

std::optional<double> Recording::first_sound_after(double from_ms) const
{
    return first_window_after(from_ms, [](const AudioWindow& w) { return !w.silent(); });
}

std::optional<double> Recording::first_silence_after(double from_ms) const
{
    return first_window_after(from_ms, [](const AudioWindow& w) { return w.silent(); });
}

std::optional<double> Recording::first_change_after(double from_ms) const
{
    // The state before the change is taken from the last window that ends by `from_ms`: with 10 ms
    // windows and 25 ms that is window 1, from 10 to 20. The window that straddles `from_ms` mixes
    // both states and is not used. Without a complete window before that time there is nothing to
    // compare with, and the result is empty.
    const double before = std::floor(from_ms / WINDOW_MS) - 1;
    if (before < 0 || size_t(before) >= window_count())
        return std::nullopt;
    return window(size_t(before)).silent() ? first_sound_after(from_ms)
                                           : first_silence_after(from_ms);
}

// ---- PulseSink -------------------------------------------------------------------------------

PulseSink::PulseSink(SinkLatency latency)
    : _latency(latency)
    , _origin(std::chrono::steady_clock::now())
{
    if (!_dir.isValid())
        throw std::runtime_error("cannot make the sound server's folder");
    for (const char* folder : {"runtime", "home", "config", "state"})
        QDir(_dir.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(_dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    _socket = _dir.filePath(QStringLiteral("runtime/native"));
    const QString server = QStringLiteral("unix:") + _socket;
    _set_variable(SERVER_VARIABLE, server.toUtf8());
    // This process's clients never read or make a cookie in the user's home.
    _set_variable(COOKIE_VARIABLE, _dir.filePath(QStringLiteral("cookie")).toUtf8());
    // The default device and NAMED_DEVICE both lead to the same sink, so the recording holds what
    // is played through either.
    _alsa = std::make_unique<PrivateAlsaConfig>(
        pulse_pcm(QStringLiteral("!default"), server) + pulse_pcm(NAMED_DEVICE, server) +
        QStringLiteral("ctl.!default {\n    type pulse\n    server \"%1\"\n}\n").arg(server));
    // Must run before start_daemon, which waits for this thread to connect. Until there is a
    // daemon it just keeps retrying.
    _recorder = std::thread([this] { _record(); });
    try {
        start_daemon();
    } catch (...) {
        // A constructor that throws gets no destructor call, and destroying a thread that was not
        // joined would end the whole process, so it is joined here.
        _stopping = true;
        _recorder.join();
        throw;
    }
}

PulseSink::~PulseSink()
{
    // The flag is seen between reads, so with a running daemon the join waits until the current
    // read returns; without one the thread is in its retry loop and sees it there.
    _stopping = true;
    if (_recorder.joinable())
        _recorder.join();
    stop_daemon();
    // Restored in the order they were saved, which is right as long as no name is saved twice.
    for (const SavedVariable& saved : _saved_environment) {
        if (saved.was_set)
            qputenv(saved.name, saved.value);
        else
            qunsetenv(saved.name);
    }
}

void PulseSink::_set_variable(const char* name, const QByteArray& value)
{
    _saved_environment.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv(name, value);
}

// The one clock for tests and recorder: a time taken here can be used directly as a position in
// the Recording, because recording() puts frame 0 at the same origin.
double PulseSink::now_ms() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _origin)
        .count();
}

void PulseSink::start_daemon()
{
    if (daemon_running())
        return;
    // Segments of earlier daemons are kept, so after a restart only a count above this one proves
    // that the new daemon is being recorded.
    const size_t connections_before = _connections();
    // Built from nothing instead of from this process's environment, so no sound settings of the
    // user reach the daemon.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), _dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"),
                       _dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), _dir.filePath(QStringLiteral("state")));
    environment.insert(QString::fromLatin1(COOKIE_VARIABLE),
                       _dir.filePath(QStringLiteral("cookie")));
    _daemon.setProcessEnvironment(environment);
    _daemon.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier starts when a test restarts the daemon.
    _daemon.setStandardOutputFile(_dir.filePath(QStringLiteral("daemon.log")), QIODevice::Append);
    // Linux sends this signal when the thread that started the child ends, not only when the
    // process does, so call start_daemon from a thread that outlasts the daemon.
    _daemon.setChildProcessModifier(die_with_parent);
    _daemon.start(
        QStringLiteral("pulseaudio"),
        {// No default script, no daemon of the user's, and nothing that ends it early.
         QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--exit-idle-time=-1"),
         QStringLiteral("--disallow-exit"), QStringLiteral("--no-cpu-limit"),
         QStringLiteral("--log-target=stderr"),
         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + _socket,
         // Without rewinds, nothing the sink has played is taken back and played again
         // differently: the monitor carries exactly what was heard.
         QStringLiteral("--load=module-null-sink sink_name=%1 rate=%2 channels=%3 "
                        "format=float32le norewinds=1")
             .arg(SINK_NAME)
             .arg(RATE)
             .arg(CHANNELS)});
    if (!_daemon.waitForStarted(ANSWER_LIMIT_MS))
        throw std::runtime_error("cannot start pulseaudio: " + _daemon.errorString().toStdString());
    // Ends the daemon before reading its log, so that the message includes its last output. It
    // always throws, so the steps after a failed check do not run.
    const auto fail = [&](const std::string& what) {
        end_process(_daemon);
        throw std::runtime_error("the test's pulseaudio " + what + ":\n" +
                                 daemon_log().toStdString());
    };
    // The wait also stops when the daemon has exited, which saves sitting out the full limit; the
    // second test tells that case from a real answer.
    if (!wait_until([&] { return !daemon_running() || _answers(); }, ANSWER_LIMIT_MS) ||
        !daemon_running())
        fail("did not answer");
    if (!wait_until([&] { return _connections() > connections_before; }, ANSWER_LIMIT_MS))
        fail("did not let the monitor be recorded");
    // A new null sink plays its first two seconds as one step, which holds back every stream
    // for that long. Suspended and resumed, it starts again in the steps its streams ask for.
    if (!_control({QStringLiteral("suspend-sink"), SINK_NAME, QStringLiteral("1")}))
        fail("did not suspend its sink");
    // The sink's clock starts again at the resume, and the monitor then carries every frame
    // it plays, in order: the resume dates the recording.
    {
        const std::lock_guard lock(_mutex);
        // What was captured before the suspend belongs to no known time. Without this the resume
        // would date the wrong first frame.
        _segments.back().stereo.clear();
    }
    const double resuming = now_ms();
    if (!_control({QStringLiteral("suspend-sink"), SINK_NAME, QStringLiteral("0")}))
        fail("did not resume its sink");
    const double resumed = now_ms();
    {
        const std::lock_guard lock(_mutex);
        // The sink resumes somewhere between the two readings, so the middle halves the largest
        // possible error: readings of 1200 and 1230 ms give 1215, at most 15 ms off.
        _segments.back().resumed_ms = (resuming + resumed) / 2;
    }
    // On return the sink is running and its audio is reaching the recording, so a test can play at
    // once.
    if (!wait_until([&] { return _newest_connection_frames() > 0; }, ANSWER_LIMIT_MS))
        fail("played nothing into the monitor");
}

bool PulseSink::_control(const QStringList& arguments) const
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                QStringList{QStringLiteral("--server=unix:") + _socket} + arguments);
    // False also when pactl cannot be started or does not finish in time.
    return pactl.waitForFinished(ANSWER_LIMIT_MS) && pactl.exitStatus() == QProcess::NormalExit &&
           pactl.exitCode() == 0;
}

// Counts the connections made so far, not the open ones: a segment stays after its connection is
// lost.
size_t PulseSink::_connections() const
{
    const std::lock_guard lock(_mutex);
    return _segments.size();
}

size_t PulseSink::_newest_connection_frames() const
{
    const std::lock_guard lock(_mutex);
    return _segments.empty() ? 0 : _segments.back().stereo.size() / CHANNELS;
}

// The recorder's read then fails and it goes back to reconnecting. What it has recorded stays, and
// start_daemon may be called again.
void PulseSink::stop_daemon()
{
    end_process(_daemon);
}

bool PulseSink::daemon_running() const
{
    return _daemon.state() == QProcess::Running;
}

qint64 PulseSink::daemon_pid() const
{
    return _daemon.processId();
}

QString PulseSink::daemon_log() const
{
    QFile log(_dir.filePath(QStringLiteral("daemon.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool PulseSink::_answers() const
{
    // Opening a real stream on the monitor shows that the sink has been loaded as well, which the
    // socket's existence would not.
    pa_simple* stream = open_monitor((QStringLiteral("unix:") + _socket).toUtf8(), _latency);
    if (stream)
        pa_simple_free(stream);
    return stream != nullptr;
}

// Reads the monitor in 10 ms pieces for as long as the sink lives, opening it again whenever
// the daemon went away. A connection is dated by the resume of the sink (see start_daemon); one
// made on its own is dated by its reads: a read returns once its piece has been played, never
// before, so the earliest a piece could have been heard is the read's time less the audio read
// so far, and the smallest such figure is the best guess for the first frame.
void PulseSink::_record()
{
    const QByteArray server = (QStringLiteral("unix:") + _socket).toUtf8();
    const size_t fragment_frames = frame_of_ms(PIECE_MS, RATE);
    std::vector<float> piece(CHANNELS * fragment_frames);
    while (!_stopping) {
        pa_simple* stream = open_monitor(server, _latency);
        if (!stream) {
            std::this_thread::sleep_for(std::chrono::milliseconds(RECONNECT_MS));
            continue;
        }
        {
            const std::lock_guard lock(_mutex);
            // The infinite start lets the first read set the date through std::min, whatever its
            // value.
            _segments.push_back({std::nullopt, std::numeric_limits<double>::infinity(), {}});
        }
        size_t frames_read = 0;
        int error = 0;
        // A read blocks until the whole piece is filled, so it happens outside the lock; otherwise
        // recording() and the waits in start_daemon would be held up with it.
        while (!_stopping &&
               pa_simple_read(stream, piece.data(), piece.size() * sizeof(float), &error) == 0) {
            frames_read += fragment_frames;
            // If the reads of the first three pieces return at 520, 529 and 545 ms, they suggest
            // starts of 510, 509 and 515, and 509 is kept.
            const double first_ms = now_ms() - ms_of_frame(frames_read, RATE);
            _recorder_cpu_ms = thread_cpu_ms();
            const std::lock_guard lock(_mutex);
            // Still this connection's segment, because no other thread adds any.
            Segment& segment = _segments.back();
            segment.read_first_ms = std::min(segment.read_first_ms, first_ms);
            segment.stereo.insert(segment.stereo.end(), piece.begin(), piece.end());
        }
        pa_simple_free(stream);
    }
}

Recording PulseSink::recording() const
{
    const std::lock_guard lock(_mutex);
    std::vector<float> stereo;
    std::vector<Silence> unrecorded;
    for (const Segment& segment : _segments) {
        // A connection that has delivered nothing may still have the infinite start, which cannot
        // be turned into a frame.
        if (segment.stereo.empty())
            continue;
        // The date from the resume wins over the one from the reads. With 500 ms joined so far and
        // a segment dated 800, 300 ms of zeros are put in and noted as unrecorded; one dated 495
        // is simply appended at 500. The time before the first segment is filled in the same way,
        // which keeps positions equal to now_ms().
        const size_t at = frame_of_ms(segment.resumed_ms.value_or(segment.read_first_ms), RATE);
        const size_t end = stereo.size() / CHANNELS;
        if (at > end) {
            unrecorded.push_back({ms_of_frame(end, RATE), ms_of_frame(at - end, RATE)});
            // The zeros look like silence to the searches; the unrecorded list is what tells them
            // from silence the sink really played.
            stereo.resize(CHANNELS * at, 0.0f);
        }
        // A connection dated a little early by its reads follows on from the one before.
        stereo.insert(stereo.end(), segment.stereo.begin(), segment.stereo.end());
    }
    return Recording(RATE, std::move(stereo), std::move(unrecorded));
}

// ---- BusyCores -------------------------------------------------------------------------------

BusyCores::BusyCores(int processes)
{
    for (int i = 0; i < processes; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setChildProcessModifier(die_with_parent);
        // The loop uses only shell builtins, so each shell keeps at most one core busy and has no
        // children that could survive it.
        process->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        // On a throw, the QProcess destructors kill the shells already started.
        if (!process->waitForStarted(STOP_LIMIT_MS))
            throw std::runtime_error("cannot start a busy process");
        _processes.push_back(std::move(process));
    }
}

BusyCores::~BusyCores()
{
    for (const auto& process : _processes) {
        // The shells hold nothing worth saving, so they are killed without being asked to end
        // first.
        process->kill();
        process->waitForFinished(STOP_LIMIT_MS);
    }
}

QList<qint64> BusyCores::pids() const
{
    QList<qint64> pids;
    for (const auto& process : _processes)
        pids.append(process->processId());
    return pids;
}
