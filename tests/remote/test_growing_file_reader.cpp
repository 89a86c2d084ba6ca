// The reader on a track that is still arriving, with a real writer thread appending to the file:
// it waits for bytes that are not there yet and stops waiting when the transfer completes or is
// abandoned; seeks are measured against the expected size; probes near the expected end do not
// wait; and the real decoder plays a file while it arrives.
#include "playback/decode_worker.h"
#include "remote/growing_file_reader.h"
#include "support/audio_fixtures.h"
#include "support/wait_until.h"
#include "transfer_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using namespace transfer_fixture;

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * KB;

using GrowingFileReaderTest = TransferTest;

TEST_F(GrowingFileReaderTest, AnEmptyFileEndsAtOnce)
{
    // Both rounds expect 0 bytes and differ only in whether finish() has run. In the second round
    // nothing ever signals completion, so a reader that waited for that signal would not come back
    // by itself.
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "not finished");
        const auto transfer = start(0);
        if (finished)
            transfer->finish();
        const ByteReaderPtr reader = transfer->open_reader();
        // Alive during the read and asked afterwards. An empty result alone would not show that
        // the read ended of its own accord, so the test also requires that the watchdog did not
        // have to fire.
        Watchdog watchdog(transfer->error_event());
        EXPECT_EQ(read_some(*reader, 4096), QByteArray());
        EXPECT_FALSE(watchdog.fired());
    }
}

TEST_F(GrowingFileReaderTest, AFileSmallerThanThePrebufferReadsToItsEnd)
{
    const auto transfer = start(1000);
    transfer->write_chunk(pattern_bytes(1000));
    transfer->finish();
    const ByteReaderPtr reader = transfer->open_reader();
    EXPECT_EQ(read_all(*reader), pattern_bytes(1000));
    EXPECT_EQ(reader->tell(), 1000);
    // A read at the end returns empty again instead of failing, so callers may keep reading after
    // read_all().
    EXPECT_EQ(read_some(*reader, 10), QByteArray());
}

TEST_F(GrowingFileReaderTest, ReadsEveryByteWhileAWriterThreadAppends)
{
    // Not a multiple of the chunk size: 614523 bytes make 37 full chunks of 16384 and a last one
    // of 8315, which mid() cuts short by itself.
    constexpr qint64 SIZE = 600 * KB + 123;
    constexpr qint64 CHUNK = 16 * KB;
    const QByteArray content = pattern_bytes(SIZE);
    const auto transfer = start(SIZE);
    const ByteReaderPtr reader = transfer->open_reader();
    // The lambda holds references to locals declared above it. The jthread joins when it is
    // destroyed, which happens before those locals go, so the order of the declarations matters.
    std::jthread writer([&] {
        for (qint64 at = 0; at < SIZE; at += CHUNK) {
            transfer->write_chunk(content.mid(at, CHUNK));
            std::this_thread::sleep_for(1ms);
        }
        transfer->finish();
    });
    // An odd piece size, so that reads straddle the chunks.
    EXPECT_EQ(read_all(*reader, 1000), content);
    EXPECT_TRUE(transfer->done_event()->is_set());
}

TEST_F(GrowingFileReaderTest, ASeekFromTheEndUsesTheExpectedSizeAndReadsEndAtOnce)
{
    const auto transfer = start(5 * MB);
    transfer->write_chunk(pattern_bytes(100 * KB));
    const ByteReaderPtr reader = transfer->open_reader();
    Watchdog watchdog(transfer->error_event());

    // Origin::End counts from the expected 5242880 bytes, not from the 102400 on disk. The seek
    // returns although nothing has been written near that position.
    EXPECT_EQ(reader->seek(0, ByteReader::Origin::End), 5 * MB);
    EXPECT_EQ(reader->tell(), 5 * MB);
    EXPECT_EQ(read_some(*reader, 4096), QByteArray());
    EXPECT_EQ(reader->seek(-100, ByteReader::Origin::End), 5 * MB - 100);
    // 100 bytes before the expected end, with nothing on disk there, the read comes back empty
    // instead of waiting for a transfer that this test never continues.
    EXPECT_EQ(read_some(*reader, 4096), QByteArray());
    EXPECT_FALSE(watchdog.fired());

    EXPECT_EQ(reader->seek(1000, ByteReader::Origin::Start), 1000);
    EXPECT_EQ(reader->seek(-10, ByteReader::Origin::Current), 990);
    // The second argument of pattern_bytes is the position in the file, so the comparison fails
    // when the right number of bytes comes from the wrong place. Here 1000 - 10 gives 990, and 20
    // bytes are read from there.
    EXPECT_EQ(read_some(*reader, 20), pattern_bytes(20, 990));
}

// How a writer thread ends a wait for bytes beyond what is on disk.
enum class Ending { BytesArrive, TransferCompletes, TransferAbandoned };

TEST_F(GrowingFileReaderTest, AWaitBeyondTheBytesOnDiskLastsUntilTheWriterActs)
{
    constexpr qint64 ON_DISK = 100 * KB;
    constexpr qint64 TARGET = 500 * KB;
    // Kept below the expected 1 MB, so that the data ends because the transfer finished and not
    // because the expected size was reached.
    constexpr qint64 ARRIVING_UP_TO = 600 * KB;
    struct Case {
        const char* name;
        bool by_seek; // else a read at the end of what is on disk waits
        Ending ending;
        // Counted from TARGET after a seek and from ON_DISK after a read: 600 KB - 500 KB = 100 KB
        // for the first, 600 KB - 100 KB = 500 KB for the second. It is 0 when the writer adds no
        // bytes.
        qint64 bytes_after; // what is read from the wait's position to the end
    };
    const Case cases[] = {
        {"seek, bytes arrive", true, Ending::BytesArrive, ARRIVING_UP_TO - TARGET},
        {"seek, completes", true, Ending::TransferCompletes, 0},
        {"seek, abandoned", true, Ending::TransferAbandoned, 0},
        {"read, bytes arrive", false, Ending::BytesArrive, ARRIVING_UP_TO - ON_DISK},
        {"read, completes", false, Ending::TransferCompletes, 0},
        {"read, abandoned", false, Ending::TransferAbandoned, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto transfer = start(1 * MB);
        transfer->write_chunk(pattern_bytes(ON_DISK));
        const ByteReaderPtr reader = transfer->open_reader();
        // Set just before the writer acts. If the reader returns while this is still false, it did
        // not wait; atomic because two threads use it.
        std::atomic<bool> acted{false};
        std::jthread writer([&] {
            std::this_thread::sleep_for(DELIVERY_DELAY);
            acted = true;
            if (c.ending == Ending::TransferAbandoned) {
                transfer->abandon();
                return;
            }
            // New bytes are followed by finish() as well. Only 600 KB of the expected 1 MB ever
            // exist, so read_all() needs the completion to know that no more will come.
            if (c.ending == Ending::BytesArrive)
                transfer->write_chunk(pattern_bytes(ARRIVING_UP_TO - ON_DISK, ON_DISK));
            transfer->finish();
        });

        const qint64 position = c.by_seek ? TARGET : ON_DISK;
        if (c.by_seek) {
            EXPECT_EQ(reader->seek(TARGET, ByteReader::Origin::Start), TARGET);
            // Here the wait is in seek() itself, so the writer must have acted before it returns.
            // In the other branch the target is already reached by the bytes on disk, and the wait
            // falls to the read below.
            EXPECT_TRUE(acted);
        } else {
            EXPECT_EQ(reader->seek(ON_DISK, ByteReader::Origin::Start), ON_DISK);
        }
        const QByteArray after = read_all(*reader);
        EXPECT_TRUE(acted);
        EXPECT_EQ(after, pattern_bytes(c.bytes_after, position));
    }
}

TEST_F(GrowingFileReaderTest, ATailProbeEndsAtOnceAndOnlyForTheNextRead)
{
    constexpr qint64 EXPECTED = 1 * MB;
    constexpr qint64 ON_DISK = 100 * KB;
    // 4000 bytes before the expected end, at 1044576, while only the first 102400 bytes exist. A
    // wait here would last until nearly the whole file had arrived.
    constexpr qint64 PROBE = EXPECTED - 4000;
    const auto transfer = start(EXPECTED);
    transfer->write_chunk(pattern_bytes(ON_DISK));
    const ByteReaderPtr reader = transfer->open_reader();
    {
        // The scope ends the watchdog before the second half of the test, where a read waits on
        // purpose.
        Watchdog watchdog(transfer->error_event());
        EXPECT_EQ(reader->seek(PROBE, ByteReader::Origin::Start), PROBE);
        EXPECT_EQ(read_some(*reader, 4096), QByteArray());
        // The empty read must leave the position alone, because read_all() below carries on from
        // it without another seek.
        EXPECT_EQ(reader->tell(), PROBE);
        EXPECT_FALSE(watchdog.fired());
    }

    std::atomic<bool> delivered{false};
    std::jthread writer([&] {
        std::this_thread::sleep_for(DELIVERY_DELAY);
        delivered = true;
        // Fills everything from 102400 up to the expected end, 946176 bytes, so the position
        // probed earlier becomes readable.
        transfer->write_chunk(pattern_bytes(EXPECTED - ON_DISK, ON_DISK));
        transfer->finish();
    });
    // The same position as the probe, but with no new seek before it. This read has to wait for
    // the writer and then deliver the last 4000 bytes; an early empty result would look like the
    // end of the file to the decoder.
    EXPECT_EQ(read_all(*reader), pattern_bytes(EXPECTED - PROBE, PROBE));
    EXPECT_TRUE(delivered);
}

TEST_F(GrowingFileReaderTest, ANearTailSeekOverBytesOnDiskReadsThem)
{
    constexpr qint64 EXPECTED = 20 * KB;
    const auto transfer = start(EXPECTED);
    transfer->write_chunk(pattern_bytes(EXPECTED - 100));
    const ByteReaderPtr reader = transfer->open_reader();
    EXPECT_EQ(reader->seek(-1000, ByteReader::Origin::End), EXPECTED - 1000);
    // The seek lands at 19480 and the file on disk ends at 20380, so 900 of the 4096 bytes asked
    // for are returned. The 100 still missing do not hold the read up.
    EXPECT_EQ(read_some(*reader, 4096), pattern_bytes(900, EXPECTED - 1000));
}

TEST_F(GrowingFileReaderTest, ReadersHaveTheirOwnPositionsAndCloseAlone)
{
    const auto transfer = start(50 * KB);
    transfer->write_chunk(pattern_bytes(50 * KB));
    transfer->finish();
    const ByteReaderPtr first = transfer->open_reader();
    const ByteReaderPtr second = transfer->open_reader();
    EXPECT_EQ(read_some(*first, 1000), pattern_bytes(1000));
    EXPECT_EQ(second->tell(), 0);
    first->close();
    // Closing twice is allowed, and neither call may disturb the second reader, which still has
    // the whole file to read.
    first->close();
    EXPECT_EQ(read_all(*second), pattern_bytes(50 * KB));

    char byte = 0;
    EXPECT_THROW(first->read(&byte, 1), ByteReaderError);
    EXPECT_THROW(first->seek(0, ByteReader::Origin::Start), ByteReaderError);
    // This reader is still open, so the error comes from the negative position and not from a
    // closed file.
    EXPECT_THROW(second->seek(-1, ByteReader::Origin::Start), ByteReaderError);
}

TEST(ReceivedRangesTest, WrittenRangesJoinAndAnswerWhereTheyEnd)
{
    struct Case {
        const char* name;
        std::vector<std::pair<qint64, qint64>> added;
        // The answer is the end of the joined range that holds this position, or the position
        // itself when no byte is there: 150 in the gap between 100 and 200 gives 150. Ends are
        // exclusive, so 100 after {0, 100} gives 100.
        qint64 asked_at;
        qint64 range_end;
    };
    const Case cases[] = {
        {"nothing written", {}, 0, 0},
        {"inside a range", {{0, 100}}, 40, 100},
        {"at a range's end", {{0, 100}}, 100, 100},
        {"in a gap", {{0, 100}, {200, 300}}, 150, 150},
        {"touching ranges join", {{0, 100}, {100, 200}}, 50, 200},
        {"a range filling a gap joins both", {{0, 100}, {200, 300}, {100, 200}}, 0, 300},
        {"an overlap joins", {{50, 150}, {0, 100}}, 0, 150},
        {"a range inside another changes nothing", {{0, 300}, {100, 200}}, 250, 300},
        {"an empty range adds nothing", {{100, 100}}, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedRanges ranges;
        for (const auto& [start, end] : c.added)
            ranges.add(start, end);
        EXPECT_EQ(ranges.end_of_range_at(c.asked_at), c.range_end);
    }
}

// Stands in for the sending host: every offset a reader asks for starts a new stream of the file
// from there, written on a thread of its own, as the receiving thread writes arriving chunks.
class StreamingHost {
public:
    StreamingHost(TransferState& transfer, const QByteArray& content)
        : _transfer(transfer)
        , _content(content)
        , _thread([this](std::stop_token stop) { _serve(stop); })
    {
        transfer.set_fetch_hook(std::make_shared<FetchHook>([this](qint64 offset) {
            std::lock_guard lock(_mutex);
            // Two lists on purpose: _asked keeps the whole history for the test to compare, while
            // _queue is emptied by the serving thread.
            _asked.push_back(offset);
            _queue.push_back(offset);
            _changed.notify_all();
        }));
    }
    ~StreamingHost()
    {
        _thread.request_stop();
        _changed.notify_all();
    }

    std::vector<qint64> asked() const
    {
        std::lock_guard lock(_mutex);
        return _asked;
    }

private:
    void _serve(const std::stop_token& stop)
    {
        for (;;) {
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [&] { return stop.stop_requested() || !_queue.empty(); });
            if (stop.stop_requested())
                return;
            const qint64 offset = _queue.front();
            _queue.pop_front();
            // Released before the stream is written. The fetch hook takes the same mutex, so a
            // reader asking for another offset would otherwise be held up until this stream had
            // ended.
            lock.unlock();
            // Moves the place where the following chunks go. Without it they would not land at the
            // offset that was asked for.
            _transfer.resume_at(offset);
            for (qint64 at = offset; at < _content.size(); at += 16 * KB)
                _transfer.write_chunk(_content.mid(at, 16 * KB));
            _transfer.finish();
        }
    }

    TransferState& _transfer;
    // A QByteArray of its own, sharing the caller's data, so the thread does not depend on the
    // caller's variable staying alive.
    const QByteArray _content;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<qint64> _asked;
    std::deque<qint64> _queue;
    std::jthread _thread; // last: starts after the members it uses
};

TEST_F(GrowingFileReaderTest, ASeekFarBeyondWhatHasArrivedAsksForTheBytesFromThere)
{
    constexpr qint64 SIZE = 4 * MB;
    const QByteArray content = pattern_bytes(SIZE);
    const auto transfer = start(SIZE);
    transfer->write_chunk(content.left(64 * KB));
    StreamingHost host(*transfer, content);
    const ByteReaderPtr reader = transfer->open_reader();
    Watchdog watchdog(transfer->error_event());

    EXPECT_EQ(reader->seek(3 * MB, ByteReader::Origin::Start), 3 * MB);
    EXPECT_EQ(read_some(*reader, 16 * KB), content.mid(3 * MB, 16 * KB));
    // One request covers both the seek and the read after it: the stream from 3 MB already brings
    // the bytes that the read wants.
    EXPECT_EQ(host.asked(), std::vector<qint64>{3 * MB});
    // The stream from there has ended, and the bytes before it are still missing.
    ASSERT_TRUE(wait_until([&] { return !transfer->ranges()->stream_position(); }, 5000));
    // finish() ran at the end of that stream, yet the bytes from 64 KB to 3 MB are missing.
    // Completion therefore depends on the ranges received and not on finish() alone.
    EXPECT_FALSE(transfer->is_complete());

    // A read in the gap asks for it in turn; one from its start completes the file.
    EXPECT_EQ(reader->seek(1 * MB, ByteReader::Origin::Start), 1 * MB);
    EXPECT_EQ(read_some(*reader, 16 * KB), content.mid(1 * MB, 16 * KB));
    // 64 KB is exactly where the first chunk ended, so a stream from here to the end leaves no gap
    // behind it.
    EXPECT_EQ(reader->seek(64 * KB, ByteReader::Origin::Start), 64 * KB);
    EXPECT_EQ(read_all(*reader), content.mid(64 * KB));
    EXPECT_EQ(host.asked(), (std::vector<qint64>{3 * MB, 1 * MB, 64 * KB}));
    // The reader may have its last byte before the host thread has called finish(), so completion
    // is polled for up to 5 seconds instead of being checked once.
    ASSERT_TRUE(wait_until([&] { return transfer->is_complete(); }, 5000));
    EXPECT_FALSE(watchdog.fired());
}

TEST_F(GrowingFileReaderTest, APositionTheArrivingStreamReachesSoonIsWaitedForNotAskedFor)
{
    constexpr qint64 SIZE = 2 * MB;
    const QByteArray content = pattern_bytes(SIZE);
    const auto transfer = start(SIZE);
    transfer->write_chunk(content.left(64 * KB));
    std::vector<qint64> asked;
    transfer->set_fetch_hook(
        std::make_shared<FetchHook>([&](qint64 offset) { asked.push_back(offset); }));
    const ByteReaderPtr reader = transfer->open_reader();
    Watchdog watchdog(transfer->error_event());
    std::jthread sender([&] {
        std::this_thread::sleep_for(DELIVERY_DELAY);
        for (qint64 at = 64 * KB; at < 400 * KB; at += 16 * KB)
            transfer->write_chunk(content.mid(at, 16 * KB));
    });
    // Half the look-ahead distance past the end of the written bytes, so the reader should wait.
    // The sender stops at 400 KB, so near + 100 must stay below that; a look-ahead of about 672 KB
    // or more would need a longer delivery here.
    const qint64 near = 64 * KB + GrowingFileReader::STREAM_AHEAD_BYTES / 2;
    EXPECT_EQ(reader->seek(near, ByteReader::Origin::Start), near);
    EXPECT_EQ(read_some(*reader, 100), content.mid(near, 100));
    sender.join();
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(watchdog.fired());
}

TEST_F(GrowingFileReaderTest, AMissingFileCannotBeOpened)
{
    const auto done = std::make_shared<OneShotEvent>();
    const auto abandoned = std::make_shared<OneShotEvent>();
    // The constructor itself must throw, so no reader exists for a file that cannot be opened.
    EXPECT_THROW(GrowingFileReader(data.file(QStringLiteral("missing.flac")), 10, done, abandoned),
                 ByteReaderError);
}

// The decoder reads the file through FFmpeg while a writer thread copies it into the transfer
// piece by piece; what it decodes is what the file holds.
TEST_F(GrowingFileReaderTest, TheDecoderPlaysAFileWhileItArrives)
{
    constexpr qint64 PIECE = 4 * KB;
    constexpr int DECODE_LIMIT_MS = 30000;
    QTemporaryDir dir;
    for (const QString name : {"tone.flac", "tone.mp3", "tone.wav", "tone.m4a"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = audio_fixtures::make_tone(dir.path(), name, 440, 2.0);
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const auto transfer = start(bytes.size(), name);

        // Half of the largest value is a huge position that still leaves room to add to it without
        // overflowing qint64.
        const auto push_pos =
            std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max() / 2);
        DecodeWorker worker(transfer->open_reader(), push_pos, audio_fixtures::DEFAULT_RATE);
        std::vector<float> samples;
        QString error;
        // Direct: the samples are only looked at after the worker has ended.
        QObject::connect(
            &worker, &DecodeWorker::chunkReady, &worker,
            [&](const AudioBlockPtr& block) {
                samples.insert(samples.end(), block->samples.begin(), block->samples.end());
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &DecodeWorker::errorOccurred, &worker,
            [&](const QString& message) { error = message; }, Qt::DirectConnection);

        // Started before the first byte is written, so the decoder has to open the file while it
        // is still empty on disk.
        worker.start();
        {
            // The block around this thread joins it at the closing brace. The whole file has been
            // delivered by then, and the time limit below covers only the decoding that is left.
            std::jthread writer([&] {
                for (qint64 at = 0; at < bytes.size(); at += PIECE) {
                    transfer->write_chunk(bytes.mid(at, PIECE));
                    std::this_thread::sleep_for(1ms);
                }
                transfer->finish();
            });
        }
        ASSERT_TRUE(worker.wait(DECODE_LIMIT_MS));
        EXPECT_EQ(error, QString());
        const std::vector<float> reference = audio_fixtures::decode_reference(path);
        ASSERT_EQ(samples.size(), reference.size());
        // Compared inside EXPECT_TRUE, so that a mismatch does not print the contents of two long
        // vectors. The sizes are checked first because they tell more when they differ.
        EXPECT_TRUE(samples == reference);
    }
}

} // namespace
