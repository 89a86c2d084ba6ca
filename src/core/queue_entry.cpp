/*
 * Converts queue entries to and from their settings text and hashes them for use as keys. The
 * entry's variant decides everything: to_text and qHash ask is_remote() first and then read the
 * matching accessor, and from_text picks the kind by the "r:" prefix. Text written by to_text
 * reads back as an equal entry as long as a remote peer's UUID is not empty and holds no colon.
 */
#include "core/queue_entry.h"

namespace {

const QString REMOTE_MARKER = QStringLiteral("r");

// Reads a whole text as a decimal integer, allowing surrounding blanks and a sign.
std::optional<qint64> parse_integer(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

qint64 QueueEntry::local_id() const
{
    const qint64* id = std::get_if<qint64>(&_value);
    // A remote entry gives 0 here, so test is_remote() before using the id.
    return id ? *id : 0;
}

const RemoteTrackKey& QueueEntry::remote_key() const
{
    // Static, so that the reference returned for a local entry stays valid after the call.
    static const RemoteTrackKey none;
    const RemoteTrackKey* key = std::get_if<RemoteTrackKey>(&_value);
    return key ? *key : none;
}

QString QueueEntry::to_text() const
{
    if (!is_remote())
        return QString::number(local_id());
    const RemoteTrackKey& key = remote_key();
    return REMOTE_MARKER + QLatin1Char(':') + key.peer_uuid + QLatin1Char(':') +
           QString::number(key.track_id);
}

std::optional<QueueEntry> QueueEntry::from_text(const QString& text)
{
    if (!text.startsWith(REMOTE_MARKER + QLatin1Char(':'))) {
        const auto id = parse_integer(text);
        return id ? std::optional(QueueEntry(*id)) : std::nullopt;
    }
    // Marker, peer UUID, then everything after the second colon as the peer's track id.
    const qsizetype first = text.indexOf(QLatin1Char(':'));
    const qsizetype second = text.indexOf(QLatin1Char(':'), first + 1);
    if (second < 0)
        return std::nullopt;
    // In "r:abc:42" the colons are at 1 and 5, so this takes 3 characters from position 2, "abc",
    // and the id is read from position 6.
    const QString peer_uuid = text.mid(first + 1, second - first - 1);
    // A further colon ends up in this part and makes the number, and so the whole entry, invalid.
    const auto track_id = parse_integer(text.mid(second + 1));
    if (peer_uuid.isEmpty() || !track_id)
        return std::nullopt;
    return QueueEntry(RemoteTrackKey{peer_uuid, *track_id});
}

size_t qHash(const RemoteTrackKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.peer_uuid, key.track_id);
}

size_t qHash(const QueueEntry& entry, size_t seed) noexcept
{
    // The flag keeps the kinds apart in the hash as operator== does; fields compared there and
    // hashed here must stay in step.
    if (entry.is_remote())
        return qHashMulti(seed, true, entry.remote_key().peer_uuid, entry.remote_key().track_id);
    return qHashMulti(seed, false, entry.local_id());
}

namespace queue_entry {

QList<QueueEntry> from_track_ids(const QList<qint64>& track_ids)
{
    QList<QueueEntry> entries;
    entries.reserve(track_ids.size());
    for (const qint64 id : track_ids)
        entries.append(QueueEntry(id));
    return entries;
}

} // namespace queue_entry
