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
    if (_current < 0 || _current >= _entries.size())
        return std::nullopt;
    return _entries[_current];
}

void PlayQueue::set(const QList<QueueEntry>& entries, int start)
{
    _entries = entries;
    _current = (start >= 0 && start < entries.size()) ? start : 0;
    _reset_shuffle(true);
}

bool PlayQueue::jump_to(int position)
{
    if (position < 0 || position >= _entries.size())
        return false;
    _current = position;
    if (_shuffle) {
        _history.resize(_history_pos + 1);
        _history.append(position);
        _history_pos = int(_history.size()) - 1;
        _remaining.removeOne(position);
    }
    return true;
}

std::optional<PlayQueue::Removal> PlayQueue::remove(int position)
{
    if (position < 0 || position >= _entries.size())
        return std::nullopt;
    const std::optional<QueueEntry> playing = current();
    const bool removing_current = position == _current;
    _entries.removeAt(position);
    if (removing_current && !_entries.isEmpty()) {
        _current = std::min(position, int(_entries.size()) - 1);
        _reset_shuffle(true);
        return Removal::CurrentReplaced;
    }
    if (removing_current) {
        _reset_shuffle(false);
        return Removal::LastEntryRemoved;
    }
    if (playing && _entries.contains(*playing))
        _current = int(_entries.indexOf(*playing));
    _reset_shuffle(false);
    return Removal::NotCurrent;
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
    if (direction < 0)
        return std::max(_current - 1, 0);
    if (_current + 1 < _entries.size())
        return _current + 1;
    if (_repeat_mode == RepeatMode::All)
        return 0;
    return std::nullopt;
}

std::optional<int> PlayQueue::_next_shuffled(int direction)
{
    if (direction < 0) {
        if (_history_pos > 0)
            return _history[--_history_pos];
        return _current;
    }
    if (_history_pos < _history.size() - 1)
        return _history[++_history_pos];
    if (_remaining.isEmpty()) {
        if (_cycle_started && _repeat_mode != RepeatMode::All)
            return std::nullopt;
        _start_cycle();
    }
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
    _history_pos = int(_history.size()) - 1;
    _remaining.clear();
    _cycle_started = false;
}
