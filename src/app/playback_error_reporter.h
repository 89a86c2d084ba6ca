// Keeps playback failures in view after the engine has moved on: each one stays in the status
// line as an error, and the stop after several failures in a row is also handed to `notify`
// (the tray's notification), which reaches a user whose window is hidden.
#pragma once

#include <QString>
#include <functional>

class AudioEngine;
class StatusLine;

namespace playback_error_reporter {

inline const QString MESSAGE_PREFIX = QStringLiteral("Playback error: ");
inline const QString STOPPED_TITLE = QStringLiteral("Playback stopped");

using Notify = std::function<void(const QString& title, const QString& message)>;

void connect_to(AudioEngine& engine, StatusLine& status_line, Notify notify);

} // namespace playback_error_reporter
