// The rows of a track listing held as one block: nine bytes per value (its kind and eight bytes
// of number or text position), and the texts side by side in one buffer, in UTF-8 as SQLite
// gives them, a text that repeats from row to row (artist, album, genre) mostly stored once.
// Building a listing of 100,000 tracks costs a few arrays instead of a list and a string per
// row, and touches a third of the memory; a value becomes a QVariant (and a text a QString) only
// when it is read, which a table does for the rows it shows.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <iterator>
#include <vector>

class TrackRows {
public:
    TrackRows()
        : TrackRows(0)
    {}
    // An empty listing of rows with `column_count` values each (the track id first).
    explicit TrackRows(int column_count);
    // The listing of these rows, which all have `column_count` values.
    static TrackRows from_rows(int column_count, const QList<QVariantList>& rows);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    int column_count() const { return _column_count; }

    // The value as SQLite stored it (qint64, double, QString, null) or as it was appended;
    // null outside the listing.
    QVariant value(qsizetype row, int column) const;
    // A text value's UTF-8 bytes, valid as long as the listing; a null view for any other value.
    QByteArrayView utf8(qsizetype row, int column) const;
    // The row's first value read as a track id; 0 outside the listing.
    qint64 id_at(qsizetype row) const;
    // A whole row as a list, for callers that take one row at a time.
    QVariantList at(qsizetype row) const;
    QVariantList first() const { return at(0); }
    QVariantList last() const { return at(size() - 1); }

    // Building: values go in row by row, each row's values in column order.
    void reserve(qsizetype rows);
    void append_null();
    void append_integer(qint64 value);
    void append_real(double value);
    void append_text(QByteArrayView utf8);
    // A text that seldom repeats from row to row (a path, a title), stored without looking for
    // an equal one.
    void append_distinct_text(QByteArrayView utf8);
    void append_text(QStringView text);
    void append_value(const QVariant& value);
    void append_row(const QVariantList& row);

    // Walks the rows as lists, so that a listing reads like a list of rows.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QVariantList;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QVariantList;

        const_iterator() = default;
        const_iterator(const TrackRows* rows, qsizetype row)
            : _rows(rows)
            , _row(row)
        {}
        QVariantList operator*() const { return _rows->at(_row); }
        const_iterator& operator++()
        {
            ++_row;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++_row;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const TrackRows* _rows = nullptr;
        qsizetype _row = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const TrackRows& a, const TrackRows& b);

private:
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Other };
    // A text is found through the last text of the same column and hash, so that repeated texts
    // share their bytes; a miss only costs a comparison.
    static constexpr std::size_t RECENT_TEXT_SLOTS = 1024;
    static constexpr std::size_t TEXT_BYTES_PER_CELL_GUESS = 16;
    struct RecentText {
        std::size_t hash = 0;
        qint64 offset = -1;
    };

    void _append(Kind kind, qint64 payload);
    // Stores the text's bytes and returns their offset.
    qint64 _store_text(QByteArrayView utf8);
    QByteArrayView _text_at(qint64 offset) const;

    // Shared between copies, so that a listing handed from thread to thread is not copied.
    struct Data : QSharedData {
        std::vector<Kind> kinds;
        // An integer, a double's bits, or the offset of a text in `texts` (its length in four
        // bytes, then its UTF-8) or of a value in `others`.
        std::vector<qint64> payloads;
        std::vector<char> texts;
        // Values of other types (booleans, blobs) appended as they are; rare.
        QList<QVariant> others;
        std::vector<RecentText> recent_texts;
    };

    int _column_count = 0;
    QSharedDataPointer<Data> _data;
};

Q_DECLARE_METATYPE(TrackRows)
