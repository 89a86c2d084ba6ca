/*
 * Translates library field names to each format's own tag key and reads or writes the value
 * through TagLib. Both public functions pick the format from the path's extension and the key from
 * KEYS, then hand over to the ID3v2 or MP4 helpers or handle the Vorbis comment in place. Unknown
 * fields and formats are reported as GoogleTest failures without throwing, so the calling test
 * goes on.
 */
#include "support/native_tags.h"

#include <QFile>
#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace {

struct NativeKeys {
    const char* field;
    const char* id3_frame;
    const char* vorbis;
    const char* mp4;
};

// The MP4 names start with byte 0xA9, written in octal because an octal escape ends after three
// digits. A hex escape would also swallow following letters such as the "a" of "alb".
const NativeKeys KEYS[] = {
    {"artist", "TPE1", "ARTIST", "\251ART"},      {"album", "TALB", "ALBUM", "\251alb"},
    {"title", "TIT2", "TITLE", "\251nam"},        {"genre", "TCON", "GENRE", "\251gen"},
    {"year", "TDRC", "DATE", "\251day"},          {"track_number", "TRCK", "TRACKNUMBER", "trkn"},
    {"disc_number", "TPOS", "DISCNUMBER", "disk"}};

// The result points into the static table, so it stays valid and must not be freed. An unknown
// field fails the test and gives null, which callers have to check.
const NativeKeys* keys_of(const QString& field)
{
    for (const NativeKeys& keys : KEYS) {
        if (field == QLatin1String(keys.field))
            return &keys;
    }
    ADD_FAILURE() << "no native keys for " << field.toStdString();
    return nullptr;
}

QString qstr(const TagLib::String& text)
{
    // Passing true asks for UTF-8, which fromStdString expects; the default is Latin-1 and would
    // spoil other characters.
    return QString::fromStdString(text.to8Bit(true));
}

TagLib::String tstr(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QString extension(const QString& path)
{
    // Takes what follows the last dot, so "a.b.FLAC" gives "flac". A path without a dot comes back
    // whole and matches no format.
    return path.section(QLatin1Char('.'), -1).toLower();
}

bool is_number_pair(const char* mp4_key)
{
    return qstrcmp(mp4_key, "trkn") == 0 || qstrcmp(mp4_key, "disk") == 0;
}

QString read_id3(TagLib::ID3v2::Tag* tag, const NativeKeys& keys)
{
    if (!tag)
        return QString();
    const TagLib::ID3v2::FrameList frames = tag->frameList(keys.id3_frame);
    // Only the first frame with this id is read, even if the tag holds several.
    return frames.isEmpty() ? QString() : qstr(frames.front()->toString());
}

void write_id3(TagLib::ID3v2::Tag* tag, const NativeKeys& keys, const QString& text)
{
    // Old frames go first, since addFrame appends and a reader would otherwise still find the
    // earlier value in front.
    tag->removeFrames(keys.id3_frame);
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(keys.id3_frame, TagLib::String::UTF8);
    frame->setText(tstr(text));
    // The tag takes ownership of the frame, so it is not deleted here.
    tag->addFrame(frame);
}

QString read_mp4(TagLib::MP4::Tag* tag, const NativeKeys& keys)
{
    if (!tag || !tag->contains(keys.mp4))
        return QString();
    const TagLib::MP4::Item item = tag->item(keys.mp4);
    if (!is_number_pair(keys.mp4))
        return item.toStringList().isEmpty() ? QString() : qstr(item.toStringList().front());
    const TagLib::MP4::Item::IntPair pair = item.toIntPair();
    // A stored total of 0 means that none was given: (3, 0) reads as "3" and (3, 12) as "3/12".
    return pair.second == 0 ? QString::number(pair.first)
                            : QStringLiteral("%1/%2").arg(pair.first).arg(pair.second);
}

void write_mp4(TagLib::MP4::Tag* tag, const NativeKeys& keys, const QString& text)
{
    if (is_number_pair(keys.mp4)) {
        // A missing part converts to 0, so "3" is stored as (3, 0) and "3/12" as (3, 12), the
        // forms read_mp4 turns back into the same text.
        tag->setItem(keys.mp4, TagLib::MP4::Item(text.section(QLatin1Char('/'), 0, 0).toInt(),
                                                 text.section(QLatin1Char('/'), 1, 1).toInt()));
    } else {
        tag->setItem(keys.mp4, TagLib::StringList(tstr(text)));
    }
}

} // namespace

QString read_native_field(const QString& path, const QString& field)
{
    const NativeKeys* keys = keys_of(field);
    if (!keys)
        return QString();
    const QByteArray name = QFile::encodeName(path);
    const QString format = extension(path);
    if (format == QLatin1String("mp3")) {
        // The second argument skips reading audio properties, which tags do not need. The tag is
        // asked for only if the file really has one, as TagLib may hand out a tag object that is
        // not on disk.
        TagLib::MPEG::File file(name.constData(), false);
        return read_id3(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, *keys);
    }
    if (format == QLatin1String("wav")) {
        TagLib::RIFF::WAV::File file(name.constData(), false);
        return read_id3(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, *keys);
    }
    if (format == QLatin1String("flac")) {
        TagLib::FLAC::File file(name.constData(), false);
        if (!file.hasXiphComment())
            return QString();
        const TagLib::Ogg::FieldListMap fields = file.xiphComment()->fieldListMap();
        const auto found = fields.find(keys->vorbis);
        return found == fields.end() || found->second.isEmpty() ? QString()
                                                                : qstr(found->second.front());
    }
    if (format == QLatin1String("m4a")) {
        TagLib::MP4::File file(name.constData(), false);
        return read_mp4(file.tag(), *keys);
    }
    ADD_FAILURE() << "no native reader for " << path.toStdString();
    return QString();
}

void write_native_fields(const QString& path, const QMap<QString, QString>& fields)
{
    const QByteArray name = QFile::encodeName(path);
    const QString format = extension(path);
    bool saved = false;
    // Shared by MP3 and WAV, which both carry ID3v2. Fields not in the map keep their present
    // values.
    const auto write_frames = [&fields](TagLib::ID3v2::Tag* tag) {
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (const NativeKeys* keys = keys_of(it.key()))
                write_id3(tag, *keys, it.value());
        }
    };
    if (format == QLatin1String("mp3")) {
        TagLib::MPEG::File file(name.constData(), false);
        // Passing true creates the tag when the file has none, so write_id3, which does not check
        // for null, gets a valid pointer. The FLAC branch does the same with its comment.
        write_frames(file.ID3v2Tag(true));
        // ID3v2 only: no ID3v1 copy that could answer for a field later.
        saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate);
    } else if (format == QLatin1String("wav")) {
        TagLib::RIFF::WAV::File file(name.constData(), false);
        write_frames(file.ID3v2Tag());
        saved = file.save();
    } else if (format == QLatin1String("flac")) {
        TagLib::FLAC::File file(name.constData(), false);
        TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            // The last argument of addField replaces existing values of the key instead of adding
            // another.
            if (const NativeKeys* keys = keys_of(it.key()))
                comment->addField(keys->vorbis, tstr(it.value()), true);
        }
        saved = file.save();
    } else if (format == QLatin1String("m4a")) {
        TagLib::MP4::File file(name.constData(), false);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (const NativeKeys* keys = keys_of(it.key()))
                write_mp4(file.tag(), *keys, it.value());
        }
        saved = file.save();
    }
    // An extension that matched no branch leaves saved false, so it fails here too.
    EXPECT_TRUE(saved) << "could not tag " << path.toStdString();
}
