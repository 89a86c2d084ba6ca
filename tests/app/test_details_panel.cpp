// The now-playing details: tags and file facts of the current track, elided file names and
// paths, album art from the tags or a JPEG beside the file (never a PNG), its scaling, and the
// tray's tool tip text.
#include "app/details_panel.h"
#include "support/qt_printers.h"
#include "support/tone_files.h"

#include <QBuffer>
#include <QFile>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

using details_panel::tray_tool_tip;

namespace {

// Encodes a one-colour picture in memory and returns the file bytes, ready to embed in a tag or
// write beside a track. The default of 40 by 20 is twice as wide as high. A failed save is
// reported by the EXPECT, but the function still returns whatever the buffer holds.
QByteArray image_bytes(const QColor& color, const char* format, QSize size = {40, 20})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return data;
}

// Adds a picture frame to an MP3 that must already exist. The bytes are not checked, so a test can
// also embed something no decoder accepts. The ASSERT leaves just this helper; the calling test
// goes on and fails at its own checks.
void embed_picture(const QString& mp3, const QByteArray& picture)
{
    // False skips reading the audio properties, as only the tag is touched here.
    TagLib::MPEG::File file(QFile::encodeName(mp3).constData(), false);
    // There is no delete for this frame: addFrame hands it to the tag, which frees it together
    // with the file.
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setPicture(TagLib::ByteVector(picture.constData(), unsigned(picture.size())));
    frame->setMimeType("image/png");
    // True creates an ID3v2 tag when the file has none, so the returned pointer can be used
    // without a null check.
    file.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(file.save());
}

// Samples the middle pixel, for 400 by 200 the one at (200, 100). The picture must not be null,
// which is why callers first assert that the panel holds one.
QColor centre_colour(const QPixmap& picture)
{
    const QImage image = picture.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Builds a full record around the path without touching the disk, so the file need not exist.
// Genre and disc number stay unset on purpose of the tests that expect empty rows for them.
TrackDetails track_at(const QString& path)
{
    TrackDetails track;
    track.id = 7;
    track.filepath = path;
    track.filename = QFileInfo(path).fileName();
    track.title = QStringLiteral("Blue in Green");
    track.artist = QStringLiteral("Miles Davis");
    track.album = QStringLiteral("Kind of Blue");
    track.track_number = 3;
    track.year = QStringLiteral("1959");
    track.filetype = QStringLiteral("mp3");
    // 3723.9 seconds are 1 hour, 2 minutes and 3 seconds; the expected "1:02:03" shows that the
    // fraction is dropped, not rounded up.
    track.duration = 3723.9;
    // Divided by 1024 * 1024 this is just under 3.2, which the panel prints as "3.2 MB".
    track.filesize = 3355443;
    return track;
}

class DetailsPanelTest : public ::testing::Test {
protected:
    // The size is fixed and the panel shown before each test, because eliding and art scaling
    // depend on the labels' real geometry.
    void SetUp() override
    {
        panel.resize(300, 600);
        panel.show();
    }
    QString value(const QString& row) const { return panel.value_label(row)->text(); }
    // Makes a subfolder of the temporary directory. Art is also looked up beside the track, so
    // tests give each case its own folder to keep one case's pictures away from another's.
    QString folder(const QString& name)
    {
        const QString path = _dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // The file name is the same on each call, so two tracks in one test need two folders.
    QString mp3_in(const QString& dir)
    {
        return make_tone_file(dir, QStringLiteral("t.mp3"), "mp3");
    }

    // Declared before the panel and therefore destroyed after it.
    QTemporaryDir _dir;
    DetailsPanel panel;
};

} // namespace

TEST_F(DetailsPanelTest, LaysOutTheArtAboveTheFormRows)
{
    // The widths that other tests resize to, from 250 to 440, lie inside this range and are not
    // clamped.
    EXPECT_EQ(panel.minimumWidth(), 200);
    EXPECT_EQ(panel.maximumWidth(), 450);
    QLabel* art = panel.album_art();
    EXPECT_EQ(art->objectName(), QStringLiteral("album_art"));
    // "Album Art" only until the first display, which has no picture to show yet.
    DetailsPanel fresh;
    EXPECT_EQ(fresh.album_art()->text(), QStringLiteral("Album Art"));
    fresh.show();
    EXPECT_EQ(fresh.album_art()->text(), QStringLiteral("No Art"));
    EXPECT_EQ(art->minimumSize(), QSize(100, 100));
    EXPECT_EQ(art->alignment(), Qt::AlignCenter);

    auto* form = panel.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    // Stops the test on a mismatch, since the loop below indexes ROW_LABELS by form row.
    ASSERT_EQ(form->rowCount(), DetailsPanel::ROW_LABELS.size());
    for (int row = 0; row < form->rowCount(); ++row) {
        auto* name = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        EXPECT_EQ(name->text(), DetailsPanel::ROW_LABELS[row]);
        // value_label must return the very widget that stands beside the name; otherwise the tests
        // that read values through it would check a label in the wrong row.
        EXPECT_EQ(form->itemAt(row, QFormLayout::FieldRole)->widget(),
                  panel.value_label(DetailsPanel::ROW_LABELS[row]));
        EXPECT_GT(name->y(), art->geometry().bottom());
    }
    EXPECT_TRUE(form->labelAlignment().testFlag(Qt::AlignRight));
}

TEST_F(DetailsPanelTest, ShowsTheTracksValuesAndEmptyOnesForWhatIsMissing)
{
    // No file exists at this path, so the rows must be filled from the record alone; the missing
    // file shows in the art.
    panel.set_track(track_at(_dir.filePath(QStringLiteral("missing.mp3"))));
    // The unset disc number and genre must give empty text rather than a zero or a placeholder.
    // "Path:" is left out because its text may be elided to fit; the tool tip carries it in full.
    const std::vector<std::pair<QString, QString>> expected = {
        {"Artist:", "Miles Davis"},
        {"Album:", "Kind of Blue"},
        {"Title:", "Blue in Green"},
        {"Track #:", "3"},
        {"Disc #:", ""},
        {"Year:", "1959"},
        {"Genre:", ""},
        {"Filename:", "missing.mp3"},
        {"Filetype:", "mp3"},
        {"Filesize:", "3.2 MB"},
        {"Duration:", "1:02:03"},
    };
    for (const auto& [row, text] : expected)
        EXPECT_EQ(value(row), text) << row.toStdString();
    EXPECT_EQ(panel.value_label("Path:")->toolTip(), _dir.filePath(QStringLiteral("missing.mp3")));
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));

    // With nothing but a path, duration and size still print as zero amounts while the title stays
    // empty.
    TrackDetails bare;
    bare.filepath = QStringLiteral("/nowhere/x.flac");
    panel.set_track(bare);
    EXPECT_EQ(value("Duration:"), QStringLiteral("0:00"));
    EXPECT_EQ(value("Filesize:"), QStringLiteral("0.0 MB"));
    EXPECT_EQ(value("Title:"), QString());

    // Clearing the track must also clear the tool tip, or the old path would still appear on
    // hover.
    panel.set_track(std::nullopt);
    for (const QString& row : DetailsPanel::ROW_LABELS)
        EXPECT_EQ(value(row), QString()) << row.toStdString();
    EXPECT_EQ(panel.value_label("Path:")->toolTip(), QString());
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));
}

TEST_F(DetailsPanelTest, TagsAreShownAsPlainText)
{
    TrackDetails track = track_at(QStringLiteral("/x/<b>bold</b>.mp3"));
    track.title = QStringLiteral("<i>not italic</i>");
    panel.set_track(track);
    // A QLabel left on its automatic format would render such a title as italics. The path gets
    // the same check because file names can contain markup characters too.
    EXPECT_EQ(panel.value_label("Title:")->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel.value_label("Path:")->textFormat(), Qt::PlainText);
}

TEST_F(DetailsPanelTest, ALongPathIsElidedAtItsEndAndWideningShowsMore)
{
    // The path has 7 + 30 + 1 + 60 + 10 = 108 characters, far more than a panel 250 pixels wide
    // can show.
    const QString path = QStringLiteral("/music/") + QString(30, QLatin1Char('a')) +
                         QStringLiteral("/") + QString(60, QLatin1Char('b')) +
                         QStringLiteral("/track.mp3");
    TrackDetails track = track_at(path);
    panel.resize(250, 600);
    panel.set_track(track);
    QLabel* label = panel.value_label("Path:");
    EXPECT_EQ(label->toolTip(), path);
    const QString narrow = label->text();
    // U+2026 is the ellipsis character. Without it the text must be a prefix of the path, which
    // rules out eliding in the middle or at the start.
    EXPECT_TRUE(narrow.endsWith(QChar(0x2026))) << narrow.toStdString();
    EXPECT_TRUE(path.startsWith(narrow.chopped(1)));
    // The text is measured in the label's own font and has to leave 10 pixels of its width free.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(narrow), label->width() - 10);

    // There is no second set_track here: the resize alone has to elide again, and from the full
    // path, since the shortened text could not grow.
    panel.resize(440, 600);
    const QString wide = label->text();
    EXPECT_GT(wide.size(), narrow.size());
    EXPECT_EQ(label->toolTip(), path);
    EXPECT_EQ(panel.value_label("Filename:")->toolTip(), QStringLiteral("track.mp3"));
}

TEST_F(DetailsPanelTest, EmbeddedArtIsScaledIntoTheLabelsSquare)
{
    const QString dir = folder(QStringLiteral("embedded"));
    const QString mp3 = mp3_in(dir);
    // Red is embedded and blue lies in the folder, so the colour seen below tells which source
    // won: the tag goes before the folder.
    embed_picture(mp3, image_bytes(Qt::red, "PNG", {400, 200}));
    write_bytes_file(dir, QStringLiteral("folder.jpg"), image_bytes(Qt::blue, "JPG"));

    panel.set_track(track_at(mp3));
    ASSERT_TRUE(panel.current_raw_pixmap().has_value());
    EXPECT_EQ(panel.current_raw_pixmap()->size(), QSize(400, 200));
    EXPECT_EQ(centre_colour(*panel.current_raw_pixmap()), QColor(Qt::red));
    QLabel* art = panel.album_art();
    // The square's side is the label's shorter side. A 2:1 picture fills it in width and takes
    // half of it in height, so a side of 180 would give 180 by 90.
    const int side = std::min(art->width(), art->height());
    EXPECT_EQ(art->pixmap().width(), side);
    EXPECT_EQ(art->pixmap().height(), side / 2);

    // The raw picture is kept at 400 by 200, so a resize can scale it again without another
    // set_track.
    panel.resize(420, 700);
    const int new_side = std::min(art->width(), art->height());
    EXPECT_NE(new_side, side);
    EXPECT_EQ(art->pixmap().width(), new_side);
}

TEST_F(DetailsPanelTest, AfterATrackWithArtATrackWithoutShowsNoArtEvenAfterAResize)
{
    const QString with_art = mp3_in(folder(QStringLiteral("with")));
    embed_picture(with_art, image_bytes(Qt::red, "PNG"));
    const QString without_art = mp3_in(folder(QStringLiteral("without")));

    panel.set_track(track_at(with_art));
    // Proves that art was on display first; without this the empty pixmap at the end would say
    // nothing.
    EXPECT_FALSE(panel.album_art()->pixmap().isNull());
    panel.set_track(track_at(without_art));
    EXPECT_FALSE(panel.current_raw_pixmap().has_value());
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));
    panel.resize(400, 650);
    // Redrawing with no raw picture must not bring back the scaled one of the previous track.
    panel.refresh_art_display();
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));
    EXPECT_TRUE(panel.album_art()->pixmap().isNull());
}

TEST_F(DetailsPanelTest, FolderPicturesAreJpegsInTheirOrderNeverPngs)
{
    const QString cover_only = folder(QStringLiteral("cover"));
    write_bytes_file(cover_only, QStringLiteral("Cover.jpg"), image_bytes(Qt::blue, "JPG"));
    panel.set_track(track_at(mp3_in(cover_only)));
    ASSERT_TRUE(panel.current_raw_pixmap().has_value());
    // JPEG is lossy, so the blue is checked within bounds instead of for equality as with the
    // embedded PNG.
    EXPECT_LT(centre_colour(*panel.current_raw_pixmap()).red(), 40);
    EXPECT_GT(centre_colour(*panel.current_raw_pixmap()).blue(), 200);

    const QString both = folder(QStringLiteral("both"));
    write_bytes_file(both, QStringLiteral("Cover.jpg"), image_bytes(Qt::blue, "JPG"));
    write_bytes_file(both, QStringLiteral("folder.jpg"), image_bytes(Qt::red, "JPG"));
    panel.set_track(track_at(mp3_in(both)));
    ASSERT_TRUE(panel.current_raw_pixmap().has_value());
    // With both files present the red folder.jpg is taken before the blue Cover.jpg.
    EXPECT_GT(centre_colour(*panel.current_raw_pixmap()).red(), 200);

    const QString png_only = folder(QStringLiteral("png"));
    write_bytes_file(png_only, QStringLiteral("cover.png"), image_bytes(Qt::green, "PNG"));
    panel.set_track(track_at(mp3_in(png_only)));
    EXPECT_FALSE(panel.current_raw_pixmap().has_value());
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));
}

TEST_F(DetailsPanelTest, UndecodableEmbeddedArtOrAMissingFileShowsNoArt)
{
    const QString dir = folder(QStringLiteral("broken"));
    const QString mp3 = mp3_in(dir);
    embed_picture(mp3, QByteArray("not a picture"));
    // A good cover lies beside the track, yet "No Art" is expected: a picture in the tag that
    // cannot be decoded does not fall back to the folder.
    write_bytes_file(dir, QStringLiteral("cover.jpg"), image_bytes(Qt::blue, "JPG"));
    panel.set_track(track_at(mp3));
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));

    // The folder has a picture, but the track's file is gone.
    panel.set_track(track_at(dir + QStringLiteral("/gone.mp3")));
    EXPECT_EQ(panel.album_art()->text(), QStringLiteral("No Art"));
}

// ---- Tray tool tip -----------------------------------------------------------------------------

TEST(TrayToolTip, NamesTheTrackAndItsArtistWithinTheLimit)
{
    EXPECT_EQ(tray_tool_tip(std::nullopt), QStringLiteral("Orvella Music Library"));

    // The title is still unset here and a few lines on is set to a null string; both must fall
    // back to the file name.
    TrackDetails track;
    track.filename = QStringLiteral("01 intro.flac");
    EXPECT_EQ(tray_tool_tip(track), QStringLiteral("01 intro.flac"));
    track.title = QString();
    EXPECT_EQ(tray_tool_tip(track), QStringLiteral("01 intro.flac"));
    track.title = QStringLiteral("Intro");
    track.artist = QString();
    EXPECT_EQ(tray_tool_tip(track), QStringLiteral("Intro"));
    track.artist = QStringLiteral("The Band");
    EXPECT_EQ(tray_tool_tip(track), QStringLiteral("Intro - The Band"));
    // With neither title nor file name the tip says "Unknown", and the artist is still appended.
    track.title.reset();
    track.filename.clear();
    EXPECT_EQ(tray_tool_tip(track), QStringLiteral("Unknown - The Band"));

    // The artist is still set, but 300 characters of title already pass the limit of 250. The cut
    // applies to the whole text, so the artist disappears.
    track.title = QString(300, QLatin1Char('t'));
    EXPECT_EQ(tray_tool_tip(track), QString(250, QLatin1Char('t')));
    // A character of two UTF-16 units is never cut in half.
    track.title =
        QString(249, QLatin1Char('t')) + QStringLiteral("\U0001F3B5") + QStringLiteral("x");
    // The note takes units 250 and 251, so a cut at 250 would keep its first half. It is dropped
    // whole, which leaves 249 characters.
    EXPECT_EQ(tray_tool_tip(track), QString(249, QLatin1Char('t')));
}
