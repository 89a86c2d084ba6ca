// The host's sends on the network thread: the replies to requests, paced by the channel's buffered
// amount, and its side of "play_track": the file's bytes in 16 KiB binary messages after
// "file_start", then "file_end", on the network thread. A send keeps at most about 64 KiB queued
// in the channel, pausing in 10 ms steps rather than handing the stack the whole file, and it
// gives the loop a turn after every chunk so that other peers' sends and messages move on.
//
// Every play request of a peer raises that peer's send generation; a send stops (without
// "file_end") as soon as the generation is no longer its own, and also when its channel closes.
#pragma once

#include "remote/data_channel_protocol.h"
#include "remote/host_handlers.h"
#include "remote/network_thread.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>

class WebRTCSession;

namespace file_sender {

inline constexpr qint64 CHUNK_SIZE = data_channel_protocol::FILE_CHUNK_BYTES;
inline constexpr qint64 MAX_BUFFERED_BYTES = 4 * CHUNK_SIZE;
// Short: loopback and LAN channels drain 64 KiB in well under 10 ms, and a longer wait halves
// the throughput while still keeping no more than that queued.
inline constexpr std::chrono::milliseconds THROTTLE_POLL{2};
// How often a throttled send says so in the diagnostics, in chunks.
inline constexpr qint64 THROTTLE_REPORT_EVERY = 100;
// Replies pause while more than this is queued on the channel, and go on once it has drained to
// webrtc_peer::BUFFERED_AMOUNT_LOW_BYTES: a peer that stops reading holds one reply here, and
// never more than this plus one message in the stack.
inline constexpr qint64 MAX_BUFFERED_REPLY_BYTES = 1048576;

} // namespace file_sender

// The send generation of every peer: raised on the GUI thread, read by running sends on the
// network thread.
class SendGenerations {
public:
    // The new generation of `peer_uuid`'s sends.
    qint64 raise(const QString& peer_uuid);
    // 0 for a peer that never had a send.
    qint64 current(const QString& peer_uuid) const;

private:
    mutable std::mutex _mutex;
    QHash<QString, qint64> _generations;
};

namespace file_sender {

// Network thread. Sends `file` on `session` as the send of generation `generation`. A file that
// cannot be opened after "file_start" has gone out ends the send quietly.
boost::asio::awaitable<void> send_file(NetworkThread& network_thread,
                                       std::shared_ptr<WebRTCSession> session, FileSendRequest file,
                                       std::shared_ptr<const SendGenerations> generations,
                                       qint64 generation);

// Network thread. Sends the texts of one reply in order, each once the channel is not backed up;
// stops when the channel or the session closes.
boost::asio::awaitable<void> send_replies(std::shared_ptr<WebRTCSession> session,
                                          QList<QByteArray> texts);

} // namespace file_sender
