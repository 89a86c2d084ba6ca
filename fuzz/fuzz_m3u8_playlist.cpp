// Playlist files as they come from anywhere: whatever the bytes, reading gives clean absolute
// paths, and writing what was read then reading it back gives the same paths and names (a name
// with a line break comes back with spaces instead, and blanks around a name may go).
#include "library/media/m3u8_playlist.h"

#include <QDir>
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

namespace {

const QString PLAYLIST_PATH = QStringLiteral("/music/lists/fuzz.m3u8");

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QString one_line(const QString& text)
{
    static const QRegularExpression line_breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    QString flat = text;
    return flat.replace(line_breaks, QStringLiteral(" ")).trimmed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<m3u8_playlist::Entry> entries = m3u8_playlist::read(bytes, PLAYLIST_PATH);
    for (const m3u8_playlist::Entry& entry : entries) {
        expect(QDir::isAbsolutePath(entry.path));
        expect(QDir::cleanPath(entry.path) == entry.path);
    }

    const m3u8_playlist::Written written = m3u8_playlist::write(entries, PLAYLIST_PATH);
    const QList<m3u8_playlist::Entry> again = m3u8_playlist::read(written.text, PLAYLIST_PATH);
    QList<m3u8_playlist::Entry> kept;
    for (const m3u8_playlist::Entry& entry : entries)
        if (!written.skipped.contains(entry.path))
            kept.append(entry);
    expect(again.size() == kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        expect(again[i].path == kept[i].path);
        expect(one_line(m3u8_playlist::shown_name(again[i])) ==
               one_line(m3u8_playlist::shown_name(kept[i])));
    }
    return 0;
}
