// The server's command line. Everything has a default except the TURN secret, which may also
// come from the environment so that it need not show up in the process list.
#pragma once

#include "server_clock.h"
#include "signaling_hub.h"
#include "turn_credentials.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr char TURN_SECRET_ENVIRONMENT[] = "ORVELLA_TURN_SECRET";

struct TlsFiles {
    QString certificate_chain;
    QString private_key;
};

struct ServerOptions {
    std::string listen_address = "0.0.0.0";
    // 0 lets the system choose; the server reports the port it got.
    std::uint16_t listen_port = 8443;
    QString database_path = QStringLiteral("orvella-signaling.db");
    // Plain WebSocket without it, for use behind a reverse proxy that ends TLS.
    std::optional<TlsFiles> tls;
    TurnSettings turn;
    // No log file without it.
    QString log_path;
    int max_connections_per_address = DEFAULT_MAX_CONNECTIONS_PER_ADDRESS;
    // Not on the command line: tests shorten or lower them.
    std::chrono::seconds pairing_code_lifetime{300};
    std::chrono::seconds registration_timeout{10};
    int failed_pairing_attempts_per_code_lifetime = FAILED_PAIRING_ATTEMPTS_PER_CODE_LIFETIME;
    ServerClock clock = server_clock::now;
};

enum class CommandLineAction { Run, ShowHelp, Fail };

struct ParsedCommandLine {
    CommandLineAction action = CommandLineAction::Fail;
    ServerOptions options;
    // Why the command line was refused, for Fail.
    QString error;
};

namespace server_options {

// `arguments` without the program name; `environment_secret` is the value of
// TURN_SECRET_ENVIRONMENT (empty when unset), which --turn-secret overrides.
ParsedCommandLine parse(const QStringList& arguments, const QString& environment_secret);

QString usage(const QString& program);

} // namespace server_options
