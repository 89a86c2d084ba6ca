// Sliding-window limits on pairing attempts. A six-digit code can be guessed only by trying
// codes, so every attempt counts against the connection that makes it and against the network
// it comes from; a refused attempt is not recorded and never touches a code.
#pragma once

#include "server_clock.h"

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// At most `max_attempts` within any `window`.
struct RateLimit {
    int max_attempts = 0;
    std::chrono::seconds window{0};
};

// The times of one source's recent attempts, oldest first. Empty (no allocation) for a source
// that has not tried, which is nearly every connection.
class AttemptWindow {
public:
    bool allows(ServerTime now, const RateLimit& limit);
    void record(ServerTime now);
    bool is_empty() const { return _times.empty(); }

private:
    void _forget_before(ServerTime cutoff);

    std::vector<ServerTime> _times;
};

// Attempt windows by source key (a network, see address_key). Windows that have emptied are
// swept now and then, so the table holds only sources seen within the last window.
class RateLimiter {
public:
    explicit RateLimiter(RateLimit limit);

    bool allows(const std::string& key, ServerTime now);
    void record(const std::string& key, ServerTime now);
    const RateLimit& limit() const { return _limit; }

private:
    void _sweep(ServerTime now);

    RateLimit _limit;
    std::unordered_map<std::string, AttemptWindow> _windows;
    ServerTime _last_sweep{};
};

// A count of events within a sliding window, kept in one-second buckets so that a limit of many
// thousands costs a few kilobytes. For the server-wide count of failed pairing attempts.
class CountingWindow {
public:
    explicit CountingWindow(RateLimit limit);

    bool allows(ServerTime now);
    void record(ServerTime now);

private:
    void _forget_before(ServerTime cutoff);

    RateLimit _limit;
    std::deque<std::pair<ServerTime, int>> _buckets;
    int _total = 0;
};

// Lets at most `max_attempts` lines of one kind through per window and counts the rest, so that
// a flood of refusals costs the log one summary line per window instead of a line each.
class LogThrottle {
public:
    explicit LogThrottle(RateLimit limit);

    // Whether this line may be written now.
    bool allows(ServerTime now);
    // The number of lines held back in a window that has ended, once, to be written as a
    // summary; none while the window lasts or when nothing was held back.
    std::optional<int> take_held_back(ServerTime now);

private:
    void _roll(ServerTime now);

    RateLimit _limit;
    ServerTime _window_start{};
    int _written = 0;
    int _held_back = 0;
    int _held_back_ended = 0;
};

namespace rate_limiter {

// The key under which attempts from `address` are counted: the address itself for IPv4 (an
// IPv4-mapped IPv6 address counts as its IPv4 address), the /64 prefix for IPv6, since a single
// host usually holds a whole /64 and could otherwise rotate through it.
std::string address_key(const boost::asio::ip::address& address);

} // namespace rate_limiter
