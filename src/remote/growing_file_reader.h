// The decoder's reader on a remote track that is still arriving: a file on disk that grows while
// it is read, with a known final size. A read waits for bytes that are not there yet, polling the
// file, until they arrive or the transfer completes or is abandoned. Seeks are measured against
// the expected size, not against what is on disk, so a decoder can ask for the length and seek
// relative to the end at once. Near the expected end a seek beyond the bytes on disk does not
// wait, and the read that follows it answers end of file at once: format probing that looks for
// trailing tags or index data then gives up quickly instead of waiting for the whole download.
// One reader belongs to one thread (the decoder's); each has its own handle and position.
#pragma once

#include "core/byte_reader.h"
#include "remote/one_shot_event.h"

#include <QFile>
#include <QString>
#include <chrono>
#include <memory>

class GrowingFileReader : public ByteReader {
public:
    // How long a waiting read or seek sleeps between looks at the file.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{50};
    // Bytes before the expected end inside which a seek does not wait for the bytes on disk.
    static constexpr qint64 TAIL_PROBE_ZONE = 8192;

    // Opens its own handle on `path`; throws ByteReaderError when that fails. `done` is set when
    // the whole file has arrived, `abandoned` when no more bytes will come.
    GrowingFileReader(const QString& path, qint64 expected_size,
                      std::shared_ptr<const OneShotEvent> done,
                      std::shared_ptr<const OneShotEvent> abandoned);

    qint64 read(char* buffer, qint64 max_bytes) override;
    // Throws ByteReaderError for a target before the start of the file.
    qint64 seek(qint64 offset, Origin origin) override;
    qint64 tell() const override { return _position; }
    void close() override;

private:
    bool _transfer_ended() const;
    qint64 _size_on_disk() const;
    qint64 _read_at_position(char* buffer, qint64 max_bytes);
    void _wait_for_more() const;
    void _require_open(const char* operation) const;

    QFile _file;
    const qint64 _expected_size;
    const std::shared_ptr<const OneShotEvent> _done;
    const std::shared_ptr<const OneShotEvent> _abandoned;
    qint64 _position = 0;
    // Set by a seek near the expected end beyond the bytes on disk; the next read then answers
    // end of file instead of waiting.
    bool _tail_probe = false;
};
