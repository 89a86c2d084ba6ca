// The real-time sink itself, proven with players other than ours: aplay and a PortAudio
// blocking-write stream through ALSA's pulse plugin play a tone into it without a dropout, a gap
// cut into a file is found where it was cut and as long as it was, the recording keeps time with
// the clock, and a restarted daemon is recorded again.
#include "support/audio_fixtures.h"
#include "support/pulse_sink.h"
#include "support/wait_until.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numbers>
#include <portaudio.h>

namespace {

constexpr double TONE_HZ = 440;
constexpr double AMPLITUDE = 0.5;
constexpr int APLAY_LIMIT_MS = 30000;
// A player's last writes are heard this long after it returns, at most: the sound server holds
// up to about a second of them.
constexpr double PLAYED_OUT_MS = 1500;

class RealTimeSinkTest : public ::testing::TestWithParam<SinkLatency> {
protected:
    // Plays `path` with aplay on the ALSA default device; the moments it started and ended.
    std::pair<double, double> aplay(const QString& path)
    {
        QProcess player;
        const double started = sink.now_ms();
        player.start(QStringLiteral("aplay"), {QStringLiteral("-q"), path});
        EXPECT_TRUE(player.waitForFinished(APLAY_LIMIT_MS));
        EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
        return {started, sink.now_ms()};
    }

    // Lets the monitor catch up with what was played by `ms`.
    Recording recording_until(double ms)
    {
        EXPECT_TRUE(wait_until([&] { return sink.recording().duration_ms() >= ms; }));
        return sink.recording();
    }

    // A tone at 0.5 of full scale, silent wherever `gate` (an ffmpeg expression of t) is 0.
    QString tone_wav(const QString& name, double seconds, const QString& gate = QStringLiteral("1"))
    {
        const QString path = media.filePath(name);
        audio_fixtures::run_ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc=%1*sin(2*PI*%2*t)*(%3)|%1*sin(2*PI*%2*t)*(%3):c=stereo:"
                            "s=%4:d=%5")
                 .arg(AMPLITUDE)
                 .arg(TONE_HZ)
                 .arg(gate)
                 .arg(PulseSink::RATE)
                 .arg(seconds),
             QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), path});
        return path;
    }

    // How much of the start of aplay's stream may go unheard: the server starts a new stream
    // within a step it has already played ahead, and leaves out what falls before (with short
    // steps up to about one and a half steps of 10 ms were seen on a loaded machine).
    double start_cut_ms() const { return GetParam() == SinkLatency::Player ? 60 : 20; }

    PulseSink sink{GetParam()};
    QTemporaryDir media;
};

TEST_P(RealTimeSinkTest, AplayOfAToneUnderLoadIsHeardWholeWithoutASilence)
{
    const QString path = tone_wav(QStringLiteral("tone.wav"), 3.0);
    const BusyCores busy(2);
    const auto [started, ended] = aplay(path);
    const Recording recording = recording_until(ended + PLAYED_OUT_MS);

    const auto heard = recording.first_sound_after(started);
    ASSERT_TRUE(heard);
    EXPECT_LE(*heard - started, 1000) << "aplay was heard only after its start";
    EXPECT_THAT(recording.dropouts(started, ended + PLAYED_OUT_MS), testing::IsEmpty());
    EXPECT_NEAR(recording.heard_ms(started, ended + PLAYED_OUT_MS), 3000 - start_cut_ms() / 2,
                start_cut_ms() / 2 + Recording::WINDOW_MS);
    // The tone played is the tone recorded: its pitch, at the level it was written.
    const AudioWindow middle = recording.window(size_t((*heard + 1500) / Recording::WINDOW_MS));
    EXPECT_NEAR(middle.level_at(TONE_HZ), AMPLITUDE, 0.01);
    EXPECT_LT(middle.level_at(3 * TONE_HZ), 0.01);
}

TEST_P(RealTimeSinkTest, AGapCutIntoTheFileIsFoundWhereItWasCutAndAsLong)
{
    // 1.5 s of tone, 50 ms of nothing, 1.5 s of tone, and a 5 ms gap no listener hears.
    const QString path =
        tone_wav(QStringLiteral("gap.wav"), 3.05,
                 QStringLiteral("not(between(t\\,1.5\\,1.55)+between(t\\,2.5\\,2.505))"));
    const auto [started, ended] = aplay(path);
    const Recording recording = recording_until(ended + PLAYED_OUT_MS);

    const auto heard = recording.first_sound_after(started);
    ASSERT_TRUE(heard);
    const std::vector<Silence> gaps = recording.dropouts(started, ended + PLAYED_OUT_MS);
    ASSERT_EQ(gaps.size(), 1u) << testing::PrintToString(gaps);
    EXPECT_NEAR(gaps[0].length_ms, 50, 0.1);
    EXPECT_NEAR(gaps[0].start_ms - *heard, 1500 - start_cut_ms() / 2,
                start_cut_ms() / 2 + Recording::WINDOW_MS);
    const std::vector<Silence> fine = recording.dropouts(started, ended + PLAYED_OUT_MS, 4);
    ASSERT_EQ(fine.size(), 2u) << testing::PrintToString(fine);
    EXPECT_NEAR(fine[1].length_ms, 5, 0.1);
    EXPECT_NEAR(fine[1].start_ms - gaps[0].start_ms, 1000, 0.1);
    // The file's last 545 ms follow the short gap to the frame.
    const auto end = recording.first_silence_after(fine[1].start_ms + 10);
    ASSERT_TRUE(end);
    EXPECT_NEAR(*end - (fine[1].start_ms + 5), 545, Recording::WINDOW_MS);
}

// A blocking-write PortAudio stream of the tone on the default device, as simple as a player
// can be.
class ToneStream {
public:
    static constexpr long BLOCK = 1024;

    ToneStream()
    {
        _ok = Pa_Initialize() == paNoError;
        const PaStreamParameters output{.device = Pa_GetDefaultOutputDevice(),
                                        .channelCount = 2,
                                        .sampleFormat = paFloat32,
                                        .suggestedLatency = 0.5,
                                        .hostApiSpecificStreamInfo = nullptr};
        _ok = _ok &&
              Pa_OpenStream(&_stream, nullptr, &output, PulseSink::RATE, BLOCK, paNoFlag, nullptr,
                            nullptr) == paNoError &&
              Pa_StartStream(_stream) == paNoError;
    }
    ~ToneStream()
    {
        if (_stream) {
            Pa_AbortStream(_stream);
            Pa_CloseStream(_stream);
        }
        Pa_Terminate();
    }
    ToneStream(const ToneStream&) = delete;
    ToneStream& operator=(const ToneStream&) = delete;

    bool ok() const { return _ok; }
    // Writes `seconds` of the tone (or of silence); false at the first write that fails.
    bool write(double seconds, bool silent = false)
    {
        std::vector<float> block(2 * BLOCK);
        for (long written = 0; written < long(seconds * PulseSink::RATE); written += BLOCK) {
            for (long i = 0; i < BLOCK; ++i, ++_frame)
                block[2 * size_t(i)] = block[2 * size_t(i) + 1] =
                    silent ? 0.0f
                           : float(AMPLITUDE * std::sin(2 * std::numbers::pi * TONE_HZ *
                                                        double(_frame) / PulseSink::RATE));
            if (Pa_WriteStream(_stream, block.data(), BLOCK) != paNoError)
                return false;
        }
        return true;
    }
    // Plays out what the device holds (stopping would drop it) and stops.
    void finish()
    {
        write(1.0, true);
        Pa_StopStream(_stream);
    }

private:
    PaStream* _stream = nullptr;
    bool _ok = false;
    long _frame = 0;
};

TEST_P(RealTimeSinkTest, APortAudioBlockingWriteStreamUnderLoadPlaysWithoutASilence)
{
    constexpr double SECONDS = 4;
    const BusyCores busy(2);
    ToneStream stream;
    ASSERT_TRUE(stream.ok());
    const double started = sink.now_ms();
    ASSERT_TRUE(stream.write(SECONDS));
    stream.finish();
    const double ended = sink.now_ms();

    const Recording recording = recording_until(ended + PLAYED_OUT_MS);
    const auto heard = recording.first_sound_after(started);
    ASSERT_TRUE(heard);
    EXPECT_THAT(recording.dropouts(started, ended + PLAYED_OUT_MS), testing::IsEmpty());
    // The stream may be heard a few windows longer, as PortAudio primes the device.
    EXPECT_NEAR(recording.heard_ms(started, ended + PLAYED_OUT_MS), SECONDS * 1000,
                3 * Recording::WINDOW_MS);
    const AudioWindow middle = recording.window(size_t((*heard + 2000) / Recording::WINDOW_MS));
    EXPECT_NEAR(middle.level_at(TONE_HZ), AMPLITUDE, 0.02);
}

// What a player meets when its sound server restarts: writes to the old stream fail soon after
// the server goes, and a stream opened once it is back plays.
TEST_P(RealTimeSinkTest, AStreamFailsWhenTheDaemonGoesAndANewOnePlaysOnceItIsBack)
{
    {
        ToneStream before;
        ASSERT_TRUE(before.ok());
        ASSERT_TRUE(before.write(1.0));
        sink.stop_daemon();
        const double stopped = sink.now_ms();
        bool failed = false;
        while (!failed && sink.now_ms() < stopped + 3000)
            failed = !before.write(0.05);
        EXPECT_TRUE(failed) << "writes went on without a server";
        EXPECT_LE(sink.now_ms() - stopped, 1000);
    }
    sink.start_daemon();
    const double started = sink.now_ms();
    ToneStream after;
    ASSERT_TRUE(after.ok());
    ASSERT_TRUE(after.write(1.0));
    after.finish();
    const Recording recording = recording_until(sink.now_ms() + PLAYED_OUT_MS);
    EXPECT_NEAR(recording.heard_ms(started, recording.duration_ms()), 1000,
                3 * Recording::WINDOW_MS);
}

// Dated by the sink's resume, the recording is as long as the time since then, and at most
// one of the sink's steps and one fragment ahead of the clock: the sink plays each step ahead.
TEST_P(RealTimeSinkTest, TheRecordingKeepsTimeWithTheClock)
{
    const double most_ahead = GetParam() == SinkLatency::Short ? 30 : 550;
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(500);
        const double now = sink.now_ms();
        const double recorded = recording_until(now).duration_ms();
        EXPECT_LE(recorded, now + most_ahead);
    }
}

TEST_P(RealTimeSinkTest, ARestartedDaemonIsADifferentProcessAndIsRecordedAgain)
{
    const QString path = tone_wav(QStringLiteral("tone.wav"), 1.0);
    const qint64 first_pid = sink.daemon_pid();
    const double stopped = sink.now_ms();
    sink.stop_daemon();
    EXPECT_FALSE(sink.daemon_running());
    QTest::qWait(500);
    sink.start_daemon();
    const double restarted = sink.now_ms();
    EXPECT_TRUE(sink.daemon_running());
    EXPECT_NE(sink.daemon_pid(), first_pid);

    const auto [started, ended] = aplay(path);
    const Recording recording = recording_until(ended + PLAYED_OUT_MS);
    ASSERT_FALSE(recording.unrecorded().empty());
    const Silence gap = recording.unrecorded().back();
    EXPECT_GE(gap.start_ms, stopped - 100);
    EXPECT_LE(gap.start_ms + gap.length_ms, restarted + 100);
    EXPECT_NEAR(recording.heard_ms(started, ended + PLAYED_OUT_MS), 1000, Recording::WINDOW_MS);
}

INSTANTIATE_TEST_SUITE_P(Steps, RealTimeSinkTest,
                         testing::Values(SinkLatency::Player, SinkLatency::Short),
                         [](const testing::TestParamInfo<SinkLatency>& info) {
                             return info.param == SinkLatency::Short ? "Short" : "AsThePlayerAsks";
                         });

} // namespace
