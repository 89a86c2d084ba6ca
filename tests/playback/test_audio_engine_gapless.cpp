// Track changes without a gap: the next track of a natural advance is decoded ahead and follows
// the current one in the same output, through real FFmpeg and PortAudio into the capture sink.
#include "engine_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace audio_fixtures;

class GaplessTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        engine->set_volume(1.0);
    }

    // Two files cut at `cut_seconds` from one continuous noise signal.
    QPair<QString, QString> cut(const QString& first, const QString& second, int second_rate,
                                double cut_seconds = 2.0)
    {
        const QString whole = noise(QStringLiteral("whole-%1.wav").arg(first), 4.0);
        const QString a = media.filePath(first);
        const QString b = media.filePath(second);
        run_ffmpeg(
            {QStringLiteral("-i"), whole, QStringLiteral("-t"), QString::number(cut_seconds), a});
        run_ffmpeg({QStringLiteral("-ss"), QString::number(cut_seconds), QStringLiteral("-i"),
                    whole, QStringLiteral("-ar"), QString::number(second_rate), b});
        return {a, b};
    }

    qsizetype count_of(PlaybackState state) const { return states.count(state); }
};

// Resampled audio matches the CLI's resampler closely but not bit for bit.
void expect_close(const float* output, const std::vector<float>& reference, size_t skip_frames)
{
    float worst = 0;
    for (size_t i = 2 * skip_frames; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(output[i] - reference[i]));
    EXPECT_LT(worst, 1e-3);
}

TEST_F(GaplessTest, ConsecutiveTracksJoinWithoutAGapAndBothCount)
{
    struct Case {
        const char* first;
        const char* second;
        int second_rate;
        bool gapless;
    };
    const Case cases[] = {
        {"a.flac", "b.flac", RATE, true},
        {"a.mp3", "b48.flac", 48000, true},
        {"off-a.flac", "off-b.flac", RATE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        database::set_setting(settings::GAPLESS.key, settings::Flag::text(c.gapless));
        const auto [a, b] = cut(c.first, c.second, c.second_rate);
        const qint64 a_id = add_track(a);
        const qint64 b_id = add_track(b);
        states.clear();
        tracks.clear();
        engine->play_queue(entries({a_id, b_id}));
        ASSERT_TRUE(wait_for_queue_end());
        // Gapless, not one silent frame comes between; without it the device is kept running
        // on silence while the second track prebuffers.
        const std::vector<float> output = c.gapless ? captured() : without_silent_runs(captured());

        // Each track is announced once, the second when its first frame is heard.
        ASSERT_EQ(tracks.size(), 3);
        EXPECT_EQ(tracks[0]->id, a_id);
        EXPECT_EQ(tracks[1]->id, b_id);
        EXPECT_FALSE(tracks[2].has_value());
        EXPECT_TRUE(wait_until([&] { return play_count(a_id) == 1 && play_count(b_id) == 1; }));
        // Gapless, one output start serves both tracks: the second never waits for a drain
        // and a prebuffer of its own. Without it, each track starts its output anew.
        EXPECT_EQ(count_of(PlaybackState::Playing), c.gapless ? 1 : 2);

        const std::vector<float> first = decode_reference(a);
        const std::vector<float> second = decode_reference(b);
        ASSERT_EQ(output.size(), first.size() + second.size());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), output.begin()));
        if (c.second_rate == RATE)
            EXPECT_TRUE(std::equal(second.begin(), second.end(), output.begin() + first.size()));
        else
            expect_close(output.data() + first.size(), second, 16);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GaplessTest, AMoveDuringTheLookAheadPlaysWhereTheUserWent)
{
    // a is long enough that the test sink, which takes a device buffer every push interval,
    // has not been written all of it 100 ms in.
    const QString a = noise(QStringLiteral("a.flac"), 4.0);
    const QString b = noise(QStringLiteral("b.flac"), 1.0);
    const QString c = noise(QStringLiteral("c.flac"), 1.0);
    const QList<qint64> ids = {add_track(a), add_track(b), add_track(c)};

    struct Case {
        const char* name;
        std::function<void()> move;
        QStringList heard; // what follows the part of a that was played, to the queue's end
    };
    const Case cases[] = {
        {"next", [&] { engine->next(); }, {b, c}},
        {"jump to c", [&] { engine->jump_to(2); }, {c}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tracks.clear();
        const qint64 b_counted = play_count(ids[1]) + skip_count(ids[1]);
        engine->play_queue(entries(ids));
        ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
        // a decodes whole within moments, which starts decoding b ahead.
        QTest::qWait(100);
        k.move();
        ASSERT_TRUE(wait_for_queue_end());
        // The device is kept running on silence while the chosen track prebuffers.
        const std::vector<float> output = without_silent_runs(captured());

        const std::vector<float> first = decode_reference(a);
        const size_t prefix = size_t(
            std::mismatch(output.begin(), output.end(), first.begin()).first - output.begin());
        ASSERT_GT(prefix, 0u);
        ASSERT_LT(prefix, first.size()); // the move came before the end of a
        std::vector<float> rest;
        for (const QString& path : k.heard) {
            const std::vector<float> part = decode_reference(path);
            rest.insert(rest.end(), part.begin(), part.end());
        }
        ASSERT_EQ(output.size() - prefix, rest.size());
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), output.begin() + prefix));
        if (!k.heard.contains(b)) {
            // b was decoded ahead but never played: it counts as neither.
            QTest::qWait(100);
            EXPECT_EQ(play_count(ids[1]) + skip_count(ids[1]), b_counted);
        }
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GaplessTest, PauseDropsTheLookAheadAndResumingPlansItAgain)
{
    const auto [a, b] = cut(QStringLiteral("a.flac"), QStringLiteral("b.flac"), RATE, 1.5);
    const qint64 a_id = add_track(a);
    const qint64 b_id = add_track(b);
    engine->play_queue(entries({a_id, b_id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    QTest::qWait(100);
    engine->pause();
    QTest::qWait(100);
    engine->play();
    ASSERT_TRUE(wait_for_queue_end());
    const std::vector<float> output = without_silent_runs(captured());
    std::vector<float> expected = decode_reference(a);
    const std::vector<float> second = decode_reference(b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(output, expected);
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[1]->id, b_id);
    EXPECT_TRUE(wait_until([&] { return play_count(a_id) == 1 && play_count(b_id) == 1; }));
}

TEST_F(GaplessTest, AnEntryThatCannotBeOpenedAheadFailsTheOrdinaryWay)
{
    const QString a = noise(QStringLiteral("a.flac"), 1.0);
    const QString c = noise(QStringLiteral("c.flac"), 1.0);
    const QList<qint64> ids = {add_track(a), add_track(media.filePath(QStringLiteral("gone.flac"))),
                               add_track(c)};
    engine->play_queue(entries(ids));
    ASSERT_TRUE(wait_for_queue_end());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(),
              QStringLiteral("Could not play gone.flac: No such file or directory"));
    std::vector<float> expected = decode_reference(a);
    const std::vector<float> last = decode_reference(c);
    expected.insert(expected.end(), last.begin(), last.end());
    // c is loaded the ordinary way, over silence while it prebuffers.
    EXPECT_EQ(without_silent_runs(captured()), expected);
    EXPECT_TRUE(wait_until([&] { return play_count(ids[0]) == 1 && play_count(ids[2]) == 1; }));
}

TEST_F(GaplessTest, RepeatOneFollowsItselfWithoutAGap)
{
    const QString a = noise(QStringLiteral("loop.flac"), 0.8);
    const qint64 id = add_track(a);
    engine->set_repeat_mode(RepeatMode::One);
    engine->play_queue(entries({id}));
    ASSERT_TRUE(wait_until([&] { return play_count(id) >= 2; }));
    engine->set_repeat_mode(RepeatMode::Off);
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_EQ(states.count(PlaybackState::Playing), 1);
    const std::vector<float> output = captured();
    const std::vector<float> once = decode_reference(a);
    ASSERT_EQ(output.size() % once.size(), 0u);
    ASSERT_GE(output.size() / once.size(), 3u);
    for (size_t start = 0; start < output.size(); start += once.size())
        EXPECT_TRUE(std::equal(once.begin(), once.end(), output.begin() + start)) << start;
}

} // namespace
