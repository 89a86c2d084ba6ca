// Orders for sorting the play queue, worked out as positions so that the engine can move its
// entries (and with them the current entry and shuffle's history) instead of replacing them.
#pragma once

#include "core/track_details.h"

#include <QList>
#include <optional>

namespace queue_order {

enum class SortKey {
    // Album artist, album, disc, track: albums play in their own order. The store keeps an
    // album under the artist of its tracks, so the track's artist stands for the album artist.
    Album,
    // Artist, then title.
    ArtistTitle,
};

// The positions of `details` (one per queue entry, absent where nothing is known) in sorted
// order; the sort is stable. Texts compare case-insensitively, a missing text counts as
// "Unknown", a missing disc as the first disc and a missing track number after the numbered ones.
QList<int> sorted_positions(const QList<std::optional<TrackDetails>>& details, SortKey key);

// The order that moves the entries at `rows` (any order, duplicates ignored) as one block, in
// their queue order, to just before the entry at `before_row` (the end for `count` or more), for
// a queue of `count` entries. Rows outside the queue are ignored.
QList<int> moved_positions(int count, const QList<int>& rows, int before_row);
// The order that drops the entries at `rows` from a queue of `count` entries.
QList<int> without_positions(int count, const QList<int>& rows);

} // namespace queue_order
