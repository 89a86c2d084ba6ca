// An incoming file and the table of them: private temporary files under names that peer text
// cannot steer, the prebuffer threshold, what finishing, abandoning and discarding leave behind,
// the registry's keys, a release that wakes a reader blocked on another thread, and the start-up
// clean-up of files left by an earlier run.
#include "remote/remote_sources.h"
#include "transfer_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace transfer_fixture;

// Checks how an incoming file is stored while it arrives and how a table keyed by peer and track
// hands out readers on it. Chunks go into a private temporary file, readers follow that file as it
// grows, and two events tell them whether it ended well or was given up. Finishing and abandoning
// both close the file but keep it on disk, while discarding deletes it and releasing also takes it
// out of the table. Transfers are shared pointers, so a test can still inspect one that the table
// has dropped. The later tests do this across threads, where a reader may be blocked or just
// opening when its entry goes.
constexpr qint64 KB = 1024;
const QString PEER = QStringLiteral("peer-a");
const QString OTHER_PEER = QStringLiteral("peer-b");

// The permission bits of a file or folder.
int mode_of(const QString& path)
{
    struct stat info {};
    // EXPECT is used because ASSERT needs a function that returns void. After a failed stat() the
    // zeroed struct gives mode 0.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // The mask drops the file type, so a folder's 040700 becomes 0700.
    return int(info.st_mode & 0777);
}

// Reads through a handle of its own, so it sees only what the transfer has flushed.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RemoteTransferTest : public TransferTest {
protected:
    QString folder() const { return data.file(remote_transfer::TEMP_FOLDER_NAME); }

    // Unlike start(), this lets a test choose the track id and gives the shared pointer that the
    // table takes. The default of 100 KB is well above the prebuffer, so the small chunks used in
    // these tests leave the transfer unfinished.
    RemoteSources::TransferPtr make_transfer(qint64 track_id, qint64 expected_size = 100 * KB)
    {
        return std::make_shared<TransferState>(IncomingFile{
            .track_id = track_id, .expected_size = expected_size, .filename = "t.mp3"});
    }
};

TEST_F(RemoteTransferTest, TemporaryFilesArePrivateAndUniqueInTheirFolder)
{
    const auto first = start(1000, QStringLiteral("song.mp3"));
    const auto second = start(1000, QStringLiteral("song.mp3"));
    // Both were given the same name by the peer, so the difference must come from this side.
    EXPECT_NE(first->temp_path(), second->temp_path());
    EXPECT_EQ(mode_of(folder()), 0700);
    for (const auto* transfer : {first.get(), second.get()}) {
        const QFileInfo info(transfer->temp_path());
        EXPECT_EQ(info.absolutePath(), folder());
        EXPECT_TRUE(info.fileName().startsWith(remote_transfer::TEMP_FILE_PREFIX));
        EXPECT_EQ(info.size(), 0);
        EXPECT_EQ(mode_of(info.filePath()), 0600);
        EXPECT_TRUE(transfer->is_open());
        EXPECT_EQ(transfer->track_id(), 7);
        EXPECT_EQ(transfer->expected_size(), 1000);
    }
}

TEST_F(RemoteTransferTest, AFolderMadeWithWiderRightsIsMadeOwnerOnly)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Set explicitly because the rights that mkpath() gives depend on the process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    const auto transfer = start(10);
    EXPECT_EQ(mode_of(folder()), 0700);
}

TEST_F(RemoteTransferTest, OnlyAPlainExtensionOfThePeersNameIsKept)
{
    const QString tmp = remote_transfer::FALLBACK_EXTENSION;
    // An extension is kept, with its case, only if the text after the last dot is one to eight
    // ASCII letters or digits and something other than dots comes before it. Eight letters pass
    // and nine fall back. Folder parts are cut off first with either kind of slash, so "x.mp3/.."
    // is judged by its last part and falls back.
    const std::pair<QString, QString> cases[] = {
        {"song.mp3", ".mp3"},
        {"Album Track.FLAC", ".FLAC"},
        {"a.b.ogg", ".ogg"},
        {"clip.abcdefgh", ".abcdefgh"},
        {"clip.abcdefghi", tmp},
        {"../../x.mp3", ".mp3"},
        {"..\\..\\x.m4a", ".m4a"},
        {"a/b.flac", ".flac"},
        {"x.mp3/..", tmp},
        {"x.mp3/", tmp},
        {"x.m p3", tmp},
        {"x.mp3 ", tmp},
        {QString::fromUtf8("x.m\xd1\x80\x33"), tmp}, // a Cyrillic letter that looks like "p"
        {QString::fromUtf8("x.\xd9\xa3"), tmp},      // an Arabic-Indic digit
        {QStringLiteral("x.m") + QChar(0) + QStringLiteral("p3"), tmp},
        {".mp3", tmp},
        {"..mp3", tmp},
        {"noextension", tmp},
        {"trailing.", tmp},
        {"", tmp},
    };
    for (const auto& [filename, extension] : cases) {
        SCOPED_TRACE(filename.toStdString());
        const auto transfer = start(10, filename);
        const QFileInfo info(transfer->temp_path());
        EXPECT_EQ(info.absolutePath(), folder());
        EXPECT_TRUE(info.fileName().startsWith(remote_transfer::TEMP_FILE_PREFIX));
        EXPECT_TRUE(info.fileName().endsWith(extension)) << info.fileName().toStdString();
        // A single dot means that the rest of the peer's name is gone: "a.b.ogg" leaves only
        // ".ogg", with no second extension in front of it.
        EXPECT_EQ(info.fileName().count(QLatin1Char('.')), 1);
        EXPECT_TRUE(info.exists());
    }
    // One file for each of the 20 cases, so no two shared a file and none was written outside the
    // folder.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), qsizetype(std::size(cases)));
}

TEST_F(RemoteTransferTest, TheBufferIsReadyOnceAtThePrebufferThreshold)
{
    struct Case {
        const char* name;
        qint64 expected_size;
        std::vector<qint64> chunks;
        int ready_at; // the chunk that reaches the threshold; -1 for none
        // True when finish() is the call that reports the buffer ready, because no chunk reached
        // the threshold before it.
        bool ready_at_finish;
    };
    // The threshold is 32768 bytes, or the expected size if that is known and smaller. In the
    // large file, 16384 + 16383 = 32767 is one byte short, the third chunk of 1 byte reaches it,
    // and the fourth must not report it again. With an unknown size, 20000 is too little and 40000
    // is enough, so chunk 1 reports it.
    const Case cases[] = {
        {"empty file", 0, {}, -1, true},
        {"smaller than the prebuffer", 1000, {1000}, 0, false},
        {"smaller, in two chunks", 1000, {400, 600}, 1, false},
        {"exactly the prebuffer", 32768, {32768}, 0, false},
        {"unknown size counts as the prebuffer", 0, {20000, 20000, 100}, 1, false},
        {"large file", 100000, {16384, 16383, 1, 16384}, 2, false},
        {"ended before the threshold", 100000, {10000}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto transfer = start(c.expected_size);
        QByteArray written;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const QByteArray chunk = pattern_bytes(c.chunks[i], written.size());
            EXPECT_EQ(transfer->write_chunk(chunk), int(i) == c.ready_at) << "chunk " << i;
            written += chunk;
            EXPECT_EQ(transfer->received_size(), written.size());
            EXPECT_EQ(file_bytes(transfer->temp_path()), written); // flushed for other handles
        }
        // Not set even where every expected byte has arrived: only finish() marks a transfer as
        // done.
        EXPECT_FALSE(transfer->done_event()->is_set());
        EXPECT_EQ(transfer->finish(), c.ready_at_finish);
        EXPECT_TRUE(transfer->buffer_ready_emitted());
        EXPECT_FALSE(transfer->is_open());
        EXPECT_TRUE(transfer->done_event()->is_set());
        EXPECT_FALSE(transfer->error_event()->is_set());
        EXPECT_FALSE(transfer->finish()); // reported once only
    }
}

TEST_F(RemoteTransferTest, ChunksForAClosedFileAreDropped)
{
    for (const bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "abandoned" : "finished");
        const auto transfer = start(100 * KB);
        transfer->write_chunk(pattern_bytes(1000));
        if (abandoned)
            transfer->abandon();
        else
            transfer->finish();
        // With the 1000 bytes already there, these 40960 would pass the threshold of 32768. A
        // false result therefore shows that the chunk was dropped and not merely that the buffer
        // was still short.
        EXPECT_FALSE(transfer->write_chunk(pattern_bytes(40 * KB)));
        EXPECT_EQ(transfer->received_size(), 1000);
        EXPECT_EQ(file_bytes(transfer->temp_path()), pattern_bytes(1000));
    }
}

TEST_F(RemoteTransferTest, AbandoningKeepsTheFileAndDiscardingDeletesIt)
{
    const auto transfer = start(100 * KB);
    transfer->write_chunk(pattern_bytes(5000));
    // Opened before the transfer is abandoned, to show that a reader already in use still gets
    // what was written.
    const ByteReaderPtr reader = transfer->open_reader();
    transfer->abandon();
    EXPECT_TRUE(transfer->error_event()->is_set());
    EXPECT_FALSE(transfer->done_event()->is_set());
    EXPECT_FALSE(transfer->is_open());
    EXPECT_TRUE(QFileInfo::exists(transfer->temp_path()));
    {
        Watchdog watchdog(transfer->error_event());
        // The reader ends after the 5000 bytes on disk although 102400 were expected, because the
        // error event tells it that no more will come.
        EXPECT_EQ(read_all(*reader), pattern_bytes(5000));
    }

    transfer->close_and_discard();
    EXPECT_FALSE(QFileInfo::exists(transfer->temp_path()));
    // A second discard must do no harm, as a transfer may be discarded by more than one owner.
    transfer->close_and_discard();
    // With the file gone the transfer itself throws, whereas the table answers an unknown key with
    // a null reader.
    EXPECT_THROW(transfer->open_reader(), ByteReaderError);
}

TEST_F(RemoteTransferTest, ReadersOpenOnlyUnderARegisteredKey)
{
    RemoteSources sources;
    EXPECT_EQ(sources.open_reader(PEER, 1), nullptr);
    EXPECT_EQ(sources.temp_path(PEER, 1), std::nullopt);
    EXPECT_EQ(sources.release(PEER, 1), nullptr);

    const auto transfer = make_transfer(1);
    transfer->write_chunk(pattern_bytes(1000));
    sources.register_transfer(PEER, transfer);
    const ByteReaderPtr reader = sources.open_reader(PEER, 1);
    ASSERT_NE(reader, nullptr);
    // Asks for exactly what is on disk. The transfer is unfinished, so reading on to the end would
    // wait for more data.
    EXPECT_EQ(read_some(*reader, 1000), pattern_bytes(1000));
    EXPECT_EQ(sources.temp_path(PEER, 1), transfer->temp_path());
    // The key is the peer and the track together, so matching only one of them finds nothing.
    EXPECT_EQ(sources.open_reader(OTHER_PEER, 1), nullptr);
    EXPECT_EQ(sources.open_reader(PEER, 2), nullptr);

    // The table hands back its pointer to the transfer, which makes it possible to check the state
    // it was left in. A second release of the same key gives null.
    EXPECT_EQ(sources.release(PEER, 1), transfer);
    EXPECT_TRUE(transfer->error_event()->is_set());
    EXPECT_FALSE(QFileInfo::exists(transfer->temp_path()));
    EXPECT_EQ(sources.open_reader(PEER, 1), nullptr);
    EXPECT_EQ(sources.temp_path(PEER, 1), std::nullopt);
    EXPECT_EQ(sources.release(PEER, 1), nullptr);
}

TEST_F(RemoteTransferTest, TwoTransfersFromOnePeerStayApart)
{
    RemoteSources sources;
    const auto first = make_transfer(1);
    const auto second = make_transfer(2);
    sources.register_transfer(PEER, first);
    first->write_chunk(pattern_bytes(1000));
    sources.register_transfer(PEER, second);
    second->write_chunk(pattern_bytes(3000, 500));

    // Up to 10 KB is asked for, but a read returns the 1000 bytes that are there and does not wait
    // to fill the buffer.
    EXPECT_EQ(read_some(*sources.open_reader(PEER, 1), 10 * KB), pattern_bytes(1000));
    EXPECT_EQ(read_some(*sources.open_reader(PEER, 2), 10 * KB), pattern_bytes(3000, 500));
    EXPECT_EQ(sources.release(PEER, 2), second);
    EXPECT_FALSE(first->error_event()->is_set());
    // Releasing track 2 must leave the other transfer of the same peer readable, not just
    // registered.
    EXPECT_EQ(read_some(*sources.open_reader(PEER, 1), 10 * KB), pattern_bytes(1000));
}

TEST_F(RemoteTransferTest, RegisteringATrackAgainDiscardsTheEarlierTransfer)
{
    RemoteSources sources;
    const auto earlier = make_transfer(1);
    const auto later = make_transfer(1);
    sources.register_transfer(PEER, earlier);
    // The same track id under another peer is a separate entry and must survive the replacement
    // below.
    sources.register_transfer(OTHER_PEER, make_transfer(1));
    sources.register_transfer(PEER, later);
    // Replacing an entry discards the old transfer, so readers still waiting on it are woken and
    // its file does not stay behind.
    EXPECT_TRUE(earlier->error_event()->is_set());
    EXPECT_FALSE(QFileInfo::exists(earlier->temp_path()));
    EXPECT_EQ(sources.temp_path(PEER, 1), later->temp_path());
    EXPECT_TRUE(sources.temp_path(OTHER_PEER, 1).has_value());

    sources.register_transfer(PEER, later); // the same object again is no replacement
    EXPECT_FALSE(later->error_event()->is_set());
    EXPECT_TRUE(QFileInfo::exists(later->temp_path()));
}

TEST_F(RemoteTransferTest, ReleaseDuringTheDownloadWakesABlockedReaderPromptly)
{
    constexpr qint64 ON_DISK = 50 * KB;
    RemoteSources sources;
    // 1 MB is expected and only 50 KB gets written, so the reader runs out of data while the
    // transfer is still open.
    const auto transfer = make_transfer(1, 1024 * KB);
    sources.register_transfer(PEER, transfer);
    transfer->write_chunk(pattern_bytes(ON_DISK));

    // The decoding thread's side: everything on disk, then a read that waits for more.
    std::atomic<qint64> read_so_far{0};
    // The task's future gives this thread both the bytes and a way to see whether the reader has
    // returned.
    std::packaged_task<QByteArray()> read_task([&] {
        const ByteReaderPtr reader = sources.open_reader(PEER, 1);
        QByteArray result;
        QByteArray buffer(4096, Qt::Uninitialized);
        // Ends when read() returns 0. With 50 KB on disk and no end signalled, the read after the
        // last byte blocks instead.
        while (const qint64 count = reader->read(buffer.data(), buffer.size())) {
            result.append(buffer.constData(), count);
            read_so_far = result.size();
        }
        return result;
    });
    std::future<QByteArray> result = read_task.get_future();
    std::jthread reader_thread(std::move(read_task));
    // Limits the polling below, so a reader that never gets this far fails the assertion instead
    // of looping for ever.
    const auto deadline = std::chrono::steady_clock::now() + WATCHDOG_LIMIT;
    while (read_so_far < ON_DISK && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(read_so_far, ON_DISK);
    std::this_thread::sleep_for(DELIVERY_DELAY); // into its wait
    // Not ready yet: the reader has taken everything on disk and is waiting, not finished. Without
    // this check the test could pass without any blocked read.
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);

    EXPECT_EQ(sources.release(PEER, 1), transfer);
    // The rest of the file never comes, so only the release can have ended the wait.
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    // The woken read reports the end of the data, so the bytes already read are kept. An exception
    // in the reader would be thrown again here by get().
    EXPECT_EQ(result.get(), pattern_bytes(ON_DISK));
    EXPECT_FALSE(QFileInfo::exists(transfer->temp_path()));
    EXPECT_FALSE(transfer->write_chunk(pattern_bytes(1000))); // a later chunk is dropped
}

TEST_F(RemoteTransferTest, DiscardingEverythingEmptiesTheTableAndTheFolder)
{
    const std::pair<QString, qint64> keys[] = {{PEER, 1}, {PEER, 2}, {OTHER_PEER, 1}};
    // Lives outside the block below, so the transfers can still be examined after the table has
    // been destroyed.
    std::vector<RemoteSources::TransferPtr> transfers;
    {
        RemoteSources sources;
        for (const auto& [peer, track] : keys) {
            transfers.push_back(make_transfer(track));
            sources.register_transfer(peer, transfers.back());
        }
        sources.discard_all();
        EXPECT_EQ(sources.open_reader(PEER, 1), nullptr);
        EXPECT_EQ(sources.open_reader(OTHER_PEER, 1), nullptr);
        // What is registered when the table goes is discarded with it.
        transfers.push_back(make_transfer(3));
        sources.register_transfer(PEER, transfers.back());
    }
    // Covers all four transfers: three dropped by discard_all() and the last one by the table's
    // destructor.
    for (const auto& transfer : transfers) {
        EXPECT_TRUE(transfer->error_event()->is_set());
        EXPECT_FALSE(QFileInfo::exists(transfer->temp_path()));
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList());
}

// Readers are opened on the audio thread while the window's thread registers and releases.
TEST_F(RemoteTransferTest, ReadersOpenWhileTheTableChangesOnAnotherThread)
{
    constexpr int ROUNDS = 200;
    const QByteArray content = pattern_bytes(1000);
    RemoteSources sources;
    std::atomic<bool> finished{false};
    std::atomic<int> opened{0};
    std::atomic<int> wrong{0};
    std::jthread lookups([&] {
        while (!finished) {
            // A release can fall between any two steps here, so the lookup may give null, but a
            // reader that was obtained must still deliver the whole content.
            if (const ByteReaderPtr reader = sources.open_reader(PEER, 1)) {
                ++opened;
                if (read_all(*reader) != content)
                    ++wrong;
            }
            sources.temp_path(PEER, 1);
        }
    });
    for (int round = 0; round < ROUNDS; ++round) {
        const auto transfer = make_transfer(1, content.size());
        // Written before it is registered, so any reader found through the table has all 1000
        // bytes on disk.
        transfer->write_chunk(content);
        sources.register_transfer(PEER, transfer);
        // Leaves the entry in place briefly, which gives the other thread a chance to find it
        // before the release.
        std::this_thread::sleep_for(100us);
        sources.release(PEER, 1);
    }
    // Must be set before join(), since the lookup loop has no other way to end. Joining before the
    // checks makes the count of wrong reads final.
    finished = true;
    lookups.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList());
}

TEST_F(RemoteTransferTest, StaleFilesOfAnEarlierRunAreRemoved)
{
    // Abandoning closes the file without deleting it, which leaves the kind of file that an
    // interrupted run would.
    start(100 * KB, QStringLiteral("left.flac"))->abandon();
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/sub")));
    // A file without the usual prefix, a hidden one and one in a subfolder: the clean-up goes by
    // the folder and not by the names. Opening each for writing creates it, and the temporary
    // QFile closes it at once.
    for (const QString name : {"/stray.part", "/.hidden", "/sub/inner.mp3"})
        ASSERT_TRUE(QFile(folder() + name).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(data.file(QStringLiteral("keep.txt"))).open(QIODevice::WriteOnly));

    remote_transfer::remove_stale_temp_files();
    // Hidden files have to be asked for or ".hidden" could go unnoticed, and "." and ".." have to
    // be left out or the list would never be empty. Folders are listed too, so "sub" must be gone
    // as well.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    // This one lies beside the temporary folder, in the data folder, which the clean-up must not
    // touch.
    EXPECT_TRUE(QFileInfo::exists(data.file(QStringLiteral("keep.txt"))));

    ASSERT_TRUE(QDir(folder()).removeRecursively());
    remote_transfer::remove_stale_temp_files(); // nothing to remove is no failure
    // The folder itself was removed above, so a new transfer has to create it again.
    const auto transfer = start(10);
    EXPECT_TRUE(QFileInfo::exists(transfer->temp_path()));
}

} // namespace
