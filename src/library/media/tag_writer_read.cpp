// Reading back the texts of the fields the tag writer writes, as the file stores them, so that an
// edit can be undone by writing them again.
#include "core/path_utils.h"
#include "library/media/tag_writer.h"
#include "library/media/taglib_support.h"

#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

namespace tag_writer {

namespace {

using taglib_support::to_qstring;
using taglib_support::to_tstring;

const QString WAV_EXTENSION = QStringLiteral(".wav");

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

QMap<QString, QStringList> read_wave_fields(TagLib::IOStream& stream, const QString& filepath,
                                            const QStringList& fields)
{
    TagLib::RIFF::WAV::File file(&stream, false);
    if (!file.isValid())
        fail_unreadable(filepath);
    return wave_field_texts(file, fields);
}

QMap<QString, QStringList> read_normalised_fields(TagLib::IOStream& stream, const QString& filepath,
                                                  const QString& extension,
                                                  const QStringList& fields)
{
    const taglib_support::FormatFile opened(stream, extension, false);
    if (!opened.get())
        fail_unreadable(filepath);
    return property_field_texts(opened.get()->properties(), fields);
}

} // namespace

QMap<QString, QStringList> wave_field_texts(TagLib::RIFF::WAV::File& file,
                                            const QStringList& fields)
{
    QMap<QString, QStringList> texts;
    if (!file.hasID3v2Tag())
        return texts;
    const TagLib::ID3v2::FrameListMap& frames = file.ID3v2Tag()->frameListMap();
    for (const auto& [field, frame_id] : WAVE_FRAME_MAP) {
        if (!fields.contains(field))
            continue;
        const auto found = frames.find(TagLib::ByteVector(frame_id.constData(), 4));
        if (found == frames.end() || found->second.isEmpty())
            continue;
        const auto* text_frame =
            dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(found->second.front());
        if (text_frame && !text_frame->fieldList().isEmpty())
            texts.insert(field, texts_of(text_frame->fieldList()));
    }
    return texts;
}

QMap<QString, QStringList> property_field_texts(const TagLib::PropertyMap& properties,
                                                const QStringList& fields)
{
    QMap<QString, QStringList> texts;
    for (const auto& [field, key] : EASY_KEY_MAP) {
        if (!fields.contains(field))
            continue;
        const auto found = properties.find(to_tstring(key.toUpper()));
        if (found != properties.end() && !found->second.isEmpty())
            texts.insert(field, texts_of(found->second));
    }
    return texts;
}

QMap<QString, QStringList> read_field_texts(const QString& filepath, const QStringList& fields)
{
    taglib_support::PrefetchedFileStream stream(filepath);
    if (!stream.isOpen())
        throw Error(QStringLiteral("%1: %2").arg(stream.error_string(), filepath).toStdString());
    const QString extension =
        path_utils::split_extension(path_utils::file_name(filepath)).second.toLower();
    if (extension == WAV_EXTENSION)
        return read_wave_fields(stream, filepath, fields);
    return read_normalised_fields(stream, filepath, extension, fields);
}

} // namespace tag_writer
