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

// Types outside this list are dropped by _on_message, so a new listener message must be added here
// as well as in its handler.
bool is_listener_message(const QString& type)
{
    namespace t = protocol::type;
    static const QStringList types = {
        t::QUERY_RESULT,           t::QUERY_CHUNK,      t::QUERY_END,
        t::DISTINCT_VALUES_RESULT, t::ALBUM_ART_RESULT, t::PLAYLISTS_RESULT,
        t::PLAYLIST_TRACKS_RESULT, t::FILE_START,       t::FILE_END,
        t::ERROR_MESSAGE};
    // Parts of a split result carry the result's own type plus CHUNK_SUFFIX. Cutting the suffix
    // off gives back the type to look up, so a suffixed type whose result may not be split is
    // turned away.
    return types.contains(type) ||
           (type.endsWith(protocol::CHUNK_SUFFIX) &&
            protocol::SPLITTABLE_RESULTS.contains(type.chopped(protocol::CHUNK_SUFFIX.size())));
}

// A missing or non-array member reads as an empty array, so a malformed result yields no rows, and
// the caller still emits its signal.
QList<QVariantMap> rows_of(const QJsonObject& result)
{
    QList<QVariantMap> rows;
    for (const QJsonValue& row : result.value(protocol::member::DATA).toArray()) {
        if (row.isObject())
            rows.append(row.toObject().toVariantMap());
    }
    return rows;
}

// Each entry must be an array of exactly two items, value then count; anything else is skipped
// without losing the rest.
QList<DistinctValue> values_of(const QJsonObject& result)
{
    QList<DistinctValue> values;
    for (const QJsonValue& pair : result.value(protocol::member::DATA).toArray()) {
        const QJsonArray items = pair.toArray();
        if (items.size() != 2)
            continue;
        const QJsonValue value = items.at(0);
        // Values may arrive as numbers or null: 1999 becomes the text "1999" and null an empty
        // string. A count that is not an integer is taken as 0, which keeps the value in the list.
        values.append({.value = value.isString() ? value.toString() : value.toVariant().toString(),
                       .count = protocol::integer_value(items.at(1)).value_or(0)});
    }
    return values;
}

// An entry needs both an integer id and a text name. An entry that is no object reads as an empty
// one and fails the same test.
QList<remote_stream_manager::RemotePlaylist> playlists_of(const QJsonObject& result)
{
    QList<remote_stream_manager::RemotePlaylist> playlists;
    for (const QJsonValue& entry : result.value(protocol::member::DATA).toArray()) {
        const QJsonObject object = entry.toObject();
        const std::optional<qint64> id = protocol::integer_member(object, protocol::member::ID);
        const QJsonValue name = object.value(protocol::member::NAME);
        if (id && name.isString())
            playlists.append({.id = *id, .name = name.toString()});
    }
    return playlists;
}

// Ids keep the order in which the peer sent them, and repeats are kept too; only entries that are
// not integers are left out.
QList<qint64> ids_of(const QJsonObject& result)
{
    QList<qint64> ids;
    for (const QJsonValue& value : result.value(protocol::member::DATA).toArray()) {
        if (const std::optional<qint64> id = protocol::integer_value(value))
            ids.append(*id);
    }
    return ids;
}

// The picture of an "album_art_result"; empty when there is none or it is not valid Base64.
QByteArray image_of(const QJsonObject& result)
{
    const QJsonValue data = result.value(protocol::member::DATA);
    if (!data.isString())
        return {};
    // By default Qt skips invalid characters when decoding, which would pass a damaged picture on
    // as if it were whole; the abort option makes such input fail instead.
    const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

void RemoteStreamManager::_on_message(const QString& peer_uuid,
                                      const webrtc_peer::DataMessage& message)
{
    // Binary messages are file bytes and nothing else, so they go straight to the listener's
    // transfer without being decoded.
    if (message.kind == webrtc_peer::DataMessage::Kind::Binary) {
        _last_pong_at[peer_uuid] = remote_stream_manager::monotonic_now();
        _on_chunk(peer_uuid, message.bytes);
        return;
    }
    // Bytes that do not decode return before the time below is set, so they do not keep the
    // session alive.
    const auto object = protocol::decode(message.bytes);
    if (!object)
        return;
    // Any message shows the peer alive, as a pong does: a host busy sending a file may answer
    // pings late, but its chunks keep coming.
    _last_pong_at[peer_uuid] = remote_stream_manager::monotonic_now();
    // A well-formed message of an unknown type falls through every branch: it is ignored, yet it
    // has already counted as a sign of life.
    const QString type = protocol::type_of(*object);
    if (type == protocol::type::PING)
        _send_json(peer_uuid, protocol::pong());
    else if (type == protocol::type::PONG)
        return;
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

// The shared pointer holds no object, only a deleter that calls done. Each early return drops the
// last copy and so runs it; otherwise the copy captured by the sending coroutine keeps it back
// until that is finished or thrown away.
void RemoteStreamManager::_deliver_host_reply(const QString& peer_uuid, const PreparedReply& reply,
                                              std::function<void()> done)
{
    // `done` runs however the send ends, and once only.
    const auto finished = std::shared_ptr<void>(nullptr, [done](void*) { done(); });
    const SessionPtr session = _sessions.value(peer_uuid);
    if (!session || _stopped)
        return;
    // The file send gets no copy of finished, so done does not wait for the file to go out.
    if (reply.file_send)
        _start_file_send(peer_uuid, session, *reply.file_send);
    if (reply.texts.isEmpty())
        return;
    // The reply is only borrowed from the caller, while the coroutine may run after this method
    // has returned, so it captures its own copy of the texts.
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
        // The amount is read in the same network-thread call that sends, so it is current at that
        // moment. Above the limit the error text is dropped, not queued.
        if (session->buffered_amount() <= file_sender::MAX_BUFFERED_REPLY_BYTES)
            session->send_text(error_text);
    });
}

void RemoteStreamManager::_start_file_send(const QString& peer_uuid, const SessionPtr& session,
                                           const FileSendRequest& file)
{
    // Raising the peer's number gives this send a generation of its own. The shared table travels
    // with it, so the running send can see when a newer play request of the same peer has raised
    // the number again.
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
    // Every listener message passes through the joiner, including those that are never split. From
    // here on only the whole message may be used, as the one passed in may be just the last part.
    const auto whole = _query_buffers.take(peer_uuid, message, wire_bytes);
    if (!whole)
        return; // a part of a result still arriving
    // A cut result is announced but not discarded: the rows that were kept are still delivered
    // below.
    if (const std::optional<qsizetype> kept = _query_buffers.take_cut(peer_uuid))
        emit errorOccurred(remote_stream_manager::RESULT_CUT_TEXT.arg(QLocale().toString(*kept)));
    const QString type = protocol::type_of(*whole);
    if (type == t::FILE_START) {
        _on_file_start(peer_uuid, *whole);
    } else if (type == t::FILE_END) {
        _on_file_end(peer_uuid);
    } else if (type == t::ERROR_MESSAGE) {
        const QJsonValue text = whole->value(protocol::member::MESSAGE);
        const QString reason =
            text.isString() ? text.toString() : remote_stream_manager::REMOTE_ERROR_TEXT;
        emit errorOccurred(reason);
        // Replies come in the order of the requests: a track still awaited was refused.
        if (const auto refused = _awaiting_file.find(peer_uuid); refused != _awaiting_file.end()) {
            // The id is copied because erasing ends the iterator. The entry goes before the
            // signals are emitted, so a slot that asks for another track at once does not have its
            // new entry removed.
            const qint64 track_id = *refused;
            _awaiting_file.erase(refused);
            _end_buffering(peer_uuid, track_id);
            emit trackUnavailable(peer_uuid, track_id, reason);
        }
    } else {
        _on_listener_result(peer_uuid, *whole);
    }
}

// Emits one signal for each kind of result. Album art and playlist tracks are dropped when their
// integer id is missing, since the receiver could not tell what they belong to.
void RemoteStreamManager::_on_listener_result(const QString& peer_uuid, const QJsonObject& result)
{
    namespace t = protocol::type;
    namespace m = protocol::member;
    const QString type = protocol::type_of(result);
    if (type == t::QUERY_RESULT) {
        emit queryResultReceived(peer_uuid, rows_of(result));
    } else if (type == t::DISTINCT_VALUES_RESULT) {
        emit distinctValuesReceived(peer_uuid, result.value(m::FIELD).toString(),
                                    values_of(result));
    } else if (type == t::ALBUM_ART_RESULT) {
        if (const auto track_id = protocol::integer_member(result, m::TRACK_ID))
            emit albumArtReceived(peer_uuid, *track_id, image_of(result));
    } else if (type == t::PLAYLISTS_RESULT) {
        emit playlistsReceived(peer_uuid, playlists_of(result));
    } else if (type == t::PLAYLIST_TRACKS_RESULT) {
        if (const auto playlist_id = protocol::integer_member(result, m::PLAYLIST_ID))
            emit playlistTracksReceived(peer_uuid, *playlist_id, ids_of(result));
    }
}

void RemoteStreamManager::_on_file_start(const QString& peer_uuid, const QJsonObject& message)
{
    namespace m = protocol::member;
    // The peer's numbers are not relied on: a size of -5 or a missing one becomes 0, and a missing
    // track id or offset becomes 0 too.
    const IncomingFile file{.track_id = protocol::integer_member(message, m::TRACK_ID).value_or(0),
                            .expected_size = std::max<qint64>(
                                0, protocol::integer_member(message, m::SIZE).value_or(0)),
                            .filename = message.value(m::FILENAME).toString(),
                            .offset = protocol::integer_member(message, m::OFFSET).value_or(0)};
    // The request has been answered, so an error that comes later must not be taken for a refusal
    // of this track.
    _awaiting_file.remove(peer_uuid);
    // True means the message has been dealt with, even when resuming failed; a new download must
    // not start then.
    if (_resume_transfer(peer_uuid, file.track_id, file.offset))
        return;
    RemoteSources::TransferPtr transfer;
    try {
        transfer = std::make_shared<TransferState>(file);
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Incoming track could not be stored:" << error.what();
        // Chunks name no track and go to whatever transfer the peer has here. Left in place, an
        // earlier transfer would be filled with the bytes of this file.
        _transfers.remove(peer_uuid);
        return;
    }
    // Readers ask through it for bytes far from what has arrived; the request crosses to this
    // thread, and the hook is cut when the transfer is discarded.
    transfer->set_fetch_hook(std::make_shared<FetchHook>([this, peer_uuid,
                                                          track_id = file.track_id](qint64 offset) {
        // The call is queued even when the reader is already on this thread, so the request never
        // runs inside the read. With the manager as context, Qt drops calls still pending when it
        // is destroyed.
        QMetaObject::invokeMethod(
            this,
            [this, peer_uuid, track_id, offset] { _on_fetch_request(peer_uuid, track_id, offset); },
            Qt::QueuedConnection);
    }));
    // An earlier transfer of the peer just stops receiving; it stays registered until released.
    _transfers.insert(peer_uuid, transfer);
    // The two tables share the transfer: _transfers decides where the peer's chunks are written,
    // _sources is where readers and later resumes find it.
    _sources.register_transfer(peer_uuid, transfer);
}

bool RemoteStreamManager::_resume_transfer(const QString& peer_uuid, qint64 track_id, qint64 offset)
{
    // A stream from an offset, or one asked for because a reader waits, fills the file already
    // registered; any other "file_start" is a new download of the track.
    const RemoteTrackKey key{peer_uuid, track_id};
    const RemoteSources::TransferPtr transfer = _sources.find(peer_uuid, track_id);
    // Offset 0 is ambiguous, and _fetches settles it: with a reader waiting on this track the
    // registered file is filled again from the start, without one the same message begins a new
    // download. An offset of 5000 resumes either way, provided a transfer is registered and not
    // abandoned.
    if (!transfer || transfer->is_abandoned() || (offset <= 0 && !_fetches.contains(key)))
        return false;
    try {
        transfer->resume_at(offset);
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Incoming track could not be resumed:" << error.what();
        // With the transfer gone from _transfers, the chunks that still follow find no target and
        // are dropped. Ending the buffering tells the views that the awaited bytes will not come.
        transfer->abandon();
        _transfers.remove(peer_uuid);
        _end_buffering(peer_uuid, track_id);
        return true;
    }
    // The transfer may have left this table when its earlier stream ended, or been replaced by
    // another track, so it is made the target of the peer's chunks again.
    _transfers.insert(peer_uuid, transfer);
    return true;
}

void RemoteStreamManager::_on_chunk(const QString& peer_uuid, const QByteArray& bytes)
{
    // No transfer, or one that is closed, is normal here: chunks may still be on their way after a
    // failure or a release.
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
        _end_buffering(peer_uuid, transfer->track_id());
        return;
    }
    const RemoteTrackKey key{peer_uuid, transfer->track_id()};
    // A range end beyond the awaited offset means that its bytes have arrived. With a reader
    // waiting at 5000, a chunk from an older stream covering 2000 to 3000 changes nothing, while
    // one covering 5000 to 6000 gives 6000 and ends the buffering.
    if (const auto fetch = _fetches.constFind(key);
        fetch != _fetches.cend() && transfer->ranges()->end_of_range_at(*fetch) > *fetch)
        _end_buffering(peer_uuid, key.track_id);
}

void RemoteStreamManager::_on_file_end(const QString& peer_uuid)
{
    // Taking the transfer out stops it from receiving, but it stays in _sources, so readers can go
    // on using it and a later fetch can resume it.
    const RemoteSources::TransferPtr transfer = _transfers.take(peer_uuid);
    if (!transfer)
        return;
    // Playback may be told that the track is ready from here as well as from _on_chunk, whenever
    // finish reports it.
    if (transfer->finish())
        emit trackBufferReady(peer_uuid, transfer->track_id());
    // A file that arrived in pieces may still miss some; its readers ask for them.
    if (transfer->is_complete())
        emit trackDownloadComplete(peer_uuid, transfer->track_id());
}

void RemoteStreamManager::_on_fetch_request(const QString& peer_uuid, qint64 track_id,
                                            qint64 offset)
{
    const RemoteSources::TransferPtr transfer = _sources.find(peer_uuid, track_id);
    // Everything is checked again because the request was queued: meanwhile the manager may have
    // stopped, the track been released, the session closed, or the bytes arrived by themselves.
    if (_stopped || !transfer || transfer->is_abandoned() || !is_connected(peer_uuid) ||
        transfer->ranges()->end_of_range_at(offset) > offset)
        return;
    QJsonObject request = protocol::play_track(track_id);
    request.insert(protocol::member::OFFSET, offset);
    qCInfo(lcRemote).noquote().nospace()
        << "[fetch] track=" << track_id << " from offset " << offset;
    _send_json(peer_uuid, request);
    // Recorded so that an error reply is matched to this track, which ends its buffering and
    // reports it unavailable.
    _awaiting_file.insert(peer_uuid, track_id);
    const RemoteTrackKey key{peer_uuid, track_id};
    const bool was_buffering = _fetches.contains(key);
    // One offset is held per track, the latest. A reader that seeks to 5000 and then to 9000
    // leaves 9000 here, and buffering is announced once, not twice.
    _fetches.insert(key, offset);
    if (!was_buffering)
        emit bufferingChanged(peer_uuid, track_id, true);
}

// Without a track id, the buffering of all the peer's tracks ends. Tracks that were not buffering
// produce no signal, so callers need not check first.
void RemoteStreamManager::_end_buffering(const QString& peer_uuid, std::optional<qint64> track_id)
{
    // The ids are collected first and the signals sent after the loop, because a slot may lead
    // back to code that changes _fetches and would invalidate the iterator.
    QList<qint64> ended;
    for (auto it = _fetches.begin(); it != _fetches.end();) {
        if (it.key().peer_uuid == peer_uuid && (!track_id || it.key().track_id == *track_id)) {
            ended.append(it.key().track_id);
            it = _fetches.erase(it);
        } else {
            ++it;
        }
    }
    for (const qint64 id : std::as_const(ended))
        emit bufferingChanged(peer_uuid, id, false);
}
