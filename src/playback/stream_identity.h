// How the program's output stream introduces itself to a sound server: on Linux, PulseAudio (or
// PipeWire's PulseAudio service) is reached through ALSA's pulse plugin, which reads the stream's
// properties from PULSE_PROP_* environment variables when it connects. Without them the mixer
// lists the player as "ALSA plug-in [orvella-music-library]" with no icon.
#pragma once

#include <QString>

namespace stream_identity {

inline const QString APPLICATION_NAME = QStringLiteral("Orvella Music Library");
// The icon the desktop entry names and resources/ installs into the hicolor theme.
inline const QString ICON_NAME = QStringLiteral("orvella-music-library");
inline const QString MEDIA_ROLE = QStringLiteral("music");

// Sets the name, icon and role for every stream opened from now on, except those the user has
// set already (in a PULSE_PROP_ variable of their own, with or without OVERRIDE_, or in
// PULSE_PROP). Call before PortAudio is first initialised and before other threads start, since
// it changes the environment. Does nothing outside Linux.
void set_defaults();

} // namespace stream_identity
