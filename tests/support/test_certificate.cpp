/*
 * Runs the openssl command to write a P-256 key and a one-day self-signed certificate, and gives
 * their paths once the command has succeeded.
 */
#include "support/test_certificate.h"

#include <QDir>
#include <QProcess>

std::optional<TestCertificate> make_test_certificate(const QString& dir)
{
    constexpr int OPENSSL_TIMEOUT_MS = 30000;
    const TestCertificate made{QDir(dir).filePath(QStringLiteral("cert.pem")),
                               QDir(dir).filePath(QStringLiteral("key.pem"))};
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so loading it needs no prompt. The address is
    // listed as an IP entry because clients match a numeric host against those, not against DNS
    // names.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), made.key_file, QStringLiteral("-out"),
                   made.cert_file});
    // The wait also fails when openssl could not be started, so a machine without it gets nullopt
    // as well.
    if (!openssl.waitForFinished(OPENSSL_TIMEOUT_MS) ||
        openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    return made;
}
