// Tag writing and the WAV tag reader. TagLib edits the file through a stream that only reads
// the file; the result then replaces the file through a temporary file and a rename or, when
// the tag fits where the old one was, by overwriting only the bytes that changed. A failed save
// therefore never leaves a half-written file behind.
#include "library/media/tag_writer.h"

#include "core/path_utils.h"
#include "library/media/taglib_edit_stream.h"
#include "library/media/taglib_support.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

namespace tag_writer {

namespace {

using taglib_support::to_qstring;
using taglib_support::to_tstring;

// MP4 number pairs (trkn, disk) hold two unsigned 16-bit numbers.
constexpr int MP4_NUMBER_MAX = 65535;

[[noreturn]] void fail(const QString& message)
{
    throw Error(message.toStdString());
}

[[noreturn]] void fail_unsupported(const QString& filepath)
{
    fail(QStringLiteral("Unsupported or unreadable audio file: %1").arg(filepath));
}

[[noreturn]] void fail_system(const QString& system_message, const QString& filepath)
{
    fail(QStringLiteral("%1: %2").arg(system_message, filepath));
}

QString lower_extension(const QString& filepath)
{
    return path_utils::split_extension(path_utils::file_name(filepath)).second.toLower();
}

// The upper-case property-map key of a library field, or empty when it has none.
TagLib::String property_key(const QString& field)
{
    for (const auto& [name, key] : EASY_KEY_MAP) {
        if (name == field)
            return to_tstring(key.toUpper());
    }
    return TagLib::String();
}

// Keys whose text a format keeps exactly as written (numbers and genre indexes may come back
// in another spelling).
bool is_literal_text_key(const TagLib::String& key)
{
    return key == "ARTIST" || key == "ALBUM" || key == "TITLE";
}

bool is_number_pair_key(const TagLib::String& key)
{
    return key == "TRACKNUMBER" || key == "DISCNUMBER";
}

bool reads_as_mp4_number(const QString& text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    return ok && number >= 0 && number <= MP4_NUMBER_MAX;
}

// An MP4 number pair accepts "n" or "n/total" with whole numbers only.
bool fits_mp4_number_pair(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return false;
    for (const QString& part : parts) {
        if (!reads_as_mp4_number(part))
            return false;
    }
    return true;
}

// ID3v2.4 always; an ID3v1 or APE tag already in the file is kept (setProperties has updated the
// ID3v1 tag within its limits) and none is added.
bool save_mpeg(TagLib::MPEG::File& file)
{
    int tags = TagLib::MPEG::File::ID3v2;
    if (file.hasID3v1Tag())
        tags |= TagLib::MPEG::File::ID3v1;
    if (file.hasAPETag())
        tags |= TagLib::MPEG::File::APE;
    return file.save(tags, TagLib::File::StripNone, TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate);
}

// ---- Bounded growth -----------------------------------------------------------------------
//
// A write may grow a file only by what its new tags explain: the texts written (at the widest a
// format encodes them, 3 bytes per UTF-16 unit, twice over in a WAV file with both an ID3v2 and
// an INFO chunk), a frame or atom around each, TagLib's own padding and the room left for later
// edits, and a small margin for the headers of a tag made new. A damaged file can make TagLib
// write far more (an offset table claiming millions of entries); such a write is refused.
constexpr qint64 BYTES_PER_TEXT_UNIT = 3;
constexpr qint64 TEXT_FRAME_BYTES = 64;
constexpr qint64 GROWTH_MARGIN_BYTES = 64 * 1024;

// Room left behind a grown tag; see leave_room below.
constexpr unsigned TAG_ROOM_BYTES = 4096;

qint64 explained_bytes(const TagLib::StringList& texts)
{
    qint64 bytes = 0;
    for (const TagLib::String& text : texts)
        bytes += BYTES_PER_TEXT_UNIT * static_cast<qint64>(text.size()) + TEXT_FRAME_BYTES;
    return bytes;
}

// The longest a file of `original_length` may become when tags holding `text_bytes` of
// explained text are written into it.
qint64 length_limit(qint64 original_length, qint64 text_bytes)
{
    return original_length + text_bytes + 2 * qint64{TAG_ROOM_BYTES} + GROWTH_MARGIN_BYTES;
}

// Decimal units, whole numbers: "788 bytes", "136 MB".
QString size_text(qint64 bytes)
{
    constexpr qint64 STEP = 1000;
    if (bytes < STEP)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= STEP && unit + 1 < static_cast<int>(std::size(units))) {
        value /= STEP;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(qRound64(value)).arg(QLatin1String(units[unit]));
}

[[noreturn]] void fail_growth(const QString& filepath, qint64 from, qint64 to)
{
    fail(QStringLiteral("Writing tags would grow %1 from %2 to %3; the file looks damaged")
             .arg(filepath, size_text(from), size_text(to)));
}

// TagLib rewrites every entry a chunk-offset table (stco, co64) claims when an MP4 tag grows,
// trusting the table's entry count: a count above what the table holds makes it overwrite the
// audio with zeros, and a table that runs past the end of the file makes it write the claimed
// entries after it, for as long as the count says (4 bytes times 34 million from a 788-byte
// file). Both are refused before anything is written, the second as the growth it would cause.
void check_chunk_tables(TagLib::MP4::File& file, const QString& filepath, qint64 limit)
{
    constexpr long TABLE_HEADER_BYTES = 16; // size, name, version and flags, entry count
    TagLib::MP4::Atoms atoms(&file);
    TagLib::MP4::Atom* moov = atoms.find("moov");
    if (!moov)
        return;
    const qint64 file_length = file.length();
    for (const auto& [name, entry_bytes] : {std::pair{"stco", 4LL}, std::pair{"co64", 8LL}}) {
        for (const TagLib::MP4::Atom* table : moov->findall(name, true)) {
            file.seek(table->offset + TABLE_HEADER_BYTES - 4);
            const TagLib::ByteVector count_bytes = file.readBlock(4);
            if (count_bytes.size() != 4)
                fail_unsupported(filepath);
            const qint64 claimed = static_cast<qint64>(count_bytes.toUInt()) * entry_bytes;
            const qint64 written_end = table->offset + TABLE_HEADER_BYTES + claimed;
            if (written_end > limit)
                fail_growth(filepath, file_length, std::max(file_length, written_end));
            if (claimed > table->length - TABLE_HEADER_BYTES ||
                table->offset + table->length > file_length)
                fail_unsupported(filepath);
        }
    }
}

// TagLib maps property keys to ID3v2 frame ids only for its frame classes.
class FrameIdOf : public TagLib::ID3v2::Frame {
public:
    static TagLib::ByteVector key(const TagLib::String& key) { return keyToFrameID(key); }
};

// An ID3v2 frame TagLib cannot decode (compressed, encrypted) survives setProperties and would
// keep showing its old value ahead of the new frame: the frames of every field written go first.
void remove_frames_of(TagLib::MPEG::File& file, const TagLib::StringList& written_keys)
{
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    if (!tag)
        return;
    for (const TagLib::String& key : written_keys) {
        const TagLib::ByteVector frame_id = FrameIdOf::key(key);
        if (!frame_id.isEmpty())
            tag->removeFrames(frame_id);
    }
}

// The texts of a value: each non-empty text of a list, or the value's single text.
TagLib::StringList value_texts(const QVariant& value)
{
    const QStringList texts = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList()
                                  : QStringList{value_text(value)};
    TagLib::StringList result;
    for (const QString& text : texts) {
        if (!text.isEmpty())
            result.append(to_tstring(text));
    }
    return result;
}

// What a write leaves for the checks made before the file is replaced.
struct Written {
    // The literal texts written, by key, for the read-back check.
    TagLib::PropertyMap literal_texts;
    // The longest the file may have become.
    qint64 length_limit = 0;
};

Written write_normalised(TagLib::File* file, const QString& filepath, const QVariantMap& fields,
                         const WriteOptions& options)
{
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
    TagLib::PropertyMap properties = file->properties();
    TagLib::StringList written_keys;
    TagLib::PropertyMap literal_texts;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const TagLib::StringList texts = value_texts(it.value());
        const TagLib::String key = property_key(it.key());
        if (key.isEmpty())
            continue;
        if (texts.isEmpty()) {
            if (options.empty_clears) {
                properties.erase(key);
                written_keys.append(key);
            }
            continue;
        }
        if (mp4 && is_number_pair_key(key) && !fits_mp4_number_pair(to_qstring(texts.front())))
            continue;
        properties.replace(key, texts);
        written_keys.append(key);
        if (is_literal_text_key(key))
            literal_texts.replace(key, texts);
    }
    // Every text of the tag is written again, and a format may encode it more widely than before.
    qint64 text_bytes = 0;
    for (const auto& [key, texts] : properties)
        text_bytes += explained_bytes(texts);
    const qint64 limit = length_limit(file->length(), text_bytes);
    if (mp4)
        check_chunk_tables(*mp4, filepath, limit);

    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    if (mpeg)
        remove_frames_of(*mpeg, written_keys);
    // Keys the format refuses come back unwritten; they are skipped on purpose.
    file->setProperties(properties);

    const bool saved = mpeg ? save_mpeg(*mpeg) : file->save();
    if (!saved)
        fail(QStringLiteral("Could not save tags: %1").arg(filepath));
    return {.literal_texts = literal_texts, .length_limit = limit};
}

// TagLib can report a save that leaves a file this library no longer reads: a new ID3v2 tag put
// ahead of bytes that sat before the old one hides the audio from format detection, and damaged
// atoms can hide what was written. The edited content is read again before it replaces the
// file, so that such a write is refused and the file stays as it was.
void check_reads_back(TagLib::IOStream& stream, const QString& filepath,
                      const TagLib::PropertyMap& literal_texts)
{
    stream.seek(0);
    const taglib_support::FormatFile reopened(stream, lower_extension(filepath), true);
    TagLib::File* file = reopened.get();
    if (!taglib_support::has_audio_stream(file))
        fail(QStringLiteral("Writing tags would leave the file unreadable: %1").arg(filepath));
    const TagLib::PropertyMap read = file->properties();
    for (const auto& [key, texts] : literal_texts) {
        const auto found = read.find(key);
        if (found == read.end() || found->second.isEmpty() ||
            found->second.front() != texts.front())
            fail(QStringLiteral("Tags written would not read back: %1").arg(filepath));
    }
}

// Only a file that already has an INFO chunk is given the fields; none is added.
void update_info_chunk(TagLib::RIFF::WAV::File& file, const QVariantMap& fields,
                       const WriteOptions& options)
{
    if (!file.hasInfoTag())
        return;
    TagLib::RIFF::Info::Tag* info = file.InfoTag();
    for (const auto& [field, chunk_id] : WAVE_INFO_MAP) {
        if (!fields.contains(field))
            continue;
        const QString text = value_text(fields.value(field));
        const TagLib::ByteVector id(chunk_id.constData(), 4);
        if (!text.isEmpty())
            info->setFieldText(id, to_tstring(text));
        else if (options.empty_clears)
            info->removeField(id);
    }
}

// Gives the longest the file may have become.
qint64 write_wave(TagLib::RIFF::WAV::File& file, const QString& filepath, const QVariantMap& fields,
                  const WriteOptions& options)
{
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    qint64 text_bytes = 0;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const TagLib::StringList texts = value_texts(it.value());
        // Each text goes into the ID3v2 chunk and may go into the INFO chunk too.
        text_bytes += 2 * explained_bytes(texts);
        if (texts.isEmpty() && !options.empty_clears)
            continue;
        for (const auto& [field, frame_id] : WAVE_FRAME_MAP) {
            if (field != it.key())
                continue;
            const TagLib::ByteVector id(frame_id.constData(), 4);
            tag->removeFrames(id);
            if (texts.isEmpty())
                continue;
            auto frame =
                std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(id, TagLib::String::UTF8);
            frame->setText(texts);
            tag->addFrame(frame.release());
        }
    }
    update_info_chunk(file, fields, options);
    const qint64 limit = length_limit(file.length(), text_bytes);
    if (!file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4))
        fail(QStringLiteral("Could not save tags: %1").arg(filepath));
    return limit;
}

// ---- Room for later edits ------------------------------------------------------------------
//
// TagLib leaves little room behind a tag that grew (an MP4 `ilst` is padded to the next KiB
// only, an ID3v2 tag by 1 KiB): each later edit that adds a few words grows the file again,
// and a grown file is rewritten whole. A tag that grew therefore gets TAG_ROOM_BYTES of room:
// the edited content is saved once more with a placeholder of that size and then without it,
// so that TagLib itself turns the placeholder's bytes into padding (an MP4 `free` atom, ID3v2
// padding), with every offset it keeps up to date. FLAC already gets a PADDING block of this
// size from TagLib. All of it happens on the edited content in memory. TagLib keeps ID3v2
// padding only up to 1 % of the file, so a file under some 400 KB keeps its 1 KiB.
// The placeholder's text: the room less the padding the grown tag already has and the frame's
// own bytes, so that the padding comes to about TAG_ROOM_BYTES.
constexpr unsigned PLACEHOLDER_BYTES = TAG_ROOM_BYTES - 1024 - 32;
const TagLib::String MP4_PLACEHOLDER = "----:org.orvella:room";
const TagLib::String ID3_PLACEHOLDER = "ORVELLA ROOM";

const TagLib::String placeholder_text()
{
    return TagLib::String(std::string(PLACEHOLDER_BYTES, ' '));
}

void set_id3_placeholder(TagLib::ID3v2::Tag& tag, bool add)
{
    if (add) {
        auto frame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(
            ID3_PLACEHOLDER, TagLib::StringList(placeholder_text()), TagLib::String::Latin1);
        tag.addFrame(frame.release());
    } else if (TagLib::ID3v2::UserTextIdentificationFrame* frame =
                   TagLib::ID3v2::UserTextIdentificationFrame::find(&tag, ID3_PLACEHOLDER)) {
        tag.removeFrame(frame);
    }
}

// Adds or removes the placeholder and saves; false when the format has no place for one.
bool save_placeholder(TagLib::File* file, bool add)
{
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (!tag)
            return false;
        if (add)
            tag->setItem(MP4_PLACEHOLDER,
                         TagLib::MP4::Item(TagLib::StringList(placeholder_text())));
        else
            tag->removeItem(MP4_PLACEHOLDER);
        return mp4->save();
    }
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file); mpeg && mpeg->hasID3v2Tag()) {
        set_id3_placeholder(*mpeg->ID3v2Tag(), add);
        return save_mpeg(*mpeg);
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file); wav && wav->hasID3v2Tag()) {
        set_id3_placeholder(*wav->ID3v2Tag(), add);
        return wav->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone,
                         TagLib::ID3v2::v4);
    }
    return false;
}

// Gives the edited content its room when the write grew it; a format without a placeholder
// (FLAC) is left as TagLib made it.
void leave_room(TagLib::IOStream& stream, const QString& filepath)
{
    for (const bool add : {true, false}) {
        stream.seek(0);
        const taglib_support::FormatFile reopened(stream, lower_extension(filepath), false);
        if (!save_placeholder(reopened.get(), add)) {
            if (add)
                return;
            fail(QStringLiteral("Could not save tags: %1").arg(filepath));
        }
    }
}

} // namespace

QString value_text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

void write_tags(const QString& filepath, const QVariantMap& fields, const WriteOptions& options)
{
    taglib_support::EditedFileStream stream(filepath);
    if (!stream.isOpen())
        fail_system(stream.error_string(), filepath);
    Written written;
    const long original_length = stream.length();
    {
        // A damaged file without an audio stream is refused rather than rewritten around
        // whatever its atoms claim. Tags go where the scanner and the editor read them: a file
        // named for another format is written as what it is, a RIFF file into its chunks.
        const TagSource source(stream, lower_extension(filepath));
        TagLib::File* file = source.audio();
        if (!file)
            fail_unsupported(filepath);
        TagLib::RIFF::WAV::File* wav = source.riff();
        if (options.previous)
            *options.previous = source.field_texts(options.previous_fields);
        if (wav)
            written.length_limit = write_wave(*wav, filepath, fields, options);
        else
            written = write_normalised(file, filepath, fields, options);
    }
    if (stream.length() > original_length)
        leave_room(stream, filepath);
    if (stream.length() > written.length_limit)
        fail_growth(filepath, original_length, stream.length());
    check_reads_back(stream, filepath, written.literal_texts);
    try {
        stream.commit();
    } catch (const std::runtime_error& failure) {
        fail(QString::fromUtf8(failure.what()));
    }
}

} // namespace tag_writer
