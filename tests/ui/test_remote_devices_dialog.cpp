// The remote-devices dialog over a real store and a real network controller connected to a
// scripted signalling server on 127.0.0.1: the list and its last-connected texts, the list
// following a new pairing, removal and browse-only, the way to a new pairing, and the line that
// tells whether the server is reachable.
#include "library/store/database.h"
#include "remote_dialog_fixture.h"
#include "support/modal.h"
#include "support/store_fixtures.h"
#include "ui/remote/pairing_dialog.h"
#include "ui/remote/remote_devices_dialog.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using remote_dialog_fixture::WAIT_MS;

constexpr double NOW = 1'700'000'000;
const QString TOKEN = QStringLiteral("0123456789abcdef0123456789abcdef");

class RemoteDevicesDialogTest : public remote_dialog_fixture::ConnectedControllerTest {
protected:
    RemoteDevicesDialog& open_dialog()
    {
        dialog = std::make_unique<RemoteDevicesDialog>(*controller, nullptr, &prompts);
        dialog->show();
        return *dialog;
    }

    QStringList listed() const
    {
        QStringList texts;
        for (int row = 0; row < dialog->device_list()->count(); ++row)
            texts.append(dialog->device_list()->item(row)->text());
        return texts;
    }

    void select(const QString& name)
    {
        for (int row = 0; row < dialog->device_list()->count(); ++row)
            if (dialog->device_list()->item(row)->text().startsWith(name + QLatin1Char('\n')))
                dialog->device_list()->setCurrentRow(row);
    }

    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    static bool listener_only(const QString& uuid)
    {
        return database::get_paired_device(uuid)->is_listener_only != 0;
    }

    std::unique_ptr<RemoteDevicesDialog> dialog;
};

database::PairedDevice device_connected_at(std::optional<double> at, bool listener_only = false)
{
    database::PairedDevice device;
    device.last_connected_at = at;
    device.is_listener_only = listener_only ? 1 : 0;
    return device;
}

} // namespace

TEST(RemoteDevicesText, LastConnectedInTheLargestWholeUnit)
{
    const struct {
        std::optional<double> at;
        bool listener_only;
        QString text;
    } cases[] = {
        {std::nullopt, false, QStringLiteral("Never connected since pairing")},
        {0, false, QStringLiteral("Never connected since pairing")},
        {std::nullopt, true,
         QStringLiteral("Never connected since pairing · browse-only (no library)")},
        {NOW - 59, false, QStringLiteral("Connected just now")},
        {NOW + 500, false, QStringLiteral("Connected just now")}, // a clock set back
        {NOW - 60, false, QStringLiteral("Last connected 1 minute(s) ago")},
        {NOW - 3599, false, QStringLiteral("Last connected 59 minute(s) ago")},
        {NOW - 90 * 60, false, QStringLiteral("Last connected 1 hour(s) ago")},
        {NOW - 90 * 60, true,
         QStringLiteral("Last connected 1 hour(s) ago · browse-only (no library)")},
        {NOW - 86399, false, QStringLiteral("Last connected 23 hour(s) ago")},
        {NOW - 3 * 86400 - 5, false, QStringLiteral("Last connected 3 day(s) ago")},
    };
    for (const auto& [at, listener_only, text] : cases)
        EXPECT_EQ(
            remote_devices_dialog::last_connected_text(device_connected_at(at, listener_only), NOW),
            text)
            << at.value_or(-1);
}

TEST_F(RemoteDevicesDialogTest, ListsThePairedDevicesInTheStoresOrder)
{
    database::add_paired_device(QStringLiteral("uuid-web"), QStringLiteral("Browser"), TOKEN);
    database::add_paired_device(QStringLiteral("uuid-study"), QStringLiteral("Study <b>PC</b>"),
                                TOKEN);
    database::add_paired_device(QStringLiteral("uuid-den"), QStringLiteral("Den"), TOKEN);
    database::set_device_listener_only(QStringLiteral("uuid-web"), true);
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    execute_sql(QStringLiteral("UPDATE paired_devices SET last_connected_at = ? "
                               "WHERE peer_device_uuid = 'uuid-den'"),
                {now - 90 * 60});

    RemoteDevicesDialog& shown = open_dialog();
    EXPECT_EQ(shown.windowTitle(), QStringLiteral("Remote Devices"));
    EXPECT_EQ(
        listed(),
        (QStringList{
            QStringLiteral("Den\nLast connected 1 hour(s) ago"),
            QStringLiteral("Study <b>PC</b>\nNever connected since pairing"),
            QStringLiteral("Browser\nNever connected since pairing · browse-only (no library)")}));
    EXPECT_EQ(shown.device_list()->item(1)->data(RemoteDevicesDialog::PEER_UUID_ROLE).toString(),
              QStringLiteral("uuid-study"));
    EXPECT_EQ(button(QStringLiteral("Toggle Browse-Only"))->toolTip(),
              QStringLiteral("For devices with no library of their own (e.g. the web/mobile "
                             "clients) - hides the sidebar's Artist/Album/Genre/Year tree for "
                             "this device, leaving just its connection status."));
}

TEST_F(RemoteDevicesDialogTest, ANewPairingJoinsTheOpenList)
{
    open_dialog();
    EXPECT_TRUE(listed().isEmpty());
    server.send(R"({"type":"pair_approved","peer_uuid":"uuid-l","peer_name":"Laptop",)"
                R"("shared_token":"0123456789abcdef0123456789abcdef"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed().isEmpty(); }, WAIT_MS));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Laptop\nNever connected since pairing")});
}

TEST_F(RemoteDevicesDialogTest, TheConnectionLineFollowsTheSignallingServer)
{
    RemoteDevicesDialog& shown = open_dialog();
    EXPECT_EQ(shown.connection_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown.connection_label()->text(), QStringLiteral("Connected to 127.0.0.1"));

    // The line as it reads after each change; the client reconnects by itself at once, so the
    // texts are recorded rather than polled.
    QStringList shown_texts;
    QObject::connect(controller.get(), &NetworkController::connectionStateChanged, &shown,
                     [&] { shown_texts.append(shown.connection_label()->text()); });
    server.drop_connections();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_texts.size() == 2; }, WAIT_MS));
    EXPECT_EQ(shown_texts, (QStringList{QStringLiteral("Not connected — retrying"),
                                        QStringLiteral("Connected to 127.0.0.1")}));

    EXPECT_EQ(
        remote_devices_dialog::connection_text(true, QStringLiteral("wss://signal.example/ws")),
        QStringLiteral("Connected to signal.example"));
}

TEST_F(RemoteDevicesDialogTest, BrowseOnlyTogglesAndRemovalAsksFirst)
{
    database::add_paired_device(QStringLiteral("uuid-den"), QStringLiteral("Den"), TOKEN);
    database::add_paired_device(QStringLiteral("uuid-lap"), QStringLiteral("Laptop"), TOKEN);
    open_dialog();
    QPushButton* toggle = button(QStringLiteral("Toggle Browse-Only"));
    QPushButton* remove = button(QStringLiteral("Remove Selected"));

    // Nothing selected: nothing changes and nothing is asked.
    toggle->click();
    remove->click();
    EXPECT_FALSE(listener_only(QStringLiteral("uuid-den")));
    EXPECT_EQ(listed().size(), 2);
    EXPECT_TRUE(prompts.asked.isEmpty());

    select(QStringLiteral("Den"));
    toggle->click();
    EXPECT_TRUE(listener_only(QStringLiteral("uuid-den")));
    EXPECT_EQ(listed().last(),
              QStringLiteral("Den\nNever connected since pairing · browse-only (no library)"));
    select(QStringLiteral("Den"));
    toggle->click();
    EXPECT_FALSE(listener_only(QStringLiteral("uuid-den"))) << "twice leaves it as it was";

    prompts.yes_no = {false, true};
    for (int attempt = 0; attempt < 2; ++attempt) {
        select(QStringLiteral("Laptop"));
        remove->click();
    }
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::YesNo),
              QStringList(2, QStringLiteral("Remove Device|Remove this paired device? You'll "
                                            "need to pair again to reconnect.")));
    EXPECT_EQ(prompts.asked.first().decline, Prompts::Decline::Cancel);
    EXPECT_FALSE(database::get_paired_device(QStringLiteral("uuid-lap")).has_value());
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Den\nNever connected since pairing")});
    // The server is told, once, for the removal that was confirmed.
    EXPECT_EQ(sent_frame(1),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("unpair")},
                           {QStringLiteral("peer_uuid"), QStringLiteral("uuid-lap")}}));
    EXPECT_EQ(frames_since_connect(), 1);
}

TEST_F(RemoteDevicesDialogTest, PairNewDeviceOpensThePairingDialogAndRefreshesAfterIt)
{
    RemoteDevicesDialog& shown = open_dialog();
    QWidget* pairing_parent = nullptr;
    QString pairing_title;
    on_next_modal<PairingDialog>([&](PairingDialog& pairing) {
        pairing_parent = pairing.parentWidget();
        pairing_title = pairing.windowTitle();
        // Paired elsewhere while the dialog was open: the list shows it once the dialog closes.
        database::add_paired_device(QStringLiteral("uuid-den"), QStringLiteral("Den"), TOKEN);
        pairing.reject();
    });
    button(QStringLiteral("Pair New Device…"))->click();
    EXPECT_EQ(pairing_parent, &shown);
    EXPECT_EQ(pairing_title, QStringLiteral("Pair a Device"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Den\nNever connected since pairing")});
}
