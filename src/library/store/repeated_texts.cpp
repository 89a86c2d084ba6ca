/*
 * Keeps recently converted texts in a hash-indexed table and hands out shared QString copies. A
 * text is converted only when its slot holds different bytes, and the new text then replaces the
 * old one.
 */
#include "library/store/repeated_texts.h"

#include "library/store/sqlite_db.h"

#include <QHash>
#include <cstring>

bool RepeatedTexts::is_repeating_field(QLatin1StringView name)
{
    return name == "artist" || name == "album" || name == "genre" || name == "year" ||
           name == "filetype";
}

QString RepeatedTexts::text(QByteArrayView utf8)
{
    Slot& slot = _slots[qHash(utf8) % SLOT_COUNT];
    // An unused slot has empty bytes, so without the null test it would pass for a cached empty
    // text.
    if (slot.text.isNull() || QByteArrayView(slot.utf8) != utf8) {
        slot.utf8.resize(utf8.size()); // keeps its capacity, so mostly no allocation
        std::memcpy(slot.utf8.data(), utf8.data(), std::size_t(utf8.size()));
        slot.text = QString::fromUtf8(utf8);
    }
    return slot.text;
}

std::optional<QString> RepeatedTexts::optional_text(const Statement& row, int column)
{
    // Numbers go the ordinary way, and SQLite turns them into text there.
    if (row.column_type(column) != ColumnType::Text)
        return row.column_optional_text(column);
    return text(row.column_utf8(column));
}
