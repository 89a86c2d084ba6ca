// The orvella-signaling-server program itself: its command line, the TURN secret from the
// environment, and a graceful stop on SIGTERM.
#include "local_server.h"
#include "remote/signaling_protocol.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace proto = signaling_protocol;

namespace {

// Upper limit for a single wait, 30 seconds. A wait ends as soon as its event arrives, so a
// generous value slows down failing runs and not passing ones.
constexpr int PROCESS_WAIT_MS = 30000;

struct Finished {
    // Stays -1 until a process has filled it in, so an unset result cannot pass for a clean exit
    // with 0.
    int exit_code = -1;
    QString out;
    QString err;
};

// Blocks until the program ends by itself, so it suits command lines that are refused or print
// help. With one that starts serving, the wait would fail after PROCESS_WAIT_MS.
Finished run_server(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(ORVELLA_SIGNALING_SERVER), arguments);
    EXPECT_TRUE(process.waitForFinished(PROCESS_WAIT_MS));
    return Finished{.exit_code = process.exitCode(),
                    .out = QString::fromLocal8Bit(process.readAllStandardOutput()),
                    .err = QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

TEST(ServerProgram, BadCommandLinesShowUsageAndExitWithTwo)
{
    // Some rows are well formed and fail on the value: 65536 is one past the largest 16-bit port,
    // and not-an-address:8443 splits properly but its first part is no address.
    const QStringList cases[] = {
        {QStringLiteral("--bogus"), QStringLiteral("1")},
        {QStringLiteral("--listen"), QStringLiteral("localhost")},
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:65536")},
        {QStringLiteral("--listen"), QStringLiteral("not-an-address:8443")},
        {QStringLiteral("--tls-cert"), QStringLiteral("cert.pem")},
        {QStringLiteral("--turn-url")},
        {QStringLiteral("positional")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Finished finished = run_server(arguments);
        EXPECT_EQ(finished.exit_code, 2);
        EXPECT_TRUE(finished.err.contains(QStringLiteral("Usage:"))) << finished.err.toStdString();
    }
    // Help that was asked for is a success: exit code 0 and the text on stdout, where the refused
    // lines put their usage on stderr.
    const Finished help = run_server({QStringLiteral("--help")});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--turn-secret")));
}

TEST(ServerProgram, ServesWithTheEnvironmentSecretAndStopsOnSigterm)
{
    // Declared before the process, so the folder with the database is removed after the process
    // object is gone.
    QTemporaryDir files;
    QProcess server;
    // Setting a process environment replaces the inherited one as a whole, so the variable is
    // added to a copy of the system's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVELLA_TURN_SECRET"), QStringLiteral("from-environment"));
    server.setProcessEnvironment(environment);
    // Port 0 lets the system pick a free port, which keeps parallel runs apart. The server's first
    // output line tells which one it got.
    server.start(QStringLiteral(ORVELLA_SIGNALING_SERVER),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--database"), files.filePath(QStringLiteral("pairs.db")),
                  QStringLiteral("--turn-url"), QStringLiteral("turn:turn.example.net:3478")});
    ASSERT_TRUE(server.waitForReadyRead(PROCESS_WAIT_MS)) << server.readAllStandardError().data();
    const QString line = QString::fromLocal8Bit(server.readLine());
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)")).match(line);
    ASSERT_TRUE(listening.hasMatch()) << line.toStdString();

    ClientOptions options;
    options.port = std::uint16_t(listening.captured(1).toUInt());
    SignalingTestClient client(options);
    SignalingTestClient listener(options);
    client.register_device(test_devices::HOST_UUID);
    listener.register_device(test_devices::LISTENER_UUID);
    // Credentials go only to a device that has a pair.
    signaling_test_client::pair(client, listener, test_devices::LISTENER_UUID);
    client.send(test_messages::of_type(proto::type::GET_TURN_CREDENTIALS));
    // A credential that is not empty shows that the secret from the environment arrived, as no
    // --turn-secret was passed.
    EXPECT_FALSE(client.expect(proto::type::TURN_CREDENTIALS)
                     .value(proto::member::CREDENTIAL)
                     .toString()
                     .isEmpty());

    // On Unix this sends SIGTERM. The client must first see close code 1001, going away, and the
    // process must then return 0 by itself: NormalExit rules out that the signal killed it.
    server.terminate();
    EXPECT_EQ(client.wait_closed(), 1001);
    ASSERT_TRUE(server.waitForFinished(PROCESS_WAIT_MS));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}
