#include "remote/growing_file_reader.h"

#include <utility>

GrowingFileReader::GrowingFileReader(const QString& path, qint64 expected_size,
                                     std::shared_ptr<const OneShotEvent> done,
                                     std::shared_ptr<const OneShotEvent> abandoned)
    : _file(path)
    , _expected_size(expected_size)
    , _done(std::move(done))
    , _abandoned(std::move(abandoned))
{
    // Unbuffered, so that a read that found the end once looks at the file again next time.
    if (!_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ByteReaderError(_file.errorString().toStdString());
}

qint64 GrowingFileReader::read(char* buffer, qint64 max_bytes)
{
    _require_open("read");
    const bool tail_probe = std::exchange(_tail_probe, false);
    if (max_bytes <= 0)
        return 0;
    for (;;) {
        // Tested before reading: every byte was flushed before the transfer ended, so a read
        // after that test that finds nothing has really reached the end.
        const bool ended = _transfer_ended();
        const qint64 count = _read_at_position(buffer, max_bytes);
        if (count > 0) {
            _position += count;
            return count;
        }
        if (ended || _position >= _expected_size)
            return 0;
        if (tail_probe && _size_on_disk() <= _position)
            return 0;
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

    const bool near_tail = target >= _expected_size - TAIL_PROBE_ZONE;
    _tail_probe = near_tail && target > _size_on_disk();
    if (!near_tail) {
        while (target > _size_on_disk() && !_transfer_ended())
            _wait_for_more();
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
    return size >= 0 ? size : _position;
}

qint64 GrowingFileReader::_read_at_position(char* buffer, qint64 max_bytes)
{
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
