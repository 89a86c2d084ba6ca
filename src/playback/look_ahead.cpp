#include "playback/look_ahead.h"

std::optional<std::pair<QueueEntry, PlayQueue>> LookAhead::plan(PlayQueue queue)
{
    if (queue.is_empty())
        return std::nullopt;
    // The same choice a natural advance makes, made on a copy so that nothing moves until the
    // track is heard.
    const std::optional<int> position = queue.repeat_mode() == RepeatMode::One
                                            ? std::optional<int>(queue.current_position())
                                            : queue.advance(+1);
    if (!position || *position < 0 || *position >= queue.entries().size())
        return std::nullopt;
    const QueueEntry entry = queue.entries()[*position];
    // A remote entry must be fetched first: it takes the ordinary way.
    if (entry.is_remote())
        return std::nullopt;
    return std::pair{entry, std::move(queue)};
}

quint64 LookAhead::begin(const TrackDetails& details, PlayQueue queue_after, OutputPump& pump)
{
    _next.emplace();
    _next->serial = ++_serial;
    _next->details = details;
    _next->queue_after = std::move(queue_after);
    _next->first_frame = pump.decoded_frames();
    pump.set_source_finished(false);
    pump.set_boundary(_next->first_frame);
    return _next->serial;
}

void LookAhead::ended(OutputPump& pump)
{
    if (pump.decoded_frames() == _next->first_frame) {
        abandon(pump);
        return;
    }
    _next->finished = true;
    pump.set_source_finished(true);
}

void LookAhead::abandon(OutputPump& pump)
{
    if (!_next)
        return;
    stop_worker();
    // The current track's last block ends exactly where the look-ahead's frames begin.
    pump.truncate(_next->first_frame);
    pump.set_boundary(std::nullopt);
    pump.set_source_finished(true);
    _next.reset();
}

LookAhead::Next LookAhead::take()
{
    Next next = std::move(*_next);
    _next.reset();
    return next;
}

void LookAhead::stop_worker()
{
    if (_next && _next->worker)
        _next->worker->request_stop();
}
