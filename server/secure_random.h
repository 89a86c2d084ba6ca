// Unpredictable numbers for everything an attacker must not guess: pairing codes and the shared
// tokens of pairs. Everything comes from OpenSSL's CSPRNG; a failure of it is an exception,
// never a weaker fallback.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <stdexcept>

class RandomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace secure_random {

QByteArray bytes(int count);

// A uniformly distributed value in [0, bound), bound > 0. Values of the raw 32-bit draw above
// the largest multiple of `bound` are drawn again, so that no result is likelier than another.
std::uint32_t below(std::uint32_t bound);

} // namespace secure_random
