// What the remote dialogs' tests share: a real network controller connected to a scripted
// signalling server on 127.0.0.1, in a fresh data folder, and scripted prompts. The server's
// frames drive the controller's signals exactly as the real server's would.
#pragma once

#include "library/store/database.h"
#include "remote/network_controller.h"
#include "support/scripted_prompts.h"
#include "support/temp_data_dir.h"
#include "support/websocket_test_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace remote_dialog_fixture {

inline constexpr int WAIT_MS = 10000;
// What a client sends as soon as it connects: its registration, the proof of its key and a TURN
// request.
inline constexpr int FRAMES_ON_CONNECT = 3;

inline QJsonObject object_of(const QString& frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object();
}

class ConnectedControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        signaling_client::Options quick_retry;
        quick_retry.first_retry_delay = std::chrono::milliseconds(50);
        controller = std::make_unique<NetworkController>(server.url(), quick_retry);
        controller->start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return controller->is_connected(); }, WAIT_MS));
        ASSERT_TRUE(server.wait_for_frames(FRAMES_ON_CONNECT, std::chrono::milliseconds(WAIT_MS)));
    }

    // Waits for the client's `count`-th frame since it connected and gives it as an object.
    QJsonObject sent_frame(int count)
    {
        const int index = FRAMES_ON_CONNECT + count - 1;
        EXPECT_TRUE(server.wait_for_frames(index + 1, std::chrono::milliseconds(WAIT_MS)));
        const QStringList frames = server.frames();
        return index < frames.size() ? object_of(frames[index]) : QJsonObject();
    }

    int frames_since_connect() const
    {
        return static_cast<int>(server.frames().size()) - FRAMES_ON_CONNECT;
    }

    TempDataDir data;
    WebSocketTestServer server;
    std::unique_ptr<NetworkController> controller;
    ScriptedPrompts prompts;
};

} // namespace remote_dialog_fixture
