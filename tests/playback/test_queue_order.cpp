// Orders of the play queue worked out as positions: the album order (artist, album, disc, track)
// and the artist and title order of the "Sort" menu, and moving or dropping rows as one block.
#include "playback/queue_order.h"

#include <gtest/gtest.h>

namespace {

using queue_order::SortKey;

std::optional<TrackDetails> track(const char* artist, const char* album, std::optional<int> disc,
                                  std::optional<int> number, const char* title)
{
    TrackDetails details;
    if (artist)
        details.artist = QString::fromUtf8(artist);
    if (album)
        details.album = QString::fromUtf8(album);
    if (disc)
        details.disc_number = *disc;
    if (number)
        details.track_number = *number;
    details.title = QString::fromUtf8(title);
    return details;
}

// A queue as a shuffled run over two albums, with tracks lacking tags and one without details.
const QList<std::optional<TrackDetails>> QUEUE = {
    track("Band", "Second", 1, 2, "B2"),      // 0
    track("band", "First", 2, 1, "A-d2-1"),   // 1 (artist case differs: same artist)
    track("Band", "First", 1, 10, "A10"),     // 2
    track(nullptr, nullptr, {}, {}, "Loose"), // 3: sorts as artist and album "Unknown"
    track("Band", "First", {}, 2, "A2"),      // 4: no disc counts as the first
    std::nullopt,                             // 5: nothing known
    track("Band", "First", 1, {}, "A-none"),  // 6: unnumbered after the numbered ones
    track("Band", "Second", 1, 1, "B1"),      // 7
    track("Älvor", "Ö", 1, 1, "Non-ASCII"),   // 8
};

TEST(QueueOrder, AlbumOrderPlaysEachAlbumByDiscAndTrack)
{
    EXPECT_EQ(queue_order::sorted_positions(QUEUE, SortKey::Album),
              (QList<int>{4, 2, 6, 1, 7, 0, 3, 5, 8}));
}

TEST(QueueOrder, ArtistAndTitleOrderIgnoresAlbums)
{
    EXPECT_EQ(queue_order::sorted_positions(QUEUE, SortKey::ArtistTitle),
              (QList<int>{1, 6, 2, 4, 7, 0, 3, 5, 8}));
}

TEST(QueueOrder, MovingRowsKeepsThemTogetherInQueueOrder)
{
    struct Case {
        QList<int> rows;
        int before_row;
        QList<int> order;
    };
    const QList<Case> cases = {
        {{3}, 0, {3, 0, 1, 2, 4, 5}},        // one row up to the top
        {{0}, 6, {1, 2, 3, 4, 5, 0}},        // one row to the end
        {{4, 1}, 3, {0, 2, 1, 4, 3, 5}},     // a split selection gathers before row 3
        {{1, 2}, 2, {0, 1, 2, 3, 4, 5}},     // dropped onto itself: unchanged
        {{2, 3, 4}, 1, {0, 2, 3, 4, 1, 5}},  // a block up
        {{0, 1}, 99, {2, 3, 4, 5, 0, 1}},    // past the end
        {{5, 7, -1}, 0, {5, 0, 1, 2, 3, 4}}, // rows outside the queue ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(queue_order::moved_positions(6, c.rows, c.before_row), c.order)
            << ::testing::PrintToString(c.rows) << " before " << c.before_row;
}

TEST(QueueOrder, DroppingRowsKeepsTheRestInOrder)
{
    EXPECT_EQ(queue_order::without_positions(5, {3, 0, 3, 9}), (QList<int>{1, 2, 4}));
    EXPECT_EQ(queue_order::without_positions(2, {0, 1}), QList<int>{});
}

} // namespace
