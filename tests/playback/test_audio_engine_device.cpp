// The engine on the system's default device, through a sound server that plays in real time (a
// private PulseAudio daemon's null sink, heard from its monitor): when the server goes away
// during playback, the loss is noticed and reported, and once the server is back the track is
// played through it again from where it was. (A chosen device that goes, pauses, seeks and gaps
// are heard in test_realtime_playback.)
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
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int WAIT_MS = 30000;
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
