// The value both screens of a pairing show, so that the two users can tell that the keys the
// server passed between them are the ones their devices hold: anyone in the middle who swapped a
// key would make the two values differ.
#pragma once

#include <QString>

namespace pairing_confirmation {

// Six digits with a blank in the middle ("123 456"), made from the code and both public keys
// (base64url): SHA-256 of the confirmation text, its first four bytes as a big-endian unsigned
// number, modulo 1,000,000. Empty when either key is missing.
QString value(const QString& code, const QString& requester_public_key,
              const QString& host_public_key);

} // namespace pairing_confirmation
