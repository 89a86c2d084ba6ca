/*
 * Limits how often something may happen, with times passed in by the caller. The per-key limiter
 * remembers the time of each attempt, while the counting window groups attempts by second to stay
 * small under heavy traffic. In both, asking and recording are separate calls, so an attempt
 * counts only once the caller records it. The log throttle instead counts as it answers and later
 * reports how many entries it held back.
 */
#include "rate_limiter.h"

#include <algorithm>
#include <boost/asio/ip/address_v6.hpp>
#include <utility>

bool AttemptWindow::allows(ServerTime now, const RateLimit& limit)
{
    _forget_before(now - limit.window);
    return int(_times.size()) < limit.max_attempts;
}

void AttemptWindow::record(ServerTime now)
{
    _times.push_back(now);
}

// Relies on times being recorded in ascending order: everything before the first one kept is
// dropped. A time equal to the cutoff goes too.
void AttemptWindow::_forget_before(ServerTime cutoff)
{
    const auto first_kept = std::find_if(_times.begin(), _times.end(),
                                         [cutoff](ServerTime time) { return time > cutoff; });
    _times.erase(_times.begin(), first_kept);
    if (_times.empty())
        _times.shrink_to_fit();
}

RateLimiter::RateLimiter(RateLimit limit)
    : _limit(limit)
{}

bool RateLimiter::allows(const std::string& key, ServerTime now)
{
    _sweep(now);
    const auto found = _windows.find(key);
    // An unknown key is allowed without creating an entry, so merely asking uses no memory.
    return found == _windows.end() || found->second.allows(now, _limit);
}

void RateLimiter::record(const std::string& key, ServerTime now)
{
    _windows[key].record(now);
}

void RateLimiter::_sweep(ServerTime now)
{
    // A full pass over the keys happens at most once per window, which keeps its cost off most
    // calls.
    if (now - _last_sweep < _limit.window)
        return;
    _last_sweep = now;
    for (auto it = _windows.begin(); it != _windows.end();) {
        // Called for its side effect of forgetting old times; the answer is not needed.
        it->second.allows(now, _limit);
        it = it->second.is_empty() ? _windows.erase(it) : std::next(it);
    }
}

CountingWindow::CountingWindow(RateLimit limit)
    : _limit(limit)
{}

bool CountingWindow::allows(ServerTime now)
{
    _forget_before(now - _limit.window);
    return _total < _limit.max_attempts;
}

void CountingWindow::record(ServerTime now)
{
    // A bucket takes attempts less than a second after its first: those at 10.0 and 10.9 share
    // one, and 11.0 starts the next.
    if (_buckets.empty() || now - _buckets.back().first >= std::chrono::seconds(1))
        _buckets.emplace_back(now, 0);
    ++_buckets.back().second;
    ++_total;
}

void CountingWindow::_forget_before(ServerTime cutoff)
{
    // A bucket goes once all of its second is past the cutoff, so a count never ends early.
    while (!_buckets.empty() && _buckets.front().first + std::chrono::seconds(1) <= cutoff) {
        // _total must stay the sum of the buckets, so the count is subtracted before the bucket
        // goes.
        _total -= _buckets.front().second;
        _buckets.pop_front();
    }
}

LogThrottle::LogThrottle(RateLimit limit)
    : _limit(limit)
{}

// Each call counts, either as written or as held back, so ask once per entry.
bool LogThrottle::allows(ServerTime now)
{
    _roll(now);
    if (_written < _limit.max_attempts) {
        ++_written;
        return true;
    }
    ++_held_back;
    return false;
}

std::optional<int> LogThrottle::take_held_back(ServerTime now)
{
    // Rolling first lets a window that has just ended be reported. After 25 entries under a limit
    // of 10, this gives 15 once the window is over, then nothing.
    _roll(now);
    if (_held_back_ended == 0)
        return std::nullopt;
    return std::exchange(_held_back_ended, 0);
}

void LogThrottle::_roll(ServerTime now)
{
    if (now - _window_start < _limit.window)
        return;
    _window_start = now;
    _written = 0;
    // Added rather than assigned, so counts not yet taken from earlier windows are kept.
    _held_back_ended += std::exchange(_held_back, 0);
}

namespace rate_limiter {

std::string address_key(const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().to_string();
    const boost::asio::ip::address_v6 v6 = address.to_v6();
    // Has to come before the prefix cut: mapped addresses all begin with the same zero bytes and
    // would otherwise share one key. This way a client gets the same key as over plain IPv4.
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    constexpr std::size_t PREFIX_BYTES = 8;
    boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    // Clears the last 8 of 16 bytes, so addresses in one /64 network count as one client.
    std::fill(bytes.begin() + PREFIX_BYTES, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace rate_limiter
