// The play queue without an engine: linear order with and without repeat, the shuffle cycle and
// its history, a user's jump, removals around the current entry, and the edits of the queue panel
// (moves, removals, insertions) with the current entry and shuffle's state following them.
#include "playback/play_queue.h"

#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

QList<QueueEntry> entries(int count)
{
    QList<QueueEntry> list;
    for (int id = 1; id <= count; ++id)
        list.append(QueueEntry(id));
    return list;
}

// A shuffler that reverses: predictable, and different from the linear order.
void reverse(QList<int>& positions)
{
    std::reverse(positions.begin(), positions.end());
}

// The positions `steps` calls of advance(direction) give, stopping at the first absent one.
QList<int> walk(PlayQueue& queue, int direction, int steps)
{
    QList<int> visited;
    for (int i = 0; i < steps; ++i) {
        const std::optional<int> position = queue.advance(direction);
        if (!position)
            break;
        visited.append(*position);
    }
    return visited;
}

TEST(PlayQueue, LinearOrderEndsOrWrapsAsRepeatSays)
{
    PlayQueue queue;
    EXPECT_EQ(queue.current_position(), -1);
    EXPECT_FALSE(queue.current());
    queue.set(entries(3), 1);
    EXPECT_EQ(queue.current(), QueueEntry(2));
    EXPECT_EQ(walk(queue, +1, 5), QList<int>{2});
    EXPECT_EQ(queue.current_position(), 2) << "the end leaves the last entry current";
    queue.set_repeat_mode(RepeatMode::All);
    EXPECT_EQ(walk(queue, +1, 4), (QList<int>{0, 1, 2, 0}));
    EXPECT_EQ(walk(queue, -1, 2), (QList<int>{0, 0})) << "previous stops at the first entry";
    queue.set(entries(2), 7);
    EXPECT_EQ(queue.current_position(), 0) << "a start out of range is the first entry";
}

TEST(PlayQueue, ShuffleDrawsEveryEntryOncePerCycleAndNeverTheCurrentOneFirst)
{
    PlayQueue queue;
    queue.set_shuffler(reverse);
    queue.set(entries(4), 3);
    queue.set_shuffle(true);
    // The reversed cycle would start with position 3, the one playing: it goes last instead.
    EXPECT_EQ(walk(queue, +1, 10), (QList<int>{0, 2, 1, 3}));
    queue.set_repeat_mode(RepeatMode::All);
    const QList<int> second = walk(queue, +1, 4);
    EXPECT_EQ(second.size(), 4);
    EXPECT_NE(second.first(), 3);
    EXPECT_EQ(QSet<int>(second.begin(), second.end()), (QSet<int>{0, 1, 2, 3}));
}

TEST(PlayQueue, ShuffleHistoryWalksBackAndForwardBeforeDrawingAgain)
{
    PlayQueue queue;
    queue.set_shuffler(reverse);
    queue.set(entries(4), 0);
    queue.set_shuffle(true);
    EXPECT_EQ(walk(queue, +1, 2), (QList<int>{3, 2}));
    EXPECT_EQ(walk(queue, -1, 3), (QList<int>{3, 0, 0}));
    EXPECT_EQ(walk(queue, +1, 3), (QList<int>{3, 2, 1})) << "history first, then the cycle";

    // A user's jump inside a cycle joins the history and is not drawn again.
    queue.set(entries(4), 0);
    EXPECT_EQ(walk(queue, +1, 1), QList<int>{3});
    ASSERT_TRUE(queue.jump_to(1));
    EXPECT_FALSE(queue.jump_to(4));
    EXPECT_EQ(walk(queue, +1, 5), (QList<int>{2, 0}));
    EXPECT_EQ(walk(queue, -1, 2), (QList<int>{2, 1}));
}

TEST(PlayQueue, RemovalsKeepTheCurrentEntryOrNameItsSuccessor)
{
    PlayQueue queue;
    queue.set(entries(4), 2); // current: entry 3
    EXPECT_EQ(queue.remove(0), PlayQueue::Removal::NotCurrent);
    EXPECT_EQ(queue.current(), QueueEntry(3));
    EXPECT_EQ(queue.remove(1), PlayQueue::Removal::CurrentReplaced);
    EXPECT_EQ(queue.current(), QueueEntry(4)) << "the entry that took its place";
    EXPECT_EQ(queue.remove(1), PlayQueue::Removal::CurrentReplaced);
    EXPECT_EQ(queue.current(), QueueEntry(2)) << "the one before, at the end";
    EXPECT_EQ(queue.remove(5), std::nullopt);
    EXPECT_EQ(queue.remove(0), PlayQueue::Removal::LastEntryRemoved);
    EXPECT_TRUE(queue.is_empty());
    EXPECT_FALSE(queue.current());
    EXPECT_EQ(queue.advance(+1), std::nullopt);
}

// The entries `steps` calls of advance(direction) reach, stopping at the first absent one.
QList<QueueEntry> walk_entries(PlayQueue& queue, int direction, int steps)
{
    QList<QueueEntry> visited;
    for (const int position : walk(queue, direction, steps))
        visited.append(queue.entries()[position]);
    return visited;
}

TEST(PlayQueue, RearrangingKeepsTheCurrentOccurrenceAndRefusesBadOrders)
{
    PlayQueue queue;
    // Entry 2 is queued twice; the second occurrence (position 3) is current.
    queue.set({QueueEntry(1), QueueEntry(2), QueueEntry(3), QueueEntry(2)}, 3);
    EXPECT_EQ(queue.rearrange({3, 1, 0, 2}), PlayQueue::Removal::NotCurrent);
    EXPECT_EQ(queue.current_position(), 0) << "the occurrence that was current, not the first";
    EXPECT_EQ(queue.entries(),
              (QList<QueueEntry>{QueueEntry(2), QueueEntry(2), QueueEntry(1), QueueEntry(3)}));

    const QList<QueueEntry> before = queue.entries();
    for (const QList<int>& bad : {QList<int>{0, 0, 1}, QList<int>{0, 4}, QList<int>{-1}}) {
        EXPECT_EQ(queue.rearrange(bad), std::nullopt);
        EXPECT_EQ(queue.entries(), before);
        EXPECT_EQ(queue.current_position(), 0);
    }
}

TEST(PlayQueue, DroppingTheCurrentEntryMakesTheNearestFollowingOneCurrent)
{
    struct Case {
        QList<int> order;
        PlayQueue::Removal removal;
        std::optional<QueueEntry> current;
    };
    const QList<Case> cases = {
        {{0, 4}, PlayQueue::Removal::CurrentReplaced, QueueEntry(5)}, // 2, 3, 4 dropped
        {{0, 1}, PlayQueue::Removal::CurrentReplaced, QueueEntry(2)}, // nothing after: before
        {{4, 0}, PlayQueue::Removal::CurrentReplaced, QueueEntry(5)}, // moved and dropped
        {{}, PlayQueue::Removal::LastEntryRemoved, std::nullopt},
    };
    for (const Case& c : cases) {
        PlayQueue queue;
        queue.set(entries(5), 2); // current: entry 3
        EXPECT_EQ(queue.rearrange(c.order), c.removal);
        EXPECT_EQ(queue.current(), c.current);
    }
}

TEST(PlayQueue, ShuffleHistoryAndCycleSurviveMovesAndRemovals)
{
    // Two queues walked alike; one is rearranged after two draws. Both must then play the same
    // entries, backwards and forwards, the dropped one left out.
    const auto start = [](PlayQueue& queue) {
        queue.set_shuffler(reverse);
        queue.set(entries(6), 0);
        queue.set_shuffle(true);
        walk(queue, +1, 2); // plays entries 6 and 5
    };
    PlayQueue plain;
    PlayQueue edited;
    start(plain);
    start(edited);
    ASSERT_EQ(edited.current(), QueueEntry(5));

    // Move a block (entries 5 and 6, the current one among them) to the front and drop entry 3.
    ASSERT_EQ(edited.rearrange({4, 5, 0, 1, 3}), PlayQueue::Removal::NotCurrent);
    EXPECT_TRUE(edited.is_shuffle());
    EXPECT_EQ(edited.current(), QueueEntry(5));

    EXPECT_EQ(walk_entries(edited, -1, 2), walk_entries(plain, -1, 2));
    QList<QueueEntry> expected = walk_entries(plain, +1, 10);
    expected.removeAll(QueueEntry(3));
    EXPECT_EQ(walk_entries(edited, +1, 10), expected);
}

TEST(PlayQueue, RemovingTheCurrentEntryUnderShuffleKeepsTheRestOfTheCycle)
{
    PlayQueue queue;
    queue.set_shuffler(reverse);
    queue.set(entries(5), 0);
    queue.set_shuffle(true);
    EXPECT_EQ(walk_entries(queue, +1, 1), QList<QueueEntry>{QueueEntry(5)});
    // The current entry (5, the last) goes; entry 4 takes its place and is not drawn again.
    EXPECT_EQ(queue.remove(4), PlayQueue::Removal::CurrentReplaced);
    EXPECT_EQ(queue.current(), QueueEntry(4));
    EXPECT_EQ(walk_entries(queue, +1, 10),
              (QList<QueueEntry>{QueueEntry(3), QueueEntry(2), QueueEntry(1)}));
    EXPECT_EQ(walk_entries(queue, -1, 4),
              (QList<QueueEntry>{QueueEntry(2), QueueEntry(3), QueueEntry(4), QueueEntry(1)}));
}

TEST(PlayQueue, InsertingAfterTheCurrentEntryPlaysItNextWithOrWithoutShuffle)
{
    for (const bool shuffle : {false, true}) {
        SCOPED_TRACE(shuffle);
        PlayQueue queue;
        queue.set_shuffler(reverse);
        queue.set(entries(4), 1); // current: entry 2
        queue.set_shuffle(shuffle);
        queue.insert({QueueEntry(10), QueueEntry(11)}, PlayQueue::AFTER_CURRENT);
        EXPECT_EQ(queue.entries().mid(2, 2), (QList<QueueEntry>{QueueEntry(10), QueueEntry(11)}));
        EXPECT_EQ(queue.current(), QueueEntry(2));
        EXPECT_EQ(walk_entries(queue, +1, 2), (QList<QueueEntry>{QueueEntry(10), QueueEntry(11)}));
        EXPECT_EQ(queue.is_shuffle(), shuffle);
    }
}

TEST(PlayQueue, InsertingElsewhereKeepsTheCurrentEntryAndJoinsAStartedCycle)
{
    PlayQueue queue;
    queue.set(entries(3), 2); // current: entry 3
    queue.insert({QueueEntry(10)}, 0);
    EXPECT_EQ(queue.current(), QueueEntry(3));
    EXPECT_EQ(queue.current_position(), 3);
    queue.insert({QueueEntry(11)}, 99); // clamped to the end
    EXPECT_EQ(queue.entries().last(), QueueEntry(11));

    // Under shuffle, in the middle of a cycle: the cycle still draws every entry once, the new
    // one included.
    PlayQueue shuffled;
    shuffled.set(entries(4), 0);
    shuffled.set_shuffle(true);
    const QList<QueueEntry> first = walk_entries(shuffled, +1, 1);
    shuffled.insert({QueueEntry(10)}, 1);
    const QList<QueueEntry> rest = walk_entries(shuffled, +1, 10);
    QList<QueueEntry> played = first + rest;
    std::sort(played.begin(), played.end(),
              [](const QueueEntry& a, const QueueEntry& b) { return a.local_id() < b.local_id(); });
    EXPECT_EQ(played, (QList<QueueEntry>{QueueEntry(1), QueueEntry(2), QueueEntry(3), QueueEntry(4),
                                         QueueEntry(10)}));

    PlayQueue empty;
    empty.insert({QueueEntry(7), QueueEntry(8)}, PlayQueue::AFTER_CURRENT);
    EXPECT_EQ(empty.current(), QueueEntry(7));
}

} // namespace
