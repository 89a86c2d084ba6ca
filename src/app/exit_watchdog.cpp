/*
 * Sleeps on a detached thread, then flushes stdio by hand because std::_Exit skips exit handlers
 * and destructors.
 */
#include "app/exit_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace exit_watchdog {

void start(std::chrono::milliseconds timeout, int exit_code)
{
    std::thread([timeout, exit_code] {
        std::this_thread::sleep_for(timeout);
        std::fflush(nullptr);
        std::_Exit(exit_code);
    }).detach();
}

} // namespace exit_watchdog
