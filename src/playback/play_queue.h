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

    enum class Removal { NotCurrent, CurrentReplaced, LastEntryRemoved };
    // Removes the entry at `position`. When it was the current one, the entry that took its
    // place (or the one before, at the end) becomes current; otherwise the current entry stays
    // current wherever it moved. Absent when out of range.
    std::optional<Removal> remove(int position);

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
