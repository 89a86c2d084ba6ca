#include "playback/replay_gain.h"

#include "core/settings.h"
#include "library/store/database.h"

#include <algorithm>
#include <cmath>

namespace replay_gain {

namespace {

const QString TRACK_TEXT = QStringLiteral("track");
const QString ALBUM_TEXT = QStringLiteral("album");
const QString OFF_TEXT = QStringLiteral("off");

} // namespace

ReplayGainMode mode_from_text(const QString& text)
{
    if (text == TRACK_TEXT)
        return ReplayGainMode::Track;
    if (text == ALBUM_TEXT)
        return ReplayGainMode::Album;
    return ReplayGainMode::Off;
}

QString mode_text(ReplayGainMode mode)
{
    switch (mode) {
    case ReplayGainMode::Track:
        return TRACK_TEXT;
    case ReplayGainMode::Album:
        return ALBUM_TEXT;
    case ReplayGainMode::Off:
        break;
    }
    return OFF_TEXT;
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
    const bool album =
        tags.album_gain_db && (options.mode == ReplayGainMode::Album || !tags.track_gain_db);
    const std::optional<double> gain_db = album ? tags.album_gain_db : tags.track_gain_db;
    const std::optional<double> peak = album ? tags.album_peak : tags.track_peak;
    double linear = std::pow(10.0, (options.preamp_db + gain_db.value_or(0.0)) / 20.0);
    if (options.prevent_clipping && peak && *peak > 0.0)
        linear = std::min(linear, 1.0 / *peak);
    return linear;
}

} // namespace replay_gain
