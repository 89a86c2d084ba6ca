// What every window a test builds gets instead of the built-in signalling server: a closed port on
// this machine, so a test never resolves or contacts another host, and the window's network side
// just keeps retrying quietly until it is stopped.
#pragma once

#include "app/main_window.h"

#include <QString>

namespace offline_window {

inline const QString UNREACHABLE_SIGNALING_URL = QStringLiteral("ws://127.0.0.1:1/ws");

inline main_window::Options options(Prompts* prompts = nullptr)
{
    return {.prompts = prompts, .signaling_url = UNREACHABLE_SIGNALING_URL};
}

} // namespace offline_window
