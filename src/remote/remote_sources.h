// Every incoming transfer that has not been released, complete or not, keyed by the peer and
// the peer's track id. Playback opens its readers here: the window when a track's buffer is
// ready, the audio thread again when the engine seeks a remote track. The table is guarded by
// a mutex, so lookups may come from any thread; the calls that discard a transfer close its
// file, so they belong to the thread that writes the transfers.
#pragma once

#include "core/byte_reader.h"
#include "core/queue_entry.h"
#include "remote/remote_transfer.h"

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class RemoteSources {
public:
    using TransferPtr = std::shared_ptr<TransferState>;

    RemoteSources() = default;
    RemoteSources(const RemoteSources&) = delete;
    RemoteSources& operator=(const RemoteSources&) = delete;
    // Whatever is still registered is discarded with the table.
    ~RemoteSources();

    // Registers `transfer` (not null) under (peer, its track id). A different transfer registered
    // under that key before is discarded: nothing could reach its file any more.
    void register_transfer(const QString& peer_uuid, const TransferPtr& transfer);
    // A new reader on the registered transfer's file; null when nothing is registered under the
    // key, or when its file can no longer be opened (logged).
    ByteReaderPtr open_reader(const QString& peer_uuid, qint64 track_id) const;
    std::optional<QString> temp_path(const QString& peer_uuid, qint64 track_id) const;
    // The registered transfer, or null.
    TransferPtr find(const QString& peer_uuid, qint64 track_id) const;
    // Removes the registration and discards the transfer, which wakes its waiting readers and
    // deletes its file. Gives the released transfer (null when there was none), so that the
    // caller can stop writing into it if it is still receiving.
    TransferPtr release(const QString& peer_uuid, qint64 track_id);
    void discard_all();

private:
    mutable std::mutex _mutex;
    QHash<RemoteTrackKey, TransferPtr> _transfers;
};
