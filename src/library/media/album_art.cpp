/*
 * Gets a track's cover as undecoded image bytes with a MIME type, looking in the file's own tags
 * before the image files in its folder. The embedded search opens the file through TagLib and lets
 * the type of the opened object decide which tag forms are tried, ID3v2 first. Bytes are copied
 * out while that file is still open, so a result does not depend on it. No state is kept between
 * calls.
 */
#include "library/media/album_art.h"

#include "core/path_utils.h"
#include "library/media/taglib_support.h"

#include <QFile>
#include <QFileInfo>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

namespace album_art {

namespace {

// The MP4 data-type indicator of a cover stored as PNG.
constexpr int MP4_COVER_PNG_FORMAT = 14;
const QString JPEG_MIME = QStringLiteral("image/jpeg");
const QString PNG_MIME = QStringLiteral("image/png");

QByteArray to_bytes(const TagLib::ByteVector& bytes)
{
    // This constructor makes a deep copy, which is needed because the TagLib buffer goes away with
    // its file.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString mime_or_jpeg(const TagLib::String& mime)
{
    return mime.isEmpty() ? JPEG_MIME : taglib_support::to_qstring(mime);
}

// The returned tag belongs to `file` and must not outlive it. TagLib can hand out a tag object
// even when the file on disk has none, so hasID3v2Tag() decides.
const TagLib::ID3v2::Tag* id3v2_tag_of(TagLib::File* file)
{
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
        return flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr;
    return nullptr;
}

// The first attached picture in tag order, whatever its picture type.
std::optional<AlbumArt> first_apic(const TagLib::ID3v2::Tag& tag)
{
    for (const TagLib::ID3v2::Frame* frame : tag.frameList()) {
        if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
            return AlbumArt{to_bytes(picture->picture()), mime_or_jpeg(picture->mimeType())};
    }
    return std::nullopt;
}

std::optional<AlbumArt> first_flac_picture(TagLib::FLAC::File& file)
{
    const TagLib::List<TagLib::FLAC::Picture*> pictures = file.pictureList();
    if (pictures.isEmpty())
        return std::nullopt;
    const TagLib::FLAC::Picture* picture = pictures.front();
    return AlbumArt{to_bytes(picture->data()), mime_or_jpeg(picture->mimeType())};
}

std::optional<AlbumArt> first_mp4_cover(TagLib::MP4::File& file)
{
    if (!file.hasMP4Tag() || !file.tag()->contains("covr"))
        return std::nullopt;
    const TagLib::MP4::CoverArtList covers = file.tag()->item("covr").toCoverArtList();
    if (covers.isEmpty())
        return std::nullopt;
    const TagLib::MP4::CoverArt& cover = covers.front();
    // Only PNG is told apart; a cover of any other format is labelled JPEG.
    return AlbumArt{to_bytes(cover.data()),
                    cover.format() == MP4_COVER_PNG_FORMAT ? PNG_MIME : JPEG_MIME};
}

std::optional<AlbumArt> embedded_art(const QString& filepath)
{
    const taglib_support::ContentFile opened(filepath, false);
    TagLib::File* file = opened.file();
    if (!file)
        return std::nullopt;
    // An ID3v2 picture wins, but a tag without one does not end the search: a FLAC file carrying
    // such a tag still has its picture blocks tried below.
    if (const TagLib::ID3v2::Tag* tag = id3v2_tag_of(file)) {
        if (auto art = first_apic(*tag))
            return art;
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
        return first_flac_picture(*flac);
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file))
        return first_mp4_cover(*mp4);
    return std::nullopt;
}

QString mime_for_extension(const QString& name)
{
    // The type comes from the name alone, not the contents. Lowering the case lets "Cover.PNG"
    // count as PNG; every other extension counts as JPEG.
    const QString extension = path_utils::split_extension(name).second.toLower();
    return extension == QLatin1String(".png") ? PNG_MIME : JPEG_MIME;
}

std::optional<AlbumArt> folder_art(const QString& filepath, const QStringList& names)
{
    const QString folder = path_utils::folder_of(filepath);
    for (const QString& name : names) {
        const QString image_path = path_utils::join(folder, name);
        // isFile() also passes over a directory that happens to bear one of the names.
        if (!QFileInfo(image_path).isFile())
            continue;
        QFile image(image_path);
        if (!image.open(QIODevice::ReadOnly))
            continue; // present but unreadable: try the next name
        const QByteArray data = image.readAll();
        // readAll() can return part of the data when it fails, so the error is checked to keep a
        // truncated picture from being returned.
        if (image.error() != QFileDevice::NoError)
            continue;
        return AlbumArt{data, mime_for_extension(name)};
    }
    return std::nullopt;
}

} // namespace

std::optional<AlbumArt> load_album_art_bytes(const QString& filepath)
{
    if (auto art = load_embedded_album_art_bytes(filepath))
        return art;
    // A file that cannot be read still has its folder's pictures.
    return load_folder_album_art_bytes(filepath);
}

std::optional<AlbumArt> load_embedded_album_art_bytes(const QString& filepath)
{
    if (filepath.isEmpty() || !QFileInfo::exists(filepath))
        return std::nullopt;
    // An exception while parsing tags becomes "no picture", which lets load_album_art_bytes go on
    // to the folder.
    try {
        return embedded_art(filepath);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<AlbumArt> load_folder_album_art_bytes(const QString& filepath,
                                                    const QStringList& names)
{
    // The track itself must exist although only its folder is searched: for a deleted track the
    // result is none, even with a cover.jpg still lying there.
    if (filepath.isEmpty() || !QFileInfo::exists(filepath))
        return std::nullopt;
    return folder_art(filepath, names);
}

} // namespace album_art
