// Reading the fields the tag writer writes, as the file stores them: the one reading that the
// scanner, the editor and the writer share, and the texts an edit is undone with.
#include "core/path_utils.h"
#include "library/media/tag_writer.h"
#include "library/media/taglib_edit_stream.h"
#include "library/media/taglib_support.h"

#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

namespace tag_writer {

namespace {

using taglib_support::to_qstring;
using taglib_support::to_tstring;

const QByteArray GENRE_FRAME = QByteArrayLiteral("TCON");

[[noreturn]] void fail_unreadable(const QString& filepath)
{
    throw Error(
        QStringLiteral("Unsupported or unreadable audio file: %1").arg(filepath).toStdString());
}

QStringList texts_of(const TagLib::StringList& list)
{
    QStringList texts;
    for (const TagLib::String& text : list)
        texts.append(to_qstring(text));
    return texts;
}

// A TCON text that is an index of the ID3v1 genre list reads as that genre's name.
QString genre_name(const QString& text)
{
    // "17" becomes "Rock", while "Rock" is no number and stays. A negative number, or an index
    // outside the list (for which TagLib gives an empty string), also stays as stored, so no text
    // is lost.
    bool ok = false;
    const int index = text.toInt(&ok);
    if (!ok || index < 0)
        return text;
    const TagLib::String name = TagLib::ID3v1::genre(index);
    return name.isEmpty() ? text : to_qstring(name);
}

void insert_frame_texts(const TagLib::ID3v2::Tag& tag, const QStringList& fields,
                        QMap<QString, QStringList>& texts)
{
    // Only the first frame of an id is read, with all the texts in it. A field whose frame is
    // missing, is no text frame or has an empty list gets no entry in `texts`, which is what lets
    // the INFO chunk supply it afterwards.
    const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
    for (const auto& [field, frame_id] : WAVE_FRAME_MAP) {
        if (!fields.contains(field))
            continue;
        const auto found = frames.find(TagLib::ByteVector(frame_id.constData(), 4));
        if (found == frames.end() || found->second.isEmpty())
            continue;
        const auto* text_frame =
            dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(found->second.front());
        if (!text_frame || text_frame->fieldList().isEmpty())
            continue;
        QStringList field_texts = texts_of(text_frame->fieldList());
        if (frame_id == GENRE_FRAME) {
            for (QString& text : field_texts)
                text = genre_name(text);
        }
        texts.insert(field, field_texts);
    }
}

// The INFO chunk gives only the fields the ID3v2 frames left without a text.
void insert_info_texts(TagLib::RIFF::Info::Tag& info, const QStringList& fields,
                       QMap<QString, QStringList>& texts)
{
    for (const auto& [field, chunk_id] : WAVE_INFO_MAP) {
        // The test is on the key, so an entry put there by a frame wins whatever its text is.
        if (!fields.contains(field) || texts.contains(field))
            continue;
        const TagLib::String text = info.fieldText(TagLib::ByteVector(chunk_id.constData(), 4));
        if (!text.isEmpty())
            texts.insert(field, {to_qstring(text)});
    }
}

QMap<QString, QStringList> chunk_field_texts(TagLib::RIFF::WAV::File& file,
                                             const QStringList& fields)
{
    // TagLib hands out a tag object even when the file lacks the chunk, so the has... calls decide
    // what is read. The frames must go first, because the INFO step skips fields already in the
    // map.
    QMap<QString, QStringList> texts;
    if (file.hasID3v2Tag())
        insert_frame_texts(*file.ID3v2Tag(), fields, texts);
    if (file.hasInfoTag())
        insert_info_texts(*file.InfoTag(), fields, texts);
    return texts;
}

} // namespace

TagSource::TagSource(TagLib::IOStream& stream, const QString& lower_extension)
    : _content(std::make_unique<taglib_support::FormatFile>(stream, lower_extension, true))
{
    TagLib::File* audio = _content->get();
    // When the audio file is itself a WAV file, riff() reaches its chunks by a cast. Only audio of
    // another format needs the second look at the stream below.
    if (!audio || dynamic_cast<TagLib::RIFF::WAV::File*>(audio))
        return;
    stream.seek(0);
    if (!TagLib::RIFF::WAV::File::isSupported(&stream))
        return;
    // This second file object works on the same stream as `_content`. The false skips the audio
    // properties, as only the tag chunks are wanted from it.
    _chunks = std::make_unique<TagLib::RIFF::WAV::File>(&stream, false);
    // Dropping an invalid file makes riff() fall back to its cast, which gives null here, so
    // field_texts() turns to the properties.
    if (!_chunks->isValid())
        _chunks.reset();
}

// Defined here because unique_ptr needs the complete types to delete them, and the header only
// declares them.
TagSource::~TagSource() = default;

TagLib::File* TagSource::audio() const
{
    return _content->get();
}

TagLib::RIFF::WAV::File* TagSource::riff() const
{
    if (!audio())
        return nullptr;
    if (_chunks)
        return _chunks.get();
    return dynamic_cast<TagLib::RIFF::WAV::File*>(audio());
}

QMap<QString, QStringList> TagSource::field_texts(const QStringList& fields) const
{
    if (TagLib::RIFF::WAV::File* chunks = riff())
        return chunk_field_texts(*chunks, fields);
    if (TagLib::File* file = audio())
        return property_field_texts(file->properties(), fields);
    return {};
}

bool read_tag_source(const QString& filepath, const std::function<void(const TagSource&)>& read)
{
    const QString extension =
        path_utils::split_extension(path_utils::file_name(filepath)).second.toLower();
    taglib_support::PrefetchedFileStream stream(filepath);
    if (!stream.isOpen())
        throw Error(QStringLiteral("%1: %2").arg(stream.error_string(), filepath).toStdString());
    {
        // The source ends with this block, before the second stream is opened. `read` runs at most
        // once, here or below, and what it throws passes on to the caller.
        const TagSource source(stream, extension);
        if (source.audio()) {
            read(source);
            return true;
        }
    }
    taglib_support::EditedFileStream mendable(filepath);
    if (!mendable.isOpen())
        return false;
    // Any mending stays in the memory of `mendable` and goes away with it, since commit() is not
    // called here.
    const TagSource source(mendable, extension);
    if (!source.audio())
        return false;
    read(source);
    return true;
}

QMap<QString, QStringList> property_field_texts(const TagLib::PropertyMap& properties,
                                                const QStringList& fields)
{
    QMap<QString, QStringList> texts;
    for (const auto& [field, key] : EASY_KEY_MAP) {
        if (!fields.contains(field))
            continue;
        // For example, `year` maps to `date` and is looked up as `DATE`. An empty list counts as
        // absent, so an entry in the result has at least one text.
        const auto found = properties.find(to_tstring(key.toUpper()));
        if (found != properties.end() && !found->second.isEmpty())
            texts.insert(field, texts_of(found->second));
    }
    return texts;
}

QMap<QString, QStringList> read_field_texts(const QString& filepath, const QStringList& fields)
{
    // A file that cannot be opened throws the system's message from within read_tag_source; a
    // false result, where no audio was found, becomes the message of fail_unreadable.
    QMap<QString, QStringList> texts;
    if (!read_tag_source(filepath,
                         [&](const TagSource& source) { texts = source.field_texts(fields); }))
        fail_unreadable(filepath);
    return texts;
}

QMap<QString, QString> read_wave_tags(const QString& filepath)
{
    QMap<QString, QString> tags;
    try {
        read_tag_source(filepath, [&](const TagSource& source) {
            // front() relies on an entry never being an empty list, which the frame, INFO and
            // property readers all ensure. The result of read_tag_source can be ignored, because
            // without audio `tags` just stays empty.
            const QMap<QString, QStringList> texts = source.field_texts();
            for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                tags.insert(it.key(), it.value().front());
        });
    } catch (const Error&) {
        // A file that cannot be opened has no tags to give.
    }
    return tags;
}

} // namespace tag_writer
