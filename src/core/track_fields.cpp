/*
 * Reads and writes the fields of a track record by name, through one constant table that pairs
 * each name with a pointer to member. A name is looked up first, then std::visit on the member's
 * type picks the conversion, so callers deal in QVariant, text or JSON without knowing the field's
 * C++ type. Reading from JSON turns each value into a QVariant that suits the field and then takes
 * the same path as other writes.
 */
#include "core/track_fields.h"

#include "core/settings.h"

#include <QJsonValue>
#include <array>

namespace track_fields {

namespace {

// The size is spelled out, so a new row needs 21 raised with it; raised too far, it would leave a
// trailing entry with a null name.
const std::array<Field, 21> FIELDS = {{
    {"id", &TrackDetails::id},
    {"filepath", &TrackDetails::filepath},
    {"filename", &TrackDetails::filename},
    {"artist_id", &TrackDetails::artist_id},
    {"album_id", &TrackDetails::album_id},
    {"title", &TrackDetails::title},
    {"track_number", &TrackDetails::track_number},
    {"disc_number", &TrackDetails::disc_number},
    {"year", &TrackDetails::year},
    {"genre", &TrackDetails::genre},
    {"filetype", &TrackDetails::filetype},
    {"duration", &TrackDetails::duration},
    {"filesize", &TrackDetails::filesize},
    {"modified_time", &TrackDetails::modified_time},
    {"is_favourite", &TrackDetails::is_favourite},
    {"play_count", &TrackDetails::play_count},
    {"skip_count", &TrackDetails::skip_count},
    {"last_played", &TrackDetails::last_played},
    {"date_added", &TrackDetails::date_added},
    {"artist", &TrackDetails::artist},
    {"album", &TrackDetails::album},
}};

std::optional<qint64> integer_of(const QVariant& value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // A typed null QVariant can convert to 0 with ok set, so the separate null test keeps an
    // absent number from turning into a real 0.
    return !value.isNull() && ok ? std::optional(number) : std::nullopt;
}

std::optional<double> real_of(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return !value.isNull() && ok ? std::optional(number) : std::nullopt;
}

std::optional<QString> text_of(const QVariant& value)
{
    if (value.isNull() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

// JSON numbers are doubles: a text field saved as a number reads back as its shortest decimal.
QVariant variant_of(const QJsonValue& value, const Member& member)
{
    const bool wants_text = std::holds_alternative<QString TrackDetails::*>(member) ||
                            std::holds_alternative<std::optional<QString> TrackDetails::*>(member);
    // A JSON string is dropped for a number field although QVariant could convert it: "12" saved
    // for track_number reads back as absent, not as 12.
    if (value.isString())
        return wants_text ? QVariant(value.toString()) : QVariant();
    if (value.isDouble()) {
        if (wants_text)
            return settings::shortest_decimal(value.toDouble());
        return value.toDouble();
    }
    // Null, missing, boolean, array and object values end here; set_value then makes the field
    // absent, 0 or empty.
    return QVariant();
}

} // namespace

std::span<const Field> all()
{
    return FIELDS;
}

// The match is exact and case-sensitive. The pointer leads into the constant table, so callers
// need not free it.
const Field* find(QStringView name)
{
    for (const Field& field : FIELDS) {
        if (name == QLatin1StringView(field.name))
            return &field;
    }
    return nullptr;
}

QVariant value(const TrackDetails& details, const Field& field)
{
    // Overload resolution prefers the exact qint64 and QString handlers, which leaves the generic
    // one with just the three optional types it can dereference.
    return std::visit(Overloaded{
                          [&](qint64 TrackDetails::*member) { return QVariant(details.*member); },
                          [&](QString TrackDetails::*member) {
                              const QString& text = details.*member;
                              // A null text counts as absent, while an empty but non-null one is
                              // kept as a text.
                              return text.isNull() ? QVariant() : QVariant(text);
                          },
                          [&](auto TrackDetails::*member) {
                              const auto& optional = details.*member;
                              return optional ? QVariant(*optional) : QVariant();
                          },
                      },
                      field.member);
}

QVariant value(const TrackDetails& details, QStringView name)
{
    const Field* field = find(name);
    return field ? value(details, *field) : QVariant();
}

void set_value(TrackDetails& details, const Field& field, const QVariant& value)
{
    std::visit(
        Overloaded{
            [&](qint64 TrackDetails::*member) { details.*member = integer_of(value).value_or(0); },
            [&](QString TrackDetails::*member) {
                // The fallback is a null QString, so value() reports the field as absent
                // afterwards.
                details.*member = text_of(value).value_or(QString());
            },
            [&](std::optional<qint64> TrackDetails::*member) {
                details.*member = integer_of(value);
            },
            [&](std::optional<double> TrackDetails::*member) { details.*member = real_of(value); },
            [&](std::optional<QString> TrackDetails::*member) { details.*member = text_of(value); },
        },
        field.member);
}

QString text(const TrackDetails& details, QStringView name)
{
    const QVariant found = value(details, name);
    // Doubles are formatted apart so that 5.0 shows as "5"; a null QVariant falls through to
    // toString(), which gives an empty text.
    if (found.typeId() == QMetaType::Double)
        return settings::shortest_decimal(found.toDouble());
    return found.toString();
}

QJsonObject to_json(const TrackDetails& details, const QList<QStringView>& names)
{
    QJsonObject object;
    for (const QStringView name : names) {
        if (const Field* field = find(name))
            object.insert(QLatin1StringView(field->name),
                          QJsonValue::fromVariant(value(details, *field)));
    }
    return object;
}

void from_json(TrackDetails& details, const QJsonObject& saved, const QList<QStringView>& names)
{
    // A named field that `saved` lacks is overwritten too, as if it were null; it does not keep
    // the value `details` had before.
    for (const QStringView name : names) {
        if (const Field* field = find(name)) {
            set_value(details, *field,
                      variant_of(saved.value(QLatin1StringView(field->name)), field->member));
        }
    }
}

} // namespace track_fields
