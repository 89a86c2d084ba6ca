// The track details records of many tracks, found by track id, as a bulk lookup returns them.
// The records are held as one TrackRows block, a row per track and a column per field of
// track_fields::all(), each value already read as the record's field reads it; a TrackDetails
// is built only when one is asked for. A lookup of 40,000 tracks so fills a few arrays instead
// of 40,000 records of twenty fields and a hash of them. It reads like a QHash of records by id
// (contains, value, constFind, iterators with key and value), and copies share the block.
#pragma once

#include "core/track_details.h"
#include "library/store/track_rows.h"

#include <QByteArrayView>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class RepeatedTexts;

class TrackDetailsSet {
public:
    class Builder;

    TrackDetailsSet();

    qsizetype size() const { return qsizetype(_index->size()); }
    bool isEmpty() const { return size() == 0; }
    bool contains(qint64 id) const { return _position_of(id) < size(); }
    // The record of that track, or an empty record (id 0) when the set has none.
    TrackDetails value(qint64 id) const;
    // The record of that track, or none.
    std::optional<TrackDetails> find(qint64 id) const;

    // Walks the records in the order of their ids; the record is built when the iterator is
    // read. A walk from begin() builds each repeated text (artist, album, genre) once and shares
    // it among the records it reads.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TrackDetails;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = TrackDetails;

        const_iterator() = default;
        const_iterator(const TrackDetailsSet* set, qsizetype position,
                       std::shared_ptr<RepeatedTexts> texts = {})
            : _set(set)
            , _position(position)
            , _texts(std::move(texts))
        {}
        qint64 key() const { return _set->_entry(_position).id; }
        TrackDetails value() const
        {
            return _set->_record(_set->_entry(_position).row, _texts.get());
        }
        TrackDetails operator*() const { return value(); }
        const_iterator& operator++()
        {
            ++_position;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++_position;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a._set == b._set && a._position == b._position;
        }

    private:
        const TrackDetailsSet* _set = nullptr;
        qsizetype _position = 0;
        std::shared_ptr<RepeatedTexts> _texts;
    };
    const_iterator begin() const;
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // The track's position, or cend() when the set has none.
    const_iterator constFind(qint64 id) const;

private:
    // Where a track's values are: one entry per track, sorted by id.
    struct Entry {
        qint64 id;
        qsizetype row;
    };

    TrackDetailsSet(TrackRows rows, std::vector<Entry> index);
    const Entry& _entry(qsizetype position) const { return (*_index)[std::size_t(position)]; }
    // The track's position in the index, or size() when the set has none.
    qsizetype _position_of(qint64 id) const;
    TrackDetails _record(qsizetype row, RepeatedTexts* texts) const;

    TrackRows _rows;
    std::shared_ptr<const std::vector<Entry>> _index;
};

// Fills a set record by record, as the store reads rows: start_record, then every field's value
// in the order of track_fields::all() (the id first), as the record's field reads it, a null for
// an absent one. A track added twice keeps the record it was first added with.
class TrackDetailsSet::Builder {
public:
    explicit Builder(qsizetype expected_records = 0);

    void start_record(qint64 id);
    void append_null();
    void append_integer(qint64 value);
    void append_real(double value);
    // A text's UTF-8; the texts of fields that repeat from track to track are stored once.
    void append_text(QByteArrayView utf8);

    // Adds a whole record.
    void insert(const TrackDetails& details);

    TrackDetailsSet finish();

private:
    TrackRows _rows;
    std::vector<Entry> _index;
    // The field the next value is for.
    std::size_t _field = 0;
};
