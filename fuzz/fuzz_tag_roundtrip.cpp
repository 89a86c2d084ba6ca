// Tag writing on damaged files. Input: a format byte, one byte each choosing the artist and the
// title, then the file. A refusal (tag_writer::Error) is a fine answer; a write that succeeds
// must leave a file the scanner reads the same artist and title back from.
#include "fuzz_support.h"
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"

#include <QList>

namespace {

constexpr std::size_t HEADER_BYTES = 3;

// Letters from several scripts and one beyond the 16-bit range, so that every text encoding the
// formats offer is used; no white space at either end, which a tag reader might trim.
const QList<char32_t> LETTERS = {U'A',      U'z',      U'7',          U'-',
                                 U'\u00e9', U'\u00df', U'\u03a9',     U'\u0436',
                                 U'\u65e5', U'\u672c', U'\U0001f3b5', U'_'};

// A text of 1 to 256 letters that the selector byte decides.
QString value_for(std::uint8_t selector)
{
    QString text;
    for (int i = 0; i <= selector; ++i) {
        const char32_t letter = LETTERS.at((selector + i) % LETTERS.size());
        text += QString::fromUcs4(&letter, 1);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    const QString path = fuzz_support::write_scratch_file(QStringLiteral("tagged") +
                                                              fuzz_support::extension_for(data[0]),
                                                          data + HEADER_BYTES, size - HEADER_BYTES);
    const QString artist = value_for(data[1]);
    const QString title = value_for(data[2]);
    try {
        tag_writer::write_tags(
            path, {{QStringLiteral("artist"), artist}, {QStringLiteral("title"), title}});
    } catch (const tag_writer::Error&) {
        return 0;
    }
    const std::optional<scanner::ScannedTrack> record = scanner::extract_metadata(path);
    if (!record || record->value(QStringLiteral("artist")).toString() != artist ||
        record->value(QStringLiteral("title")).toString() != title)
        __builtin_trap();
    return 0;
}
