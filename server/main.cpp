// orvella-signaling-server: pairs Orvella Music Library installations and relays the set-up of
// their peer-to-peer connections. See README.md for running it with TURN and behind a proxy.
#include "server_options.h"
#include "signaling_server.h"

#include <QString>
#include <QStringList>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/resource.h>

namespace {

constexpr int EXIT_USAGE = 2;

// Every idle client holds a descriptor, so the soft limit is raised as far as the hard one.
void raise_descriptor_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString program = QString::fromLocal8Bit(argv[0]);
    const ParsedCommandLine command_line = server_options::parse(
        arguments, QString::fromLocal8Bit(std::getenv(TURN_SECRET_ENVIRONMENT)));
    switch (command_line.action) {
    case CommandLineAction::ShowHelp:
        std::fputs(server_options::usage(program).toLocal8Bit().constData(), stdout);
        return EXIT_SUCCESS;
    case CommandLineAction::Fail:
        std::fprintf(stderr, "%s\n\n%s", command_line.error.toLocal8Bit().constData(),
                     server_options::usage(program).toLocal8Bit().constData());
        return EXIT_USAGE;
    case CommandLineAction::Run:
        break;
    }

    raise_descriptor_limit();
    try {
        boost::asio::io_context io(1);
        SignalingServer server(io, command_line.options);
        boost::asio::signal_set stop_signals(io, SIGINT, SIGTERM);
        stop_signals.async_wait([&](const boost::system::error_code& error, int) {
            if (!error)
                server.stop();
        });
        server.start();
        // Scripts (and the benchmark) learn the port from this line when they asked for 0.
        std::printf("listening on %s:%u\n", command_line.options.listen_address.c_str(),
                    unsigned(server.port()));
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvella-signaling-server: %s\n", failure.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
