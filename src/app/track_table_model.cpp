/*
 * Feeds a table view with track rows, either from local database queries or from a peer's listing.
 * A local load runs on a worker thread under a rising token, and its result is applied only if
 * that token is still the newest; a remote listing is turned into rows at once and raises the
 * token too. Both paths end in _apply, which swaps rows, statistics and columns inside one model
 * reset. Each row holds the track id first and then one value per shown column, and data formats
 * these values only when a view asks for them.
 */
#include "app/track_table_model.h"

#include "app/track_drag.h"
#include "core/track_details.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QMimeData>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

using database::TrackQuery;
using database::TrackQueryResult;
using database::ViewStatistics;

namespace track_table_model {

namespace {

constexpr qint64 SECONDS_PER_HOUR = 3600;
constexpr qint64 SECONDS_PER_MINUTE = 60;
constexpr double BYTES_PER_MEGABYTE = 1048576.0;
// Beyond any real length; keeps the whole-second conversion in range.
constexpr double MAX_DURATION_SECONDS = 1e12;
const QString ZERO_DURATION = QStringLiteral("0:00");
const QString ZERO_FILESIZE = QStringLiteral("0.0 MB");
constexpr double MS_PER_SECOND = 1000.0;
// Far beyond any real date; keeps the millisecond conversion in range.
constexpr double MAX_EPOCH_SECONDS = 1e13;

// The value as a finite number, or absent when it is not one.
std::optional<double> as_number(const QVariant& value)
{
    // A null would convert to 0 and pass for a real value, so it is turned away first.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Text such as "nan" or "inf" can convert successfully, hence the check for a finite value;
    // the casts to whole numbers in the callers rely on it.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace

// Fractions are cut off, not rounded, and hours appear only from one hour up: 3725.9 becomes 3725,
// which is 1 hour, 2 minutes and 5 seconds, shown as "1:02:05"; 215 gives "3:35". An absent,
// unreadable or negative length gives "0:00".
QString format_duration(const QVariant& seconds)
{
    const std::optional<double> number = as_number(seconds);
    // A negative length has no sensible clock form.
    if (!number || *number < 0)
        return ZERO_DURATION;
    // The limit is applied while the value is still a double, because casting one outside the
    // range of qint64 is undefined.
    const auto whole = static_cast<qint64>(std::min(std::trunc(*number), MAX_DURATION_SECONDS));
    const qint64 hours = whole / SECONDS_PER_HOUR;
    const qint64 minutes = (whole % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE;
    const qint64 secs = whole % SECONDS_PER_MINUTE;
    const QString two_digit_secs = QStringLiteral("%1").arg(secs, 2, 10, QLatin1Char('0'));
    if (hours >= 1)
        return QStringLiteral("%1:%2:%3")
            .arg(QString::number(hours), QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')),
                 two_digit_secs);
    return QStringLiteral("%1:%2").arg(QString::number(minutes), two_digit_secs);
}

// Gives an empty text for an absent or out-of-range time. Negative seconds are accepted and stand
// for times before 1970. The result is in local time and in the form of the default locale.
QString format_date(const QVariant& epoch_seconds)
{
    const std::optional<double> number = as_number(epoch_seconds);
    if (!number || std::abs(*number) > MAX_EPOCH_SECONDS)
        return QString();
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::trunc(*number * MS_PER_SECOND)));
    return QLocale().toString(when, QLocale::ShortFormat);
}

QString format_year(const QVariant& year)
{
    // Four digits at the start, not followed by another digit: "1995", "1995-03-12".
    static const QRegularExpression leading_year(QStringLiteral("^(\\d{4})(?!\\d)"));
    // Text without a leading four-digit year is shown unchanged: "19951" has a fifth digit, so it
    // does not match and stays whole.
    const QString text = year.isNull() ? QString() : year.toString();
    const QRegularExpressionMatch match = leading_year.match(text);
    return match.hasMatch() ? match.captured(1) : text;
}

// Counts 1048576 bytes to the megabyte, so 1572864 bytes give "1.5 MB". An absent or unreadable
// size gives "0.0 MB".
QString format_filesize(const QVariant& size_bytes)
{
    const std::optional<double> number = as_number(size_bytes);
    if (!number)
        return ZERO_FILESIZE;
    return QString::number(std::trunc(*number) / BYTES_PER_MEGABYTE, 'f', 1) +
           QStringLiteral(" MB");
}

} // namespace track_table_model

using namespace track_table_model;

namespace {

const QString REMOTE_ID_KEY = QStringLiteral("id");
const QString REMOTE_DURATION_KEY = QStringLiteral("duration");
const QString REMOTE_ALBUM_KEY = QStringLiteral("album");
constexpr double MILLISECONDS_PER_SECOND = 1000.0;

// The key of a remote listing row for each remote column other than "Fav".
const QHash<QString, QString>& remote_field_map()
{
    // Built once on first use. A column missing from it would be looked up under an empty key, so
    // a new remote column needs an entry here, unless load_remote_tracks handles it itself as it
    // does "Fav".
    static const QHash<QString, QString> map = {
        {QStringLiteral("Artist"), QStringLiteral("artist")},
        {QStringLiteral("Album"), QStringLiteral("album")},
        {QStringLiteral("#"), QStringLiteral("track_number")},
        {QStringLiteral("Title"), QStringLiteral("title")},
        {QStringLiteral("Year"), QStringLiteral("year")},
        {QStringLiteral("Genre"), QStringLiteral("genre")},
        {QStringLiteral("Duration"), QStringLiteral("duration")},
    };
    return map;
}

// A remote row's duration in seconds; an absent one counts as 0.
double remote_duration_seconds(const QVariantMap& track)
{
    const QVariant duration = track.value(REMOTE_DURATION_KEY);
    if (duration.isNull())
        return 0.0;
    // Listings carry milliseconds while format_duration expects seconds: 215000 becomes 215.0 and
    // is shown as "3:35".
    return duration.toDouble() / MILLISECONDS_PER_SECOND;
}

// Freeing a large result takes tens of milliseconds; a pool thread does it instead of the GUI.
void release_off_the_gui_thread(TrackRows rows)
{
    if (rows.isEmpty())
        return;
    // The rows are moved into the task, so the GUI thread keeps no share of them, and the lambda
    // is mutable because it empties its own capture.
    QThreadPool::globalInstance()->start([dropped = std::move(rows)]() mutable { dropped = {}; });
}

// A blank artist or album name reads as the unknown one, as the sidebar lists it; the row keeps
// the stored value for sorting and editing.
QString shown_name(const QVariant& value, const QString& unknown)
{
    const QString name = value.isNull() ? QString() : value.toString();
    // Trimming serves only the test for blankness; a name with real characters keeps its outer
    // spaces.
    return name.trimmed().isEmpty() ? unknown : name;
}

void print_query_failure(const QString& message)
{
    const QByteArray line = (QUERY_FAILED_PREFIX + message + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Flushed at once, so the line does not sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

// ---- Worker ----------------------------------------------------------------------------------

TrackQueryWorker::TrackQueryWorker(qint64 token, TrackQuery query, QObject* parent)
    : QThread(parent)
    , _token(token)
    , _query(std::move(query))
{}

// Runs on the worker's own thread and reports either the result or an error, each with the token
// that tells the model which load it belongs to. An exception must not leave this method, since
// one that escapes a thread ends the program.
void TrackQueryWorker::run()
{
    try {
        emit finished_query(_token, database::fetch_tracks(_query));
    } catch (const std::exception& failure) {
        emit error(_token, QString::fromUtf8(failure.what()));
    } catch (...) {
        emit error(_token, QStringLiteral("unknown failure"));
    }
}

// ---- Model -----------------------------------------------------------------------------------

TrackTableModel::TrackTableModel(const QStringList& visible_columns, QObject* parent)
    : QAbstractTableModel(parent)
    , _visible_columns(visible_columns)
    , _local_visible_columns(visible_columns)
{
    // The result crosses threads through a queued connection, for which Qt must know its type.
    qRegisterMetaType<TrackQueryResult>();
    // Gives the headers their columns before the first load has delivered rows.
    _set_shown_columns(_visible_columns);
}

// Returns before the rows arrive; until then the old ones stay in place. When a peer's listing is
// up, leave_remote_mode has to come first, because the query takes _visible_columns as they are
// now.
void TrackTableModel::load_all_tracks(const TrackQuery& query)
{
    // Kept as the caller gave it, so that set_visible_columns can repeat the same query with other
    // columns.
    _last_query = query;
    const qint64 token = ++_request_seq;

    TrackQuery request = query;
    request.visible_columns = _visible_columns;
    TrackQueryWorker* worker = create_worker(token, request);
    // Connected before the start, so that even a very quick worker is heard. Queued delivery makes
    // the slots run on the model's thread, which alone may change the model.
    connect(worker, &TrackQueryWorker::finished_query, this, &TrackTableModel::_on_finished_query,
            Qt::QueuedConnection);
    connect(worker, &TrackQueryWorker::error, this, &TrackTableModel::_on_query_error,
            Qt::QueuedConnection);
    // Remembers the columns this load asked for, since the visible ones may change before its rows
    // arrive.
    _pending_loads.insert(token, _visible_columns);
    _workers.start(worker);
}

TrackQueryWorker* TrackTableModel::create_worker(qint64 token, const TrackQuery& query)
{
    return new TrackQueryWorker(token, query, this);
}

void TrackTableModel::_on_finished_query(qint64 token, const TrackQueryResult& result)
{
    // Taken out before the token is compared, so a superseded load leaves no entry behind. If
    // loads 4 and 5 are both running, _request_seq is 5, and the result of 4 is dropped even when
    // it arrives last.
    const QStringList columns = _pending_loads.take(token);
    if (token != _request_seq)
        return; // superseded by a newer load or a remote result
    _apply(result.rows, result.statistics, columns, result.missing_ids);
}

void TrackTableModel::_on_query_error(qint64 token, const QString& message)
{
    _pending_loads.remove(token);
    // A failure of the newest load is printed and the rows already shown remain; that of a
    // superseded load no longer matters to anyone.
    if (token == _request_seq)
        print_query_failure(message);
}

// Replaces the rows before it returns, with no worker involved. The rows are built to the layout a
// local query gives, the id first and then one value per column, so data needs no separate path
// for them.
void TrackTableModel::load_remote_tracks(const QList<QVariantMap>& tracks, const QString& peer_uuid)
{
    // Saved only on the way in from local mode. When one peer's listing follows another,
    // _visible_columns already holds the remote columns, and saving those would lose the local
    // choice.
    if (!_is_remote)
        _local_visible_columns = _visible_columns;
    ++_request_seq; // a local load still in flight is dropped when it arrives
    _is_remote = true;
    _remote_peer_uuid = peer_uuid;
    _visible_columns = REMOTE_COLUMNS;
    _remote_tracks_by_id.clear();

    QSet<qint64> favourites;
    try {
        favourites = database::get_remote_favourite_ids(peer_uuid);
    } catch (const std::exception& failure) {
        // The listing is still shown when the favourites cannot be read; its rows then carry no
        // mark.
        print_query_failure(QString::fromUtf8(failure.what()));
    }

    TrackRows rows(int(REMOTE_COLUMNS.size()) + 1); // the id first
    rows.reserve(tracks.size());
    QSet<QString> albums;
    double total_seconds = 0.0;
    for (const QVariantMap& track : tracks) {
        const QVariant id = track.value(REMOTE_ID_KEY);
        _remote_tracks_by_id.insert(id.toLongLong(), track);
        const double seconds = remote_duration_seconds(track);
        total_seconds += seconds;
        const QString album = track.value(REMOTE_ALBUM_KEY).toString();
        // Albums are counted by distinct name, and tracks without one add nothing to the count.
        if (!album.isEmpty())
            albums.insert(album);

        QVariantList row{id};
        for (const QString& column : REMOTE_COLUMNS) {
            if (column == QLatin1String("Fav"))
                row.append(favourites.contains(id.toLongLong()));
            else if (column == QLatin1String("Duration"))
                row.append(seconds);
            else
                row.append(track.value(remote_field_map().value(column)));
        }
        rows.append_row(row);
    }

    ViewStatistics stats;
    stats.track_count = rows.size();
    stats.album_count = albums.size();
    stats.total_duration = total_seconds;
    // No sizes are read from a listing, so the total is given as zero.
    stats.total_size = qint64(0);
    _apply(std::move(rows), std::move(stats), REMOTE_COLUMNS);
}

// Restores the mode and the wanted columns only. The peer's rows and their headers stay until the
// next load is applied, so a local load should follow.
void TrackTableModel::leave_remote_mode()
{
    if (!_is_remote)
        return;
    _is_remote = false;
    _remote_peer_uuid.reset();
    _remote_tracks_by_id.clear();
    _visible_columns = _local_visible_columns;
}

void TrackTableModel::set_visible_columns(const QStringList& columns)
{
    if (_is_remote) {
        // A peer's listing has fixed columns; the choice is kept and takes effect on leaving
        // remote mode.
        _local_visible_columns = columns;
        return;
    }
    _visible_columns = columns;
    // The rows hold just the columns that were queried, so a changed choice needs a new query, not
    // only a new header.
    load_all_tracks(_last_query);
}

// Rows, columns and cell formats must change together within the reset, because value n + 1 of a
// row is formatted by entry n of _cell_formats. A view reading between the steps would match old
// values with new formats.
void TrackTableModel::_apply(TrackRows rows, ViewStatistics stats, QStringList columns,
                             QSet<qint64> missing_ids)
{
    beginResetModel();
    _missing_ids = std::move(missing_ids);
    // The old rows are swapped out and handed over for freeing, which keeps the reset short.
    release_off_the_gui_thread(std::exchange(_rows, std::move(rows)));
    _stats = std::move(stats);
    _set_shown_columns(std::move(columns));
    endResetModel();
    // Sent after the reset has ended, so listeners already see the new rows and statistics.
    emit dataLoaded();
}

// Works out one format per column in advance, so that data, called for each visible cell, compares
// no column names. A name not listed here is shown as plain text.
void TrackTableModel::_set_shown_columns(QStringList columns)
{
    _shown_columns = std::move(columns);
    _cell_formats.clear();
    for (const QString& column : std::as_const(_shown_columns)) {
        if (column == QLatin1String("Fav"))
            _cell_formats.append(CellFormat::Favourite);
        else if (column == QLatin1String("Title"))
            _cell_formats.append(CellFormat::Title);
        else if (column == QLatin1String("Artist"))
            _cell_formats.append(CellFormat::Artist);
        else if (column == QLatin1String("Album"))
            _cell_formats.append(CellFormat::Album);
        else if (column == QLatin1String("Date Added") || column == QLatin1String("Last Played"))
            _cell_formats.append(CellFormat::Date);
        else if (column == QLatin1String("Year"))
            _cell_formats.append(CellFormat::Year);
        else if (column == QLatin1String("Duration"))
            _cell_formats.append(CellFormat::Duration);
        else if (column == QLatin1String("Filesize"))
            _cell_formats.append(CellFormat::Filesize);
        else
            _cell_formats.append(CellFormat::Text);
    }
}

// ---- Qt model interface ----------------------------------------------------------------------

int TrackTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent, which is a cell, has none.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_shown_columns.size());
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size() || index.column() >= _cell_formats.size())
        return {};
    const CellFormat format = _cell_formats.at(index.column());
    if (role == Qt::TextAlignmentRole)
        return format == CellFormat::Favourite ? QVariant(Qt::AlignCenter) : QVariant();
    // The bold font covers the whole row, while the playing mark appears only in the title.
    if (role == Qt::FontRole && _is_playing_row(index.row())) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role == Qt::ForegroundRole && is_missing_row(index.row()))
        return QColor::fromRgba(MISSING_ROW_COLOUR);
    // The remaining roles end here, before the value is fetched, as only the display text needs
    // it.
    if (role != Qt::DisplayRole)
        return {};

    const QVariant value = _rows.value(index.row(), index.column() + 1); // the id comes first
    switch (format) {
    case CellFormat::Favourite:
        return value.toBool() ? FAVOURITE_MARK : QString();
    case CellFormat::Duration:
        return format_duration(value);
    case CellFormat::Filesize:
        return format_filesize(value);
    case CellFormat::Date:
        return format_date(value);
    case CellFormat::Year:
        return format_year(value);
    case CellFormat::Artist:
        return shown_name(value, UNKNOWN_ARTIST);
    case CellFormat::Album:
        return shown_name(value, UNKNOWN_ALBUM);
    case CellFormat::Title: {
        const QString title = value.isNull() ? QString() : value.toString();
        const QString marked = is_missing_row(index.row()) ? MISSING_MARK + title : title;
        // A track that is both missing and playing gets both marks, the playing one in front.
        return _is_playing_row(index.row()) ? NOW_PLAYING_MARK + marked : marked;
    }
    case CellFormat::Text:
        break;
    }
    return value.isNull() ? QString() : value.toString();
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers get no text, so the rows are not numbered.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= _shown_columns.size())
        return {};
    const QString& name = _shown_columns.at(section);
    return name == QLatin1String("Fav") ? FAVOURITE_MARK : name;
}

// Does nothing, so the rows keep the order of the query or the listing, whatever sort a view
// requests.
void TrackTableModel::sort(int, Qt::SortOrder) {}

void TrackTableModel::set_playing_track(std::optional<qint64> track_id)
{
    if (track_id == _playing_track)
        return;
    // The new id is stored before the rows are announced as changed, because views read the data
    // again and must find the old row unmarked and the new one marked.
    const std::optional<qint64> before = std::exchange(_playing_track, track_id);
    if (before)
        _refresh_rows_of(*before);
    if (_playing_track)
        _refresh_rows_of(*_playing_track);
}

bool TrackTableModel::is_missing_row(int row) const
{
    // The missing ids are local ones, so a peer's rows never match. The test for an empty set
    // spares the id lookup in the common case, as this runs for each cell drawn.
    return !_is_remote && !_missing_ids.isEmpty() && _missing_ids.contains(track_id_at(row));
}

bool TrackTableModel::_is_playing_row(int row) const
{
    // In remote mode the ids are the peer's, which a local id may equal by chance.
    return _playing_track && !_is_remote && track_id_at(row) == *_playing_track;
}

void TrackTableModel::_refresh_rows_of(qint64 track_id)
{
    // Without columns, the last index below would be asked for column -1.
    if (_shown_columns.isEmpty())
        return;
    // Goes through all the rows without stopping at a match, so a track listed twice is refreshed
    // in both places. The change spans the full row because the bold font does.
    for (int row = 0; row < _rows.size(); ++row) {
        if (track_id_at(row) == track_id)
            emit dataChanged(index(row, 0), index(row, int(_shown_columns.size()) - 1));
    }
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // A peer's track needs its listing's details to be queued, which only its view has.
    return index.isValid() && !_is_remote ? flags | Qt::ItemIsDragEnabled : flags;
}

QStringList TrackTableModel::mimeTypes() const
{
    return {track_drag::TRACK_IDS_MIME};
}

QMimeData* TrackTableModel::mimeData(const QModelIndexList& indexes) const
{
    // Without data the view starts no drag, in keeping with flags.
    if (_is_remote)
        return nullptr;
    // One index per cell arrives; each row counts once.
    QSet<int> unique_rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid())
            unique_rows.insert(index.row());
    QList<int> rows(unique_rows.cbegin(), unique_rows.cend());
    // A set has no order; sorting makes the ids travel in the order shown, not in the order of
    // selection.
    std::sort(rows.begin(), rows.end());
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const int row : std::as_const(rows))
        ids.append(track_id_at(row));
    return track_drag::encode(track_drag::TRACK_IDS_MIME, ids);
}

// The id is a local one or the peer's, depending on the mode. The row is not checked here.
qint64 TrackTableModel::track_id_at(int row) const
{
    return _rows.id_at(row);
}

// Lists the ids in the order of the rows, so position n belongs to row n.
QList<qint64> TrackTableModel::track_ids() const
{
    QList<qint64> ids;
    ids.reserve(_rows.size());
    for (qsizetype row = 0; row < _rows.size(); ++row)
        ids.append(_rows.id_at(row));
    return ids;
}
