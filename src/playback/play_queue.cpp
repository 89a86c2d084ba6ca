/*
 * Keeps an ordered list of entries plus the position being played, and works out which position
 * comes next or before, in list order or in a shuffled cycle. Shuffled playback rests on two lists
 * of positions: a history with a cursor, which going back and forward again walks through, and a
 * pile of positions still to be drawn in this cycle. All of these hold indices into the entry
 * list, so each edit of that list has to renumber them in the same call. Moving on first looks for
 * a position and only then makes it current, so reaching the end leaves the current entry as it
 * was.
 */
#include "playback/play_queue.h"

#include <QRandomGenerator>
#include <algorithm>
#include <random>

PlayQueue::PlayQueue()
    : _shuffler([](QList<int>& positions) {
        std::shuffle(positions.begin(), positions.end(), *QRandomGenerator::global());
    })
{}

std::optional<QueueEntry> PlayQueue::current() const
{
    // An emptied queue can still hold a position of 0 or more, so the upper bound is what yields
    // nothing here.
    if (_current < 0 || _current >= _entries.size())
        return std::nullopt;
    return _entries[_current];
}

void PlayQueue::set(const QList<QueueEntry>& entries, int start)
{
    _entries = entries;
    _current = (start >= 0 && start < entries.size()) ? start : 0;
    // Must follow the assignment of _current, which seeds the new history.
    _reset_shuffle(true);
}

bool PlayQueue::jump_to(int position)
{
    if (position < 0 || position >= _entries.size())
        return false;
    _current = position;
    if (_shuffle) {
        // Drops whatever lay ahead of the cursor, so the jump target becomes the newest history
        // entry and going back returns to the entry left behind.
        _history.resize(_history_pos + 1);
        _history.append(position);
        _history_pos = int(_history.size()) - 1;
        // Taken out of the pile so that the running cycle does not draw it a second time.
        _remaining.removeOne(position);
    }
    return true;
}

std::optional<PlayQueue::Removal> PlayQueue::remove(int position)
{
    if (position < 0 || position >= _entries.size())
        return std::nullopt;
    QList<int> order;
    order.reserve(_entries.size() - 1);
    for (int i = 0; i < _entries.size(); ++i)
        if (i != position)
            order.append(i);
    return rearrange(order);
}

// `order` lists old positions in their new sequence; those left out are dropped. With four entries
// and order {2, 0, 3}, new_position becomes {1, -1, 0, 2}; if position 1 was current, its
// replacement is old entry 2, now at 0.
std::optional<PlayQueue::Removal> PlayQueue::rearrange(const QList<int>& order)
{
    // new_position[old] is where an entry goes, -1 when it is dropped.
    QList<int> new_position(_entries.size(), -1);
    for (int i = 0; i < order.size(); ++i) {
        const int old = order[i];
        // A position out of range or listed twice rejects the whole order, before any member has
        // changed.
        if (old < 0 || old >= _entries.size() || new_position[old] >= 0)
            return std::nullopt;
        new_position[old] = i;
    }
    const bool had_current = _current >= 0 && _current < _entries.size();
    QList<QueueEntry> kept;
    kept.reserve(order.size());
    for (const int old : order)
        kept.append(_entries[old]);
    _entries = kept;
    if (!had_current)
        return Removal::NotCurrent;

    // _current is still an old position here, which is why it can index new_position.
    if (new_position[_current] >= 0) {
        _current = new_position[_current];
        _remap_shuffle(new_position, std::nullopt);
        return Removal::NotCurrent;
    }
    if (_entries.isEmpty()) {
        _reset_shuffle(false);
        return Removal::LastEntryRemoved;
    }
    _current = _replacement_for(_current, new_position);
    _remap_shuffle(new_position, _current);
    return Removal::CurrentReplaced;
}

// Entries at or behind the insertion point move up by the number inserted. Two entries put at row
// 1 while position 2 is current make it 4, so the same entry stays current.
void PlayQueue::insert(const QList<QueueEntry>& entries, int row)
{
    if (entries.isEmpty())
        return;
    if (_entries.isEmpty()) {
        set(entries, 0);
        return;
    }
    const int count = int(entries.size());
    const int at = row == AFTER_CURRENT ? std::clamp(_current + 1, 0, int(_entries.size()))
                                        : std::clamp(row, 0, int(_entries.size()));
    const auto shifted = [at, count](int position) {
        return position >= at ? position + count : position;
    };
    if (_current >= 0)
        _current = shifted(_current);
    for (int& position : _history)
        position = shifted(position);
    for (int& position : _remaining)
        position = shifted(position);
    for (int i = 0; i < count; ++i)
        _entries.insert(at + i, entries[i]);
    if (!_shuffle)
        return;
    if (row == AFTER_CURRENT) {
        // Walking forward through the history plays them before any new draw.
        for (int i = 0; i < count; ++i)
            _history.insert(_history_pos + 1 + i, at + i);
    } else if (_cycle_started) {
        // Before a cycle has started there is nothing to add, since _start_cycle collects every
        // position itself.
        for (int i = 0; i < count; ++i)
            _remaining.append(at + i);
        // Mixes the whole pile again, as the new positions would otherwise all come last.
        _shuffler(_remaining);
    }
}

// Prefers the nearest kept entry after the dropped one, then the nearest before it. The final 0 is
// not reached from rearrange, which handles an emptied queue first.
int PlayQueue::_replacement_for(int dropped, const QList<int>& new_position)
{
    for (int old = dropped + 1; old < new_position.size(); ++old)
        if (new_position[old] >= 0)
            return new_position[old];
    for (int old = dropped - 1; old >= 0; --old)
        if (new_position[old] >= 0)
            return new_position[old];
    return 0;
}

// Translates history and pile to the new numbering, leaving out dropped entries. With new_position
// {1, -1, 0, 2}, replacement 0, history {3, 1, 0} and the cursor at 1, the history becomes {2, 0,
// 1} and the cursor stays at 1.
void PlayQueue::_remap_shuffle(const QList<int>& new_position, std::optional<int> replacement)
{
    QList<int> history;
    int history_pos = -1;
    for (int i = 0; i < _history.size(); ++i) {
        int mapped = new_position.value(_history[i], -1);
        if (i == _history_pos && mapped < 0 && replacement)
            mapped = *replacement; // the entry now current takes the dropped one's place
        if (mapped < 0)
            continue;
        history.append(mapped);
        // The cursor ends on the last surviving entry at or before its old place, however many
        // ahead of it were dropped.
        if (i <= _history_pos)
            history_pos = int(history.size()) - 1;
    }
    _history = history;
    _history_pos = history_pos;
    QList<int> remaining;
    for (const int position : std::as_const(_remaining)) {
        const int mapped = new_position.value(position, -1);
        // The replacement is now playing, so it leaves the pile; without a replacement the
        // comparison with an empty optional filters nothing.
        if (mapped >= 0 && mapped != replacement)
            remaining.append(mapped);
    }
    _remaining = remaining;
}

void PlayQueue::set_shuffle(bool on)
{
    _shuffle = on;
    _reset_shuffle(true);
}

std::optional<int> PlayQueue::advance(int direction)
{
    const std::optional<int> position = _next_position(direction);
    if (position)
        _current = *position;
    return position;
}

std::optional<int> PlayQueue::_next_position(int direction)
{
    if (_entries.isEmpty())
        return std::nullopt;
    if (_shuffle)
        return _next_shuffled(direction);
    // Going back stops at the first entry and does not wrap, even when repeating all.
    if (direction < 0)
        return std::max(_current - 1, 0);
    if (_current + 1 < _entries.size())
        return _current + 1;
    if (_repeat_mode == RepeatMode::All)
        return 0;
    return std::nullopt;
}

// Moves the history cursor as a side effect, so each call counts as a real step and cannot serve
// as a preview.
std::optional<int> PlayQueue::_next_shuffled(int direction)
{
    if (direction < 0) {
        if (_history_pos > 0)
            return _history[--_history_pos];
        return _current;
    }
    if (_history_pos < _history.size() - 1)
        return _history[++_history_pos];
    // An empty pile means either that no cycle has begun, which starts one in any repeat mode, or
    // that one has run out, which needs RepeatMode::All to go on.
    if (_remaining.isEmpty()) {
        if (_cycle_started && _repeat_mode != RepeatMode::All)
            return std::nullopt;
        _start_cycle();
    }
    // The pile cannot be empty here, because _next_position has already turned away an empty
    // queue.
    const int position = _remaining.takeFirst();
    _history.append(position);
    _history_pos = int(_history.size()) - 1;
    return position;
}

void PlayQueue::_start_cycle()
{
    _remaining.clear();
    for (int i = 0; i < _entries.size(); ++i)
        _remaining.append(i);
    _shuffler(_remaining);
    _cycle_started = true;
    // The first draw of a cycle never repeats the entry that is playing.
    if (_remaining.size() > 1 && !_history.isEmpty() &&
        _remaining.first() == _history[_history_pos])
        std::swap(_remaining.first(), _remaining.last());
}

void PlayQueue::_reset_shuffle(bool seeded)
{
    _history.clear();
    if (seeded && !_entries.isEmpty())
        _history.append(_current);
    // Gives -1 for an empty history, so the next forward step draws from the pile.
    _history_pos = int(_history.size()) - 1;
    _remaining.clear();
    _cycle_started = false;
}
