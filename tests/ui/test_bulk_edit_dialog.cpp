// The bulk editor on real tagged files and a real store: what each tab writes into the files
// (read back through TagLib's per-format interfaces) and into the store, its previews, its
// information boxes, the status line, dataChanged, cancelling, and items that fail on their own.
#include "library/media/bulk_op_worker.h"
#include "library/store/database.h"
#include "support/native_tags.h"
#include "support/restricted_access.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"
#include "ui/library/bulk_edit_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Works the bulk editor through its named child widgets and then compares the audio files, the
// store's records and the dialog's own texts. add_track makes a file with a matching record,
// store_track a record alone, and open_dialog shows a dialog whose questions go to the shared
// _prompts. Operations run on a worker thread, so apply keeps the event loop turning until
// is_running is false before results are read. Tests that need a run to stand still point a record
// at a FIFO, whose reader blocks until release_fifo_reader opens the other end.
constexpr int OPERATION_TIMEOUT_MS = 120000;
// These keys name the tags for write_native_fields and read_native_field and also end the widgets'
// object names, such as check_artist and edit_artist, so their spelling has to agree with both.
const QString ARTIST = QStringLiteral("artist");
const QString ALBUM = QStringLiteral("album");
const QString TITLE = QStringLiteral("title");
const QString GENRE = QStringLiteral("genre");
const QString TRACK_NUMBER = QStringLiteral("track_number");

QByteArray file_bytes(const QString& path)
{
    // A file that cannot be opened gives an empty array, the same result as an empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens the write end of a FIFO once a reader is blocked on it, then closes it at once so that
// the reader sees an empty file.
bool try_release_fifo_reader(const QString& fifo)
{
    // With O_NONBLOCK, opening a FIFO for writing fails at once while no reader has it open. A
    // plain open would block the test's own thread instead, and the event loop with it.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Waits until a reader blocked on the FIFO has been let go, or until `give_up` holds.
template <typename Condition> bool release_fifo_reader(const QString& fifo, Condition give_up)
{
    // The release is tried before give_up is asked, and a true result does not tell which of the
    // two ended the wait. qWaitFor handles events between tries, so the worker's queued signals
    // still arrive and is_running can change meanwhile.
    return QTest::qWaitFor([&] { return try_release_fifo_reader(fifo) || give_up(); },
                           OPERATION_TIMEOUT_MS);
}

class BulkEditDialogTest : public ::testing::Test {
protected:
    // The members, among them the fresh data folder, are constructed before SetUp runs, so the
    // store is opened inside that folder. GoogleTest builds a new fixture for each test, so no
    // records carry over.
    void SetUp() override { database::initialize(); }

    // A tone file tagged natively and stored as a library track with the same values.
    qint64 add_track(const QString& name, const QMap<QString, QString>& tags = {},
                     const QString& folder = QString())
    {
        const QString dir = folder.isEmpty() ? _music.path() : folder;
        // The suffix of the name chooses the format: "two.flac" is made as "flac". Tests can
        // therefore cover several formats just by varying file names.
        const QString path = make_tone_file(dir, name, QFileInfo(name).suffix(), 0.2);
        if (!tags.isEmpty())
            write_native_fields(path, tags);
        return store_track(path, tags);
    }

    static qint64 store_track(const QString& path, const QMap<QString, QString>& tags)
    {
        QVariantMap extra;
        // The numbers go in as integers through toLongLong, which gives 0 for text that is not a
        // plain number: "02" becomes 2, but "1/6" becomes 0 although the file holds the total. A
        // key missing from tags is left out altogether rather than set to 0.
        for (const QString& key : {TRACK_NUMBER, QStringLiteral("disc_number")}) {
            if (tags.contains(key))
                extra.insert(key, tags.value(key).toLongLong());
        }
        // Genre and year stay text, so a full date such as "1995-03-12" is handed to the store
        // uncut.
        for (const QString& key : {GENRE, QStringLiteral("year")}) {
            if (tags.contains(key))
                extra.insert(key, tags.value(key));
        }
        database::insert_tracks(
            {scanned_track(path, tags.value(ARTIST), tags.value(ALBUM), tags.value(TITLE), extra)});
        // The new record is found again by its path, which works because the store holds at most
        // one record for a path.
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    std::unique_ptr<BulkEditDialog> open_dialog(const QList<qint64>& ids)
    {
        // The dialog borrows the fixture's prompts, so no real message box opens and waits for a
        // click. It is given no undo history here; tests that share one between dialogs construct
        // the dialog themselves.
        auto dialog = std::make_unique<BulkEditDialog>(ids, nullptr, &_prompts);
        dialog->show();
        return dialog;
    }

    template <typename Widget>
    static Widget* child(const BulkEditDialog& dialog, const QString& name)
    {
        auto* found = dialog.findChild<Widget*>(name);
        // A missing widget is reported by name but does not end the test here, since GoogleTest's
        // fatal assertions work only in functions that return void.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Presses an Apply button and waits until its operation has ended.
    static void apply(BulkEditDialog& dialog, const QString& button)
    {
        // The spy has to exist before the click so that no signal is missed.
        QSignalSpy changed(&dialog, &BulkEditDialog::dataChanged);
        child<QPushButton>(dialog, button)->click();
        // The run must have begun by the time click returns. Tests in which the dialog refuses to
        // start or the user declines therefore press the button themselves instead of calling this
        // helper.
        ASSERT_TRUE(dialog.is_running());
        ASSERT_TRUE(
            QTest::qWaitFor([&dialog] { return !dialog.is_running(); }, OPERATION_TIMEOUT_MS));
        // One run gives one dataChanged, however many items it had and even if every one of them
        // failed.
        EXPECT_EQ(changed.count(), 1);
    }

    static void tick(BulkEditDialog& dialog, const QString& field, const QString& text)
    {
        // Only ticked fields are applied. A ticked box with empty text is still an edit: it
        // empties the stored value, whereas an unticked one leaves file and store as they were.
        child<QCheckBox>(dialog, QStringLiteral("check_") + field)->setChecked(true);
        child<QLineEdit>(dialog, QStringLiteral("edit_") + field)->setText(text);
    }

    static QString status(const BulkEditDialog& dialog)
    {
        return child<QLabel>(dialog, QStringLiteral("status"))->text();
    }

    static TrackDetails stored(qint64 id)
    {
        const auto details = database::get_track_details(id);
        // An id without a record fails the test, and the default value handed back lets the
        // caller's member access go on without touching an empty optional.
        EXPECT_TRUE(details.has_value()) << id;
        return details.value_or(TrackDetails{});
    }

    static QStringList column(const QTableWidget* table, int column)
    {
        QStringList texts;
        // A cell without an item reads as an empty string, so the list has one entry for each row
        // and can be compared with a whole expected column.
        for (int row = 0; row < table->rowCount(); ++row)
            texts.append(table->item(row, column) ? table->item(row, column)->text() : QString());
        return texts;
    }

    // Members are destroyed in reverse order and after the test body's local variables, so a
    // dialog and its worker are gone before the prompts they use and the folders they work in.
    TempDataDir _data;
    QTemporaryDir _music;
    ScriptedPrompts _prompts;
};

} // namespace

// ---- Opening ------------------------------------------------------------------------------------

TEST_F(BulkEditDialogTest, DeletedIdDropsOutButTitleKeepsTheCountGiven)
{
    const qint64 a = add_track(QStringLiteral("a.mp3"), {{TITLE, QStringLiteral("A")}});
    const qint64 b = add_track(QStringLiteral("b.mp3"), {{TITLE, QStringLiteral("B")}});
    const qint64 c = add_track(QStringLiteral("c.mp3"), {{TITLE, QStringLiteral("C")}});
    database::delete_tracks({b});

    // The ids are given in the reverse of their creation order, so a dialog that sorted by id
    // would fail the checks below.
    auto dialog = open_dialog({c, b, a});
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Bulk Edit — 3 track(s)"));
    ASSERT_EQ(dialog->tracks().size(), 2);
    EXPECT_EQ(dialog->tracks()[0].id, c) << "the order given is kept";
    EXPECT_EQ(dialog->tracks()[1].id, a);
    EXPECT_EQ(child<QTableWidget>(*dialog, QStringLiteral("rename_preview"))->rowCount(), 2);

    tick(*dialog, GENRE, QStringLiteral("Jazz"));
    apply(*dialog, QStringLiteral("apply_fields"));
    EXPECT_EQ(status(*dialog), QStringLiteral("Applying fields: done."));
    EXPECT_EQ(stored(a).genre, QStringLiteral("Jazz"));
    EXPECT_EQ(stored(c).genre, QStringLiteral("Jazz"));
}

TEST_F(BulkEditDialogTest, EditFieldsShowCommonValuesOrMultipleValues)
{
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
        // No genre is given to any of the tracks, and the three albums differ. Artist and track
        // number are the values all three share.
        ids.append(add_track(QStringLiteral("t%1.flac").arg(i),
                             {{ARTIST, QStringLiteral("Same Artist")},
                              {ALBUM, QStringLiteral("Album %1").arg(i)},
                              {TRACK_NUMBER, QStringLiteral("0")}}));
    }
    auto dialog = open_dialog(ids);
    // A genre missing everywhere gets the same placeholder as albums that differ. A common track
    // number of 0 is a real value and shows as "0" rather than as blank.
    const struct {
        QString field;
        QString text;
        QString placeholder;
    } expected[] = {
        {ARTIST, "Same Artist", ""},
        {ALBUM, "", "(multiple values)"},
        {GENRE, "", "(multiple values)"},
        {TRACK_NUMBER, "0", ""},
    };
    for (const auto& [field, text, placeholder] : expected) {
        const auto* edit = child<QLineEdit>(*dialog, QStringLiteral("edit_") + field);
        EXPECT_EQ(edit->text(), text) << field.toStdString();
        // The placeholder is compared only where one is expected; for a shared value the text
        // alone matters.
        if (!placeholder.isEmpty()) {
            EXPECT_EQ(edit->placeholderText(), placeholder) << field.toStdString();
        }
        EXPECT_FALSE(edit->isEnabled()) << field.toStdString();
    }
    auto* check = child<QCheckBox>(*dialog, QStringLiteral("check_artist"));
    auto* edit = child<QLineEdit>(*dialog, QStringLiteral("edit_artist"));
    check->setChecked(true);
    EXPECT_TRUE(edit->isEnabled());
    check->setChecked(false);
    EXPECT_FALSE(edit->isEnabled());
}

TEST_F(BulkEditDialogTest, InformationBoxesStopAnApplyBeforeAnythingRuns)
{
    // Each case needs just enough preparation to reach its message. The filename tab needs none,
    // because "plain" has no separators for the default pattern to match, and a rename pattern of
    // three blanks counts as empty.
    const struct {
        QString button;
        std::function<void(BulkEditDialog&)> prepare;
        QString title;
        QString text;
    } cases[] = {
        {"apply_fields", [](BulkEditDialog&) {}, "Bulk Edit", "No fields selected to apply."},
        {"apply_find_replace",
         [](BulkEditDialog& dialog) {
             child<QLineEdit>(dialog, QStringLiteral("replace_text"))->setText("x");
         },
         "Find & Replace", "Enter text to find."},
        {"apply_tags_from_filename", [](BulkEditDialog&) {}, "Tags from Filename",
         "No filenames matched the pattern."},
        {"apply_rename",
         [](BulkEditDialog& dialog) {
             child<QLineEdit>(dialog, QStringLiteral("rename_pattern"))->setText("   ");
         },
         "Rename Files", "Enter a filename pattern."},
    };
    const qint64 id = add_track(QStringLiteral("plain.mp3"), {{TITLE, QStringLiteral("T")}});
    const QByteArray before = file_bytes(_music.filePath(QStringLiteral("plain.mp3")));
    for (const auto& [button, prepare, title, text] : cases) {
        SCOPED_TRACE(button.toStdString());
        // The prompts outlive each dialog, so the record of earlier cases is cleared; otherwise
        // lines() would also return their messages.
        _prompts.asked.clear();
        auto dialog = open_dialog({id});
        prepare(*dialog);
        QSignalSpy changed(dialog.get(), &BulkEditDialog::dataChanged);
        child<QPushButton>(*dialog, button)->click();
        // Each recorded prompt reads as its title and text joined by a bar, for example "Bulk
        // Edit|No fields selected to apply."
        EXPECT_EQ(_prompts.lines(), QStringList{title + QLatin1Char('|') + text});
        EXPECT_EQ(_prompts.count(ScriptedPrompts::Kind::Information), 1);
        EXPECT_FALSE(dialog->is_running());
        // The progress dialog comes with a run, so its absence shows that none was started, not
        // merely that one ended quickly.
        EXPECT_EQ(dialog->findChild<QProgressDialog*>(), nullptr);
        EXPECT_EQ(changed.count(), 0);
    }
    EXPECT_EQ(file_bytes(_music.filePath(QStringLiteral("plain.mp3"))), before);
    EXPECT_EQ(database::get_track_details(id)->filename, QStringLiteral("plain.mp3"));
}

// ---- Edit Fields --------------------------------------------------------------------------------

TEST_F(BulkEditDialogTest, ApplyingFieldsWritesEveryFormatThenTheStore)
{
    // One file for each supported tag layout under test, since every format is written and read
    // back through its own native fields.
    const QStringList names = {QStringLiteral("one.mp3"), QStringLiteral("two.flac"),
                               QStringLiteral("three.m4a"), QStringLiteral("four.wav")};
    QList<qint64> ids;
    for (const QString& name : names) {
        ids.append(add_track(name, {{ARTIST, QStringLiteral("Old")},
                                    {ALBUM, QStringLiteral("Kept Album")},
                                    {TITLE, name},
                                    {TRACK_NUMBER, QStringLiteral("3")}}));
    }
    auto dialog = open_dialog(ids);
    // Blanks around the typed text are dropped before it reaches either the files or the store.
    tick(*dialog, ARTIST, QStringLiteral("  Nové Umělec  "));
    tick(*dialog, GENRE, QStringLiteral("Rock"));
    // Of "7/12" only the 7 is written: both the file and the store are expected to hold the bare
    // number, without a total.
    tick(*dialog, TRACK_NUMBER, QStringLiteral("7/12"));
    tick(*dialog, ALBUM, QString()); // ticked and empty: stored empty, file left as it was
    apply(*dialog, QStringLiteral("apply_fields"));
    EXPECT_EQ(status(*dialog), QStringLiteral("Applying fields: done."));

    for (int i = 0; i < names.size(); ++i) {
        const QString path = _music.filePath(names[i]);
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(read_native_field(path, ARTIST), QStringLiteral("Nové Umělec"));
        EXPECT_EQ(read_native_field(path, GENRE), QStringLiteral("Rock"));
        EXPECT_EQ(read_native_field(path, TRACK_NUMBER), QStringLiteral("7"));
        // An empty edit treats file and store differently: the record's album becomes empty while
        // the file keeps "Kept Album".
        EXPECT_EQ(read_native_field(path, ALBUM), QStringLiteral("Kept Album"));
        EXPECT_EQ(read_native_field(path, TITLE), names[i]) << "an unticked field is untouched";
        const TrackDetails track = stored(ids[i]);
        EXPECT_EQ(track.artist, QStringLiteral("Nové Umělec"));
        EXPECT_EQ(track.genre, QStringLiteral("Rock"));
        EXPECT_EQ(track.track_number, 7);
        EXPECT_EQ(track.album, QString());
        EXPECT_EQ(track.title, names[i]);
    }
}

TEST_F(BulkEditDialogTest, TrackNumberThatIsNotANumberStoresNullAndLeavesTheFile)
{
    const qint64 id = add_track(QStringLiteral("n.mp3"), {{TRACK_NUMBER, QStringLiteral("4")}});
    // The second track is an MP4 file because that format holds track numbers as integers instead
    // of text, so text that is no number takes a different path there.
    const qint64 other = add_track(QStringLiteral("n.m4a"), {{TRACK_NUMBER, QStringLiteral("5")}});
    auto dialog = open_dialog({id, other});
    tick(*dialog, TRACK_NUMBER, QStringLiteral("x"));
    apply(*dialog, QStringLiteral("apply_fields"));
    // The number is cleared rather than set to 0, so nullopt is expected. The files keep their 4
    // and 5, which means file and store differ on purpose after such an edit.
    EXPECT_EQ(stored(id).track_number, std::nullopt);
    EXPECT_EQ(stored(other).track_number, std::nullopt);
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("n.mp3")), TRACK_NUMBER),
              QStringLiteral("4"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("n.m4a")), TRACK_NUMBER),
              QStringLiteral("5"));
}

TEST_F(BulkEditDialogTest, FindAndReplaceChangesOnlyTracksWhoseTextChanges)
{
    const qint64 beatles =
        add_track(QStringLiteral("b.flac"), {{ARTIST, QStringLiteral("The Beatles")}});
    const qint64 the = add_track(QStringLiteral("t.wav"), {{ARTIST, QStringLiteral("the the")}});
    const qint64 other = add_track(QStringLiteral("o.mp3"), {{ARTIST, QStringLiteral("Bowie")}});
    const QString other_path = _music.filePath(QStringLiteral("o.mp3"));
    // The bytes are kept because a rewrite with the same values could still alter the file, which
    // comparing tags alone would not show.
    const QByteArray other_before = file_bytes(other_path);

    auto dialog = open_dialog({beatles, the, other});
    child<QComboBox>(*dialog, QStringLiteral("find_field"))
        ->setCurrentText(QStringLiteral("Artist"));
    // Matching ignores case unless case_sensitive is ticked, and each occurrence is replaced: "The
    // Beatles" becomes "A Beatles" and "the the" becomes "A A".
    child<QLineEdit>(*dialog, QStringLiteral("find_text"))->setText(QStringLiteral("the"));
    child<QLineEdit>(*dialog, QStringLiteral("replace_text"))->setText(QStringLiteral("A"));
    apply(*dialog, QStringLiteral("apply_find_replace"));

    EXPECT_EQ(status(*dialog), QStringLiteral("Applying find & replace: done."));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("b.flac")), ARTIST),
              QStringLiteral("A Beatles"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("t.wav")), ARTIST),
              QStringLiteral("A A"));
    EXPECT_EQ(stored(beatles).artist, QStringLiteral("A Beatles"));
    EXPECT_EQ(stored(the).artist, QStringLiteral("A A"));
    EXPECT_EQ(stored(other).artist, QStringLiteral("Bowie"));
    EXPECT_EQ(file_bytes(other_path), other_before) << "a track with no change is not touched";
}

TEST_F(BulkEditDialogTest, RegexDropsALeadingWordInFileAndStore)
{
    const qint64 id = add_track(QStringLiteral("r.m4a"), {{ARTIST, QStringLiteral("The  Who")}});
    auto dialog = open_dialog({id});
    // The field box is left alone, so this relies on Artist being its first choice. The
    // replacement stays empty, which removes the match, and \s+ takes both blanks, leaving "Who"
    // with none in front.
    child<QLineEdit>(*dialog, QStringLiteral("find_text"))->setText(QStringLiteral("^The\\s+"));
    child<QCheckBox>(*dialog, QStringLiteral("use_regex"))->setChecked(true);
    apply(*dialog, QStringLiteral("apply_find_replace"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("r.m4a")), ARTIST),
              QStringLiteral("Who"));
    EXPECT_EQ(stored(id).artist, QStringLiteral("Who"));
}

TEST_F(BulkEditDialogTest, InvalidRegexFailsEveryItemAndStillReportsTheChange)
{
    QList<qint64> ids;
    for (const QString& name :
         {QStringLiteral("x.mp3"), QStringLiteral("y.flac"), QStringLiteral("z.wav")})
        ids.append(add_track(name, {{TITLE, QStringLiteral("Title")}}));
    // An expression that cannot be compiled does not filter the tracks out as unchanged. All three
    // are run and each fails, which gives the count of 3 in the status while the titles stay as
    // they were.
    auto dialog = open_dialog(ids);
    child<QComboBox>(*dialog, QStringLiteral("find_field"))
        ->setCurrentText(QStringLiteral("Title"));
    child<QLineEdit>(*dialog, QStringLiteral("find_text"))->setText(QStringLiteral("(unclosed"));
    child<QCheckBox>(*dialog, QStringLiteral("use_regex"))->setChecked(true);
    apply(*dialog, QStringLiteral("apply_find_replace"));
    EXPECT_EQ(status(*dialog), QStringLiteral("Applying find & replace: done with 3 error(s)."));
    for (const qint64 id : ids)
        EXPECT_EQ(stored(id).title, QStringLiteral("Title"));
}

TEST_F(BulkEditDialogTest, AutoNumberWritesPaddedTextAndStoresTheNumber)
{
    const QStringList formats = {QStringLiteral("mp3"), QStringLiteral("flac"),
                                 QStringLiteral("m4a"), QStringLiteral("wav")};
    // Width 0 means no padding and width 2 fills with a zero, so 9 is written as "9" in the first
    // pass and "09" in the second.
    for (const int width : {0, 2}) {
        SCOPED_TRACE(width);
        // Each width has its own folder because both passes use the same file names, starting with
        // 0.mp3.
        const QString folder = _music.filePath(QStringLiteral("w%1").arg(width));
        QList<qint64> ids;
        QStringList paths;
        // Twelve tracks take the numbers past 9, so padded and naturally two-digit numbers both
        // occur, and each of the four formats comes up three times.
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("%1.%2").arg(i).arg(formats[i % formats.size()]);
            // Prepending turns the list round: 11.wav comes first and gets number 1, 10.m4a gets 2
            // and 0.mp3 gets 12. Numbering by id or by name would fail.
            ids.prepend(add_track(name, {}, folder)); // numbered in the order given
            paths.prepend(QDir(folder).filePath(name));
        }
        auto dialog = open_dialog(ids);
        child<QSpinBox>(*dialog, QStringLiteral("pad_digits"))->setValue(width);
        apply(*dialog, QStringLiteral("apply_auto_number"));
        EXPECT_EQ(status(*dialog), QStringLiteral("Auto-numbering tracks: done."));
        for (int i = 0; i < 12; ++i) {
            const int number = i + 1;
            // MP4 keeps track numbers as number pairs: the padding cannot survive there.
            const bool pair = paths[i].endsWith(QLatin1String(".m4a"));
            // The text expected in the file depends on the format: at width 2 the second track, an
            // MP4 file, reads "2" while the third, a FLAC file, reads "03".
            const QString written =
                width > 0 && !pair ? QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'))
                                   : QString::number(number);
            EXPECT_EQ(read_native_field(paths[i], TRACK_NUMBER), written) << paths[i].toStdString();
            // Padding belongs to the file's text only; the store holds the plain integer in every
            // case.
            EXPECT_EQ(stored(ids[i]).track_number, number);
        }
    }
}

TEST_F(BulkEditDialogTest, AutoNumberKeepsTheTotalsFilesHold)
{
    // The new number is the place in the list and the total comes from the file. "5/6" in second
    // place becomes "02/06", with the total padded as well, while "9" in fifth place has no total
    // and becomes just "05".
    const struct {
        QString name;
        QString before;
        QString after;
    } cases[] = {
        {"a.mp3", "1/6", "01/06"},
        {"b.flac", "5/6", "02/06"},
        {"c.wav", "3/12", "03/12"},
        // MP4 keeps the pair (4, 6): zeros cannot be stored there, the total is kept.
        {"d.m4a", "1/6", "4/6"},
        {"e.mp3", "9", "05"},
    };
    QList<qint64> ids;
    for (const auto& c : cases)
        ids.append(add_track(c.name, {{TRACK_NUMBER, c.before}}));
    auto dialog = open_dialog(ids);
    child<QSpinBox>(*dialog, QStringLiteral("pad_digits"))->setValue(2);
    apply(*dialog, QStringLiteral("apply_auto_number"));
    EXPECT_EQ(status(*dialog), QStringLiteral("Auto-numbering tracks: done."));
    for (int i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(read_native_field(_music.filePath(cases[i].name), TRACK_NUMBER), cases[i].after)
            << cases[i].name.toStdString();
        // The store takes the number alone, without the total, so it equals the place in the list
        // for each format.
        EXPECT_EQ(stored(ids[i]).track_number, i + 1);
    }
}

// ---- Find & Replace preview ---------------------------------------------------------------------

TEST_F(BulkEditDialogTest, FindAndReplacePreviewShowsEachTextBeforeAndAfter)
{
    const qint64 beatles =
        add_track(QStringLiteral("b.mp3"), {{ARTIST, QStringLiteral("The Beatles")}});
    const qint64 bowie = add_track(QStringLiteral("o.mp3"), {{ARTIST, QStringLiteral("Bowie")}});
    auto dialog = open_dialog({beatles, bowie});
    // The pointer is fetched once and used throughout, since the preview refills the same table
    // instead of replacing it.
    const auto* preview = child<QTableWidget>(*dialog, QStringLiteral("find_replace_preview"));
    ASSERT_EQ(preview->columnCount(), 3);
    EXPECT_EQ(preview->horizontalHeaderItem(1)->text(), QStringLiteral("Before"));
    EXPECT_EQ(preview->horizontalHeaderItem(2)->text(), QStringLiteral("After"));
    EXPECT_EQ(column(preview, 0), (QStringList{"b.mp3", "o.mp3"}));
    EXPECT_EQ(column(preview, 1), (QStringList{"The Beatles", "Bowie"}));
    child<QComboBox>(*dialog, QStringLiteral("find_field"))
        ->setCurrentText(QStringLiteral("Genre"));
    EXPECT_EQ(column(preview, 1), (QStringList{"", ""})) << "the preview follows the field";

    child<QComboBox>(*dialog, QStringLiteral("find_field"))
        ->setCurrentText(QStringLiteral("Artist"));
    EXPECT_EQ(column(preview, 1), (QStringList{"The Beatles", "Bowie"}));
    // With nothing to find, the After column repeats the Before column rather than staying blank.
    EXPECT_EQ(column(preview, 2), (QStringList{"The Beatles", "Bowie"}));
    auto* find = child<QLineEdit>(*dialog, QStringLiteral("find_text"));
    // The trailing blank belongs to the search text, so "The Beatles" turns into "Beatles" with no
    // blank in front.
    QTest::keyClicks(find, QStringLiteral("the "));
    EXPECT_EQ(column(preview, 2), (QStringList{"Beatles", "Bowie"}));
    // The typed "the " no longer matches the capital in "The Beatles", so ticking the box alone
    // has to refresh the After column.
    child<QCheckBox>(*dialog, QStringLiteral("case_sensitive"))->setChecked(true);
    EXPECT_EQ(column(preview, 2), (QStringList{"The Beatles", "Bowie"}));
    // "(o" is harmless as plain text and becomes an invalid expression only when use_regex is
    // ticked. The error then appears in the After cells, before any run is started.
    find->setText(QStringLiteral("(o"));
    child<QCheckBox>(*dialog, QStringLiteral("use_regex"))->setChecked(true);
    EXPECT_TRUE(column(preview, 2)[1].contains(QStringLiteral("position")))
        << "an invalid expression shows its error";

    // Only the tracks whose text changes are run.
    child<QCheckBox>(*dialog, QStringLiteral("use_regex"))->setChecked(false);
    // case_sensitive is still ticked from above, and "Bow" matches Bowie exactly, giving "Bie".
    find->setText(QStringLiteral("Bow"));
    child<QLineEdit>(*dialog, QStringLiteral("replace_text"))->setText(QStringLiteral("B"));
    const QByteArray beatles_before = file_bytes(_music.filePath(QStringLiteral("b.mp3")));
    apply(*dialog, QStringLiteral("apply_find_replace"));
    EXPECT_EQ(stored(bowie).artist, QStringLiteral("Bie"));
    EXPECT_EQ(file_bytes(_music.filePath(QStringLiteral("b.mp3"))), beatles_before);
    // The Before column now shows the stored result, so a second run would start from "Bie".
    EXPECT_EQ(column(preview, 1), (QStringList{"The Beatles", "Bie"})) << "rebuilt after the run";
}

TEST_F(BulkEditDialogTest, FilenamePreviewColumnIsWideEnoughForItsNames)
{
    const QString long_name =
        QStringLiteral("A Rather Long Artist Name - An Even Longer Album Title - 01 - Song.mp3");
    // The column is measured after the dialog is shown, with a name much longer than the header's
    // own text, so fitting the header alone would not be enough.
    auto dialog = open_dialog({add_track(long_name)});
    auto* preview = child<QTableWidget>(*dialog, QStringLiteral("filename_preview"));
    const QHeaderView* header = preview->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_GE(header->sectionSize(0), preview->fontMetrics().horizontalAdvance(long_name));
}

// ---- Tags from Filename -------------------------------------------------------------------------

TEST_F(BulkEditDialogTest, TagsFromFilenamePreviewFollowsThePatternAndApplyWritesMatches)
{
    // The three names cover the outcomes of the default pattern: a full match, a match whose track
    // part is no number, and a name without the separators.
    const qint64 good = add_track(QStringLiteral("Artist - Album - 01 - Song Name.mp3"));
    const qint64 odd = add_track(QStringLiteral("Other - Record - xx - Tune.flac"),
                                 {{TRACK_NUMBER, QStringLiteral("9")}});
    const qint64 none =
        add_track(QStringLiteral("NoSeparators.wav"), {{TITLE, QStringLiteral("Kept")}});
    auto dialog = open_dialog({good, odd, none});

    const auto* preview = child<QTableWidget>(*dialog, QStringLiteral("filename_preview"));
    // The file name and the match mark come first and the tags follow; the checks below read
    // artist from column 2, title from 4 and track number from 5.
    ASSERT_EQ(preview->columnCount(), 9);
    EXPECT_EQ(preview->horizontalHeaderItem(0)->text(), QStringLiteral("Filename"));
    EXPECT_EQ(preview->horizontalHeaderItem(1)->text(), QStringLiteral("Match"));
    EXPECT_EQ(preview->horizontalHeaderItem(5)->text(), QStringLiteral("Track #"));
    EXPECT_EQ(column(preview, 1), (QStringList{"✓", "✓", "no match"}));
    EXPECT_EQ(column(preview, 2), (QStringList{"Artist", "Other", ""}));
    EXPECT_EQ(column(preview, 4), (QStringList{"Song Name", "Tune", ""}));
    // The preview shows the captured text as it stands, "01" and "xx"; turning it into a number
    // happens only when the tags are applied.
    EXPECT_EQ(column(preview, 5), (QStringList{"01", "xx", ""}));

    apply(*dialog, QStringLiteral("apply_tags_from_filename"));
    // The unmatched file is left out of the run and shows up in the 2/3, not as an error.
    EXPECT_EQ(status(*dialog), QStringLiteral("Applying tags from filename (2/3 matched): done."));
    const QString good_path =
        _music.filePath(QStringLiteral("Artist - Album - 01 - Song Name.mp3"));
    EXPECT_EQ(read_native_field(good_path, ARTIST), QStringLiteral("Artist"));
    EXPECT_EQ(read_native_field(good_path, ALBUM), QStringLiteral("Album"));
    EXPECT_EQ(read_native_field(good_path, TITLE), QStringLiteral("Song Name"));
    // The captured "01" is written as the number 1, so the file reads "1" without the zero.
    EXPECT_EQ(read_native_field(good_path, TRACK_NUMBER), QStringLiteral("1"));
    EXPECT_EQ(stored(good).track_number, 1);
    EXPECT_EQ(stored(good).title, QStringLiteral("Song Name"));
    const QString odd_path = _music.filePath(QStringLiteral("Other - Record - xx - Tune.flac"));
    // "xx" gives no number: the file keeps its 9 while the record's number is cleared. The other
    // captured parts of the same name are still applied, such as the album "Record".
    EXPECT_EQ(read_native_field(odd_path, TRACK_NUMBER), QStringLiteral("9"));
    EXPECT_EQ(stored(odd).track_number, std::nullopt);
    EXPECT_EQ(stored(odd).album, QStringLiteral("Record"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("NoSeparators.wav")), TITLE),
              QStringLiteral("Kept"));
    EXPECT_EQ(stored(none).title, QStringLiteral("Kept"));

    // Typing a new pattern rebuilds the preview at each keystroke.
    auto* pattern = child<QLineEdit>(*dialog, QStringLiteral("filename_pattern"));
    // An empty pattern matches nothing, not everything.
    pattern->clear();
    EXPECT_EQ(column(preview, 1), (QStringList{"no match", "no match", "no match"}));
    QTest::keyClicks(pattern, QStringLiteral("{title}"));
    EXPECT_EQ(column(preview, 1), (QStringList{"✓", "✓", "✓"}));
    // A lone {title} takes the whole name without its extension, so even the file without
    // separators matches now.
    EXPECT_EQ(column(preview, 4)[2], QStringLiteral("NoSeparators"));
}

TEST_F(BulkEditDialogTest, TokenButtonsInsertAtTheCursor)
{
    auto dialog = open_dialog({add_track(QStringLiteral("k.mp3"))});
    for (const QString& name :
         {QStringLiteral("filename_pattern"), QStringLiteral("rename_pattern")}) {
        auto* pattern = child<QLineEdit>(*dialog, name);
        pattern->setText(QStringLiteral(" - "));
        // Position 3 is the end of " - ", so the title goes behind it. The cursor then moves to 0
        // and the disc number goes in front, which would fail if tokens were simply appended.
        pattern->setCursorPosition(3);
        child<QPushButton>(*dialog, name + QStringLiteral("_token_title"))->click();
        pattern->setCursorPosition(0);
        child<QPushButton>(*dialog, name + QStringLiteral("_token_disc_number"))->click();
        EXPECT_EQ(pattern->text(), QStringLiteral("{disc_number} - {title}")) << name.toStdString();
    }
}

// ---- Rename Files from Tags ---------------------------------------------------------------------

TEST_F(BulkEditDialogTest, RenamingTwoTracksToOneNameNumbersTheSecond)
{
    // Equal tags make both files want "1 - Same.mp3".
    const QMap<QString, QString> tags{{TITLE, QStringLiteral("Same")},
                                      {TRACK_NUMBER, QStringLiteral("1")}};
    const qint64 first = add_track(QStringLiteral("a.mp3"), tags);
    const qint64 second = add_track(QStringLiteral("b.mp3"), tags);
    auto dialog = open_dialog({first, second});

    const auto* preview = child<QTableWidget>(*dialog, QStringLiteral("rename_preview"));
    EXPECT_EQ(column(preview, 0), (QStringList{"a.mp3", "b.mp3"}));
    // The preview works out each name from the tags alone, so both rows show the same one. The
    // "(1)" is added during the run, when the second file finds the name taken.
    EXPECT_EQ(column(preview, 1), (QStringList{"1 - Same.mp3", "1 - Same.mp3"}));

    apply(*dialog, QStringLiteral("apply_rename"));
    EXPECT_EQ(status(*dialog), QStringLiteral("Renaming files: done."));
    const QString renamed = _music.filePath(QStringLiteral("1 - Same.mp3"));
    const QString numbered = _music.filePath(QStringLiteral("1 - Same (1).mp3"));
    EXPECT_EQ(stored(first).filepath, renamed);
    EXPECT_EQ(stored(first).filename, QStringLiteral("1 - Same.mp3"));
    EXPECT_EQ(stored(second).filepath, numbered);
    EXPECT_EQ(stored(second).filename, QStringLiteral("1 - Same (1).mp3"));
    // The numbered name sorts first because the blank before "(1)" comes before the dot in
    // character order.
    EXPECT_EQ(QDir(_music.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"1 - Same (1).mp3", "1 - Same.mp3"}));
    // Rows stay in the order of the tracks, not of their new names, so the numbered file remains
    // second.
    EXPECT_EQ(column(preview, 0), (QStringList{"1 - Same.mp3", "1 - Same (1).mp3"}))
        << "the reload shows the new names";
}

TEST_F(BulkEditDialogTest, RenameIsUndoneWhenTheStoreRefusesTheNewPath)
{
    const qint64 id = add_track(QStringLiteral("old.mp3"), {{TITLE, QStringLiteral("New")},
                                                            {TRACK_NUMBER, QStringLiteral("2")}});
    // The store already holds a record at the new path (its file is gone), so it refuses the
    // rename's update while the file itself could move.
    store_track(_music.filePath(QStringLiteral("2 - New.mp3")), {});
    auto dialog = open_dialog({id});
    // The default pattern makes "2 - New.mp3" from these tags, exactly the path the extra record
    // holds.
    apply(*dialog, QStringLiteral("apply_rename"));
    EXPECT_EQ(status(*dialog), QStringLiteral("Renaming files: done with 1 error(s)."));
    EXPECT_EQ(stored(id).filename, QStringLiteral("old.mp3"));
    EXPECT_EQ(QDir(_music.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.mp3")})
        << "the file goes back to the name the store knows";
}

TEST_F(BulkEditDialogTest, EmptyStemFailsItsItemAndPreviewShowsEmpty)
{
    const qint64 untitled = add_track(QStringLiteral("u.flac"));
    const qint64 titled = add_track(QStringLiteral("v.flac"), {{TITLE, QStringLiteral("Named")}});
    auto dialog = open_dialog({untitled, titled});
    // The untitled track leaves nothing for {title} to fill in. The preview marks that as
    // "(empty).flac", a name no file receives.
    child<QLineEdit>(*dialog, QStringLiteral("rename_pattern"))->setText(QStringLiteral("{title}"));
    EXPECT_EQ(column(child<QTableWidget>(*dialog, QStringLiteral("rename_preview")), 1),
              (QStringList{"(empty).flac", "Named.flac"}));
    apply(*dialog, QStringLiteral("apply_rename"));
    // The item without a name fails and keeps u.flac, and the run goes on to rename the other one.
    EXPECT_EQ(status(*dialog), QStringLiteral("Renaming files: done with 1 error(s)."));
    EXPECT_EQ(stored(untitled).filename, QStringLiteral("u.flac"));
    EXPECT_EQ(stored(titled).filename, QStringLiteral("Named.flac"));
}

// ---- Confirmation and undo ----------------------------------------------------------------------

TEST_F(BulkEditDialogTest, RunsOverMoreThanTwentyFilesAskFirstWithNoAsTheDefault)
{
    // One track above the threshold is made, so the same set serves both sides of the limit: the
    // first 20 run without a question and all 21 bring one up.
    QList<qint64> ids;
    for (int i = 0; i < BulkEditDialog::CONFIRM_ABOVE_FILES + 1; ++i)
        ids.append(add_track(QStringLiteral("%1.mp3").arg(i, 2, 10, QLatin1Char('0')),
                             {{TITLE, QStringLiteral("T%1").arg(i)}}));
    const QList<qint64> at_threshold = ids.mid(0, BulkEditDialog::CONFIRM_ABOVE_FILES);

    // At the threshold nothing is asked.
    {
        auto dialog = open_dialog(at_threshold);
        tick(*dialog, GENRE, QStringLiteral("Twenty"));
        apply(*dialog, QStringLiteral("apply_fields"));
        EXPECT_EQ(_prompts.count(ScriptedPrompts::Kind::YesNo), 0);
        EXPECT_EQ(stored(at_threshold.last()).genre, QStringLiteral("Twenty"));
    }

    // One more: the question names the count; "No" leaves every file and record alone.
    const QString first_path = _music.filePath(QStringLiteral("00.mp3"));
    const QByteArray first_before = file_bytes(first_path);
    auto dialog = open_dialog(ids);
    // The answer is queued before the click, since the question is asked and answered while click
    // is still running.
    _prompts.yes_no.push_back(false);
    QSignalSpy changed(dialog.get(), &BulkEditDialog::dataChanged);
    // The button is pressed directly because apply() insists that a run starts, and after "No"
    // none may.
    child<QPushButton>(*dialog, QStringLiteral("apply_rename"))->click();
    ASSERT_EQ(_prompts.asked.size(), 1);
    EXPECT_EQ(_prompts.asked[0].kind, ScriptedPrompts::Kind::YesNo);
    EXPECT_EQ(_prompts.asked[0].line(), QStringLiteral("Bulk Edit|Rename 21 files?"));
    // Declining is the preset choice, so dismissing the question cannot start a large run.
    EXPECT_EQ(_prompts.asked[0].decline, Prompts::Decline::No);
    EXPECT_FALSE(dialog->is_running());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(file_bytes(first_path), first_before);
    EXPECT_EQ(stored(ids[0]).filename, QStringLiteral("00.mp3"));

    // "Yes" runs it.
    _prompts.yes_no.push_back(true);
    apply(*dialog, QStringLiteral("apply_rename"));
    // These tracks have no number, so the part before the separator is empty and its leading blank
    // is trimmed: what remains is "- T0".
    EXPECT_EQ(stored(ids[0]).filename, QStringLiteral("- T0.mp3"));
    // Both queued answers must have been used; one left over would mean a question was not asked.
    EXPECT_TRUE(_prompts.all_answered());
}

TEST_F(BulkEditDialogTest, TheQuestionGroupsTheCountsDigitsAsTheLocaleDoes)
{
    // A default-constructed QLocale takes the current default, which is how the old one is
    // remembered before it is replaced.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The question comes before any file is touched: records without files will do.
    QList<database::ScannedTrack> records;
    // A count above 999 is needed for a group separator to appear: 1001 has to read "1,001".
    for (int i = 0; i < 1001; ++i)
        records.append(scanned_track(_music.filePath(QStringLiteral("%1.mp3").arg(i)),
                                     QStringLiteral("A"), QStringLiteral("B"),
                                     QStringLiteral("T%1").arg(i)));
    database::insert_tracks(records);
    QList<qint64> ids;
    for (const QVariantList& row : query_rows(QStringLiteral("SELECT id FROM tracks ORDER BY id")))
        ids.append(row.value(0).toLongLong());
    auto dialog = open_dialog(ids);
    _prompts.yes_no.push_back(false);
    child<QPushButton>(*dialog, QStringLiteral("apply_rename"))->click();
    // The default locale belongs to the whole process, so it is put back straight after the
    // question and does not reach later tests.
    QLocale::setDefault(before);
    EXPECT_EQ(_prompts.lines(ScriptedPrompts::Kind::YesNo),
              QStringList{QStringLiteral("Bulk Edit|Rename 1,001 files?")});
    EXPECT_FALSE(dialog->is_running());
}

TEST_F(BulkEditDialogTest, UndoRestoresTheTagsAndStoreValuesOfTheLastRunExactly)
{
    // Texts a field edit replaces with plain ones: a total, a full date, two artists (FLAC),
    // a field the file did not have at all.
    const struct {
        // The values mix formats and shapes that a plain edit flattens: typing 7 over "1/6" loses
        // the total, over "02" the padding, and 2020 replaces a full date.
        QString name;
        QMap<QString, QString> tags;
    } files[] = {
        {"one.mp3",
         {{ARTIST, "Old Artist"}, {TRACK_NUMBER, "1/6"}, {QStringLiteral("year"), "1995-03-12"}}},
        {"two.flac", {{ARTIST, "Old Artist"}, {TRACK_NUMBER, "02"}, {GENRE, "Folk"}}},
        {"three.m4a", {{ARTIST, "Another"}, {TRACK_NUMBER, "3/9"}}},
        {"four.wav", {{ARTIST, "Old Artist"}, {TRACK_NUMBER, "4"}}},
    };
    const QStringList fields = {ARTIST, ALBUM, TITLE, GENRE, TRACK_NUMBER, QStringLiteral("year")};
    QList<qint64> ids;
    QList<QMap<QString, QString>> file_before;
    QList<TrackDetails> store_before;
    for (const auto& [name, tags] : files) {
        ids.append(add_track(name, tags));
        QMap<QString, QString> read;
        // The snapshot is read back from the files instead of reusing the tags given above, so
        // whatever a format changes when it stores a value is the same on both sides of the
        // comparison.
        for (const QString& field : fields)
            read.insert(field, read_native_field(_music.filePath(name), field));
        file_before.append(read);
        store_before.append(stored(ids.last()));
    }
    EXPECT_TRUE(file_before[0].value(GENRE).isNull()) << "one.mp3 has no genre to begin with";

    auto dialog = open_dialog(ids);
    // With no run behind it, the dialog has nothing to take back.
    EXPECT_FALSE(child<QPushButton>(*dialog, QStringLiteral("undo_last"))->isEnabled());
    tick(*dialog, ARTIST, QStringLiteral("New Artist"));
    tick(*dialog, GENRE, QStringLiteral("Rock"));
    tick(*dialog, TRACK_NUMBER, QStringLiteral("7"));
    tick(*dialog, QStringLiteral("year"), QStringLiteral("2020"));
    apply(*dialog, QStringLiteral("apply_fields"));
    // Makes sure the edit reached a file and a record first; otherwise an undo that did nothing
    // would pass the checks below.
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("one.mp3")), GENRE),
              QStringLiteral("Rock"));
    EXPECT_EQ(stored(ids[1]).artist, QStringLiteral("New Artist"));

    auto* undo = child<QPushButton>(*dialog, QStringLiteral("undo_last"));
    ASSERT_TRUE(undo->isEnabled());
    // Created after the edit has ended, so the single signal it counts belongs to the undo.
    QSignalSpy changed(dialog.get(), &BulkEditDialog::dataChanged);
    undo->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->is_running(); }, OPERATION_TIMEOUT_MS));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(status(*dialog), QStringLiteral("Undoing last bulk edit: done."));
    for (int i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(files[i].name.toStdString());
        const QString path = _music.filePath(files[i].name);
        for (const QString& field : fields)
            EXPECT_EQ(read_native_field(path, field), file_before[i].value(field))
                << field.toStdString();
        const TrackDetails track = stored(ids[i]);
        EXPECT_EQ(track.artist, store_before[i].artist);
        EXPECT_EQ(track.album, store_before[i].album);
        // The album's id is compared as well as its name, so the track must be back under the same
        // album record and not under another one of equal name.
        EXPECT_EQ(track.album_id, store_before[i].album_id);
        EXPECT_EQ(track.genre, store_before[i].genre);
        EXPECT_EQ(track.track_number, store_before[i].track_number);
        EXPECT_EQ(track.year, store_before[i].year);
    }
    EXPECT_FALSE(undo->isEnabled()) << "a run is taken back once";
}

TEST_F(BulkEditDialogTest, UndoRenamesFilesBackAndLastsBeyondTheDialog)
{
    const qint64 a = add_track(QStringLiteral("a.mp3"), {{TITLE, QStringLiteral("Song")},
                                                         {TRACK_NUMBER, QStringLiteral("1")}});
    const qint64 b = add_track(QStringLiteral("b.flac"), {{TITLE, QStringLiteral("Tune")},
                                                          {TRACK_NUMBER, QStringLiteral("2")}});
    const QByteArray a_bytes = file_bytes(_music.filePath(QStringLiteral("a.mp3")));
    // The history is declared outside both dialogs because they only hold a pointer to it. It has
    // to outlive them to carry the edit from the first to the second.
    bulk_undo::History history;
    {
        BulkEditDialog dialog({a, b}, nullptr, &_prompts, &history);
        dialog.show();
        // The ":02" pads the number to two digits, so track 1 becomes "01 Song.mp3".
        child<QLineEdit>(dialog, QStringLiteral("rename_pattern"))
            ->setText(QStringLiteral("{track_number:02} {title}"));
        apply(dialog, QStringLiteral("apply_rename"));
    }
    EXPECT_EQ(QDir(_music.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"01 Song.mp3", "02 Tune.flac"}));
    ASSERT_TRUE(history.can_undo()) << "the edit outlives its dialog";
    EXPECT_EQ(history.last_track_ids(), (QList<qint64>{a, b}));

    // The second dialog learns from the history which tracks to open, so the undo needs nothing
    // from the first.
    BulkEditDialog dialog(history.last_track_ids(), nullptr, &_prompts, &history);
    dialog.show();
    dialog.undo_last();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.is_running(); }, OPERATION_TIMEOUT_MS));
    EXPECT_EQ(QDir(_music.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"a.mp3", "b.flac"}));
    // Equal bytes show that renaming there and back moved the file without writing to its tags.
    EXPECT_EQ(file_bytes(_music.filePath(QStringLiteral("a.mp3"))), a_bytes);
    EXPECT_EQ(stored(a).filepath, _music.filePath(QStringLiteral("a.mp3")));
    EXPECT_EQ(stored(a).filename, QStringLiteral("a.mp3"));
    EXPECT_EQ(stored(b).filename, QStringLiteral("b.flac"));
    EXPECT_FALSE(history.can_undo());
    // The preview's first column lists current names, so it shows that the dialog reloaded its
    // tracks after the undo.
    EXPECT_EQ(column(child<QTableWidget>(dialog, QStringLiteral("rename_preview")), 0),
              (QStringList{"a.mp3", "b.flac"}));
}

TEST_F(BulkEditDialogTest, UndoOfARenameFailsWhereAnotherFileTookTheOldName)
{
    const qint64 id = add_track(QStringLiteral("old.mp3"), {{TITLE, QStringLiteral("New")}});
    bulk_undo::History history;
    BulkEditDialog dialog({id}, nullptr, &_prompts, &history);
    dialog.show();
    child<QLineEdit>(dialog, QStringLiteral("rename_pattern"))->setText(QStringLiteral("{title}"));
    apply(dialog, QStringLiteral("apply_rename"));
    // The rename has freed old.mp3, so another file can be put there before the undo asks for the
    // name again.
    const QByteArray intruder("not the track");
    write_bytes_file(_music.path(), QStringLiteral("old.mp3"), intruder);

    dialog.undo_last();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.is_running(); }, OPERATION_TIMEOUT_MS));
    EXPECT_EQ(status(dialog), QStringLiteral("Undoing last bulk edit: done with 1 error(s)."));
    // The undo must not overwrite a file it does not know. It fails instead, and the track stays
    // at New.mp3 in both the folder and the store.
    EXPECT_EQ(file_bytes(_music.filePath(QStringLiteral("old.mp3"))), intruder);
    EXPECT_EQ(stored(id).filename, QStringLiteral("New.mp3")) << "the store follows the file";
    const auto* errors = child<QListWidget>(dialog, QStringLiteral("errors"));
    ASSERT_EQ(errors->count(), 1);
    // The error is listed under the name the file has now, not the one it should have returned to.
    EXPECT_TRUE(errors->item(0)->text().startsWith(QStringLiteral("New.mp3: ")));
}

// ---- Failures and cancelling --------------------------------------------------------------------

TEST_F(BulkEditDialogTest, UnwritableFilesFailOnlyTheirOwnItemAndAreNotStored)
{
    const qint64 fine = add_track(QStringLiteral("fine.mp3"), {{ARTIST, QStringLiteral("Old")}});
    const qint64 locked = add_track(QStringLiteral("ro.flac"), {{ARTIST, QStringLiteral("Old")}});
    const QString fake =
        write_bytes_file(_music.path(), QStringLiteral("fake.mp3"), QByteArray(2048, 'x'));
    // The content is no audio, so the record is stored directly: add_track would have made a real
    // tone file in its place.
    const qint64 not_audio = store_track(fake, {{ARTIST, QStringLiteral("Old")}});
    const qint64 also_fine =
        add_track(QStringLiteral("fine.wav"), {{ARTIST, QStringLiteral("Old")}});
    const QString read_only = _music.filePath(QStringLiteral("ro.flac"));
    const QByteArray read_only_before = file_bytes(read_only);

    // Under an unprivileged user (tests may run as root) the read-only file really refuses
    // writes; everything else stays writable for that user.
    for (const QString& folder : {_data.root(), _data.data_dir(), _music.path()})
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    for (const QString& file : QDir(_data.data_dir()).entryList(QDir::Files))
        QFile::setPermissions(QDir(_data.data_dir()).filePath(file),
                              QFileDevice::Permissions(0x6666));
    for (const QString& file : QDir(_music.path()).entryList(QDir::Files))
        QFile::setPermissions(_music.filePath(file), QFileDevice::Permissions(0x6666));
    // This has to come after the loop above, which makes every file in the music folder writable,
    // ro.flac included.
    make_read_only(read_only);

    auto dialog = open_dialog({fine, locked, not_audio, also_fine});
    tick(*dialog, ARTIST, QStringLiteral("New"));
    {
        // The reduced rights last only for the run. The checks and the permission changes further
        // down are made with the original ones again.
        const UnprivilegedScope unprivileged;
        apply(*dialog, QStringLiteral("apply_fields"));
    }
    // The failing items stand second and third of four, so the success of fine.wav shows that the
    // run goes on after an error.
    EXPECT_EQ(status(*dialog), QStringLiteral("Applying fields: done with 2 error(s)."));
    EXPECT_EQ(stored(fine).artist, QStringLiteral("New"));
    EXPECT_EQ(stored(also_fine).artist, QStringLiteral("New"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("fine.mp3")), ARTIST),
              QStringLiteral("New"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("fine.wav")), ARTIST),
              QStringLiteral("New"));
    EXPECT_EQ(stored(locked).artist, QStringLiteral("Old")) << "the store follows the file";
    EXPECT_EQ(stored(not_audio).artist, QStringLiteral("Old"));
    EXPECT_EQ(file_bytes(read_only), read_only_before);
    EXPECT_EQ(file_bytes(fake), QByteArray(2048, 'x'));

    // Each failure is listed with its file's name and its reason.
    const auto* errors = child<QListWidget>(*dialog, QStringLiteral("errors"));
    EXPECT_TRUE(errors->isVisible());
    ASSERT_EQ(errors->count(), 2);
    EXPECT_TRUE(errors->item(0)->text().startsWith(QStringLiteral("ro.flac: ")))
        << errors->item(0)->text().toStdString();
    EXPECT_EQ(errors->item(1)->text(),
              QStringLiteral("fake.mp3: Unsupported or unreadable audio file: ") + fake);

    // The next run starts with an empty list.
    QFile::setPermissions(read_only, QFileDevice::Permissions(0x6666));
    tick(*dialog, ARTIST, QStringLiteral("Newer"));
    // Pressed directly because apply() would wait for the end, and by then fake.mp3 would have
    // failed again and filled the list. The list is checked before the event loop can deliver any
    // new error.
    dialog->findChild<QPushButton*>(QStringLiteral("apply_fields"))->click();
    EXPECT_EQ(errors->count(), 0);
    EXPECT_FALSE(errors->isVisible());
    // The run is allowed to finish before the dialog is destroyed, so the test does not also
    // exercise closing in mid-run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->is_running(); }, OPERATION_TIMEOUT_MS));
}

TEST_F(BulkEditDialogTest, CancelStopsAfterTheItemInHand)
{
    const qint64 done = add_track(QStringLiteral("1.mp3"), {{GENRE, QStringLiteral("Old")}});
    // Items 2 and 3 are FIFOs, so the worker blocks when it opens them. That lets the test choose
    // the moment of the cancel without relying on timing.
    const QString fifo_a = _music.filePath(QStringLiteral("2.mp3"));
    const QString fifo_b = _music.filePath(QStringLiteral("3.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_a).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_b).constData(), 0600), 0);
    // The records have no genre, so a nullopt at the end shows that neither item was stored.
    const qint64 blocked_a = store_track(fifo_a, {});
    const qint64 blocked_b = store_track(fifo_b, {});
    const qint64 left = add_track(QStringLiteral("4.flac"), {{GENRE, QStringLiteral("Old")}});
    const QByteArray left_before = file_bytes(_music.filePath(QStringLiteral("4.flac")));

    auto dialog = open_dialog({done, blocked_a, blocked_b, left});
    tick(*dialog, GENRE, QStringLiteral("New"));
    QSignalSpy changed(dialog.get(), &BulkEditDialog::dataChanged);
    // apply() cannot be used here: it would wait for a run that stays blocked until the FIFO is
    // released.
    child<QPushButton>(*dialog, QStringLiteral("apply_fields"))->click();

    auto* progress = dialog->findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->labelText(), QStringLiteral("Applying fields"));
    EXPECT_EQ(progress->maximum(), 4);
    EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
    const auto* show_timer = dialog->findChild<QTimer*>(QStringLiteral("progress_show_timer"));
    ASSERT_NE(show_timer, nullptr);
    // Only the timer's interval is checked. The progress dialog already exists at this point,
    // whether or not the delay has passed and made it visible.
    EXPECT_EQ(show_timer->interval(), BulkEditDialog::PROGRESS_SHOW_DELAY_MS);
    EXPECT_FALSE(child<QPushButton>(*dialog, QStringLiteral("apply_rename"))->isEnabled())
        << "one operation at a time";

    // The worker has passed item 1 and waits on item 2; let it go on to item 3, cancel while it
    // waits there, then let item 3 end.
    ASSERT_TRUE(release_fifo_reader(fifo_a, [] { return false; }));
    QPushButton* cancel = nullptr;
    // QProgressDialog has no getter for its cancel button, so the button is found by its text.
    for (QPushButton* button : progress->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Cancel"))
            cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // The worker may stop before item 3 or while it waits there.
    ASSERT_TRUE(release_fifo_reader(fifo_b, [&dialog] { return !dialog->is_running(); }));
    ASSERT_TRUE(QTest::qWaitFor([&dialog] { return !dialog->is_running(); }, OPERATION_TIMEOUT_MS));

    EXPECT_EQ(status(*dialog), QString()) << "a cancelled run reports no result";
    EXPECT_EQ(stored(done).genre, QStringLiteral("New")) << "items done before the stop stay";
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("1.mp3")), GENRE),
              QStringLiteral("New"));
    EXPECT_EQ(stored(left).genre, QStringLiteral("Old"));
    EXPECT_EQ(file_bytes(_music.filePath(QStringLiteral("4.flac"))), left_before);
    // A released FIFO reads as an empty file, which is no audio, so its item fails and the store
    // keeps no genre for it.
    EXPECT_EQ(stored(blocked_a).genre, std::nullopt);
    EXPECT_EQ(stored(blocked_b).genre, std::nullopt);
    EXPECT_EQ(changed.count(), 1) << "the window learns of the items changed before the stop";
    EXPECT_EQ(dialog->tracks()[0].genre, QStringLiteral("New")) << "and the dialog reloads";
    // The buttons locked during the run come back after a cancel too.
    EXPECT_TRUE(child<QPushButton>(*dialog, QStringLiteral("apply_rename"))->isEnabled());
}

TEST_F(BulkEditDialogTest, ClosingWhileRunningFinishesTheItemInHandAndStops)
{
    // The first item waits on a FIFO and then fails; the worker is held in its error report,
    // still part of the item in hand, until the close has asked it to stop.
    const QString fifo = _music.filePath(QStringLiteral("wait.mp3"));
    // The FIFO holds the worker in its first item, which leaves time to connect to itemError
    // before that signal can be emitted.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const qint64 blocked = store_track(fifo, {});
    const qint64 left = add_track(QStringLiteral("after.mp3"), {{GENRE, QStringLiteral("Old")}});

    auto dialog = open_dialog({blocked, left});
    tick(*dialog, GENRE, QStringLiteral("New"));
    QSignalSpy changed(dialog.get(), &BulkEditDialog::dataChanged);
    // Atomic because the worker's thread sets it while the test's thread polls it. The plain flag
    // below needs no such care: it is read only after the dialog's destruction has waited for the
    // worker to end.
    std::atomic<bool> in_hand{false};
    bool held_until_stop = false;
    child<QPushButton>(*dialog, QStringLiteral("apply_fields"))->click();
    ASSERT_TRUE(dialog->is_running());
    auto* worker = dialog->findChild<BulkOpWorker*>();
    ASSERT_NE(worker, nullptr);
    // The direct connection makes the lambda run in the thread that emits, so its loop holds the
    // worker itself. A queued call would run in the test's thread and hold nothing.
    QObject::connect(
        worker, &BulkOpWorker::itemError, worker,
        [worker, &in_hand, &held_until_stop] {
            in_hand.store(true);
            // The deadline lets the loop end even if no stop is ever requested; held_until_stop
            // then stays false and the test fails instead of hanging.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(OPERATION_TIMEOUT_MS);
            while (!worker->isInterruptionRequested() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held_until_stop = worker->isInterruptionRequested();
        },
        Qt::DirectConnection);
    ASSERT_TRUE(release_fifo_reader(fifo, [] { return false; }));
    // Closing before the worker has reached the lambda could stop it at another point, so the test
    // waits for in_hand first.
    ASSERT_TRUE(QTest::qWaitFor([&in_hand] { return in_hand.load(); }, OPERATION_TIMEOUT_MS));

    dialog.reset(); // waits for the item in hand
    // True only if destroying the dialog requested the interruption while the worker was still in
    // the item's error report.
    EXPECT_TRUE(held_until_stop);
    EXPECT_EQ(changed.count(), 1)
        << "the window hears of a run that was cut short after it had begun";
    // The second item was never begun, so both its record and its file keep the old genre.
    EXPECT_EQ(stored(left).genre, QStringLiteral("Old"));
    EXPECT_EQ(read_native_field(_music.filePath(QStringLiteral("after.mp3")), GENRE),
              QStringLiteral("Old"));
}
