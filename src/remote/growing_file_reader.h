// The decoder's reader on a remote track that is still arriving: a file on disk that grows while
// it is read, with a known final size. A read waits for bytes that are not there yet, polling the
// file, until they arrive or the transfer completes or is abandoned. Seeks are measured against
// the expected size, not against what is on disk, so a decoder can ask for the length and seek
// relative to the end at once. Near the expected end a seek beyond the bytes on disk does not
// wait, and the read that follows it answers end of file at once: format probing that looks for
// trailing tags or index data then gives up quickly instead of waiting for the whole download.
// A seek far beyond what has arrived need not wait for the file to arrive in order: the reader
// asks its transfer to have the bytes sent from that position (FetchHook), and the received
// ranges tell it when they are there.
// One reader belongs to one thread (the decoder's); each has its own handle and position.
#pragma once

#include "core/byte_reader.h"
#include "remote/one_shot_event.h"

#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// What of a file is on disk: the byte ranges written so far, and the stream now arriving (where
// it writes next; absent when none is arriving). Written by the receiving thread, read by readers.
class ReceivedRanges {
public:
    // Marks [start, end) as written and flushed.
    void add(qint64 start, qint64 end);
    // The end of the written range that holds `position`, or `position` when none does.
    qint64 end_of_range_at(qint64 position) const;
    bool covers(qint64 start, qint64 end) const;

    void begin_stream(qint64 offset);
    void advance_stream(qint64 next_write);
    void end_stream();
    std::optional<qint64> stream_position() const;
    // Whether the last stream that ended began at or before `position` and ended short of it:
    // the sender has no bytes there (its file is shorter than it said), so none will come.
    bool ended_before(qint64 position) const;

private:
    mutable std::mutex _mutex;
    // Start -> end of disjoint, non-adjacent written ranges.
    std::map<qint64, qint64> _ranges;
    std::optional<qint64> _stream_start;
    std::optional<qint64> _stream_position;
    std::optional<std::pair<qint64, qint64>> _ended_stream;
};

// A reader's way to ask for the bytes from a position, handed to it by its transfer. Callable
// from any thread; once disconnected (the transfer discarded, its receiver gone) it does nothing.
class FetchHook {
public:
    using Request = std::function<void(qint64 offset)>;

    explicit FetchHook(Request request)
        : _request(std::move(request))
    {}
    void request(qint64 offset) const;
    void disconnect();

private:
    mutable std::mutex _mutex;
    Request _request;
};

class GrowingFileReader : public ByteReader {
public:
    // How long a waiting read or seek sleeps between looks at the file.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{50};
    // Bytes before the expected end inside which a seek does not wait for the bytes on disk.
    static constexpr qint64 TAIL_PROBE_ZONE = 8192;
    // A position this close ahead of the arriving stream is waited for: the stream brings it in
    // a fraction of a second. Anything else missing is asked for.
    static constexpr qint64 STREAM_AHEAD_BYTES = 512 * 1024;
    // A request that brought nothing yet is made again after this long.
    static constexpr std::chrono::milliseconds FETCH_RETRY_INTERVAL{3000};

    // Opens its own handle on `path`; throws ByteReaderError when that fails. `done` is set when
    // the whole file has arrived, `abandoned` when no more bytes will come. Without `ranges` the
    // file is taken to grow from its start, with what is on disk as the bytes arrived; without
    // `fetch` a missing byte is only waited for.
    GrowingFileReader(const QString& path, qint64 expected_size,
                      std::shared_ptr<const OneShotEvent> done,
                      std::shared_ptr<const OneShotEvent> abandoned,
                      std::shared_ptr<const ReceivedRanges> ranges = nullptr,
                      std::shared_ptr<const FetchHook> fetch = nullptr);

    qint64 read(char* buffer, qint64 max_bytes) override;
    // Throws ByteReaderError for a target before the start of the file.
    qint64 seek(qint64 offset, Origin origin) override;
    qint64 tell() const override { return _position; }
    void close() override;

private:
    bool _transfer_ended() const;
    qint64 _size_on_disk() const;
    // Bytes readable at `position` without waiting.
    qint64 _available_at(qint64 position) const;
    // Whether a seek to `target` may return without waiting for bytes.
    bool _reached(qint64 target) const;
    qint64 _read_at_position(char* buffer, qint64 max_bytes);
    // Whether no byte at `position` will come (a sender's file shorter than it said).
    bool _unreachable(qint64 position) const;
    // Asks for the bytes from `position` unless the arriving stream brings them soon.
    void _fetch_if_far(qint64 position);
    void _wait_for_more() const;
    void _require_open(const char* operation) const;

    QFile _file;
    const qint64 _expected_size;
    const std::shared_ptr<const OneShotEvent> _done;
    const std::shared_ptr<const OneShotEvent> _abandoned;
    const std::shared_ptr<const ReceivedRanges> _ranges;
    const std::shared_ptr<const FetchHook> _fetch;
    qint64 _position = 0;
    // The position last asked for, and when.
    std::optional<qint64> _fetched_at;
    std::chrono::steady_clock::time_point _fetched_when;
    // Set by a seek near the expected end beyond the bytes on disk; the next read then answers
    // end of file instead of waiting.
    bool _tail_probe = false;
};
