/*
 * Computes new queue orders as lists of old positions: element i of a result names the entry that
 * goes to place i. Nothing here touches the queue itself. Sorting and moving name every position
 * once, while dropping gives a shorter list, so each result meets what PlayQueue::rearrange
 * demands of an order.
 */
#include "playback/queue_order.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace queue_order {

namespace {

constexpr qint64 FIRST_DISC = 1;
constexpr qint64 UNNUMBERED = std::numeric_limits<qint64>::max();

QString text_or_unknown(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? *text : UNKNOWN_TITLE;
}

int compare_texts(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare(const std::optional<TrackDetails>& a, const std::optional<TrackDetails>& b, SortKey key)
{
    // Absent details compare as a track with no tags, so such entries sort among the unknown
    // artists without a case of their own.
    const TrackDetails none;
    const TrackDetails& x = a ? *a : none;
    const TrackDetails& y = b ? *b : none;
    if (const int order = compare_texts(text_or_unknown(x.artist), text_or_unknown(y.artist)))
        return order;
    if (key == SortKey::ArtistTitle)
        return compare_texts(text_or_unknown(x.title), text_or_unknown(y.title));
    if (const int order = compare_texts(text_or_unknown(x.album), text_or_unknown(y.album)))
        return order;
    const qint64 disc_x = x.disc_number.value_or(FIRST_DISC);
    const qint64 disc_y = y.disc_number.value_or(FIRST_DISC);
    // Compared rather than subtracted, since a qint64 difference need not fit the int result.
    if (disc_x != disc_y)
        return disc_x < disc_y ? -1 : 1;
    const qint64 track_x = x.track_number.value_or(UNNUMBERED);
    const qint64 track_y = y.track_number.value_or(UNNUMBERED);
    if (track_x != track_y)
        return track_x < track_y ? -1 : 1;
    return 0;
}

} // namespace

QList<int> sorted_positions(const QList<std::optional<TrackDetails>>& details, SortKey key)
{
    QList<int> positions(details.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(),
                     [&](int a, int b) { return compare(details[a], details[b], key) < 0; });
    return positions;
}

QList<int> moved_positions(int count, const QList<int>& rows, int before_row)
{
    QList<bool> moving(count, false);
    for (const int row : rows)
        if (row >= 0 && row < count)
            moving[row] = true;
    // `before_row` counts in the old queue, with the moving rows still in place. For count 5, rows
    // {3, 1} and before_row 4, `before` is 0, 2, the block is 1, 3 and `after` is 4, giving 0, 2,
    // 1, 3, 4.
    const int target = std::clamp(before_row, 0, count);
    QList<int> before;
    QList<int> block;
    QList<int> after;
    for (int position = 0; position < count; ++position) {
        if (moving[position])
            block.append(position);
        else
            (position < target ? before : after).append(position);
    }
    return before + block + after;
}

QList<int> without_positions(int count, const QList<int>& rows)
{
    // One flag per position makes repeated rows harmless and keeps the result in queue order.
    QList<bool> dropped(count, false);
    for (const int row : rows)
        if (row >= 0 && row < count)
            dropped[row] = true;
    QList<int> kept;
    for (int position = 0; position < count; ++position)
        if (!dropped[position])
            kept.append(position);
    return kept;
}

} // namespace queue_order
