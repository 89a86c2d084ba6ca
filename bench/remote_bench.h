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

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>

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
