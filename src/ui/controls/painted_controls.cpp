/*
 * Turns millisecond counts into clock text and builds fonts that name a preferred family first and
 * the system's own second. Both public font functions start from font_with_fallback and then add
 * what sets them apart, the weight or the monospace hint.
 */
#include "ui/controls/painted_controls.h"

#include <QFontDatabase>
#include <QStringList>

namespace painted_controls {

namespace {

constexpr qint64 MS_PER_SECOND = 1000;
constexpr qint64 SECONDS_PER_HOUR = 3600;
constexpr qint64 SECONDS_PER_MINUTE = 60;

const QString UI_FAMILY = QStringLiteral("Segoe UI");
const QString MONO_FAMILY = QStringLiteral("Consolas");

QString two_digits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QFont font_with_fallback(const QString& family, QFontDatabase::SystemFont fallback,
                         qreal point_size)
{
    QFont font;
    // Qt tries the families in order, so the system face steps in when the first is not installed.
    font.setFamilies(QStringList{family, QFontDatabase::systemFont(fallback).family()});
    font.setPointSizeF(point_size);
    return font;
}

} // namespace

QString format_ms(std::optional<qint64> ms)
{
    // Whole seconds, fraction dropped: 3725900 ms gives 3725 s, which splits into 1 hour, 2
    // minutes and 5 seconds and reads "1:02:05".
    const qint64 total_seconds = std::max<qint64>(0, ms.value_or(0)) / MS_PER_SECOND;
    const qint64 hours = total_seconds / SECONDS_PER_HOUR;
    const qint64 rest = total_seconds % SECONDS_PER_HOUR;
    const qint64 minutes = rest / SECONDS_PER_MINUTE;
    const qint64 seconds = rest % SECONDS_PER_MINUTE;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(two_digits(minutes), two_digits(seconds));
    return QStringLiteral("%1:%2").arg(minutes).arg(two_digits(seconds));
}

QFont ui_font(qreal point_size, bool bold)
{
    QFont font = font_with_fallback(UI_FAMILY, QFontDatabase::GeneralFont, point_size);
    font.setBold(bold);
    return font;
}

QFont mono_font(qreal point_size)
{
    QFont font = font_with_fallback(MONO_FAMILY, QFontDatabase::FixedFont, point_size);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace painted_controls
