// The server's command line read into options.
#include "server_options.h"

#include <gtest/gtest.h>

TEST(ServerOptions, DefaultsAndEveryOption)
{
    // The argument list holds no program name: its first element is already an option. With
    // nothing given, the values checked below are the parser's own defaults.
    const ParsedCommandLine defaults = server_options::parse({}, QString());
    ASSERT_EQ(defaults.action, CommandLineAction::Run);
    EXPECT_EQ(defaults.options.listen_address, "0.0.0.0");
    EXPECT_EQ(defaults.options.listen_port, 8443);
    EXPECT_FALSE(defaults.options.tls);
    EXPECT_TRUE(defaults.options.turn.secret.isEmpty());
    EXPECT_EQ(defaults.options.max_connections_per_address, DEFAULT_MAX_CONNECTIONS_PER_ADDRESS);

    // A repeated --turn-url adds to the list instead of replacing the earlier one, and the order
    // given is kept. The secret from the command line wins over the one passed as second argument.
    const ParsedCommandLine parsed = server_options::parse(
        {QStringLiteral("--listen"), QStringLiteral("[::1]:9000"), QStringLiteral("--database"),
         QStringLiteral("/var/lib/pairs.db"), QStringLiteral("--tls-cert"), QStringLiteral("c.pem"),
         QStringLiteral("--tls-key"), QStringLiteral("k.pem"), QStringLiteral("--turn-url"),
         QStringLiteral("turn:a"), QStringLiteral("--turn-url"), QStringLiteral("turns:b"),
         QStringLiteral("--turn-secret"), QStringLiteral("cli"), QStringLiteral("--log"),
         QStringLiteral("events.log"), QStringLiteral("--max-connections-per-address"),
         QStringLiteral("500")},
        QStringLiteral("environment"));
    ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.error.toStdString();
    const ServerOptions& options = parsed.options;
    // The brackets belong to the command-line form alone: [::1]:9000 splits into the address ::1
    // and the port 9000, so the colons inside the address are not taken for the port separator.
    EXPECT_EQ(options.listen_address, "::1");
    EXPECT_EQ(options.listen_port, 9000);
    EXPECT_EQ(options.database_path, QStringLiteral("/var/lib/pairs.db"));
    // The test has to stop here when tls is unset, because the next two lines dereference it.
    ASSERT_TRUE(options.tls);
    EXPECT_EQ(options.tls->certificate_chain, QStringLiteral("c.pem"));
    EXPECT_EQ(options.tls->private_key, QStringLiteral("k.pem"));
    EXPECT_EQ(options.turn.urls,
              QStringList({QStringLiteral("turn:a"), QStringLiteral("turns:b")}));
    EXPECT_EQ(options.turn.secret, QStringLiteral("cli"));
    EXPECT_EQ(options.log_path, QStringLiteral("events.log"));
    EXPECT_EQ(options.max_connections_per_address, 500);
}

TEST(ServerOptions, TheEnvironmentSecretStandsWhenNoneIsGiven)
{
    EXPECT_EQ(server_options::parse({}, QStringLiteral("environment")).options.turn.secret,
              QStringLiteral("environment"));
}

TEST(ServerOptions, RefusedCommandLines)
{
    // The --listen rows have no colon, an empty port, a negative port and a last part that is no
    // number. The others are a TLS key without its certificate, an option without its value, a
    // limit of zero, a limit that is no number, an unknown option and a positional argument.
    const QStringList cases[] = {
        {QStringLiteral("--listen"), QStringLiteral("8443")},
        {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:")},
        {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:-1")},
        {QStringLiteral("--listen"), QStringLiteral("::1:8443:x")},
        {QStringLiteral("--tls-key"), QStringLiteral("k.pem")},
        {QStringLiteral("--log")},
        {QStringLiteral("--max-connections-per-address"), QStringLiteral("0")},
        {QStringLiteral("--max-connections-per-address"), QStringLiteral("many")},
        {QStringLiteral("--verbose"), QStringLiteral("yes")},
        {QStringLiteral("extra")},
    };
    for (const QStringList& arguments : cases) {
        const ParsedCommandLine parsed = server_options::parse(arguments, QString());
        EXPECT_EQ(parsed.action, CommandLineAction::Fail) << arguments.join(' ').toStdString();
        EXPECT_FALSE(parsed.error.isEmpty());
    }
    // Help is an outcome of its own, neither a run nor a failure.
    EXPECT_EQ(server_options::parse({QStringLiteral("--help")}, QString()).action,
              CommandLineAction::ShowHelp);
}
