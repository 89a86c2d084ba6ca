// Playback as a listener hears it, through a sound server that plays in real time: an album
// never drops out, pause, resume, seek, skip and stop are heard at once, and a sound server
// restart is survived. Times are measured from the request to the first 10 ms window of the
// monitor's recording that changed.
#include "realtime_fixture.h"
#include "support/mixed_album.h"

#include <numeric>

namespace {

constexpr double TONE_HZ = 440;
constexpr double OTHER_HZ = 660;
constexpr double NEXT_HZ = 880;
// Any request is heard this soon.
constexpr double RESPONSE_MS = 150;
// A tone's window carries it at about its amplitude; one it has left carries next to nothing.
constexpr double PRESENT_LEVEL = 0.2;
constexpr double ABSENT_LEVEL = 0.05;
// What a device held when it stopped, and may play again once it goes on, at most.
constexpr qint64 REPLAYED_MS = 600;
// A step back in the position too small to show in a time given in seconds.
constexpr qint64 UNSEEN_STEP_MS = 100;

bool tone_dominates(const AudioWindow& w, double present_hz, double absent_hz)
{
    return w.level_at(present_hz) > PRESENT_LEVEL && w.level_at(absent_hz) < ABSENT_LEVEL;
}

class RealTimePlaybackTest : public RealTimeEngineTest {};

// What a listener hears follows a request within the sink's short steps.
class RealTimeResponseTest : public RealTimeEngineTest {
protected:
    RealTimeResponseTest()
        : RealTimeEngineTest(SinkLatency::Short)
    {}
};

TEST_F(RealTimePlaybackTest, AMixedAlbumUnderLoadPlaysWithoutASilenceEvenAtTheJoins)
{
    // One continuous minute of tone cut into four tracks of four formats, one of them at 96 kHz.
    constexpr int TRACKS = mixed_album::TRACKS;
    constexpr double TRACK_SECONDS = 15;
    QList<qint64> ids;
    for (const QString& path :
         mixed_album::make(media.path(), mixed_album::tone_source(TONE_HZ, 0.4), TRACK_SECONDS))
        ids.append(add_track(path));
    emit controller->setEqGainsRequested(mixed_album::EQUALISER_ON);

    const BusyCores busy(2);
    const double asked = sink.now_ms();
    play(ids);
    ASSERT_TRUE(wait_for_queue_end(int(TRACKS * TRACK_SECONDS * 1000) + WAIT_MS));
    const double ended = states.last().at_ms;
    const Recording recording = recording_until(ended + 500);

    ASSERT_EQ(tracks.size(), TRACKS + 1);
    for (int i = 0; i < TRACKS; ++i)
        EXPECT_EQ(tracks[i].value->id, ids[i]);
    EXPECT_THAT(recording.dropouts(asked, ended + 500), testing::IsEmpty())
        << "heard " << recording.heard_ms(asked, ended + 500) << " ms of "
        << TRACKS * TRACK_SECONDS * 1000;
    // Every join lies inside the sound: the album was heard whole, once.
    EXPECT_NEAR(recording.heard_ms(asked, ended + 500), TRACKS * TRACK_SECONDS * 1000, 100);
    EXPECT_TRUE(errors.isEmpty()) << error_text();
}

TEST_F(RealTimeResponseTest, APauseIsHeardAtOnceAndResumingGoesOnFromTheSamePlace)
{
    constexpr int PAUSE_MS = 2000;
    play({add_track(tone(QStringLiteral("tone.flac"), 20, TONE_HZ))});
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    const double started = states.last().at_ms;
    ASSERT_TRUE(wait_until_heard(started, 2000));

    const double paused = sink.now_ms();
    emit controller->pauseRequested();
    ASSERT_TRUE(wait_for_state(PlaybackState::Paused));
    idle(PAUSE_MS);
    const double resumed = sink.now_ms();
    emit controller->playRequested();
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    idle(2000);
    const double until = sink.now_ms();
    const Recording recording = recording_until(until);

    const auto fell_silent = recording.first_silence_after(paused);
    ASSERT_TRUE(fell_silent);
    EXPECT_LE(*fell_silent - paused, RESPONSE_MS);
    EXPECT_EQ(recording.heard_ms(*fell_silent, resumed), 0) << "sound while paused";
    const auto back = recording.first_sound_after(resumed);
    ASSERT_TRUE(back);
    EXPECT_LE(*back - resumed, RESPONSE_MS);
    // No other silence: not before the pause, not after the resume.
    EXPECT_THAT(recording.dropouts(started, paused), testing::IsEmpty());
    EXPECT_THAT(recording.dropouts(*back, until), testing::IsEmpty());

    // The position stays put across the pause and goes on from there. It may be set back once
    // to what was heard, since what the device held at the pause is played again.
    const std::optional<qint64> at_pause = last_position_before(paused);
    ASSERT_TRUE(at_pause);
    QList<qint64> while_paused;
    for (const auto& p : positions)
        if (p.at_ms > paused + RESPONSE_MS && p.at_ms < resumed)
            while_paused.append(p.value);
    for (const qint64 ms : while_paused)
        EXPECT_EQ(ms, while_paused.first()) << "the position moved while paused";
    const qint64 held = while_paused.isEmpty() ? *at_pause : while_paused.last();
    EXPECT_NEAR(held, *at_pause, REPLAYED_MS);
    const QList<qint64> after = positions_after(resumed);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_GE(after.first(), held - UNSEEN_STEP_MS);
    EXPECT_LE(after.first(), held + REPLAYED_MS) << "the position moved across the pause";
    EXPECT_TRUE(errors.isEmpty()) << error_text();
}

// Each request is heard within RESPONSE_MS: the tone it should bring, or silence.
TEST_F(RealTimeResponseTest, SeekSkipAndStopAreHeardAtOnce)
{
    constexpr double CHANGE_S = 15;
    const qint64 first =
        add_track(tone(QStringLiteral("first.flac"), 30, TONE_HZ, {{CHANGE_S, OTHER_HZ}}));
    const qint64 second = add_track(tone(QStringLiteral("second.flac"), 30, NEXT_HZ));
    struct Case {
        const char* name;
        std::function<void(AudioEngineController&)> request;
        std::function<bool(const AudioWindow&)> heard;
    };
    const Case cases[] = {
        {"seek into the second half", [](AudioEngineController& c) { emit c.seekRequested(20000); },
         [](const AudioWindow& w) { return tone_dominates(w, OTHER_HZ, TONE_HZ); }},
        {"next", [](AudioEngineController& c) { emit c.nextRequested(); },
         [](const AudioWindow& w) { return tone_dominates(w, NEXT_HZ, TONE_HZ); }},
        {"stop", [](AudioEngineController& c) { emit c.stopRequested(); },
         [](const AudioWindow& w) { return w.silent(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        play({first, second});
        ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
        const double started = states.last().at_ms;
        ASSERT_TRUE(wait_until_heard(started, 1500));

        const double asked = sink.now_ms();
        c.request(*controller);
        const Recording recording = recording_until(asked + 1000);
        const auto heard = recording.first_window_after(asked, c.heard);
        ASSERT_TRUE(heard);
        EXPECT_LE(*heard - asked, RESPONSE_MS);
        if (QLatin1String(c.name) != QLatin1String("stop"))
            EXPECT_THAT(recording.dropouts(*heard, asked + 1000), testing::IsEmpty());
        else
            EXPECT_EQ(recording.heard_ms(*heard, asked + 1000), 0);
        emit controller->stopRequested();
        ASSERT_TRUE(wait_for_state(PlaybackState::Stopped));
    }
    EXPECT_TRUE(errors.isEmpty()) << error_text();
}

// The listener has chosen a device of the sound server by name; the server goes away for a
// moment and comes back.
class SoundServerRestartTest : public RealTimeEngineTest {
protected:
    void before_engine() override
    {
        database::set_setting(settings::OUTPUT_DEVICE.key, PulseSink::NAMED_DEVICE);
    }
};

TEST_F(SoundServerRestartTest, TheLossIsNoticedAndPlaybackComesBackWhereItWas)
{
    constexpr int DOWN_MS = 1500;
    constexpr double NOTICED_MS = 1000;
    constexpr double BACK_MS = 1000;
    ASSERT_TRUE(engine->output_device_names().contains(PulseSink::NAMED_DEVICE))
        << engine->output_device_names().join(QStringLiteral(", ")).toStdString();
    play({add_track(tone(QStringLiteral("tone.flac"), 30, TONE_HZ))});
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    const double started = states.last().at_ms;
    ASSERT_TRUE(wait_until_heard(started, 3000));
    const qsizetype tracks_before = tracks.size();

    const double lost = sink.now_ms();
    // Positions come a few times a second: where playback was when the server went, and where
    // it went on from, are read from the nearest reports and the time between.
    const std::optional<qint64> position_at_loss = playing_position_at(lost);
    ASSERT_TRUE(position_at_loss);
    sink.stop_daemon();
    idle(DOWN_MS);
    sink.start_daemon();
    const double back_up = sink.now_ms();
    const bool came_back = wait_until_heard(back_up, 2000);
    const Recording recording = sink.recording();

    const QString gone = DEVICE_GONE_MESSAGE.arg(PulseSink::NAMED_DEVICE);
    const auto notice = std::find_if(notices.begin(), notices.end(),
                                     [&](const auto& n) { return n.value == gone; });
    EXPECT_NE(notice, notices.end()) << "no status message for the lost device";
    if (notice != notices.end()) {
        EXPECT_LE(notice->at_ms - lost, NOTICED_MS);
    }
    ASSERT_TRUE(came_back) << "playback never came back; errors: " << error_text();
    const auto heard_again = recording.first_sound_after(back_up);
    ASSERT_TRUE(heard_again);
    EXPECT_LE(*heard_again - back_up, BACK_MS);
    EXPECT_THAT(recording.dropouts(*heard_again, sink.now_ms() - 100), testing::IsEmpty());

    // The same track goes on from about where it was: what the device held when it went may be
    // played again, but the time it was gone is not skipped.
    EXPECT_EQ(tracks.size(), tracks_before);
    EXPECT_EQ(states.last().value, PlaybackState::Playing);
    const auto reported_after = std::find_if(positions.begin(), positions.end(),
                                             [&](const auto& p) { return p.at_ms > *heard_again; });
    ASSERT_NE(reported_after, positions.end());
    const double went_on_from =
        double(reported_after->value) - (reported_after->at_ms - *heard_again);
    EXPECT_GE(went_on_from, double(*position_at_loss - REPLAYED_MS));
    EXPECT_LE(went_on_from, double(*position_at_loss + REPLAYED_MS));
}

} // namespace
