// Cover pictures: embedded in MP3/WAV (APIC), FLAC (picture blocks) and M4A (covr), else the
// folder's picture files in their order.
#include "library/media/album_art.h"
#include "support/restricted_access.h"
#include "support/tone_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

using album_art::AlbumArt;
using album_art::load_album_art_bytes;

namespace album_art {
// GoogleTest finds this function through the namespace of its argument, so it must stay in
// album_art. It makes a failed comparison show the picture data and MIME type as text.
void PrintTo(const AlbumArt& art, std::ostream* out)
{
    *out << "{" << art.data.toStdString() << ", " << art.mime_type.toStdString() << "}";
}
} // namespace album_art

namespace {

// Passing the size keeps any zero bytes in the data, where a plain C string would end at the first
// one.
TagLib::ByteVector bytes_of(const QByteArray& data)
{
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

// The caller must hand the frame to a tag with addFrame(), which takes ownership; a frame that is
// never added leaks.
TagLib::ID3v2::AttachedPictureFrame* apic(const QByteArray& data, const char* mime,
                                          TagLib::ID3v2::AttachedPictureFrame::Type type)
{
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setPicture(bytes_of(data));
    frame->setMimeType(mime);
    frame->setType(type);
    return frame;
}

// Tracks and pictures are written to the same folder, which lets a picture serve as the track's
// folder picture. GoogleTest builds a new fixture for each test, so no picture is left over from
// another one.
class AlbumArtTest : public ::testing::Test {
protected:
    QString tone(const QString& name, const QString& format)
    {
        return make_tone_file(_dir.path(), name, format);
    }
    // The bytes need not be a real picture, since the MIME type the tests expect follows the
    // file's extension. Returns the path of the written file.
    QString image(const QString& name, const QByteArray& bytes)
    {
        return write_bytes_file(_dir.path(), name, bytes);
    }

    QTemporaryDir _dir;
};

TEST_F(AlbumArtTest, FirstApicInTagOrderEvenWhenNotTheFrontCover)
{
    using Type = TagLib::ID3v2::AttachedPictureFrame::Type;
    const QString mp3 = tone(QStringLiteral("a.mp3"), QStringLiteral("mp3"));
    {
        // The inner block closes the file before the loader opens it by path. Passing false skips
        // reading the audio properties, which are not needed to edit tags.
        TagLib::MPEG::File file(QFile::encodeName(mp3).constData(), false);
        // Passing true creates the tag if the file has none. The back cover is added first, so a
        // loader that preferred front covers would return "front" and fail.
        file.ID3v2Tag(true)->addFrame(apic("back", "image/png", Type::BackCover));
        file.ID3v2Tag(true)->addFrame(apic("front", "image/jpeg", Type::FrontCover));
        ASSERT_TRUE(file.save());
    }
    // This picture stays in the folder for both checks, so they also show that an embedded picture
    // wins over the folder's.
    image(QStringLiteral("folder.jpg"), "folder");
    EXPECT_EQ(load_album_art_bytes(mp3), (AlbumArt{"back", QStringLiteral("image/png")}));

    const QString wav = tone(QStringLiteral("a.wav"), QStringLiteral("wav"));
    {
        TagLib::RIFF::WAV::File file(QFile::encodeName(wav).constData(), false);
        // The empty MIME type must read as image/jpeg.
        file.ID3v2Tag()->addFrame(apic("wav picture", "", Type::FrontCover));
        ASSERT_TRUE(file.save());
    }
    EXPECT_EQ(load_album_art_bytes(wav), (AlbumArt{"wav picture", QStringLiteral("image/jpeg")}));
}

TEST_F(AlbumArtTest, Mp4CoverTypeGivesTheMimeType)
{
    for (const auto& [format, mime] : {std::pair{TagLib::MP4::CoverArt::PNG, "image/png"},
                                       std::pair{TagLib::MP4::CoverArt::JPEG, "image/jpeg"}}) {
        // The format's number becomes part of the name, so each turn works on its own file.
        const QString m4a = tone(QStringLiteral("c%1.m4a").arg(format), QStringLiteral("m4a"));
        {
            TagLib::MP4::File file(QFile::encodeName(m4a).constData(), false);
            TagLib::MP4::CoverArtList covers;
            covers.append(TagLib::MP4::CoverArt(format, bytes_of("cover")));
            // The second cover has another type, so the result must take both data and type from
            // the first. The bytes are no real picture, so the type can come only from the cover's
            // format.
            covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::BMP, bytes_of("second")));
            file.tag()->setItem("covr", covers);
            ASSERT_TRUE(file.save());
        }
        EXPECT_EQ(load_album_art_bytes(m4a), (AlbumArt{"cover", QLatin1String(mime)})) << format;
    }
}

TEST_F(AlbumArtTest, FlacPictureBlocks)
{
    const QString flac = tone(QStringLiteral("a.flac"), QStringLiteral("flac"));
    {
        TagLib::FLAC::File file(QFile::encodeName(flac).constData(), false);
        for (const char* data : {"first", "second"}) {
            // The file takes ownership of the picture in addPicture(), so it is not deleted here.
            auto* picture = new TagLib::FLAC::Picture;
            picture->setData(bytes_of(data));
            // Converting to std::string compares the text and not the pointers. The first picture
            // has no MIME type and must get image/jpeg; image/png would mean that the second one's
            // type was used.
            picture->setMimeType(data == std::string("first") ? "" : "image/png");
            file.addPicture(picture);
        }
        ASSERT_TRUE(file.save());
    }
    EXPECT_EQ(load_album_art_bytes(flac), (AlbumArt{"first", QStringLiteral("image/jpeg")}));
}

TEST_F(AlbumArtTest, FolderPicturesInTheirOrder)
{
    const QString flac = tone(QStringLiteral("a.flac"), QStringLiteral("flac"));
    EXPECT_FALSE(load_album_art_bytes(flac));
    // Pictures are added from the lowest rank to the highest: cover.jpg beats folder.png, and
    // folder.jpg beats both. Loading the same track after each step also shows that an earlier
    // result, even that of no art, does not stick.
    image(QStringLiteral("folder.png"), "folder png");
    EXPECT_EQ(load_album_art_bytes(flac), (AlbumArt{"folder png", QStringLiteral("image/png")}));
    image(QStringLiteral("cover.jpg"), "cover jpg");
    EXPECT_EQ(load_album_art_bytes(flac), (AlbumArt{"cover jpg", QStringLiteral("image/jpeg")}));
    image(QStringLiteral("folder.jpg"), "folder jpg");
    EXPECT_EQ(load_album_art_bytes(flac), (AlbumArt{"folder jpg", QStringLiteral("image/jpeg")}));
}

TEST_F(AlbumArtTest, DamagedFileStillGetsItsFolderPicture)
{
    // The escape ends before the g, so the file starts like an ID3v2.4 tag and then breaks off
    // into garbage. The capital F of the picture's name must be accepted too.
    const QString damaged = write_bytes_file(_dir.path(), QStringLiteral("d.mp3"), "ID3\4garbage");
    image(QStringLiteral("Folder.jpg"), "Folder jpg");
    EXPECT_EQ(load_album_art_bytes(damaged),
              (AlbumArt{"Folder jpg", QStringLiteral("image/jpeg")}));
}

TEST_F(AlbumArtTest, UnreadableFolderPictureIsPassedOver)
{
    open_folder_to_all(_dir.path());
    const QString flac = tone(QStringLiteral("a.flac"), QStringLiteral("flac"));
    QFile::setPermissions(flac, QFile::permissions(flac) | QFile::ReadOther);
    // Write-only access leaves the file in place but unreadable. It ranks above cover.jpg, so the
    // loader must move on after failing to read it.
    QFile::setPermissions(image(QStringLiteral("folder.jpg"), "secret"), QFile::WriteOwner);
    image(QStringLiteral("cover.jpg"), "cover");
    QFile::setPermissions(_dir.filePath(QStringLiteral("cover.jpg")),
                          QFile::ReadOwner | QFile::ReadOther);
    // Comes after all files and permissions are set up and holds until the test ends. Permission
    // bits alone would not keep root from reading folder.jpg.
    const UnprivilegedScope unprivileged;
    EXPECT_EQ(load_album_art_bytes(flac), (AlbumArt{"cover", QStringLiteral("image/jpeg")}));
}

TEST_F(AlbumArtTest, MissingFileHasNoArt)
{
    // The folder has a usable picture, so an empty result shows that the track itself must exist
    // before its folder counts.
    image(QStringLiteral("folder.jpg"), "folder");
    const QString missing = _dir.filePath(QStringLiteral("missing.mp3"));
    EXPECT_FALSE(load_album_art_bytes(missing));
    EXPECT_FALSE(load_album_art_bytes(QString()));
}

} // namespace
