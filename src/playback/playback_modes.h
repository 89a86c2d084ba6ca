// The engine's transport state and repeat mode. Only the saved setting spells a repeat mode as
// text ("off", "all", "one"); everything else passes the values themselves.
#pragma once

#include <QMetaType>
#include <QString>

enum class PlaybackState { Stopped, Playing, Paused };
enum class RepeatMode { Off, All, One };

namespace playback_modes {

QString repeat_mode_text(RepeatMode mode);
// "all" and "one"; any other text reads as Off.
RepeatMode repeat_mode_from_text(const QString& text);

} // namespace playback_modes

Q_DECLARE_METATYPE(PlaybackState)
Q_DECLARE_METATYPE(RepeatMode)
