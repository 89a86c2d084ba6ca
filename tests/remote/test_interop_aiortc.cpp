// This installation against a peer built on an independent WebRTC stack (aiortc, in Python), so
// that our offers, answers, channel and messages are proven to be plain WebRTC rather than
// something only our own stack understands. The peer pairs through the project's signalling
// server and reports what it saw as JSON lines; everything runs over 127.0.0.1 only.
#include "library/store/database.h"
#include "loopback_installation.h"
#include "remote/host_handlers.h"
#include "remote/remote_stream_manager.h"
#include "support/tone_files.h"
#include "support/wait_until.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Generous: the peer's SCTP stack is pure Python, and the machine may be busy building.
constexpr int WAIT_MS = 60000;
// It is part of the assertion message in SetUp, so a machine without the packages fails the tests
// with the remedy in the output instead of skipping them.
const QString MISSING_STACK_TEXT =
    QStringLiteral("python3-aiortc and python3-websockets are needed for this test "
                   "(scripts/install-deps installs them)");

// A file that cannot be opened gives an empty array, the same as an empty file. Two failed reads
// would therefore compare equal, which is why the tests also hold the length against a size
// obtained elsewhere.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives lower-case hex, and the tests compare it as text, so the peer has to report its digests in
// the same spelling.
QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The Python peer as a child process; its stdout is read line by line as events.
class AiortcPeer {
public:
    // Covers a test that ends early. After TearDown has stopped the peer this returns at once,
    // because the process is no longer running.
    ~AiortcPeer() { stop(); }

    // Does not wait for the process to come up. A start that fails leaves the process not running,
    // which wait_for() notices and gives up on.
    void start(const QStringList& arguments)
    {
        _process.setProgram(QStringLiteral(ORVELLA_SYSTEM_PYTHON));
        _process.setArguments(QStringList{QStringLiteral(ORVELLA_AIORTC_PEER)} + arguments);
        _process.start();
    }

    // The next event named `name`, skipping others; absent when the peer exits or hangs first.
    std::optional<QJsonObject> wait_for(const QString& name)
    {
        std::optional<QJsonObject> found;
        wait_until(
            [&] {
                // Reading comes before the look at the process state, so the last events of a peer
                // that has already ended are still found.
                _read_lines();
                // Events passed over are dropped for good, so a test must ask for them in the
                // order the peer sends them. With open, pong and query queued, asking for pong
                // discards open, returns pong and leaves query for the next call.
                while (!_events.isEmpty() && !found) {
                    const QJsonObject event = _events.takeFirst();
                    if (event.value("event").toString() == name)
                        found = event;
                }
                return found.has_value() || _process.state() == QProcess::NotRunning;
            },
            WAIT_MS);
        return found;
    }

    // Closing its input is the peer's cue to end.
    void close_input() { _process.closeWriteChannel(); }

    // Ends the peer, by force if it does not end on its cue.
    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        // The peer gets the whole of WAIT_MS to end by itself, so a hung one holds up the teardown
        // that long before it is killed.
        close_input();
        if (!wait_until([this] { return _process.state() == QProcess::NotRunning; }, WAIT_MS)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // Only waits and does not tell the peer to end, so the caller must have brought it to that
    // point. A crash fails on the exit status, an error the script reports itself on the exit
    // code.
    bool finished_cleanly()
    {
        return wait_until([this] { return _process.state() == QProcess::NotRunning; }, WAIT_MS) &&
               _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
    }

    // Text read from the process is gone from its buffer, so it is gathered in _stderr. Each call
    // then returns everything written so far, not just what is new since the last failure message.
    QString errors() { return QString::fromUtf8(_stderr += _process.readAllStandardError()); }

private:
    void _read_lines()
    {
        // Output arrives in arbitrary pieces. A line cut in half stays in _stdout until its
        // newline comes, and one read holding three lines yields up to three events.
        _stdout += _process.readAllStandardOutput();
        for (qsizetype end = _stdout.indexOf('\n'); end >= 0; end = _stdout.indexOf('\n')) {
            const QJsonDocument line = QJsonDocument::fromJson(_stdout.left(end));
            _stdout.remove(0, end + 1);
            // Lines that are not JSON objects, such as stray prints, are skipped without failing
            // the test.
            if (line.isObject())
                _events.append(line.object());
        }
    }

    QProcess _process;
    // Holds what came after the last newline: the start of a line still being written.
    QByteArray _stdout;
    QByteArray _stderr;
    // Parsed events nobody has asked for yet, oldest first.
    QList<QJsonObject> _events;
};

bool python_has_the_stack(QString* errors)
{
    QProcess probe;
    // An import that fails makes Python exit with a non-zero code and put the traceback on stderr,
    // which ends up in the failure message.
    probe.start(QStringLiteral(ORVELLA_SYSTEM_PYTHON),
                {"-c", "import aiortc, aioice.ice, websockets"});
    // False when the interpreter could not be started or did not finish in time; the exit code is
    // only looked at after that.
    const bool ran = probe.waitForFinished(WAIT_MS);
    *errors = QString::fromUtf8(probe.readAllStandardError());
    return ran && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

class InteropAiortcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString errors;
        ASSERT_TRUE(python_has_the_stack(&errors))
            << MISSING_STACK_TEXT.toStdString() << ": " << errors.toStdString();
        _local.start();
        ASSERT_TRUE(wait_until([this] { return _local.controller->is_connected(); }, WAIT_MS));
    }

    void TearDown() override
    {
        // The streams are stopped while the peer and the signalling connection are still up, and
        // the controller goes last.
        _local.streams->stop_all();
        _peer.stop();
        _local.controller->stop();
    }

    // This side shows a code, the peer submits it, this side approves; both store the pairing.
    void start_paired_peer(const QStringList& role_arguments)
    {
        // The spies exist before the first request goes out, so no answer can slip past them.
        QSignalSpy code(_local.controller.get(), &NetworkController::pairingCodeReady);
        QSignalSpy request(_local.controller.get(), &NetworkController::pairingRequestReceived);
        QSignalSpy approved(_local.controller.get(), &NetworkController::pairingApproved);
        _local.controller->generate_pairing_code("Orvella");
        ASSERT_TRUE(code.wait(WAIT_MS));
        // The peer takes the code on its command line, so it can only be started once the code has
        // arrived.
        _peer.start(QStringList{"--url", _local.url, "--uuid", _peer_uuid, "--code",
                                code[0][0].toString()} +
                    role_arguments);
        ASSERT_TRUE(request.wait(WAIT_MS)) << _peer.errors().toStdString();
        ASSERT_EQ(request[0][0].toString(), _peer_uuid);
        _local.controller->respond_to_pairing_request(_peer_uuid, true);
        // QSignalSpy::wait() counts only signals emitted during the wait, so one that came earlier
        // has to be checked for first.
        ASSERT_TRUE(!approved.isEmpty() || approved.wait(WAIT_MS));
        const auto paired = _peer.wait_for("paired");
        ASSERT_TRUE(paired.has_value()) << _peer.errors().toStdString();
        EXPECT_EQ(paired->value("peer_uuid").toString(), _local.controller->device_uuid());
        ASSERT_TRUE(database::get_paired_device(_peer_uuid).has_value());
    }

    // Fails the test without ending it when the event is missing. The empty object returned then
    // makes the caller's comparisons fail on default values instead of reading from nothing.
    QJsonObject expect_event(const QString& name)
    {
        const auto event = _peer.wait_for(name);
        EXPECT_TRUE(event.has_value()) << "no \"" << name.toStdString()
                                       << "\" from the peer: " << _peer.errors().toStdString();
        return event.value_or(QJsonObject());
    }

    LoopbackInstallation _local;
    QTemporaryDir _music;
    const QString _peer_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Declared last and so destroyed first: the child process is gone before the music folder and
    // the installation are.
    AiortcPeer _peer;
};

// Here the peer drives the session: it connects, asks, downloads twice and tries a write, while
// this side only serves and then checks the reported events in that order.
TEST_F(InteropAiortcTest, OurHostServesAnAiortcListener)
{
    const QString played = make_tone_file(_music.path(), "played.wav", "wav", 2.0);
    const QString other = make_tone_file(_music.path(), "other.flac", "flac", 1.0);
    QList<database::ScannedTrack> records;
    for (const QString& path : {played, other})
        records.append(QVariantMap{{"filepath", path},
                                   {"filename", QFileInfo(path).fileName()},
                                   {"artist", "Artist"},
                                   {"album", "Album"},
                                   {"title", QFileInfo(path).baseName()}});
    database::insert_tracks(records);
    const QList<QVariantMap> stored = database::search_tracks_for_remote();
    // The database hands out the ids, so the right one is found through its path; 0 stands for not
    // found.
    qint64 played_id = 0;
    for (const QVariantMap& row : stored) {
        if (database::get_track_path(row.value("id").toLongLong()) == played)
            played_id = row.value("id").toLongLong();
    }
    ASSERT_NE(played_id, 0);

    // Must lie inside the played file, or there would be no remainder to compare. For a file of
    // 100000 bytes the second download would have to bring 87655.
    constexpr qint64 OFFSET = 12345;
    start_paired_peer({"--role", "listener", "--track-id", QString::number(played_id), "--offset",
                       QString::number(OFFSET)});
    // A new pairing may not change this library: the peer's write at the end is refused.
    ASSERT_EQ(database::get_paired_device(_peer_uuid)->may_change_library, 0);
    EXPECT_EQ(expect_event("local_description").value("candidates").toArray(),
              QJsonArray{"127.0.0.1"});
    EXPECT_EQ(expect_event("open").value("label").toString(), "control");
    expect_event("pong");

    const QJsonObject query = expect_event("query");
    EXPECT_EQ(query.value("rows").toInt(), stored.size());
    // Rows and total agree because the whole small library fits into one answer. The ids are
    // compared as arrays, so their order counts too.
    EXPECT_EQ(query.value("total").toInt(), stored.size());
    QJsonArray stored_ids;
    for (const QVariantMap& row : stored)
        stored_ids.append(row.value("id").toLongLong());
    EXPECT_EQ(query.value("ids").toArray(), stored_ids);

    const QJsonObject file = expect_event("file");
    const QByteArray original = contents(played);
    EXPECT_EQ(file.value("track_id").toInteger(), played_id);
    EXPECT_EQ(file.value("filename").toString(), QFileInfo(played).fileName());
    EXPECT_EQ(file.value("size").toInteger(), original.size());
    EXPECT_EQ(file.value("received").toInteger(), original.size());
    EXPECT_LE(file.value("largest_chunk").toInteger(), data_channel_protocol::FILE_CHUNK_BYTES);
    EXPECT_EQ(file.value("sha256").toString(), sha256_hex(original));

    // The same track again from an offset: file_start says so, and only the rest arrives.
    const QJsonObject rest = expect_event("file_from_offset");
    EXPECT_EQ(rest.value("offset").toInteger(), OFFSET);
    // The size stays that of the whole file even when sending starts further in; only the received
    // count shrinks by the offset.
    EXPECT_EQ(rest.value("size").toInteger(), original.size());
    EXPECT_EQ(rest.value("received").toInteger(), original.size() - OFFSET);
    EXPECT_EQ(rest.value("sha256").toString(), sha256_hex(original.mid(OFFSET)));

    const QJsonObject write = expect_event("write");
    EXPECT_EQ(write.value("answer").toString(), "error");
    EXPECT_EQ(write.value("message").toString(), host_handlers::READ_ONLY_TEXT);
    // An error answer alone would not prove that nothing was changed, so the favourites are looked
    // up as well.
    EXPECT_FALSE(database::get_favourite_ids().contains(played_id)) << "the write never happened";
    expect_event("done");
    // Its input has not been closed at this point, so the listener has to end of its own accord
    // after reporting done.
    EXPECT_TRUE(_peer.finished_cleanly()) << _peer.errors().toStdString();
}

TEST_F(InteropAiortcTest, OurListenerBrowsesAndPlaysFromAnAiortcHost)
{
    constexpr int HOST_ROWS = 5;
    // Lies outside the ids 1 to 5 that the query returns, so playing depends on the id passed in
    // and not on the rows listed before.
    constexpr qint64 HOST_TRACK_ID = 7;
    const QString served = make_tone_file(_music.path(), "served.flac", "flac", 2.0);
    start_paired_peer({"--role", "host", "--rows", QString::number(HOST_ROWS), "--track-id",
                       QString::number(HOST_TRACK_ID), "--file", served});

    QSignalSpy connected(_local.streams.get(), &RemoteStreamManager::connected);
    QSignalSpy results(_local.streams.get(), &RemoteStreamManager::queryResultReceived);
    QSignalSpy complete(_local.streams.get(), &RemoteStreamManager::trackDownloadComplete);
    _local.streams->connect_to_host(_peer_uuid);
    ASSERT_TRUE(connected.wait(WAIT_MS)) << _peer.errors().toStdString();
    EXPECT_EQ(expect_event("local_description").value("candidates").toArray(),
              QJsonArray{"127.0.0.1"});
    EXPECT_EQ(expect_event("open").value("label").toString(), "control");
    EXPECT_TRUE(_local.streams->is_connected(_peer_uuid));

    _local.streams->send_query(_peer_uuid);
    ASSERT_TRUE(!results.isEmpty() || results.wait(WAIT_MS)) << _peer.errors().toStdString();
    EXPECT_EQ(results[0][0].toString(), _peer_uuid);
    const auto rows = results[0][1].value<QList<QVariantMap>>();
    EXPECT_EQ(expect_event("served_query").value("rows").toInt(), HOST_ROWS);
    // Fatal, because the loop below indexes the rows up to HOST_ROWS.
    ASSERT_EQ(rows.size(), HOST_ROWS);
    for (int i = 0; i < HOST_ROWS; ++i)
        EXPECT_EQ(rows[i].value("id").toLongLong(), i + 1);

    _local.streams->request_play(_peer_uuid, HOST_TRACK_ID);
    ASSERT_TRUE(wait_until([&] { return !complete.isEmpty(); }, WAIT_MS))
        << _peer.errors().toStdString();
    EXPECT_EQ(complete[0][0].toString(), _peer_uuid);
    EXPECT_EQ(complete[0][1].toLongLong(), HOST_TRACK_ID);
    EXPECT_EQ(expect_event("served_file").value("size").toInteger(), QFileInfo(served).size());
    const auto copy = _local.streams->get_temp_path(_peer_uuid, HOST_TRACK_ID);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(sha256_hex(contents(*copy)), sha256_hex(contents(served)));
    // Guards the hash check above it: two unreadable files would have equal hashes, but not the
    // size of the served file.
    EXPECT_EQ(contents(*copy).size(), QFileInfo(served).size());

    // Unlike the listener in the other test, the host is told to end by closing its input, and it
    // reports done after that.
    _peer.close_input();
    expect_event("done");
    EXPECT_TRUE(_peer.finished_cleanly()) << _peer.errors().toStdString();
}

} // namespace
