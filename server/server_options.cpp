/*
 * Turns the argument list into a ParsedCommandLine and builds the help text. Parsing starts from
 * the defaults of ServerOptions and walks the arguments as pairs of name and value, writing each
 * value into the options. The first mistake ends it with a Fail outcome, which carries a message
 * and default options, not the half-filled ones. Certificate and key are held back until the loop
 * is done, since they may come in either order and count only together. Paths are passed on as
 * given; no file is opened here.
 */
#include "server_options.h"

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

namespace {

struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
};

// "ADDRESS:PORT", with an IPv6 address in brackets.
std::optional<Endpoint> parse_endpoint(const QString& text)
{
    // The last colon splits the text, since an IPv6 address has colons of its own: `[::]:8443`
    // gives `[::]` and `8443`. No colon (-1) or nothing before it (0) is refused, so `:8443` does
    // not stand for all addresses.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool port_ok = false;
    // An empty or non-numeric port fails in toUInt. The number is read into a wider type so that
    // the range check sees it before the cast to 16 bits, which would turn 70000 into 4464.
    const uint port = text.mid(colon + 1).toUInt(&port_ok);
    if (!port_ok || port > 65535)
        return std::nullopt;
    // Parsed only to refuse what is not an IP address, such as `localhost`; the result is dropped
    // and the text kept.
    boost::system::error_code error;
    boost::asio::ip::make_address(host.toStdString(), error);
    if (error)
        return std::nullopt;
    return Endpoint{.address = host.toStdString(), .port = std::uint16_t(port)};
}

ParsedCommandLine outcome(CommandLineAction action, const QString& error = QString())
{
    ParsedCommandLine parsed;
    parsed.action = action;
    parsed.error = error;
    return parsed;
}

ParsedCommandLine failure(const QString& message)
{
    return outcome(CommandLineAction::Fail, message);
}

} // namespace

namespace server_options {

ParsedCommandLine parse(const QStringList& arguments, const QString& environment_secret)
{
    ParsedCommandLine parsed = outcome(CommandLineAction::Run);
    ServerOptions& options = parsed.options;
    options.turn.secret = environment_secret;
    QString tls_certificate;
    QString tls_key;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        // Tested before a value is asked for, since help takes none. It returns at once without
        // looking at what follows, but a mistake further left has already ended the parse.
        if (name == QLatin1String("--help") || name == QLatin1String("-h"))
            return outcome(CommandLineAction::ShowHelp);
        if (!name.startsWith(QLatin1String("--")))
            return failure(QStringLiteral("Unexpected argument '%1'.").arg(name));
        if (i + 1 >= arguments.size())
            return failure(QStringLiteral("%1 needs a value.").arg(name));
        // Stepping `i` here makes the loop skip the value. Its look does not matter: in
        // `--database --help` the second word is the path.
        const QString& value = arguments[++i];
        if (name == QLatin1String("--listen")) {
            const std::optional<Endpoint> endpoint = parse_endpoint(value);
            if (!endpoint)
                return failure(QStringLiteral("--listen needs ADDRESS:PORT, not '%1'.").arg(value));
            options.listen_address = endpoint->address;
            options.listen_port = endpoint->port;
        } else if (name == QLatin1String("--database")) {
            options.database_path = value;
        } else if (name == QLatin1String("--tls-cert")) {
            tls_certificate = value;
        } else if (name == QLatin1String("--tls-key")) {
            tls_key = value;
        } else if (name == QLatin1String("--turn-url")) {
            // Repeats add up here, while for the other options the last one wins.
            options.turn.urls.append(value);
        } else if (name == QLatin1String("--turn-secret")) {
            options.turn.secret = value;
        } else if (name == QLatin1String("--log")) {
            options.log_path = value;
        } else if (name == QLatin1String("--max-connections-per-address")) {
            bool ok = false;
            const int count = value.toInt(&ok);
            if (!ok || count < 1)
                return failure(
                    QStringLiteral("--max-connections-per-address needs a number of at least 1, "
                                   "not '%1'.")
                        .arg(value));
            options.max_connections_per_address = count;
        } else {
            return failure(QStringLiteral("Unknown option '%1'.").arg(name));
        }
    }
    // One file without the other is refused here instead of quietly serving without TLS. An empty
    // value counts as not given.
    if (tls_certificate.isEmpty() != tls_key.isEmpty())
        return failure(QStringLiteral("--tls-cert and --tls-key go together."));
    if (!tls_certificate.isEmpty())
        options.tls = TlsFiles{.certificate_chain = tls_certificate, .private_key = tls_key};
    return parsed;
}

QString usage(const QString& program)
{
    // The first arg call fills %1 and %2 in one pass; the second then fills %3, the lowest marker
    // left.
    return QStringLiteral(
               "Usage: %1 [options]\n"
               "Pairs Orvella Music Library installations and relays their connection set-up.\n"
               "\n"
               "  --listen ADDRESS:PORT  where to accept WebSocket connections at /ws\n"
               "                         (default 0.0.0.0:8443; [::]:8443 for IPv6)\n"
               "  --database PATH        SQLite file of the pairs (default orvella-signaling.db)\n"
               "  --tls-cert FILE        PEM certificate chain; with --tls-key, serve wss://\n"
               "  --tls-key FILE         PEM private key; without both, serve plain ws://\n"
               "                         (for use behind a reverse proxy that ends TLS)\n"
               "  --turn-url URL         a TURN server handed to clients (repeatable)\n"
               "  --turn-secret SECRET   the TURN server's static auth secret; also read from\n"
               "                         the environment variable %2\n"
               "  --log FILE             append JSON lines of events to FILE; a FILE that is\n"
               "                         not a regular file (/dev/stdout under systemd, say)\n"
               "                         means standard output or standard error instead\n"
               "  --max-connections-per-address N\n"
               "                         connections served at once from one IPv4 address or\n"
               "                         IPv6 /64 (default %3)\n"
               "  --help                 show this text\n")
        .arg(program, QLatin1String(TURN_SECRET_ENVIRONMENT))
        .arg(DEFAULT_MAX_CONNECTIONS_PER_ADDRESS);
}

} // namespace server_options
