/*
 * Streams a file to one peer, and sends the texts of a reply, as coroutines that pace themselves
 * by the channel's buffered amount. A file send carries the generation number it was started with
 * and compares it with the peer's current one in SendGenerations, so raising the number is how a
 * newer request makes an older send stop. That counter is shared between threads and guarded by
 * its own mutex.
 */
#include "remote/file_sender.h"

#include "remote/data_channel_protocol.h"
#include "remote/remote_log.h"
#include "remote/webrtc_session.h"

#include <QElapsedTimer>
#include <QFile>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

qint64 SendGenerations::raise(const QString& peer_uuid)
{
    std::lock_guard lock(_mutex);
    // A new peer starts from an inserted zero, so its first generation is 1 and 0 is never handed
    // out.
    return ++_generations[peer_uuid];
}

qint64 SendGenerations::current(const QString& peer_uuid) const
{
    std::lock_guard lock(_mutex);
    return _generations.value(peer_uuid, 0);
}

namespace {

QString seconds(const QElapsedTimer& timer)
{
    return QString::number(timer.nsecsElapsed() / 1e9, 'f', 3);
}

// Why a send stops before its end, if it must.
enum class Stop { None, Superseded, ChannelClosed };

} // namespace

namespace file_sender {

asio::awaitable<void> send_file(NetworkThread& network_thread,
                                std::shared_ptr<WebRTCSession> session, FileSendRequest file,
                                std::shared_ptr<const SendGenerations> generations,
                                qint64 generation)
{
    namespace protocol = data_channel_protocol;
    const QString peer = session->peer_uuid();
    // Evaluated afresh on each call, because the generation and the channel can change while the
    // coroutine is suspended. A send that is both superseded and closed counts as superseded.
    const auto stop_reason = [&] {
        if (generations->current(peer) != generation)
            return Stop::Superseded;
        if (!session->is_open())
            return Stop::ChannelClosed;
        return Stop::None;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    session->send_text(protocol::encode(
        protocol::file_start(file.track_id, file.filename, file.size, file.offset)));

    QFile input(file.path);
    // An offset equal to the file's size is valid: the first read then finds nothing, and
    // "file_end" follows "file_start" with no chunk between.
    if (!input.open(QIODevice::ReadOnly) || (file.offset > 0 && !input.seek(file.offset))) {
        qCInfo(lcRemote).noquote() << "[send_file] track=" << file.track_id
                                   << " could not be read:" << input.errorString();
        co_return;
    }
    qint64 chunks = 0;
    for (;;) {
        if (const Stop stop = stop_reason(); stop != Stop::None) {
            qCInfo(lcRemote).noquote().nospace()
                << "[send_file] track=" << file.track_id
                << (stop == Stop::Superseded ? " superseded after " : " channel closed after ")
                << seconds(elapsed) << "s, " << chunks
                << " chunks sent, bufferedAmount=" << session->buffered_amount();
            co_return;
        }
        const QByteArray chunk = input.read(CHUNK_SIZE);
        if (chunk.isEmpty())
            break;
        session->send_data({.kind = webrtc_peer::DataMessage::Kind::Binary, .bytes = chunk});
        ++chunks;
        // The amount is tested after queueing, so exactly 64 KiB still admits one more 16 KiB
        // chunk and this send alone can bring the queue to 80 KiB before it pauses.
        if (session->buffered_amount() > MAX_BUFFERED_BYTES && chunks % THROTTLE_REPORT_EVERY == 0)
            qCInfo(lcRemote).noquote().nospace()
                << "[send_file] track=" << file.track_id << " chunk=" << chunks
                << " throttling, bufferedAmount=" << session->buffered_amount();
        while (session->buffered_amount() > MAX_BUFFERED_BYTES) {
            // Without this test a channel that closed with a full buffer might never drain, and
            // the loop would poll for ever.
            if (stop_reason() != Stop::None) {
                qCInfo(lcRemote).noquote().nospace()
                    << "[send_file] track=" << file.track_id << " stopped while throttled, "
                    << chunks << " chunks sent";
                co_return;
            }
            co_await network_thread.sleep_for(THROTTLE_POLL);
        }
        // Requeues the coroutine behind work already waiting on the loop, even when the channel
        // was not throttled.
        co_await asio::post(network_thread.context(), asio::use_awaitable);
    }
    qCInfo(lcRemote).noquote().nospace()
        << "[send_file] track=" << file.track_id << " finished reading file after "
        << seconds(elapsed) << "s, " << chunks << " chunks";
    // The GUI thread can raise the generation after the loop's last check, and a superseded send
    // must not announce an end.
    if (generations->current(peer) == generation)
        session->send_text(protocol::encode(protocol::file_end(file.track_id)));
}

// Both parameters are taken by value so that the coroutine frame keeps them alive across its
// suspensions. When the wait reports false, the remaining texts are dropped.
asio::awaitable<void> send_replies(std::shared_ptr<WebRTCSession> session, QList<QByteArray> texts)
{
    for (const QByteArray& text : texts) {
        if (!co_await session->wait_while_backed_up(MAX_BUFFERED_REPLY_BYTES))
            co_return;
        session->send_text(text);
    }
}

} // namespace file_sender
