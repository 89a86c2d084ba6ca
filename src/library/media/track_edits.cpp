/*
 * Carries out bulk edits on one track and turns typed or parsed text into the values to write.
 * Field edits meet in write_file_then_store: apply_fields hands it the same values for file and
 * store, set_track_number different ones. A rename takes its own route, through a recorded move
 * that is finished once the store has the new path, or forgotten when the file stays at or returns
 * to the old one.
 */
#include "library/media/track_edits.h"

#include "core/path_utils.h"
#include "library/media/tag_writer.h"
#include "library/store/database.h"

#include <QFile>
#include <stdexcept>
#include <utility>

namespace track_edits {

namespace {

const QString FIELD_ARTIST = QStringLiteral("artist");
const QString FIELD_ALBUM = QStringLiteral("album");
const QString FIELD_TITLE = QStringLiteral("title");
const QString FIELD_YEAR = QStringLiteral("year");
const QString FIELD_GENRE = QStringLiteral("genre");
const QString FIELD_TRACK_NUMBER = QStringLiteral("track_number");
const QString FIELD_DISC_NUMBER = QStringLiteral("disc_number");

QString optional_text(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

QVariant optional_number(const std::optional<qint64>& value)
{
    // A missing number becomes a text variant, so 0 and "no number" stay distinct: 0 reads as "0",
    // a missing one as "".
    return value ? QVariant(*value) : QVariant(QString());
}

bool is_number_field(const QString& field)
{
    return field == FIELD_TRACK_NUMBER || field == FIELD_DISC_NUMBER;
}

QVariant number_value(const QVariant& text)
{
    // "2/12" gives 2; "abc" gives an invalid QVariant, not 0.
    const std::optional<qint64> number = parse_int(text);
    return number ? QVariant(*number) : QVariant();
}

// The file first: a file that refuses the write leaves the store as it was. A file that took
// the write is recorded even when the store then fails, so that taking the run back restores it.
void write_file_then_store(const TrackDetails& track, const QVariantMap& file_fields,
                           const QVariantMap& store_fields, bulk_undo::Journal* journal)
{
    // The journal entry has to cover both maps, so a field that only the store receives is added
    // to the file's fields, each name once.
    QStringList fields = file_fields.keys();
    for (const QString& field : store_fields.keys()) {
        if (!fields.contains(field))
            fields.append(field);
    }
    // The texts to take back are read in the same opening of the file as the write.
    QMap<QString, QStringList> previous;
    // When this throws, neither the journal nor the store has been touched. Without a journal the
    // old texts are not asked for.
    tag_writer::write_tags(track.filepath, file_fields,
                           {.previous = journal ? &previous : nullptr, .previous_fields = fields});
    if (journal)
        journal->add(bulk_undo::before_tag_edit(track, fields, previous));
    database::update_track_fields(track.id, store_fields);
}

// The total of a "number/total" text, or an empty text.
QString total_of(const QString& number_text)
{
    // "3/12" gives "12"; "3/" gives an empty text, just as "3" does, so callers need only one test
    // for "no total".
    const qsizetype slash = number_text.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : number_text.mid(slash + 1).trimmed();
}

} // namespace

QVariantMap tag_values(const TrackDetails& track)
{
    return {{FIELD_ARTIST, optional_text(track.artist)},
            {FIELD_ALBUM, optional_text(track.album)},
            {FIELD_TITLE, optional_text(track.title)},
            {FIELD_TRACK_NUMBER, optional_number(track.track_number)},
            {FIELD_DISC_NUMBER, optional_number(track.disc_number)},
            {FIELD_YEAR, optional_text(track.year)},
            {FIELD_GENRE, optional_text(track.genre)}};
}

std::optional<qint64> parse_int(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() != QMetaType::QString) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // " 3 /12" is cut to " 3 " and read as 3. "/12" leaves nothing before the slash, and "1.5" or
    // a number too large for qint64 fails the conversion, so all of these come out absent.
    const qint64 number = text.section(QLatin1Char('/'), 0, 0).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QVariant field_value(const QString& field, const QString& text)
{
    return is_number_field(field) ? number_value(text) : QVariant(text);
}

TextReplacer::TextReplacer(FindReplace rule)
    : _rule(std::move(rule))
{
    // A literal rule leaves _expression unset; apply() returns before looking at it.
    if (!_rule.use_regex)
        return;
    // With Unicode properties on, \w and \d also match letters and digits outside ASCII, such as
    // "é" in a title.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!_rule.case_sensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    _expression = QRegularExpression(_rule.find, options);
}

QString TextReplacer::apply(const QString& text) const
{
    QString result = text;
    if (!_rule.use_regex)
        return result.replace(_rule.find, _rule.replace,
                              _rule.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    // The constructor accepts a broken pattern silently, so the error first appears here, when a
    // text is processed.
    if (!_expression.isValid())
        throw std::invalid_argument(QStringLiteral("%1 at position %2")
                                        .arg(_expression.errorString())
                                        .arg(_expression.patternErrorOffset())
                                        .toStdString());
    return result.replace(_expression, _rule.replace);
}

QString replace_text(const QString& text, const FindReplace& rule)
{
    return TextReplacer(rule).apply(text);
}

void apply_fields(const TrackDetails& track, const QVariantMap& fields, bulk_undo::Journal* journal)
{
    write_file_then_store(track, fields, fields, journal);
}

void find_replace(const TrackDetails& track, const QString& field, const TextReplacer& replacer,
                  bulk_undo::Journal* journal)
{
    // The text searched comes from the track details passed in, not from a fresh read of the file.
    // A number field is searched as its digits, so track 7 is the text "7".
    const QString current = tag_values(track).value(field).toString();
    const QString replaced = replacer.apply(current);
    if (replaced == current)
        return;
    apply_fields(track, {{field, replaced}}, journal);
}

QString auto_number_text(const AutoNumber& numbering, int index)
{
    // With start_at 1 and pad_digits 2, index 4 gives "05". Padding never shortens: number 100
    // stays "100".
    const QString text = QString::number(numbering.start_at + index);
    return numbering.pad_digits > 0 ? text.rightJustified(numbering.pad_digits, QLatin1Char('0'))
                                    : text;
}

QString with_total(const QString& number_text, const QString& current_text,
                   const AutoNumber& numbering)
{
    const QString total = total_of(current_text);
    if (total.isEmpty())
        return number_text;
    bool is_number = false;
    // Only the success flag matters here. A total that is not a plain number is kept unpadded:
    // "04" over "3/A" gives "04/A".
    total.toULongLong(&is_number);
    const QString total_text = is_number && numbering.pad_digits > 0
                                   ? total.rightJustified(numbering.pad_digits, QLatin1Char('0'))
                                   : total;
    return number_text + QLatin1Char('/') + total_text;
}

void set_track_number(const TrackDetails& track, const QString& number_text,
                      const AutoNumber& numbering, bulk_undo::Journal* journal)
{
    // The total has to be read from the file, since the track details hold only a whole number.
    // With padding 2, "07" over "3/12" writes "07/12" to the file and 7 to the store.
    const QStringList current = tag_writer::read_field_texts(track.filepath, {FIELD_TRACK_NUMBER})
                                    .value(FIELD_TRACK_NUMBER);
    const QString file_text =
        with_total(number_text, current.isEmpty() ? QString() : current.constFirst(), numbering);
    // The file keeps the text as typed ("01"); the store keeps the number.
    write_file_then_store(track, {{FIELD_TRACK_NUMBER, file_text}},
                          {{FIELD_TRACK_NUMBER, number_value(number_text)}}, journal);
}

std::optional<QMap<QString, QString>> parse_filename(const QString& filename,
                                                     const QString& pattern)
{
    auto parsed = tag_writer::parse_filename_to_tags(filename, pattern);
    if (!parsed || parsed->isEmpty())
        return std::nullopt;
    return parsed;
}

QVariantMap fields_of_parse(const QMap<QString, QString>& parsed)
{
    QVariantMap fields;
    // Walking FIELDS drops tokens that are not editable fields. An empty text is left out so it
    // can't overwrite a stored value, but a number text that does not parse, such as "A1" for
    // track_number, is still inserted, as null.
    for (const QString& field : FIELDS) {
        const QString text = parsed.value(field);
        if (!text.isEmpty())
            fields.insert(field, field_value(field, text));
    }
    return fields;
}

QString rename_from_tags(const TrackDetails& track, const QString& pattern,
                         bulk_undo::Journal* journal)
{
    // Tells the handler below whether this call got as far as recording a move. It is set after
    // record_file_move returns, so a failure inside that call leaves it false and nothing is
    // forgotten.
    bool recorded = false;
    const auto record = [&track, &recorded](const QString& target) {
        database::record_file_move(track.id, track.filepath, target);
        recorded = true;
    };
    QString new_path;
    try {
        new_path = tag_writer::rename_file_from_pattern(track.filepath, pattern, tag_values(track),
                                                        record);
    } catch (...) {
        if (recorded)
            database::forget_file_move(track.id);
        throw;
    }
    // An unchanged path leaves nothing to finish in the store or to journal.
    if (new_path == track.filepath)
        return new_path;
    try {
        database::finish_file_move(track.id, new_path, path_utils::file_name(new_path));
    } catch (...) {
        // The store still names the old path: put the file back there so that the track keeps
        // its file (and its plays, favourite and playlists) rather than turning up missing. Should
        // the move back fail, the recorded move lets the next start store the new path.
        if (!path_utils::rename_no_replace(new_path, track.filepath))
            database::forget_file_move(track.id);
        throw;
    }
    // Reached only once file and store agree on the new path; a rename that was put back must not
    // appear in the journal.
    if (journal)
        journal->add(bulk_undo::rename(track, new_path));
    return new_path;
}

} // namespace track_edits
