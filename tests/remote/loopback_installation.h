// This process as one installation of a two-installation test: a signalling server of its own on
// 127.0.0.1, a fresh data folder and store, and the connection and session managers with the
// short test timings. ICE is kept to the loopback address and no STUN server is configured, so
// nothing leaves the machine.
#pragma once

#include "core/settings.h"
#include "library/store/database.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/temp_data_dir.h"

#include <QTemporaryDir>
#include <memory>

struct LoopbackInstallation {
    // Builds and starts the managers; the signalling connection comes up on its own.
    void start(const remote_stream_manager::Timings& timings = peer_protocol::quick_timings())
    {
        using namespace std::chrono_literals;
        qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
        database::initialize();
        database::set_setting(settings::STUN_SERVER.key, QString());
        signaling_client::Options quick_retry;
        quick_retry.first_retry_delay = 50ms;
        controller = std::make_unique<NetworkController>(url, quick_retry);
        streams = std::make_unique<RemoteStreamManager>(*controller, timings);
        controller->start();
    }

    QTemporaryDir server_files;
    TestServer server{server_files};
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());
    TempDataDir data;
    std::unique_ptr<NetworkController> controller;
    std::unique_ptr<RemoteStreamManager> streams;
};
