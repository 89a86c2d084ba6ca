// The write operations: storing scanned tracks, favourites, play counts, tag edits, paths,
// deletions, playlists (with their tracks found by path) and watched folders.
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Runs the database write functions against a real store and checks the result both through the
// public read functions and with direct SQL. Each test starts from a newly initialised database,
// adds tracks with insert_one or insert_tracks, makes its edits and then compares rows and row
// counts. The counts matter as much as the values, because many edits find or create artist and
// album rows on the way, and a stray or duplicate row shows only there. Where the statements
// themselves matter, a StatementTrace is created just before the call under test.
class LibraryEdits : public ::testing::Test {
protected:
    void SetUp() override { database::initialize(); }

    // The table name is put into the SQL text because SQL cannot bind identifiers as parameters.
    // Pass only fixed names from the tests.
    static qint64 count(const char* table)
    {
        return query_value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
            .toLongLong();
    }

    // Looks the id up by path, so it also works for a path that is already stored. With the
    // default arguments, tracks share one artist and one album, which the count checks in several
    // tests rely on.
    static qint64 insert_one(const QString& path, const QString& artist = QStringLiteral("Artist"),
                             const QString& album = QStringLiteral("Album"))
    {
        database::insert_tracks({scanned_track(path, artist, album, QStringLiteral("Title"))});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    // The column list goes into the SQL as written, and the values come back in that order. An id
    // without a row gives an empty list, so indexing the result needs a track that exists.
    static QVariantList track_row(qint64 id, const QString& columns)
    {
        return query_rows(QStringLiteral("SELECT %1 FROM tracks WHERE id = ?").arg(columns), {id})
            .value(0);
    }

    // As a member it is constructed before SetUp runs, so it is in place when the database is
    // initialised, and it lives until the test is over.
    TempDataDir _data;
};

} // namespace

// The path decides which track a scanned record belongs to. A second record for the same path
// rewrites the tags and file data of the existing row, while id, favourite, counters and dates
// stay.
TEST_F(LibraryEdits, RescannedRecordUpdatesTagsButKeepsIdentityAndHistory)
{
    const qint64 id = insert_one(QStringLiteral("/m/song.mp3"));
    database::set_favourite(id, true);
    database::register_play(id);
    database::register_skip(id);
    // Read after the play and the skip, so the comparison at the end covers the state they left
    // and not that of a fresh row.
    const QVariantList before = track_row(id, QStringLiteral("date_added, last_played"));

    database::insert_tracks({scanned_track(
        QStringLiteral("/m/song.mp3"), QStringLiteral("New Artist"), QStringLiteral("New Album"),
        QStringLiteral("New Title"),
        {{QStringLiteral("filesize"), 4321}, {QStringLiteral("genre"), QStringLiteral("Jazz")}})});
    EXPECT_EQ(count("tracks"), 1);
    const auto details = database::get_track_details(id);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->title, QStringLiteral("New Title"));
    EXPECT_EQ(details->artist, QStringLiteral("New Artist"));
    EXPECT_EQ(details->album, QStringLiteral("New Album"));
    EXPECT_EQ(details->filesize, 4321);
    EXPECT_EQ(details->genre, QStringLiteral("Jazz"));
    EXPECT_EQ(details->is_favourite, 1);
    EXPECT_EQ(details->play_count, 1);
    EXPECT_EQ(details->skip_count, 1);
    EXPECT_EQ(track_row(id, QStringLiteral("date_added, last_played")), before);
}

// The three records differ by artist case and year only. ABBA and Abba give two artists, and Gold
// under each gives two albums. The third record joins the first one's album, so its 1999 does not
// replace 1992.
TEST_F(LibraryEdits, ArtistsAreCaseSensitiveAndAlbumsBelongToOneArtist)
{
    database::insert_tracks({
        scanned_track(QStringLiteral("/m/1.mp3"), QStringLiteral("ABBA"), QStringLiteral("Gold"),
                      QStringLiteral("a"), {{QStringLiteral("year"), QStringLiteral("1992")}}),
        scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("Abba"), QStringLiteral("Gold"),
                      QStringLiteral("b"), {{QStringLiteral("year"), QStringLiteral("2008")}}),
        scanned_track(QStringLiteral("/m/3.mp3"), QStringLiteral("ABBA"), QStringLiteral("Gold"),
                      QStringLiteral("c"), {{QStringLiteral("year"), QStringLiteral("1999")}}),
    });
    EXPECT_EQ(count("artists"), 2);
    EXPECT_EQ(count("albums"), 2);
    // The album's year is the one of the track that created its row.
    EXPECT_EQ(query_rows(QStringLiteral(
                  "SELECT al.year FROM albums al JOIN artists a ON al.artist_id = a.id"
                  " ORDER BY a.name")),
              (QList<QVariantList>{{QStringLiteral("1992")}, {QStringLiteral("2008")}}));
    database::TrackQuery query;
    // Albums of the same name under different artists are counted separately here too, so the
    // count is 2 and not 1.
    EXPECT_EQ(database::fetch_tracks(query).statistics.album_count, 2);
}

// The broken record stands between a good new one and a change to a stored one. Neither neighbour
// may leave a trace, which shows that the batch is undone as a whole, including the artist and
// album rows made for the first record.
TEST_F(LibraryEdits, RecordWithoutRequiredKeyFailsTheWholeBatch)
{
    insert_one(QStringLiteral("/m/existing.mp3"));
    // The rounds share one database, so anything a failed batch left behind would also upset the
    // counts of the rounds after it.
    for (const QString& key :
         {QStringLiteral("artist"), QStringLiteral("filepath"), QStringLiteral("album"),
          QStringLiteral("title"), QStringLiteral("filename")}) {
        SCOPED_TRACE(key.toStdString());
        database::ScannedTrack broken =
            scanned_track(QStringLiteral("/m/broken.mp3"), QStringLiteral("Someone"),
                          QStringLiteral("Else"), QStringLiteral("x"));
        // The key is taken out entirely. This tests a missing key, not an empty value.
        broken.remove(key);
        const QList<database::ScannedTrack> batch = {
            scanned_track(QStringLiteral("/m/new.mp3"), QStringLiteral("New Artist"),
                          QStringLiteral("New"), QStringLiteral("y")),
            broken,
            scanned_track(QStringLiteral("/m/existing.mp3"), QStringLiteral("Changed"),
                          QStringLiteral("Changed"), QStringLiteral("z")),
        };
        EXPECT_THROW(database::insert_tracks(batch), database::InvalidArgument);
        EXPECT_EQ(count("tracks"), 1);
        EXPECT_EQ(count("artists"), 1);
        EXPECT_EQ(count("albums"), 1);
        EXPECT_EQ(query_value(QStringLiteral("SELECT title FROM tracks")),
                  QVariant(QStringLiteral("Title")));
    }
    // Optional keys may be absent and are stored as null.
    database::insert_tracks({scanned_track(QStringLiteral("/m/bare.wav"), QStringLiteral("A"),
                                           QStringLiteral("B"), QStringLiteral("C"))});
    EXPECT_EQ(
        query_rows(QStringLiteral(
            "SELECT track_number, duration, year FROM tracks WHERE filepath = '/m/bare.wav'")),
        (QList<QVariantList>{{QVariant(), QVariant(), QVariant()}}));
}

// The callback gets a running number that starts at 1 and the size of the batch, once for each
// record in order. The records also share rows: albums B, B and C under one artist make two
// albums.
TEST_F(LibraryEdits, ProgressIsReportedPerRecord)
{
    QList<std::pair<int, int>> calls;
    database::insert_tracks({scanned_track(QStringLiteral("/m/1.mp3"), QStringLiteral("A"),
                                           QStringLiteral("B"), QStringLiteral("1")),
                             scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("A"),
                                           QStringLiteral("B"), QStringLiteral("2")),
                             scanned_track(QStringLiteral("/m/3.mp3"), QStringLiteral("A"),
                                           QStringLiteral("C"), QStringLiteral("3"))},
                            [&](int current, int total) {
                                calls.append({current, total});
                            });
    EXPECT_EQ(calls, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(count("artists"), 1);
    EXPECT_EQ(count("albums"), 2);
}

TEST_F(LibraryEdits, UpdateTrackFieldsWritesOnlyTheWhitelistedFields)
{
    const qint64 id = insert_one(QStringLiteral("/m/a.mp3"));
    // Holds columns that the edit below must leave alone, both the forbidden ones and the artist
    // and album links, for comparison at the end.
    const QVariantList untouched_columns = track_row(
        id, QStringLiteral("filepath, filename, filetype, play_count, artist_id, album_id"));

    // An empty map or only unknown keys write nothing at all.
    for (const QVariantMap& fields :
         {QVariantMap{}, QVariantMap{{QStringLiteral("filepath"), QStringLiteral("/evil")},
                                     {QStringLiteral("play_count"), 99}}}) {
        // Each round has its own trace, so it sees only the statements of its own call.
        StatementTrace trace;
        database::update_track_fields(id, fields);
        EXPECT_TRUE(trace.statements().isEmpty());
    }

    StatementTrace trace;
    // Title is a null QString and disc_number a null QVariant. The first must be stored as empty
    // text and the second as NULL. The last two keys are not editable and have to be dropped
    // without spoiling the rest of the edit.
    database::update_track_fields(id, {{QStringLiteral("title"), QString()},
                                       {QStringLiteral("track_number"), 7},
                                       {QStringLiteral("disc_number"), QVariant()},
                                       {QStringLiteral("year"), QStringLiteral("2001")},
                                       {QStringLiteral("genre"), QStringLiteral("Pop")},
                                       {QStringLiteral("filepath"), QStringLiteral("/evil")},
                                       {QStringLiteral("is_favourite"), 1}});
    // With no match, value(0) is an empty string and both negative checks below would hold. The
    // row comparison after them is what proves that the write took place.
    const QString update = trace.statements().filter(QStringLiteral("UPDATE")).value(0);
    EXPECT_FALSE(update.contains(QStringLiteral("filepath")));
    EXPECT_FALSE(update.contains(QStringLiteral("is_favourite")));
    EXPECT_EQ(track_row(id, QStringLiteral(
                                "title, track_number, disc_number, year, genre, is_favourite")),
              (QVariantList{QString(), qint64(7), QVariant(), QStringLiteral("2001"),
                            QStringLiteral("Pop"), qint64(0)}));
    // A NULL column comes back as an invalid QVariant, as disc_number does above, so the string
    // type shows that the title was stored as text.
    EXPECT_EQ(track_row(id, QStringLiteral("title")).value(0).typeId(), QMetaType::QString);
    EXPECT_EQ(track_row(id, QStringLiteral(
                                "filepath, filename, filetype, play_count, artist_id, album_id")),
              untouched_columns);
}

// The steps build on each other: each edit starts from the links the previous one left, so their
// order matters. The ids read first are needed again in the third step, which goes back to the
// original rows.
TEST_F(LibraryEdits, UpdateTrackFieldsResolvesArtistAndAlbum)
{
    const qint64 id = insert_one(QStringLiteral("/m/a.mp3"), QStringLiteral("Old Artist"),
                                 QStringLiteral("Old Album"));
    const qint64 old_artist = track_row(id, QStringLiteral("artist_id")).value(0).toLongLong();
    const qint64 old_album = track_row(id, QStringLiteral("album_id")).value(0).toLongLong();

    // Only the artist: the album link stays as it was.
    database::update_track_fields(id, {{QStringLiteral("artist"), QStringLiteral("New Artist")}});
    const qint64 new_artist = track_row(id, QStringLiteral("artist_id")).value(0).toLongLong();
    EXPECT_NE(new_artist, old_artist);
    EXPECT_EQ(track_row(id, QStringLiteral("album_id")).value(0).toLongLong(), old_album);

    // Only the album: resolved under the track's current artist, created without a year.
    database::update_track_fields(id, {{QStringLiteral("album"), QStringLiteral("Old Album")}});
    // The name is the same as before, but the track now belongs to New Artist, so the Old Album of
    // Old Artist does not match and a second row is created. That makes two albums, and the new
    // one has a NULL year.
    const QVariantList album =
        query_rows(QStringLiteral("SELECT al.name, al.artist_id, al.year FROM tracks t"
                                  " JOIN albums al ON t.album_id = al.id WHERE t.id = ?"),
                   {id})
            .value(0);
    EXPECT_EQ(album, (QVariantList{QStringLiteral("Old Album"), new_artist, QVariant()}));
    EXPECT_EQ(count("albums"), 2);

    // Both: the album is resolved under the new artist; existing rows are reused.
    database::update_track_fields(id, {{QStringLiteral("artist"), QStringLiteral("Old Artist")},
                                       {QStringLiteral("album"), QStringLiteral("Old Album")}});
    // Equal ids, not just equal names, prove that the first artist and album rows were found again
    // and not created anew.
    EXPECT_EQ(track_row(id, QStringLiteral("artist_id, album_id")),
              (QVariantList{old_artist, old_album}));
    EXPECT_EQ(count("albums"), 2);
    EXPECT_EQ(count("artists"), 2);

    // A track that does not exist changes nothing, and repeating it adds no album rows.
    database::update_track_fields(9999, {{QStringLiteral("album"), QStringLiteral("Ghost")}});
    database::update_track_fields(9999, {{QStringLiteral("album"), QStringLiteral("Ghost")}});
    // With no track there is no artist, so the album is stored with a NULL artist_id. SQLite
    // treats NULLs as distinct in a UNIQUE constraint, so such a constraint alone would let the
    // second call add another row. The test itself needs IS NULL because = NULL matches nothing.
    EXPECT_EQ(query_value(QStringLiteral(
                  "SELECT COUNT(*) FROM albums WHERE name = 'Ghost' AND artist_id IS NULL")),
              qint64(1));
    EXPECT_EQ(count("tracks"), 1);
}

TEST_F(LibraryEdits, FavouritesAndPlayStatistics)
{
    const qint64 a = insert_one(QStringLiteral("/m/a.mp3"));
    const qint64 b = insert_one(QStringLiteral("/m/b.mp3"));
    const qint64 c = insert_one(QStringLiteral("/m/c.mp3"));
    database::set_favourite(c, true);
    database::set_favourite(a, true);
    // An unknown id is accepted without an error and adds nothing to the list checked next.
    database::set_favourite(9999, true);
    // c was marked before a, yet a comes first: the ids are returned in ascending order, not in
    // the order of marking.
    EXPECT_EQ(database::get_favourite_ids(), (QList<qint64>{a, c}));
    EXPECT_TRUE(database::get_favourite(a));
    EXPECT_FALSE(database::get_favourite(b));
    EXPECT_FALSE(database::get_favourite(9999));
    database::set_favourite(a, false);
    EXPECT_EQ(database::get_favourite_ids(), QList<qint64>{c});

    database::register_play(b);
    const double first = track_row(b, QStringLiteral("last_played")).value(0).toDouble();
    database::register_play(b);
    database::register_skip(b);
    database::register_play(9999);
    const QVariantList row = track_row(b, QStringLiteral("play_count, skip_count, last_played"));
    EXPECT_EQ(row[0], QVariant(qint64(2)));
    EXPECT_EQ(row[1], QVariant(qint64(1)));
    // Not a strict comparison, because two plays in quick succession can carry the same time.
    EXPECT_GE(row[2].toDouble(), first);

    const QString peer = QStringLiteral("8d2c0c7e-0000-4000-8000-000000000001");
    // Remote favourites belong to a pair of peer and track id, and no local track has to exist: 17
    // is no id in this database. Marking the same pair twice counts once, and id 5 of the other
    // peer stays out of this peer's results.
    database::set_remote_favourite(peer, 17, true);
    database::set_remote_favourite(peer, 17, true);
    database::set_remote_favourite(peer, 3, true);
    database::set_remote_favourite(QStringLiteral("other"), 5, true);
    EXPECT_TRUE(database::get_remote_favourite(peer, 17));
    EXPECT_FALSE(database::get_remote_favourite(peer, 5));
    EXPECT_EQ(database::get_remote_favourite_ids(peer), (QSet<qint64>{3, 17}));
    database::set_remote_favourite(peer, 17, false);
    EXPECT_EQ(database::get_remote_favourite_ids(peer), QSet<qint64>{3});
}

TEST_F(LibraryEdits, UpdateFilepathKeepsTheModificationTime)
{
    database::insert_tracks(
        {scanned_track(QStringLiteral("/m/old.mp3"), QStringLiteral("A"), QStringLiteral("B"),
                       QStringLiteral("C"), {{QStringLiteral("modified_time"), 1234.5}})});
    // The track is the first row of a fresh database, so its id is 1.
    database::update_filepath(1, QStringLiteral("/m/new name.mp3"), QStringLiteral("new name.mp3"));
    EXPECT_EQ(
        track_row(1, QStringLiteral("filepath, filename, modified_time")),
        (QVariantList{QStringLiteral("/m/new name.mp3"), QStringLiteral("new name.mp3"), 1234.5}));
}

TEST_F(LibraryEdits, DeleteTracksRemovesRowsMembershipsAndOptionallyFiles)
{
    const QString present = _data.root() + QStringLiteral("/present.mp3");
    {
        // The inner block closes the file before the deletion below, so its content is written and
        // no handle is left open.
        QFile file(present);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const qint64 with_file = insert_one(present);
    const qint64 gone = insert_one(_data.root() + QStringLiteral("/already-gone.mp3"));
    const qint64 kept = insert_one(QStringLiteral("/m/kept.mp3"));
    const qint64 playlist = database::create_playlist(QStringLiteral("P"));
    // All three tracks are members, so the list read after the deletion shows that memberships go
    // together with their tracks and that the remaining one is untouched.
    database::add_tracks_to_playlist(playlist, {with_file, gone, kept});

    // Only the first id has a file on disk. Neither the missing file of the second nor the unknown
    // id 9999 may stop the call or keep the other rows from being deleted.
    database::delete_tracks({with_file, gone, 9999}, true);
    EXPECT_FALSE(QFileInfo::exists(present));
    EXPECT_EQ(query_rows(QStringLiteral("SELECT id FROM tracks")), (QList<QVariantList>{{kept}}));
    EXPECT_EQ(database::get_playlist_track_ids(playlist), QList<qint64>{kept});
    // The artist and album are shared with the kept track, so they must survive the deletion of
    // the other two.
    EXPECT_EQ(count("artists"), 1);
    EXPECT_EQ(count("albums"), 1);

    // Ids are never handed out again.
    EXPECT_GT(insert_one(QStringLiteral("/m/later.mp3")), gone);

    // Without delete_file the file stays.
    const QString stays = _data.root() + QStringLiteral("/stays.mp3");
    // Opening for writing creates an empty file, and the temporary QFile closes it again at the
    // end of the statement.
    QFile(stays).open(QIODevice::WriteOnly);
    const qint64 row_only = insert_one(stays);
    database::delete_tracks({row_only});
    EXPECT_TRUE(QFileInfo::exists(stays));
    EXPECT_EQ(database::get_track_path(row_only), std::nullopt);
}

TEST_F(LibraryEdits, PlaylistsAreUniqueByName)
{
    const qint64 rock = database::create_playlist(QStringLiteral("rock"));
    const qint64 jazz = database::create_playlist(QStringLiteral("Jazz"));
    // Creating a playlist under a taken name returns the existing id and does not fail. Names are
    // compared with case, so Rock below is a new playlist.
    EXPECT_EQ(database::create_playlist(QStringLiteral("rock")), rock);
    const qint64 capital_rock = database::create_playlist(QStringLiteral("Rock"));
    EXPECT_NE(capital_rock, rock);

    // Uses try and catch instead of EXPECT_THROW because the message is checked as well: it is
    // SQLite's own text for the broken constraint.
    try {
        database::rename_playlist(jazz, QStringLiteral("rock"));
        ADD_FAILURE() << "renaming onto another playlist's name must fail";
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: playlists.name");
    }
    database::rename_playlist(rock, QStringLiteral("Blues"));
    EXPECT_EQ(database::list_playlists(),
              (QList<std::pair<qint64, QString>>{{rock, QStringLiteral("Blues")},
                                                 {jazz, QStringLiteral("Jazz")},
                                                 {capital_rock, QStringLiteral("Rock")}}));

    const qint64 a = insert_one(QStringLiteral("/m/a.mp3"));
    const qint64 b = insert_one(QStringLiteral("/m/b.mp3"));
    database::add_tracks_to_playlist(jazz, {b, a});
    // a is already a member, so adding it again must not produce a second entry. The ids come back
    // as a, b although they were added as b, a.
    database::add_tracks_to_playlist(jazz, {a});
    EXPECT_EQ(database::get_playlist_track_ids(jazz), (QList<qint64>{a, b}));
    database::remove_track_from_playlist(jazz, b);
    EXPECT_EQ(database::get_playlist_track_ids(jazz), QList<qint64>{a});

    database::delete_playlist(jazz);
    // a was still in the playlist, so a count of 0 shows that the memberships were removed with
    // it. The tracks themselves stay, as the last check confirms.
    EXPECT_EQ(count("playlist_tracks"), 0);
    EXPECT_EQ(database::list_playlists().size(), 2);
    EXPECT_EQ(count("tracks"), 2);
}

TEST_F(LibraryEdits, ASelectionLeavesAPlaylistInOneGoAndPathsFindTheirTracks)
{
    const qint64 a = insert_one(QStringLiteral("/m/a.mp3"));
    const qint64 b = insert_one(QStringLiteral("/m/ä b.mp3"));
    const qint64 c = insert_one(QStringLiteral("/m/c.mp3"));
    const qint64 mix = database::create_playlist(QStringLiteral("Mix"), {a, b, c});
    const qint64 other = database::create_playlist(QStringLiteral("Other"), {a});
    // 999 is not in the playlist and is passed over. Track a is also in the other playlist, which
    // must keep it: the removal applies to the given playlist only.
    database::remove_tracks_from_playlist(mix, {a, c, 999});
    EXPECT_EQ(database::get_playlist_track_ids(mix), QList<qint64>{b});
    EXPECT_EQ(database::get_playlist_track_ids(other), QList<qint64>{a});
    EXPECT_EQ(count("tracks"), 3);

    // Exact path text only: another spelling of a path is not the track's.
    EXPECT_EQ(
        database::get_track_ids_by_paths({QStringLiteral("/m/ä b.mp3"), QStringLiteral("/m/A.mp3"),
                                          QStringLiteral("/m//c.mp3"), QStringLiteral("/m/c.mp3")}),
        (QHash<QString, qint64>{{QStringLiteral("/m/ä b.mp3"), b},
                                {QStringLiteral("/m/c.mp3"), c}}));
    // An empty request gives an empty result, not an error and not the whole library.
    EXPECT_TRUE(database::get_track_ids_by_paths({}).isEmpty());
}

TEST_F(LibraryEdits, WatchedFoldersAreNormalisedAndRemovingOneKeepsItsTracks)
{
    // Cleaned up, this is /music/rock, the same as the next call, so the two share one entry.
    // /music/a/../b becomes /music/b, and /Music stays apart because case counts. Four calls leave
    // three folders.
    database::add_watch_folder(QStringLiteral("/music//rock/./"));
    database::add_watch_folder(QStringLiteral("/music/rock"));
    database::add_watch_folder(QStringLiteral("/Music"));
    database::add_watch_folder(QStringLiteral("/music/a/../b"));
    const auto folders = database::list_watch_folders();
    QStringList paths;
    for (const auto& [id, path] : folders)
        paths.append(QDir::fromNativeSeparators(path));
    // Sorted by path with capitals first, so /Music precedes both lower case paths.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/Music"), QStringLiteral("/music/b"),
                                  QStringLiteral("/music/rock")}));

    insert_one(QStringLiteral("/music/rock/song.mp3"));
    // The list is sorted by path, so the last entry is /music/rock, the folder that holds the
    // track just added.
    database::remove_watch_folder(folders.last().first);
    EXPECT_EQ(database::list_watch_folders().size(), 2);
    EXPECT_EQ(count("tracks"), 1);
}

TEST_F(LibraryEdits, FavouritesOverALargeSelectionAreOneTransaction)
{
    constexpr int TRACKS = 5000;
    QList<database::ScannedTrack> records;
    for (int i = 0; i < TRACKS; ++i)
        records << scanned_track(QStringLiteral("/m/%1.mp3").arg(i), QStringLiteral("A"),
                                 QStringLiteral("B"), QStringLiteral("T"));
    database::insert_tracks(records);
    QList<qint64> ids;
    // Relies on a fresh database numbering the tracks from 1 without gaps. The final comparison
    // would fail if it did not.
    for (qint64 id = 1; id <= TRACKS; ++id)
        ids << id;

    // Starts only after the tracks are stored, so the transaction of that insert is not counted.
    StatementTrace trace;
    database::set_favourites(ids, true);
    // One BEGIN and one COMMIT for 5000 ids show that the whole selection is written together, not
    // track by track.
    EXPECT_EQ(trace.statements().count(QStringLiteral("BEGIN IMMEDIATE")), 1);
    EXPECT_EQ(trace.statements().count(QStringLiteral("COMMIT")), 1);
    EXPECT_EQ(database::get_favourite_ids(), ids);
}
