// The server's sense of time for code lifetimes and attempt windows. A function rather than a
// direct call, so that a test can move time forward instead of waiting for it.
#pragma once

#include <chrono>
#include <functional>

using ServerTime = std::chrono::steady_clock::time_point;
using ServerClock = std::function<ServerTime()>;

namespace server_clock {

// The real monotonic clock.
inline ServerTime now()
{
    return std::chrono::steady_clock::now();
}

} // namespace server_clock
