// What the remote benchmarks share: driving the second installation (orvella-remote-peer) and
// pairing this process's installation with it as the listener.
#pragma once

#include "bench_library.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

namespace remote_bench {

inline constexpr int WAIT_MS = 60000;

// The project's signalling server, run in this process on 127.0.0.1.
struct LoopbackSignaling {
    QTemporaryDir files;
    TestServer server{files};
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());
};

// This installation's store, in the current data folder, with no STUN server: nothing leaves
// the machine.
inline void open_loopback_store()
{
    database::initialize();
    database::set_setting(settings::STUN_SERVER.key, QString());
}

// Runs a command that answers with "done" on the other installation.
inline bool run_on(RemotePeerProcess& peer, const QString& command, const QJsonObject& arguments)
{
    peer.send(command, arguments);
    return peer.wait_for(peer_protocol::event::DONE, std::chrono::milliseconds(WAIT_MS))
        .has_value();
}

inline double elapsed_ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The rounds asked for on the command line, or `fallback`; below 1 when the argument is no
// count.
inline int rounds_argument(int argc, char** argv, int fallback)
{
    return argc > 1 ? std::atoi(argv[1]) : fallback;
}

// Starts the other installation against the loopback signalling server, with no STUN server,
// and waits until it is connected.
inline void start_host(RemotePeerProcess& host)
{
    using namespace peer_protocol;
    using bench_library::require;
    require(host.start(), "the host did not start");
    require(run_on(host, command::SET_SETTING,
                   {{field::KEY, settings::STUN_SERVER.key}, {field::VALUE, ""}}),
            "the host's STUN setting");
    require(host.wait_for(event::CONNECTED).has_value(), "the host did not connect");
}

// A library row of ordinary tags of ordinary length, repeated as in a real collection.
inline QJsonObject track_record(const QString& path, int number)
{
    return {{"filepath", path},
            {"filename", QFileInfo(path).fileName()},
            {"artist", QStringLiteral("Artist %1").arg(number % 900)},
            {"album", QStringLiteral("Album %1").arg(number % 4000)},
            {"title", QStringLiteral("A title of ordinary length, number %1").arg(number)},
            {"track_number", number % 20 + 1},
            {"genre", "Rock"},
            {"year", "1999"},
            {"duration", 215.5}};
}

// Gives the host a library of `rows` rows: the real file `first_file`, then made-up paths.
inline void fill_host_library(RemotePeerProcess& host, const QString& first_file, int rows)
{
    using namespace peer_protocol;
    QJsonArray tracks{track_record(first_file, 0)};
    for (int i = 1; i < rows; ++i)
        tracks.append(track_record(QStringLiteral("/music/%1.mp3").arg(i), i));
    bench_library::require(run_on(host, command::ADD_TRACKS, {{field::TRACKS, tracks}}),
                           "the host library");
}

// The host shows a code, the listener here submits it, the host approves; both store it.
inline void pair_as_listener(NetworkController& listener, RemotePeerProcess& host)
{
    using namespace peer_protocol;
    using bench_library::require;
    QSignalSpy stored(&listener, &NetworkController::pairingApproved);
    host.send(command::GENERATE_CODE, {{field::NAME, "Bench host"}});
    const auto code = host.wait_for(event::CODE_READY);
    require(code.has_value(), "no pairing code");
    listener.submit_pairing_code(code->value(field::CODE).toString(), "Bench listener");
    require(host.wait_for(event::REQUEST_RECEIVED).has_value(), "no pair request");
    host.send(command::RESPOND,
              {{field::REQUESTER_UUID, listener.device_uuid()}, {field::APPROVED, true}});
    require(host.wait_for(event::APPROVED).has_value(), "the host did not store it");
    require(!stored.isEmpty() || stored.wait(WAIT_MS), "the listener did not store it");
}

} // namespace remote_bench
