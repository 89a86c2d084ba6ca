/*
 * Turns saved settings and tag texts into the numbers that factor combines into one linear gain.
 * Decibels are added first, then converted, and the clipping limit is applied last, to the linear
 * value. Unusable text does not fail: an unknown mode reads as Off and a bad tag as absent.
 */
#include "playback/replay_gain.h"

#include "core/enum_texts.h"
#include "core/settings.h"
#include "library/store/database.h"

#include <algorithm>
#include <cmath>

namespace replay_gain {

namespace {

constexpr std::array<EnumText<ReplayGainMode>, 3> MODE_TEXTS{{
    {ReplayGainMode::Off, u"off"},
    {ReplayGainMode::Track, u"track"},
    {ReplayGainMode::Album, u"album"},
}};

} // namespace

ReplayGainMode mode_from_text(const QString& text)
{
    return enum_from_text(MODE_TEXTS, text).value_or(ReplayGainMode::Off);
}

QString mode_text(ReplayGainMode mode)
{
    return enum_text(MODE_TEXTS, mode);
}

ReplayGainOptions read_options()
{
    return {
        .mode = mode_from_text(database::read_setting(settings::REPLAYGAIN_MODE)),
        .preamp_db = database::read_setting(settings::REPLAYGAIN_PREAMP_DB),
        .prevent_clipping = database::read_setting(settings::REPLAYGAIN_PREVENT_CLIPPING),
    };
}

std::optional<double> tag_value(const QString& text)
{
    QString number = text.trimmed();
    if (number.endsWith(QStringLiteral("db"), Qt::CaseInsensitive))
        number.chop(2);
    bool ok = false;
    const double value = number.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double factor(const ReplayGainTags& tags, const ReplayGainOptions& options)
{
    if (options.mode == ReplayGainMode::Off)
        return 1.0;
    // The peak follows the kind chosen for the gain, even when only the other kind has one.
    const bool album =
        tags.album_gain_db && (options.mode == ReplayGainMode::Album || !tags.track_gain_db);
    const std::optional<double> gain_db = album ? tags.album_gain_db : tags.track_gain_db;
    const std::optional<double> peak = album ? tags.album_peak : tags.track_peak;
    // Twenty decibels are a factor of ten: -6 dB with no pre-amp gives about 0.501.
    double linear = std::pow(10.0, (options.preamp_db + gain_db.value_or(0.0)) / 20.0);
    // A peak of 0.8 limits the factor to 1.25; a zero peak would divide by zero.
    if (options.prevent_clipping && peak && *peak > 0.0)
        linear = std::min(linear, 1.0 / *peak);
    return linear;
}

} // namespace replay_gain
