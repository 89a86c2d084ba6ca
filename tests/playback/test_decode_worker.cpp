/*
 * Runs decode workers over audio files, generated on the spot or kept as fixtures, and compares
 * what they emit with a reference decode, sample for sample where the two should agree. The
 * decode() helper runs one worker to its end and gathers its signals in a Decoded; tests that must
 * act on a running worker, by moving the push position or asking for a stop, build it themselves.
 * Signals cross from the worker's thread to the test's, so they are seen once the test's event
 * loop has run. Further tests spoil files first, play one through a whole AudioEngine, or measure
 * descriptors and heap.
 */
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "playback/decode_worker.h"
#include "support/alsa_capture_sink.h"
#include "support/audio_fixtures.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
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

// The output rate asked of each worker. Samples come out as interleaved stereo, so one second is
// 44100 frames or 88200 floats, and the tests divide sizes by 2 to count frames.
constexpr int RATE = 44100;
// An upper limit for a run that hangs; a passing wait returns as soon as its condition holds.
constexpr int WAIT_MS = 20000;

// Runs one worker to its end and keeps everything it emitted.
struct Decoded {
    std::vector<float> samples;
    // Stays empty unless the worker announced a duration, which tells "not known" apart from a
    // duration of 0.
    std::optional<qint64> duration_ms;
    bool finished = false;
    QString error;
    struct EndedEarly {
        qint64 reached_ms = 0;
        qint64 duration_ms = 0;
    };
    std::optional<EndedEarly> ended_early;
};

// The slots run in the calling thread, not the worker's, because the receiver lives here. While
// wait() blocks, the signals pile up as queued events, and processEvents() then delivers them in
// the order they were emitted. That is why the result needs no lock, and why it would still be
// empty if it were returned straight after wait().
Decoded decode(AudioSource source, qint64 start_ms = 0)
{
    Decoded result;
    // A push position far beyond the end of any test file, so the worker is not held back for
    // running ahead. Half the maximum leaves room to add to it without overflow.
    auto push_pos = std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max() / 2);
    DecodeWorker worker(std::move(source), push_pos, RATE, start_ms);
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
    QObject::connect(&worker, &DecodeWorker::endedEarly, &receiver,
                     [&](qint64 reached_ms, qint64 duration_ms) {
                         // Queued signals to one receiver keep their order, so `finished` shows
                         // whether finishedDecode was emitted before this signal.
                         EXPECT_FALSE(result.finished); // told before the end, not after
                         result.ended_early = Decoded::EndedEarly{reached_ms, duration_ms};
                     });
    worker.start();
    EXPECT_TRUE(worker.wait(WAIT_MS));
    QCoreApplication::processEvents(); // deliver the queued signals
    return result;
}

class DecodeWorkerTest : public ::testing::Test {
protected:
    // A fresh directory for each test, removed with its files when the fixture is destroyed.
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
        // 60 ms is a little over two MP3 frames (1152 samples, about 26 ms each), which leaves
        // room for the padding a lossy encoder adds.
        EXPECT_NEAR(double(*result.duration_ms), 1000.0, 60.0);
        EXPECT_FALSE(result.ended_early);
    }
}

TEST_F(DecodeWorkerTest, EverySampleFormatAndLayoutGivesTheReferenceSamples)
{
    struct Case {
        QString name;
        QStringList encoding; // ffmpeg output arguments for a second of a 440 Hz tone
    };
    // Each case departs from plain 16-bit stereo at 44.1 kHz in sample format, channel count or
    // rate. Mono and six channels must come out as stereo, and the 48 kHz file must be resampled
    // to RATE, still matching the reference exactly.
    const Case cases[] = {
        {QStringLiteral("s32.flac"),
         {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-sample_fmt"),
          QStringLiteral("s32"), QStringLiteral("-bits_per_raw_sample"), QStringLiteral("24")}},
        {QStringLiteral("float.wav"),
         {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
          QStringLiteral("pcm_f32le")}},
        {QStringLiteral("s32.wav"),
         {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
          QStringLiteral("pcm_s32le")}},
        {QStringLiteral("mono.flac"), {QStringLiteral("-ac"), QStringLiteral("1")}},
        {QStringLiteral("surround.flac"), {QStringLiteral("-ac"), QStringLiteral("6")}},
        {QStringLiteral("rate48.mp3"),
         {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
          QStringLiteral("48000")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.filePath(c.name);
        run_ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=frequency=440:duration=1:sample_rate=44100")} +
                   c.encoding + QStringList{path});
        const Decoded result = decode(path);
        EXPECT_TRUE(result.finished);
        // The frame counts are compared first because a difference in length then shows as two
        // numbers; the full comparison below reports just true or false.
        EXPECT_EQ(result.samples.size() / 2, decode_reference(path).size() / 2);
        EXPECT_TRUE(result.samples == decode_reference(path));
    }
}

// Overwrites `bytes` bytes at a third of the file, with noise as a broken download leaves it or
// with zeros as an unreadable stretch of a disk does.
enum class Spoil { Noise, Zeros };
void damage(const QString& path, qint64 bytes, Spoil spoil)
{
    QFile file(path);
    // An ASSERT here leaves this helper alone, not the test that called it, which goes on with the
    // file as it is.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // A third of the way in lies past the header. A 15 s MP3 at 192 kbit/s has about 360000 bytes,
    // so 61440 bytes of garbage cover roughly 120000 to 181440. `bytes` must fit in the remaining
    // two thirds, or the file would grow.
    const qint64 at = file.size() / 3;
    QByteArray garbage(bytes, '\0');
    // A xorshift generator with a fixed seed gives the same noise on every run, so a failure can
    // be repeated. The seed must not be 0, since the shifts and XORs would then yield 0 for ever.
    quint32 state = 0x2545f491;
    for (char& byte : garbage) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (spoil == Spoil::Noise)
            byte = char(state & 0xff);
    }
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(garbage), bytes);
}

// Zeros everything after the first `kept` bytes, where only the header is left.
void blank_after(const QString& path, qint64 kept)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    ASSERT_TRUE(file.seek(kept));
    // The file keeps its length; only its content after `kept` is lost.
    ASSERT_EQ(file.write(QByteArray(size - kept, '\0')), size - kept);
}

// Keeps the first `fraction` of the file, as an interrupted copy does.
void cut(const QString& path, double fraction)
{
    QFile file(path);
    // Rounds down to whole bytes. The header is left as it was, so it may still promise the full
    // duration.
    ASSERT_TRUE(file.resize(qint64(double(QFileInfo(path).size()) * fraction)));
}

// True when `longer` is `shorter` with at most `extra_frames` frames more somewhere inside it.
bool contains_with_insertion(const std::vector<float>& longer, const std::vector<float>& shorter,
                             size_t extra_frames)
{
    // Two floats make a frame, hence the factor 2. The check also protects the calls below:
    // std::mismatch is given no end for `longer`, so it must be at least as long as `shorter`.
    if (longer.size() < shorter.size() || longer.size() > shorter.size() + 2 * extra_frames)
        return false;
    const auto head = std::mismatch(shorter.begin(), shorter.end(), longer.begin()).first;
    const auto tail = std::mismatch(shorter.rbegin(), shorter.rend(), longer.rbegin()).first;
    // The common start and the common end must together cover all of `shorter`. With {1,2,3,4}
    // inside {1,2,9,9,3,4} they are 2 and 2, which reaches 4. With {1,9,2,3,9,4} they are 1 and 1,
    // so two separate insertions are refused. The sum may exceed the size when the inserted
    // samples resemble their neighbours and the two parts overlap.
    return (head - shorter.begin()) + (tail - shorter.rbegin()) >= std::ptrdiff_t(shorter.size());
}

TEST_F(DecodeWorkerTest, DamagedFilesPlayAsFarAsTheCommandLineDecodesThem)
{
    constexpr double SECONDS = 15.0;
    constexpr qint64 GARBAGE_BYTES = 60 * 1024;
    // After damage in a FLAC file the command line also throws away a few good blocks whose
    // timestamps run behind the last one it wrote; the decoder plays them.
    constexpr size_t FLAC_BLOCKS_KEPT_FRAMES = 4 * 4608;
    struct Case {
        QString name;
        std::function<void(const QString&)> spoil;
        bool ends_early;
        // Zero demands an exact match. The FLAC cases that set it allow 4 * 4608 = 18432 frames,
        // about 0.42 s.
        size_t extra_frames = 0; // how much more than the command line the decoder may keep
    };
    const auto noise = [](const QString& p) { damage(p, GARBAGE_BYTES, Spoil::Noise); };
    const auto zeros = [](const QString& p) { damage(p, GARBAGE_BYTES, Spoil::Zeros); };
    const auto half = [](const QString& p) { cut(p, 0.5); };
    const Case cases[] = {
        // 192 kbit/s: the garbage covers 2.5 s of the 15, which the codec skips.
        {QStringLiteral("noise.mp3"), noise, true},
        {QStringLiteral("zeros.mp3"), zeros, true},
        {QStringLiteral("noise.m4a"), noise, true},
        {QStringLiteral("noise.flac"), noise, true, FLAC_BLOCKS_KEPT_FRAMES},
        {QStringLiteral("zeros.flac"), zeros, true, FLAC_BLOCKS_KEPT_FRAMES},
        {QStringLiteral("cut.mp3"), half, true},
        {QStringLiteral("cut.flac"), half, true},
        // A WAV file's duration is taken from its size, so a cut one cannot be told apart.
        {QStringLiteral("cut.wav"), half, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = make_tone(dir.path(), c.name, 440, SECONDS);
        c.spoil(path);
        // Decoded after the file was spoiled, so the reference comes from the same broken bytes.
        const std::vector<float> reference = decode_reference(path);
        const Decoded result = decode(path);
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        if (c.extra_frames == 0) {
            EXPECT_EQ(result.samples.size() / 2, reference.size() / 2);
            EXPECT_TRUE(result.samples == reference);
        } else {
            EXPECT_TRUE(contains_with_insertion(result.samples, reference, c.extra_frames));
        }
        EXPECT_EQ(result.ended_early.has_value(), c.ends_early);
        // The optional is tested again because the EXPECT above does not stop the test, and
        // reading an empty one would be undefined.
        if (c.ends_early && result.ended_early) {
            // The time reached follows from the frames handed over, not from timestamps in the
            // file: 551250 frames give 551250 * 1000 / 44100 = 12500 ms. Multiplying before
            // dividing keeps the milliseconds.
            EXPECT_EQ(result.ended_early->reached_ms,
                      qint64(result.samples.size() / 2) * 1000 / RATE);
            EXPECT_LT(result.ended_early->reached_ms,
                      qint64(SECONDS * 1000) - DECODE_DAMAGED_SHORTFALL_MS);
            // The duration reported is still that of the whole tone, not of the part that could be
            // played.
            EXPECT_NEAR(double(result.ended_early->duration_ms), SECONDS * 1000, 60.0);
        }
    }
}

TEST_F(DecodeWorkerTest, AFileWithNothingDecodableAfterItsHeaderFinishesEmpty)
{
    const QString path = make_tone(dir.path(), QStringLiteral("header_only.mp3"), 440, 15.0);
    // The first 400 bytes must hold what the duration is read from, since the last check still
    // expects 15 s.
    blank_after(path, 400);
    const Decoded result = decode(path);
    // The engine reports an empty file; that it also ended early would say nothing more.
    EXPECT_TRUE(result.finished);
    EXPECT_TRUE(result.samples.empty());
    EXPECT_FALSE(result.ended_early);
    ASSERT_TRUE(result.duration_ms);
    EXPECT_NEAR(double(*result.duration_ms), 15000.0, 60.0);
}

// Files that once made the scanner or the tag writer hang or crash: each either plays or fails
// with a text, soon and once.
TEST_F(DecodeWorkerTest, HostileFilesEndCleanly)
{
    const QDir hostile(QStringLiteral(ORVELLA_TEST_FIXTURES_DIR "/hostile"));
    const QStringList names = hostile.entryList(
        {QStringLiteral("*.mp3"), QStringLiteral("*.m4a"), QStringLiteral("*.wav")}, QDir::Files);
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Decoded result = decode(hostile.filePath(name));
        // Exactly one of the two outcomes must hold: finishing with an error text fails here, and
        // so does ending with neither.
        EXPECT_NE(result.finished, !result.error.isEmpty());
    }
}

TEST_F(DecodeWorkerTest, ThePlayerSaysADamagedFileEndedEarlyAndPlaysOn)
{
    // Declared before the engine, so that both are destroyed after it.
    const TempDataDir data;
    const AlsaCaptureSink sink;
    database::initialize();
    const QString damaged = make_tone(dir.path(), QStringLiteral("damaged.mp3"), 440, 15.0);
    damage(damaged, 60 * 1024, Spoil::Noise);
    const QString next = make_tone(dir.path(), QStringLiteral("next.flac"), 440, 1.0);
    QList<qint64> ids;
    for (const QString& path : {damaged, next}) {
        database::insert_tracks({scanned_track(
            path, QStringLiteral("Artist"), QStringLiteral("Album"), QFileInfo(path).fileName())});
        ids.append(query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
                       .toLongLong());
    }

    AudioEngine engine;
    QStringList messages, errors, titles;
    QObject::connect(&engine, &AudioEngine::statusMessage, &engine,
                     [&](const QString& text) { messages.append(text); });
    QObject::connect(&engine, &AudioEngine::errorOccurred, &engine,
                     [&](const QString& text) { errors.append(text); });
    // The end of the queue arrives as empty details and is recorded as an empty title, so two
    // tracks give three entries.
    QObject::connect(&engine, &AudioEngine::trackChanged, &engine,
                     [&](const OptionalTrackDetails& details) {
                         titles.append(details ? details->filename : QString());
                     });
    engine.play_queue(queue_entry::from_track_ids(ids));
    // The queue runs out once both tracks have played.
    ASSERT_TRUE(wait_until([&] { return titles.size() == 3; }, WAIT_MS));
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("damaged.mp3"), QStringLiteral("next.flac"), QString()}));
    // The noise takes about 2.5 of the 15 seconds, and the remaining 12.4 or so are shown as 0:12.
    // The list has one entry, so the intact second track must not produce a message.
    EXPECT_EQ(messages,
              QStringList{QStringLiteral("damaged.mp3 is damaged: it ended at 0:12 of 0:15")});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    engine.close_output_device();
}

TEST(DamagedMessage, ShowsBothTimesAsTheClockDoes)
{
    struct Case {
        qint64 reached_ms;
        qint64 duration_ms;
        QString text;
    };
    // Times are cut to whole seconds, not rounded: 59999 ms shows as 0:59. Hours appear once a
    // time reaches them, for each time separately: 3599000 ms is 59:59 while 3725000 ms is
    // 1:02:05.
    const Case cases[] = {
        {4300, 15000, QStringLiteral("a.mp3 is damaged: it ended at 0:04 of 0:15")},
        {59999, 754000, QStringLiteral("a.mp3 is damaged: it ended at 0:59 of 12:34")},
        {3599000, 3725000, QStringLiteral("a.mp3 is damaged: it ended at 59:59 of 1:02:05")},
        {0, 36000000, QStringLiteral("a.mp3 is damaged: it ended at 0:00 of 10:00:00")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            decode_worker::damaged_message(QStringLiteral("a.mp3"), c.reached_ms, c.duration_ms),
            c.text);
}

TEST_F(DecodeWorkerTest, DecodesAByteReaderAndClosesIt)
{
    for (const QString name : {"tone.m4a", "tone.flac"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = make_tone(dir.path(), name, 440, 1.0);
        // The test keeps its own reference, so the counters can be read after the worker is gone.
        auto reader = std::make_shared<RecordingReader>(path);
        const Decoded result = decode(ByteReaderPtr(reader));
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.samples, decode_reference(path));
        EXPECT_GE(reader->end_seeks, 1); // FFmpeg asked for the size
        // A second close would fail this as surely as none.
        EXPECT_EQ(reader->closes, 1);
    }
}

TEST_F(DecodeWorkerTest, ResamplesToTheOutputRate)
{
    const QString path =
        make_tone(dir.path(), QStringLiteral("tone48.flac"), 1000, 1.0, 0.5, 48000);
    const Decoded result = decode(path);
    EXPECT_TRUE(result.finished);
    EXPECT_NEAR(double(result.samples.size() / 2), double(RATE), RATE * 0.01);
    // Half a second of 1000 Hz has 500 rising crossings. Had the 48 kHz samples been passed on
    // without resampling, 22050 frames at 48 per cycle would hold about 459.
    EXPECT_NEAR(rising_zero_crossings(result.samples, 0, RATE / 2), 500, 2);
}

TEST_F(DecodeWorkerTest, StartsAtTheRequestedTime)
{
    // Noise shows a wrong start position, which a 440 Hz tone could hide: 500 ms is exactly 220 of
    // its cycles, so the shifted tone would look like the unshifted one.
    const QString path = make_noise(dir.path(), QStringLiteral("noise.wav"), 2.0);
    const Decoded result = decode(path, 500);
    const std::vector<float> reference = decode_reference(path);
    // 500 ms is 22050 frames, or 44100 floats.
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
    // This byte pattern has no run of eleven set bits, so it holds no MP3 frame sync.
    damaged.write(QByteArray(4096, '\x5a'));
    // Closing flushes the bytes to disk before a worker opens the file.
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
    // The same failure through a byte reader, to see that the error path closes it too, and once.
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
    const std::vector<float> reference = decode_reference(path);
    // About a second of audio, exactly as far as the bytes went.
    EXPECT_GT(result.samples.size(), reference.size() / 2 - size_t(2 * DECODE_BLOCK_MIN_FRAMES));
    // Stops the test if the result is longer, because std::equal below would then read past the
    // end of the reference.
    ASSERT_LE(result.samples.size(), reference.size());
    EXPECT_TRUE(std::equal(result.samples.begin(), result.samples.end(), reference.begin()));
}

TEST_F(DecodeWorkerTest, StaysAtMostTwoAndAHalfSecondsAheadOfThePushPosition)
{
    const QString path = make_noise(dir.path(), QStringLiteral("long.wav"), 8.0);
    // Stands still at 0, as if nothing had been played, so the worker has to stop by itself once
    // it is far enough ahead.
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

    const qint64 limit = qint64(DECODE_MAX_AHEAD_SECONDS * RATE);
    QTRY_VERIFY_WITH_TIMEOUT(emitted > limit, WAIT_MS);
    QTest::qWait(300); // the worker now only polls the push position
    // The worker hands over whole blocks, so the one that crosses the limit may overshoot it by up
    // to its own length.
    EXPECT_LE(emitted, limit + largest_block);
    EXPECT_FALSE(finished);

    // The position now equals the file's length in frames, so nothing left to decode counts as too
    // far ahead.
    push_pos->store(8 * RATE);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, WAIT_MS));
    // 352800 frames in all: the pause neither lost nor repeated any. The chunks were queued before
    // the finishing signal, so the count is complete by now.
    EXPECT_EQ(emitted, 8 * RATE);
}

TEST_F(DecodeWorkerTest, AStoppedWorkerEndsWithoutFinishing)
{
    const QString path = make_noise(dir.path(), QStringLiteral("long.wav"), 8.0);
    // With the position at 0 the worker is held back long before the end of 8 s, so the stop
    // reaches it while it still has work left.
    auto push_pos = std::make_shared<std::atomic<qint64>>(0);
    DecodeWorker worker(path, push_pos, RATE);
    int chunks = 0;
    bool finished = false;
    QObject receiver;
    QObject::connect(&worker, &DecodeWorker::chunkReady, &receiver, [&] { ++chunks; });
    QObject::connect(&worker, &DecodeWorker::finishedDecode, &receiver, [&] { finished = true; });
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks > 0; }, WAIT_MS));
    worker.request_stop();
    ASSERT_TRUE(worker.wait(WAIT_MS));
    // Delivers whatever was emitted before the thread ended; without this, a wrongly sent
    // finishing signal would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}

// Reads in small steps and calls `on_read` at its n-th read. Stopping a worker at each n in turn
// stops it once inside every stage of opening a source (probing, reading the header, finding
// the stream parameters), the way a track skipped quickly is stopped.
class StoppingReader : public FileByteReader {
public:
    // Small steps spread the opening of a source over many reads, which gives many distinct points
    // to stop at.
    static constexpr qint64 STEP_BYTES = 2048;

    StoppingReader(const QString& path, int stop_at_read)
        : FileByteReader(path)
        , _stop_at_read(stop_at_read)
    {}

    qint64 read(char* buffer, qint64 max_bytes) override
    {
        // Counts from 1 and fires once, before the data is fetched; the read itself still goes
        // ahead, so the stop is noticed by the code that asked for the bytes.
        if (++_reads == _stop_at_read && on_read)
            on_read();
        return FileByteReader::read(buffer, std::min(max_bytes, STEP_BYTES));
    }

    // Set after construction, because the worker it stops is itself built from this reader, and
    // before the worker starts.
    std::function<void()> on_read;

private:
    const int _stop_at_read;
    int _reads = 0;
};

int open_descriptors()
{
    // The filter counts regular files. Directories, including the one being listed, are left out,
    // as are pipes, sockets and devices.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

// Bytes the heap has handed out and not taken back.
size_t heap_in_use()
{
    // This is glibc's own count, so it covers FFmpeg's allocations as well as those made in C++.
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
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
    }
    const auto push_pos = std::make_shared<std::atomic<qint64>>(0);
    const auto abandon_at_read = [&](int read) {
        auto reader = std::make_shared<StoppingReader>(noise, read);
        DecodeWorker worker(ByteReaderPtr(reader), push_pos, RATE);
        // Asking for the stop from inside a read ties it to a fixed point in the decode rather
        // than to timing. The captured worker outlives the call, since wait() returns before it is
        // destroyed.
        reader->on_read = [&worker] { worker.request_stop(); };
        worker.start();
        EXPECT_TRUE(worker.wait(WAIT_MS));
    };
    // FFmpeg's own one-time tables are made here, not counted.
    for (int read = 1; read <= ATTEMPTS; ++read)
        abandon_at_read(read);
    // The failing path is warmed up as well, so that its first-time allocations are not taken for
    // a leak either.
    EXPECT_FALSE(decode(damaged).error.isEmpty());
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
    // The sizes are unsigned, so a heap that shrank is counted as no growth instead of wrapping to
    // a huge number. Over fifty rounds, 1 MiB allows about 20 KB each.
    EXPECT_LT(heap_after > heap_before ? heap_after - heap_before : 0, HEAP_GROWTH_LIMIT);
}

} // namespace
