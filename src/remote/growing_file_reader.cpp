/*
 * Lets a decoder read a file while another thread is still writing it. The receiving side records
 * flushed ranges and the arriving stream's position in ReceivedRanges; the reader polls these
 * under their lock, reads what is there, and otherwise asks through FetchHook for a far position
 * and waits. Bytes must be flushed before their range is added or the transfer is marked done,
 * since the reader takes both as proof that the bytes can be read.
 */
#include "remote/growing_file_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>

// ---- Received ranges -------------------------------------------------------------------------

void ReceivedRanges::add(qint64 start, qint64 end)
{
    if (end <= start)
        return;
    std::lock_guard lock(_mutex);
    // Joins every range that overlaps or touches [start, end).
    auto it = _ranges.upper_bound(start);
    // Steps back to a range that starts at or before the new one and reaches it. With [0, 10) and
    // [20, 30) stored, adding [10, 20) steps back to the first, and the loop then absorbs both
    // into [0, 30).
    if (it != _ranges.begin() && std::prev(it)->second >= start)
        --it;
    while (it != _ranges.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = _ranges.erase(it);
    }
    _ranges.emplace(start, end);
}

qint64 ReceivedRanges::end_of_range_at(qint64 position) const
{
    std::lock_guard lock(_mutex);
    // Finds the last range starting at or before the position. Ends are exclusive: with [0, 100)
    // stored, position 99 gives 100, and position 100 gives itself, meaning no byte there.
    auto it = _ranges.upper_bound(position);
    if (it == _ranges.begin())
        return position;
    --it;
    return it->second > position ? it->second : position;
}

bool ReceivedRanges::covers(qint64 start, qint64 end) const
{
    // Looking at one range is enough because touching ranges are merged on insertion. The mutex is
    // not recursive, so it must not be held here when end_of_range_at takes it.
    return end <= start || end_of_range_at(start) >= end;
}

void ReceivedRanges::begin_stream(qint64 offset)
{
    std::lock_guard lock(_mutex);
    _stream_start = offset;
    _stream_position = offset;
}

void ReceivedRanges::advance_stream(qint64 next_write)
{
    std::lock_guard lock(_mutex);
    _stream_position = next_write;
}

void ReceivedRanges::end_stream()
{
    std::lock_guard lock(_mutex);
    // A call with no stream running keeps the record of the last one that ended.
    if (_stream_start && _stream_position)
        _ended_stream = {*_stream_start, *_stream_position};
    _stream_start.reset();
    _stream_position.reset();
}

std::optional<qint64> ReceivedRanges::stream_position() const
{
    std::lock_guard lock(_mutex);
    return _stream_position;
}

bool ReceivedRanges::ended_before(qint64 position) const
{
    std::lock_guard lock(_mutex);
    // After a stream ran from 1000 to 5000, position 6000 is hopeless, but 500 is not, as that
    // stream never covered it. A running stream makes the answer false, since it may still bring
    // the bytes.
    return !_stream_position && _ended_stream && _ended_stream->first <= position &&
           _ended_stream->second <= position;
}

// ---- Fetch hook ------------------------------------------------------------------------------

void FetchHook::request(qint64 offset) const
{
    std::lock_guard lock(_mutex);
    // The callback runs with the lock held, so disconnect() waits for a running request and none
    // starts after it returns. The callback must therefore not call back into this hook.
    if (_request)
        _request(offset);
}

void FetchHook::disconnect()
{
    std::lock_guard lock(_mutex);
    _request = nullptr;
}

// ---- Reader ----------------------------------------------------------------------------------

GrowingFileReader::GrowingFileReader(const QString& path, qint64 expected_size,
                                     std::shared_ptr<const OneShotEvent> done,
                                     std::shared_ptr<const OneShotEvent> abandoned,
                                     std::shared_ptr<const ReceivedRanges> ranges,
                                     std::shared_ptr<const FetchHook> fetch)
    : _file(path)
    , _expected_size(expected_size)
    , _done(std::move(done))
    , _abandoned(std::move(abandoned))
    , _ranges(std::move(ranges))
    , _fetch(std::move(fetch))
{
    // Unbuffered, so that a read that found the end once looks at the file again next time.
    if (!_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ByteReaderError(_file.errorString().toStdString());
}

qint64 GrowingFileReader::read(char* buffer, qint64 max_bytes)
{
    _require_open("read");
    // The flag serves a single read; the one after it waits as usual.
    const bool tail_probe = std::exchange(_tail_probe, false);
    if (max_bytes <= 0)
        return 0;
    for (;;) {
        // Tested before reading: every byte was flushed before the transfer ended, so a read
        // after that test that finds nothing has really reached the end.
        const bool ended = _transfer_ended();
        const qint64 available = _available_at(_position);
        const qint64 count =
            available > 0 ? _read_at_position(buffer, std::min(max_bytes, available)) : 0;
        if (count > 0) {
            _position += count;
            return count;
        }
        // Tested only after a read found nothing, so bytes already on disk are still delivered
        // once the transfer has ended.
        if (ended || _position >= _expected_size || _unreachable(_position))
            return 0;
        // Comes after the read attempt, so a probe still gets bytes that arrived since the seek.
        if (tail_probe)
            return 0;
        _fetch_if_far(_position);
        _wait_for_more();
    }
}

qint64 GrowingFileReader::seek(qint64 offset, Origin origin)
{
    _require_open("seek");
    qint64 base = 0;
    if (origin == Origin::Current)
        base = _position;
    else if (origin == Origin::End)
        base = _expected_size;
    const qint64 target = base + offset;
    if (target < 0)
        throw ByteReaderError("seek before the start of the file");

    // With an expected size of 1,000,000, targets from 991,808 on are near the tail. In a file of
    // 8192 bytes or less every valid target is, so no seek in it waits.
    const bool near_tail = target >= _expected_size - TAIL_PROBE_ZONE;
    _tail_probe = near_tail && !_reached(target);
    if (!near_tail) {
        // The wait may also end because the bytes will never come; the seek still succeeds, and
        // the next read reports end of file.
        while (!_reached(target) && !_transfer_ended() && !_unreachable(target)) {
            _fetch_if_far(target);
            _wait_for_more();
        }
    }
    _position = target;
    return target;
}

void GrowingFileReader::close()
{
    _file.close();
}

bool GrowingFileReader::_transfer_ended() const
{
    return _done->is_set() || _abandoned->is_set();
}

qint64 GrowingFileReader::_size_on_disk() const
{
    // Asked through this reader's own handle; the position stands in when that fails.
    const qint64 size = _file.size();
    // Using the position as the size makes zero bytes available there, so a failed query looks
    // like nothing new having arrived.
    return size >= 0 ? size : _position;
}

qint64 GrowingFileReader::_available_at(qint64 position) const
{
    // Clamped because a tail seek may have put the position past what is on disk.
    if (!_ranges)
        return std::max<qint64>(0, _size_on_disk() - position);
    return _ranges->end_of_range_at(position) - position;
}

bool GrowingFileReader::_reached(qint64 target) const
{
    if (!_ranges)
        return target <= _size_on_disk();
    // The stream's next write position counts as reached although its byte is missing: the seek
    // returns, and the following read does the waiting.
    return target >= _expected_size || _available_at(target) > 0 ||
           _ranges->stream_position() == target;
}

bool GrowingFileReader::_unreachable(qint64 position) const
{
    return _ranges && _ranges->ended_before(position);
}

void GrowingFileReader::_fetch_if_far(qint64 position)
{
    if (!_fetch || !_ranges)
        return;
    const std::optional<qint64> stream = _ranges->stream_position();
    // With the stream at 1,000,000, positions up to 1,524,287 are waited for. Later ones, and
    // those behind the stream, are requested.
    if (stream && position >= *stream && position < *stream + STREAM_AHEAD_BYTES)
        return; // on its way
    const auto now = std::chrono::steady_clock::now();
    // The waiting loops come here at every 50 ms poll, so this keeps them from repeating the
    // request each time. A different position is asked for at once.
    if (_fetched_at == position && now - _fetched_when < FETCH_RETRY_INTERVAL)
        return;
    _fetched_at = position;
    _fetched_when = now;
    _fetch->request(position);
}

qint64 GrowingFileReader::_read_at_position(char* buffer, qint64 max_bytes)
{
    // seek() changes only _position, so the file handle has to be moved before each read.
    if (!_file.seek(_position))
        throw ByteReaderError(_file.errorString().toStdString());
    const qint64 count = _file.read(buffer, max_bytes);
    if (count < 0)
        throw ByteReaderError(_file.errorString().toStdString());
    return count;
}

void GrowingFileReader::_wait_for_more() const
{
    // Waiting on the abandon event rather than sleeping lets a released transfer wake its
    // readers at once; arrivals and completion are noticed at the next poll.
    _abandoned->wait_for(POLL_INTERVAL);
}

void GrowingFileReader::_require_open(const char* operation) const
{
    if (!_file.isOpen())
        throw ByteReaderError(std::string(operation) + " on a closed reader");
}
