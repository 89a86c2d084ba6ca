/*
 * Stores a table as two parallel arrays, one with the kind of each cell and one with eight bytes
 * whose meaning depends on that kind, filled row after row. Texts and values of other types lie in
 * side buffers, and the cell holds their position there. Appending only ever adds at the end, so
 * the column of a new value follows from the number of cells so far. Copies share the block until
 * one of them is appended to, which first gives that one its own copy.
 */
#include "library/store/track_rows.h"

#include <QHash>
#include <algorithm>
#include <bit>
#include <cstring>

TrackRows::TrackRows(int column_count)
    : _column_count(column_count)
    , _data(new Data)
{}

TrackRows TrackRows::from_rows(int column_count, const QList<QVariantList>& rows)
{
    TrackRows listing(column_count);
    listing.reserve(rows.size());
    for (const QVariantList& row : rows)
        listing.append_row(row);
    return listing;
}

qsizetype TrackRows::size() const
{
    // The division rounds down, so a row still being filled does not count: 7 cells in 3 columns
    // are 2 rows. Zero columns are handled apart to avoid dividing by zero.
    return _column_count == 0 ? 0 : qsizetype(_data->kinds.size()) / _column_count;
}

QVariant TrackRows::value(qsizetype row, int column) const
{
    if (row < 0 || row >= size() || column < 0 || column >= _column_count)
        return {};
    // Cells lie row by row: with 3 columns, row 2, column 1 is cell 2 * 3 + 1 = 7.
    const std::size_t cell = std::size_t(row * _column_count + column);
    const qint64 payload = _data->payloads[cell];
    switch (_data->kinds[cell]) {
    case Kind::Null:
        return {};
    case Kind::Integer:
        return QVariant(payload);
    case Kind::Real:
        return QVariant(std::bit_cast<double>(payload));
    case Kind::Text:
        return QVariant(QString::fromUtf8(_text_at(payload)));
    case Kind::Other:
        return _data->others.at(payload);
    }
    return {};
}

QByteArrayView TrackRows::utf8(qsizetype row, int column) const
{
    if (row < 0 || row >= size() || column < 0 || column >= _column_count)
        return {};
    const std::size_t cell = std::size_t(row * _column_count + column);
    // The payload is an offset into the texts only for this kind; following any other payload
    // would read at a meaningless place.
    if (_data->kinds[cell] != Kind::Text)
        return {};
    return _text_at(_data->payloads[cell]);
}

qint64 TrackRows::id_at(qsizetype row) const
{
    return value(row, 0).toLongLong();
}

QVariantList TrackRows::at(qsizetype row) const
{
    QVariantList values;
    values.reserve(_column_count);
    // A row outside the listing gives a full-width list of nulls, not an empty list.
    for (int column = 0; column < _column_count; ++column)
        values.append(value(row, column));
    return values;
}

void TrackRows::reserve(qsizetype rows)
{
    const std::size_t cells = std::size_t(rows * _column_count);
    _data->kinds.reserve(cells);
    _data->payloads.reserve(cells);
    // A guess at the texts' size, so that most listings never move them; pages of it that stay
    // unused are never touched.
    _data->texts.reserve(cells * TEXT_BYTES_PER_CELL_GUESS);
}

void TrackRows::append_null()
{
    _append(Kind::Null, 0);
}

void TrackRows::append_integer(qint64 value)
{
    _append(Kind::Integer, value);
}

void TrackRows::append_real(double value)
{
    _append(Kind::Real, std::bit_cast<qint64>(value));
}

void TrackRows::append_text(QByteArrayView utf8)
{
    Data& data = *_data;
    // The table is made at the first text that may repeat, so listings without one do not pay for
    // it.
    if (data.recent_texts.empty())
        data.recent_texts.resize(RECENT_TEXT_SLOTS * std::size_t(std::max(_column_count, 1)));
    const std::size_t hash = qHash(utf8);
    // The column the next cell will fall in: with 3 columns and 7 cells stored, 7 % 3 = 1.
    const std::size_t column =
        _column_count == 0 ? 0 : data.kinds.size() % std::size_t(_column_count);
    // Each column has its own run of slots, so one column's texts cannot push out another's.
    // Column 1 with hash 5000 uses slot 1024 + 5000 % 1024 = 1928.
    RecentText& recent = data.recent_texts[column * RECENT_TEXT_SLOTS + hash % RECENT_TEXT_SLOTS];
    // A negative offset marks an unused slot. The bytes are compared as well because different
    // texts can have the same hash.
    if (recent.offset >= 0 && recent.hash == hash && _text_at(recent.offset) == utf8) {
        _append(Kind::Text, recent.offset);
        return;
    }
    const qint64 offset = _store_text(utf8);
    // Replacing a slot only forgets where the older text is; its bytes stay, as earlier cells
    // still point at them.
    recent = {hash, offset};
    _append(Kind::Text, offset);
}

void TrackRows::append_distinct_text(QByteArrayView utf8)
{
    _append(Kind::Text, _store_text(utf8));
}

void TrackRows::append_text(QStringView text)
{
    append_text(QByteArrayView(text.toUtf8()));
}

void TrackRows::append_value(const QVariant& value)
{
    // Nulls go first, whatever their type, so that a typed null is not stored as a number.
    if (value.isNull()) {
        append_null();
        return;
    }
    // Only these exact types get a compact form; an int, for instance, is kept as a QVariant and
    // comes back as an int.
    switch (value.metaType().id()) {
    case QMetaType::LongLong:
        append_integer(value.toLongLong());
        return;
    case QMetaType::Double:
        append_real(value.toDouble());
        return;
    case QMetaType::QString:
        append_text(QStringView(value.toString()));
        return;
    default:
        break;
    }
    // The size before the append is the index the value is about to get, so these two lines must
    // keep their order.
    _append(Kind::Other, _data->others.size());
    _data->others.append(value);
}

void TrackRows::append_row(const QVariantList& row)
{
    // Short rows are filled up with nulls and surplus values ignored, because one cell too few or
    // too many would shift every later row.
    for (int column = 0; column < _column_count; ++column)
        append_value(column < row.size() ? row.at(column) : QVariant());
}

void TrackRows::_append(Kind kind, qint64 payload)
{
    Data& data = *_data;
    data.kinds.push_back(kind);
    data.payloads.push_back(payload);
}

qint64 TrackRows::_store_text(QByteArrayView utf8)
{
    std::vector<char>& texts = _data->texts;
    // An offset, unlike a pointer, stays valid when the buffer grows and moves. "Abba" stored at
    // offset 10 puts its length in bytes 10 to 13 and its text in 14 to 17, so the next text
    // starts at 18.
    const qint64 offset = qint64(texts.size());
    const auto length = std::uint32_t(utf8.size());
    char length_bytes[sizeof length];
    std::memcpy(length_bytes, &length, sizeof length);
    texts.insert(texts.end(), length_bytes, length_bytes + sizeof length);
    texts.insert(texts.end(), utf8.begin(), utf8.end());
    return offset;
}

QByteArrayView TrackRows::_text_at(qint64 offset) const
{
    const char* at = _data->texts.data() + offset;
    std::uint32_t length = 0;
    // Copied rather than read in place, since texts of any length come before it and the offset
    // need not be aligned for an integer.
    std::memcpy(&length, at, sizeof length);
    return QByteArrayView(at + sizeof length, qsizetype(length));
}

bool operator==(const TrackRows& a, const TrackRows& b)
{
    if (a._column_count != b._column_count || a.size() != b.size())
        return false;
    for (qsizetype row = 0; row < a.size(); ++row) {
        for (int column = 0; column < a._column_count; ++column) {
            // Values are compared, not the arrays, because equal listings can hold the same text
            // at different offsets.
            if (a.value(row, column) != b.value(row, column))
                return false;
        }
    }
    return true;
}
