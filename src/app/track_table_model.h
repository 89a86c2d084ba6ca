// The table model behind the main track table. In local mode it shows the result of one library
// query for the current view, search and sort; every query runs on a short-lived worker thread so
// that a slow one never stalls the window, and a request token makes sure that only the newest
// request's result is ever shown (older results are dropped, a failure leaves the table as it
// was). In remote mode it shows the track list that a paired device sent, with a fixed set of
// columns. The model never sorts or filters by itself: every change is a new query.
#pragma once

#include "library/media/worker_handle.h"
#include "library/store/database.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <optional>

namespace track_table_model {

// Every start shows these; the chosen columns are not stored.
inline const QStringList DEFAULT_COLUMNS = {
    QStringLiteral("Fav"),   QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("#"),
    QStringLiteral("Title"), QStringLiteral("Year"),   QStringLiteral("Genre"),
};
// The fixed column set of a paired device's library.
inline const QStringList REMOTE_COLUMNS = {
    QStringLiteral("Fav"),   QStringLiteral("Artist"),   QStringLiteral("Album"),
    QStringLiteral("#"),     QStringLiteral("Title"),    QStringLiteral("Year"),
    QStringLiteral("Genre"), QStringLiteral("Duration"),
};
// Initial table widths in pixels; "Date Added" has none and keeps what the header gives it.
inline const QHash<QString, int> COLUMN_DEFAULT_WIDTHS = {
    {QStringLiteral("Fav"), 24},       {QStringLiteral("Title"), 220},
    {QStringLiteral("Artist"), 180},   {QStringLiteral("Album"), 180},
    {QStringLiteral("#"), 40},         {QStringLiteral("Disc #"), 40},
    {QStringLiteral("Year"), 50},      {QStringLiteral("Genre"), 90},
    {QStringLiteral("Filename"), 160}, {QStringLiteral("Filetype"), 70},
    {QStringLiteral("Duration"), 60},  {QStringLiteral("Filesize"), 70},
    {QStringLiteral("Path"), 220},
};

inline const QString FAVOURITE_MARK = QStringLiteral("★");
// Put before the title of the track the engine is playing.
inline const QString NOW_PLAYING_MARK = QStringLiteral("▶ ");
// Put before the title of a track whose file was missing at the last check; its row is greyed.
inline const QString MISSING_MARK = QStringLiteral("⚠ ");
inline constexpr QRgb MISSING_ROW_COLOUR = 0xff7a7a7a;
inline const QString QUERY_FAILED_PREFIX = QStringLiteral("Track query failed: ");

// Whole seconds (the fraction dropped) as "1:02:03" from one hour up, else "4:05"; "0:00" for a
// value that is not a number (absent, empty text, …) or is negative.
QString format_duration(const QVariant& seconds);
// Bytes as megabytes with one decimal, also above a gigabyte ("3.2 MB", "2048.0 MB"); "0.0 MB"
// for a value that is not a number.
QString format_filesize(const QVariant& size_bytes);
// Seconds since the epoch as the user's locale writes a short date and time; an empty text for
// a value that is not a number.
QString format_date(const QVariant& epoch_seconds);
// The year of a stored year or date ("1995-03-12" gives "1995"); any other text as it is.
QString format_year(const QVariant& year);

} // namespace track_table_model

// Runs one track query on its own thread with its own store connection and touches nothing
// else. Exactly one of finished_query and error is emitted, carrying the request token.
class TrackQueryWorker : public QThread {
    Q_OBJECT

public:
    TrackQueryWorker(qint64 token, database::TrackQuery query, QObject* parent = nullptr);

    qint64 token() const { return _token; }
    const database::TrackQuery& query() const { return _query; }

signals:
    void finished_query(qint64 token, const database::TrackQueryResult& result);
    void error(qint64 token, const QString& message);

protected:
    void run() override;

private:
    const qint64 _token;
    const database::TrackQuery _query;
};

class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TrackTableModel(
        const QStringList& visible_columns = track_table_model::DEFAULT_COLUMNS,
        QObject* parent = nullptr);

    // Starts a load on a worker and returns at once. The query's own visible_columns are ignored:
    // the load asks for the model's visible_columns. Defaults: library order, no search,
    // category "All", no favourites, played, playlist or category restriction.
    void load_all_tracks(const database::TrackQuery& query = {});
    // Shows a paired device's listing rows (maps with id, title, artist, album, track_number,
    // duration in ms, genre, year) at once, in the order received.
    void load_remote_tracks(const QList<QVariantMap>& tracks, const QString& peer_uuid);
    // Returns to the local column set; the caller starts a local load right after.
    void leave_remote_mode();
    // Changes the column set and reloads with the newest local load's arguments. In remote mode
    // it only changes the local set to return to.
    void set_visible_columns(const QStringList& columns);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // The view's sort request does nothing: sorting is a new query.
    void sort(int column, Qt::SortOrder order) override;
    // Local rows can be dragged into the queue; a drag carries their track ids, in row order.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Each row: the track id (the peer's id in remote mode), then one raw value per shown column.
    const TrackRows& rows() const { return _rows; }
    qint64 track_id_at(int row) const;
    QList<qint64> track_ids() const;
    // The column set new loads ask for.
    const QStringList& visible_columns() const { return _visible_columns; }
    // The column set the current rows were built for.
    const QStringList& shown_columns() const { return _shown_columns; }
    // Absent until the first result.
    const std::optional<database::ViewStatistics>& stats() const { return _stats; }

    // The local track the engine is playing, marked in its row; absent for none (or a remote
    // track, which no local row stands for).
    void set_playing_track(std::optional<qint64> track_id);
    const std::optional<qint64>& playing_track() const { return _playing_track; }

    // Whether the row's track was marked missing when the rows were loaded (never in remote mode).
    bool is_missing_row(int row) const;

    bool is_remote() const { return _is_remote; }
    const std::optional<QString>& remote_peer_uuid() const { return _remote_peer_uuid; }
    const QHash<qint64, QVariantMap>& remote_tracks_by_id() const { return _remote_tracks_by_id; }

    // Arguments of the newest local load (the defaults before any).
    const database::TrackQuery& last_query() const { return _last_query; }
    qint64 request_seq() const { return _request_seq; }
    // Loads whose result or error has not arrived yet.
    int pending_load_count() const { return static_cast<int>(_pending_loads.size()); }

signals:
    // After every result the model applies, local or remote.
    void dataLoaded();

protected:
    // The worker for one load; a subclass may return a worker of its own kind.
    virtual TrackQueryWorker* create_worker(qint64 token, const database::TrackQuery& query);

private:
    enum class CellFormat { Favourite, Title, Artist, Album, Duration, Filesize, Date, Year, Text };

    void _on_finished_query(qint64 token, const database::TrackQueryResult& result);
    void _on_query_error(qint64 token, const QString& message);
    void _apply(TrackRows rows, database::ViewStatistics stats, QStringList columns,
                QSet<qint64> missing_ids = {});
    void _set_shown_columns(QStringList columns);
    bool _is_playing_row(int row) const;
    // Repaints the rows of a track (a track may be listed more than once, in a playlist).
    void _refresh_rows_of(qint64 track_id);

    TrackRows _rows;
    QStringList _visible_columns;
    QStringList _shown_columns;
    // One entry per shown column, so that data() never compares column names.
    QList<CellFormat> _cell_formats;
    std::optional<database::ViewStatistics> _stats;
    std::optional<qint64> _playing_track;
    QSet<qint64> _missing_ids;
    qint64 _request_seq = 0;
    // Token -> the column set asked for, for every load whose result or error is still to come.
    QHash<qint64, QStringList> _pending_loads;
    bool _is_remote = false;
    std::optional<QString> _remote_peer_uuid;
    QHash<qint64, QVariantMap> _remote_tracks_by_id;
    QStringList _local_visible_columns;
    database::TrackQuery _last_query;
    // Workers still running when the model goes are left to finish on their own and then delete
    // themselves; their results have no one left to go to.
    WorkerHandle _workers{this, {.when_owner_goes = OwnerGone::Release}};
};
