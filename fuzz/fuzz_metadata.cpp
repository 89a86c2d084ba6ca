// Tag and stream-fact extraction over damaged files of the four scanned formats. The first input
// byte picks the format, the rest is the file. A record that comes back must still be one the
// store accepts.
#include "fuzz_support.h"
#include "library/media/scanner.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz_support::write_format_file(data, size);
    if (path.isEmpty())
        return 0;
    const std::optional<scanner::ScannedTrack> record = scanner::extract_metadata(path);
    if (!record)
        return 0;

    const auto field = [&record](const char* key) { return record->value(QLatin1String(key)); };
    if (field("filepath").toString() != path ||
        field("filetype").toString() != QFileInfo(path).suffix() ||
        field("filesize").toLongLong() != qint64(size - 1))
        __builtin_trap();
    // Artist, album and title fall back to placeholders and the file name; never empty.
    for (const char* key : {"artist", "album", "title"}) {
        if (field(key).toString().isEmpty())
            __builtin_trap();
    }
    if (record->contains(QStringLiteral("duration")) && !(field("duration").toDouble() > 0.0))
        __builtin_trap();
    for (const char* key : {"track_number", "disc_number"}) {
        if (record->contains(QLatin1String(key)) && field(key).toLongLong() == 0)
            __builtin_trap();
    }
    return 0;
}
