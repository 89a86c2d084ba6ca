// The data channel's messages, in both roles: one dispatcher, the host's requests handed to
// host_handlers and file_sender, and the listener's results and incoming files.
#include "remote/host_handlers.h"
#include "remote/network_controller.h"
#include "remote/remote_log.h"
#include "remote/remote_stream_manager.h"
#include "remote/remote_transfer.h"

#include <QJsonArray>
#include <QLocale>

namespace asio = boost::asio;
namespace protocol = data_channel_protocol;
using remote_stream_manager::DistinctValue;

namespace {

bool is_listener_message(const QString& type)
{
    namespace t = protocol::type;
    static const QStringList types = {t::QUERY_RESULT,           t::QUERY_CHUNK, t::QUERY_END,
                                      t::DISTINCT_VALUES_RESULT, t::FILE_START,  t::FILE_END,
                                      t::ERROR_MESSAGE};
    return types.contains(type) ||
           (type.endsWith(protocol::CHUNK_SUFFIX) &&
            protocol::SPLITTABLE_RESULTS.contains(type.chopped(protocol::CHUNK_SUFFIX.size())));
}

QList<QVariantMap> rows_of(const QJsonObject& result)
{
    QList<QVariantMap> rows;
    for (const QJsonValue& row : result.value(protocol::member::DATA).toArray()) {
        if (row.isObject())
            rows.append(row.toObject().toVariantMap());
    }
    return rows;
}

QList<DistinctValue> values_of(const QJsonObject& result)
{
    QList<DistinctValue> values;
    for (const QJsonValue& pair : result.value(protocol::member::DATA).toArray()) {
        const QJsonArray items = pair.toArray();
        if (items.size() != 2)
            continue;
        const QJsonValue value = items.at(0);
        values.append({.value = value.isString() ? value.toString() : value.toVariant().toString(),
                       .count = protocol::integer_value(items.at(1)).value_or(0)});
    }
    return values;
}

} // namespace

void RemoteStreamManager::_on_message(const QString& peer_uuid,
                                      const webrtc_peer::DataMessage& message)
{
    if (message.kind == webrtc_peer::DataMessage::Kind::Binary) {
        _on_chunk(peer_uuid, message.bytes);
        return;
    }
    const auto object = protocol::decode(message.bytes);
    if (!object)
        return;
    const QString type = protocol::type_of(*object);
    if (type == protocol::type::PING)
        _send_json(peer_uuid, protocol::pong());
    else if (type == protocol::type::PONG)
        _last_pong_at[peer_uuid] = remote_stream_manager::monotonic_now();
    else if (host_handlers::is_host_request(type))
        _on_host_request(peer_uuid, *object);
    else if (is_listener_message(type))
        _on_listener_message(peer_uuid, *object, message.bytes.size());
}

// ---- Host ------------------------------------------------------------------------------------

void RemoteStreamManager::_on_host_request(const QString& peer_uuid, const QJsonObject& request)
{
    // Every request may read the store for long, so workers answer them, one per peer at a time.
    _host_requests.submit(peer_uuid, request);
}

void RemoteStreamManager::_deliver_host_reply(const QString& peer_uuid, const PreparedReply& reply,
                                              std::function<void()> done)
{
    // `done` runs however the send ends, and once only.
    const auto finished = std::shared_ptr<void>(nullptr, [done](void*) { done(); });
    const SessionPtr session = _sessions.value(peer_uuid);
    if (!session || _stopped)
        return;
    if (reply.file_send)
        _start_file_send(peer_uuid, session, *reply.file_send);
    if (reply.texts.isEmpty())
        return;
    const QList<QByteArray> texts = reply.texts;
    _run([session, texts, finished]() -> asio::awaitable<void> {
        co_await file_sender::send_replies(session, texts);
    });
}

void RemoteStreamManager::_refuse_host_request(const QString& peer_uuid,
                                               const QByteArray& error_text)
{
    const SessionPtr session = _sessions.value(peer_uuid);
    if (!session || !session->is_open())
        return;
    // A peer that is not reading gets no more than the replies already held for it.
    _controller.network_thread().try_call_soon([session, error_text] {
        if (session->buffered_amount() <= file_sender::MAX_BUFFERED_REPLY_BYTES)
            session->send_text(error_text);
    });
}

void RemoteStreamManager::_start_file_send(const QString& peer_uuid, const SessionPtr& session,
                                           const FileSendRequest& file)
{
    const qint64 generation = _active_send_token->raise(peer_uuid);
    qCInfo(lcRemote).noquote().nospace()
        << "[play_request] track=" << file.track_id << " received at "
        << QString::number(remote_stream_manager::monotonic_now(), 'f', 3)
        << ", token=" << generation;
    NetworkThread* thread = &_controller.network_thread();
    const std::shared_ptr<const SendGenerations> generations = _active_send_token;
    _run([thread, session, file, generations, generation]() -> asio::awaitable<void> {
        co_await file_sender::send_file(*thread, session, file, generations, generation);
    });
}

// ---- Listener --------------------------------------------------------------------------------

void RemoteStreamManager::_on_listener_message(const QString& peer_uuid, const QJsonObject& message,
                                               qsizetype wire_bytes)
{
    namespace t = protocol::type;
    const auto whole = _query_buffers.take(peer_uuid, message, wire_bytes);
    if (!whole)
        return; // a part of a result still arriving
    if (const std::optional<qsizetype> kept = _query_buffers.take_cut(peer_uuid))
        emit errorOccurred(remote_stream_manager::RESULT_CUT_TEXT.arg(QLocale().toString(*kept)));
    const QString type = protocol::type_of(*whole);
    if (type == t::QUERY_RESULT) {
        emit queryResultReceived(peer_uuid, rows_of(*whole));
    } else if (type == t::DISTINCT_VALUES_RESULT) {
        emit distinctValuesReceived(peer_uuid, whole->value(protocol::member::FIELD).toString(),
                                    values_of(*whole));
    } else if (type == t::FILE_START) {
        _on_file_start(peer_uuid, *whole);
    } else if (type == t::FILE_END) {
        _on_file_end(peer_uuid);
    } else if (type == t::ERROR_MESSAGE) {
        const QJsonValue text = whole->value(protocol::member::MESSAGE);
        emit errorOccurred(text.isString() ? text.toString()
                                           : remote_stream_manager::REMOTE_ERROR_TEXT);
    }
}

void RemoteStreamManager::_on_file_start(const QString& peer_uuid, const QJsonObject& message)
{
    namespace m = protocol::member;
    const IncomingFile file{.track_id = protocol::integer_member(message, m::TRACK_ID).value_or(0),
                            .expected_size = std::max<qint64>(
                                0, protocol::integer_member(message, m::SIZE).value_or(0)),
                            .filename = message.value(m::FILENAME).toString()};
    RemoteSources::TransferPtr transfer;
    try {
        transfer = std::make_shared<TransferState>(file);
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Incoming track could not be stored:" << error.what();
        _transfers.remove(peer_uuid);
        return;
    }
    // An earlier transfer of the peer just stops receiving; it stays registered until released.
    _transfers.insert(peer_uuid, transfer);
    _sources.register_transfer(peer_uuid, transfer);
}

void RemoteStreamManager::_on_chunk(const QString& peer_uuid, const QByteArray& bytes)
{
    const RemoteSources::TransferPtr transfer = _transfers.value(peer_uuid);
    if (!transfer || !transfer->is_open())
        return;
    try {
        if (transfer->write_chunk(bytes))
            emit trackBufferReady(peer_uuid, transfer->track_id());
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Incoming track could not be written:" << error.what();
        transfer->abandon();
        _transfers.remove(peer_uuid);
    }
}

void RemoteStreamManager::_on_file_end(const QString& peer_uuid)
{
    const RemoteSources::TransferPtr transfer = _transfers.take(peer_uuid);
    if (!transfer)
        return;
    if (transfer->finish())
        emit trackBufferReady(peer_uuid, transfer->track_id());
    emit trackDownloadComplete(peer_uuid, transfer->track_id());
}
