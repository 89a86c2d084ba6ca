// A fixed two-way table between the values of an enum and the texts that stand for them in the
// settings or on a bus. Texts are compared exactly, case included.
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <optional>

template <typename Enum> struct EnumText {
    Enum value;
    QStringView text;
};

template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_text(const std::array<EnumText<Enum>, N>& table, QStringView text)
{
    for (const EnumText<Enum>& entry : table)
        if (entry.text == text)
            return entry.value;
    return std::nullopt;
}

// The value's text; a value missing from the table gets the first entry's.
template <typename Enum, std::size_t N>
QString enum_text(const std::array<EnumText<Enum>, N>& table, Enum value)
{
    for (const EnumText<Enum>& entry : table)
        if (entry.value == value)
            return entry.text.toString();
    return table.front().text.toString();
}
