// A queue entry names one thing the play queue can hold: a track of the local library (its
// track id) or a track of a paired peer (the peer's UUID and the peer's own track id). The two
// kinds never compare equal, even when the numbers match. The text form is what the settings
// table keeps: "42" for a local track, "r:<peer uuid>:42" for a remote one.
#pragma once

#include "core/track_details.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>
#include <variant>

struct RemoteTrackKey {
    QString peer_uuid;
    qint64 track_id = 0;

    friend bool operator==(const RemoteTrackKey&, const RemoteTrackKey&) = default;
};

class QueueEntry {
public:
    QueueEntry() = default;
    explicit QueueEntry(qint64 local_track_id)
        : _value(local_track_id)
    {}
    explicit QueueEntry(RemoteTrackKey key)
        : _value(std::move(key))
    {}

    bool is_remote() const { return std::holds_alternative<RemoteTrackKey>(_value); }
    // The local track id; only meaningful when !is_remote().
    qint64 local_id() const;
    // The remote key; only meaningful when is_remote().
    const RemoteTrackKey& remote_key() const;

    // "42" or "r:<peer uuid>:42".
    QString to_text() const;
    // Absent for text that names no entry (see the unit comment for the accepted forms).
    static std::optional<QueueEntry> from_text(const QString& text);

    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;

private:
    std::variant<qint64, RemoteTrackKey> _value{qint64{0}};
};

size_t qHash(const RemoteTrackKey& key, size_t seed = 0) noexcept;
size_t qHash(const QueueEntry& entry, size_t seed = 0) noexcept;

// Details of remote entries handed in with a queue, keyed by entry.
using RemoteDetailsMap = QHash<QueueEntry, TrackDetails>;

namespace queue_entry {

// Local entries for a list of track ids, in order.
QList<QueueEntry> from_track_ids(const QList<qint64>& track_ids);

} // namespace queue_entry

Q_DECLARE_METATYPE(QueueEntry)
Q_DECLARE_METATYPE(RemoteDetailsMap)
