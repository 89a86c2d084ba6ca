/*
 * Runs DecodeWorker, a thread that turns a file path or a byte reader into blocks of interleaved
 * stereo floats, and checks what it emits against a reference decode of the same file. The
 * decode() helper takes a worker to its end with the push position set so far ahead that it does
 * not hold the worker back. Results arrive as queued signals, so the test thread has to process
 * events before it looks at them. Tests of the look-ahead limit, of stopping and of leaks drive a
 * worker directly and leave the push position at 0, which keeps it from running far ahead.
 */
#include "playback/decode_worker.h"
#include "support/audio_fixtures.h"
#include "support/qt_printers.h"
#include "test_readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>

namespace {

using namespace audio_fixtures;

constexpr int RATE = 44100;
// An upper bound for a worker that hangs, not a time that a decode is expected to take.
constexpr int WAIT_MS = 20000;

// Runs one worker to its end and keeps everything it emitted.
struct Decoded {
    std::vector<float> samples;
    // Stays empty if the worker never announces a duration, which differs from announcing 0.
    std::optional<qint64> duration_ms;
    bool finished = false;
    QString error;
};

Decoded decode(AudioSource source, qint64 start_ms = 0)
{
    Decoded result;
    // Half the maximum is beyond any real position, and still leaves room to add a look-ahead to
    // it without overflowing.
    auto push_pos = std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max() / 2);
    DecodeWorker worker(std::move(source), push_pos, RATE, start_ms);
    // Belongs to the test thread, while the worker emits from its own. Connections through it are
    // therefore queued, and nothing reaches the lambdas while wait() blocks this thread.
    QObject receiver;
    QObject::connect(&worker, &DecodeWorker::chunkReady, &receiver, [&](const AudioBlockPtr& b) {
        result.samples.insert(result.samples.end(), b->samples.begin(), b->samples.end());
    });
    QObject::connect(&worker, &DecodeWorker::durationKnown, &receiver,
                     [&](qint64 ms) { result.duration_ms = ms; });
    QObject::connect(&worker, &DecodeWorker::finishedDecode, &receiver,
                     [&] { result.finished = true; });
    QObject::connect(&worker, &DecodeWorker::errorOccurred, &receiver,
                     [&](const QString& message) { result.error = message; });
    worker.start();
    EXPECT_TRUE(worker.wait(WAIT_MS));
    QCoreApplication::processEvents(); // deliver the queued signals
    return result;
}

class DecodeWorkerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(DecodeWorkerTest, DecodesEveryFormatToTheReferenceSamples)
{
    for (const QString name : {"tone.wav", "tone.flac", "tone.mp3", "tone.m4a"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = make_tone(dir.path(), name, 440, 1.0);
        const Decoded result = decode(path);
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.samples, decode_reference(path));
        ASSERT_TRUE(result.duration_ms);
        // Lossy formats pad a track to whole codec frames. An MP3 frame of 1152 samples lasts
        // about 26 ms at 44100 Hz, so the tolerance has room for two of them.
        EXPECT_NEAR(double(*result.duration_ms), 1000.0, 60.0);
    }
}

TEST_F(DecodeWorkerTest, DecodesAByteReaderAndClosesIt)
{
    for (const QString name : {"tone.m4a", "tone.flac"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = make_tone(dir.path(), name, 440, 1.0);
        auto reader = std::make_shared<RecordingReader>(path);
        const Decoded result = decode(ByteReaderPtr(reader));
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.samples, decode_reference(path));
        EXPECT_GE(reader->end_seeks, 1); // FFmpeg asked for the size
        // Exactly one close: the reader is neither left open nor closed a second time.
        EXPECT_EQ(reader->closes, 1);
    }
}

TEST_F(DecodeWorkerTest, ResamplesToTheOutputRate)
{
    const QString path =
        make_tone(dir.path(), QStringLiteral("tone48.flac"), 1000, 1.0, 0.5, 48000);
    const Decoded result = decode(path);
    EXPECT_TRUE(result.finished);
    // Two floats make a frame, so one second should give 44100 frames, give or take 441. Samples
    // passed on at their own rate would give 48000.
    EXPECT_NEAR(double(result.samples.size() / 2), double(RATE), RATE * 0.01);
    // Half a second of a 1000 Hz tone rises through zero 500 times. Without resampling, the same
    // 22050 frames would cover only 0.459 seconds and give about 459.
    EXPECT_NEAR(rising_zero_crossings(result.samples, 0, RATE / 2), 500, 2);
}

TEST_F(DecodeWorkerTest, StartsAtTheRequestedTime)
{
    const QString path = make_noise(dir.path(), QStringLiteral("noise.wav"), 2.0);
    const Decoded result = decode(path, 500);
    const std::vector<float> reference = decode_reference(path);
    // 500 ms at 44100 Hz is 22050 frames, or 44100 floats in stereo. Noise does not repeat as a
    // tone does, so a start that is off by even one frame fails the comparison.
    const size_t offset = 2 * size_t(RATE / 2);
    ASSERT_EQ(result.samples.size(), reference.size() - offset);
    EXPECT_TRUE(
        std::equal(result.samples.begin(), result.samples.end(), reference.begin() + offset));
}

TEST_F(DecodeWorkerTest, FailuresBecomeErrorTextsAndTheReaderIsStillClosed)
{
    const QString no_audio = make_without_audio(dir.path(), QStringLiteral("video.mkv"));
    QFile damaged(dir.filePath(QStringLiteral("damaged.mp3")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(4096, '\x5a'));
    // Closing writes out the buffered bytes before a worker opens the file by its path.
    damaged.close();

    struct Case {
        QString path;
        QString error;
    };
    // An empty expected text: any failure text will do.
    const Case cases[] = {
        {no_audio, QStringLiteral("No audio stream found")},
        {damaged.fileName(), QString()},
        {dir.filePath(QStringLiteral("missing.flac")), QStringLiteral("No such file or directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Decoded result = decode(c.path);
        EXPECT_FALSE(result.finished);
        EXPECT_FALSE(result.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result.error, c.error);
        }
        EXPECT_TRUE(result.samples.empty());
    }
    // The same failure again through a reader, as the cases above gave only paths and could not
    // show whether the source is closed.
    auto reader = std::make_shared<RecordingReader>(no_audio);
    EXPECT_EQ(decode(ByteReaderPtr(reader)).error, QStringLiteral("No audio stream found"));
    EXPECT_EQ(reader->closes, 1);
}

TEST_F(DecodeWorkerTest, WhatWasDecodedBeforeAFailureIsStillHandedOver)
{
    const QString path = make_noise(dir.path(), QStringLiteral("cut.wav"), 2.0);
    const Decoded result =
        decode(ByteReaderPtr(std::make_shared<FailingReader>(path, QFileInfo(path).size() / 2)));
    EXPECT_FALSE(result.finished);
    EXPECT_FALSE(result.error.isEmpty());
    // The lower bound that follows allows for one missing block of the smallest size, counted in
    // floats, hence the factor of two.
    const std::vector<float> reference = decode_reference(path);
    // About a second of audio, exactly as far as the bytes went.
    EXPECT_GT(result.samples.size(), reference.size() / 2 - size_t(2 * DECODE_BLOCK_MIN_FRAMES));
    // Also keeps std::equal within the reference, since it reads as many reference samples as were
    // decoded.
    ASSERT_LE(result.samples.size(), reference.size());
    EXPECT_TRUE(std::equal(result.samples.begin(), result.samples.end(), reference.begin()));
}

TEST_F(DecodeWorkerTest, StaysAtMostTwoAndAHalfSecondsAheadOfThePushPosition)
{
    const QString path = make_noise(dir.path(), QStringLiteral("long.wav"), 8.0);
    // Stands for a player that has taken nothing yet, so the worker has to stop by itself at the
    // limit.
    auto push_pos = std::make_shared<std::atomic<qint64>>(0);
    DecodeWorker worker(path, push_pos, RATE);
    qint64 emitted = 0;
    qint64 largest_block = 0;
    QObject receiver;
    QObject::connect(&worker, &DecodeWorker::chunkReady, &receiver, [&](const AudioBlockPtr& b) {
        emitted += b->frames();
        largest_block = std::max(largest_block, b->frames());
    });
    bool finished = false;
    QObject::connect(&worker, &DecodeWorker::finishedDecode, &receiver, [&] { finished = true; });
    worker.start();

    // A limit in frames: 2.5 seconds would be 110250 of them.
    const qint64 limit = qint64(DECODE_MAX_AHEAD_SECONDS * RATE);
    // Waiting this way runs the event loop, without which the queued blocks would not be counted.
    QTRY_VERIFY_WITH_TIMEOUT(emitted > limit, WAIT_MS);
    QTest::qWait(300); // the worker now only polls the push position
    // The limit may be passed by one block at most. The largest block seen is used, so the test
    // does not depend on a fixed block size.
    EXPECT_LE(emitted, limit + largest_block);
    EXPECT_FALSE(finished);

    // Moves the push position to the end of the eight seconds, which releases the worker. The
    // exact total of 352800 frames then shows that the pause neither lost nor repeated any.
    push_pos->store(8 * RATE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, WAIT_MS));
    EXPECT_EQ(emitted, 8 * RATE);
}

TEST_F(DecodeWorkerTest, AStoppedWorkerEndsWithoutFinishing)
{
    const QString path = make_noise(dir.path(), QStringLiteral("long.wav"), 8.0);
    auto push_pos = std::make_shared<std::atomic<qint64>>(0);
    DecodeWorker worker(path, push_pos, RATE);
    int chunks = 0;
    bool finished = false;
    QObject receiver;
    QObject::connect(&worker, &DecodeWorker::chunkReady, &receiver, [&] { ++chunks; });
    QObject::connect(&worker, &DecodeWorker::finishedDecode, &receiver, [&] { finished = true; });
    worker.start();
    // The first block proves that decoding is under way. With the push position at 0 the worker
    // cannot reach the end of eight seconds, so the stop is sure to come before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks > 0; }, WAIT_MS));
    worker.request_stop();
    ASSERT_TRUE(worker.wait(WAIT_MS));
    // A finished signal would still be waiting in the queue, so it has to be delivered before its
    // absence means anything.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}

// Reads in small steps and calls `on_read` at its n-th read. Stopping a worker at each n in turn
// stops it once inside every stage of opening a source (probing, reading the header, finding
// the stream parameters), the way a track skipped quickly is stopped.
class StoppingReader : public FileByteReader {
public:
    // Small steps spread the opening of a source over many reads, and so give many different
    // points at which to stop.
    static constexpr qint64 STEP_BYTES = 2048;

    StoppingReader(const QString& path, int stop_at_read)
        : FileByteReader(path)
        , _stop_at_read(stop_at_read)
    {}

    qint64 read(char* buffer, qint64 max_bytes) override
    {
        // Reads are counted from 1, and the test for equality means the callback runs once at
        // most. The read still returns its data afterwards, so the worker itself has to notice the
        // stop.
        if (++_reads == _stop_at_read && on_read)
            on_read();
        return FileByteReader::read(buffer, std::min(max_bytes, STEP_BYTES));
    }

    // Assigned after construction, because the callback refers to a worker that is itself built
    // from this reader.
    std::function<void()> on_read;

private:
    const int _stop_at_read;
    int _reads = 0;
};

// Relies on Linux's /proc. The number is meant for comparing two moments, not as an exact total.
int open_descriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

// Bytes the heap has handed out and not taken back.
size_t heap_in_use()
{
    // Blocks that glibc maps separately, as it does with large ones, are counted in another field
    // and do not appear here.
    return mallinfo2().uordblks;
}

TEST_F(DecodeWorkerTest, FailedAndAbandonedDecodesLeaveNothingOpen)
{
    constexpr int ATTEMPTS = 50;
    // A leaked demuxer costs about 120 KB; fifty of them would be several megabytes.
    constexpr size_t HEAP_GROWTH_LIMIT = 1024 * 1024;
    const QString noise = make_noise(dir.path(), QStringLiteral("noise.flac"), 4.0);
    const QString damaged = dir.filePath(QStringLiteral("damaged.mp3"));
    {
        // The inner scope closes the file, so its bytes are on disk before the first decode.
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
    }
    const auto push_pos = std::make_shared<std::atomic<qint64>>(0);
    // The callback must be in place before start(), and wait() must return before the worker it
    // refers to goes out of scope. A read number that is never reached would leave the worker held
    // at its look-ahead limit, and the wait would fail. Fifty reads take at most 102400 bytes.
    const auto abandon_at_read = [&](int read) {
        auto reader = std::make_shared<StoppingReader>(noise, read);
        DecodeWorker worker(ByteReaderPtr(reader), push_pos, RATE);
        reader->on_read = [&worker] { worker.request_stop(); };
        worker.start();
        EXPECT_TRUE(worker.wait(WAIT_MS));
    };
    // FFmpeg's own one-time tables are made here, not counted.
    for (int read = 1; read <= ATTEMPTS; ++read)
        abandon_at_read(read);
    EXPECT_FALSE(decode(damaged).error.isEmpty());
    // Frees the signals still queued, so that their memory is not part of the starting figure. The
    // same is done before the second reading.
    QCoreApplication::processEvents();

    const int descriptors_before = open_descriptors();
    const size_t heap_before = heap_in_use();
    for (int read = 1; read <= ATTEMPTS; ++read) {
        abandon_at_read(read);
        EXPECT_FALSE(decode(damaged).error.isEmpty());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(open_descriptors(), descriptors_before);
    const size_t heap_after = heap_in_use();
    // The sizes are unsigned, so a heap that shrank would wrap round to a huge number; it counts
    // as 0 instead. Over fifty rounds the limit catches a steady leak of about 21 KB a round.
    EXPECT_LT(heap_after > heap_before ? heap_after - heap_before : 0, HEAP_GROWTH_LIMIT);
}

} // namespace
