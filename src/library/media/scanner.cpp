// Discovery of supported files and the reading of one file into a scanned track record.
#include "library/media/scanner.h"

#include "core/path_utils.h"
#include "library/media/tag_writer.h"
#include "library/media/taglib_support.h"
#include "library/store/database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <filesystem>
#include <system_error>
#include <taglib/audioproperties.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

namespace scanner {

bool has_supported_extension(const QString& name)
{
    // The extension keeps its dot and is lowered first, so "Song.MP3" is looked up as ".mp3";
    // entries of the list must be in that form.
    return SUPPORTED_EXTENSIONS.contains(path_utils::split_extension(name).second.toLower());
}

namespace {

namespace fs = std::filesystem;

// Compared with extensions that are already lower case and keep their dot.
const QString WAV_EXTENSION = QStringLiteral(".wav");

fs::path to_fs_path(const QString& path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

// Bytes that do not decode come out as replacement characters, so the result may not lead back to
// the file. walk therefore tests the raw name with is_undecodable before it keeps a path.
QString from_fs_path(const fs::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// A name as the file system holds it is not UTF-8 when decoding it needs replacement characters.
bool is_undecodable(const fs::path& name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name);
    return false;
#else
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder works lazily: only the conversion to QString runs it, so this unused variable
    // has to exist before hasError() can tell anything.
    [[maybe_unused]] const QString decoded = utf8(QByteArray::fromStdString(name.native()));
    return utf8.hasError();
#endif
}

// A folder's supported files in listing order, then those of its subfolders, depth first.
void walk(const QString& folder, Discovery& found)
{
    // The error_code overloads keep an unreadable folder from throwing: it adds nothing, and the
    // walk goes on with its siblings.
    std::error_code error;
    fs::directory_iterator it(to_fs_path(folder), fs::directory_options::skip_permission_denied,
                              error);
    if (error)
        return;
    QStringList subfolders;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // A listing that fails partway keeps what it has found, and the subfolders collected so
        // far are still walked.
        if (error)
            break;
        const QString name = from_fs_path(it->path().filename());
        std::error_code status_error;
        // is_directory looks through links, so links are ruled out first; a link to a parent
        // folder would otherwise send the recursion round in circles.
        const bool is_link = it->is_symlink(status_error);
        const bool is_folder = !is_link && it->is_directory(status_error);
        const bool is_audio_file =
            has_supported_extension(name) && it->is_regular_file(status_error);
        // Only entries that would have been used are reported. An undecodable folder is left out
        // whole, with nothing below it visited.
        if ((is_folder || is_audio_file) && is_undecodable(it->path().filename())) {
            found.undecodable_names.append(path_utils::join(folder, name));
            continue;
        }
        // A link to a file counts; a link to a folder is never followed.
        if (is_folder)
            subfolders.append(path_utils::join(folder, name));
        else if (is_audio_file)
            found.files.append(path_utils::join(folder, name));
    }
    for (const QString& subfolder : subfolders)
        walk(subfolder, found);
}

// The tag values a record is built from, whatever the format.
struct TagValues {
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> title;
    std::optional<QString> genre;
    std::optional<QString> year;
    std::optional<QString> track_number;
    std::optional<QString> disc_number;
};

std::optional<QString> non_empty(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

std::optional<QString> map_value(const QMap<QString, QString>& tags, const QString& field)
{
    const auto found = tags.constFind(field);
    return found == tags.cend() ? std::nullopt : std::optional<QString>(*found);
}

std::optional<double> duration_of(const TagLib::AudioProperties* properties)
{
    // An unknown or zero length becomes absent, so the record has no duration at all instead of 0.
    if (!properties || properties->lengthInMilliseconds() <= 0)
        return std::nullopt;
    return properties->lengthInMilliseconds() / 1000.0;
}

struct ReadResult {
    TagValues tags;
    std::optional<double> duration;
};

// Takes the first text of each field, which relies on field_texts giving no field an empty list.
TagValues wave_tag_values(const tag_writer::TagSource& source)
{
    QMap<QString, QString> tags;
    const QMap<QString, QStringList> texts = source.field_texts();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        tags.insert(it.key(), it.value().front());
    // These values fill TagValues by position, so their order must follow the order of its
    // members.
    return {map_value(tags, QStringLiteral("artist")),
            map_value(tags, QStringLiteral("album")),
            map_value(tags, QStringLiteral("title")),
            map_value(tags, QStringLiteral("genre")),
            map_value(tags, QStringLiteral("year")),
            map_value(tags, QStringLiteral("track_number")),
            map_value(tags, QStringLiteral("disc_number"))};
}

// One pass over the property map (its keys are upper case), converting only the values used.
TagValues normalised_tag_values(const TagLib::File& file)
{
    const TagLib::PropertyMap properties = file.properties();
    TagValues values;
    std::optional<QString> date;
    std::optional<QString> year;
    // Pairs each property key with the variable it fills. DATE and YEAR go to locals because which
    // of them counts is known only after the whole map has been seen.
    const std::pair<const char*, std::optional<QString>*> wanted[] = {
        {"ARTIST", &values.artist},
        {"ALBUM", &values.album},
        {"TITLE", &values.title},
        {"GENRE", &values.genre},
        {"DATE", &date},
        {"YEAR", &year},
        {"TRACKNUMBER", &values.track_number},
        {"DISCNUMBER", &values.disc_number}};
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it->second.isEmpty())
            continue;
        for (const auto& [key, target] : wanted) {
            if (it->first == key) {
                *target = taglib_support::to_qstring(it->second.front());
                break;
            }
        }
    }
    // DATE wins when it has text: "2001-05-04" beside a YEAR of "1999" gives "2001-05-04", while
    // an empty DATE gives "1999".
    values.year = non_empty(date) ? date : year;
    return values;
}

// WAV files and RIFF content are read as the tag editor reads them (tag_writer::TagSource: ID3v2
// chunk, then INFO chunk), every other format through the normalised keys of TagLib's property
// map.
ReadResult read_source(const tag_writer::TagSource& source, const QString& extension)
{
    TagLib::File* file = source.audio();
    ReadResult result;
    if (source.riff() || extension == WAV_EXTENSION)
        result.tags = wave_tag_values(source);
    else
        result.tags = normalised_tag_values(*file);
    result.duration = duration_of(file->audioProperties());
    return result;
}

std::optional<ReadResult> read_file(const QString& file_path, const QString& extension)
{
    // Stays absent when the callback is not run. The callback copies plain values out, so nothing
    // refers to the source once the call returns.
    std::optional<ReadResult> result;
    tag_writer::read_tag_source(file_path, [&](const tag_writer::TagSource& source) {
        result = read_source(source, extension);
    });
    return result;
}

// Positive whole numbers only: 0 and unreadable values leave the field out.
void insert_number(ScannedTrack& record, const QString& key, const std::optional<QString>& text)
{
    if (!text)
        return;
    // "3/12" stores 3, while "0/12" and "A1" store nothing.
    const std::optional<qint64> number = parse_int(*text);
    if (number && *number != 0)
        record.insert(key, *number);
}

// Artist, album and title always get a value, through fallbacks; year, genre, numbers and duration
// are left out of the record when unknown, so readers must expect missing keys.
ScannedTrack build_record(const QString& file_path, const ReadResult& read,
                          const path_utils::FileStatus& status)
{
    const QString name = path_utils::file_name(file_path);
    const auto [stem, extension] = path_utils::split_extension(name);
    const TagValues& tags = read.tags;

    ScannedTrack record;
    record.insert(QStringLiteral("filepath"), file_path);
    record.insert(QStringLiteral("filename"), name);
    record.insert(QStringLiteral("artist"), non_empty(tags.artist).value_or(UNKNOWN_ARTIST));
    record.insert(QStringLiteral("album"), non_empty(tags.album).value_or(UNKNOWN_ALBUM));
    // An untitled "Intro.flac" is titled "Intro".
    record.insert(QStringLiteral("title"), non_empty(tags.title).value_or(stem));
    insert_number(record, QStringLiteral("track_number"), tags.track_number);
    insert_number(record, QStringLiteral("disc_number"), tags.disc_number);
    if (const auto year = non_empty(tags.year))
        record.insert(QStringLiteral("year"), *year);
    if (const auto genre = non_empty(tags.genre))
        record.insert(QStringLiteral("genre"), *genre);
    // Drops the dot: ".FLAC" becomes "flac".
    record.insert(QStringLiteral("filetype"), extension.mid(1).toLower());
    if (read.duration)
        record.insert(QStringLiteral("duration"), *read.duration);
    record.insert(QStringLiteral("filesize"), status.size);
    record.insert(QStringLiteral("modified_time"), status.modified_time);
    return record;
}

constexpr int ID3V2_HEADER_BYTES = 10;
constexpr char ID3V2_FOOTER_FLAG = 0x10;
constexpr int FLAC_BLOCK_HEADER_BYTES = 4;
constexpr char FLAC_LAST_BLOCK_FLAG = char(0x80);

// The size of a leading ID3v2 tag with its header (and footer), or 0.
qint64 id3v2_length(const QByteArray& header)
{
    // A file too short for a header is treated as having no tag.
    if (header.size() < ID3V2_HEADER_BYTES || !header.startsWith("ID3"))
        return 0;
    // The stored size leaves out header and footer. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257,
    // so the tag takes 267 bytes, or 277 with a footer.
    qint64 size = 0;
    for (int i = 6; i < ID3V2_HEADER_BYTES; ++i)
        size = (size << 7) | (quint8(header[i]) & 0x7f); // synchsafe: 7 bits a byte
    const bool footer = (header[5] & ID3V2_FOOTER_FLAG) != 0;
    return ID3V2_HEADER_BYTES + size + (footer ? ID3V2_HEADER_BYTES : 0);
}

// Moves past FLAC's marker and metadata blocks; false when they run past the end.
bool skip_flac_metadata(QFile& file)
{
    // Peeking leaves the position alone, so for any other format the audio is read from where the
    // caller stood.
    if (file.peek(4) != "fLaC")
        return true;
    file.seek(file.pos() + 4);
    for (;;) {
        const QByteArray header = file.read(FLAC_BLOCK_HEADER_BYTES);
        if (header.size() < FLAC_BLOCK_HEADER_BYTES)
            return false;
        // The first byte holds the flag and block type, the other three a big-endian length: 0, 1,
        // 2 means 258 bytes.
        const qint64 length =
            (qint64(quint8(header[1])) << 16) | (quint8(header[2]) << 8) | quint8(header[3]);
        // Seeking past the end of a file can succeed, so the position is compared with the size as
        // well.
        if (!file.seek(file.pos() + length) || file.pos() > file.size())
            return false;
        // Tested only after the seek, because the last block has a body to skip too.
        if (header[0] & FLAC_LAST_BLOCK_FLAG)
            return true;
    }
}

} // namespace

// Joins the size of the whole file with a hash of the first FINGERPRINT_BYTES after the leading
// metadata. Moving or renaming a file keeps its fingerprint; any change of its size alters it.
// Files of equal size that differ only beyond the hashed part share one.
std::optional<QString> audio_fingerprint(const QString& file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Peeking keeps the position at the start, where the FLAC marker is looked for when there is
    // no tag. With a tag, the marker is looked for right behind it.
    const qint64 tag = id3v2_length(file.peek(ID3V2_HEADER_BYTES));
    // The length comes from the file itself, so one that reaches past the end gives no
    // fingerprint.
    if (tag > 0 && (tag > file.size() || !file.seek(tag)))
        return std::nullopt;
    if (!skip_flac_metadata(file))
        return std::nullopt;
    const QByteArray audio = file.read(FINGERPRINT_BYTES);
    // Without this, files of one size with nothing after their metadata would all share the hash
    // of no data and pass for the same music.
    if (audio.isEmpty())
        return std::nullopt;
    // A file of 4096 bytes gives "4096:" followed by 40 hex digits.
    return QStringLiteral("%1:%2")
        .arg(file.size())
        .arg(
            QString::fromLatin1(QCryptographicHash::hash(audio, QCryptographicHash::Sha1).toHex()));
}

QStringList discover_files(const QString& folder_path)
{
    return discover(folder_path).files;
}

Discovery discover(const QString& folder_path)
{
    Discovery found;
    if (folder_path.isEmpty())
        return found;
    // Cleaning makes "/music/" and "/music" yield the same file paths, which matters because paths
    // are compared as plain text with the stored ones.
    walk(QDir::toNativeSeparators(QDir::cleanPath(folder_path)), found);
    return found;
}

std::optional<ScannedTrack> extract_metadata(const QString& file_path)
{
    try {
        // Taken before the tags are read: if the file changes meanwhile, the record holds the
        // older time, and a later comparison can still notice the change.
        const std::optional<path_utils::FileStatus> status = path_utils::file_status(file_path);
        if (!status)
            return std::nullopt;
        const QString extension =
            path_utils::split_extension(path_utils::file_name(file_path)).second.toLower();
        const std::optional<ReadResult> read = read_file(file_path, extension);
        if (!read)
            return std::nullopt;
        ScannedTrack record = build_record(file_path, *read, *status);
        // A file without a fingerprint is still recorded; it just cannot be matched to a missing
        // track by content.
        if (const std::optional<QString> fingerprint = audio_fingerprint(file_path))
            record.insert(database::FINGERPRINT_KEY, *fingerprint);
        return record;
    } catch (...) {
        // A damaged file is skipped silently; the next rescan tries it again.
        return std::nullopt;
    }
}

std::optional<QString> get_tag(const TagLib::PropertyMap& properties, const QString& key)
{
    const auto found = properties.find(taglib_support::to_tstring(key).upper());
    if (found == properties.end() || found->second.isEmpty())
        return std::nullopt;
    return taglib_support::to_qstring(found->second.front());
}

std::optional<qint64> parse_int(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Whole-number types are returned directly; everything else goes through its text, so a double
    // of 3.5 fails to parse and gives nothing.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        break;
    }
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Only the part before the first slash counts: "3/12" gives 3, " 7 " gives 7, and "/12" leaves
    // an empty text, which is no number.
    const qint64 number = text.section(QLatin1Char('/'), 0, 0).trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace scanner
