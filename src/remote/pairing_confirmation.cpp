/*
 * Hashes the pairing code and both public keys into a short number that two people can compare by
 * eye.
 */
#include "remote/pairing_confirmation.h"

#include "library/store/device_key.h"

#include <QCryptographicHash>

namespace pairing_confirmation {

namespace {

constexpr quint32 MODULUS = 1'000'000;
constexpr int HALF_DIGITS = 3;

} // namespace

QString value(const QString& code, const QString& requester_public_key,
              const QString& host_public_key)
{
    if (requester_public_key.isEmpty() || host_public_key.isEmpty())
        return QString();
    const QByteArray digest = QCryptographicHash::hash(
        device_key::confirmation_text(code, requester_public_key, host_public_key),
        QCryptographicHash::Sha256);
    // The cast to quint8 comes first because a negative char would widen with its upper bits set.
    const auto byte = [&](int index) { return quint32(quint8(digest[index])); };
    const quint32 number = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    // Zeros pad the left: 4,000,012,345 leaves 12345, which is shown as "012 345".
    const QString digits =
        QStringLiteral("%1").arg(number % MODULUS, 2 * HALF_DIGITS, 10, QLatin1Char('0'));
    return digits.left(HALF_DIGITS) + QLatin1Char(' ') + digits.mid(HALF_DIGITS);
}

} // namespace pairing_confirmation
