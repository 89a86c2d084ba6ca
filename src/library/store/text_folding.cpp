#include "library/store/text_folding.h"

#include <QChar>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace text_folding {

namespace {

constexpr char32_t BLOCK_SIZE = 256;
// Code points of the Basic Multilingual Plane go through the table; the rest, rare in names and
// titles, are folded each time they are met.
constexpr char32_t TABLE_END = 0x10000;
constexpr std::size_t BLOCK_COUNT = TABLE_END / BLOCK_SIZE;
constexpr unsigned char FIRST_NON_ASCII = 0x80;

unsigned char ascii_folded(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

bool is_ascii_space(unsigned char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The folded form of one code point, worked out through Qt's Unicode tables.
std::string fold_code_point(char32_t code_point)
{
    const QList<uint> decomposed =
        QString::fromUcs4(&code_point, 1).normalized(QString::NormalizationForm_KD).toUcs4();
    QString kept;
    for (const uint part : decomposed) {
        if (QChar::category(char32_t(part)) == QChar::Mark_NonSpacing)
            continue;
        const char32_t character = part;
        kept += QString::fromUcs4(&character, 1);
    }
    return kept.toCaseFolded().toStdString();
}

// The folded UTF-8 of every code point of one block; code point i of the block folds to the
// bytes from offsets[i] to offsets[i + 1].
struct Block {
    std::string bytes;
    std::array<std::uint32_t, BLOCK_SIZE + 1> offsets{};

    explicit Block(char32_t first)
    {
        for (char32_t i = 0; i < BLOCK_SIZE; ++i) {
            const char32_t code_point = first + i;
            // Surrogates never come out of the decoder; their entries stay empty.
            if (code_point < 0xD800 || code_point > 0xDFFF)
                bytes += fold_code_point(code_point);
            offsets[i + 1] = std::uint32_t(bytes.size());
        }
    }

    std::string_view of(char32_t code_point) const
    {
        const std::size_t i = code_point % BLOCK_SIZE;
        return std::string_view(bytes).substr(offsets[i], offsets[i + 1] - offsets[i]);
    }
};

// Blocks are built on first use, once, by whichever thread needs them first, and kept for the
// life of the process; readers find a built block without taking the lock.
const Block& block_of(char32_t code_point)
{
    static std::array<std::atomic<const Block*>, BLOCK_COUNT> built{};
    static std::array<std::unique_ptr<const Block>, BLOCK_COUNT> owned;
    static QMutex building;
    const std::size_t index = code_point / BLOCK_SIZE;
    if (const Block* block = built[index].load(std::memory_order_acquire))
        return *block;
    const QMutexLocker lock(&building);
    if (!owned[index]) {
        owned[index] = std::make_unique<const Block>(char32_t(index * BLOCK_SIZE));
        built[index].store(owned[index].get(), std::memory_order_release);
    }
    return *owned[index];
}

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The code point that starts at `pos`, which must not be ASCII. Overlong forms, surrogates and
// cut-off sequences are not valid; they count as their first byte alone.
Decoded decode(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (pos + length > text.size())
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80)
            return {};
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return {};
    return {code_point, length, true};
}

// The folded bytes of the non-ASCII character at `pos`, and its length in `length`. `scratch`
// holds the result when it is not in the table.
std::string_view fold_at(std::string_view text, std::size_t pos, std::size_t& length,
                         std::string& scratch)
{
    const Decoded decoded = decode(text, pos);
    length = decoded.length;
    if (!decoded.valid)
        return text.substr(pos, 1);
    if (decoded.code_point < TABLE_END)
        return block_of(decoded.code_point).of(decoded.code_point);
    scratch = fold_code_point(decoded.code_point);
    return scratch;
}

// The folded form of a text, byte by byte, as it is needed.
class FoldedBytes {
public:
    FoldedBytes(std::string_view text, std::size_t start)
        : _text(text)
        , _pos(start)
    {}

    // The next byte, or -1 at the end.
    int next()
    {
        while (_pending.empty()) {
            if (_pos >= _text.size())
                return -1;
            const auto byte = static_cast<unsigned char>(_text[_pos]);
            if (byte < FIRST_NON_ASCII) {
                ++_pos;
                return ascii_folded(byte);
            }
            std::size_t length = 0;
            _pending = fold_at(_text, _pos, length, _scratch);
            _pos += length;
        }
        const auto byte = static_cast<unsigned char>(_pending.front());
        _pending.remove_prefix(1);
        return byte;
    }

private:
    std::string_view _text;
    std::size_t _pos;
    std::string_view _pending;
    std::string _scratch;
};

} // namespace

void append_folded(std::string_view text, std::string& out)
{
    out.reserve(out.size() + text.size());
    std::string scratch;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < FIRST_NON_ASCII) {
            out.push_back(char(ascii_folded(byte)));
            ++pos;
            continue;
        }
        std::size_t length = 0;
        out.append(fold_at(text, pos, length, scratch));
        pos += length;
    }
}

std::string folded(std::string_view text)
{
    std::string out;
    append_folded(text, out);
    return out;
}

QString folded(const QString& text)
{
    return QString::fromStdString(folded(text.toStdString()));
}

int compare(std::string_view a, std::string_view b)
{
    if (a == b)
        return 0;
    // Folding goes character by character, so a prefix the two share byte for byte folds the
    // same in both: the comparison starts at the character where they first differ.
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t start =
        std::size_t(std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin());
    const auto continues_character = [](std::string_view text, std::size_t pos) {
        return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
    };
    while (start > 0 && (continues_character(a, start) || continues_character(b, start)))
        --start;
    // While both are ASCII the folded texts run in step, one byte each.
    for (; start < common; ++start) {
        const auto byte_a = static_cast<unsigned char>(a[start]);
        const auto byte_b = static_cast<unsigned char>(b[start]);
        if (byte_a >= FIRST_NON_ASCII || byte_b >= FIRST_NON_ASCII)
            break;
        const unsigned char folded_a = ascii_folded(byte_a);
        const unsigned char folded_b = ascii_folded(byte_b);
        if (folded_a != folded_b)
            return folded_a < folded_b ? -1 : 1;
    }
    FoldedBytes rest_a(a, start);
    FoldedBytes rest_b(b, start);
    for (;;) {
        const int byte_a = rest_a.next();
        const int byte_b = rest_b.next();
        if (byte_a != byte_b)
            return byte_a < byte_b ? -1 : 1;
        if (byte_a < 0)
            break;
    }
    return a.compare(b) < 0 ? -1 : 1;
}

bool is_blank(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < FIRST_NON_ASCII) {
            if (!is_ascii_space(byte))
                return false;
            ++pos;
            continue;
        }
        const Decoded decoded = decode(text, pos);
        if (!decoded.valid || !QChar::isSpace(decoded.code_point))
            return false;
        pos += decoded.length;
    }
    return true;
}

SearchWords::SearchWords(const QString& text)
{
    qsizetype start = 0;
    const auto add_word = [&](qsizetype end) {
        if (end > start) {
            std::string word = folded(text.mid(start, end - start).toStdString());
            if (!word.empty() && std::find(_words.begin(), _words.end(), word) == _words.end())
                _words.push_back(std::move(word));
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            add_word(i);
            start = i + 1;
        }
    }
    add_word(text.size());
}

bool SearchWords::matches(std::span<const std::optional<std::string_view>> fields)
{
    fields = fields.first(std::min(fields.size(), MAX_FIELDS));
    if (_folded.size() < fields.size())
        _folded.resize(fields.size());
    std::array<bool, MAX_FIELDS> ready{};
    for (const std::string& word : _words) {
        bool found = false;
        for (std::size_t i = 0; i < fields.size() && !found; ++i) {
            if (!fields[i])
                continue;
            if (!ready[i]) {
                _folded[i].clear();
                append_folded(*fields[i], _folded[i]);
                ready[i] = true;
            }
            found = _folded[i].find(word) != std::string::npos;
        }
        if (!found)
            return false;
    }
    return true;
}

} // namespace text_folding
