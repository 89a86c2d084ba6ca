/*
 * Turns track records into a block of cells and back, with column n of the block holding the nth
 * field of track_fields::all(). A builder appends values cell by cell and notes the row at which
 * each id starts; finish() sorts those notes into an index and hands block and index to the set.
 * Lookups then search the index by id and follow its row number into the block, where a
 * TrackDetails is assembled field by field. Writing and reading walk the same field list, so both
 * sides have to agree on its order and on how each member type treats null.
 */
#include "library/store/track_details_set.h"

#include "core/track_fields.h"
#include "library/store/repeated_texts.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const int FIELD_COUNT = int(track_fields::all().size());

// Which columns are worth sharing texts for when records are read one after another.
const std::vector<bool>& repeating_columns()
{
    // Filled on the first call and indexed by column number afterwards, so no field name is looked
    // up per cell.
    static const std::vector<bool> repeating = [] {
        std::vector<bool> columns;
        for (const track_fields::Field& field : track_fields::all())
            columns.push_back(RepeatedTexts::is_repeating_field(QLatin1StringView(field.name)));
        return columns;
    }();
    return repeating;
}

// The text of a cell, shared through `texts` when given; a null QString for a null cell.
QString text_of(QByteArrayView utf8, RepeatedTexts* texts)
{
    // Only a null view means null: an empty text has a non-null view of length 0 and comes back as
    // an empty, non-null QString.
    if (utf8.isNull())
        return {};
    return texts ? texts->text(utf8) : QString::fromUtf8(utf8);
}

} // namespace

TrackDetailsSet::TrackDetailsSet()
    : TrackDetailsSet(TrackRows(FIELD_COUNT), {})
{}

// `index` must already be sorted by id and free of duplicates, since _position_of() searches it by
// halving and size() counts its entries.
TrackDetailsSet::TrackDetailsSet(TrackRows rows, std::vector<Entry> index)
    : _rows(std::move(rows))
    , _index(std::make_shared<const std::vector<Entry>>(std::move(index)))
{}

TrackDetails TrackDetailsSet::value(qint64 id) const
{
    return find(id).value_or(TrackDetails());
}

std::optional<TrackDetails> TrackDetailsSet::find(qint64 id) const
{
    const qsizetype position = _position_of(id);
    if (position == size())
        return std::nullopt;
    // A single record has no others to share its texts with, hence no RepeatedTexts.
    return _record(_entry(position).row, nullptr);
}

TrackDetailsSet::const_iterator TrackDetailsSet::begin() const
{
    // Each walk gets its own RepeatedTexts, which copies of the iterator share. The iterator
    // points at this set, so the set must outlive it.
    return {this, 0, std::make_shared<RepeatedTexts>()};
}

TrackDetailsSet::const_iterator TrackDetailsSet::constFind(qint64 id) const
{
    return {this, _position_of(id)};
}

qsizetype TrackDetailsSet::_position_of(qint64 id) const
{
    // lower_bound gives the first entry whose id is not smaller, which may be another track's.
    // With ids 3, 7 and 9, looking for 8 lands on 9, so the id is compared again and the result is
    // size(), here 3.
    const auto found =
        std::lower_bound(_index->begin(), _index->end(), id,
                         [](const Entry& entry, qint64 id) { return entry.id < id; });
    return found != _index->end() && found->id == id ? qsizetype(found - _index->begin()) : size();
}

TrackDetailsSet::Builder::Builder(qsizetype expected_records)
    : _rows(FIELD_COUNT)
{
    _rows.reserve(expected_records);
    _index.reserve(std::size_t(expected_records));
}

void TrackDetailsSet::Builder::start_record(qint64 id)
{
    // Taken before any value of the record is appended, size() is the row those values will fill.
    // This holds only when the previous record got a value for every field: with 3 columns, 6
    // cells give row 2, but 5 would give row 1, the row still being filled.
    _index.push_back({id, _rows.size()});
    _field = 0;
}

void TrackDetailsSet::Builder::append_null()
{
    _rows.append_null();
    // A null advances the field too, because append_text() chooses its way of storing by this
    // count.
    ++_field;
}

void TrackDetailsSet::Builder::append_integer(qint64 value)
{
    _rows.append_integer(value);
    ++_field;
}

void TrackDetailsSet::Builder::append_real(double value)
{
    _rows.append_real(value);
    ++_field;
}

void TrackDetailsSet::Builder::append_text(QByteArrayView utf8)
{
    // Paths and titles seldom repeat: looking for an equal one would only cost.
    if (_field < repeating_columns().size() && repeating_columns()[_field])
        _rows.append_text(utf8);
    else
        _rows.append_distinct_text(utf8);
    ++_field;
}

void TrackDetailsSet::Builder::insert(const TrackDetails& details)
{
    using track_fields::Overloaded;
    start_record(details.id);
    for (const track_fields::Field& field : track_fields::all()) {
        // The type of the member pointer selects the branch, so a field of a new type needs a
        // branch here and in _record().
        std::visit(Overloaded{
                       [&](qint64 TrackDetails::*member) { append_integer(details.*member); },
                       [&](QString TrackDetails::*member) {
                           // A null text stays null, as a null column reads.
                           if ((details.*member).isNull())
                               append_null();
                           else
                               append_text(QByteArrayView((details.*member).toUtf8()));
                       },
                       [&](std::optional<qint64> TrackDetails::*member) {
                           // This tests whether a value is present, not whether it is non-zero, so
                           // a present 0 is stored as an integer.
                           if (const auto& value = details.*member)
                               append_integer(*value);
                           else
                               append_null();
                       },
                       [&](std::optional<double> TrackDetails::*member) {
                           if (const auto& value = details.*member)
                               append_real(*value);
                           else
                               append_null();
                       },
                       [&](std::optional<QString> TrackDetails::*member) {
                           // A present but empty text is stored as a text and so reads back as
                           // present, unlike an absent one.
                           if (const auto& value = details.*member)
                               append_text(QByteArrayView(value->toUtf8()));
                           else
                               append_null();
                       },
                   },
                   field.member);
    }
}

TrackDetailsSet TrackDetailsSet::Builder::finish()
{
    // Sorted once here rather than hashed row by row: the rows mostly come in runs of
    // ascending ids, and a track added twice keeps its first (lowest) row.
    std::sort(_index.begin(), _index.end(), [](const Entry& a, const Entry& b) {
        // The row breaks ties because std::sort does not keep equal ids in order. Ids 5, 3, 5 in
        // rows 0, 1, 2 sort to (3,1), (5,0), (5,2), and unique then drops (5,2); row 2 stays in
        // the block but nothing refers to it.
        return a.id != b.id ? a.id < b.id : a.row < b.row;
    });
    _index.erase(std::unique(_index.begin(), _index.end(),
                             [](const Entry& a, const Entry& b) { return a.id == b.id; }),
                 _index.end());
    // The builder is left with an empty block of the right width and an empty index, ready to be
    // filled again.
    return TrackDetailsSet(std::exchange(_rows, TrackRows(FIELD_COUNT)), std::exchange(_index, {}));
}

TrackDetails TrackDetailsSet::_record(qsizetype row, RepeatedTexts* texts) const
{
    using track_fields::Overloaded;
    TrackDetails details;
    int column = 0;
    for (const track_fields::Field& field : track_fields::all()) {
        std::visit(Overloaded{
                       [&](qint64 TrackDetails::*member) {
                           // A null cell reads as 0 here, since a plain integer member cannot be
                           // absent.
                           details.*member = _rows.value(row, column).toLongLong();
                       },
                       [&](QString TrackDetails::*member) {
                           details.*member = text_of(_rows.utf8(row, column), nullptr);
                       },
                       [&](std::optional<qint64> TrackDetails::*member) {
                           // A null leaves the optional unset, which keeps an absent number apart
                           // from a stored 0.
                           const QVariant value = _rows.value(row, column);
                           if (!value.isNull())
                               details.*member = value.toLongLong();
                       },
                       [&](std::optional<double> TrackDetails::*member) {
                           const QVariant value = _rows.value(row, column);
                           if (!value.isNull())
                               details.*member = value.toDouble();
                       },
                       [&](std::optional<QString> TrackDetails::*member) {
                           const QByteArrayView utf8 = _rows.utf8(row, column);
                           if (!utf8.isNull())
                               details.*member = text_of(
                                   utf8,
                                   repeating_columns()[std::size_t(column)] ? texts : nullptr);
                       },
                   },
                   field.member);
        // Advances once per field whatever the branch did, which keeps column and field in step.
        ++column;
    }
    return details;
}
