#include "playback/playback_modes.h"

namespace playback_modes {

namespace {

const QString OFF_TEXT = QStringLiteral("off");
const QString ALL_TEXT = QStringLiteral("all");
const QString ONE_TEXT = QStringLiteral("one");

} // namespace

QString repeat_mode_text(RepeatMode mode)
{
    switch (mode) {
    case RepeatMode::All:
        return ALL_TEXT;
    case RepeatMode::One:
        return ONE_TEXT;
    case RepeatMode::Off:
        break;
    }
    return OFF_TEXT;
}

RepeatMode repeat_mode_from_text(const QString& text)
{
    if (text == ALL_TEXT)
        return RepeatMode::All;
    if (text == ONE_TEXT)
        return RepeatMode::One;
    return RepeatMode::Off;
}

} // namespace playback_modes
