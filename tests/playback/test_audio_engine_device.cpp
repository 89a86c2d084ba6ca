// The engine on a device that plays in real time (a private PulseAudio daemon's null sink, heard
// from its monitor): tracks of every format follow one another with no dropout while other
// processes keep cores busy, a pause and a resume are heard at once with the position held, and a
// sound server that goes away during playback is noticed, reported and played through again
// from where it was.
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "support/audio_fixtures.h"
#include "support/pulse_sink.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int WAIT_MS = 30000;
// From a request to the first 10 ms of the recording that shows it.
constexpr double RESPONSE_MS = 150;
constexpr double DEVICE_LOSS_NOTICED_MS = 1000;

class EngineDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        engine = std::make_unique<AudioEngine>();
        QObject::connect(engine.get(), &AudioEngine::errorOccurred, engine.get(),
                         [this](const QString& m) { errors.append(m); });
        QObject::connect(engine.get(), &AudioEngine::stateChanged, engine.get(),
                         [this](PlaybackState s) { states.append(s); });
        QObject::connect(engine.get(), &AudioEngine::positionChanged, engine.get(),
                         [this](qint64 ms) { positions.append(ms); });
        QObject::connect(engine.get(), &AudioEngine::statusMessage, engine.get(),
                         [this](const QString& text) {
                             statuses.append(text);
                             status_at_ms.append(sink.now_ms());
                         });
        QObject::connect(engine.get(), &AudioEngine::trackChanged, engine.get(),
                         [this](const OptionalTrackDetails& d) { tracks.append(d); });
        engine->set_volume(1.0);
    }

    void TearDown() override
    {
        if (engine)
            engine->close_output_device();
        engine.reset();
    }

    qint64 add_tone(const QString& name, double frequency, double seconds)
    {
        const QString path = audio_fixtures::make_tone(media.path(), name, frequency, seconds);
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                           QFileInfo(path).completeBaseName())});
        return *database::get_track_id(path);
    }

    // Ten seconds of `low` Hz, then ten of `high` Hz, at half of full scale.
    qint64 add_two_tones(const QString& name, double low, double high)
    {
        const QString path = media.filePath(name);
        audio_fixtures::run_ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc=%1|%1:c=stereo:s=44100:d=20")
                 .arg(
                     QStringLiteral("0.5*sin(2*PI*if(lt(t\\,10)\\,%1\\,%2)*t)").arg(low).arg(high)),
             path});
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                           QFileInfo(path).completeBaseName())});
        return *database::get_track_id(path);
    }

    bool wait_for_state(PlaybackState state)
    {
        return wait_until([&] { return !states.isEmpty() && states.last() == state; }, WAIT_MS);
    }

    // Lets the monitor catch up with what was played by `ms`.
    Recording recording_until(double ms)
    {
        EXPECT_TRUE(wait_until([&] { return sink.recording().duration_ms() >= ms; }, WAIT_MS));
        return sink.recording();
    }

    // Runs the engine's (and the test's) events for `ms`.
    static void run_for(int ms) { QTest::qWait(ms); }

    PulseSink sink; // before the engine, which opens PortAudio
    TempDataDir data;
    QTemporaryDir media;
    std::unique_ptr<AudioEngine> engine;
    QStringList errors;
    QList<PlaybackState> states;
    QList<qint64> positions;
    QStringList statuses;
    QList<double> status_at_ms;
    QList<OptionalTrackDetails> tracks;
};

} // namespace

TEST_F(EngineDeviceTest, TracksOfEveryFormatFollowWithoutADropoutUnderLoadWithTheEqualiserOn)
{
    // Long enough for a feed that lets the sound server run low to be heard dropping out.
    constexpr double TRACK_S = 6.0;
    const QList<qint64> ids = {add_tone(QStringLiteral("a.flac"), 440, TRACK_S),
                               add_tone(QStringLiteral("b.mp3"), 550, TRACK_S),
                               add_tone(QStringLiteral("c.m4a"), 660, TRACK_S),
                               add_tone(QStringLiteral("d.wav"), 330, TRACK_S)};
    engine->set_eq_gains({3.0, -2.0, 1.0, 0.0, 2.0, -1.0, 4.0});
    const BusyCores busy(2);
    const double started = sink.now_ms();
    engine->play_queue(queue_entry::from_track_ids(ids));
    ASSERT_TRUE(wait_until(
        [&] {
            return !tracks.isEmpty() && !tracks.last().has_value() && !states.isEmpty() &&
                   states.last() == PlaybackState::Stopped;
        },
        WAIT_MS));
    const double ended = sink.now_ms();
    const Recording recording = recording_until(ended + 500);
    EXPECT_THAT(recording.dropouts(started, ended), testing::IsEmpty());
    EXPECT_NEAR(recording.heard_ms(started, ended + 500), 4 * TRACK_S * 1000, 100);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineDeviceTest, PauseAndResumeAreHeardAtOnceAndThePositionHoldsMeanwhile)
{
    const qint64 id = add_tone(QStringLiteral("long.flac"), 440, 10.0);
    engine->play_queue(queue_entry::from_track_ids({id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    run_for(1500);

    const double paused_at = sink.now_ms();
    engine->pause();
    const qint64 position_at_pause = positions.last();
    run_for(2000);
    EXPECT_EQ(positions.last(), position_at_pause);
    const double resumed_at = sink.now_ms();
    engine->play();
    run_for(1500);
    EXPECT_GT(positions.last(), position_at_pause);

    const Recording recording = recording_until(sink.now_ms());
    const auto silent = recording.first_silence_after(paused_at);
    ASSERT_TRUE(silent);
    EXPECT_LE(*silent - paused_at, RESPONSE_MS);
    const auto sound = recording.first_sound_after(resumed_at);
    ASSERT_TRUE(sound);
    EXPECT_LE(*sound - resumed_at, RESPONSE_MS);
    EXPECT_THAT(recording.dropouts(*sound, sink.now_ms() - 200), testing::IsEmpty());
}

TEST_F(EngineDeviceTest, SeekSkipAndStopAreHeardWithin150Milliseconds)
{
    const qint64 first = add_two_tones(QStringLiteral("first.flac"), 440, 880);
    const qint64 second = add_tone(QStringLiteral("second.flac"), 660, 10.0);
    const auto carries = [](double hz) {
        return [hz](const AudioWindow& window) { return window.level_at(hz) > 0.25; };
    };
    struct Case {
        const char* name;
        std::function<void()> request;
        std::function<bool(const AudioWindow&)> heard;
    };
    const Case cases[] = {
        {"seek", [&] { engine->seek(12000); }, carries(880)},
        {"skip", [&] { engine->next(); }, carries(660)},
        {"stop", [&] { engine->stop(); }, [](const AudioWindow& w) { return w.silent(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->play_queue(queue_entry::from_track_ids({first, second}));
        ASSERT_TRUE(
            wait_until([&] { return !positions.isEmpty() && positions.last() >= 1000; }, WAIT_MS));
        const double requested_at = sink.now_ms();
        c.request();
        run_for(1000);
        const Recording recording = recording_until(sink.now_ms());
        const auto heard = recording.first_window_after(requested_at, c.heard);
        ASSERT_TRUE(heard);
        EXPECT_LE(*heard - requested_at, RESPONSE_MS);
        engine->stop();
        run_for(300);
    }
}

TEST_F(EngineDeviceTest, ASoundServerThatRestartsIsNoticedReportedAndPlayedThroughAgain)
{
    const qint64 id = add_tone(QStringLiteral("long.flac"), 440, 12.0);
    engine->play_queue(queue_entry::from_track_ids({id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    run_for(2000);

    const qint64 position_before = positions.last();
    const double stopped_at = sink.now_ms();
    sink.stop_daemon();
    ASSERT_TRUE(wait_until([&] { return !statuses.isEmpty(); }, 3000));
    EXPECT_LE(status_at_ms.first() - stopped_at, DEVICE_LOSS_NOTICED_MS);
    EXPECT_TRUE(statuses.first().contains(QStringLiteral("is not available")))
        << statuses.first().toStdString();
    run_for(500);
    sink.start_daemon();
    const double restarted_at = sink.now_ms();
    run_for(2500);

    const Recording recording = recording_until(sink.now_ms());
    const auto sound = recording.first_sound_after(restarted_at);
    ASSERT_TRUE(sound) << "nothing was heard after the sound server came back";
    EXPECT_LE(*sound - restarted_at, DEVICE_LOSS_NOTICED_MS);
    // Still the same track, which went on from about where it was heard when the server went.
    EXPECT_EQ(states.last(), PlaybackState::Playing);
    EXPECT_GE(positions.last(), position_before);
    EXPECT_LE(positions.last(), position_before + 2000 + 2500 + 1000);
    EXPECT_THAT(recording.dropouts(*sound, sink.now_ms() - 200), testing::IsEmpty());
}
