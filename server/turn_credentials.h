// Time-limited TURN credentials in the shared-secret scheme TURN servers accept (coturn's
// use-auth-secret): the user name is "expiry:device-uuid", the password the Base64 HMAC-SHA1 of
// that user name under the secret both servers know. Nothing is stored; the TURN server checks
// the HMAC and the expiry on its own.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

// Long enough that a client refreshing every 45 minutes always holds valid credentials, short
// enough that a leaked pair soon stops working.
inline constexpr std::chrono::seconds TURN_CREDENTIAL_LIFETIME{24 * 60 * 60};

struct TurnCredentials {
    QStringList urls;
    QString username;
    QString credential;
};

struct TurnSettings {
    QStringList urls;
    QString secret;
};

namespace turn_credentials {

// Credentials for `device_uuid` valid until `now_unix_seconds` + TURN_CREDENTIAL_LIFETIME; all
// empty when no secret is configured, so that clients fall back to direct connections.
TurnCredentials issue(const TurnSettings& settings, const QString& device_uuid,
                      qint64 now_unix_seconds);

// Base64 of HMAC-SHA1(secret, username).
QString credential_for(const QString& secret, const QString& username);

} // namespace turn_credentials
