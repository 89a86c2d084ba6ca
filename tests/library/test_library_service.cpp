// Rescans against the real store: new and modified files, the modification-time tolerance,
// unreadable files, overlapping folders, stop requests; and the removal of missing files.
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "support/restricted_access.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

namespace {

using Counts = std::optional<std::pair<int, int>>;
using Calls = QList<std::pair<int, int>>;

void set_flac_title(const QString& path, const QString& title)
{
    // The false switches off reading the audio properties, which a tag edit does not need.
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    // The true creates a Xiph comment if the file has none, and addField replaces an existing
    // title by default. Saving also moves the file's modification time, so a test that depends on
    // the time must set it again afterwards.
    file.xiphComment(true)->addField("TITLE",
                                     TagLib::String(title.toStdString(), TagLib::String::UTF8));
    ASSERT_TRUE(file.save());
}

void set_mtime(const QString& path, qint64 seconds)
{
    // A file's time can be set only while it is open, and ReadWrite opens it without cutting its
    // content.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFile::FileModificationTime));
}

qint64 track_count()
{
    return query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong();
}

class LibraryServiceTest : public ::testing::Test {
protected:
    // The name may contain a subfolder, as in "sub/c.wav". The format is passed separately and not
    // taken from the extension, so the two have to be kept in step by the caller.
    QString tone(const QString& name, const QString& format = QStringLiteral("flac"))
    {
        return make_tone_file(_music.path(), name, format);
    }
    QString music(const QString& name = QString()) const
    {
        return name.isEmpty() ? _music.path() : _music.filePath(name);
    }
    // What a missing-file check removed; -1 when it was stopped.
    int removed_count()
    {
        const std::optional<MissingFilesReport> report = _service.remove_missing_files();
        return report ? report->removed : -1;
    }
    // The pair is new tracks first, then tracks read again because they changed; an empty result
    // means the scan was stopped. Progress is appended to `calls` if given, so one list can gather
    // several scans unless it is cleared. `remember` decides whether the folder joins the watched
    // ones.
    Counts rescan(const QString& folder, Calls* calls = nullptr, bool remember = true)
    {
        return _service.rescan_folder(
            folder,
            [calls](int current, int total) {
                if (calls)
                    calls->append({current, total});
            },
            remember);
    }

    // Members are built in this order and destroyed in reverse, so the temporary data folder is in
    // place for the whole life of the service.
    TempDataDir _data;
    QTemporaryDir _music;
    LibraryService _service;
};

TEST_F(LibraryServiceTest, FirstScanStoresReadableFilesAndRemembersTheFolder)
{
    tone(QStringLiteral("a.flac"));
    tone(QStringLiteral("b.mp3"), QStringLiteral("mp3"));
    tone(QStringLiteral("sub/c.wav"), QStringLiteral("wav"));
    write_bytes_file(music(), QStringLiteral("junk.mp3"), "not audio");
    write_bytes_file(music(), QStringLiteral("notes.txt"), "text");

    Calls calls;
    // The doubled slash at the end must not reach the store: the watched folder and the track
    // paths below are expected without it.
    EXPECT_EQ(rescan(music() + QStringLiteral("//"), &calls), std::pair(3, 0));
    // Progress runs in two phases. Four files have an audio extension, so extraction counts to 4,
    // while notes.txt is left out; junk.mp3 yields no track, so storing counts to 3.
    EXPECT_EQ(calls, (Calls{{1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(track_count(), 3);
    const auto watched = database::list_watch_folders();
    ASSERT_EQ(watched.size(), 1);
    EXPECT_EQ(watched.front().second, QDir::toNativeSeparators(music()));
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE filepath = ?"),
                          {music(QStringLiteral("sub/c.wav"))}),
              1);

    // Unchanged files are not read again; the unreadable one is tried again.
    calls.clear();
    EXPECT_EQ(rescan(music(), &calls), std::pair(0, 0));
    // junk.mp3 has no row to compare its time with, so it is the single candidate. It fails again
    // and nothing is left to store, hence no second phase.
    EXPECT_EQ(calls, (Calls{{1, 1}}));
    EXPECT_EQ(track_count(), 3);
}

TEST_F(LibraryServiceTest, NothingToDoGivesZeroWithoutProgress)
{
    Calls calls;
    EXPECT_EQ(rescan(music(), &calls), std::pair(0, 0));
    EXPECT_TRUE(calls.isEmpty());
    // A folder that does not exist gives the same zero counts as an empty one, not an exception or
    // an empty result.
    EXPECT_EQ(rescan(music(QStringLiteral("missing")), &calls, false), std::pair(0, 0));
    EXPECT_EQ(database::list_watch_folders().size(), 1) << "a scan without remember adds none";
}

TEST_F(LibraryServiceTest, ModificationTimeToleranceIsOneSecondExclusive)
{
    const QString file = tone(QStringLiteral("f.flac"));
    constexpr qint64 file_time = 1700000000;
    set_mtime(file, file_time);
    ASSERT_EQ(rescan(music()), std::pair(1, 0));
    const qint64 id = query_value(QStringLiteral("SELECT id FROM tracks")).toLongLong();
    database::set_favourite(id, true);
    database::register_play(id);
    const QVariant date_added = query_value(QStringLiteral("SELECT date_added FROM tracks"));
    set_flac_title(file, QStringLiteral("Changed"));
    // Puts back the time that saving the tag has moved. From here on the stored value alone
    // decides whether the new title is read.
    set_mtime(file, file_time);

    const auto store_mtime = [&](const QVariant& value) {
        execute_sql(QStringLiteral("UPDATE tracks SET modified_time = ?"), {value});
    };
    // A difference of exactly one second counts as unchanged, whether the stored time is later or,
    // as next, earlier than the file's.
    store_mtime(file_time + 1.0);
    EXPECT_EQ(rescan(music()), std::pair(0, 0));
    store_mtime(file_time - 1.0);
    EXPECT_EQ(rescan(music()), std::pair(0, 0));
    // Now 1.5 seconds apart, which is over the limit. The stored time is the later one, so it is
    // the distance that counts and not whether the file is newer.
    store_mtime(file_time + 1.5);
    EXPECT_EQ(rescan(music()), std::pair(0, 1));

    const QList<QVariantList> rows = query_rows(QStringLiteral(
        "SELECT id, title, is_favourite, play_count, date_added, modified_time FROM tracks"));
    ASSERT_EQ(rows.size(), 1);
    // The same id shows that the row was updated in place. Deleting and inserting it again would
    // lose the favourite, the play count and the date added checked below.
    EXPECT_EQ(rows[0][0].toLongLong(), id);
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("Changed"));
    EXPECT_EQ(rows[0][2].toLongLong(), 1);
    EXPECT_EQ(rows[0][3].toLongLong(), 1);
    EXPECT_EQ(rows[0][4], date_added);
    // The reread also stores the file's real time, so the next scan finds the track unchanged.
    EXPECT_DOUBLE_EQ(rows[0][5].toDouble(), static_cast<double>(file_time));

    // A track stored without a modification time is read again.
    store_mtime(QVariant());
    // An invalid QVariant is stored as NULL. The file itself has not changed since the last scan,
    // so the missing time alone causes the reread.
    EXPECT_EQ(rescan(music()), std::pair(0, 1));
}

TEST_F(LibraryServiceTest, OverlappingFoldersDoNotDuplicateTracks)
{
    tone(QStringLiteral("top.flac"));
    tone(QStringLiteral("sub/inner.flac"));
    EXPECT_EQ(rescan(music(QStringLiteral("sub"))), std::pair(1, 0));
    // This scan meets both files, but inner.flac is already stored under the same path, so just
    // top.flac is new.
    EXPECT_EQ(rescan(music()), std::pair(1, 0));
    EXPECT_EQ(rescan(music(QStringLiteral("sub/"))), std::pair(0, 0));
    EXPECT_EQ(track_count(), 2);
    // Three scans leave two folders, because "sub/" and "sub" are the same one.
    EXPECT_EQ(database::list_watch_folders().size(), 2);
}

TEST_F(LibraryServiceTest, StopDuringExtractionStoresNothing)
{
    for (int i = 0; i < 30; ++i)
        tone(QStringLiteral("f%1.flac").arg(i));
    bool stop = false;
    // The flag latches at the third of 30 files, so later progress calls cannot clear it and
    // plenty of files are still unread when the stop is asked for.
    const Counts counts = _service.rescan_folder(
        music(), [&stop](int current, int) { stop = stop || current == 3; }, true,
        [&stop] { return stop; });
    EXPECT_FALSE(counts);
    // Some files had been read by then, but storing starts after extraction and was not reached.
    EXPECT_EQ(track_count(), 0);
    EXPECT_EQ(database::list_watch_folders().size(), 1) << "the watched folder stays";
}

TEST_F(LibraryServiceTest, RemovingMissingFilesDropsTracksAndMemberships)
{
    const QString gone = tone(QStringLiteral("gone.flac"));
    tone(QStringLiteral("kept.flac"));
    ASSERT_EQ(rescan(music()), std::pair(2, 0));
    const qint64 gone_id =
        query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {gone})
            .toLongLong();
    const qint64 playlist = database::create_playlist(QStringLiteral("P"));
    database::add_tracks_to_playlist(playlist, {gone_id});
    // Counted while both files are still present, to compare with the numbers after the removal.
    const QVariant artists = query_value(QStringLiteral("SELECT COUNT(*) FROM artists"));
    const QVariant albums = query_value(QStringLiteral("SELECT COUNT(*) FROM albums"));

    // With nothing missing the check runs to its end and gives 0, not the -1 of a stopped one.
    EXPECT_EQ(removed_count(), 0);
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_EQ(removed_count(), 1);
    EXPECT_EQ(track_count(), 1);
    EXPECT_TRUE(database::get_playlist_track_ids(playlist).isEmpty());
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM artists")), artists);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM albums")), albums);
}

TEST_F(LibraryServiceTest, StoppedRemovalRemovesNothing)
{
    for (const char* name : {"a.flac", "b.flac", "c.flac", "kept.flac"})
        tone(QLatin1String(name));
    // The fourth file stays on disk on purpose: a folder that loses every track is held back for
    // confirmation, and the last check here could not remove three.
    ASSERT_EQ(rescan(music()), std::pair(4, 0));
    for (const char* name : {"a.flac", "b.flac", "c.flac"})
        ASSERT_TRUE(QFile::remove(music(QLatin1String(name))));
    // Stop before the second track, then just before the commit.
    for (const int stop_at_poll : {2, 5}) {
        int polls = 0;
        // One poll comes before each of the four tracks and a fifth before the commit. Stopping at
        // 2 leaves after one track; stopping at 5 leaves with all four looked at, and the removals
        // must still be undone.
        EXPECT_FALSE(_service.remove_missing_files([&] { return ++polls >= stop_at_poll; }));
        EXPECT_EQ(polls, stop_at_poll);
        EXPECT_EQ(track_count(), 4);
    }
    // The two stopped runs left nothing half done, so an ordinary check still finds the three
    // missing files.
    EXPECT_EQ(removed_count(), 3);
}

TEST_F(LibraryServiceTest, UncheckablePathFailsRemovalBeforeItsCommit)
{
    const QString gone = tone(QStringLiteral("gone.flac"));
    const QString hidden = tone(QStringLiteral("closed/hidden.flac"));
    ASSERT_EQ(rescan(music()), std::pair(2, 0));
    ASSERT_TRUE(QFile::remove(gone));
    // Let the unprivileged user reach the store but not look inside "closed".
    for (const QString& folder : {_data.root(), _data.data_dir(), music()})
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    // Each hex digit covers owner, user, group or other, with read 4, write 2 and execute 1, so
    // 0x6666 is read and write for everybody. Without access to the store the call below would
    // throw for the wrong reason.
    QFile::setPermissions(_data.file(database::DB_NAME), QFileDevice::Permissions(0x6666));
    // An empty set takes away every right, so whether hidden.flac exists can no longer be found
    // out.
    QFile::setPermissions(music(QStringLiteral("closed")), QFileDevice::Permissions());
    {
        // Permission bits do not hold back the superuser, so the check has to run as an ordinary
        // user.
        const UnprivilegedScope unprivileged;
        EXPECT_THROW(_service.remove_missing_files(), std::runtime_error);
    }
    // The owner's rights must come back, or the temporary folder cannot be cleared away at the
    // end.
    QFile::setPermissions(music(QStringLiteral("closed")), QFileDevice::Permissions(0x7700));
    EXPECT_EQ(track_count(), 2) << "nothing removed, not even the file that is really gone";
}

} // namespace
