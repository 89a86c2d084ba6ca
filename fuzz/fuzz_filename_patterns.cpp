// File names from patterns and patterns matched against file names. The input is UTF-8 lines:
// a pattern, a file name, then one value for each distinct {token} of the pattern in order.
// Whatever the input, a built name is a valid one and a parsed name gives trimmed values for
// exactly the pattern's tokens. When the name cannot be read two ways (letter-and-digit values,
// tokens kept apart by literals without letters or digits), parsing a built name gives back
// the values it was built from.
#include "library/media/tag_writer.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

constexpr qsizetype MAX_PATTERN_CHARS = 64;
// The longest name most file systems take.
constexpr qsizetype MAX_FILENAME_CHARS = 255;

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Piece {
    bool is_token = false;
    QString text;
};

// The pattern as the renamer reads it: a token is "{", word characters of any script, "}".
QList<Piece> pieces_of(const QString& pattern)
{
    static const QRegularExpression token(QStringLiteral("\\{(\\w+)\\}"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QList<Piece> pieces;
    qsizetype literal_start = 0;
    for (const QRegularExpressionMatch& match : token.globalMatch(pattern)) {
        if (match.capturedStart() > literal_start)
            pieces.append(
                {false, pattern.mid(literal_start, match.capturedStart() - literal_start)});
        pieces.append({true, match.captured(1)});
        literal_start = match.capturedEnd();
    }
    if (literal_start < pattern.size())
        pieces.append({false, pattern.mid(literal_start)});
    return pieces;
}

bool only_letters_and_digits(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool has_letter_or_digit(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

void check_built_name(const QString& name)
{
    for (const QChar c : tag_writer::INVALID_CHARS)
        expect(!name.contains(c));
    expect(!name.endsWith(QLatin1Char('.')));
    expect(name.isEmpty() || !name.front().isSpace());
}

void check_parsed_name(const QString& filename, const QString& pattern, const QSet<QString>& tokens)
{
    const auto tags = tag_writer::parse_filename_to_tags(filename, pattern);
    if (!tags)
        return;
    expect(QSet<QString>(tags->keyBegin(), tags->keyEnd()) == tokens);
    for (const QString& value : *tags)
        expect(value == value.trimmed());
}

// The name the pieces spell with the values, when parsing it back is unambiguous.
std::optional<QString> unambiguous_name(const QList<Piece>& pieces, const QVariantMap& values)
{
    QString name;
    bool after_token = false;
    for (const Piece& piece : pieces) {
        if (piece.is_token) {
            const QString value = values.value(piece.text).toString();
            if (after_token || value.isEmpty() || !only_letters_and_digits(value))
                return std::nullopt;
            name += value;
        } else {
            if (has_letter_or_digit(piece.text))
                return std::nullopt;
            name += piece.text;
        }
        after_token = piece.is_token;
    }
    // Sanitising must leave it as it is, or the literals would no longer match.
    if (name.isEmpty() || tag_writer::sanitize_filename(name) != name)
        return std::nullopt;
    return name;
}

void check_round_trip(const QString& pattern, const QList<Piece>& pieces, const QVariantMap& values)
{
    const std::optional<QString> name = unambiguous_name(pieces, values);
    if (!name)
        return;
    expect(tag_writer::build_name_from_pattern(pattern, values) == *name);
    QMap<QString, QString> expected;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        expected.insert(it.key(), it.value().toString());
    expect(tag_writer::parse_filename_to_tags(*name + QStringLiteral(".mp3"), pattern) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
            .split(QLatin1Char('\n'));
    const QString pattern = lines.value(0).left(MAX_PATTERN_CHARS);
    const QString filename = lines.value(1).left(MAX_FILENAME_CHARS);

    const QList<Piece> pieces = pieces_of(pattern);
    QSet<QString> tokens;
    QVariantMap values;
    for (const Piece& piece : pieces) {
        if (piece.is_token && !tokens.contains(piece.text)) {
            tokens.insert(piece.text);
            values.insert(piece.text, lines.value(2 + values.size()));
        }
    }

    check_built_name(tag_writer::build_name_from_pattern(pattern, values));
    check_parsed_name(filename, pattern, tokens);
    check_round_trip(pattern, pieces, values);
    return 0;
}
