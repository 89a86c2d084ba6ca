// Shared pieces of the listener-transfer tests: a private data folder, file content that tells
// where every byte came from, a reader drained to its end, and a watchdog that turns a call that
// wrongly blocks into a failure instead of a hung test.
#pragma once

#include "remote/remote_transfer.h"
#include "support/qt_printers.h"
#include "support/temp_data_dir.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace transfer_fixture {

using namespace std::chrono_literals;

// How long a writer thread lets a reader wait before it acts, so that the reader is blocked by
// then. Nothing is asserted about this time.
constexpr auto DELIVERY_DELAY = 200ms;
// Far beyond any wait a correct call makes; only a call that wrongly blocks reaches it.
constexpr auto WATCHDOG_LIMIT = 5s;

// Bytes whose values do not repeat with any short period, so a read from the wrong offset shows.
inline QByteArray pattern_bytes(qint64 size, qint64 first = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        const qint64 at = first + i;
        bytes[i] = char((at * 7 + at / 251 + at / 65521) & 0xff);
    }
    return bytes;
}

// Everything the reader gives until its end, read in pieces of `piece` bytes.
inline QByteArray read_all(ByteReader& reader, qint64 piece = 4096)
{
    QByteArray result;
    QByteArray buffer(piece, Qt::Uninitialized);
    while (const qint64 count = reader.read(buffer.data(), piece))
        result.append(buffer.constData(), count);
    return result;
}

inline QByteArray read_some(ByteReader& reader, qint64 max_bytes)
{
    QByteArray buffer(max_bytes, Qt::Uninitialized);
    buffer.truncate(reader.read(buffer.data(), max_bytes));
    return buffer;
}

// Sets `event` (a transfer's error event, which ends every wait of its readers) once the limit
// has passed, unless it is destroyed first. fired() tells whether the guarded call waited.
class Watchdog {
public:
    explicit Watchdog(std::shared_ptr<OneShotEvent> event)
        : _thread([this, event = std::move(event)] {
            if (!_cancel.wait_for(WATCHDOG_LIMIT)) {
                _fired = true;
                event->set();
            }
        })
    {}
    ~Watchdog() { _cancel.set(); }

    bool fired() const { return _fired; }

private:
    OneShotEvent _cancel;
    std::atomic<bool> _fired{false};
    std::jthread _thread; // last, so it starts after and joins before the members it uses
};

class TransferTest : public ::testing::Test {
protected:
    std::unique_ptr<TransferState> start(qint64 expected_size,
                                         const QString& filename = QStringLiteral("track.flac"))
    {
        return std::make_unique<TransferState>(
            IncomingFile{.track_id = 7, .expected_size = expected_size, .filename = filename});
    }

    TempDataDir data;
};

} // namespace transfer_fixture
