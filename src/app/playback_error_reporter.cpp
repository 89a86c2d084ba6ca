/*
 * Shows each engine error in the status line and passes one particular error on to a callback as
 * well.
 */
#include "app/playback_error_reporter.h"

#include "app/status_line.h"
#include "playback/audio_engine.h"
#include "ui/controls/message_timing.h"

namespace playback_error_reporter {

void connect_to(AudioEngine& engine, StatusLine& status_line, Notify notify)
{
    // With the status line as context object, Qt drops the connection when either side is
    // destroyed, so the captured reference is not used after its end.
    QObject::connect(&engine, &AudioEngine::errorOccurred, &status_line,
                     [&status_line, notify = std::move(notify)](const QString& message) {
                         status_line.show_message({.text = MESSAGE_PREFIX + message,
                                                   .timeout_ms = message_timing::ERROR_READABLE_MS,
                                                   .kind = StatusLine::Kind::Error,
                                                   .tool_tip = message});
                         // An empty `notify` is allowed and is skipped.
                         if (message == MULTIPLE_FAILURES_MESSAGE && notify)
                             notify(STOPPED_TITLE, message);
                     });
}

} // namespace playback_error_reporter
