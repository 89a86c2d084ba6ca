// The fields of the track details record by name, written once. The store's row reader, the JSON
// form of a record (the saved queue's remote entries, and what a peer is sent), the details
// dialog and the details panel all go through this table, so a new column is added in one place.
#pragma once

#include "core/track_details.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <span>
#include <variant>

namespace track_fields {

// Where a field lives in the record; the type says how it is read and written.
using Member =
    std::variant<qint64 TrackDetails::*, QString TrackDetails::*,
                 std::optional<qint64> TrackDetails::*, std::optional<double> TrackDetails::*,
                 std::optional<QString> TrackDetails::*>;

// Lambdas for each member type, as one visitor of a Member.
template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

struct Field {
    // The column of `tracks`, or "artist" and "album" for the joined names.
    const char* name;
    Member member;
};

// Every field, in the order of the store's track details select.
std::span<const Field> all();

// The field of that name, or none.
const Field* find(QStringView name);

// The field's value: a null QVariant when absent, else qint64, double or QString.
QVariant value(const TrackDetails& details, const Field& field);
// The named field's value, or a null QVariant for an unknown name.
QVariant value(const TrackDetails& details, QStringView name);
// Sets the field from a value of any type that converts; a null or unconvertible value makes an
// optional field absent (and a plain number 0, a plain text empty).
void set_value(TrackDetails& details, const Field& field, const QVariant& value);

// The field as shown in a form: the number or text, or empty when absent.
QString text(const TrackDetails& details, QStringView name);

// The named fields as JSON, absent ones as null. Unknown names are left out.
QJsonObject to_json(const TrackDetails& details, const QList<QStringView>& names);
// Reads the named fields back from JSON, leniently: a number where a text is wanted becomes its
// shortest decimal text, a text where a number is wanted makes the field absent.
void from_json(TrackDetails& details, const QJsonObject& saved, const QList<QStringView>& names);

} // namespace track_fields
