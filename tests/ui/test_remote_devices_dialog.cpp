// The remote-devices dialog over a real store and a real network controller connected to a
// scripted signalling server on 127.0.0.1: the list and its last-connected texts, the list
// following a new pairing, removal and the two flags of a device (no library of its own, may
// change this library), a pairing made before peers had keys, the way to a new pairing, and the
// line that tells whether the server is reachable.
#include "library/store/database.h"
#include "remote_dialog_fixture.h"
#include "support/modal.h"
#include "support/store_fixtures.h"
#include "ui/remote/pairing_dialog.h"
#include "ui/remote/remote_devices_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using remote_dialog_fixture::WAIT_MS;

// A fixed "now" handed to the text function, so the expected ages do not depend on the clock of
// the machine.
constexpr double NOW = 1'700'000'000;
// One value serves all devices, as no test here reads it back.
const QString TOKEN = QStringLiteral("0123456789abcdef0123456789abcdef");
// Any 32 bytes stand for a peer's public key in the store.
const QString KEY = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// Stores the device with a key, so its row lacks the "Pair … again" line. The test of that line
// calls the store itself and leaves the key out.
void add_device(const QString& uuid, const QString& name)
{
    database::add_paired_device(uuid, name, TOKEN, KEY);
}

class RemoteDevicesDialogTest : public remote_dialog_fixture::ConnectedControllerTest {
protected:
    // The dialog reads the real store, so a test that expects rows from the start adds its devices
    // before this call. A second call would destroy the first dialog.
    RemoteDevicesDialog& open_dialog()
    {
        dialog = std::make_unique<RemoteDevicesDialog>(*controller, nullptr, &prompts);
        dialog->show();
        return *dialog;
    }

    // Gives one string per row, from top to bottom, with the row's inner line breaks kept: the
    // name, then the last-connected text.
    QStringList listed() const
    {
        QStringList texts;
        for (int row = 0; row < dialog->device_list()->count(); ++row)
            texts.append(dialog->device_list()->item(row)->text());
        return texts;
    }

    // Finds the row by name because rows can move when the list is rebuilt. The line break belongs
    // to the match, so "Den" does not select a device called "Denver". Without a match the
    // selection stays as it was.
    void select(const QString& name)
    {
        for (int row = 0; row < dialog->device_list()->count(); ++row)
            if (dialog->device_list()->item(row)->text().startsWith(name + QLatin1Char('\n')))
                dialog->device_list()->setCurrentRow(row);
    }

    // Searches by the exact visible text, ellipsis included, since these buttons are reached
    // without an accessor. A missing button is recorded as a failure and gives null.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Reads the store and not the check box, so it shows whether a click was saved. The device
    // must still be paired, as the result is dereferenced directly.
    static bool listener_only(const QString& uuid)
    {
        return database::get_paired_device(uuid)->is_listener_only != 0;
    }

    // Destroyed before the controller and the prompts of the base fixture, which the dialog refers
    // to.
    std::unique_ptr<RemoteDevicesDialog> dialog;
};

// Sets just the three members that the cases of the last-connected text vary. The store keeps the
// flags as 0 or 1, hence the conversion.
database::PairedDevice device_connected_at(std::optional<double> at, bool listener_only = false,
                                           bool may_change = false)
{
    database::PairedDevice device;
    device.last_connected_at = at;
    device.is_listener_only = listener_only ? 1 : 0;
    device.may_change_library = may_change ? 1 : 0;
    return device;
}

} // namespace

// Each age is cut down to a whole unit, not rounded: 3599 seconds give 59 minutes, 90 minutes give
// 1 hour and 86399 seconds give 23 hours. Below 60 seconds, and for a time in the future, it is
// "just now". The notes follow in a fixed order, "no library" first.
TEST(RemoteDevicesText, LastConnectedInTheLargestWholeUnit)
{
    // A stored 0 must count as no connection at all; taken as a time, it would read 19675 days
    // ago.
    const struct {
        std::optional<double> at;
        bool listener_only;
        bool may_change;
        QString text;
    } cases[] = {
        {std::nullopt, false, false, QStringLiteral("Never connected since pairing")},
        {0, false, false, QStringLiteral("Never connected since pairing")},
        {std::nullopt, true, false, QStringLiteral("Never connected since pairing · no library")},
        {NOW - 59, false, false, QStringLiteral("Connected just now")},
        {NOW + 500, false, false, QStringLiteral("Connected just now")}, // a clock set back
        {NOW - 60, false, false, QStringLiteral("Last connected 1 minute(s) ago")},
        {NOW - 3599, false, false, QStringLiteral("Last connected 59 minute(s) ago")},
        {NOW - 90 * 60, false, false, QStringLiteral("Last connected 1 hour(s) ago")},
        {NOW - 90 * 60, true, false, QStringLiteral("Last connected 1 hour(s) ago · no library")},
        {NOW - 90 * 60, false, true,
         QStringLiteral("Last connected 1 hour(s) ago · may change favourites and playlists")},
        {NOW - 60, true, true,
         QStringLiteral(
             "Last connected 1 minute(s) ago · no library · may change favourites and playlists")},
        {NOW - 86399, false, false, QStringLiteral("Last connected 23 hour(s) ago")},
        {NOW - 3 * 86400 - 5, false, false, QStringLiteral("Last connected 3 day(s) ago")},
    };
    for (const auto& [at, listener_only, may_change, text] : cases)
        EXPECT_EQ(remote_devices_dialog::last_connected_text(
                      device_connected_at(at, listener_only, may_change), NOW),
                  text)
            << at.value_or(-1);
}

// The expected order is not that of adding: Browser goes in first, but as the device without a
// library it comes last.
TEST_F(RemoteDevicesDialogTest, ListsThePairedDevicesInTheStoresOrder)
{
    add_device(QStringLiteral("uuid-web"), QStringLiteral("Browser"));
    add_device(QStringLiteral("uuid-study"), QStringLiteral("Study <b>PC</b>"));
    add_device(QStringLiteral("uuid-den"), QStringLiteral("Den"));
    database::set_device_listener_only(QStringLiteral("uuid-web"), true);
    // The dialog takes the time from the real clock, so the stored time is counted back from it.
    // At 90 minutes the text says 1 hour, and would go on saying so for another half hour however
    // slowly the test runs.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    execute_sql(QStringLiteral("UPDATE paired_devices SET last_connected_at = ? "
                               "WHERE peer_device_uuid = 'uuid-den'"),
                {now - 90 * 60});

    RemoteDevicesDialog& shown = open_dialog();
    EXPECT_EQ(shown.windowTitle(), QStringLiteral("Remote Devices"));
    EXPECT_EQ(listed(),
              (QStringList{QStringLiteral("Den\nLast connected 1 hour(s) ago"),
                           QStringLiteral("Study <b>PC</b>\nNever connected since pairing"),
                           QStringLiteral("Browser\nNever connected since pairing · no library")}));
    // The row carries the device's id as item data, so an action on a row need not rely on the
    // name, which two devices could share.
    EXPECT_EQ(shown.device_list()->item(1)->data(RemoteDevicesDialog::PEER_UUID_ROLE).toString(),
              QStringLiteral("uuid-study"));
    EXPECT_EQ(shown.no_library_box()->text(),
              QStringLiteral("Has no library (a browser or phone)"));
    EXPECT_EQ(shown.may_change_box()->text(),
              QStringLiteral("May change my favourites and playlists"));
}

TEST_F(RemoteDevicesDialogTest, APairingMadeBeforeKeysSaysToPairAgain)
{
    // Stored without the key argument, which is what marks the pairing as an old one. Den, stored
    // with a key, must not get the extra line.
    database::add_paired_device(QStringLiteral("uuid-old"), QStringLiteral("Attic"), TOKEN);
    add_device(QStringLiteral("uuid-new"), QStringLiteral("Den"));
    open_dialog();
    EXPECT_EQ(listed(),
              (QStringList{QStringLiteral("Attic\nNever connected since pairing\nPair Attic again: "
                                          "it was paired before devices proved to each other who "
                                          "they are, so it is not trusted until then."),
                           QStringLiteral("Den\nNever connected since pairing")}));
}

// The request goes straight through the controller and the dialog has no part in it, so the new
// row can only come from the dialog following the controller while it is open.
TEST_F(RemoteDevicesDialogTest, ANewPairingJoinsTheOpenList)
{
    open_dialog();
    EXPECT_TRUE(listed().isEmpty());
    // This device asked to pair with the code the laptop showed; the laptop allowed it.
    controller->submit_pairing_code(QStringLiteral("123456"), QStringLiteral("Den"));
    // Waits for the request to reach the server, so that the scripted answers come after it as
    // they would in a real exchange.
    sent_frame(1);
    server.send(R"({"type":"pair_pending","peer_uuid":"uuid-l","peer_name":"Laptop",)"
                R"("peer_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
    server.send(R"({"type":"pair_approved","peer_uuid":"uuid-l","peer_name":"Laptop",)"
                R"("shared_token":"0123456789abcdef0123456789abcdef",)"
                R"("peer_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed().isEmpty(); }, WAIT_MS));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Laptop\nNever connected since pairing")});
}

TEST_F(RemoteDevicesDialogTest, TheConnectionLineFollowsTheSignallingServer)
{
    RemoteDevicesDialog& shown = open_dialog();
    EXPECT_EQ(shown.connection_label()->textFormat(), Qt::PlainText);
    // The line names the host alone; scheme, port and path of the server's address are left out.
    EXPECT_EQ(shown.connection_label()->text(), QStringLiteral("Connected to 127.0.0.1"));

    // The line as it reads after each change; the client reconnects by itself at once, so the
    // texts are recorded rather than polled.
    QStringList shown_texts;
    // Qt calls slots in the order they were connected. This one is connected after the dialog was
    // built, so the dialog has already updated its label when the text is read.
    QObject::connect(controller.get(), &NetworkController::connectionStateChanged, &shown,
                     [&] { shown_texts.append(shown.connection_label()->text()); });
    server.drop_connections();
    // Two changes are expected, the loss and the return. The fixture's first retry delay of 50 ms
    // keeps the second well within the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_texts.size() == 2; }, WAIT_MS));
    EXPECT_EQ(shown_texts, (QStringList{QStringLiteral("Not connected — retrying"),
                                        QStringLiteral("Connected to 127.0.0.1")}));

    EXPECT_EQ(
        remote_devices_dialog::connection_text(true, QStringLiteral("wss://signal.example/ws")),
        QStringLiteral("Connected to signal.example"));
}

TEST_F(RemoteDevicesDialogTest, EachFlagIsShownAndSwitchedForTheSelectedDevice)
{
    add_device(QStringLiteral("uuid-den"), QStringLiteral("Den"));
    add_device(QStringLiteral("uuid-lap"), QStringLiteral("Laptop"));
    RemoteDevicesDialog& shown = open_dialog();
    QCheckBox* no_library = shown.no_library_box();
    QCheckBox* may_change = shown.may_change_box();
    QPushButton* remove = button(QStringLiteral("Remove Selected"));

    // Nothing selected: the boxes cannot be used, nothing changes and nothing is asked.
    EXPECT_FALSE(no_library->isEnabled());
    EXPECT_FALSE(may_change->isEnabled());
    // Called directly because a disabled check box ignores clicks: the function itself must do
    // nothing without a selection.
    shown.set_selected_has_no_library(true);
    remove->click();
    EXPECT_FALSE(listener_only(QStringLiteral("uuid-den")));
    EXPECT_EQ(listed().size(), 2);
    EXPECT_TRUE(prompts.asked.isEmpty());

    select(QStringLiteral("Den"));
    // The clicks that follow would have no effect on a disabled box, so the test stops here if the
    // selection did not enable it.
    ASSERT_TRUE(no_library->isEnabled());
    EXPECT_FALSE(no_library->isChecked());
    EXPECT_FALSE(may_change->isChecked()) << "a new pairing may not change this library";
    no_library->click();
    EXPECT_TRUE(listener_only(QStringLiteral("uuid-den")));
    EXPECT_EQ(database::get_paired_device(QStringLiteral("uuid-den"))->may_change_library, 0);
    // Setting the flag moves Den below Laptop, so the selection has to follow the device and not
    // its row number.
    EXPECT_EQ(listed().last(), QStringLiteral("Den\nNever connected since pairing · no library"));
    EXPECT_TRUE(no_library->isChecked()) << "the device stays selected after the rebuild";

    // Relies on Den still being selected after the rebuild that the click before it caused.
    may_change->click();
    const auto den = database::get_paired_device(QStringLiteral("uuid-den"));
    EXPECT_EQ(den->may_change_library, 1);
    EXPECT_EQ(den->is_listener_only, 1) << "one flag leaves the other alone";

    // Another selection shows that device's own flags.
    select(QStringLiteral("Laptop"));
    EXPECT_FALSE(no_library->isChecked());
    EXPECT_FALSE(may_change->isChecked());
    select(QStringLiteral("Den"));
    EXPECT_TRUE(may_change->isChecked());
    // Clears the first flag while the second stays set, which is why Den's row at the end mentions
    // only favourites and playlists.
    no_library->click();
    EXPECT_FALSE(listener_only(QStringLiteral("uuid-den"))) << "twice leaves it as it was";

    // The first attempt is declined and the second confirmed. Laptop must survive the first for
    // the second to find it, and the same question must be asked both times.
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
    EXPECT_EQ(listed(), QStringList{QStringLiteral(
                            "Den\nNever connected since pairing · may change favourites and "
                            "playlists")});
    // The server is told, once, for the removal that was confirmed.
    EXPECT_EQ(sent_frame(1),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("unpair")},
                           {QStringLiteral("peer_uuid"), QStringLiteral("uuid-lap")}}));
    // A single frame in all: switching flags and the declined removal send the server nothing.
    EXPECT_EQ(frames_since_connect(), 1);
}

TEST_F(RemoteDevicesDialogTest, PairNewDeviceOpensThePairingDialogAndRefreshesAfterIt)
{
    RemoteDevicesDialog& shown = open_dialog();
    // These start out null and empty, so the checks at the end also fail if no pairing dialog was
    // opened.
    QWidget* pairing_parent = nullptr;
    QString pairing_title;
    // Must be set up before the click, which returns only when the pairing dialog has closed.
    on_next_modal<PairingDialog>([&](PairingDialog& pairing) {
        pairing_parent = pairing.parentWidget();
        pairing_title = pairing.windowTitle();
        // Paired elsewhere while the dialog was open: the list shows it once the dialog closes.
        add_device(QStringLiteral("uuid-den"), QStringLiteral("Den"));
        // Closing by rejection shows that the list is refreshed whatever the result of the pairing
        // dialog. The device was written straight to the store, so no message from the server
        // could have brought it into the list.
        pairing.reject();
    });
    button(QStringLiteral("Pair New Device…"))->click();
    EXPECT_EQ(pairing_parent, &shown);
    EXPECT_EQ(pairing_title, QStringLiteral("Pair a Device"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("Den\nNever connected since pairing")});
}
