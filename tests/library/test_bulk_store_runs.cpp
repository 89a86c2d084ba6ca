// Bulk runs against the real store and real files: the rows a bulk edit, favourites and an undo
// leave, one item's store failure inside a batch, and a bulk edit or rename killed with SIGKILL
// in a child process, after which every track is whole and keeps what the user gave it.
#include "library/media/bulk_op_worker.h"
#include "library/media/bulk_undo.h"
#include "library/media/library_service.h"
#include "library/media/scanner.h"
#include "library/media/track_edits.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace {

// Upper bound in milliseconds for each wait on a worker or a child process, so that a hung run
// ends as a failed check and does not block the whole test program.
constexpr int RUN_TIMEOUT_MS = 120000;
// Set by Child to choose what the child case runs. When it is empty that case skips itself, so an
// ordinary run with disabled tests switched on does no bulk work.
constexpr char CHILD_MODE[] = "ORVELLA_BULK_CHILD";
constexpr char CHILD_MUSIC[] = "ORVELLA_BULK_MUSIC";
// The rename rounds' size: small for every run, the full size on request.
constexpr char KILL_FILES[] = "ORVELLA_RENAME_KILL_FILES";
constexpr char KILL_ROUNDS[] = "ORVELLA_RENAME_KILLS";
// Progress line shared by both processes: the child prints it and wait_for_item compares against
// it, so the two ends must keep the same text.
const QString CHILD_ITEM = QStringLiteral("item %1");
// Added to each item of the child's edit run. Over 1500 tracks it comes to 1500 × 400 µs = 0.6 s,
// which gives the parent time to see a commit and kill the child while items remain.
constexpr unsigned long EDIT_ITEM_EXTRA_US = 400;

// Reads a positive count from the environment. An unset variable, text that is not a number, zero
// and negative values all give the fallback.
int env_int(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Derives every tag from `i` with a different modulus, so neighbouring files differ and artists,
// albums and genres repeat. For i = 100 the file gets Artist 8, Album 39, Song 100, track 3, year
// 2000 and Genre 2. The function returns void because the fatal ASSERT checks need that.
void tag_file(const QString& path, int i)
{
    // The second argument skips reading the audio properties, which are not needed for writing
    // tags.
    TagLib::FileRef file(QFile::encodeName(path).constData(), false);
    ASSERT_FALSE(file.isNull());
    TagLib::PropertyMap properties;
    const auto text = [](const QString& value) {
        return TagLib::StringList(TagLib::String(value.toStdString(), TagLib::String::UTF8));
    };
    properties.replace("ARTIST", text(QStringLiteral("Artist %1").arg(i % 23)));
    properties.replace("ALBUM", text(QStringLiteral("Album %1").arg(i % 61)));
    properties.replace("TITLE", text(QStringLiteral("Song %1").arg(i)));
    properties.replace("TRACKNUMBER", text(QString::number(i % 14 + 1)));
    properties.replace("DATE", text(QString::number(1960 + i % 60)));
    properties.replace("GENRE", text(QStringLiteral("Genre %1").arg(i % 7)));
    // This changes only the tags held in memory; the file on disk is written by save() below.
    file.file()->setProperties(properties);
    ASSERT_TRUE(file.save());
}

// `count` tagged MP3 files in a few folders, scanned into the store, with favourites, play and
// skip counts and a playlist spread over them.
void make_library(const QString& root, int count)
{
    // The tone is made once and then copied, so that only the tags have to be written per file.
    const QString source =
        make_tone_file(root, QStringLiteral("source.mp3"), QStringLiteral("mp3"), 0.1);
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/Folder %1").arg(i % 9);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/song %1.mp3").arg(i);
        ASSERT_TRUE(QFile::copy(source, path));
        tag_file(path, i);
    }
    // The source lies inside the folder to be scanned, so it has to go first: the scan below must
    // report exactly `count` tracks.
    QFile::remove(source);
    ASSERT_EQ(LibraryService().rescan_folder(root), std::pair(count, 0));
    // The different moduli give tracks different mixes of values, so a row that took another's
    // values is likely to show. Track 12, for example, becomes a favourite with 2 plays and 0
    // skips.
    execute_sql(QStringLiteral("UPDATE tracks SET is_favourite = (id % 3 = 0),"
                               " play_count = id % 5, skip_count = id % 4"));
    // Counts on the fresh store numbering its tracks from 1 to `count`; 1000 tracks give a
    // playlist of 250 members.
    QList<qint64> members;
    for (qint64 id = 4; id <= count; id += 4)
        members.append(id);
    database::create_playlist(QStringLiteral("Every fourth"), members);
}

// Loads the ids first and then the details in one bulk call. The test bodies and the child case
// both take their work items from here.
QList<TrackDetails> all_tracks()
{
    QList<qint64> ids;
    for (const QVariantList& row : query_rows(QStringLiteral("SELECT id FROM tracks ORDER BY id")))
        ids.append(row.first().toLongLong());
    QList<TrackDetails> tracks;
    for (const TrackDetails& track : database::get_tracks_details_bulk(ids))
        tracks.append(track);
    return tracks;
}

// BulkOpWorker takes its items as QVariant; each operation unwraps its own with
// value<TrackDetails>().
QList<QVariant> items_of(const QList<TrackDetails>& tracks)
{
    QList<QVariant> items;
    for (const TrackDetails& track : tracks)
        items.append(QVariant::fromValue(track));
    return items;
}

// Every column of every track, by id.
QMap<qint64, QVariantList> track_rows()
{
    // The key is the first column of SELECT *, which therefore has to be the id. Keeping whole
    // rows lets a comparison catch a change in a column that the test never names.
    QMap<qint64, QVariantList> rows;
    for (const QVariantList& row : query_rows(QStringLiteral("SELECT * FROM tracks")))
        rows.insert(row.first().toLongLong(), row);
    return rows;
}

// Gives a column's position in the rows of track_rows(): table_info lists the position first and
// the name second, in the same order as SELECT *. An unknown name records a failure and gives -1,
// which is no valid index.
int column_of(const QString& name)
{
    const QList<QVariantList> info = query_rows(QStringLiteral("PRAGMA table_info(tracks)"));
    for (const QVariantList& column : info) {
        if (column[1].toString() == name)
            return column[0].toInt();
    }
    ADD_FAILURE() << "no column " << name.toStdString();
    return -1;
}

// A result that does not convert to a number gives 0, so callers check for an id above 0 before
// using it.
qint64 artist_id(const QString& name)
{
    return query_value(QStringLiteral("SELECT id FROM artists WHERE name = ?"), {name})
        .toLongLong();
}

// What a worker run reported: each failed item with its message, and how often the finish signal
// came, so that a test can require exactly one.
struct RunResult {
    QList<std::pair<QVariant, QString>> errors;
    int finished = 0;
};

// Runs the operation over the items on a worker thread and blocks until it ends. The spies are
// attached before start() so that no early signal is missed, and they are read only after wait(),
// when the thread has stopped emitting.
RunResult run_worker(QList<QVariant> items, BulkOpWorker::Operation operation)
{
    BulkOpWorker worker(std::move(items), std::move(operation));
    QSignalSpy errors(&worker, &BulkOpWorker::itemError);
    QSignalSpy finished(&worker, &BulkOpWorker::finished_op);
    worker.start();
    // A non-fatal check, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(worker.wait(RUN_TIMEOUT_MS));
    RunResult result;
    for (const QList<QVariant>& args : std::as_const(errors))
        result.errors.append({args[0], args[1].toString()});
    result.finished = int(finished.size());
    return result;
}

} // namespace

// Takes one library through edit, favourites and undo, comparing the full table with a computed
// expectation after each stage. Every stage starts from the rows the one before left, so their
// order matters.
TEST(BulkStoreRuns, EditFavouritesAndUndoOfAThousandTracksStoreExactlyTheirValues)
{
    TempDataDir data;
    QTemporaryDir music;
    make_library(music.path(), 1000);
    const QMap<qint64, QVariantList> original = track_rows();
    const QList<TrackDetails> tracks = all_tracks();
    ASSERT_EQ(tracks.size(), 1000);

    // One track's store change is refused inside the batch of its neighbours.
    const qint64 refused_id = 500;
    // RAISE(ABORT) undoes the current statement but keeps the surrounding transaction open, so the
    // items already done in the batch can still be committed. Its text becomes the exception
    // message checked below as "500 refused".
    execute_sql(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF genre ON tracks"
                               " WHEN NEW.id = %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(refused_id));
    // A temporary trigger lives on the connection that made it: the worker's thread would not
    // see it, so the edit runs its items on this thread's connection through the batch.
    const QVariantMap fields{{QStringLiteral("genre"), QStringLiteral("Ambient")},
                             {QStringLiteral("year"), QStringLiteral("1999")},
                             {QStringLiteral("artist"), QStringLiteral("New Artist")}};
    bulk_undo::Journal journal;
    QStringList errors;
    {
        // The block ends the batch's lifetime before the trigger is dropped and the rows are read
        // back.
        database::EditBatch batch;
        for (const TrackDetails& track : tracks) {
            batch.begin_item();
            // Catching per item keeps the loop going: track 500 fails, and 501 to 1000 are still
            // edited in the same batch.
            try {
                track_edits::apply_fields(track, fields, &journal);
                batch.end_item(true);
            } catch (const std::exception& failure) {
                // Closes the failed item as unsuccessful, so that its changes are taken back while
                // those of its neighbours stay.
                batch.end_item(false);
                errors.append(QString::number(track.id) + QLatin1Char(' ') + failure.what());
            }
        }
        batch.commit();
    }
    execute_sql(QStringLiteral("DROP TRIGGER refuse"));
    EXPECT_EQ(errors, QStringList{QStringLiteral("500 refused")});

    const int genre = column_of(QStringLiteral("genre"));
    const int year = column_of(QStringLiteral("year"));
    const int artist = column_of(QStringLiteral("artist_id"));
    const qint64 new_artist = artist_id(QStringLiteral("New Artist"));
    ASSERT_GT(new_artist, 0);
    // The expectation starts as a copy of the original rows and only the three edited columns are
    // replaced, so any other altered column fails the comparison.
    QMap<qint64, QVariantList> edited = original;
    for (auto it = edited.begin(); it != edited.end(); ++it) {
        if (it.key() == refused_id)
            continue; // all of its change is taken back, its artist too
        it.value()[genre] = QStringLiteral("Ambient");
        it.value()[year] = QStringLiteral("1999");
        it.value()[artist] = new_artist;
    }
    EXPECT_EQ(track_rows(), edited);

    // Favourites of all of them, through the store call the window uses.
    QList<qint64> ids = original.keys();
    // Setting all and then clearing all makes both calls meet rows that already hold the wanted
    // value as well as rows that do not.
    database::set_favourites(ids, true);
    QMap<qint64, QVariantList> favourites = edited;
    const int favourite = column_of(QStringLiteral("is_favourite"));
    for (QVariantList& row : favourites)
        row[favourite] = qint64(1);
    EXPECT_EQ(track_rows(), favourites);
    database::set_favourites(ids, false);
    for (QVariantList& row : favourites)
        row[favourite] = qint64(0);
    EXPECT_EQ(track_rows(), favourites);
    database::set_favourites(ids.mid(0, 0), true); // nothing to do
    // Puts back the pattern that make_library set. The rows are compared with `original` after the
    // undo, and that snapshot includes the favourite column.
    execute_sql(QStringLiteral("UPDATE tracks SET is_favourite = (id % 3 = 0)"));

    // Undo on the worker, as the dialog runs it: every row as it was, every file's tags too.
    QList<QVariant> changes;
    // The recorded changes are queued newest first, so the undo walks back through the edit in
    // reverse. There are 1000 and not 999 of them: the refused track is included so that its file
    // is restored too.
    const QList<bulk_undo::TrackChange> recorded = journal.changes();
    for (auto it = recorded.crbegin(); it != recorded.crend(); ++it)
        changes.append(QVariant::fromValue(*it));
    EXPECT_EQ(changes.size(), 1000) << "the refused track's file took the write";
    const RunResult undone = run_worker(changes, [](const QVariant& item) {
        bulk_undo::restore(item.value<bulk_undo::TrackChange>());
    });
    EXPECT_TRUE(undone.errors.isEmpty());
    EXPECT_EQ(undone.finished, 1);
    EXPECT_EQ(track_rows(), original);
    // The store rows alone would not show a file left with the new genre, so the tags are read
    // again from disk. A track without a genre is compared as an empty string.
    for (const TrackDetails& track : tracks) {
        const auto record = scanner::extract_metadata(track.filepath);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->value(QStringLiteral("genre")), QVariant(track.genre.value_or(QString())))
            << track.filepath.toStdString();
    }
}

// Each title carries its own track's id, such as "Edited 7" for track 7, so a value stored on or
// written to the wrong track is noticed.
TEST(BulkStoreRuns, AnEditOnTheWorkerStoresEachTracksValuesAndSyncsItsFiles)
{
    TempDataDir data;
    QTemporaryDir music;
    make_library(music.path(), 300);
    const QMap<qint64, QVariantList> original = track_rows();
    const QList<TrackDetails> tracks = all_tracks();
    const RunResult result = run_worker(items_of(tracks), [](const QVariant& item) {
        const TrackDetails track = item.value<TrackDetails>();
        track_edits::apply_fields(
            track, {{QStringLiteral("title"), QStringLiteral("Edited %1").arg(track.id)}});
    });
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_EQ(result.finished, 1);
    QMap<qint64, QVariantList> expected = original;
    const int title = column_of(QStringLiteral("title"));
    for (auto it = expected.begin(); it != expected.end(); ++it)
        it.value()[title] = QStringLiteral("Edited %1").arg(it.key());
    EXPECT_EQ(track_rows(), expected);
    for (const TrackDetails& track : tracks)
        EXPECT_EQ(scanner::extract_metadata(track.filepath)->value(QStringLiteral("title")),
                  QVariant(QStringLiteral("Edited %1").arg(track.id)));
}

// ---- Killed runs -------------------------------------------------------------------------------

namespace {

// The same test program, running the child case below on the same data folder.
class Child {
public:
    // Starts this same executable with a filter for the one child case, which also needs the
    // disabled-tests flag because of its DISABLED_ prefix. Standard error is passed through to the
    // parent's, while standard output stays readable here for the progress lines.
    Child(const QString& mode, const QString& music)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(CHILD_MODE), mode);
        environment.insert(QLatin1String(CHILD_MUSIC), music);
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_also_run_disabled_tests"),
                        QStringLiteral("--gtest_filter=BulkStoreChild.DISABLED_Run")});
    }
    // Covers a test that leaves early through a failed ASSERT: the child is ended before the
    // temporary folders, declared earlier and so destroyed later, are removed beneath it.
    ~Child()
    {
        if (_process.state() != QProcess::NotRunning) {
            kill();
        }
    }

    // Waits until the child's run has begun item `item` (from 1), which it says just before.
    bool wait_for_item(int item)
    {
        // The trimmed line must match in full, so "item 12" is not taken for "item 1", and the
        // test framework's own output is passed over.
        const QString wanted = CHILD_ITEM.arg(item);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < RUN_TIMEOUT_MS) {
            // Lines already buffered are taken first, since waiting is only for new data. The wait
            // is cut into 100 ms slices so that the time limit and the child's end are noticed.
            if (_process.canReadLine() || _process.waitForReadyRead(100)) {
                if (QString::fromUtf8(_process.readLine()).trimmed() == wanted)
                    return true;
            } else if (_process.state() == QProcess::NotRunning) {
                return false;
            }
        }
        return false;
    }

    // SIGKILL, the signal nothing can catch; true when it ended the child before its run did.
    bool kill()
    {
        // The leading :: picks the system call; without it the name would mean this method.
        const bool was_running = ::kill(pid_t(_process.processId()), SIGKILL) == 0;
        _process.waitForFinished(RUN_TIMEOUT_MS);
        // Sending the signal can succeed for a child that has just finished, so the exit status
        // decides: CrashExit means a signal ended it, NormalExit that it got to its own end.
        return was_running && _process.exitStatus() == QProcess::CrashExit;
    }

private:
    QProcess _process;
};

// The values that a rename must leave alone. The defaulted comparison lets two whole maps of them
// be compared at once.
struct Keepsakes {
    QVariant favourite, plays, skips;
    bool in_playlist = false;
    bool operator==(const Keepsakes&) const = default;
};

QMap<qint64, Keepsakes> keepsakes()
{
    // EXISTS gives one row per track however many playlists hold it, where a join would repeat the
    // track.
    QMap<qint64, Keepsakes> kept;
    for (const QVariantList& row : query_rows(QStringLiteral(
             "SELECT t.id, t.is_favourite, t.play_count, t.skip_count,"
             " EXISTS (SELECT 1 FROM playlist_tracks p WHERE p.track_id = t.id) FROM tracks t")))
        kept.insert(row[0].toLongLong(), {row[1], row[2], row[3], row[4].toBool()});
    return kept;
}

// Sorted so that the list can be compared directly with the sorted paths from the store.
QStringList files_under(const QString& root)
{
    QStringList files = scanner::discover_files(root);
    files.sort();
    return files;
}

} // namespace

// Run only as the child of the killed-run tests.
TEST(BulkStoreChild, DISABLED_Run)
{
    const QString mode = qEnvironmentVariable(CHILD_MODE);
    if (mode.isEmpty())
        GTEST_SKIP() << "started by the killed-run tests";
    // No temporary data folder is made here: the child has to open the parent's store, whose rows
    // the parent examines after the kill.
    database::initialize();
    const QList<TrackDetails> tracks = all_tracks();
    BulkOpWorker::Operation operation;
    if (mode == QLatin1String("edit")) {
        operation = [](const QVariant& item) {
            const TrackDetails track = item.value<TrackDetails>();
            track_edits::apply_fields(track,
                                      {{QStringLiteral("title"), QStringLiteral("New title")},
                                       {QStringLiteral("genre"), QStringLiteral("New genre")},
                                       {QStringLiteral("year"), QStringLiteral("2024")}});
            // Items as slow as on a busy disk, so that the run outlasts its first commit.
            QThread::usleep(EDIT_ITEM_EXTRA_US);
        };
    } else {
        // Takes everything after the first colon, so a pattern may itself contain colons:
        // "rename:R2 {artist} - {title}" gives "R2 {artist} - {title}".
        const QString pattern = mode.section(QLatin1Char(':'), 1);
        operation = [pattern](const QVariant& item) {
            track_edits::rename_from_tags(item.value<TrackDetails>(), pattern);
        };
    }
    // Counts items across calls of the operation, which run on the worker's thread and not on the
    // one that created the counter.
    std::atomic<int> started{0};
    BulkOpWorker worker(items_of(tracks), [&operation, &started](const QVariant& item) {
        std::printf("%s\n", qPrintable(CHILD_ITEM.arg(++started)));
        // Output to a pipe is buffered in blocks, so without the flush the parent would see the
        // line long after the item began, or never if the child is killed first.
        std::fflush(stdout);
        operation(item);
    });
    worker.start();
    ASSERT_TRUE(worker.wait(RUN_TIMEOUT_MS));
}

TEST(BulkStoreRuns, AKilledBulkEditLeavesEveryTrackBeforeOrAfterNeverHalf)
{
    constexpr int TRACKS = 1500;
    TempDataDir data;
    QTemporaryDir music;
    make_library(music.path(), TRACKS);
    const QMap<qint64, QVariantList> original = track_rows();
    // The parent polls this on its own connection, which sees only committed rows, so a count
    // above 0 proves that a commit of the child has landed.
    const QString edited_count =
        QStringLiteral("SELECT COUNT(*) FROM tracks WHERE title = 'New title'");
    {
        Child child(QStringLiteral("edit"), music.path());
        ASSERT_TRUE(child.wait_for_item(1));
        // Killed as soon as a commit of the run shows, with the rest of it under way.
        QElapsedTimer waited;
        waited.start();
        while (query_value(edited_count).toLongLong() == 0 && waited.elapsed() < RUN_TIMEOUT_MS)
            QThread::msleep(2);
        EXPECT_TRUE(child.kill()) << "the run ended before the kill";
    }
    const QMap<qint64, QVariantList> after = track_rows();
    ASSERT_EQ(after.keys(), original.keys());
    const int title = column_of(QStringLiteral("title"));
    const int genre = column_of(QStringLiteral("genre"));
    const int year = column_of(QStringLiteral("year"));
    int edited = 0;
    // The title decides which state a row claims. With the new title it must have the new genre
    // and year too; otherwise it must equal the original row in full, so a new genre beside an old
    // title fails as well.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        QVariantList expected = original.value(it.key());
        if (it.value()[title] == QVariant(QStringLiteral("New title"))) {
            expected[title] = QStringLiteral("New title");
            expected[genre] = QStringLiteral("New genre");
            expected[year] = QStringLiteral("2024");
            ++edited;
        }
        EXPECT_EQ(it.value(), expected) << "track " << it.key();
    }
    std::printf("%d of %d tracks stored as edited when the run was killed\n", edited, TRACKS);
    // Together the two bounds prove that the kill fell inside the run: some tracks were committed
    // and some were not.
    EXPECT_GT(edited, 0);
    EXPECT_LT(edited, TRACKS);
}

TEST(BulkStoreRuns, RenamesKilledAtRandomMomentsKeepEveryTrackAndItsFile)
{
    const int file_count = env_int(KILL_FILES, 120);
    const int rounds = env_int(KILL_ROUNDS, 6);
    TempDataDir data;
    QTemporaryDir music;
    make_library(music.path(), file_count);
    // Taken once, before the first round, so that a loss in any round stays visible in all later
    // comparisons.
    const QMap<qint64, Keepsakes> kept = keepsakes();
    int killed_mid_run = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // The round number makes the target names new each time, so files already renamed in an
        // earlier round have to move again. File 5 becomes "R0 Artist 5 - Song 5" in the first
        // round and "R1 Artist 5 - Song 5" in the next.
        const QString pattern = QStringLiteral("R%1 {artist} - {title}").arg(round);
        {
            Child child(QStringLiteral("rename:") + pattern, music.path());
            // Anywhere in the run: the kill lands while that item, or one soon after, is under
            // way, at whichever of its steps the child has reached.
            ASSERT_TRUE(child.wait_for_item(1 + QRandomGenerator::global()->bounded(file_count)));
            // A kill aimed at one of the last items may come after the run has ended. Such a round
            // still has its checks made but is not counted, and the test requires just one real
            // interruption overall.
            killed_mid_run += child.kill() ? 1 : 0;
        }
        // The next start settles what the killed run left, then scans the folder again.
        database::settle_file_moves();
        LibraryService().rescan_folder(music.path());

        EXPECT_EQ(keepsakes(), kept);
        // Comparing two sorted lists finds a missing file, a row with an outdated path and a path
        // stored twice, each as a difference.
        const QStringList files = files_under(music.path());
        QStringList stored;
        for (const QVariantList& row : query_rows(QStringLiteral("SELECT filepath FROM tracks")))
            stored.append(row.first().toString());
        stored.sort();
        EXPECT_EQ(stored, files) << "every file stored once, every row naming a file";
        EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM pending_file_moves")),
                  qint64(0));
    }
    std::printf("%d of %d rounds killed the rename part-way (%d files)\n", killed_mid_run, rounds,
                file_count);
    EXPECT_GT(killed_mid_run, 0);
}
