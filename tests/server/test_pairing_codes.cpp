// The pairing code book on its own: code format and uniqueness, replacement, single use, the
// pending request, and the even spread of the random draw behind the codes.
#include "pairing_codes.h"
#include "remote/signaling_protocol.h"
#include "secure_random.h"

#include <QSet>
#include <array>
#include <gtest/gtest.h>

namespace {

// Codes and requests get the same lifetime in these tests, 300 seconds.
constexpr std::chrono::seconds LIFETIME{300};
// Calls take the time as an argument, so the tests pass this fixed moment or an offset from it and
// never have to wait.
const ServerTime START = server_clock::now();

QString host(int n)
{
    return QStringLiteral("host-%1").arg(n);
}

} // namespace

// With about a million six-digit values, 5000 independent draws would collide about 12 times (5000
// * 4999 / 2 / 1,000,000), so a book that did not avoid its live codes would almost surely fail
// here.
TEST(PairingCodes, LiveCodesAreSixDigitsAndDistinct)
{
    PairingCodes codes({.code_lifetime = LIFETIME, .request_lifetime = LIFETIME});
    constexpr int HOSTS = 5000;
    QSet<QString> seen;
    for (int n = 0; n < HOSTS; ++n) {
        const IssuedCode issued = codes.issue(host(n), QStringLiteral("name"), START);
        EXPECT_TRUE(signaling_protocol::is_pairing_code(issued.code)) << issued.code.toStdString();
        EXPECT_EQ(issued.expires_in_seconds, LIFETIME.count());
        seen.insert(issued.code);
    }
    EXPECT_EQ(seen.size(), HOSTS);
    EXPECT_EQ(codes.live_codes(), std::size_t(HOSTS));
}

TEST(PairingCodes, ANewCodeReplacesTheHostsPreviousOne)
{
    PairingCodes codes({.code_lifetime = LIFETIME, .request_lifetime = LIFETIME});
    const QString first = codes.issue(host(1), QStringLiteral("A"), START).code;
    const QString second = codes.issue(host(1), QStringLiteral("B"), START).code;
    EXPECT_EQ(codes.live_codes(), 1u);
    // The second draw may by chance repeat the first code, which is then rightly live again, so
    // the old code is checked only when the two differ.
    if (first != second) {
        EXPECT_FALSE(codes.find(first, START));
    }
    ASSERT_TRUE(codes.find(second, START));
    EXPECT_EQ(codes.find(second, START)->host_name, QStringLiteral("B"));
}

TEST(PairingCodes, RedeemingUsesTheCodeAndLeavesOneRequestForTheHost)
{
    PairingCodes codes({.code_lifetime = LIFETIME, .request_lifetime = LIFETIME});
    const QString code = codes.issue(host(1), QStringLiteral("Host"), START).code;
    const auto request = codes.redeem(code, QStringLiteral("L"), QStringLiteral("Laptop"), START);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host_uuid, host(1));
    EXPECT_EQ(request->host_name, QStringLiteral("Host"));
    EXPECT_FALSE(codes.redeem(code, QStringLiteral("M"), QStringLiteral("Mallory"), START));

    // The mismatched calls come before the matching one to show that host and requester must both
    // fit, and that a failed take leaves the request in place.
    EXPECT_FALSE(codes.take_request(host(2), QStringLiteral("L"), START));
    EXPECT_FALSE(codes.take_request(host(1), QStringLiteral("M"), START));
    const auto taken = codes.take_request(host(1), QStringLiteral("L"), START);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->requester_name, QStringLiteral("Laptop"));
    EXPECT_FALSE(codes.take_request(host(1), QStringLiteral("L"), START));
}

TEST(PairingCodes, UnansweredRequestsExpire)
{
    PairingCodes codes({.code_lifetime = LIFETIME, .request_lifetime = LIFETIME});
    const QString code = codes.issue(host(1), QStringLiteral("Host"), START).code;
    ASSERT_TRUE(codes.redeem(code, QStringLiteral("L"), QStringLiteral("Laptop"), START));
    // The age is exactly 300 seconds here, so a request is already gone at the end of its
    // lifetime, not just after it.
    EXPECT_FALSE(codes.take_request(host(1), QStringLiteral("L"), START + LIFETIME));
}

TEST(SecureRandom, DrawsBelowABoundAreEvenlySpread)
{
    // Seven buckets do not divide 2^32, so a plain modulo would favour the low ones slightly;
    // the test checks the spread with a chi-square bound that a fair draw passes except with
    // probability about 1e-6.
    constexpr std::uint32_t BUCKETS = 7;
    constexpr int DRAWS = 70000;
    std::array<int, BUCKETS> counts{};
    for (int i = 0; i < DRAWS; ++i) {
        const std::uint32_t value = secure_random::below(BUCKETS);
        // The assertion must stop the test before the value is used as an index, since 7 would
        // write past the array.
        ASSERT_LT(value, BUCKETS);
        ++counts[value];
    }
    const double expected = double(DRAWS) / BUCKETS;
    // Each bucket expects 10000 draws. One bucket at 10600 and six at 9900 would give 36 + 6 * 1 =
    // 42 and fail.
    double chi_square = 0;
    for (const int count : counts)
        chi_square += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi_square, 35.9); // 6 degrees of freedom
}
