/*
 * Translates between what the user picks and what the store understands. view_query() combines the
 * sidebar view, the search and an optional column sort into one TrackQuery, with category_kind()
 * and column_order_by() resolving the names. The formatting functions turn the resulting
 * statistics and edit counts into text for the status line. Nothing is remembered between calls,
 * and apart from apply_default_column_widths(), which resizes the table it is given, the functions
 * just return a value.
 */
#include "app/library_view.h"

#include "app/track_table_model.h"
#include "library/media/track_actions.h"

#include <QLocale>
#include <QTableView>
#include <cmath>

namespace library_view {

namespace {

using namespace sidebar;

constexpr qint64 SECONDS_PER_HOUR = 3600;
constexpr qint64 SECONDS_PER_MINUTE = 60;
constexpr qint64 HOURS_PER_DAY = 24;

// A category value kind ("artist", "fav_year", …) split into its field and whether it is a
// favourites kind; absent for any other kind.
std::optional<std::pair<QString, bool>> category_kind(const QString& kind)
{
    // The prefix is cut off before the lookup, so a favourites kind passes only if the plain field
    // is a known category: "fav_year" is looked up as "year" and gives ("year", true).
    const bool favourite = kind.startsWith(FAV_KIND_PREFIX);
    const QString field = favourite ? kind.mid(FAV_KIND_PREFIX.size()) : kind;
    if (!database::CATEGORY_COLUMN_MAP().contains(field))
        return std::nullopt;
    return std::make_pair(field, favourite);
}

// The filter for a value the sidebar lists; its year lists file full dates under their year.
database::CategoryFilter browsed_category(const QString& field, const QVariant& value)
{
    return {.field = field, .value = value, .year_reading = database::YearReading::LeadingYear};
}

// A non-negative whole number from a raw statistic; absent and non-numbers count as 0.
qint64 whole_non_negative(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    // The finite check is needed as well as ok, because Qt reads the texts "nan" and "inf" as
    // numbers and converting those to an integer is undefined. A fraction is dropped: 59.9 becomes
    // 59.
    if (!ok || !std::isfinite(number) || number <= 0)
        return 0;
    return static_cast<qint64>(std::trunc(number));
}

} // namespace

std::optional<database::TrackQuery> view_query(const QString& kind, const QVariant& value,
                                               const QString& search_text,
                                               const QString& search_category,
                                               const std::optional<ColumnSort>& sort)
{
    // The paired device's rows do not come from the local store, so there is no query to give.
    if (kind == REMOTE_DEVICE_KIND)
        return std::nullopt;

    // The branches below set the view's filters and own order. The column sort comes after them
    // and touches the order alone.
    database::TrackQuery query;
    query.filter_text = search_text.trimmed();
    query.search_category = search_category;

    if (kind == RECENT_ADDED_KIND) {
        query.order_by = RECENT_ADDED_ORDER;
        query.ascending = false;
    } else if (kind == RECENT_PLAYED_KIND) {
        query.order_by = RECENT_PLAYED_ORDER;
        query.ascending = false;
        // Without this, tracks that have no play date would be part of the view as well.
        query.only_played = true;
    } else if (kind == FAVOURITES_KIND) {
        query.only_favourites = true;
    } else if (kind == PLAYLIST_KIND) {
        bool ok = false;
        // A value that is not a number leaves playlist_id unset.
        const qint64 playlist_id = value.toLongLong(&ok);
        if (ok)
            query.playlist_id = playlist_id;
    } else if (const auto category = category_kind(kind)) {
        query.only_favourites = category->second;
        query.category_filter = browsed_category(category->first, value);
    }
    // "library" and any other kind (a sidebar header row, say) show the whole library.

    if (sort) {
        // This must stay after the branches, or the recent views would overwrite the user's
        // choice. Sorting the recently played view by Title ascending replaces t.last_played and
        // the descending order but keeps only_played. A name that column_order_by() does not know
        // clears the order instead.
        query.order_by = column_order_by(sort->column_name);
        query.ascending = sort->order == Qt::AscendingOrder;
    }
    return query;
}

std::optional<database::TrackQuery> category_play_query(const QString& kind, const QVariant& value)
{
    const auto category = category_kind(kind);
    if (!category)
        return std::nullopt;
    database::TrackQuery query;
    // The caller wants the track ids, so one column is enough and spares the store from reading
    // the rest.
    query.visible_columns = {PLAY_CATEGORY_COLUMN};
    query.only_favourites = category->second;
    query.category_filter = browsed_category(category->first, value);
    return query;
}

std::optional<QString> column_order_by(const QString& column_name)
{
    for (const database::ColumnDef& column : database::ALL_COLUMNS())
        if (column.display_name == column_name)
            return column.sql;
    return std::nullopt;
}

// Works on names alone and returns a new list, which the caller can compare with the old one to
// see whether anything changed.
QStringList toggled_columns(const QStringList& shown, const QString& column_name, bool checked)
{
    QStringList columns = shown;
    if (!checked) {
        if (columns.contains(column_name) && !MANDATORY_COLUMNS.contains(column_name))
            columns.removeAll(column_name);
        return columns;
    }
    if (columns.contains(column_name))
        return columns;

    QStringList library_order;
    for (const database::ColumnDef& column : database::ALL_COLUMNS())
        library_order.append(column.display_name);
    // An unknown name has no place in the library's order, so the list is returned unchanged.
    const qsizetype own_position = library_order.indexOf(column_name);
    if (own_position < 0)
        return columns;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        // If the library's order is Fav, Title, Artist, Album and the shown columns are Fav,
        // Title, Album, then Artist has position 2. Fav (0) and Title (1) are passed over, Album
        // (3) is the first greater one, and Artist goes in at index 2. A shown name missing from
        // the library gives -1 and is passed over too.
        if (library_order.indexOf(columns.at(i)) > own_position) {
            columns.insert(i, column_name);
            return columns;
        }
    }
    columns.append(column_name);
    return columns;
}

void apply_default_column_widths(QTableView& table, const QStringList& columns)
{
    // The index in the list is used as the table's column number, so the list must be in the
    // model's column order. Columns with no default keep the width they have.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const auto width = track_table_model::COLUMN_DEFAULT_WIDTHS.constFind(columns.at(i));
        if (width != track_table_model::COLUMN_DEFAULT_WIDTHS.constEnd())
            table.setColumnWidth(static_cast<int>(i), *width);
    }
}

QString format_total_time(const QVariant& seconds)
{
    // For 93784 seconds this gives 26 hours; the remaining 184 seconds hold 3 whole minutes, so
    // the text is "26h 3m". Each form drops its smaller units rather than rounding them up.
    const qint64 total = whole_non_negative(seconds);
    const qint64 hours = total / SECONDS_PER_HOUR;
    const qint64 minutes = (total % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE;
    const qint64 secs = total % SECONDS_PER_MINUTE;
    if (hours >= HOURS_SHOWN_AS_DAYS)
        return QStringLiteral("%1d %2h %3m")
            .arg(hours / HOURS_PER_DAY)
            .arg(hours % HOURS_PER_DAY)
            .arg(minutes);
    if (hours >= 1)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    return QStringLiteral("%1m %2s").arg(minutes).arg(secs);
}

QString format_total_size(const QVariant& bytes)
{
    const qint64 size = whole_non_negative(bytes);
    // The comparison is strict, so exactly one gigabyte is still written in megabytes, while
    // 1610612736 bytes becomes "1.50 GB".
    if (size > BYTES_PER_GIGABYTE)
        return QString::number(static_cast<double>(size) / BYTES_PER_GIGABYTE, 'f', 2) +
               QStringLiteral(" GB");
    return QString::number(static_cast<double>(size) / BYTES_PER_MEGABYTE, 'f', 1) +
           QStringLiteral(" MB");
}

QString limited_view_text(const ShownRows& shown, qint64 total)
{
    // An absent order equals neither date column, so such a view is described as "first".
    const bool by_date =
        shown.order_by == RECENT_ADDED_ORDER || shown.order_by == RECENT_PLAYED_ORDER;
    const QString which = !by_date          ? QStringLiteral("first %1")
                          : shown.ascending ? QStringLiteral("earliest %1")
                                            : QStringLiteral("%1 most recent");
    const QLocale locale;
    // The inner arg() fills the count into the chosen wording first; the outer call then places
    // that finished phrase and the total together.
    return QStringLiteral("Showing the %1 of %2")
        .arg(which.arg(locale.toString(shown.count)), locale.toString(total));
}

QString status_text(const std::optional<database::ViewStatistics>& stats, bool remote,
                    const std::optional<ShownRows>& shown)
{
    const database::ViewStatistics values = stats.value_or(database::ViewStatistics{});
    // The wording changes only when rows are really left out: 200 shown of 200 still reads
    // "Tracks: 200". With absent statistics the total is 0, so no count can be below it.
    const QString count = !remote && shown && shown->count < values.track_count
                              ? limited_view_text(*shown, values.track_count)
                              : QStringLiteral("Tracks: %1").arg(values.track_count);
    QString text = QStringLiteral("%1 | Albums: %2\nTotal Time: %3")
                       .arg(count, QString::number(values.album_count),
                            format_total_time(values.total_duration));
    if (!remote)
        text += QStringLiteral(" | Size: ") + format_total_size(values.total_size);
    return text;
}

QString added_to_playlist_message(qsizetype added, qsizetype already_in, const QString& playlist)
{
    // Nothing new went in, so the message speaks of the tracks that were already there, with a
    // singular form of its own.
    if (added == 0)
        return already_in == 1 ? QStringLiteral("The track is already in %1").arg(playlist)
                               : QStringLiteral("The %1 are already in %2")
                                     .arg(track_actions::tracks_text(already_in), playlist);
    const QString added_text =
        QStringLiteral("Added %1 to %2").arg(track_actions::tracks_text(added), playlist);
    if (already_in == 0)
        return added_text;
    // For 3 added and 1 already present this gives "Added 3 tracks to Road Trip (1 already in
    // it)".
    return added_text + QStringLiteral(" (%1 already in it)").arg(already_in);
}

QString removed_from_playlist_message(qsizetype removed, const QString& playlist)
{
    return QStringLiteral("Removed %1 from %2").arg(track_actions::tracks_text(removed), playlist);
}

QString play_next_message(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 track will play next")
                      : QStringLiteral("%1 tracks will play next").arg(count);
}

} // namespace library_view
