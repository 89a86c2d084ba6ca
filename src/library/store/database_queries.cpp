// The read operations over tracks: the main table's query with its view statistics, the
// category value lists, the same two for a paired peer, the track details record and the
// batched lookups in slices of SQLITE_MAX_PARAMS ids.
#include "core/track_fields.h"
#include "library/store/database.h"
#include "library/store/database_internal.h"
#include "library/store/repeated_texts.h"
#include "library/store/sql_text_functions.h"
#include "library/store/track_details_set.h"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace database {

namespace {

using internal::TRACK_JOINS;

// The trailing dot matters to Conditions::reads, which compares by prefix: "al.name" starts with
// "al." but not with "a.", so an album column does not pull in the artist join.
constexpr char ARTIST_ALIAS[] = "a.";
constexpr char ALBUM_ALIAS[] = "al.";

// Caps the row list of fetch_tracks for played tracks and for sorting by date added. The
// statistics of the same query are counted without it.
constexpr int RECENT_VIEW_LIMIT = 200;
constexpr char LAST_PLAYED_EXPRESSION[] = "t.last_played";
constexpr char DATE_ADDED_EXPRESSION[] = "t.date_added";
constexpr char TITLE_EXPRESSION[] = "t.title";
constexpr double MILLISECONDS_PER_SECOND = 1000.0;

// A WHERE clause under construction with the values it binds, in order, and which of the
// joined tables its conditions read.
struct Conditions {
    // The clauses are joined with AND, so one that contains an OR must bring its own parentheses,
    // as add_name_condition does.
    QStringList clauses;
    // One value per "?" in the clauses, in the same order. Statements bind this list from the
    // first placeholder on, so no other placeholder may stand in front of the WHERE text.
    QVariantList values;
    bool reads_artist = false;
    bool reads_album = false;

    void add(const QString& clause) { clauses.append(clause); }
    // The clause must hold exactly one "?", or every value after it would be bound to the wrong
    // placeholder.
    void add(const QString& clause, const QVariant& value)
    {
        clauses.append(clause);
        values.append(value);
    }
    // Notes that a condition reads `column`, for the joins it needs.
    void reads(const QString& column)
    {
        // Once set, a flag stays set, whatever later conditions read. Columns of `tracks` match
        // neither prefix and need no join.
        reads_artist = reads_artist || column.startsWith(QLatin1String(ARTIST_ALIAS));
        reads_album = reads_album || column.startsWith(QLatin1String(ALBUM_ALIAS));
    }
    QString where() const
    {
        return clauses.isEmpty()
                   ? QString()
                   : QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND "));
    }
    // `tracks` with only the joins the conditions read.
    QString from() const
    {
        // A condition on a joined column that was not passed to reads() would name a table absent
        // from this text, and preparing the statement would fail.
        QString from = QLatin1String(internal::FROM_TRACKS);
        if (reads_artist)
            from += QLatin1String(internal::ARTIST_JOIN);
        if (reads_album)
            from += QLatin1String(internal::ALBUM_JOIN);
        return from;
    }
};

// The result serves twice in add_search_conditions: as the arguments of the SQL match function and
// as the columns whose joins are noted. A title search therefore needs no join at all.
QStringList searched_columns(const QString& search_category)
{
    if (search_category == QLatin1String("Artist"))
        return {QStringLiteral("a.name")};
    if (search_category == QLatin1String("Album"))
        return {QStringLiteral("al.name")};
    if (search_category == QLatin1String("Title"))
        return {QStringLiteral("t.title")};
    // "All", and any category the table does not offer.
    return {QStringLiteral("a.name"), QStringLiteral("al.name"), QStringLiteral("t.title"),
            QStringLiteral("t.filename")};
}

// The table search: every word of the text in one of the category's columns. The text is bound
// as it is; search_match splits and folds it once per statement, and takes "%" and "_" as the
// characters they are.
void add_search_conditions(Conditions& conditions, const QString& filter_text,
                           const QString& search_category)
{
    // A search of spaces alone adds no condition, so it lists everything instead of nothing.
    if (filter_text.trimmed().isEmpty())
        return;
    const QStringList columns = searched_columns(search_category);
    // One placeholder serves however many columns are searched. For "Album" the clause is the
    // function's name followed by "(?, al.name)"; for "All" four columns follow the "?".
    conditions.add(QLatin1String(sql_text_functions::SEARCH_MATCH) + QStringLiteral("(?, ") +
                       columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
                   filter_text);
    for (const QString& column : columns)
        conditions.reads(column);
}

// Column names cannot be bound as values and are written into the SQL, so the map also serves as
// the list of permitted fields. A field outside it throws before any statement is prepared.
QString category_column(const QString& field)
{
    const auto found = CATEGORY_COLUMN_MAP().constFind(field);
    if (found == CATEGORY_COLUMN_MAP().constEnd())
        throw InvalidArgument("unknown category field: " + field.toStdString());
    return found.value();
}

// The leading year of a full date ("1995-03-12" is 1995); any other text as stored.
constexpr char LEADING_YEAR_EXPRESSION[] =
    "(CASE WHEN t.year GLOB '[0-9][0-9][0-9][0-9][^0-9]*' THEN substr(t.year, 1, 4)"
    " ELSE t.year END)";

QString category_column(const QString& field, YearReading year_reading)
{
    // Both the value list and the category filter get their column here, so a year picked from a
    // list made with LeadingYear must be filtered with LeadingYear too. Otherwise "1995" would not
    // find a track stored as "1995-03-12".
    if (year_reading == YearReading::LeadingYear && field == QLatin1String("year"))
        return QString::fromLatin1(LEADING_YEAR_EXPRESSION);
    return category_column(field);
}

// The value lists and the filters share this one test, which keeps a list's count for the unknown
// name in step with the tracks that filtering by it finds.
QString is_blank(const QString& column)
{
    return QLatin1String(sql_text_functions::IS_BLANK) + QLatin1Char('(') + column +
           QLatin1Char(')');
}

// The name the value lists show for a stored artist or album name: a blank name, or none, is the
// unknown one. Only these constant texts are ever written into the SQL.
QString shown_name(const QString& column, const QString& unknown)
{
    // Inside an SQL literal a quote is written twice: a text such as Can't becomes Can''t. Without
    // this a translated or edited unknown name with an apostrophe would end the literal early.
    QString literal = unknown;
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("CASE WHEN ") + is_blank(column) + QStringLiteral(" THEN '") + literal +
           QStringLiteral("' ELSE ") + column + QStringLiteral(" END");
}

// The unknown name a list shows for a field's blank values; empty for fields whose blank values
// are not listed.
QString unknown_name(const QString& field)
{
    // An empty result also steers distinct_values: such fields are listed by track_value_list, the
    // others by name_list.
    if (field == QLatin1String("artist"))
        return UNKNOWN_ARTIST;
    if (field == QLatin1String("album"))
        return UNKNOWN_ALBUM;
    return QString();
}

// `column` equal to a value of its list: the unknown name stands for every blank name too.
void add_name_condition(Conditions& conditions, const QString& column, const QVariant& value,
                        const QString& unknown)
{
    // Both branches below read the column, so the join is noted before the choice between them.
    conditions.reads(column);
    // The equality stays in the OR, so a track whose stored name happens to be the unknown name
    // itself is found along with the blank ones. Either branch adds one placeholder and one value.
    if (!unknown.isEmpty() && value.toString() == unknown)
        conditions.add(QStringLiteral("(") + column + QStringLiteral(" = ? OR ") +
                           is_blank(column) + QLatin1Char(')'),
                       value);
    else
        conditions.add(column + QStringLiteral(" = ?"), value);
}

void add_category_condition(Conditions& conditions, const std::optional<CategoryFilter>& filter)
{
    // No filter means no condition, so tracks of every category value remain.
    if (!filter)
        return;
    const QString column = category_column(filter->field, filter->year_reading);
    // The type held by the variant tells the two kinds of filter apart: a plain value is compared
    // with one column, an ArtistAlbum with two.
    if (filter->value.metaType() != QMetaType::fromType<ArtistAlbum>()) {
        add_name_condition(conditions, column, filter->value, unknown_name(filter->field));
        return;
    }
    // A key of album and artist has no meaning for another field, and its album part would be
    // compared with the wrong column.
    if (filter->field != QLatin1String("album"))
        throw InvalidArgument("an album key filters albums only, not " +
                              filter->field.toStdString());
    // Two conditions joined by AND: with albums of the same title by two artists, the key selects
    // the tracks of one of them. Each part has its own unknown name, so a known album with a blank
    // artist can be selected as well.
    const ArtistAlbum key = filter->value.value<ArtistAlbum>();
    add_name_condition(conditions, column, key.album, UNKNOWN_ALBUM);
    add_name_condition(conditions, QStringLiteral("a.name"), key.artist, UNKNOWN_ARTIST);
}

// A sort expression goes into the SQL as text, so it has to equal a known one in full. "t.title"
// passes, while "t.title DESC" does not; the direction is passed separately.
bool is_known_order_expression(const QString& expression)
{
    if (expression == QLatin1String(LAST_PLAYED_EXPRESSION))
        return true;
    for (const ColumnDef& column : ALL_COLUMNS()) {
        if (column.sql == expression)
            return true;
    }
    return false;
}

// An unknown display name gives the title column rather than being skipped, so the select list
// keeps one column for each name asked for and the cells stay in line with the visible columns.
QString column_expression(const QString& display_name)
{
    for (const ColumnDef& column : ALL_COLUMNS()) {
        if (column.display_name == display_name)
            return column.sql;
    }
    return QString::fromLatin1(TITLE_EXPRESSION);
}

// Text columns sort in natural order; numbers sort as numbers, so that an index on the column
// can give the order (Recently Added, Recently Played).
bool is_text_column(const QString& expression)
{
    // A text column added to ALL_COLUMNS must be added here as well, or it will sort without the
    // natural order. The year belongs here because it is stored as text and may hold a full date.
    static const QStringList text_columns = {
        QStringLiteral("t.title"),    QStringLiteral("a.name"),    QStringLiteral("al.name"),
        QStringLiteral("t.year"),     QStringLiteral("t.genre"),   QStringLiteral("t.filename"),
        QStringLiteral("t.filetype"), QStringLiteral("t.filepath")};
    return text_columns.contains(expression);
}

// The collation name must follow the expression directly and come before ASC or DESC, which the
// callers append.
QString natural(const QString& expression)
{
    return expression + QStringLiteral(" COLLATE ") +
           QLatin1String(sql_text_functions::NATURAL_ORDER);
}

// The library's own order: artist, album, track number.
QString library_order()
{
    // Used when a query names no sort column, and for the listing sent to a peer.
    return QStringLiteral(" ORDER BY ") + natural(QStringLiteral("a.name")) +
           QStringLiteral(" ASC, ") + natural(QStringLiteral("al.name")) +
           QStringLiteral(" ASC, t.track_number ASC");
}

// Ordered by one column, then by album and track number (always ascending).
QString column_order(const QString& expression, bool ascending)
{
    // The direction applies to the first key alone. Sorting artists in descending order still
    // lists each artist's albums from the first to the last and their tracks from 1 upwards.
    return QStringLiteral(" ORDER BY ") +
           (is_text_column(expression) ? natural(expression) : expression) +
           (ascending ? QStringLiteral(" ASC, ") : QStringLiteral(" DESC, ")) +
           natural(QStringLiteral("al.name")) + QStringLiteral(" ASC, t.track_number ASC");
}

// Copies a value of the current row into the listing as SQLite stored it.
void append_cell(TrackRows& rows, const Statement& row, int column)
{
    // Each case appends exactly one cell, NULL included. Cells are added without a column index,
    // so a skipped one would shift all those after it. The switch goes by the type of the stored
    // value, which in SQLite can differ from row to row within a column.
    switch (row.column_type(column)) {
    case ColumnType::Integer:
        rows.append_integer(row.column_int64(column));
        return;
    case ColumnType::Float:
        rows.append_real(row.column_double(column));
        return;
    case ColumnType::Text:
        rows.append_text(row.column_utf8(column));
        return;
    case ColumnType::Null:
        rows.append_null();
        return;
    case ColumnType::Blob:
        rows.append_value(row.column(column));
        return;
    }
}

// The repeating text columns of the track details record share texts through one cache each,
// found by column without a lookup.
class DetailsTexts {
public:
    // `column` is the field's position in track_fields::all(), which is also its position in the
    // select list. It is used as an index without a range check. A field without a cache is read
    // straight from the row.
    std::optional<QString> optional_text(const Statement& row, int column)
    {
        RepeatedTexts* cache = _caches[static_cast<std::size_t>(column)].get();
        return cache ? cache->optional_text(row, column) : row.column_optional_text(column);
    }

private:
    static std::vector<std::unique_ptr<RepeatedTexts>> make_caches()
    {
        std::vector<std::unique_ptr<RepeatedTexts>> caches;
        // Fields that do not repeat get a null entry instead of none, which keeps the index of
        // each cache equal to its column number.
        for (const track_fields::Field& field : track_fields::all()) {
            const bool repeats = RepeatedTexts::is_repeating_field(QLatin1StringView(field.name));
            caches.push_back(repeats ? std::make_unique<RepeatedTexts>() : nullptr);
        }
        return caches;
    }

    // The caches belong to the object, so texts are shared among the rows read with the same
    // DetailsTexts.
    std::vector<std::unique_ptr<RepeatedTexts>> _caches = make_caches();
};

// The track details record's select list, one column per field of track_fields::all(), in its
// order: the columns of `tracks`, then the joined artist and album names.
const QByteArray& track_details_select()
{
    // Built on the first call and kept, since the field list does not depend on the query. Callers
    // append the joins and the WHERE clause themselves.
    static const QByteArray select = [] {
        QByteArrayList columns;
        for (const track_fields::Field& field : track_fields::all()) {
            const QByteArray name(field.name);
            // These two names are columns of the joined tables, so any statement that uses this
            // list must include both joins.
            if (name == "artist")
                columns.append("a.name AS artist");
            else if (name == "album")
                columns.append("al.name AS album");
            else
                columns.append("t." + name);
        }
        return "SELECT " + columns.join(", ");
    }();
    return select;
}

// Walks the fields in the order in which track_details_select lists them, and the type of each
// field's member pointer chooses how the column is read. A new field in track_fields::all() is
// therefore selected and read without a change here, provided its type is one of the five handled.
TrackDetails read_track_details(const Statement& row, DetailsTexts& texts)
{
    using track_fields::Overloaded;
    TrackDetails details;
    int column = 0;
    for (const track_fields::Field& field : track_fields::all()) {
        std::visit(
            Overloaded{
                [&](qint64 TrackDetails::*member) { details.*member = row.column_int64(column); },
                [&](QString TrackDetails::*member) { details.*member = row.column_text(column); },
                [&](std::optional<qint64> TrackDetails::*member) {
                    // Keeps NULL apart from zero: a missing number becomes an empty optional.
                    details.*member = row.column_optional_int64(column);
                },
                [&](std::optional<double> TrackDetails::*member) {
                    details.*member = row.column_optional_double(column);
                },
                [&](std::optional<QString> TrackDetails::*member) {
                    details.*member = texts.optional_text(row, column);
                },
            },
            field.member);
        // The counter moves on for every field, whatever its type, because the select list has one
        // column for each.
        ++column;
    }
    return details;
}

// Adds the current row to the set as read_track_details reads it.
void append_track_details(TrackDetailsSet::Builder& details, const Statement& row)
{
    using track_fields::Overloaded;
    // Column 0 opens the record, and the loop below still appends it as the first field's own
    // cell. The first entry of track_fields::all() must therefore remain the integer that
    // identifies the track.
    details.start_record(row.column_int64(0));
    int column = 0;
    // The lambdas hold `column` by reference, so they read the field that the loop has reached and
    // not the one at the time they were made.
    const auto append_text = [&] {
        if (row.column_is_null(column))
            details.append_null();
        else
            details.append_text(row.column_utf8(column));
    };
    // Takes the append as a callable so that the column is read as a number only after it is known
    // not to be NULL; SQLite would otherwise turn the NULL into 0.
    const auto append_optional = [&](auto append) {
        if (row.column_is_null(column))
            details.append_null();
        else
            append();
    };
    for (const track_fields::Field& field : track_fields::all()) {
        // The member pointers are left unnamed because nothing is stored through them here: their
        // type alone selects the kind of cell.
        std::visit(
            Overloaded{
                [&](qint64 TrackDetails::*) { details.append_integer(row.column_int64(column)); },
                [&](QString TrackDetails::*) { append_text(); },
                [&](std::optional<qint64> TrackDetails::*) {
                    append_optional([&] { details.append_integer(row.column_int64(column)); });
                },
                [&](std::optional<double> TrackDetails::*) {
                    append_optional([&] { details.append_real(row.column_double(column)); });
                },
                [&](std::optional<QString> TrackDetails::*) { append_text(); },
            },
            field.member);
        ++column;
    }
}

// The column's value as SQLite stored it, a text shared with the equal texts of earlier rows.
QVariant shared_value(const Statement& row, int column, RepeatedTexts& texts)
{
    // NULLs and numbers bypass the cache and keep their stored type, so a year stored as an
    // integer is not turned into text.
    if (row.column_type(column) == ColumnType::Text)
        return texts.text(row.column_utf8(column));
    return row.column(column);
}

// Runs `select_prefix` + " IN (?, ...)" once per slice of at most SQLITE_MAX_PARAMS ids, on one
// connection, and hands every row to `read`. The statement for a full slice is prepared once.
template <typename ReadRow>
void for_each_in_slices(const QList<qint64>& ids, const QByteArray& select_prefix, ReadRow read)
{
    // Declared before the statements, so it is destroyed after them. With no ids a connection is
    // opened but no statement runs; the callers return earlier in that case.
    const SqliteConnection connection = get_connection();
    // The prefix must end with the expression to compare, such as " WHERE t.id". For a count of 3
    // the text added is " IN (?,?,?)".
    const auto prepare_for = [&](qsizetype count) {
        QByteArray sql = select_prefix;
        sql.reserve(sql.size() + 3 + 2 * count);
        sql += " IN (";
        for (qsizetype i = 0; i < count; ++i)
            sql += i == 0 ? "?" : ",?";
        sql += ')';
        return connection.prepare(sql);
    };
    // Left empty until a full slice occurs, so a short id list does not prepare a statement it
    // will not use.
    std::optional<Statement> full_slice;
    // With a limit of 1000, for example, 2500 ids would make slices starting at 0, 1000 and 2000,
    // the last with 500 ids.
    for (qsizetype start = 0; start < ids.size(); start += SQLITE_MAX_PARAMS) {
        const qsizetype count = std::min<qsizetype>(SQLITE_MAX_PARAMS, ids.size() - start);
        // Just the last slice can be short, so this statement is prepared at most once per call.
        std::optional<Statement> partial_slice;
        Statement* select = nullptr;
        if (count == SQLITE_MAX_PARAMS) {
            if (!full_slice)
                full_slice.emplace(prepare_for(count));
            // SQLite refuses new bindings on a statement that has been stepped until it is reset,
            // so this has to come before the binding loop. On a newly prepared statement it
            // changes nothing.
            full_slice->reset();
            select = &*full_slice;
        } else {
            partial_slice.emplace(prepare_for(count));
            select = &*partial_slice;
        }
        // SQLite numbers placeholders from 1, while the slice is counted from 0.
        for (qsizetype i = 0; i < count; ++i)
            select->bind_int64(int(i) + 1, ids[start + i]);
        // Rows come in the order SQLite finds them, not in the order of `ids`. An id without a
        // track gives no row, and one repeated within a slice gives a single row, but one repeated
        // in two slices is read twice.
        while (select->step())
            read(*select);
    }
}

// The defaults describe the plainest list: all tracks, no search, albums grouped by title alone
// and years as stored. The callers use designated initializers, which must follow the order of
// these members.
struct DistinctOptions {
    bool only_favourites = false;
    QString filter_text;
    QString search_category = QStringLiteral("All");
    bool albums_by_artist = false;
    YearReading year_reading = YearReading::StoredText;
};

// The list query for genre and year: their texts are columns of `tracks`.
QString track_value_list(const QString& column, Conditions& conditions)
{
    // This is why the conditions are taken by a modifiable reference. The added clause binds no
    // value, so the list of values still fits the placeholders.
    conditions.add(QStringLiteral("NOT ") + is_blank(column));
    // Grouping is by the shown text, not the stored one. With leading years, tracks stored as
    // "1995" and "1995-03-12" fall into one group, "1995", with a count of 2.
    return QStringLiteral("SELECT ") + column + QStringLiteral(" AS list_value, COUNT(*)") +
           conditions.from() + conditions.where() +
           QStringLiteral(" GROUP BY list_value ORDER BY ") + natural(QStringLiteral("list_value"));
}

// The list query for artist and album names. Tracks are counted per artist and album row first,
// by id, which groups integers; the names are then looked up and made readable once per row
// rather than once per track, and rows that read the same (blank names) are added up.
QString name_list(bool albums, bool by_artist, const Conditions& conditions)
{
    // `ids`, `joins` and `shown` grow together: each id grouped in the inner query has its join
    // and its readable name in the outer one.
    QStringList ids;
    QString joins;
    QStringList shown;
    if (albums) {
        ids.append(QStringLiteral("album_id"));
        // A LEFT JOIN keeps the tracks that have no album. Their name is NULL here and reads as
        // the unknown album, whereas an inner join would drop them from the counts.
        joins += QStringLiteral(" LEFT JOIN albums al ON g.album_id = al.id");
        shown.append(shown_name(QStringLiteral("al.name"), UNKNOWN_ALBUM) +
                     QStringLiteral(" AS list_value"));
    }
    // Runs for the artist list and, as a second column, for albums split by artist.
    if (!albums || by_artist) {
        ids.append(QStringLiteral("artist_id"));
        joins += QStringLiteral(" LEFT JOIN artists a ON g.artist_id = a.id");
        // The aliases differ because both columns may appear in one query. distinct_values reads
        // by position, so the album must come first, the artist second and the count last.
        shown.append(
            shown_name(QStringLiteral("a.name"), UNKNOWN_ARTIST) +
            (albums ? QStringLiteral(" AS list_artist") : QStringLiteral(" AS list_value")));
    }
    QStringList track_ids;
    QStringList selected_ids;
    for (const QString& id : ids) {
        // The inner column is renamed to the bare id, so that the outer joins can refer to it as
        // g.album_id or g.artist_id.
        track_ids.append(QStringLiteral("t.") + id);
        selected_ids.append(track_ids.last() + QStringLiteral(" AS ") + id);
    }
    // A search may join `a` and `al` in here too. The subquery has its own scope, so these do not
    // clash with the same aliases in the outer query.
    const QString counted = QStringLiteral("SELECT ") + selected_ids.join(QStringLiteral(", ")) +
                            QStringLiteral(", COUNT(*) AS track_count") + conditions.from() +
                            conditions.where() + QStringLiteral(" GROUP BY ") +
                            track_ids.join(QStringLiteral(", "));
    // Two albums with the same title by different artists become two entries when the artist is a
    // key, and one entry otherwise.
    const QStringList keys = by_artist && albums ? QStringList{QStringLiteral("list_value"),
                                                               QStringLiteral("list_artist")}
                                                 : QStringList{QStringLiteral("list_value")};
    QStringList order;
    for (const QString& key : keys)
        order.append(natural(key));
    // Sums the inner counts instead of counting rows, since one row of `g` stands for many tracks.
    // Two blank artist names with 3 and 4 tracks become one unknown artist with 7.
    return QStringLiteral("SELECT ") + shown.join(QStringLiteral(", ")) +
           QStringLiteral(", SUM(g.track_count) FROM (") + counted + QStringLiteral(") g") + joins +
           QStringLiteral(" GROUP BY ") + keys.join(QStringLiteral(", ")) +
           QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
}

QList<CategoryValue> distinct_values(const QString& field, const DistinctOptions& options)
{
    // Also checks the field for the artist and album lists, which do not use the returned column:
    // an unknown field throws here.
    const QString column = category_column(field, options.year_reading);
    Conditions conditions;
    if (options.only_favourites)
        conditions.add(QStringLiteral("t.is_favourite = 1"));
    add_search_conditions(conditions, options.filter_text, options.search_category);
    const bool albums = field == QLatin1String("album");
    const bool by_artist = options.albums_by_artist && albums;
    // Grouping is by the exact text: names that differ only in case or accents stay apart, and
    // the natural order puts them side by side.
    const QString sql = unknown_name(field).isEmpty() ? track_value_list(column, conditions)
                                                      : name_list(albums, by_artist, conditions);

    const SqliteConnection connection = get_connection();
    Statement rows = connection.prepare(sql);
    // Must follow the building of the SQL, as both list queries place the conditions once and
    // contain no other placeholders.
    rows.bind_all(conditions.values);
    QList<CategoryValue> values;
    // The count is the last column: third when the artist stands between it and the value, second
    // otherwise.
    const int count_column = by_artist ? 2 : 1;
    while (rows.step()) {
        // The artist text stays empty unless the albums are split by artist.
        values.append(CategoryValue{rows.column_text(0), rows.column_int64(count_column),
                                    by_artist ? rows.column_text(1) : QString()});
    }
    return values;
}

} // namespace

// Serves two purposes: it translates display names into select expressions, and it lists the
// expressions that fetch_tracks accepts for sorting. Both end up in the SQL as they stand here.
const QList<ColumnDef>& ALL_COLUMNS()
{
    static const QList<ColumnDef> columns = {
        {QStringLiteral("Fav"), QStringLiteral("t.is_favourite")},
        {QStringLiteral("Title"), QStringLiteral("t.title")},
        {QStringLiteral("Artist"), QStringLiteral("a.name")},
        {QStringLiteral("Album"), QStringLiteral("al.name")},
        {QStringLiteral("#"), QStringLiteral("t.track_number")},
        {QStringLiteral("Disc #"), QStringLiteral("t.disc_number")},
        {QStringLiteral("Year"), QStringLiteral("t.year")},
        {QStringLiteral("Genre"), QStringLiteral("t.genre")},
        {QStringLiteral("Filename"), QStringLiteral("t.filename")},
        {QStringLiteral("Filetype"), QStringLiteral("t.filetype")},
        {QStringLiteral("Duration"), QStringLiteral("t.duration")},
        {QStringLiteral("Filesize"), QStringLiteral("t.filesize")},
        {QStringLiteral("Path"), QStringLiteral("t.filepath")},
        {QStringLiteral("Date Added"), QStringLiteral("t.date_added")},
        {QStringLiteral("Last Played"), QStringLiteral("t.last_played")},
    };
    return columns;
}

// The fields that can be listed and filtered by. A new one whose blank values should appear under
// an unknown name also needs a case in unknown_name.
const QHash<QString, QString>& CATEGORY_COLUMN_MAP()
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("artist"), QStringLiteral("a.name")},
        {QStringLiteral("album"), QStringLiteral("al.name")},
        {QStringLiteral("genre"), QStringLiteral("t.genre")},
        {QStringLiteral("year"), QStringLiteral("t.year")},
    };
    return map;
}

TrackQueryResult fetch_tracks(const TrackQuery& query)
{
    // Checked before any SQL is put together, because column_order writes the expression into the
    // statement unchanged.
    if (query.order_by && !is_known_order_expression(*query.order_by))
        throw InvalidArgument("refused sort expression: " + query.order_by->toStdString());

    // The row query takes both joins whatever the conditions read, since its visible columns and
    // its sort order may name the artist or album.
    QString from = QString::fromLatin1(TRACK_JOINS);
    QString playlist_join;
    Conditions conditions;
    add_search_conditions(conditions, query.filter_text, query.search_category);
    if (query.only_favourites)
        conditions.add(QStringLiteral("t.is_favourite = 1"));
    // Keeps tracks that have been played at least once, and also turns on the row limit below.
    if (query.only_played)
        conditions.add(QStringLiteral("t.last_played IS NOT NULL"));
    add_category_condition(conditions, query.category_filter);
    // Kept apart from `from` because the statistics query builds its own table list and needs this
    // join as well.
    if (query.playlist_id) {
        playlist_join = QStringLiteral(" JOIN playlist_tracks pt ON pt.track_id = t.id");
        conditions.add(QStringLiteral("pt.playlist_id = ?"), *query.playlist_id);
    }
    // No condition may be added after this point. The statistics query calls where() again, and
    // both statements bind the same values.
    const QString from_where = from + playlist_join + conditions.where();

    // The id is column 0 of every row, so the visible columns start at 1 in the result.
    QString select_list = QStringLiteral("SELECT t.id");
    for (const QString& name : query.visible_columns)
        select_list += QStringLiteral(", ") + column_expression(name);

    const QString order =
        query.order_by ? column_order(*query.order_by, query.ascending) : library_order();
    // The limit applies after sorting, so the direction decides which rows remain: sorting by date
    // added in descending order keeps the newest 200.
    const bool limited =
        query.only_played ||
        (query.order_by && *query.order_by == QLatin1String(DATE_ADDED_EXPRESSION));
    const QString limit = limited ? QStringLiteral(" LIMIT %1").arg(RECENT_VIEW_LIMIT) : QString();

    const SqliteConnection connection = get_connection();
    TrackQueryResult result;

    // The statistics come first: their count sizes the row list once. They read only `tracks`,
    // so the names are joined only where a condition reads them.
    Statement totals = connection.prepare(
        QStringLiteral("SELECT COUNT(t.id), COUNT(DISTINCT t.album_id), SUM(t.duration),"
                       " SUM(t.filesize)") +
        conditions.from() + playlist_join + conditions.where());
    totals.bind_all(conditions.values);
    // An aggregate without GROUP BY gives one row even when nothing matches.
    if (totals.step()) {
        // These cover all matching tracks, also when the row list is cut short, so the count can
        // exceed the number of rows.
        result.statistics.track_count = totals.column_int64(0);
        result.statistics.album_count = totals.column_int64(1);
        // Read as variants because a SUM over no rows, or over NULLs alone, is NULL and not 0.
        result.statistics.total_duration = totals.column(2);
        result.statistics.total_size = totals.column(3);
    }

    Statement rows = connection.prepare(select_list + from_where + order + limit);
    rows.bind_all(conditions.values);
    // Taken from the statement rather than from the visible columns, so it includes the id in
    // front: three visible columns make four cells per row.
    const int column_count = rows.column_count();
    result.rows = TrackRows(column_count);
    // For 5000 matching tracks a limited query reserves 200 rows; for 50 it reserves 50.
    result.rows.reserve(limited ? std::min<qint64>(result.statistics.track_count, RECENT_VIEW_LIMIT)
                                : result.statistics.track_count);
    while (rows.step()) {
        for (int column = 0; column < column_count; ++column)
            append_cell(result.rows, rows, column);
    }
    // Few tracks are ever missing: their ids are read apart rather than widening every row.
    Statement missing =
        connection.prepare(QByteArrayLiteral("SELECT id FROM tracks WHERE missing = 1"));
    // Read from the whole library without the query's conditions, so the set may hold ids that do
    // not occur in the rows.
    while (missing.step())
        result.missing_ids.insert(missing.column_int64(0));
    return result;
}

QList<CategoryValue> get_distinct_values(const QString& field, bool only_favourites,
                                         const QString& filter_text, const QString& search_category,
                                         YearReading year_reading)
{
    // Asking for albums by artist has an effect for the album field alone; distinct_values ignores
    // it for the others.
    return distinct_values(field, {.only_favourites = only_favourites,
                                   .filter_text = filter_text,
                                   .search_category = search_category,
                                   .albums_by_artist = true,
                                   .year_reading = year_reading});
}

QList<CategoryValue> get_distinct_values_for_remote(const QString& field,
                                                    const QString& filter_text)
{
    // Albums are grouped by title alone here, so the artist of each entry is empty, and years are
    // listed as stored.
    return distinct_values(field, {.filter_text = filter_text});
}

QList<QVariantMap> search_tracks_for_remote(const QString& filter_text,
                                            const QString& search_category,
                                            const std::optional<CategoryFilter>& category_filter)
{
    Conditions conditions;
    add_search_conditions(conditions, filter_text, search_category);
    add_category_condition(conditions, category_filter);
    // The loop below reads by position: 0 id, 1 title, 2 artist, 3 album, 4 track number, 5
    // duration, 6 genre, 7 year. A change to this list must be carried over to those numbers.
    const QString sql =
        QStringLiteral("SELECT t.id, t.title, a.name AS artist, al.name AS album, t.track_number,"
                       " t.duration, t.genre, t.year") +
        QString::fromLatin1(TRACK_JOINS) + conditions.where() + library_order();

    const SqliteConnection connection = get_connection();
    Statement select = connection.prepare(sql);
    select.bind_all(conditions.values);
    // Artist, album, genre and year names repeat from row to row.
    const auto texts = std::make_unique<std::array<RepeatedTexts, 4>>();
    QList<QVariantMap> listing;
    while (select.step()) {
        // Stays an invalid variant when the duration is NULL. The key is still added, so every map
        // has the same eight keys.
        QVariant duration_ms;
        // The stored duration is in seconds. 3.0625 gives 3062.5 and is sent as 3062, the even
        // neighbour.
        if (!select.column_is_null(5)) {
            // nearbyint rounds halves to even under the default rounding mode.
            duration_ms = qint64(std::nearbyint(select.column_double(5) * MILLISECONDS_PER_SECOND));
        }
        // Added in key order, each after the last, so that the map never searches.
        std::map<QString, QVariant> row;
        // A new key belongs at its alphabetical place among the calls below. Elsewhere the map
        // would still come out right, but the hint would miss and cost a search.
        const auto add = [&row](const QString& key, QVariant value) {
            row.emplace_hint(row.end(), key, std::move(value));
        };
        // Each repeating column has a cache of its own; the index into `texts` is unrelated to the
        // column number beside it.
        add(QStringLiteral("album"), shared_value(select, 3, (*texts)[0]));
        add(QStringLiteral("artist"), shared_value(select, 2, (*texts)[1]));
        add(QStringLiteral("duration"), duration_ms);
        add(QStringLiteral("genre"), shared_value(select, 6, (*texts)[2]));
        add(QStringLiteral("id"), select.column(0));
        add(QStringLiteral("title"), select.column(1));
        add(QStringLiteral("track_number"), select.column(4));
        add(QStringLiteral("year"), shared_value(select, 7, (*texts)[3]));
        // Moving the std::map hands its nodes to the QVariantMap, so the entries are not copied.
        listing.append(QVariantMap(std::move(row)));
    }
    return listing;
}

std::optional<TrackDetails> get_track_details(qint64 track_id)
{
    const SqliteConnection connection = get_connection();
    Statement select = connection.prepare(track_details_select() + TRACK_JOINS + " WHERE t.id = ?");
    select.bind_int64(1, track_id);
    // An id without a track gives no row and so no record.
    if (!select.step())
        return std::nullopt;
    // Nothing repeats within a single record; the caches are here because read_track_details reads
    // its optional texts through them.
    DetailsTexts texts;
    return read_track_details(select, texts);
}

TrackDetailsSet get_tracks_details_bulk(const QList<qint64>& track_ids)
{
    // Returns before a connection is opened or a statement prepared.
    if (track_ids.isEmpty())
        return {};
    TrackDetailsSet::Builder details(track_ids.size());
    // The prefix stops at "t.id" because the helper adds the IN list. Ids without a track leave no
    // record, so the set can be smaller than the list asked for.
    for_each_in_slices(track_ids, track_details_select() + TRACK_JOINS + " WHERE t.id",
                       [&](const Statement& row) { append_track_details(details, row); });
    return details.finish();
}

QHash<qint64, TitleAndArtist> get_titles_and_artists(const QList<qint64>& track_ids)
{
    // An id missing from the result has no track, while a track without a title is present with an
    // empty optional.
    QHash<qint64, TitleAndArtist> titles;
    if (track_ids.isEmpty())
        return titles;
    titles.reserve(track_ids.size());
    RepeatedTexts artists;
    // The album is not read, so this builds a shorter join than TRACK_JOINS. The artist cache
    // lives outside the call and is shared by the rows of all slices.
    for_each_in_slices(track_ids,
                       QByteArrayLiteral("SELECT t.id, t.title, a.name") + internal::FROM_TRACKS +
                           internal::ARTIST_JOIN + " WHERE t.id",
                       [&](const Statement& row) {
                           titles.emplace(row.column_int64(0),
                                          TitleAndArtist{row.column_optional_text(1),
                                                         artists.optional_text(row, 2)});
                       });
    return titles;
}

std::optional<QString> get_track_path(qint64 track_id)
{
    const SqliteConnection connection = get_connection();
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT filepath FROM tracks WHERE id = ?"));
    select.bind_int64(1, track_id);
    // Tells an unknown id apart from a track whose path is read below.
    if (!select.step())
        return std::nullopt;
    return select.column_text(0);
}

namespace {

// The statement must select the id first and the path second, and must have no placeholders, since
// nothing is bound.
QList<TrackFile> track_files(const QByteArray& sql)
{
    const SqliteConnection connection = get_connection();
    Statement select = connection.prepare(sql);
    QList<TrackFile> tracks;
    while (select.step())
        tracks.append({select.column_int64(0), select.column_text(1)});
    return tracks;
}

} // namespace

QList<TrackFile> get_missing_tracks()
{
    return track_files("SELECT id, filepath FROM tracks WHERE missing = 1 ORDER BY filepath");
}

QList<TrackFile> get_tracks_without_fingerprint()
{
    // The test is for NULL alone, so a track with any stored fingerprint text, even an empty one,
    // is not returned.
    return track_files(
        "SELECT id, filepath FROM tracks WHERE audio_fingerprint IS NULL ORDER BY id");
}

QMultiHash<QString, TrackFile> get_track_fingerprints()
{
    const SqliteConnection connection = get_connection();
    // A comparison with NULL is not true in SQL, so tracks without a fingerprint drop out without
    // a test of their own.
    Statement select = connection.prepare(QByteArrayLiteral(
        "SELECT audio_fingerprint, id, filepath FROM tracks WHERE audio_fingerprint <> ''"));
    // A multi-hash, because several files may have the same fingerprint; a plain QHash would keep
    // just the last of them.
    QMultiHash<QString, TrackFile> tracks;
    while (select.step())
        tracks.insert(select.column_text(0), {select.column_int64(1), select.column_text(2)});
    return tracks;
}

QHash<QString, std::optional<double>> get_known_mtimes()
{
    const SqliteConnection connection = get_connection();
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT filepath, modified_time FROM tracks"));
    // A path that maps to an empty optional is in the library without a recorded time; a path that
    // is absent is not in the library at all.
    QHash<QString, std::optional<double>> mtimes;
    while (select.step())
        mtimes.insert(select.column_text(0), select.column_optional_double(1));
    return mtimes;
}

} // namespace database
