// Makes this process's audio output go nowhere: ALSA's default device becomes a `file` sink over
// the `null` device that writes to /dev/null, so benchmarks run the real PortAudio output path
// without a sound card and without noise.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace bench_audio {

// Writes the ALSA configuration into `folder` and points ALSA_CONFIG_PATH at it. Call it before
// PortAudio is first initialised.
inline void route_output_to_null(const QString& folder)
{
    QFile config(QDir(folder).filePath(QStringLiteral("asoundrc")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("pcm.!default {\n    type file\n    slave.pcm { type null }\n"
                     "    file \"/dev/null\"\n    format \"raw\"\n}\n") < 0) {
        std::fprintf(stderr, "cannot write the ALSA configuration\n");
        std::exit(1);
    }
    config.close();
    qputenv("ALSA_CONFIG_PATH", config.fileName().toUtf8());
}

// A window benchmark's process as the program's own run: the offscreen platform unless
// QT_QPA_PLATFORM says otherwise, its data folder in `folder` and its audio to nowhere.
inline void prepare_window_run(const QString& folder)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LOCALAPPDATA", folder.toUtf8());
    route_output_to_null(folder);
}

} // namespace bench_audio
