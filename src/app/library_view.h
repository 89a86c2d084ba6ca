// What the library view's state means for the track table: the sidebar's (kind, value) together
// with the search row and a clicked column become one track query; the view statistics become
// the status line; the column menus' toggles become a new column list. Pure functions, so the
// library-view controller only wires them up.
#pragma once

#include "library/store/database.h"
#include "ui/sidebar/sidebar.h"

#include <QSet>
#include <QStringList>
#include <QVariant>
#include <optional>

class QTableView;

namespace library_view {

// Columns the user can never hide.
inline const QSet<QString> MANDATORY_COLUMNS = {QStringLiteral("Fav"), QStringLiteral("Title")};
inline const QString RECENT_ADDED_ORDER = QStringLiteral("t.date_added");
inline const QString RECENT_PLAYED_ORDER = QStringLiteral("t.last_played");
inline const QString PLAY_CATEGORY_COLUMN = QStringLiteral("Title");
inline constexpr qint64 BYTES_PER_GIGABYTE = 1073741824;
inline constexpr qint64 BYTES_PER_MEGABYTE = 1048576;
inline constexpr qint64 HOURS_SHOWN_AS_DAYS = 100;

// A click on a column header: the column's name and the indicator's direction.
struct ColumnSort {
    QString column_name;
    Qt::SortOrder order = Qt::AscendingOrder;
};

// The table load for a sidebar view with the search row's text (trimmed here) and category.
// A column sort replaces the view's own order and keeps its filters. Absent for
// sidebar::REMOTE_DEVICE_KIND, whose rows come from the paired device instead. The query's
// visible_columns are left empty: the model fills in its own.
std::optional<database::TrackQuery> view_query(const QString& kind, const QVariant& value,
                                               const QString& search_text,
                                               const QString& search_category,
                                               const std::optional<ColumnSort>& sort = {});

// The query behind a double-click on a category value: the single column "Title", library
// order, no search, favourites only for the "fav_" kinds. Absent for anything that is not a
// local or favourites category value ("remote_device" included).
std::optional<database::TrackQuery> category_play_query(const QString& kind, const QVariant& value);

// The store's sort expression for a column name, or absent for an unknown name.
std::optional<QString> column_order_by(const QString& column_name);

// The column list after a "Columns" menu toggle: a column shown again goes before the first shown
// column that comes after it in the library's column order (else at the end); a shown column that
// is not mandatory goes away; anything else leaves the list as it is.
QStringList toggled_columns(const QStringList& shown, const QString& column_name, bool checked);

// Sets every column that has a default width to it, by position in `columns`.
void apply_default_column_widths(QTableView& table, const QStringList& columns);

// The rows a view shows, for a view that holds fewer than the tracks it matches (the newest 200).
struct ShownRows {
    qint64 count = 0;
    std::optional<QString> order_by;
    bool ascending = true;
};

// "Showing the 200 most recent of 3,068" (the locale's digit grouping): "most recent" for a view
// newest first by date added or last played, "earliest" for the reverse, "first" otherwise.
QString limited_view_text(const ShownRows& shown, qint64 total);

// Whole seconds as "4d 4h 0m" from 100 hours up, "99h 59m" from one hour up, else "0m 59s".
QString format_total_time(const QVariant& seconds);
// "1.00 GB" above 1073741824 bytes, else megabytes with one decimal ("1024.0 MB").
QString format_total_size(const QVariant& bytes);
// The status line: "Tracks: {count} | Albums: {albums}", a line break, "Total Time: {time}",
// and in local mode " | Size: {size}". Absent statistics count as zero. In local mode, when
// fewer rows are shown than the view matches, the count says so (limited_view_text).
QString status_text(const std::optional<database::ViewStatistics>& stats, bool remote,
                    const std::optional<ShownRows>& shown = std::nullopt);

// What "+ Add to Playlist" reports: "Added 12 tracks to Road Trip", "Added 1 track to Road
// Trip", with the tracks that were in it already counted apart.
QString added_to_playlist_message(qsizetype added, qsizetype already_in, const QString& playlist);
// "Removed 3 tracks from Road Trip".
QString removed_from_playlist_message(qsizetype removed, const QString& playlist);
// "2 tracks will play next".
QString play_next_message(qsizetype count);

} // namespace library_view
