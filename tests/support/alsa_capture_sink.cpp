/*
 * Turns ALSA playback into files by giving the process a generated ALSA configuration, then reads
 * those files back as floats. The sink writes one PCM definition per output device, with the
 * capture files in its own folder, and hands the text to PrivateAlsaConfig, which puts the old
 * environment value back when destroyed. The environment belongs to the whole process, so
 * overlapping objects must end in reverse order of creation.
 */
#include "support/alsa_capture_sink.h"

#include <QFile>
#include <cstring>
#include <stdexcept>

namespace {

const char* const CONFIG_VARIABLE = "ALSA_CONFIG_PATH";

QString capture_pcm(const QString& name, const QString& capture_path)
{
    return QStringLiteral("pcm.%1 {\n"
                          "    type file\n"
                          "    slave.pcm { type null }\n"
                          "    file \"%2\"\n"
                          "    format \"raw\"\n"
                          "}\n")
        .arg(name, capture_path);
}

QString capture_path_in(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("capture.raw"));
}

QString second_capture_path_in(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("second.raw"));
}

} // namespace

PrivateAlsaConfig::PrivateAlsaConfig(const QString& text)
    : _previous(qgetenv(CONFIG_VARIABLE))
    , _had_previous(qEnvironmentVariableIsSet(CONFIG_VARIABLE))
{
    const QString config_path = _dir.filePath(QStringLiteral("asoundrc"));
    QFile config(config_path);
    // Throws before the environment is touched, so a failed construction changes nothing.
    if (!config.open(QIODevice::WriteOnly) || config.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write the ALSA test configuration");
    config.close();
    qputenv(CONFIG_VARIABLE, config_path.toUtf8());
}

PrivateAlsaConfig::~PrivateAlsaConfig()
{
    // Tells a variable that was unset from one set to an empty value.
    if (_had_previous)
        qputenv(CONFIG_VARIABLE, _previous);
    else
        qunsetenv(CONFIG_VARIABLE);
}

// The exclamation mark makes ALSA replace an existing default instead of merging with it.
AlsaCaptureSink::AlsaCaptureSink()
    : _config(capture_pcm(QStringLiteral("!default"), capture_path_in(_dir)) +
              capture_pcm(SECOND_DEVICE, second_capture_path_in(_dir)))
{}

QString AlsaCaptureSink::capture_path() const
{
    return capture_path_in(_dir);
}

QString AlsaCaptureSink::second_capture_path() const
{
    return second_capture_path_in(_dir);
}

std::vector<float> AlsaCaptureSink::samples() const
{
    return samples_of(capture_path());
}

std::vector<float> AlsaCaptureSink::second_samples() const
{
    return samples_of(second_capture_path());
}

std::vector<float> AlsaCaptureSink::samples_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The division drops an incomplete last sample: 10 bytes give 2 floats, and 8 bytes are
    // copied.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}
