// Converts the texts of one column that repeats from row to row (artist, album, genre, year,
// file type) and shares one QString among equal texts, so that a large result converts and
// allocates a repeated text once instead of once per row. A small direct-mapped table keeps
// the lookups in cache; a text that misses is converted as usual and takes its slot.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <array>
#include <cstddef>
#include <optional>

class Statement;

class RepeatedTexts {
public:
    // Whether a field of the track details record takes the same texts in many tracks, so that
    // sharing them pays: the artist and album names, genre, year and file type.
    static bool is_repeating_field(QLatin1StringView name);

    QString text(QByteArrayView utf8);
    // The column's text of the current row; none when it is null.
    std::optional<QString> optional_text(const Statement& row, int column);

private:
    static constexpr std::size_t SLOT_COUNT = 256;
    struct Slot {
        QByteArray utf8;
        QString text;
    };
    std::array<Slot, SLOT_COUNT> _slots;
};
