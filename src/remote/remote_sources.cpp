/*
 * Maps a peer and its track id to the shared transfer that holds the file. Lookups hand out shared
 * pointers, so a caller may still hold a transfer that has left the table; its file is discarded
 * all the same.
 */
#include "remote/remote_sources.h"

#include "remote/remote_log.h"

#include <utility>

// Transfers leave the table under the lock and are discarded after it, so a reader being
// opened on another thread never waits for file deletion.

RemoteSources::~RemoteSources()
{
    discard_all();
}

void RemoteSources::register_transfer(const QString& peer_uuid, const TransferPtr& transfer)
{
    const RemoteTrackKey key{peer_uuid, transfer->track_id()};
    TransferPtr replaced;
    {
        std::lock_guard lock(_mutex);
        replaced = std::exchange(_transfers[key], transfer);
    }
    // Registering the same transfer twice gives it back as the replaced one; the comparison keeps
    // its file from being discarded while it is still in the table.
    if (replaced && replaced != transfer)
        replaced->close_and_discard();
}

ByteReaderPtr RemoteSources::open_reader(const QString& peer_uuid, qint64 track_id) const
{
    std::lock_guard lock(_mutex);
    const TransferPtr transfer = _transfers.value(RemoteTrackKey{peer_uuid, track_id});
    if (!transfer)
        return nullptr;
    try {
        // The file is opened with the lock still held, so release or discard_all cannot take the
        // transfer out and delete its file between the lookup and the opening.
        return transfer->open_reader();
    } catch (const ByteReaderError& error) {
        qCWarning(lcRemote) << "could not open a reader on" << transfer->temp_path() << ":"
                            << error.what();
        return nullptr;
    }
}

std::optional<QString> RemoteSources::temp_path(const QString& peer_uuid, qint64 track_id) const
{
    std::lock_guard lock(_mutex);
    const TransferPtr transfer = _transfers.value(RemoteTrackKey{peer_uuid, track_id});
    if (!transfer)
        return std::nullopt;
    return transfer->temp_path();
}

RemoteSources::TransferPtr RemoteSources::find(const QString& peer_uuid, qint64 track_id) const
{
    std::lock_guard lock(_mutex);
    return _transfers.value(RemoteTrackKey{peer_uuid, track_id});
}

RemoteSources::TransferPtr RemoteSources::release(const QString& peer_uuid, qint64 track_id)
{
    TransferPtr released;
    {
        std::lock_guard lock(_mutex);
        released = _transfers.take(RemoteTrackKey{peer_uuid, track_id});
    }
    if (released)
        released->close_and_discard();
    return released;
}

void RemoteSources::discard_all()
{
    QHash<RemoteTrackKey, TransferPtr> transfers;
    {
        std::lock_guard lock(_mutex);
        // The swap empties the table in one step, so later lookups find nothing while the files
        // are being discarded.
        transfers.swap(_transfers);
    }
    for (const TransferPtr& transfer : std::as_const(transfers))
        transfer->close_and_discard();
}
