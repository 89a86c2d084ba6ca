// What a bulk edit changed, kept so that the edit can be taken back: for every track it changed,
// the texts its file held for the fields written, the values the store held for them, and the
// path it had before a rename. Operations record a track after its change has succeeded, on the
// worker thread that runs them; the journal is read on the GUI thread once the run has ended.
#pragma once

#include "core/track_details.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace bulk_undo {

// One track as it was before the run changed it.
struct TrackChange {
    qint64 track_id = 0;
    // Where the file was before the run, and where the run left it.
    QString original_path;
    QString path;
    // Field -> the texts the file held (an empty list: the field had no tag), for the fields
    // whose tags were written.
    QVariantMap file_texts;
    // Field -> the value the store held, for the fields the store was given.
    QVariantMap store_values;
};

// The state of a track's file and store before `fields` are written to both. Reads the file:
// throws tag_writer::Error when it cannot be read.
TrackChange before_tag_edit(const TrackDetails& track, const QStringList& fields);
// The same with the file's texts of `fields` already read (tag_writer::read_field_texts).
TrackChange before_tag_edit(const TrackDetails& track, const QStringList& fields,
                            const QMap<QString, QStringList>& file_texts);
// A rename of the track's file to `new_path`.
TrackChange rename(const TrackDetails& track, const QString& new_path);

// Puts one track back as it was: its file renamed back to where it was, its file's texts
// written back (fields it had no tag for lose the tag again) and its store values restored.
// Throws on the first step that fails (the rename is refused when another file has taken the
// old name).
void restore(const TrackChange& change);

// The changes of one run; safe to add to from the worker thread.
class Journal {
public:
    void add(TrackChange change);
    // In the order they were made.
    QList<TrackChange> changes() const;
    bool is_empty() const;

private:
    mutable QMutex _mutex;
    QList<TrackChange> _changes;
};

// The last run's journal, kept in memory until the next run replaces it or its undo uses it.
// GUI thread only.
class History {
public:
    // A fresh journal for a run that is starting; the one before is forgotten.
    std::shared_ptr<Journal> start_run();
    // The last run's journal; null before the first run and after forget_last().
    std::shared_ptr<const Journal> last() const { return _last; }
    // The last run is being taken back: it cannot be taken back twice.
    void forget_last() { _last.reset(); }
    bool can_undo() const;
    // The tracks the last run changed.
    QList<qint64> last_track_ids() const;

private:
    std::shared_ptr<Journal> _last;
};

} // namespace bulk_undo

Q_DECLARE_METATYPE(bulk_undo::TrackChange)
