// The cover picture decoded for display: absent without a picture or with bytes that are not
// one, else the picture at its own size.
#include "support/tone_files.h"
#include "ui/controls/album_art_pixmap.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray png_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

TEST(AlbumArtPixmap, DecodesTheBytes)
{
    const QTemporaryDir dir;
    const QString flac =
        make_tone_file(dir.path(), QStringLiteral("a.flac"), QStringLiteral("flac"));
    EXPECT_FALSE(album_art::load_album_art_pixmap(flac));
    write_bytes_file(dir.path(), QStringLiteral("cover.png"), "not a picture");
    EXPECT_FALSE(album_art::load_album_art_pixmap(flac));
    write_bytes_file(dir.path(), QStringLiteral("folder.png"), png_bytes(7, 5));
    const std::optional<QPixmap> pixmap = album_art::load_album_art_pixmap(flac);
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->size(), QSize(7, 5));
}

} // namespace
