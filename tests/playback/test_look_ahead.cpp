// The LookAhead: which entry a natural advance decodes ahead under each repeat mode and shuffle,
// and what becomes of its frames on the output pump when it ends, yields nothing, or is dropped.
#include "playback/look_ahead.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

constexpr int RATE = 44100;

QList<QueueEntry> locals(const QList<qint64>& ids)
{
    QList<QueueEntry> entries;
    for (const qint64 id : ids)
        entries.append(QueueEntry(id));
    return entries;
}

AudioBlockPtr silent_block(qint64 frames)
{
    auto block = std::make_shared<AudioBlock>();
    block->samples.assign(size_t(frames) * CHANNELS, 0.0f);
    return block;
}

} // namespace

TEST(LookAhead, PlansWhatANaturalAdvancePlaysWithoutMovingTheQueue)
{
    struct Case {
        const char* name;
        QList<QueueEntry> entries;
        int current;
        RepeatMode repeat;
        std::optional<QueueEntry> next;
    };
    const QueueEntry remote(RemoteTrackKey{QStringLiteral("peer"), 5});
    const Case cases[] = {
        {"middle", locals({1, 2, 3}), 1, RepeatMode::Off, QueueEntry(3)},
        {"last, repeat off", locals({1, 2, 3}), 2, RepeatMode::Off, std::nullopt},
        {"last, repeat all", locals({1, 2, 3}), 2, RepeatMode::All, QueueEntry(1)},
        {"repeat one", locals({1, 2, 3}), 1, RepeatMode::One, QueueEntry(2)},
        {"remote next", {QueueEntry(1), remote}, 0, RepeatMode::Off, std::nullopt},
        {"empty", {}, 0, RepeatMode::All, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayQueue queue;
        queue.set(c.entries, c.current);
        queue.set_repeat_mode(c.repeat);
        const auto plan = LookAhead::plan(queue);
        ASSERT_EQ(plan.has_value(), c.next.has_value());
        EXPECT_EQ(queue.current_position(), c.entries.isEmpty() ? 0 : c.current);
        if (!plan)
            continue;
        EXPECT_EQ(plan->first, *c.next);
        EXPECT_EQ(plan->second.current(), c.next);
    }

    // Under shuffle the planned queue holds the draw, so the track heard is the one the queue
    // then names, and the queue playing now is untouched.
    PlayQueue shuffled;
    shuffled.set(locals({1, 2, 3, 4, 5}), 0);
    shuffled.set_shuffle(true);
    const auto plan = LookAhead::plan(shuffled);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->second.current(), plan->first);
    EXPECT_NE(plan->first, QueueEntry(1));
    EXPECT_EQ(shuffled.current(), QueueEntry(1));
}

TEST(LookAhead, ItsFramesFollowTheLoadAndGoWithItWhenItIsDropped)
{
    BiquadEQ eq(CHANNELS, RATE);
    SpectrumAnalyzer spectrum(RATE, RATE);
    OutputPump pump(
        {.sample_rate = RATE},
        [](const QString&) -> std::unique_ptr<audio_output::Stream> {
            throw AudioOutputError("no device in this test");
        },
        [] { return qint64(0); }, eq, spectrum);
    pump.start_load();
    pump.add_block(silent_block(1000));
    pump.set_source_finished(true);

    TrackDetails next;
    next.id = 2;
    struct Case {
        const char* name;
        qint64 ahead_frames; // decoded of the next track before its decoder ended
        bool abandon;        // dropped rather than ended
        bool kept;
    };
    for (const Case c :
         {Case{"ended with audio", 500, false, true}, Case{"ended with none", 0, false, false},
          Case{"dropped", 500, true, false}}) {
        SCOPED_TRACE(c.name);
        LookAhead ahead;
        const quint64 serial = ahead.begin(next, PlayQueue(), pump);
        EXPECT_TRUE(ahead.is_pending(serial));
        EXPECT_EQ(ahead.next().first_frame, 1000);
        EXPECT_FALSE(pump.source_finished()); // the load goes on into the next track
        if (c.ahead_frames > 0)
            pump.add_block(silent_block(c.ahead_frames));
        EXPECT_TRUE(ahead.covers(1000));
        EXPECT_FALSE(ahead.covers(999));
        if (c.abandon)
            ahead.abandon(pump);
        else
            ahead.ended(pump);
        EXPECT_TRUE(pump.source_finished());
        EXPECT_EQ(ahead.pending(), c.kept);
        EXPECT_EQ(pump.decoded_frames(), c.kept ? 1000 + c.ahead_frames : 1000);
        if (c.kept) {
            EXPECT_TRUE(ahead.next().finished);
            const LookAhead::Next taken = ahead.take();
            EXPECT_EQ(taken.details.id, 2);
            EXPECT_FALSE(ahead.pending());
            pump.truncate(1000); // back to the current track alone, for the next case
        }
    }
}
