// Last resort of the quit sequence: a shutdown step that hangs must not keep the program alive.
#pragma once

#include <chrono>

namespace exit_watchdog {

inline constexpr std::chrono::milliseconds EXIT_WATCHDOG_TIMEOUT{15000};

// Ends the process with `exit_code` once `timeout` has passed, unless it has ended by then.
// The watchdog runs on a detached thread and never holds the process open by itself.
void start(std::chrono::milliseconds timeout = EXIT_WATCHDOG_TIMEOUT, int exit_code = 0);

} // namespace exit_watchdog
