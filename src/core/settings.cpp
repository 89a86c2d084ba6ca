/*
 * Turns stored setting values into typed ones and back. Reading does not fail loudly: a flag,
 * number or text falls back to its default, while a number list reports absence so that the caller
 * can choose.
 */
#include "core/settings.h"

#include <QLocale>
#include <cmath>

namespace settings {

namespace {

const QString ON = QStringLiteral("1");
const QString OFF = QStringLiteral("0");
const QChar LIST_SEPARATOR = QLatin1Char(',');

std::optional<double> number_within(const QString& text, double min, double max)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

bool Flag::read(const QVariant& stored) const
{
    // Only a null value takes the default; any stored text other than "1" reads as off.
    return stored.isNull() ? default_value : stored.toString() == ON;
}

QString Flag::text(bool on)
{
    return on ? ON : OFF;
}

double Number::read(const QVariant& stored) const
{
    if (stored.isNull())
        return default_value;
    // A number out of range is replaced by the default, not clamped to the nearer bound.
    return number_within(stored.toString(), min, max).value_or(default_value);
}

std::optional<QList<double>> NumberList::read(const QVariant& stored) const
{
    const QString text = stored.toString();
    if (text.isEmpty())
        return std::nullopt;
    QList<double> values;
    for (const QString& piece : text.split(LIST_SEPARATOR)) {
        const std::optional<double> value = number_within(piece, min, max);
        // One bad piece rejects the whole list, so "1,,2" gives no values rather than a shortened
        // list with shifted positions.
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    return values;
}

QString NumberList::text(const QList<double>& values)
{
    QStringList pieces;
    pieces.reserve(values.size());
    for (const double value : values)
        pieces.append(shortest_decimal(value));
    return pieces.join(LIST_SEPARATOR);
}

QString Text::read(const QVariant& stored) const
{
    return stored.isNull() ? default_value : stored.toString();
}

QString shortest_decimal(double value)
{
    // Gives the fewest digits that read back as the same double, so 0.1 is stored as "0.1".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace settings
