// The track details dialog: the stored record shown row by row, the size and duration texts, a
// track that has gone, and the picture box.
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"
#include "ui/library/track_details_dialog.h"

#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace track_details_dialog;

namespace {

// The order is part of what is tested, and it also serves as an index: values() returns texts in
// form order, so the position of a label here finds its value there.
const QStringList ROW_LABELS = {
    "Artist:", "Album:",    "Title:",    "Track #:",  "Disc #:",   "Year:",
    "Genre:",  "Filename:", "Filetype:", "Filesize:", "Duration:", "Path:"};

class TrackDetailsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { database::initialize(); }

    // Adds one library row with fixed artist, album and title, plus whatever extra holds, and
    // returns its id. Nothing is created on disk, so tests that need a real file make it first.
    static qint64 store(const QString& path, const QVariantMap& extra)
    {
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                           QStringLiteral("Title"), extra)});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    // Label text -> value text, in form order.
    static QList<std::pair<QString, QString>> rows(const TrackDetailsDialog& dialog)
    {
        const auto* form = dialog.findChild<QFormLayout*>();
        // ASSERT_NE cannot be used in a function that returns a value, so a missing form is
        // recorded here and the loop condition keeps the null pointer from being used.
        EXPECT_NE(form, nullptr);
        QList<std::pair<QString, QString>> result;
        for (int row = 0; form && row < form->rowCount(); ++row) {
            const auto* label =
                qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            const auto* value =
                qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
            // Zero-width spaces only offer a long path places to wrap.
            result.append({label->text(), QString(value->text()).remove(QChar(0x200b))});
            // Checked for every row that is read, so each test going through rows() also makes
            // sure that tags in a file's metadata appear as typed and are not rendered.
            EXPECT_EQ(value->textFormat(), Qt::PlainText);
        }
        return result;
    }

    static QStringList values(const TrackDetailsDialog& dialog)
    {
        QStringList texts;
        for (const auto& [label, value] : rows(dialog))
            texts.append(value);
        return texts;
    }

    // Finds the picture box by its object name and gives nullptr if there is none, which is why
    // callers assert on it before use.
    static const QLabel* art(const TrackDetailsDialog& dialog)
    {
        return dialog.findChild<QLabel*>(QStringLiteral("art"));
    }

    TempDataDir _data;
    QTemporaryDir _music;
};

} // namespace

TEST(TrackDetailsTexts, SizeAndDuration)
{
    // Sizes are in units of 1024 * 1024 bytes with one decimal: 1572864 / 1048576 = 1.5. An
    // unknown size reads the same as zero.
    const struct {
        std::optional<qint64> bytes;
        QString expected;
    } sizes[] = {{5242880, "5.0 MB"}, {1572864, "1.5 MB"}, {0, "0.0 MB"}, {std::nullopt, "0.0 MB"}};
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(format_size(bytes), expected) << bytes.value_or(-1);

    // Fractions are cut, not rounded, so 59.99 stays "0:59". 3725.9 is 1 hour, 2 minutes and 5
    // seconds, and the minutes get a leading zero only when hours are shown. Negative, missing and
    // NaN values all fall back to "0:00".
    const struct {
        std::optional<double> seconds;
        QString expected;
    } durations[] = {{3725.9, "1:02:05"}, {59.99, "0:59"},
                     {600, "10:00"},      {36000, "10:00:00"},
                     {0, "0:00"},         {std::nullopt, "0:00"},
                     {-5, "0:00"},        {std::numeric_limits<double>::quiet_NaN(), "0:00"}};
    // A missing value is printed as -1 in the failure message, since an empty optional has no
    // number to show.
    for (const auto& [seconds, expected] : durations)
        EXPECT_EQ(format_duration(seconds), expected) << seconds.value_or(-1);
}

TEST_F(TrackDetailsDialogTest, ShowsTheStoredRecordRowByRow)
{
    const QString path = _music.filePath(QStringLiteral("song.flac"));
    // The genre contains tags to show that they survive as plain text; the size and duration are
    // raw numbers that the dialog has to format as "5.0 MB" and "1:02:05".
    const qint64 id = store(path, {{QStringLiteral("track_number"), 3},
                                   {QStringLiteral("disc_number"), 1},
                                   {QStringLiteral("year"), QStringLiteral("1999")},
                                   {QStringLiteral("genre"), QStringLiteral("<b>Jazz</b>")},
                                   {QStringLiteral("filesize"), 5242880},
                                   {QStringLiteral("duration"), 3725.9}});
    const TrackDetailsDialog dialog(id);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Track Details"));
    const auto shown = rows(dialog);
    QStringList labels;
    for (const auto& [label, value] : shown)
        labels.append(label);
    EXPECT_EQ(labels, ROW_LABELS);
    EXPECT_EQ(values(dialog),
              (QStringList{"Artist", "Album", "Title", "3", "1", "1999", "<b>Jazz</b>", "song.flac",
                           "flac", "5.0 MB", "1:02:05", path}));
    // labelAlignment() may carry a vertical flag too, so only the horizontal bits are compared.
    EXPECT_EQ(dialog.findChild<QFormLayout*>()->labelAlignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
}

TEST_F(TrackDetailsDialogTest, MissingNumbersShowEmpty)
{
    const qint64 id = store(_music.filePath(QStringLiteral("bare.mp3")), {});
    const TrackDetailsDialog dialog(id);
    const QStringList shown = values(dialog);
    // A missing track number leaves the field blank instead of showing 0, while size and duration
    // go through their formatting and show a zero value. A null QString equals an empty one, so
    // this only asks for no text.
    EXPECT_EQ(shown[ROW_LABELS.indexOf("Track #:")], QString());
    EXPECT_EQ(shown[ROW_LABELS.indexOf("Filesize:")], QStringLiteral("0.0 MB"));
    EXPECT_EQ(shown[ROW_LABELS.indexOf("Duration:")], QStringLiteral("0:00"));
}

TEST_F(TrackDetailsDialogTest, DeletedTrackShowsAnEmptyRecord)
{
    // The audio file and a cover beside it stay on disk while the record is deleted, so the empty
    // picture box shows that the dialog does not go looking without a record.
    const QString path = make_tone_file(_music.path(), QStringLiteral("gone.mp3"), "mp3");
    QImage(32, 32, QImage::Format_RGB32).save(_music.filePath(QStringLiteral("cover.png")));
    const qint64 id = store(path, {});
    database::delete_tracks({id});
    const TrackDetailsDialog dialog(id);
    // Twelve empty texts, one for each label, of which only the two formatted fields then differ.
    QStringList expected(ROW_LABELS.size(), QString());
    expected[ROW_LABELS.indexOf("Filesize:")] = QStringLiteral("0.0 MB");
    expected[ROW_LABELS.indexOf("Duration:")] = QStringLiteral("0:00");
    EXPECT_EQ(values(dialog), expected);
    ASSERT_NE(art(dialog), nullptr);
    EXPECT_EQ(art(dialog)->text(), NO_ART_TEXT);
    EXPECT_TRUE(art(dialog)->pixmap().isNull());
}

TEST_F(TrackDetailsDialogTest, OpensAtItsSizeAndWrapsALongPathInsteadOfCuttingIt)
{
    QString folder = _music.path();
    // Six folder names of 28 characters with their slash add 168 to the path, far more than fits
    // on one line of a dialog 360 wide. The folders are never created; only the stored text
    // matters.
    for (int depth = 0; depth < 6; ++depth)
        folder += QStringLiteral("/a-rather-long-folder-name-%1").arg(depth);
    const QString path = folder + QStringLiteral("/song.flac");
    TrackDetailsDialog dialog(store(path, {}));
    // The dialog has to be shown for its layout to give the labels their final positions and
    // sizes, which the checks below measure.
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(360, 420));
    const QFormLayout* form = dialog.findChild<QFormLayout*>();
    // The path is the last row of the form, as in ROW_LABELS.
    const QWidget* shown_path =
        form->itemAt(form->rowCount() - 1, QFormLayout::FieldRole)->widget();
    // A label's position is relative to its parent widget, so it is mapped to the dialog before
    // its right edge is compared with the dialog's width.
    const QRect in_dialog(shown_path->mapTo(&dialog, QPoint(0, 0)), shown_path->size());
    EXPECT_LE(in_dialog.right(), dialog.width());
    // Staying inside the dialog could also mean a path cut short; more than two text lines of
    // height shows that it wrapped.
    EXPECT_GT(shown_path->height(), 2 * shown_path->fontMetrics().height()) << "wrapped";
}

TEST_F(TrackDetailsDialogTest, ArtBoxShowsThePictureScaledWithinItsSquare)
{
    const QString path = make_tone_file(_music.path(), QStringLiteral("with art.mp3"), "mp3");
    // Twice as wide as high, so a picture stretched to fill the square would be noticed: 400 x 200
    // must come out as 200 x 100.
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(_music.filePath(QStringLiteral("cover.png"))));
    const TrackDetailsDialog dialog(store(path, {}));
    const QLabel* box = art(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->size(), QSize(ART_SIZE, ART_SIZE));
    EXPECT_EQ(box->minimumSize(), box->maximumSize()) << "a fixed size";
    EXPECT_EQ(box->pixmap().size(), QSize(200, 100)) << "aspect ratio kept";
    // The middle of the 200 x 100 result. PNG is lossless and the picture is one colour, so the
    // red must match exactly.
    EXPECT_EQ(box->pixmap().toImage().pixelColor(100, 50), QColor(Qt::red));
}

TEST_F(TrackDetailsDialogTest, NoPictureKeepsTheNoArtText)
{
    // No cover is saved this time, and the folder is new for each test, so there is no picture
    // beside the file to pick up.
    const QString path = make_tone_file(_music.path(), QStringLiteral("plain.flac"), "flac");
    const TrackDetailsDialog dialog(store(path, {}));
    const QLabel* box = art(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), NO_ART_TEXT);
    EXPECT_EQ(box->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(box->styleSheet().contains(QStringLiteral("#333")));
    EXPECT_TRUE(box->styleSheet().contains(QStringLiteral("#121212")));
}
