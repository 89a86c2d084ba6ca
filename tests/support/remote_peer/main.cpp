// orvella-remote-peer: a second installation for tests and benchmarks. It opens the store of the
// data folder its environment names (LOCALAPPDATA, set by whoever starts it), runs the remote
// side against the given signalling server and takes commands on stdin, one JSON line each,
// answering with JSON event lines on stdout (peer_protocol.h). Diagnostics go to stderr.
//
//   orvella-remote-peer [--ca-file PEM] [--quick-timings] SIGNALLING_URL
#include "library/store/database.h"
#include "peer_protocol.h"
#include "remote_peer.h"
#include "stdin_lines.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>

namespace {

void write_line(const QJsonObject& event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    // The driver waits on each event as it comes, not when a buffer fills.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A headless installation driven over stdin."));
    parser.addHelpOption();
    const QCommandLineOption ca_file(QStringLiteral("ca-file"),
                                     QStringLiteral("PEM certificates to trust as well."),
                                     QStringLiteral("PEM"));
    parser.addOption(ca_file);
    const QCommandLineOption quick(QStringLiteral("quick-timings"),
                                   QStringLiteral("Short session time-outs, for tests."));
    parser.addOption(quick);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("The signalling server."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    try {
        database::initialize();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvella-remote-peer: %s\n", failure.what());
        return 1;
    }
    RemotePeer peer({.signaling_url = parser.positionalArguments().constFirst(),
                     .extra_ca_file = parser.value(ca_file),
                     .timings = parser.isSet(quick) ? peer_protocol::quick_timings()
                                                    : remote_stream_manager::Timings{}},
                    write_line);
    StdinLines input;
    QObject::connect(&input, &StdinLines::lineReceived, &peer, &RemotePeer::handle_line);
    // Nobody left to drive it: end as if told to.
    QObject::connect(&input, &StdinLines::ended, &peer, &RemotePeer::quit);
    QObject::connect(&peer, &RemotePeer::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    peer.start();
    return app.exec();
}
