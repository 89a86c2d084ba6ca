/*
 * Holds the play queue together with a cache of track details, decides whether a track counts as
 * played or skipped, and saves and reloads the queue through the settings store. Queue changes
 * build their details with _details_of, which may query the store, and only then take the state
 * lock to put queue and cache in place together. Getters copy what they need under that same lock.
 * Counting follows a sequence: set_current names the track, track_started arms the count once
 * output begins, and finalize spends it. save_state and read_saved mirror each other, so the
 * separator, the remote keys and the field list must stay the same on both sides.
 */
#include "playback/transport.h"

#include "core/track_fields.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <tuple>

namespace {

// Joins the entries in save_state and splits them in read_saved. An entry's text must not contain
// it, or it would come back in pieces.
const QString LIST_SEPARATOR = QStringLiteral(",");

// Like shortest_decimal, but always with a decimal part: "1.0", "0.75".
QString volume_text(double volume)
{
    // A text that already has a point or an exponent is left alone: "1" becomes "1.0", while
    // "1e-05" stays as it is.
    QString text = settings::shortest_decimal(volume);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// JSON text with every non-ASCII character written as a \uXXXX escape.
QString ascii_json(const QJsonObject& object)
{
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString escaped;
    escaped.reserve(json.size());
    for (const QChar c : json) {
        if (c.unicode() < 0x80)
            escaped += c;
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

// The peer is part of the key because track ids from two peers may be equal. Saving and reading
// both build the key here; a new format would orphan the details already saved.
QString remote_details_key(const RemoteTrackKey& key)
{
    return key.peer_uuid + QLatin1Char(':') + QString::number(key.track_id);
}

// What the saved queue keeps of a remote entry, so that it shows at once after a restart.
const QList<QStringView> PERSISTED_REMOTE_FIELDS = {
    u"title", u"artist",   u"album",    u"track_number", u"disc_number", u"year",
    u"genre", u"duration", u"filename", u"filetype",     u"filesize"};

TrackDetails restored_remote_details(const RemoteTrackKey& key, const QJsonObject& saved)
{
    TrackDetails details;
    // Identity comes from the queue entry's key, not from the saved JSON, and the favourite mark
    // is read from the store because it is not among the persisted fields.
    details.id = key.track_id;
    details.is_remote = true;
    details.peer_uuid = key.peer_uuid;
    track_fields::from_json(details, saved, PERSISTED_REMOTE_FIELDS);
    details.is_favourite = database::get_remote_favourite(key.peer_uuid, key.track_id) ? 1 : 0;
    return details;
}

// The fields of a track that labels show or that playing it depends on; counts are left out, as
// every play changes them.
auto shown_fields(const TrackDetails& d)
{
    // std::tie holds references into `d`, so the result must be compared while the track still
    // exists and not be kept.
    return std::tie(d.filepath, d.filename, d.title, d.artist, d.album, d.year, d.genre,
                    d.track_number, d.disc_number, d.duration, d.is_favourite);
}

// The entries of `entries` shown differently with the details of `after` than with those of
// `before`, including details that came or went; each entry once.
QList<QueueEntry> shown_differently(const QList<QueueEntry>& entries, const DetailsCache& before,
                                    const DetailsCache& after)
{
    QList<QueueEntry> changed;
    QSet<QueueEntry> seen;
    for (const QueueEntry& entry : entries) {
        const auto was = before.constFind(entry);
        const auto is = after.constFind(entry);
        // The first half is true when only one cache has the entry. The second half is reached
        // with `is` present only if `was` is present too, so neither end iterator is dereferenced.
        // An entry missing from both caches counts as unchanged.
        const bool differs = (was == before.cend()) != (is == after.cend()) ||
                             (is != after.cend() && shown_fields(*was) != shown_fields(*is));
        // A queue may hold the same entry more than once; it is reported at its first place only.
        if (differs && !seen.contains(entry)) {
            seen.insert(entry);
            changed.append(entry);
        }
    }
    return changed;
}

} // namespace

bool shown_the_same(const TrackDetails& a, const TrackDetails& b)
{
    return shown_fields(a) == shown_fields(b);
}

// Both references are kept, so the player and the store writer must outlive the transport.
Transport::Transport(TransportPlayer& player, StoreWriter& store_writer, QObject* parent)
    : QObject(parent)
    , _player(player)
    , _store_writer(store_writer)
{}

// ---- Getters ---------------------------------------------------------------------------------

QueueSnapshot Transport::entries() const
{
    const QMutexLocker locker(&_state_lock);
    return {_queue.entries(), _queue.current_position()};
}

std::optional<TrackDetails> Transport::cached_details(const QueueEntry& entry) const
{
    const QMutexLocker locker(&_state_lock);
    const auto it = _track_details_cache.constFind(entry);
    if (it == _track_details_cache.cend())
        return std::nullopt;
    return *it;
}

QHash<qint64, database::TitleAndArtist>
Transport::cached_titles_and_artists(const QList<qint64>& track_ids) const
{
    QHash<qint64, database::TitleAndArtist> found;
    const QMutexLocker locker(&_state_lock);
    // Ids without cached details are simply left out of the result; the store is not asked.
    for (const qint64 id : track_ids) {
        const auto it = _track_details_cache.constFind(QueueEntry(id));
        if (it != _track_details_cache.cend())
            found.insert(id, {it->title, it->artist});
    }
    return found;
}

bool Transport::is_shuffle() const
{
    const QMutexLocker locker(&_state_lock);
    return _queue.is_shuffle();
}

RepeatMode Transport::repeat_mode() const
{
    const QMutexLocker locker(&_state_lock);
    return _queue.repeat_mode();
}

double Transport::volume() const
{
    const QMutexLocker locker(&_state_lock);
    return _volume;
}

bool Transport::is_muted() const
{
    const QMutexLocker locker(&_state_lock);
    return _muted;
}

double Transport::gain() const
{
    const QMutexLocker locker(&_state_lock);
    // Volume and mute are read under one lock, so a set_volume that changes both cannot be seen
    // half done.
    return _muted ? 0.0 : _volume;
}

void Transport::set_volume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 1.0);
    {
        // The lock covers just the two assignments and is released before the write is posted. The
        // text is made from the clamped value and captured, so a later volume change does not
        // alter a write already queued: 1.3 is stored and written as 1.0.
        const QMutexLocker locker(&_state_lock);
        _volume = clamped;
        _muted = false;
    }
    _store_writer.post(
        [text = volume_text(clamped)] { database::set_setting(settings::VOLUME.key, text); });
}

void Transport::set_muted(bool muted)
{
    const QMutexLocker locker(&_state_lock);
    _muted = muted;
}

// ---- Queue and details -----------------------------------------------------------------------

DetailsCache Transport::_cache_copy() const
{
    const QMutexLocker locker(&_state_lock);
    return _track_details_cache;
}

void Transport::set_queue(const QList<QueueEntry>& entries, int start,
                          const RemoteDetailsMap& remote_details)
{
    // The details are gathered before locking, for two reasons: the store lookup must not hold up
    // the getters, and _cache_copy takes the same non-recursive lock, so calling it with the lock
    // held would deadlock.
    const DetailsCache cache = _details_of(entries, _cache_copy(), remote_details);
    const QMutexLocker locker(&_state_lock);
    _queue.set(entries, start);
    // The cache is replaced, not merged, so details of entries no longer queued go with the old
    // queue.
    _track_details_cache = cache;
}

void Transport::insert(const QList<QueueEntry>& entries, int row,
                       const RemoteDetailsMap& remote_details)
{
    const DetailsCache added = _details_of(entries, _cache_copy(), remote_details);
    const QMutexLocker locker(&_state_lock);
    _queue.insert(entries, row);
    // Here the new details are merged in: the entries already queued keep theirs, and an entry in
    // both takes the new ones.
    _track_details_cache.insert(added);
}

QList<QueueEntry> Transport::refresh_details()
{
    const DetailsCache old_cache = _cache_copy();
    // The cache is rebuilt from nothing, so a local track the store no longer returns loses its
    // details and is reported as changed. Remote entries carry their old details over.
    const DetailsCache cache = _details_of(_queue.entries(), old_cache, {});
    {
        const QMutexLocker locker(&_state_lock);
        _track_details_cache = cache;
    }
    return shown_differently(_queue.entries(), old_cache, cache);
}

DetailsCache Transport::_details_of(const QList<QueueEntry>& entries, const DetailsCache& previous,
                                    const RemoteDetailsMap& remote_details)
{
    DetailsCache cache;
    QList<qint64> local_ids;
    for (const QueueEntry& entry : entries) {
        // Old details are reused for remote entries only. Local ones are collected and always read
        // afresh, in a single query.
        if (!entry.is_remote())
            local_ids.append(entry.local_id());
        else if (const auto old = previous.constFind(entry); old != previous.cend())
            cache.insert(entry, *old);
    }
    if (!local_ids.isEmpty()) {
        const TrackDetailsSet found = database::get_tracks_details_bulk(local_ids);
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            cache.insert(QueueEntry(it.key()), it.value());
    }
    // Added last so that details supplied by the caller win over those carried from `previous`.
    for (auto it = remote_details.cbegin(); it != remote_details.cend(); ++it)
        cache.insert(it.key(), it.value());
    return cache;
}

std::optional<TrackDetails> Transport::details_for(const QueueEntry& entry)
{
    auto cached = cached_details(entry);
    // The store lookup below is by local id, so for a remote entry the cache is the only source,
    // and a miss is returned as absent.
    if (entry.is_remote())
        return cached;
    // A local file that is no longer where the cache says was renamed or moved since the queue
    // was set: the store knows where it is now.
    if (cached && QFileInfo::exists(cached->filepath))
        return cached;
    // Also reached when a local entry was not cached at all. The query runs before the lock is
    // taken, and its result then updates the cache either way.
    const std::optional<TrackDetails> found = database::get_track_details(entry.local_id());
    const QMutexLocker locker(&_state_lock);
    if (found)
        _track_details_cache.insert(entry, *found);
    else
        _track_details_cache.remove(entry); // removed from the library
    return found;
}

// ---- The current track and its count ---------------------------------------------------------

void Transport::set_current(const OptionalTrackDetails& details)
{
    _current_track = details;
    _shown_position_ms = 0;
}

void Transport::track_started()
{
    _consecutive_errors = 0;
    _current_load_finalized = false;
}

void Transport::finalize(qint64 position_ms, qint64 duration_ms)
{
    if (!_current_track || _current_load_finalized)
        return;
    // Set before the remote check, so that a second call for the same load does nothing, whatever
    // kind of track it is.
    _current_load_finalized = true;
    // Read and cleared in one step, ahead of the return for remote tracks, so that their natural
    // finish is not credited to the next track.
    const bool natural_finish = std::exchange(_natural_finish, false);
    // A remote track is never counted.
    if (_current_track->is_remote || _current_track->id == 0)
        return;
    // With an unknown duration the fraction is 0, so only a natural finish counts as a play.
    // Otherwise 100000 of 200000 ms gives 0.5 and is a play, while 99000 gives 0.495 and is a
    // skip.
    const double fraction = duration_ms > 0 ? double(position_ms) / double(duration_ms) : 0.0;
    const bool played = natural_finish || fraction >= PLAY_THRESHOLD;
    // Written off the audio thread: a store held busy by a scan must neither stall the audio nor
    // lose the count.
    _store_writer.post([track_id = _current_track->id, played] {
        if (played)
            database::register_play(track_id);
        else
            database::register_skip(track_id);
    });
}

bool Transport::note_failure()
{
    // With a limit of 3, the first two failures return false; the third returns true and starts
    // the count over.
    if (++_consecutive_errors < MAX_CONSECUTIVE_ERRORS)
        return false;
    _consecutive_errors = 0;
    return true;
}

// ---- Saved queue -----------------------------------------------------------------------------

void Transport::save_state() const
{
    QStringList entry_texts;
    int position = 0;
    bool shuffle = false;
    RepeatMode repeat_mode = RepeatMode::Off;
    QJsonObject remote_details;
    {
        // Everything the lock guards is copied in this block, so that entries, position and modes
        // belong together and the store writes below run without the lock.
        const QMutexLocker locker(&_state_lock);
        for (const QueueEntry& entry : _queue.entries()) {
            entry_texts.append(entry.to_text());
            const auto cached = _track_details_cache.constFind(entry);
            if (entry.is_remote() && cached != _track_details_cache.cend())
                remote_details.insert(remote_details_key(entry.remote_key()),
                                      track_fields::to_json(*cached, PERSISTED_REMOTE_FIELDS));
        }
        position = _queue.is_empty() ? 0 : _queue.current_position();
        shuffle = _queue.is_shuffle();
        repeat_mode = _queue.repeat_mode();
    }
    // These writes run on the calling thread, not through the store writer, so they are done when
    // save_state returns.
    database::set_setting(settings::QUEUE_TRACK_IDS.key, entry_texts.join(LIST_SEPARATOR));
    database::set_setting(settings::QUEUE_CURRENT_POS.key, QString::number(position));
    database::set_setting(settings::SHUFFLE.key, settings::Flag::text(shuffle));
    database::set_setting(settings::REPEAT_MODE.key, playback_modes::repeat_mode_text(repeat_mode));
    database::set_setting(settings::QUEUE_REMOTE_DETAILS.key, ascii_json(remote_details));
    // The position is atomic because the lock does not guard it.
    database::set_setting(settings::QUEUE_TRACK_POSITION_MS.key,
                          QString::number(_shown_position_ms.load()));
}

std::optional<SavedQueue> Transport::read_saved()
{
    const QString entries_text = database::read_setting(settings::QUEUE_TRACK_IDS);
    SavedQueue saved;
    for (const QString& item : entries_text.split(LIST_SEPARATOR, Qt::SkipEmptyParts)) {
        const auto entry = QueueEntry::from_text(item);
        // One unreadable entry rejects the whole queue, since leaving it out would shift the
        // entries that the saved position counts.
        if (!entry)
            return std::nullopt;
        saved.entries.append(*entry);
    }
    // Besides reporting an empty queue as absent, this keeps the upper bound of the clamp below
    // from being -1.
    if (saved.entries.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 saved_pos =
        database::read_setting(settings::QUEUE_CURRENT_POS).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Clamped as 64 bits before narrowing to int: with three entries, a saved 7 becomes 2 and -1
    // becomes 0.
    saved.position = int(std::clamp<qint64>(saved_pos, 0, saved.entries.size() - 1));

    // Text that is not valid JSON yields an empty object, so the remote entries come back without
    // details but the queue is still restored.
    const QJsonObject saved_remote =
        QJsonDocument::fromJson(database::read_setting(settings::QUEUE_REMOTE_DETAILS).toUtf8())
            .object();
    RemoteDetailsMap remote_details;
    for (const QueueEntry& entry : std::as_const(saved.entries)) {
        if (!entry.is_remote())
            continue;
        const QJsonObject fields =
            saved_remote.value(remote_details_key(entry.remote_key())).toObject();
        if (!fields.isEmpty())
            remote_details.insert(entry, restored_remote_details(entry.remote_key(), fields));
    }
    // No previous cache is passed: local details come from the store as it is now, remote ones
    // from what was saved.
    saved.details = _details_of(saved.entries, {}, remote_details);
    std::tie(saved.shuffle, saved.repeat_mode) = read_saved_modes();
    saved.track_position_ms = qint64(database::read_setting(settings::QUEUE_TRACK_POSITION_MS));
    return saved;
}

std::pair<bool, RepeatMode> Transport::read_saved_modes()
{
    return {database::read_setting(settings::SHUFFLE),
            playback_modes::repeat_mode_from_text(database::read_setting(settings::REPEAT_MODE))};
}

void Transport::restore(const SavedQueue& saved)
{
    // One hold of the lock covers queue, modes and cache, so a getter never meets the new queue
    // with the old details. The saved track position is not applied here; it is left to the
    // caller.
    const QMutexLocker locker(&_state_lock);
    _queue.set(saved.entries, saved.position);
    _queue.set_shuffle(saved.shuffle);
    _queue.set_repeat_mode(saved.repeat_mode);
    _track_details_cache = saved.details;
}
