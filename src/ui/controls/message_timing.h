// How long the window keeps a message on screen, shared by every place that shows one.
#pragma once

namespace message_timing {

// An error stays at least this long, whatever follows it, so that it can be read.
inline constexpr int ERROR_READABLE_MS = 8000;

} // namespace message_timing
