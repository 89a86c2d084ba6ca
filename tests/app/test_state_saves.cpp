// What the user made survives the end of the program however it ends: the real executable,
// driven over its media-player interface on a session bus of the test's own and playing into a
// real-time sound server, ended by signals, by kill -9 and with its store taken away or locked.
#ifdef ORVELLA_HAS_MPRIS

#include "app/mpris/mpris_service.h"
#include "app/offline_window.h"
#include "core/queue_entry.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "support/private_session_bus.h"
#include "support/pulse_sink.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"
#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using session_bus_client::gdbus_call;
using session_bus_client::Reply;

// Starts the real executable as a child process, changes its state over D-Bus, ends it in
// different ways and then reads the store to see what was saved. The store is used in turns: the
// test writes it first, the program owns it while running, and the test reads it after the end or
// between saves, dropping its kept database connection before the program starts again. The bus
// and the sound server are started once for the suite; the store, the music and the process are
// new for each test.
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
// Longer than any test here plays, so the current track does not end and the position stays within
// one track.
constexpr double TRACK_SECONDS = 60.0;
constexpr int START_LIMIT_MS = 20000;
// The program's own watchdog ends a hung quit after 15 s; a quit must end well before that.
constexpr int QUIT_LIMIT_MS = 12000;

Reply call(const QString& method, const QStringList& arguments = {})
{
    return gdbus_call(QStringList{QStringLiteral("--dest"), mpris_service::SERVICE_NAME,
                                  QStringLiteral("--object-path"), mpris_service::OBJECT_PATH,
                                  QStringLiteral("--method"), method} +
                      arguments);
}

Reply player(const QString& method, const QStringList& arguments = {})
{
    return call(mpris_service::PLAYER_INTERFACE + QLatin1Char('.') + method, arguments);
}

// Returns the reply as gdbus prints it, with the brackets around the value still there, so callers
// search it or compare the whole text.
QString get_player(const QString& property)
{
    return call(PROPERTIES + QStringLiteral(".Get"), {mpris_service::PLAYER_INTERFACE, property})
        .output;
}

// The value is written as a variant in gdbus's notation, in angle brackets and, for a string, in
// quotes inside them, because Set of the Properties interface takes a variant.
Reply set_player(const QString& property, const QString& value)
{
    return call(PROPERTIES + QStringLiteral(".Set"),
                {mpris_service::PLAYER_INTERFACE, property, value});
}

// The player's position in milliseconds, from gdbus's "(<int64 12345678>,)"; -1 when unreadable.
qint64 position_ms()
{
    const QString reply = get_player(QStringLiteral("Position"));
    const QString marker = QStringLiteral("<int64 ");
    const qsizetype at = reply.indexOf(marker);
    if (at < 0)
        return -1;
    const qsizetype start = at + marker.size();
    // In the example the marker begins at 1 and is 7 long, so the digits start at 8 and run to the
    // bracket at 16: 12345678 microseconds, returned as 12345 ms.
    return reply.mid(start, reply.indexOf(QLatin1Char('>'), start) - start).toLongLong() / 1000;
}

QString saved(const QString& key)
{
    return database::get_setting(key).toString();
}

class StateSaves : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus = std::make_unique<PrivateSessionBus>();
        sound = std::make_unique<PulseSink>();
    }
    static void TearDownTestSuite()
    {
        sound.reset();
        bus.reset();
    }

    void SetUp() override
    {
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(music.isValid());
        prepare_store();
    }

    void TearDown() override
    {
        // A test that stopped at a failed assertion may leave its program running; it is killed
        // here before the data folder goes away.
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(5000);
        }
    }

    // Three tracks queued by an earlier run, the second one current, nothing shuffled; and a
    // fourth file on disk that this run will open.
    void prepare_store()
    {
        database::initialize();
        database::set_setting(QStringLiteral("signaling_server_url"),
                              offline_window::UNREACHABLE_SIGNALING_URL);
        for (const QString name :
             {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            const QString path = make_tone_file(music.path(), name + QStringLiteral(".flac"),
                                                QStringLiteral("flac"), TRACK_SECONDS);
            database::insert_tracks(
                {scanned_track(path, QStringLiteral("Band"), QStringLiteral("Record"), name,
                               {{QStringLiteral("duration"), TRACK_SECONDS}})});
            track_ids << *database::get_track_id(path);
        }
        // The file is made but not stored, so an id for it later shows that the program read it
        // into the library.
        opened_file = make_tone_file(music.path(), QStringLiteral("opened.flac"),
                                     QStringLiteral("flac"), TRACK_SECONDS);
        seed_state();
    }

    // Puts the saved state back to the starting point; a test that runs the program several times
    // calls it before each round. The position 1 counts from 0 and so means the second track.
    void seed_state()
    {
        QStringList queue;
        for (const qint64 id : track_ids)
            queue << QueueEntry(id).to_text();
        database::set_setting(settings::QUEUE_TRACK_IDS.key, queue.join(QLatin1Char(',')));
        database::set_setting(settings::QUEUE_CURRENT_POS.key, QStringLiteral("1"));
        database::set_setting(settings::QUEUE_TRACK_POSITION_MS.key, QStringLiteral("0"));
        database::set_setting(settings::SHUFFLE.key, QStringLiteral("0"));
        // The store is the program's from here; the test's kept connection lets go of it.
        database::forget_kept_connections();
    }

    // Starts the real program and waits until it answers on the bus.
    void start()
    {
        program = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The data folder is found through this variable, so the program opens the store prepared
        // here.
        env.insert(QStringLiteral("LOCALAPPDATA"), data.root());
        program->setProcessEnvironment(env);
        program->start(QStringLiteral(ORVELLA_EXECUTABLE));
        ASSERT_TRUE(program->waitForStarted(5000));
        // The bus name may not exist for a while after the process starts, so the call is repeated
        // until Identity is answered.
        ASSERT_TRUE(wait_until(
            [&] {
                return program->state() == QProcess::Running &&
                       call(PROPERTIES + QStringLiteral(".Get"),
                            {mpris_service::ROOT_INTERFACE, QStringLiteral("Identity")})
                               .exit_code == 0;
            },
            START_LIMIT_MS))
            << program->readAllStandardError().toStdString();
    }

    // This run's own changes: a file opened into the queue, playing, shuffle on.
    void change_and_play()
    {
        ASSERT_EQ(player(QStringLiteral("OpenUri"), {QUrl::fromLocalFile(opened_file).toString()})
                      .exit_code,
                  0);
        ASSERT_EQ(player(QStringLiteral("Play")).exit_code, 0);
        ASSERT_TRUE(wait_until([] {
            return get_player(QStringLiteral("PlaybackStatus")).contains(QStringLiteral("Playing"));
        }));
        ASSERT_EQ(set_player(QStringLiteral("Shuffle"), QStringLiteral("<true>")).exit_code, 0);
    }

    // Sends `signal_number` and waits for the program to end; the time it took.
    qint64 end_with(int signal_number)
    {
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program->processId()), signal_number);
        // The limit is 17 s, beyond the watchdog's 15 s, so a hung quit is seen to end and the
        // caller can judge it by its exit state and time.
        EXPECT_TRUE(program->waitForFinished(QUIT_LIMIT_MS + 5000));
        stderr_text = QString::fromUtf8(program->readAllStandardError());
        return clock.elapsed();
    }

    void expect_clean_exit() const
    {
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << stderr_text.toStdString();
        EXPECT_EQ(program->exitCode(), 0) << stderr_text.toStdString();
    }

    // The saved queue: the three queued before and the file this run opened.
    void expect_queue_with_opened_file()
    {
        const std::optional<qint64> opened = database::get_track_id(opened_file);
        ASSERT_TRUE(opened) << "the opened file was not read into the library";
        QStringList expected;
        for (const qint64 id : track_ids)
            expected << QueueEntry(id).to_text();
        expected << QueueEntry(*opened).to_text();
        QStringList queue = saved(settings::QUEUE_TRACK_IDS.key).split(QLatin1Char(','));
        // Shuffle may have changed the order, so both lists are sorted; the comparison still finds
        // a missing, extra or repeated entry.
        queue.sort();
        expected.sort();
        EXPECT_EQ(queue, expected);
    }

    static std::unique_ptr<PrivateSessionBus> bus;
    static std::unique_ptr<PulseSink> sound;

    TempDataDir data;
    QTemporaryDir music;
    QList<qint64> track_ids;
    QString opened_file;
    std::unique_ptr<QProcess> program;
    QString stderr_text;
};

std::unique_ptr<PrivateSessionBus> StateSaves::bus;
std::unique_ptr<PulseSink> StateSaves::sound;

} // namespace

TEST_F(StateSaves, EachQuitSignalSavesQueuePositionAndShuffleForTheNextStart)
{
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        // Earlier rounds leave the opened file in the queue and shuffle on; without this reset the
        // next round would meet its checks already fulfilled.
        seed_state();
        start();
        change_and_play();
        QTest::qWait(2500);
        // Read before the signal is sent, so playback moves on a little until the save: with 2400
        // ms heard, a saved value from 2400 to 4399 ms passes.
        const qint64 heard_ms = position_ms();
        ASSERT_GT(heard_ms, 1000);
        end_with(signal_number);
        expect_clean_exit();

        expect_queue_with_opened_file();
        EXPECT_EQ(saved(settings::SHUFFLE.key), QStringLiteral("1"));
        const qint64 saved_ms = saved(settings::QUEUE_TRACK_POSITION_MS.key).toLongLong();
        // Saved at the quit itself: no further than the signal's way there past what was heard.
        EXPECT_GE(saved_ms, heard_ms);
        EXPECT_LT(saved_ms, heard_ms + 2000);
        database::forget_kept_connections();

        start();
        EXPECT_EQ(get_player(QStringLiteral("Shuffle")), QStringLiteral("(<true>,)"));
        EXPECT_NEAR(double(position_ms()), double(saved_ms), 1000.0);
        end_with(SIGTERM);
        expect_clean_exit();
    }
}

TEST_F(StateSaves, AKillDuringPlaybackLosesNoMoreThanAFewSeconds)
{
    start();
    change_and_play();
    QTest::qWait(7000);
    const qint64 heard_ms = position_ms();
    // More than 5 s must have been heard, because the lower bound below is 5 s earlier; only then
    // can the seeded position 0 not pass it.
    ASSERT_GT(heard_ms, 5000);
    end_with(SIGKILL);
    // QProcess reports an end by signal as a crash, which shows that no quit code ran.
    ASSERT_EQ(program->exitStatus(), QProcess::CrashExit);

    expect_queue_with_opened_file();
    EXPECT_EQ(saved(settings::SHUFFLE.key), QStringLiteral("1"));
    const qint64 saved_ms = saved(settings::QUEUE_TRACK_POSITION_MS.key).toLongLong();
    // At 7000 ms heard, a saved value from 2001 to 7500 ms passes: playback may run on slightly
    // before the kill, and the last regular save may lie almost 5 s back.
    EXPECT_LE(saved_ms, heard_ms + 500);
    EXPECT_GT(saved_ms, heard_ms - 5000);
    database::forget_kept_connections();

    // The next start is where the kill left it.
    start();
    EXPECT_NEAR(double(position_ms()), double(heard_ms), 5000.0);
    EXPECT_EQ(get_player(QStringLiteral("Shuffle")), QStringLiteral("(<true>,)"));
}

TEST_F(StateSaves, AQuitWithTheDataFolderGoneSaysSoAndMakesNoEmptyLibrary)
{
    start();
    change_and_play();
    // Linux removes the names even while the program holds the files open, so the program keeps
    // running and could go on writing to a file that no path leads to.
    ASSERT_TRUE(QDir(data.data_dir()).removeRecursively());
    end_with(SIGTERM);
    expect_clean_exit();
    EXPECT_TRUE(stderr_text.contains(QStringLiteral("Changes cannot be saved: the library file")))
        << stderr_text.toStdString();
    // A save that opened the path anew would create an empty database in place of the lost one.
    EXPECT_FALSE(QFileInfo::exists(data.file(QStringLiteral("library.db"))));
}

TEST_F(StateSaves, AQuitWithTheStoreLockedSaysSoInTimeAndKeepsWhatWasSaved)
{
    start();
    change_and_play();
    // Shortly after the change, without a quit.
    ASSERT_TRUE(wait_until([] {
        database::forget_kept_connections();
        return saved(settings::SHUFFLE.key) == QStringLiteral("1");
    }));
    expect_queue_with_opened_file();
    database::forget_kept_connections();

    // Another program holds the write lock for longer than the quit may wait.
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(data.file(QStringLiteral("library.db")).toUtf8().constData(), &locker),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Gives the program something it has not saved yet, while the lock stands in its way.
    ASSERT_EQ(set_player(QStringLiteral("LoopStatus"), QStringLiteral("<'Playlist'>")).exit_code,
              0);
    const qint64 quit_ms = end_with(SIGTERM);
    // Released only after the program has ended, so that none of its attempts to save could get
    // through.
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    expect_clean_exit();
    EXPECT_LT(quit_ms, QUIT_LIMIT_MS);
    EXPECT_TRUE(stderr_text.contains(QStringLiteral("Changes cannot be saved: ")))
        << stderr_text.toStdString();
    EXPECT_EQ(saved(settings::SHUFFLE.key), QStringLiteral("1"));
    expect_queue_with_opened_file();
}

TEST_F(StateSaves, AQuitOnAFullDiskSaysSoAndKeepsWhatWasSaved)
{
    // A small file system of its own; only where this process may mount one (as root in CI).
    QTemporaryDir mount_point;
    ASSERT_TRUE(mount_point.isValid());
    if (::mount("tmpfs", mount_point.path().toUtf8().constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        QString path;
        // Runs however the test is left, before the temporary folder under the mount is removed;
        // MNT_DETACH takes the mount out of the tree even if something still uses it.
        ~Unmount() { ::umount2(path.toUtf8().constData(), MNT_DETACH); }
    } unmount{mount_point.path()};

    // The library moves onto it.
    const QString library = data.file(QStringLiteral("library.db"));
    const QString target_root = mount_point.path();
    ASSERT_TRUE(QDir().mkpath(target_root + QStringLiteral("/OrvellaMusicLibrary")));
    // The test's connection is closed before the file is copied, since only library.db itself is
    // taken along.
    database::forget_kept_connections();
    ASSERT_TRUE(
        QFile::copy(library, target_root + QStringLiteral("/OrvellaMusicLibrary/library.db")));
    // Changed in the test's own environment, which the program inherits below; the test's own
    // reads of the store follow it to the moved library too.
    qputenv("LOCALAPPDATA", target_root.toUtf8());
    struct RestoreRoot {
        QString root;
        ~RestoreRoot() { qputenv("LOCALAPPDATA", root.toUtf8()); }
    } restore_root{data.root()};

    // start() is not used, because it would point the program at the fixture's data folder again.
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program->setProcessEnvironment(env);
    program->start(QStringLiteral(ORVELLA_EXECUTABLE));
    ASSERT_TRUE(program->waitForStarted(5000));
    ASSERT_TRUE(wait_until(
        [&] {
            return call(PROPERTIES + QStringLiteral(".Get"),
                        {mpris_service::ROOT_INTERFACE, QStringLiteral("Identity")})
                       .exit_code == 0;
        },
        START_LIMIT_MS));
    change_and_play();
    ASSERT_TRUE(wait_until([] {
        database::forget_kept_connections();
        return saved(settings::SHUFFLE.key) == QStringLiteral("1");
    }));
    database::forget_kept_connections();

    // Whatever room is left goes to a filler.
    QFile filler(target_root + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'x');
    // flush() matters here: a write can succeed into QFile's buffer alone, and the full disk shows
    // when the buffer is handed to the system. Blocks of 64 KiB fill the bulk of the 8 MiB, then
    // pieces of 512 bytes take the remainder.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    const QByteArray small(512, 'x');
    while (filler.write(small) == small.size() && filler.flush()) {
    }
    filler.close();
    ASSERT_EQ(set_player(QStringLiteral("LoopStatus"), QStringLiteral("<'Playlist'>")).exit_code,
              0);
    // Long queues make the save bigger than any page the log may still have room for.
    QTest::qWait(1000);
    end_with(SIGTERM);
    expect_clean_exit();
    EXPECT_TRUE(stderr_text.contains(QStringLiteral("Changes cannot be saved: ")))
        << stderr_text.toStdString();
    QFile::remove(filler.fileName());
    EXPECT_EQ(saved(settings::SHUFFLE.key), QStringLiteral("1"));
    expect_queue_with_opened_file();
}

#endif
