// Writes library fields back into audio files, reads the ID3v2 chunk of WAV files, and turns
// tag values into file names and file names into tag values. It knows nothing of the store:
// track_edits calls it and then stores the same values itself.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace TagLib::ID3v2 {
class Tag;
}
namespace TagLib::RIFF::WAV {
class File;
}
namespace TagLib {
class PropertyMap;
}

namespace tag_writer {

// A failure to write tags or rename a file; what() is the message for the user (UTF-8).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The seven library fields, in the order the editor offers them.
inline const QStringList LIBRARY_FIELDS = {
    QStringLiteral("artist"),     QStringLiteral("album"), QStringLiteral("title"),
    QStringLiteral("genre"),      QStringLiteral("year"),  QStringLiteral("track_number"),
    QStringLiteral("disc_number")};

// Library field -> normalised tag key (TagLib's property-map key, in lower case).
inline const QList<std::pair<QString, QString>> EASY_KEY_MAP = {
    {QStringLiteral("artist"), QStringLiteral("artist")},
    {QStringLiteral("album"), QStringLiteral("album")},
    {QStringLiteral("title"), QStringLiteral("title")},
    {QStringLiteral("genre"), QStringLiteral("genre")},
    {QStringLiteral("year"), QStringLiteral("date")},
    {QStringLiteral("track_number"), QStringLiteral("tracknumber")},
    {QStringLiteral("disc_number"), QStringLiteral("discnumber")}};

// Library field -> ID3v2 frame of a WAV file's tag, in reading order.
inline const QList<std::pair<QString, QByteArray>> WAVE_FRAME_MAP = {
    {QStringLiteral("title"), QByteArrayLiteral("TIT2")},
    {QStringLiteral("artist"), QByteArrayLiteral("TPE1")},
    {QStringLiteral("album"), QByteArrayLiteral("TALB")},
    {QStringLiteral("genre"), QByteArrayLiteral("TCON")},
    {QStringLiteral("track_number"), QByteArrayLiteral("TRCK")},
    {QStringLiteral("disc_number"), QByteArrayLiteral("TPOS")},
    {QStringLiteral("year"), QByteArrayLiteral("TDRC")}};

// Characters that may not appear in a file name.
inline const QString INVALID_CHARS = QStringLiteral("<>:\"/\\|?*");

inline const QString EMPTY_FILENAME_MESSAGE = QStringLiteral("Pattern produced an empty filename");
inline const QString EMPTY_STEM_PREVIEW = QStringLiteral("(empty)");

// The text a value stands for: a whole number as its decimal digits, "" when absent. Values
// whose text is empty count as empty throughout this unit.
QString value_text(const QVariant& value);

struct WriteOptions {
    // An empty value removes the field from the tag instead of leaving it as it was: how an
    // earlier state is put back where the field had no tag at all.
    bool empty_clears = false;
    // When given, receives what read_field_texts would have given for `previous_fields` just
    // before the write, read from the same opening of the file.
    QMap<QString, QStringList>* previous = nullptr;
    QStringList previous_fields = {};
};

// Writes every non-empty value of `fields` (library field -> text, whole number, or a list of
// texts for a field that holds several) into the file's tag, replacing what that field held;
// empty values leave the file's tag as it was. The file is replaced as a whole or not at all.
// Throws Error.
void write_tags(const QString& filepath, const QVariantMap& fields,
                const WriteOptions& options = {});

// Library field -> every text the file's tag holds for it, for those of `fields` it holds; the
// texts as stored, so that writing them back (with WriteOptions::empty_clears for the fields
// missing here) restores the fields. Throws Error for a file that cannot be read.
QMap<QString, QStringList> read_field_texts(const QString& filepath, const QStringList& fields);
// The same from a file already opened: a WAV file's ID3v2 frames, or another format's
// properties.
QMap<QString, QStringList> wave_field_texts(TagLib::RIFF::WAV::File& file,
                                            const QStringList& fields);
QMap<QString, QStringList> property_field_texts(const TagLib::PropertyMap& properties,
                                                const QStringList& fields);

// Library field -> first text of the frame, for the frames present in a WAV file's ID3v2 chunk;
// empty when the file cannot be opened or carries no tag.
QMap<QString, QString> read_wave_tags(const QString& filepath);
// The same, from a tag already opened.
QMap<QString, QString> wave_tags_of(const TagLib::ID3v2::Tag& tag);

// Replaces the characters of INVALID_CHARS by "_", trims white space, then drops trailing dots.
QString sanitize_filename(const QString& text);
// Substitutes each {token} by the text of its value (nothing when missing or empty), then
// sanitizes the result. Gives the new file name without extension. A token written
// {name:0N} (N from 1 to 9) pads a whole number with zeros to N digits ({track_number:02}).
QString build_name_from_pattern(const QString& pattern, const QVariantMap& values);
// Renames the file within its folder to the name the pattern builds, keeping its extension and
// numbering " (1)", " (2)" … on collision. Gives the new full path (the old one when it would
// not change). Throws Error. `before_move`, when given, is called with each path the file is
// about to move to, just before the move is tried; a move refused after it is followed by
// another call with the next numbered path, or by the Error.
using BeforeMove = std::function<void(const QString& target)>;
QString rename_file_from_pattern(const QString& filepath, const QString& pattern,
                                 const QVariantMap& values, const BeforeMove& before_move = {});
// The full path a rename would aim at, without collision numbering; touches nothing on disk.
QString preview_rename(const QString& filepath, const QString& pattern, const QVariantMap& values);
// Token name -> trimmed text when the file name (without its last extension) fits the pattern,
// absent otherwise. A token named twice must match the same text in both places.
std::optional<QMap<QString, QString>> parse_filename_to_tags(const QString& filename,
                                                             const QString& pattern);

} // namespace tag_writer
