// Sliding-window attempt limits and the network an address is counted under.
#include "rate_limiter.h"

#include <gtest/gtest.h>

namespace {

constexpr RateLimit THREE_PER_MINUTE{.max_attempts = 3, .window = std::chrono::seconds(60)};
const ServerTime START = server_clock::now();

} // namespace

TEST(RateLimiter, AllowsTheLimitWithinAnyWindow)
{
    RateLimiter limiter(THREE_PER_MINUTE);
    using std::chrono::seconds;
    // Asking and counting are separate calls: the attempt is checked with allows and then counted
    // with record.
    for (const int at : {0, 10, 20}) {
        ASSERT_TRUE(limiter.allows("a", START + seconds(at)));
        limiter.record("a", START + seconds(at));
    }
    EXPECT_FALSE(limiter.allows("a", START + seconds(30)));
    // The attempt made at 0 is 59 seconds old here and still fills the third place.
    EXPECT_FALSE(limiter.allows("a", START + seconds(59)));
    EXPECT_TRUE(limiter.allows("b", START + seconds(30)));
    // The first attempt has left the window; the other two have not.
    ASSERT_TRUE(limiter.allows("a", START + seconds(61)));
    limiter.record("a", START + seconds(61));
    // The window now holds the attempts at 10, 20 and 61. By 81 the first two have left it, so
    // only one counts.
    EXPECT_FALSE(limiter.allows("a", START + seconds(62)));
    EXPECT_TRUE(limiter.allows("a", START + seconds(81)));
}

TEST(RateLimiter, AddressesCountPerHostOrIpv6Network)
{
    using boost::asio::ip::make_address;
    // An IPv4 address and its IPv6-mapped form share a key, and so do IPv6 addresses that agree in
    // their first 64 bits.
    const std::pair<const char*, const char*> same[] = {
        {"203.0.113.7", "::ffff:203.0.113.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
    };
    for (const auto& [a, b] : same) {
        EXPECT_EQ(rate_limiter::address_key(make_address(a)),
                  rate_limiter::address_key(make_address(b)))
            << a << " " << b;
    }
    // The IPv6 pair differs in the last bit of the fourth group (2 against 3), which is bit 64.
    // With the pair above, whose difference starts at bit 65, this fixes the network at exactly 64
    // bits.
    const std::pair<const char*, const char*> different[] = {
        {"203.0.113.7", "203.0.113.8"},
        {"2001:db8:1:2::1", "2001:db8:1:3::1"},
    };
    for (const auto& [a, b] : different) {
        EXPECT_NE(rate_limiter::address_key(make_address(a)),
                  rate_limiter::address_key(make_address(b)))
            << a << " " << b;
    }
}
