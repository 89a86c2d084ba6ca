// wss: the server presents a certificate from a test CA made here with the openssl program, and
// clients that check it against that CA and the host name get through, others do not.
#include "local_server.h"
#include "remote/signaling_protocol.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace proto = signaling_protocol;

namespace {

// Runs openssl inside the directory, so relative file names land there. A failed ASSERT returns
// from this function only, so callers go on unless they check for a fatal failure themselves.
void run_openssl(const QTemporaryDir& dir, const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    ASSERT_TRUE(openssl.waitForFinished(60000)) << arguments.join(' ').toStdString();
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
}

// ca.pem signs server.pem (key server.key) for localhost and 127.0.0.1; other-ca.pem signs
// nothing the server uses.
void make_certificates(const QTemporaryDir& dir)
{
    // Each request makes a new P-256 key. With -nodes the key file is not encrypted, so neither
    // openssl nor the server has to ask for a passphrase.
    const QStringList ec_key{QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes")};
    // Both authorities are self-signed and made the same way: "ca" gives ca.key and ca.pem with
    // the subject "/CN=Test ca". They differ in key and name only, so a client that refuses one
    // does so because of trust.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")})
        run_openssl(dir,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec_key +
                        QStringList{QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                                    QStringLiteral("-out"), ca + QStringLiteral(".pem"),
                                    QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Test ") + ca});
    // Without -x509 this yields a signing request instead of a certificate; the CA signs it in the
    // last step.
    run_openssl(dir, QStringList{QStringLiteral("req")} + ec_key +
                         QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                     QStringLiteral("-out"), QStringLiteral("server.csr"),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    // The names come from a separate file because the signing step does not copy them from the
    // request. The address needs its own IP entry, since clients do not match an address against
    // DNS names.
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    // This step reads the CA's files, the request and the extensions, so it must come last and
    // after the extensions file is closed and its text written out. The new directory has no
    // serial number file yet, hence -CAcreateserial.
    run_openssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                      QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                      QStringLiteral("-out"), QStringLiteral("server.pem")});
}

} // namespace

TEST(ServerTls, ClientsVerifyTheServerAgainstTheCaAndHostName)
{
    QTemporaryDir files;
    make_certificates(files);
    // A fatal failure in the helper does not end this test, and without certificates the cases
    // below would fail for misleading reasons.
    if (::testing::Test::HasFatalFailure())
        return;
    ServerOptions server_options;
    server_options.tls = TlsFiles{.certificate_chain = files.filePath(QStringLiteral("server.pem")),
                                  .private_key = files.filePath(QStringLiteral("server.key"))};
    TestServer server(files, server_options);
    struct Case {
        const char* ca;
        std::string host_name;
        bool accepted;
    };
    // The two refused cases break one condition each: the right CA with a name the certificate
    // lacks, then the right name with a CA that did not sign it.
    const Case cases[] = {
        {"ca.pem", "localhost", true},
        {"ca.pem", "127.0.0.1", true},
        {"ca.pem", "signaling.example.net", false},
        {"other-ca.pem", "localhost", false},
    };
    for (const Case& attempt : cases) {
        SCOPED_TRACE(std::string(attempt.ca) + " " + attempt.host_name);
        ClientOptions options = server.client();
        options.ca_file = files.filePath(QString::fromLatin1(attempt.ca));
        options.host_name = attempt.host_name;
        if (!attempt.accepted) {
            // The handshake takes place in the client's constructor, so the refusal shows up as an
            // exception there.
            EXPECT_THROW(SignalingTestClient client(options), ClientError);
            continue;
        }
        SignalingTestClient client(options);
        // Registering shows that the accepted connection also carries messages after the
        // handshake.
        client.register_device(test_devices::HOST_UUID);
    }
    // A client that does not speak TLS gets nowhere either.
    EXPECT_THROW(SignalingTestClient plain(server.client()), ClientError);
}
