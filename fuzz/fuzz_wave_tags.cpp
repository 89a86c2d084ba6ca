// The tag reader of WAV files (ID3v2 chunk, then INFO chunk), which the scanner and the tag editor
// share: whenever the scanner recognises the file, its record must agree on every text field.
#include "fuzz_support.h"
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"

namespace {

// Library field -> the value the scanner's record holds when the tag has no text for it.
const QList<std::pair<QString, QString>> TEXT_FIELDS = {
    {QStringLiteral("artist"), scanner::UNKNOWN_ARTIST},
    {QStringLiteral("album"), scanner::UNKNOWN_ALBUM},
    {QStringLiteral("genre"), QString()},
    {QStringLiteral("year"), QString()}};

void check_agrees_with_scanner(const QString& path, const QMap<QString, QString>& tags)
{
    const std::optional<scanner::ScannedTrack> record = scanner::extract_metadata(path);
    if (!record)
        return;
    for (const auto& [field, fallback] : TEXT_FIELDS) {
        const QString tag = tags.value(field);
        if (record->value(field).toString() != (tag.isEmpty() ? fallback : tag))
            __builtin_trap();
    }
    const QString title = tags.value(QStringLiteral("title"));
    if (!title.isEmpty() && record->value(QStringLiteral("title")).toString() != title)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz_support::write_scratch_file(QStringLiteral("input.wav"), data, size);
    const QMap<QString, QString> tags = tag_writer::read_wave_tags(path);
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (!tag_writer::LIBRARY_FIELDS.contains(it.key()))
            __builtin_trap();
    }
    check_agrees_with_scanner(path, tags);
    return 0;
}
