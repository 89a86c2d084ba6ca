// The bulk editor's operations on one library track at a time, without any widget: set fields,
// find and replace in a field, number tracks, take tags from the file name, and rename the file
// from its tags. Every change goes to the file first and then to the store, so that a file that
// refuses the write never has its new values stored. Each operation reports a failure by
// throwing (tag_writer::Error for the file, the store's errors for the store).
#pragma once

#include "core/track_details.h"
#include "library/media/bulk_undo.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace track_edits {

// The seven editable fields in the editor's order of rows, buttons and preview columns.
inline const QStringList FIELDS = {QStringLiteral("artist"),      QStringLiteral("album"),
                                   QStringLiteral("title"),       QStringLiteral("track_number"),
                                   QStringLiteral("disc_number"), QStringLiteral("year"),
                                   QStringLiteral("genre")};

// The track's value for each of the seven fields: texts become "" when null; track and disc
// numbers keep their number (0 included) and become "" only when null.
QVariantMap tag_values(const TrackDetails& track);

// The editor's whole-number rule: absent or "" gives absent; a text is cut at its first "/",
// trimmed and read as a whole number (0 stays 0); anything unreadable gives absent.
std::optional<qint64> parse_int(const QVariant& value);

// The value a field stores for the text typed or parsed for it: track and disc numbers under
// the whole-number rule (null when the text does not read as one), other fields the text.
QVariant field_value(const QString& field, const QString& text);

// Find & Replace as the user set it up.
struct FindReplace {
    QString find = {};
    QString replace = {};
    bool case_sensitive = false;
    // `find` is a regular expression (letter case ignored unless case_sensitive) and "\1" … in
    // `replace` refer to its groups; otherwise both are literal.
    bool use_regex = false;
};

// Find & Replace compiled once, for every track of an operation.
class TextReplacer {
public:
    explicit TextReplacer(FindReplace rule);

    // Throws std::invalid_argument with the expression's error for an invalid expression.
    QString apply(const QString& text) const;

private:
    FindReplace _rule;
    QRegularExpression _expression;
};

// Find & Replace on one text; see TextReplacer.
QString replace_text(const QString& text, const FindReplace& rule);

// Every operation below that is given a journal records in it what it changed, once the file has
// been changed, so that the change can be taken back (bulk_undo::restore).

// Writes the fields (field -> text, or whole number or null for the number fields) into the
// track's file, then stores them. Empty values leave the file's tag as it was but are stored.
void apply_fields(const TrackDetails& track, const QVariantMap& fields,
                  bulk_undo::Journal* journal = nullptr);

// Find & Replace on one field of the track; a field whose text does not change is not written.
void find_replace(const TrackDetails& track, const QString& field, const TextReplacer& replacer,
                  bulk_undo::Journal* journal = nullptr);

// How Auto-Number counts.
struct AutoNumber {
    int start_at = 1;
    // The number is padded with zeros to this many digits; 0 pads nothing.
    int pad_digits = 0;
};
// The track number text for the track at `index` (from 0) of the run.
QString auto_number_text(const AutoNumber& numbering, int index);
// The new number text with the total of the file's current track number text kept
// ("01" over "1/6" gives "01/06", the total padded like the number); the number text alone when
// the current text has no total.
QString with_total(const QString& number_text, const QString& current_text,
                   const AutoNumber& numbering);
// Writes the text as the track's number into its file, keeping a total the file's number has,
// and its whole number into the store.
void set_track_number(const TrackDetails& track, const QString& number_text,
                      const AutoNumber& numbering, bulk_undo::Journal* journal = nullptr);

// Token -> trimmed text that a file name gives under `pattern`; absent when the name does not
// fit the pattern or the pattern holds no token.
std::optional<QMap<QString, QString>> parse_filename(const QString& filename,
                                                     const QString& pattern);
// The fields to write from a parse: each of the seven fields with a non-empty text, number
// fields under the whole-number rule.
QVariantMap fields_of_parse(const QMap<QString, QString>& parsed);

// Renames the track's file to the name `pattern` builds from its tags and stores the new path.
// When the store refuses it the file is renamed back, so the track keeps its file. Gives the
// new path (the old one when the name would not change).
QString rename_from_tags(const TrackDetails& track, const QString& pattern,
                         bulk_undo::Journal* journal = nullptr);

} // namespace track_edits
