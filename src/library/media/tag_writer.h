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
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace TagLib::RIFF::WAV {
class File;
}
namespace TagLib {
class File;
class IOStream;
class PropertyMap;
} // namespace TagLib
namespace taglib_support {
class FormatFile;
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

// Library field -> field of a WAV file's INFO chunk, for the fields that have one. The chunk is
// read for what the ID3v2 frames lack, and written only where the file already has one.
inline const QList<std::pair<QString, QByteArray>> WAVE_INFO_MAP = {
    {QStringLiteral("title"), QByteArrayLiteral("INAM")},
    {QStringLiteral("artist"), QByteArrayLiteral("IART")},
    {QStringLiteral("album"), QByteArrayLiteral("IPRD")},
    {QStringLiteral("genre"), QByteArrayLiteral("IGNR")},
    {QStringLiteral("year"), QByteArrayLiteral("ICRD")},
    {QStringLiteral("track_number"), QByteArrayLiteral("IPRT")}};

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

// A file's content as the scanner, the editor and the writer all take it, so that what the
// library stores, what the editor shows and where a write goes agree on every file. Content
// detection decides the format and finds the audio stream. A RIFF WAVE file keeps its tags in
// its chunks even when its audio was found as another format (an unusable `fmt ` chunk over
// MPEG frames): its ID3v2 chunk, then its INFO chunk for the fields the frames lack. Content of
// another format is read through its properties, whatever the file's name.
class TagSource {
public:
    // `stream` must outlive the source. A writable stream lets a WAV file cut short be mended in
    // it (see wave_repair.h).
    TagSource(TagLib::IOStream& stream, const QString& lower_extension);
    ~TagSource();
    TagSource(const TagSource&) = delete;
    TagSource& operator=(const TagSource&) = delete;

    // The file as the format holding the audio stream; null when none was found, which makes
    // the file unreadable.
    TagLib::File* audio() const;
    // The RIFF WAVE file whose chunks hold the tags; null for content of another format.
    TagLib::RIFF::WAV::File* riff() const;
    // Library field -> every text the file holds for it, for those of `fields` it holds; a TCON
    // index of the ID3v1 genre list reads as the genre's name.
    QMap<QString, QStringList> field_texts(const QStringList& fields = LIBRARY_FIELDS) const;

private:
    std::unique_ptr<taglib_support::FormatFile> _content;
    std::unique_ptr<TagLib::RIFF::WAV::File> _chunks;
};

// Opens the file for reading and calls `read` with its source: through a prefetching stream,
// then, when no format finds audio there, through a stream in which a WAV file cut short is
// mended (nothing is written back). Gives false when no format finds audio either way. Throws
// Error with the system's message when the file cannot be opened.
bool read_tag_source(const QString& filepath, const std::function<void(const TagSource&)>& read);

// Library field -> every text the file's tag holds for it, for those of `fields` it holds; the
// texts as stored (genre indexes as names), so that writing them back (with
// WriteOptions::empty_clears for the fields missing here) restores the fields. Throws Error for
// a file that cannot be read.
QMap<QString, QStringList> read_field_texts(const QString& filepath, const QStringList& fields);
// The same from another format's properties.
QMap<QString, QStringList> property_field_texts(const TagLib::PropertyMap& properties,
                                                const QStringList& fields);

// Library field -> first text, for the fields a WAV file's tags hold, read as TagSource reads
// them; empty when the file cannot be read or carries no tag.
QMap<QString, QString> read_wave_tags(const QString& filepath);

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
