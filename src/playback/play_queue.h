// The play queue as pure logic: its entries, the current position, repeat, and shuffle with its
// cycle (every entry once, in random order, before any repeats) and its history (previous walks
// back through what was played, next walks forward again before drawing anew). No engine, store
// or device: the engine keeps one under its state lock and asks it where to go.
#pragma once

#include "core/queue_entry.h"
#include "playback/playback_modes.h"

#include <QList>
#include <functional>
#include <optional>

class PlayQueue {
public:
    // Shuffles a cycle's positions; replaceable so that tests can fix the order.
    using Shuffler = std::function<void(QList<int>& positions)>;

    PlayQueue();

    const QList<QueueEntry>& entries() const { return _entries; }
    bool is_empty() const { return _entries.isEmpty(); }
    // The current position: -1 before the first entries were set; it keeps its value when the
    // last entry is removed.
    int current_position() const { return _current; }
    std::optional<QueueEntry> current() const;
    bool is_shuffle() const { return _shuffle; }
    RepeatMode repeat_mode() const { return _repeat_mode; }

    // Replaces the entries; `start` (or the first entry when out of range) becomes current and
    // a new shuffle cycle begins from it.
    void set(const QList<QueueEntry>& entries, int start);
    // Makes `position` current, as a user's choice: in shuffle it joins the history and leaves
    // the cycle. False when out of range.
    bool jump_to(int position);

    // What an edit did to the current entry.
    enum class Removal { NotCurrent, CurrentReplaced, LastEntryRemoved };
    // Removes the entry at `position` (see rearrange). Absent when out of range.
    std::optional<Removal> remove(int position);
    // Keeps the entries at the positions `order` names, in that order, and drops the others.
    // The current entry stays current wherever it moved (by position, so a track queued twice
    // keeps the right occurrence). When it was dropped, the nearest kept entry after it (or
    // else before it) becomes current. Shuffle's history and undrawn cycle follow the entries
    // they name, so what was played and what is still to come survive the edit. Absent when
    // `order` names a position twice or one out of range.
    std::optional<Removal> rearrange(const QList<int>& order);
    // Inserts entries before `row` (clamped to the queue), or right after the current entry for
    // AFTER_CURRENT. In shuffle, entries put after the current one are the next ones played;
    // entries put elsewhere join the cycle being drawn. Into an empty queue the first becomes
    // current.
    static constexpr int AFTER_CURRENT = -1;
    void insert(const QList<QueueEntry>& entries, int row);

    void set_shuffle(bool on);
    void set_repeat_mode(RepeatMode mode) { _repeat_mode = mode; }
    void set_shuffler(Shuffler shuffler) { _shuffler = std::move(shuffler); }

    // Where next (+1) or previous (-1) goes, following shuffle and repeat "all", and makes it
    // current; absent at the end of the queue (or of a shuffle cycle) without repeat "all".
    // Repeat "one" is the engine's to apply, since only a track's natural end repeats it.
    std::optional<int> advance(int direction);

private:
    std::optional<int> _next_position(int direction);
    std::optional<int> _next_shuffled(int direction);
    void _start_cycle();
    // The position an edit makes current when it drops the current entry at `dropped`.
    static int _replacement_for(int dropped, const QList<int>& new_position);
    // Follows an edit in the history and the undrawn cycle; `replacement` took the place of a
    // dropped current entry.
    void _remap_shuffle(const QList<int>& new_position, std::optional<int> replacement);
    void _reset_shuffle(bool seeded);

    QList<QueueEntry> _entries;
    int _current = -1;
    bool _shuffle = false;
    RepeatMode _repeat_mode = RepeatMode::Off;
    QList<int> _history;
    int _history_pos = -1;
    QList<int> _remaining;
    bool _cycle_started = false;
    Shuffler _shuffler;
};
