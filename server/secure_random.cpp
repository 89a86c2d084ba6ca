/*
 * Draws random bytes and bounded integers from OpenSSL, throwing RandomError when a draw fails.
 */
#include "secure_random.h"

#include <limits>
#include <openssl/rand.h>

namespace secure_random {

QByteArray bytes(int count)
{
    QByteArray result(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(result.data()), count) != 1)
        throw RandomError("The system's random number generator failed.");
    return result;
}

std::uint32_t below(std::uint32_t bound)
{
    constexpr std::uint64_t RANGE = std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1;
    // For a bound of 1,000,000 the remainder is 967,296, so draws from 4,294,000,000 up are
    // repeated. A power of two gives 2^32 itself, which needs the 64-bit type.
    const std::uint64_t accepted = RANGE - RANGE % bound;
    for (;;) {
        std::uint32_t draw = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1)
            throw RandomError("The system's random number generator failed.");
        if (draw < accepted)
            return draw % bound;
    }
}

} // namespace secure_random
