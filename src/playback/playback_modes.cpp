/*
 * Translates repeat modes to text and back through one table, so both directions agree; a text
 * missing from the table falls back to Off.
 */
#include "playback/playback_modes.h"

#include "core/enum_texts.h"

namespace playback_modes {

namespace {

constexpr std::array<EnumText<RepeatMode>, 3> REPEAT_TEXTS{{
    {RepeatMode::Off, u"off"},
    {RepeatMode::All, u"all"},
    {RepeatMode::One, u"one"},
}};

} // namespace

QString repeat_mode_text(RepeatMode mode)
{
    return enum_text(REPEAT_TEXTS, mode);
}

RepeatMode repeat_mode_from_text(const QString& text)
{
    return enum_from_text(REPEAT_TEXTS, text).value_or(RepeatMode::Off);
}

} // namespace playback_modes
