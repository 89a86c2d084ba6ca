// The window's network side end to end, against a scripted signalling server on 127.0.0.1: an
// incoming pairing request asks the user and answers the server, a stored pairing rebuilds the
// sidebar, "Remote Devices…" opens the paired devices, a device that unpairs this one is removed
// here too, and closing stops the connection last.
#include "app/main_window.h"
#include "app/status_line.h"
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "remote/network_controller.h"
#include "support/audit_log_home.h"
#include "support/modal.h"
#include "support/scripted_prompts.h"
#include "support/temp_data_dir.h"
#include "support/websocket_test_server.h"
#include "ui/remote/pairing_prompt.h"
#include "ui/remote/remote_devices_dialog.h"
#include "ui/sidebar/sidebar.h"

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Static initialisation registers the environment before main runs the tests, and GoogleTest takes
// ownership of the object. The pointer exists only to give that call a place at namespace scope,
// so it must not be deleted here.
const auto* const audit_log_home = ::testing::AddGlobalTestEnvironment(new AuditLogHome);

// An upper limit, not a delay: a wait returns as soon as its condition holds, so a generous value
// costs time only when a test is failing.
constexpr std::chrono::milliseconds WAIT{10000};
// A client's first frames on every connection: its registration, the proof of its key and a TURN
// request.
constexpr int FRAMES_ON_CONNECT = 3;

// Text that is not a JSON object gives an empty object. The lookups on it then yield undefined
// values, so a malformed frame fails the comparison instead of crashing the test.
QJsonObject object_of(const QString& frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object();
}

class WindowPairingTest : public ::testing::Test {
protected:
    // Ends only after the connection's opening frames have arrived, which lets the tests index
    // their own frames from FRAMES_ON_CONNECT. A failed assertion here keeps the test body from
    // running.
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(
            main_window::Options{.prompts = &prompts, .signaling_url = server.url()});
        ASSERT_TRUE(server.wait_for_frames(FRAMES_ON_CONNECT, WAIT));
        // The server holding the frames says nothing about the window's own view of the
        // connection, so that is waited for as well, with the event loop running.
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->network().is_connected(); },
                                    static_cast<int>(WAIT.count())));
    }

    // Runs the event loop meanwhile: the window answers the server from it.
    bool wait_for_frames(int count) const
    {
        // The count is a total since the server started, including the frames sent on connecting.
        // One expected answer is therefore FRAMES_ON_CONNECT + 1, or 4.
        return QTest::qWaitFor([&] { return server.frames().size() >= count; },
                               static_cast<int>(WAIT.count()));
    }

    // Compares the exact texts of the menu and its entry, so renaming either gives nullptr, which
    // callers must check before triggering the action.
    QAction* remote_devices_action() const
    {
        for (QAction* menu : window->findChild<QMenuBar*>()->actions())
            if (menu->text() == QStringLiteral("Setup"))
                for (QAction* action : menu->menu()->actions())
                    if (action->text() == QStringLiteral("Remote Devices…"))
                        return action;
        return nullptr;
    }

    // Members are destroyed in reverse order: the window goes first, while the prompts it was
    // given by address, the server and the data directory still exist.
    TempDataDir data;
    WebSocketTestServer server;
    ScriptedPrompts prompts;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(WindowPairingTest, AnIncomingRequestIsAnsweredWithTheUsersChoice)
{
    // One answer for each request, used in the order the requests arrive: the laptop is allowed
    // and the kitchen device declined.
    prompts.choices = {true, false};
    server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-l",)"
                R"("requester_name":"<b>Laptop</b>"})");
    server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-k",)"
                R"("requester_name":"Kitchen"})");
    // Three opening frames and two answers make five, so the answers are frames[3] and frames[4]
    // below.
    ASSERT_TRUE(wait_for_frames(FRAMES_ON_CONNECT + 2));

    const QStringList frames = server.frames();
    const QJsonObject allowed = object_of(frames[FRAMES_ON_CONNECT]);
    const QJsonObject declined = object_of(frames[FRAMES_ON_CONNECT + 1]);
    EXPECT_EQ(allowed.value(QStringLiteral("type")).toString(), QStringLiteral("pair_response"));
    EXPECT_EQ(allowed.value(QStringLiteral("target_uuid")).toString(), QStringLiteral("uuid-l"));
    // Comparing with a JSON boolean is stricter than toBool(): a missing field or the string
    // "true" would fail too.
    EXPECT_EQ(allowed.value(QStringLiteral("approved")), QJsonValue(true));
    EXPECT_EQ(declined.value(QStringLiteral("target_uuid")).toString(), QStringLiteral("uuid-k"));
    EXPECT_EQ(declined.value(QStringLiteral("approved")), QJsonValue(false));

    // Fatal on a mismatch, because the checks below read the first recorded prompt and need the
    // list not to be empty.
    ASSERT_EQ(prompts.count(ScriptedPrompts::Kind::Choice), 2);
    // The recorded line joins title, text and button labels with "|". The device's name must
    // appear with its tags as plain characters, and the confirmation text is built from an empty
    // string because this request carries no public key.
    EXPECT_EQ(prompts.asked.first().line(),
              QStringLiteral("Pairing Request|Device \"<b>Laptop</b>\" is attempting to access "
                             "your library. Allow it to pair?\n\n") +
                  pairing_prompt::confirmation_text(QString()) + QStringLiteral("|Allow|Decline"));
    EXPECT_EQ(prompts.asked.first().parent, window.get());
    EXPECT_TRUE(database::get_paired_devices().isEmpty()) << "only the server's approval pairs";
}

TEST_F(WindowPairingTest, AStoredPairingRebuildsTheSidebar)
{
    auto* sidebar = window->findChild<Sidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // A rebuild always announces the selection it falls back to.
    QSignalSpy rebuilt(sidebar, &Sidebar::selectionChanged);
    // A request this window's user allowed.
    server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-l",)"
                R"("requester_name":"Laptop",)"
                R"("requester_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
    // Setting the choice after sending is still in time: the window handles the request once the
    // wait below runs the event loop.
    prompts.choices = {true};
    // The approval is sent only after the window's answer has arrived, so the two steps of the
    // exchange cannot overlap.
    ASSERT_TRUE(wait_for_frames(FRAMES_ON_CONNECT + 1));
    server.send(R"({"type":"pair_approved","peer_uuid":"uuid-l","peer_name":"Laptop",)"
                R"("shared_token":"0123456789abcdef0123456789abcdef",)"
                R"("peer_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
    ASSERT_TRUE(rebuilt.wait(static_cast<int>(WAIT.count())));
    // Read without further waiting: the pairing has to be in the store by the time the sidebar
    // announces its rebuild, or the new section would have nothing to show.
    const std::optional<database::PairedDevice> device =
        database::get_paired_device(QStringLiteral("uuid-l"));
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->peer_device_name, QStringLiteral("Laptop"));
    EXPECT_EQ(rebuilt.first().first().toString(), QStringLiteral("library"));
}

TEST_F(WindowPairingTest, RemoteDevicesOpensTheListWithTheServersState)
{
    // Written straight to the store before the dialog exists, so the dialog finds the device when
    // it builds its list.
    database::add_paired_device(QStringLiteral("uuid-d"), QStringLiteral("Den"),
                                QStringLiteral("0123456789abcdef0123456789abcdef"));
    QAction* action = remote_devices_action();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());

    QWidget* parent = nullptr;
    QString connection;
    int devices = 0;
    // Has to be set up before the action is triggered, because the modal dialog holds trigger()
    // until it closes. The lambda copies out what the checks need, since the dialog may be gone by
    // the time they run.
    on_next_modal<RemoteDevicesDialog>([&](RemoteDevicesDialog& dialog) {
        parent = dialog.parentWidget();
        connection = dialog.connection_label()->text();
        devices = dialog.device_list()->count();
        // Without this the dialog would stay open and trigger() below would not return.
        dialog.close();
    });
    action->trigger();
    EXPECT_EQ(parent, window.get());
    EXPECT_EQ(connection, QStringLiteral("Connected to 127.0.0.1"));
    EXPECT_EQ(devices, 1);
}

TEST_F(WindowPairingTest, ADeviceThatUnpairsThisOneIsRemovedHereToo)
{
    database::add_paired_device(QStringLiteral("uuid-d"), QStringLiteral("Den"),
                                QStringLiteral("0123456789abcdef0123456789abcdef"));
    database::add_paired_device(QStringLiteral("uuid-k"), QStringLiteral("Kitchen"),
                                QStringLiteral("fedcba9876543210fedcba9876543210"));
    auto* sidebar = window->findChild<Sidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // The two devices were added directly to the store, so the sidebar is told to read it again
    // before its rows are checked.
    sidebar->refresh();
    ASSERT_NE(sidebar->device_sections().header_row(QStringLiteral("uuid-d")), nullptr);
    // Whether the row was still there when the views were told.
    bool stored_when_told = false;
    // The lambda runs while the signal is being emitted, so it sees the store exactly as the other
    // receivers do. They may need the row to look up the device's name.
    QObject::connect(&window->remote_streams_manager(), &RemoteStreamManager::peerRemoved,
                     window.get(), [&](const QString& uuid) {
                         stored_when_told = database::get_paired_device(uuid).has_value();
                     });
    // This second signal marks the end of the removal. The checks after the wait therefore need no
    // waiting of their own.
    QSignalSpy deleted(&window->remote_streams_manager(),
                       &RemoteStreamManager::pairedDeviceDeleted);

    server.send(R"({"type":"unpaired","peer_uuid":"uuid-d"})");
    ASSERT_TRUE(deleted.wait(static_cast<int>(WAIT.count())));
    EXPECT_EQ(deleted.first().first().toString(), QStringLiteral("uuid-d"));
    EXPECT_TRUE(stored_when_told);
    // The text has the device's name although the server sent only its uuid, so the name must be
    // read before the row is deleted.
    EXPECT_EQ(window->status().text(), QStringLiteral("Den is no longer paired"));
    EXPECT_FALSE(database::get_paired_device(QStringLiteral("uuid-d")).has_value());
    EXPECT_TRUE(database::get_paired_device(QStringLiteral("uuid-k")).has_value())
        << "only the device that unpaired";
    // No refresh() is called after the notice: the sidebar has to drop the section by itself and
    // keep the other one.
    EXPECT_EQ(sidebar->device_sections().header_row(QStringLiteral("uuid-d")), nullptr);
    EXPECT_NE(sidebar->device_sections().header_row(QStringLiteral("uuid-k")), nullptr);
    QFile log(database::get_pairing_audit_logger().path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QStringLiteral("paired device removed peer_uuid=uuid-d "
                                             "peer_name=Den reason=unpaired_by_peer")));

    // A notice about a device not paired here (or no longer) changes nothing.
    window->status().dismiss_message();
    server.send(R"({"type":"unpaired","peer_uuid":"uuid-x"})");
    server.send(R"({"type":"unpaired","peer_uuid":"uuid-d"})");
    // Nothing is expected to happen, so there is no signal to wait for. A fixed pause gives both
    // notices time to arrive and have an effect, if they had one.
    QTest::qWait(300);
    EXPECT_FALSE(window->status().is_showing_message());
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_TRUE(database::get_paired_device(QStringLiteral("uuid-k")).has_value());
}

TEST_F(WindowPairingTest, ClosingTheWindowClosesTheSignallingConnectionNormally)
{
    // Stored before closing, so that close() takes the exit route that the checks below rely on.
    database::set_setting(QStringLiteral("close_button_action"), QStringLiteral("exit"));
    window->show();
    EXPECT_TRUE(window->close());
    // Checked straight after close() with no wait, so the network thread must have ended before
    // close() returns.
    EXPECT_TRUE(window->network().network_thread().isFinished());
    ASSERT_TRUE(server.wait_for_closes(1, WAIT));
    // 1000 is the WebSocket code for a normal closure. Comparing the whole list also shows that
    // there was one close and no more.
    EXPECT_EQ(server.close_codes(), QList<int>{1000});
}
