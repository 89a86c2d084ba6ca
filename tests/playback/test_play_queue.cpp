// The play queue without an engine: linear order with and without repeat, the shuffle cycle and
// its history, a user's jump, and removals around the current entry.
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

} // namespace
