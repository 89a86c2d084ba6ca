// Playlists as M3U8 files: the text written (header, lengths and names, relative paths below the
// playlist's folder and absolute ones elsewhere, names kept on their line), the text read back
// (byte-order marks, Windows line ends, file URLs, comments), and export and import through the
// real store with the tracks the library holds and the entries it does not.
#include "library/media/m3u8_playlist.h"
#include "library/media/playlist_files.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using m3u8_playlist::Entry;

TEST(M3u8Playlist, WritesRelativePathsBelowItsFolderAndAbsoluteOnesElsewhere)
{
    // Each entry is one rule of the writer. A missing length becomes -1, and a missing or blank
    // name becomes the file's name. Line breaks inside a name shrink to one space, and spaces
    // around it are trimmed. "/music/listsandmore" shares the first letters of the playlist's
    // folder but is not below it, so its path stays absolute.
    const QList<Entry> entries = {
        {QStringLiteral("/music/lists/Road/01 Départ.flac"), QStringLiteral("Zoë - Départ"), 215},
        {QStringLiteral("/music/lists/top.mp3"), std::nullopt, std::nullopt},
        {QStringLiteral("/music/other/far.mp3"), QStringLiteral("Two\nlines\r\nname"), 3},
        {QStringLiteral("/music/listsandmore/x.mp3"), QStringLiteral("Sibling"), 1},
        {QStringLiteral("/music/lists/bad\nname.mp3"), QStringLiteral("Broken"), 1},
        // Names that would read as a comment, a URL or a blank line without "./" before them.
        {QStringLiteral("/music/lists/#1 hit.mp3"), QStringLiteral("  "), 2},
        {QStringLiteral("/music/lists/file:odd.mp3"), QStringLiteral(" Odd "), 2},
        {QStringLiteral("/music/lists/ spaced .mp3"), QStringLiteral("Spaced"), 2},
    };
    // None of these files or folders is created: the text is worked out from the paths alone.
    const QString playlist = QStringLiteral("/music/lists/Trip.m3u8");
    const m3u8_playlist::Written written = m3u8_playlist::write(entries, playlist);
    const QStringList lines = {
        "#EXTM3U",
        "#EXTINF:215,Zoë - Départ",
        "Road/01 Départ.flac",
        "#EXTINF:-1,top.mp3",
        "top.mp3",
        "#EXTINF:3,Two lines name",
        "/music/other/far.mp3",
        "#EXTINF:1,Sibling",
        "/music/listsandmore/x.mp3",
        "#EXTINF:2,#1 hit.mp3",
        "./#1 hit.mp3",
        "#EXTINF:2,Odd",
        "./file:odd.mp3",
        "#EXTINF:2,Spaced",
        "./ spaced .mp3",
    };
    // The last line ends with a line break too, so the joined lines need one more.
    EXPECT_EQ(QString::fromUtf8(written.text), lines.join('\n') + '\n');
    // The format gives a path one line, so a path with a line break cannot be written. The entry
    // is left out whole, with its #EXTINF line, and reported by its path.
    EXPECT_EQ(written.skipped, QStringList{QStringLiteral("/music/lists/bad\nname.mp3")});

    // Read back, every path written is the one it was written from.
    const QList<Entry> read = m3u8_playlist::read(written.text, playlist);
    // Eight entries went in and one was skipped, so seven come back.
    ASSERT_EQ(read.size(), entries.size() - 1);
    // Moves on for written entries only, which keeps the two lists in step past the skipped one.
    qsizetype next = 0;
    for (const Entry& entry : entries)
        if (!written.skipped.contains(entry.path))
            EXPECT_EQ(read[next++].path, entry.path);
}

TEST(M3u8Playlist, ReadsPathsAgainstItsFolderWithWhateverLineEndsItHas)
{
    // One text mixes the cases: a byte-order mark, Windows and plain line ends, a blank line, a
    // comment, a malformed #EXTINF and a last line without a line end.
    const QByteArray text = QByteArray("\xEF\xBB\xBF") +
                            "#EXTM3U\r\n"
                            "#EXTINF:12 tvg-id=\"x\",Ünïcode - Name\r\n"
                            "sub/../a.mp3\r\n"
                            "\r\n"
                            "# a comment\r\n"
                            "/abs/b.flac\r\n"
                            "file:///abs/with%20space.mp3\r\n"
                            "#EXTINF:oops,\r\n"
                            "../up.wav\n"
                            ":colon.mp3";
    const QList<Entry> entries = m3u8_playlist::read(text, QStringLiteral("/lists/mine.m3u8"));
    // The five path lines count; the header, the #EXTINF lines, the comment and the blank line
    // give no entry of their own.
    ASSERT_EQ(entries.size(), 5);
    // "/lists/" plus "sub/../a.mp3" is reduced to its shortest form. Library paths are compared as
    // text, so a path with ".." left in it would not be found.
    EXPECT_EQ(entries[0].path, QStringLiteral("/lists/a.mp3"));
    // The name starts after the comma. The tvg-id attribute between the length and the comma
    // belongs to neither, so the length is still read as 12.
    EXPECT_EQ(entries[0].name, QStringLiteral("Ünïcode - Name"));
    EXPECT_EQ(entries[0].duration_seconds, 12);
    EXPECT_EQ(entries[1].path, QStringLiteral("/abs/b.flac"));
    // An #EXTINF line describes just the next path, so the name given for a.mp3 must not carry
    // over to this one.
    EXPECT_FALSE(entries[1].name.has_value());
    EXPECT_EQ(m3u8_playlist::shown_name(entries[1]), QStringLiteral("b.flac"));
    // A file URL becomes a local path with its escapes decoded, so "%20" is a space again.
    EXPECT_EQ(entries[2].path, QStringLiteral("/abs/with space.mp3"));
    EXPECT_EQ(entries[3].path, QStringLiteral("/up.wav"));
    // "oops" is not a number. The length stays unknown instead of becoming 0, and the entry itself
    // is kept.
    EXPECT_FALSE(entries[3].duration_seconds.has_value());
    // A name starting with ':' is a file beside the playlist like any other.
    EXPECT_EQ(entries[4].path, QStringLiteral("/lists/:colon.mp3"));
}

class PlaylistFilesTest : public ::testing::Test {
protected:
    // The temporary data folder is a member and so exists before SetUp runs; the tables must be
    // there before a test inserts tracks.
    void SetUp() override { database::initialize(); }

    // A library track whose file lies at `relative` below the music folder.
    qint64 track_at(const QString& relative, const QString& artist, const QString& title,
                    double duration)
    {
        const QString path = music.filePath(relative);
        // Opening a file for writing does not create its folders, so they are made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file on disk stays empty; artist, title and length come from this record, not from
        // tags.
        database::insert_tracks({scanned_track(path, artist, QStringLiteral("Album"), title,
                                               {{QStringLiteral("duration"), duration}})});
        // The row is found again by its path, so each track of a test needs a path of its own.
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    QString file_text(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }

    // Takes a copy and sorts that, so two playlists can be compared by the tracks they hold,
    // whatever their order.
    static QList<qint64> sorted(QList<qint64> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TempDataDir data;
    QTemporaryDir music;
    QTemporaryDir elsewhere;
};

TEST_F(PlaylistFilesTest, AnExportedPlaylistImportsBackAsANewPlaylistOfTheSameTracks)
{
    // The length of 61.6 seconds has to come out rounded as 62 in the playlist, not cut to 61.
    const qint64 below = track_at(QStringLiteral("lists/Sjö/Ångström.flac"),
                                  QStringLiteral("Björk"), QStringLiteral("Ångström"), 61.6);
    const qint64 beside = track_at(QStringLiteral("lists/beside.mp3"), QStringLiteral("Abba"),
                                   QStringLiteral("Beside"), 10.0);
    // Without an artist the exported name is the title alone, with no dash before it, and the
    // track sorts ahead of Abba and Björk.
    const qint64 outside =
        track_at(QStringLiteral("other/out.wav"), QString(), QStringLiteral("Out"), 1.0);
    const qint64 playlist =
        database::create_playlist(QStringLiteral("Road Trip"), {below, beside, outside});

    const QString path = music.filePath(QStringLiteral("lists/Road Trip.m3u8"));
    const playlist_files::ExportResult exported = playlist_files::export_playlist(playlist, path);
    EXPECT_EQ(exported.written, 3);
    EXPECT_TRUE(exported.skipped.isEmpty());
    // In the library's order (by artist); relative below the playlist's folder only.
    EXPECT_EQ(file_text(path), QStringLiteral("#EXTM3U\n"
                                              "#EXTINF:1,Out\n%1\n"
                                              "#EXTINF:10,Abba - Beside\n"
                                              "beside.mp3\n"
                                              "#EXTINF:62,Björk - Ångström\n"
                                              "Sjö/Ångström.flac\n")
                                   .arg(music.filePath(QStringLiteral("other/out.wav"))));

    // Reads the file just written, so the two relative paths must lead back to the stored ones
    // from the playlist's folder, non-ASCII letters included.
    const playlist_files::ImportResult imported = playlist_files::import_playlist(path);
    ASSERT_TRUE(imported.playlist_id.has_value());
    // The name is taken, so the import is a new playlist beside it.
    EXPECT_EQ(imported.name, QStringLiteral("Road Trip (2)"));
    EXPECT_NE(*imported.playlist_id, playlist);
    EXPECT_EQ(imported.entries, 3);
    EXPECT_EQ(imported.added, 3);
    EXPECT_TRUE(imported.unknown.isEmpty());
    EXPECT_EQ(sorted(database::get_playlist_track_ids(*imported.playlist_id)),
              sorted({below, beside, outside}));
    // The playlist exported from still has its three tracks; the import added nothing to it.
    EXPECT_EQ(database::get_playlist_track_ids(playlist).size(), 3);
}

TEST_F(PlaylistFilesTest, EntriesTheLibraryDoesNotHoldAreReportedByName)
{
    const qint64 known =
        track_at(QStringLiteral("k.mp3"), QStringLiteral("A"), QStringLiteral("Known"), 5.0);
    // The playlist lies outside the music folder, so its relative paths lead nowhere known and the
    // track is named by its absolute path.
    const QString path = elsewhere.filePath(QStringLiteral("Mixed Bag.m3u8"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((QStringLiteral("#EXTM3U\n#EXTINF:5,Gone – Ünknown\nmissing/gone.mp3\n") +
                music.filePath(QStringLiteral("k.mp3")) + QStringLiteral("\n") +
                music.filePath(QStringLiteral("k.mp3")) + QStringLiteral("\nnowhere.flac\n"))
                   .toUtf8());
    // Closing flushes what is still buffered; the import opens the file by its path and would
    // otherwise miss it.
    file.close();

    const playlist_files::ImportResult imported = playlist_files::import_playlist(path);
    ASSERT_TRUE(imported.playlist_id.has_value());
    EXPECT_EQ(imported.name, QStringLiteral("Mixed Bag"));
    // Counts the path lines as listed, the repeated one included: one gone, k.mp3 twice and
    // nowhere.flac.
    EXPECT_EQ(imported.entries, 4);
    EXPECT_EQ(imported.added, 1); // the known track once, though listed twice
    // An unknown entry is reported by its #EXTINF name if it has one, and otherwise by its file
    // name.
    EXPECT_EQ(imported.unknown,
              (QStringList{QStringLiteral("Gone – Ünknown"), QStringLiteral("nowhere.flac")}));
    EXPECT_EQ(database::get_playlist_track_ids(*imported.playlist_id), QList<qint64>{known});

    // Nothing known at all: no playlist is made, and every entry is reported.
    const QString strangers = elsewhere.filePath(QStringLiteral("Strangers.m3u8"));
    QFile other(strangers);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("a.mp3\nb.mp3\n");
    other.close();
    const playlist_files::ImportResult none = playlist_files::import_playlist(strangers);
    EXPECT_FALSE(none.playlist_id.has_value());
    EXPECT_EQ(none.unknown, (QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
    // The one playlist is "Mixed Bag" from the first import, so the failed match left no empty
    // playlist behind.
    EXPECT_EQ(database::list_playlists().size(), 1);

    // A playlist file that cannot be read is an error, unlike one whose entries are unknown, which
    // gives a result without a playlist.
    EXPECT_THROW(playlist_files::import_playlist(elsewhere.filePath(QStringLiteral("no.m3u8"))),
                 std::runtime_error);
}

TEST(PlaylistFiles, AFreeNameCountsUpFromTwo)
{
    // A name nobody uses is returned unchanged, without a number.
    EXPECT_EQ(playlist_files::unused_name(QStringLiteral("Mix"), {}), QStringLiteral("Mix"));
    // "Mix" is taken, the count starts at 2, "Mix (2)" is taken as well, and so 3 is the first
    // free number.
    EXPECT_EQ(playlist_files::unused_name(QStringLiteral("Mix"),
                                          {QStringLiteral("Mix"), QStringLiteral("Mix (2)")}),
              QStringLiteral("Mix (3)"));
}

} // namespace
