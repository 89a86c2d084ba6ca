// The bulk editor's operations on one track, driven directly: real tone files tagged and read
// back through TagLib's per-format interfaces, and the real store. Also the rules they follow:
// whole numbers, the tag values of a track, find and replace, numbering and file-name parsing.
#include "library/media/tag_writer.h"
#include "library/media/track_edits.h"
#include "library/store/database.h"
#include "library/store/sqlite_db.h"
#include "support/native_tags.h"
#include "support/restricted_access.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace track_edits;

namespace {

// Checks each editing operation from two sides, the tag read back from the file and the row read
// back from the store, because an edit has to keep both in agreement. The rule tests call plain
// functions on tables of cases and need no fixture. The operation tests go through TrackEditsTest,
// which makes a file and its row with matching values, runs one operation and then reads both
// again. These names serve as keys for the native tag helpers as well as for the maps given to the
// operations.
const QString ARTIST = QStringLiteral("artist");
const QString ALBUM = QStringLiteral("album");
const QString TITLE = QStringLiteral("title");
const QString GENRE = QStringLiteral("genre");
const QString TRACK_NUMBER = QStringLiteral("track_number");

// A file that cannot be opened reads as empty, the same as a file with no content.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// add_track() makes a real tone file and its row. store_track() makes only the row, so a test can
// pair it with a file that is not audio or does not exist. Both return the details as the store
// holds them, since the operations take a track in that form.
class TrackEditsTest : public ::testing::Test {
protected:
    void SetUp() override { database::initialize(); }

    // A tone file tagged natively and stored as a library track with the same values.
    TrackDetails add_track(const QString& name, const QMap<QString, QString>& tags = {})
    {
        // The suffix of the name also picks the format of the file, so "one.flac" is made as flac.
        const QString path = make_tone_file(_music.path(), name, QFileInfo(name).suffix(), 0.2);
        if (!tags.isEmpty())
            write_native_fields(path, tags);
        return store_track(path, tags);
    }

    static TrackDetails store_track(const QString& path, const QMap<QString, QString>& tags)
    {
        // Number and genre are passed on only when the test gave them. The number is converted to
        // an integer here, while the file's tag keeps the text.
        QVariantMap extra;
        if (tags.contains(TRACK_NUMBER))
            extra.insert(TRACK_NUMBER, tags.value(TRACK_NUMBER).toLongLong());
        if (tags.contains(GENRE))
            extra.insert(GENRE, tags.value(GENRE));
        // The new row is looked up by its path to learn its id. This relies on a path being unique
        // in the store.
        database::insert_tracks(
            {scanned_track(path, tags.value(ARTIST), tags.value(ALBUM), tags.value(TITLE), extra)});
        return stored(
            query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
                .toLongLong());
    }

    static TrackDetails stored(qint64 id)
    {
        // EXPECT_TRUE does not stop the test, so an empty TrackDetails stands in for a missing row
        // and the optional is never dereferenced while empty.
        const auto details = database::get_track_details(id);
        EXPECT_TRUE(details.has_value()) << id;
        return details.value_or(TrackDetails{});
    }

    // Tests compare this with a complete list, so an old name or a leftover temporary file in the
    // directory fails them too.
    QStringList music_files() const { return QDir(_music.path()).entryList(QDir::Files); }

    TempDataDir _data;
    QTemporaryDir _music;
};

} // namespace

// ---- Rules --------------------------------------------------------------------------------------

TEST(TrackEditRules, WholeNumberRule)
{
    // The number is the part before a slash with the spaces around it ignored, so " 7 / 12" gives
    // 7 and "/12" gives nothing. A leading zero is accepted, but "3.5" is refused rather than cut
    // to 3. No number is nullopt, which keeps it apart from a real 0.
    const struct {
        QVariant value;
        std::optional<qint64> expected;
    } cases[] = {
        {QVariant(), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("7/12"), 7},
        {QStringLiteral(" 7 / 12"), 7},
        {QStringLiteral("0"), 0},
        {QStringLiteral("x"), std::nullopt},
        {QStringLiteral("/12"), std::nullopt},
        {QStringLiteral("3.5"), std::nullopt},
        {QStringLiteral("01"), 1},
        {QVariant(qint64(9)), 9},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse_int(value), expected) << value.toString().toStdString();
}

TEST(TrackEditRules, TagValuesKeepNumbersAndEmptyNulls)
{
    // Only the title and the track number are set, yet the map must hold a key for every entry of
    // FIELDS. Unset values, the disc number included, come out as an empty string and not as a
    // missing key.
    TrackDetails track;
    track.title = QStringLiteral("Song");
    track.track_number = 0;
    const QVariantMap tags = tag_values(track);
    EXPECT_EQ(tags.keys().size(), FIELDS.size());
    EXPECT_EQ(tags.value(TITLE), QStringLiteral("Song"));
    EXPECT_EQ(tags.value(ARTIST), QString());
    EXPECT_EQ(tags.value(GENRE), QString());
    EXPECT_EQ(tags.value(TRACK_NUMBER), QVariant(qint64(0))) << "0 is a number, not empty";
    EXPECT_EQ(tags.value(QStringLiteral("disc_number")), QVariant(QString()));
}

TEST(TrackEditRules, FindAndReplaceModes)
{
    // Without flags the search is plain text and ignores case, so "the" finds "The". In plain mode
    // a backslash in the replacement is literal and "\1" stays as written, while in regex mode "\2
    // \1" refers to groups and turns "Smith, John" into "John Smith". Every match is replaced:
    // "THE the" becomes "x x".
    const struct {
        QString text;
        FindReplace rule;
        QString expected;
    } cases[] = {
        {"The Beatles", {.find = "the", .replace = "A"}, "A Beatles"},
        {"The Beatles", {.find = "the", .replace = "A", .case_sensitive = true}, "The Beatles"},
        {"AC/DC", {.find = "/", .replace = "\\1"}, "AC\\1DC"},
        {"ac/dc", {.find = "/", .replace = "\\", .case_sensitive = true}, "ac\\dc"},
        {"The  Who", {.find = "^The\\s+", .replace = "", .use_regex = true}, "Who"},
        {"the Who",
         {.find = "^The\\s+", .replace = "", .case_sensitive = true, .use_regex = true},
         "the Who"},
        {"THE the", {.find = "the", .replace = "x", .use_regex = true}, "x x"},
        {"Smith, John",
         {.find = "(\\w+), (\\w+)",
          .replace = "\\2 \\1",
          .case_sensitive = true,
          .use_regex = true},
         "John Smith"},
        {"Mötley Crüe", {.find = "ü", .replace = "u", .case_sensitive = true}, "Mötley Crue"},
    };
    for (const auto& [text, rule, expected] : cases) {
        EXPECT_EQ(replace_text(text, rule), expected)
            << text.toStdString() << " / " << rule.find.toStdString();
    }
    // A pattern that does not compile is reported by an exception; it does not count as a text
    // without matches.
    EXPECT_THROW(replace_text(QStringLiteral("x"), {.find = "(", .use_regex = true}),
                 std::invalid_argument);
}

TEST(TrackEditRules, AutoNumberCountsFromTheStartAndPads)
{
    // The number is start_at plus the index, filled with zeros up to pad_digits. The padding is a
    // minimum width: 1 + 123 gives "124" even with two digits. The defaults start at 1 and do not
    // pad.
    const struct {
        AutoNumber numbering;
        int index;
        QString expected;
    } cases[] = {
        {{}, 0, "1"},
        {{.start_at = 0}, 0, "0"},
        {{.start_at = 9, .pad_digits = 2}, 0, "09"},
        {{.start_at = 9, .pad_digits = 2}, 1, "10"},
        {{.start_at = 1, .pad_digits = 2}, 123, "124"},
    };
    for (const auto& [numbering, index, expected] : cases)
        EXPECT_EQ(auto_number_text(numbering, index), expected) << expected.toStdString();
}

TEST(TrackEditRules, FileNameGivesItsFieldsUnderTheWholeNumberRule)
{
    // The extension is not part of the last field: "Song.mp3" gives the title "Song". The track
    // number "01" is stored as the integer 1.
    const QString pattern = QStringLiteral("{artist} - {album} - {track_number} - {title}");
    const auto parsed = parse_filename(QStringLiteral("Artist - Album - 01 - Song.mp3"), pattern);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(fields_of_parse(*parsed), (QVariantMap{{ARTIST, QStringLiteral("Artist")},
                                                     {ALBUM, QStringLiteral("Album")},
                                                     {TRACK_NUMBER, qint64(1)},
                                                     {TITLE, QStringLiteral("Song")}}));

    // parse_filename() accepts "xx" as the text of the number token; it is fields_of_parse() that
    // turns it into a number. The key stays with a null value, so the field is still part of the
    // edit.
    const auto odd = parse_filename(QStringLiteral("A - B - xx - C.flac"), pattern);
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(fields_of_parse(*odd).contains(TRACK_NUMBER));
    EXPECT_TRUE(fields_of_parse(*odd).value(TRACK_NUMBER).isNull())
        << "a number that does not read is stored as null";
    EXPECT_EQ(fields_of_parse({{QStringLiteral("unknown"), QStringLiteral("x")}}), QVariantMap())
        << "only the seven fields are taken";

    EXPECT_EQ(parse_filename(QStringLiteral("NoSeparators.wav"), pattern), std::nullopt);
    EXPECT_EQ(parse_filename(QStringLiteral("NoSeparators.wav"), QStringLiteral("plain")),
              std::nullopt)
        << "a pattern without tokens matches nothing";
}

// ---- Operations ---------------------------------------------------------------------------------

TEST_F(TrackEditsTest, ApplyFieldsWritesTheFileThenTheStore)
{
    const TrackDetails track =
        add_track(QStringLiteral("one.flac"), {{ARTIST, QStringLiteral("Old")},
                                               {ALBUM, QStringLiteral("Kept Album")},
                                               {TITLE, QStringLiteral("Kept Title")},
                                               {TRACK_NUMBER, QStringLiteral("3")}});
    // The map covers a changed text, a number and an empty value, and leaves the title out. A
    // field that is not in the map keeps its value in both the file and the store. The number is
    // written to the file as the text "7" and stored as the integer 7.
    apply_fields(
        track,
        {{ARTIST, QStringLiteral("Nové Umělec")}, {TRACK_NUMBER, qint64(7)}, {ALBUM, QString()}});

    EXPECT_EQ(read_native_field(track.filepath, ARTIST), QStringLiteral("Nové Umělec"));
    EXPECT_EQ(read_native_field(track.filepath, TRACK_NUMBER), QStringLiteral("7"));
    EXPECT_EQ(read_native_field(track.filepath, ALBUM), QStringLiteral("Kept Album"))
        << "an empty value leaves the file's tag";
    EXPECT_EQ(read_native_field(track.filepath, TITLE), QStringLiteral("Kept Title"));
    const TrackDetails after = stored(track.id);
    EXPECT_EQ(after.artist, QStringLiteral("Nové Umělec"));
    EXPECT_EQ(after.track_number, 7);
    EXPECT_EQ(after.album, QString()) << "but is stored";
    EXPECT_EQ(after.title, QStringLiteral("Kept Title"));
}

// The file is written first, so a refusal throws before the store is touched. The reverse order
// would leave the store with a value the file never received.
TEST_F(TrackEditsTest, AFileThatRefusesTheWriteLeavesTheStoreUntouched)
{
    const struct {
        const char* name;
        // A function rather than a ready track, so that each file is created inside the loop,
        // after the directory's permissions are set.
        std::function<TrackDetails()> make;
        // Tests may run as root: only an unprivileged user is refused a read-only file.
        bool unprivileged;
    } cases[] = {
        {"not audio",
         [this] {
             return store_track(
                 write_bytes_file(_music.path(), QStringLiteral("fake.mp3"), QByteArray(2048, 'x')),
                 {{ARTIST, QStringLiteral("Old")}});
         },
         false},
        {"read-only",
         [this] {
             const TrackDetails track =
                 add_track(QStringLiteral("ro.mp3"), {{ARTIST, QStringLiteral("Old")}});
             make_read_only(track.filepath);
             return track;
         },
         true},
    };
    // A temporary directory is open only to its owner. Opening it to other users lets the
    // unprivileged case reach the file, so the refusal comes from the file's own permissions.
    QFile::setPermissions(_music.path(), QFileDevice::Permissions(0x7777));
    for (const auto& [name, make, unprivileged] : cases) {
        SCOPED_TRACE(name);
        const TrackDetails track = make();
        // Comparing the whole content also catches a write that fails halfway.
        const QByteArray before = file_bytes(track.filepath);
        {
            // The scope covers only the write. It ends with this block, before the file and the
            // store are read again.
            std::optional<UnprivilegedScope> scope;
            if (unprivileged)
                scope.emplace();
            EXPECT_THROW(apply_fields(track, {{ARTIST, QStringLiteral("New")}}), tag_writer::Error);
        }
        EXPECT_EQ(file_bytes(track.filepath), before);
        EXPECT_EQ(stored(track.id).artist, QStringLiteral("Old"));
    }
}

TEST_F(TrackEditsTest, FindReplaceWritesOnlyATextThatChanges)
{
    const TrackDetails beatles =
        add_track(QStringLiteral("b.wav"), {{ARTIST, QStringLiteral("The Beatles")}});
    // A file that cannot be written: any attempt to write it would throw.
    const TrackDetails unwritable = store_track(
        write_bytes_file(_music.path(), QStringLiteral("fake.mp3"), QByteArray(2048, 'x')),
        {{ARTIST, QStringLiteral("Bowie")}});
    // Case is ignored by default, so "the" turns "The Beatles" into "A Beatles".
    const TextReplacer replacer({.find = QStringLiteral("the"), .replace = QStringLiteral("A")});

    find_replace(beatles, ARTIST, replacer);
    EXPECT_EQ(read_native_field(beatles.filepath, ARTIST), QStringLiteral("A Beatles"));
    EXPECT_EQ(stored(beatles.id).artist, QStringLiteral("A Beatles"));

    EXPECT_NO_THROW(find_replace(unwritable, ARTIST, replacer)) << "nothing to replace";
    // The same file as above, but now "bowie" matches "Bowie" and the text changes, so the write
    // is attempted and refused. This also shows that the call before it did not throw because it
    // never wrote.
    EXPECT_THROW(find_replace(unwritable, ARTIST,
                              TextReplacer({.find = QStringLiteral("bowie"),
                                            .replace = QStringLiteral("Jones")})),
                 tag_writer::Error);
    EXPECT_EQ(stored(unwritable.id).artist, QStringLiteral("Bowie"));

    // The track is read again because beatles still holds the artist from before the first
    // replacement. The replacer is built inside the macro, so the exception is caught whether it
    // comes from the constructor or from the call.
    EXPECT_THROW(find_replace(stored(beatles.id), ARTIST,
                              TextReplacer({.find = QStringLiteral("(A"), .use_regex = true})),
                 std::invalid_argument);
    EXPECT_EQ(stored(beatles.id).artist, QStringLiteral("A Beatles"));
}

TEST_F(TrackEditsTest, TrackNumberKeepsItsTextInTheFileAndItsNumberInTheStore)
{
    // The padded text goes into the file as it is, while the store gets its value: "09" is stored
    // as 9. The old text "4" has no total, so nothing is added after the number.
    const TrackDetails track =
        add_track(QStringLiteral("n.mp3"), {{TRACK_NUMBER, QStringLiteral("4")}});
    set_track_number(track, QStringLiteral("09"), {.start_at = 9, .pad_digits = 2});
    EXPECT_EQ(read_native_field(track.filepath, TRACK_NUMBER), QStringLiteral("09"));
    EXPECT_EQ(stored(track.id).track_number, 9);
}

TEST(TrackEditsTotals, ANewNumberKeepsTheTotalOfTheOldText)
{
    // The number arrives already padded, and pad_digits is applied here to the total: "1/6" with
    // two digits gives "01/06". Spaces around the total are dropped, an empty total loses its
    // slash, a total that is not a number is kept as it is, and a longer one is not cut, as in
    // "10/100".
    const struct {
        QString number;
        QString current;
        int pad_digits;
        QString expected;
    } cases[] = {
        {"01", "1/6", 2, "01/06"}, {"1", "1/6", 0, "1/6"}, {"001", "4/12", 3, "001/012"},
        {"02", "2", 2, "02"},      {"02", "", 2, "02"},    {"03", "3/ 10", 2, "03/10"},
        {"04", "4/x", 2, "04/x"},  {"05", "5/", 2, "05"},  {"10", "1/100", 2, "10/100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_total(c.number, c.current, {.pad_digits = c.pad_digits}), c.expected)
            << c.current.toStdString();
    }
}

TEST_F(TrackEditsTest, RenameMovesTheFileAndStoresTheNewPath)
{
    // The pattern does not name an extension, so the new name takes ".mp3" from the old one.
    const TrackDetails track =
        add_track(QStringLiteral("old.mp3"), {{TITLE, QStringLiteral("New")}, {TRACK_NUMBER, "2"}});
    const QString target = _music.filePath(QStringLiteral("2 - New.mp3"));

    EXPECT_EQ(rename_from_tags(track, QStringLiteral("{track_number} - {title}")), target);
    EXPECT_EQ(music_files(), QStringList{QStringLiteral("2 - New.mp3")});
    // The path and the file name are separate values in the store, and a rename has to update
    // both.
    const TrackDetails renamed = stored(track.id);
    EXPECT_EQ(renamed.filepath, target);
    EXPECT_EQ(renamed.filename, QStringLiteral("2 - New.mp3"));

    // The name it already has: nothing moves.
    EXPECT_EQ(rename_from_tags(renamed, QStringLiteral("{track_number} - {title}")), target);
    EXPECT_EQ(music_files(), QStringList{QStringLiteral("2 - New.mp3")});
}

TEST_F(TrackEditsTest, RenameIsUndoneWhenTheStoreRefusesTheNewPath)
{
    const TrackDetails track =
        add_track(QStringLiteral("old.mp3"), {{TITLE, QStringLiteral("New")}, {TRACK_NUMBER, "2"}});
    // The store already knows a (missing) file at the new path, and paths are unique there.
    const QString target = _music.filePath(QStringLiteral("2 - New.mp3"));
    // Only a row is added and no file is created, so the move on disk has nothing in its way and
    // the store is what refuses. This reaches the step that moves the file back.
    store_track(target, {});
    const QByteArray before = file_bytes(track.filepath);

    // The error that comes out is the store's own, not a tag_writer::Error, even though the file
    // has been moved back in between.
    EXPECT_THROW(rename_from_tags(track, QStringLiteral("{track_number} - {title}")), StoreError);
    EXPECT_EQ(music_files(), QStringList{QStringLiteral("old.mp3")})
        << "the file goes back to the name the store knows";
    EXPECT_EQ(file_bytes(track.filepath), before);
    EXPECT_EQ(stored(track.id).filepath, track.filepath);
    EXPECT_EQ(stored(track.id).filename, QStringLiteral("old.mp3"));
}

TEST_F(TrackEditsTest, RenameToAnEmptyNameFailsAndMovesNothing)
{
    // Without tags the title is empty, so the pattern "{title}" leaves no name at all. That is
    // refused before the file is moved, rather than giving a file called just ".flac".
    const TrackDetails track = add_track(QStringLiteral("u.flac"));
    EXPECT_THROW(rename_from_tags(track, QStringLiteral("{title}")), tag_writer::Error);
    EXPECT_EQ(music_files(), QStringList{QStringLiteral("u.flac")});
    EXPECT_EQ(stored(track.id).filename, QStringLiteral("u.flac"));
}
