// File names from tag values and tag values from file names: sanitising, pattern building,
// renaming with collision numbering, and parsing a name against a pattern.
#include "core/path_utils.h"
#include "library/media/tag_writer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace tag_writer {

namespace {

const QChar INVALID_REPLACEMENT = QLatin1Char('_');

// One piece of a pattern: literal text or the name of a {token}, with the width its number is
// padded to with zeros ({track_number:02}; 0 pads nothing).
struct PatternPiece {
    bool is_token = false;
    QString text;
    int zero_pad_width = 0;
};

// A token is "{", one or more word characters of any script, optionally ":0" and a width of 1 to
// 9, then "}"; all else is literal.
QList<PatternPiece> split_pattern(const QString& pattern)
{
    static const QRegularExpression token(QStringLiteral("\\{(\\w+)(?::0([1-9]))?\\}"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QList<PatternPiece> pieces;
    qsizetype literal_start = 0;
    auto matches = token.globalMatch(pattern);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() > literal_start)
            pieces.append(
                {false, pattern.mid(literal_start, match.capturedStart() - literal_start)});
        pieces.append({true, match.captured(1), match.captured(2).toInt()});
        literal_start = match.capturedEnd();
    }
    if (literal_start < pattern.size())
        pieces.append({false, pattern.mid(literal_start)});
    return pieces;
}

// The folder, the stem and the file's current extension.
QString target_path(const QString& filepath, const QString& stem)
{
    const QString extension = path_utils::split_extension(path_utils::file_name(filepath)).second;
    return path_utils::join(path_utils::folder_of(filepath), stem + extension);
}

bool same_path(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    return QString::compare(QDir::toNativeSeparators(a), QDir::toNativeSeparators(b),
                            Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

// A whole number is padded with zeros to the token's width; any other text is left as it is.
QString token_text(const PatternPiece& piece, const QVariant& value)
{
    const QString text = value_text(value);
    if (piece.zero_pad_width <= 0 || text.isEmpty())
        return text;
    bool is_number = false;
    text.toULongLong(&is_number);
    return is_number ? text.rightJustified(piece.zero_pad_width, QLatin1Char('0')) : text;
}

QString numbered_target(const QString& filepath, const QString& stem, int counter)
{
    return target_path(filepath, QStringLiteral("%1 (%2)").arg(stem).arg(counter));
}

} // namespace

QString sanitize_filename(const QString& text)
{
    QString name = text;
    for (const QChar c : INVALID_CHARS)
        name.replace(c, INVALID_REPLACEMENT);
    name = name.trimmed();
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1) == QLatin1Char('.'))
        --end;
    name.truncate(end);
    return name;
}

QString build_name_from_pattern(const QString& pattern, const QVariantMap& values)
{
    QString name;
    for (const PatternPiece& piece : split_pattern(pattern))
        name += piece.is_token ? token_text(piece, values.value(piece.text)) : piece.text;
    return sanitize_filename(name);
}

QString rename_file_from_pattern(const QString& filepath, const QString& pattern,
                                 const QVariantMap& values, const BeforeMove& before_move)
{
    const QString stem = build_name_from_pattern(pattern, values);
    if (stem.isEmpty())
        throw Error(EMPTY_FILENAME_MESSAGE.toStdString());
    QString target = target_path(filepath, stem);
    if (same_path(target, filepath))
        return filepath;

    int counter = 1;
    for (;;) {
        while (path_utils::entry_exists(target))
            target = numbered_target(filepath, stem, counter++);
        if (before_move)
            before_move(target);
        const std::optional<QString> refused = path_utils::rename_no_replace(filepath, target);
        if (!refused)
            return target;
        // Another entry may have appeared at the target since the check: number on.
        if (!path_utils::entry_exists(target))
            throw Error(QStringLiteral("%1: %2").arg(*refused, filepath).toStdString());
    }
}

QString preview_rename(const QString& filepath, const QString& pattern, const QVariantMap& values)
{
    const QString stem = build_name_from_pattern(pattern, values);
    return target_path(filepath, stem.isEmpty() ? EMPTY_STEM_PREVIEW : stem);
}

std::optional<QMap<QString, QString>> parse_filename_to_tags(const QString& filename,
                                                             const QString& pattern)
{
    // Groups are numbered rather than named, so that any token name works; a token named
    // again refers back to its first group and must match the same text.
    QString expression;
    QHash<QString, int> group_of;
    QList<std::pair<QString, int>> tokens;
    for (const PatternPiece& piece : split_pattern(pattern)) {
        if (!piece.is_token) {
            expression += QRegularExpression::escape(piece.text);
        } else if (const auto known = group_of.constFind(piece.text); known != group_of.cend()) {
            expression += QStringLiteral("\\g{%1}").arg(*known);
        } else {
            const int group = static_cast<int>(group_of.size()) + 1;
            group_of.insert(piece.text, group);
            tokens.append({piece.text, group});
            expression += QStringLiteral("(.+?)");
        }
    }
    const QRegularExpression matcher(QRegularExpression::anchoredPattern(expression),
                                     QRegularExpression::DotMatchesEverythingOption);
    const QString stem = path_utils::split_extension(filename).first;
    const QRegularExpressionMatch match = matcher.match(stem);
    if (!match.hasMatch())
        return std::nullopt;
    QMap<QString, QString> tags;
    for (const auto& [name, group] : tokens)
        tags.insert(name, match.captured(group).trimmed());
    return tags;
}

} // namespace tag_writer
