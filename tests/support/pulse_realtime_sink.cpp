/*
 * Starts a pulseaudio process with a null sink and a Unix socket, writes an ALSA configuration
 * that sends the default PCM there, and points this process's environment at it. A failed start is
 * reported through `_ready`, which start_recording checks before it launches parec. The recorder
 * writes raw samples into the same temporary folder, from where recorded_samples reads them back.
 * The destructor ends both children and restores the environment.
 */
#include "support/pulse_realtime_sink.h"

#include "support/alsa_capture_sink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

const char* const CONFIG_VARIABLE = "ALSA_CONFIG_PATH";
const char* const LATENCY_VARIABLE = "PULSE_LATENCY_MSEC";
constexpr int START_WAIT_MS = 10000;
constexpr int STOP_WAIT_MS = 3000;
constexpr int POLL_MS = 20;
// Without it the recorder delivers in fragments of seconds.
constexpr int RECORD_LATENCY_MS = 20;

} // namespace

// The old values are read before the body overwrites them. The flags tell a variable that was
// empty from one that was unset, which qgetenv alone cannot.
PulseRealtimeSink::PulseRealtimeSink()
    : _previous_config(qgetenv(CONFIG_VARIABLE))
    , _had_previous_config(qEnvironmentVariableIsSet(CONFIG_VARIABLE))
    , _previous_latency(qgetenv(LATENCY_VARIABLE))
    , _had_previous_latency(qEnvironmentVariableIsSet(LATENCY_VARIABLE))
{
    // Everything the daemon keeps lives in the temporary folder; nothing touches a user's sound.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), _dir.path());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), _dir.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), _dir.filePath(QStringLiteral("state")));
    _daemon.setProcessEnvironment(environment);
    _recorder.setProcessEnvironment(environment);
    _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -n the default script is skipped, so the two modules given here are the whole setup,
    // and the negative idle time keeps the daemon alive while no client is connected.
    _daemon.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-level=error"),
         QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=%1 rate=%2").arg(SINK_NAME).arg(SAMPLE_RATE),
         QStringLiteral("-L"),
         QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1")
             .arg(_socket_path())});
    // The clock starts before the first wait, so starting the process and the appearance of its
    // socket share one limit of ten seconds.
    QElapsedTimer waited;
    waited.start();
    bool exited = !_daemon.waitForStarted(START_WAIT_MS);
    // Waiting for the process's end is what notices it; it is not expected to end.
    while (!exited && !QFileInfo::exists(_socket_path()) && waited.elapsed() < START_WAIT_MS)
        exited = _daemon.waitForFinished(POLL_MS);
    // The loop also ends on the time limit, so the socket is looked for once more.
    _ready = !exited && QFileInfo::exists(_socket_path());

    const QString server = QStringLiteral("unix:") + _socket_path();
    // The exclamation mark makes ALSA replace its own default entry instead of merging with it.
    const QString config = QStringLiteral("pcm.!default {\n"
                                          "    type pulse\n"
                                          "    server \"%1\"\n"
                                          "    device \"%2\"\n"
                                          "}\n"
                                          "ctl.!default {\n"
                                          "    type pulse\n"
                                          "    server \"%1\"\n"
                                          "}\n")
                               .arg(server, SINK_NAME);
    const QString config_path = _dir.filePath(QStringLiteral("asoundrc"));
    QFile file(config_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        _ready = false;
    file.close();
    // Set even when `_ready` is false, so the destructor can restore both variables without asking
    // how far the start came.
    qputenv(CONFIG_VARIABLE, config_path.toUtf8());
    qputenv(LATENCY_VARIABLE, QByteArray::number(LATENCY_MS));
}

PulseRealtimeSink::~PulseRealtimeSink()
{
    // The recorder is a client of the daemon, so it ends first.
    _stop(_recorder);
    _stop(_daemon);
    if (_had_previous_config)
        qputenv(CONFIG_VARIABLE, _previous_config);
    else
        qunsetenv(CONFIG_VARIABLE);
    if (_had_previous_latency)
        qputenv(LATENCY_VARIABLE, _previous_latency);
    else
        qunsetenv(LATENCY_VARIABLE);
}

bool PulseRealtimeSink::start_recording()
{
    if (!_ready)
        return false;
    // The output goes straight to the file and not through QProcess's buffers, and starting again
    // overwrites the earlier recording. The return value says that parec has started, not that
    // audio has arrived yet.
    _recorder.setStandardOutputFile(_recording_path());
    _recorder.start(QStringLiteral("parec"),
                    {QStringLiteral("--server=unix:") + _socket_path(),
                     QStringLiteral("--device=%1.monitor").arg(SINK_NAME),
                     QStringLiteral("--format=float32le"), QStringLiteral("--channels=2"),
                     QStringLiteral("--rate=%1").arg(SAMPLE_RATE), QStringLiteral("--raw"),
                     QStringLiteral("--latency-msec=%1").arg(RECORD_LATENCY_MS)});
    return _recorder.waitForStarted();
}

std::vector<float> PulseRealtimeSink::recorded_samples() const
{
    return AlsaCaptureSink::samples_of(_recording_path());
}

QString PulseRealtimeSink::_socket_path() const
{
    return _dir.filePath(QStringLiteral("native"));
}

QString PulseRealtimeSink::_recording_path() const
{
    return _dir.filePath(QStringLiteral("monitor.raw"));
}

// Asks politely first and kills after three seconds, so one stubborn process holds the destructor
// for about six seconds at most.
void PulseRealtimeSink::_stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(STOP_WAIT_MS)) {
        process.kill();
        process.waitForFinished(STOP_WAIT_MS);
    }
}
