// What the fuzz targets share: one scratch folder per process, the file an input becomes, the
// format a selector byte picks, and the Qt application object some classes need.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace fuzz_support {

// The extensions of the formats the library scans, in the order a selector byte picks them.
inline const QStringList FORMAT_EXTENSIONS = {QStringLiteral(".mp3"), QStringLiteral(".flac"),
                                              QStringLiteral(".m4a"), QStringLiteral(".wav")};

inline QString extension_for(std::uint8_t selector)
{
    return FORMAT_EXTENSIONS.at(selector % FORMAT_EXTENSIONS.size());
}

// A fresh folder per process rather than per input: creating one for every run would cost more
// than most runs.
inline const QTemporaryDir& scratch_dir()
{
    static const QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir;
}

// Replaces the scratch file `name` with the bytes and gives its path.
inline QString write_scratch_file(const QString& name, const std::uint8_t* data, std::size_t size)
{
    const QString path = scratch_dir().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    const auto length = static_cast<qint64>(size);
    if (file.write(reinterpret_cast<const char*>(data), length) != length)
        std::abort();
    return path;
}

// The input's first byte picks the format; the rest becomes a file with that format's extension.
// Gives an empty path for an empty input.
inline QString write_format_file(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return QString();
    return write_scratch_file(QStringLiteral("input") + extension_for(data[0]), data + 1, size - 1);
}

// QThread and queued signals need an application object; never a QApplication, which would want
// a display.
inline void start_core_application(int* argc, char*** argv)
{
    static auto app = std::make_unique<QCoreApplication>(*argc, *argv);
}

} // namespace fuzz_support
