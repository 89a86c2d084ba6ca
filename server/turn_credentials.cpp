/*
 * Builds the TURN user name from the expiry time and the device UUID, then signs that exact text,
 * so the string sent to the client and the one under the HMAC must stay identical.
 */
#include "turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>

namespace turn_credentials {

TurnCredentials issue(const TurnSettings& settings, const QString& device_uuid,
                      qint64 now_unix_seconds)
{
    if (settings.secret.isEmpty())
        return {};
    // At 1700000000 the user name starts with 1700086400, a day later. Passing both values to one
    // arg call keeps a %1 inside a client's UUID from being substituted.
    const QString username = QStringLiteral("%1:%2").arg(
        QString::number(now_unix_seconds + TURN_CREDENTIAL_LIFETIME.count()), device_uuid);
    return TurnCredentials{.urls = settings.urls,
                           .username = username,
                           .credential = credential_for(settings.secret, username)};
}

QString credential_for(const QString& secret, const QString& username)
{
    const QByteArray key = secret.toUtf8();
    const QByteArray data = username.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.constData(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()),
              digest, &length))
        throw std::runtime_error("HMAC-SHA1 failed.");
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toBase64());
}

} // namespace turn_credentials
