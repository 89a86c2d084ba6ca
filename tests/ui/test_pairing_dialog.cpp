// The pairing dialog against a real network controller and a scripted signalling server on
// 127.0.0.1: what it shows, what each button sends, and how every answer of the server reaches
// its labels and buttons; both tabs show the confirmation number to compare with the other
// screen once the server has passed on the other device's key. Server texts stay plain text.
#include "core/settings.h"
#include "library/store/database.h"
#include "remote/pairing_confirmation.h"
#include "remote_dialog_fixture.h"
#include "ui/remote/pairing_dialog.h"
#include "ui/remote/pairing_prompt.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

using remote_dialog_fixture::WAIT_MS;

// The same text stands inside the JSON of the error frame in
// ADeclineAndAServerErrorAreShownAsTheyCome, so the two must change together. It holds a tag and a
// bare ampersand, the characters that would come out altered if a label's text were escaped or
// stripped on the way.
const QString MARKUP = QStringLiteral("<b>Invalid</b> or expired code & more");

class PairingDialogTest : public remote_dialog_fixture::ConnectedControllerTest {
protected:
    // Replaces the dialog of an earlier call, which ends any reference that call returned. The
    // dialog has no parent widget, so the unique_ptr alone owns it, and its messages go to the
    // scripted prompts instead of opening boxes that would block the test.
    PairingDialog& open_dialog()
    {
        dialog = std::make_unique<PairingDialog>(*controller, nullptr, &prompts);
        dialog->show();
        return *dialog;
    }

    // Being a member of the derived fixture, it is destroyed before the controller, prompts and
    // server of the base, which it refers to.
    std::unique_ptr<PairingDialog> dialog;
};

} // namespace

TEST_F(PairingDialogTest, ShowsBothTabsWithTheDefaultDeviceName)
{
    // The empty string stands for "nothing stored": the first pass skips the setting and expects
    // the host name, the second stores "Den" and expects that. A new dialog is opened on each
    // pass, after the setting is written.
    for (const QString& stored : {QString(), QStringLiteral("Den")}) {
        if (!stored.isEmpty())
            database::set_setting(settings::DEVICE_NAME.key, stored);
        PairingDialog& shown = open_dialog();
        EXPECT_EQ(shown.windowTitle(), QStringLiteral("Pair a Device"));
        EXPECT_EQ(shown.name_field()->text(),
                  stored.isEmpty() ? QHostInfo::localHostName() : stored);
        ASSERT_EQ(shown.tabs()->count(), 2);
        EXPECT_EQ(shown.tabs()->tabText(0), QStringLiteral("Generate Code"));
        EXPECT_EQ(shown.tabs()->tabText(1), QStringLiteral("Enter Code"));
        EXPECT_EQ(shown.generate_button()->text(), QStringLiteral("Generate Pairing Code"));
        EXPECT_EQ(shown.code_field()->placeholderText(), QStringLiteral("123456"));
        EXPECT_EQ(shown.code_field()->maxLength(), 6);
        EXPECT_EQ(shown.submit_button()->text(), QStringLiteral("Submit"));
        const QFont code_font = shown.code_label()->font();
        EXPECT_EQ(code_font.family(), QStringLiteral("Consolas"));
        EXPECT_EQ(code_font.pointSize(), 28);
        EXPECT_TRUE(code_font.bold());
        // QLabel::text() gives back the string that was set whatever the format, so the text
        // checks of the other tests could not tell whether markup is rendered. The format has to
        // be checked by itself.
        for (const QLabel* label :
             {shown.code_label(), shown.generate_status(), shown.enter_status()})
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(frames_since_connect(), 0) << "opening sends nothing";
}

// One dialog goes through three rounds of click, request and answer, so each answer must also
// leave the button ready for the next click. The lifetimes show the rounding: 300 seconds are 5
// minutes, while 59 seconds and a missing expiry both read as 1, not 0.
TEST_F(PairingDialogTest, AGeneratedCodeIsShownWithItsLifetimeInWholeMinutes)
{
    struct Case {
        const char* expiry; // the message's expiry member, or empty for none
        QString lifetime;
    };
    PairingDialog& shown = open_dialog();
    shown.name_field()->setText(QStringLiteral("  Den  "));
    int requests = 0;
    for (const Case& c : {Case{R"(,"expires_in":300)", QStringLiteral("5 minute(s)")},
                          Case{R"(,"expires_in":59)", QStringLiteral("1 minute(s)")},
                          Case{"", QStringLiteral("1 minute(s)")}}) {
        shown.generate_button()->click();
        // The server answers only after the test has read the request further down, so these
        // checks see the dialog while it is still waiting.
        EXPECT_FALSE(shown.generate_button()->isEnabled());
        EXPECT_EQ(shown.generate_status()->text(), QStringLiteral("Requesting code…"));
        // The number counts frames since the connection and not since the last call, hence the
        // running counter: asking for frame 1 again would give the first round's request.
        const QJsonObject request = sent_frame(++requests);
        EXPECT_EQ(request.value(QStringLiteral("type")).toString(),
                  QStringLiteral("generate_pairing_code"));
        EXPECT_EQ(request.value(QStringLiteral("device_name")).toString(), QStringLiteral("Den"))
            << "the name is sent trimmed";

        // The expiry member brings its own leading comma and goes in before the closing brace, so
        // the empty case still makes valid JSON: {"type":"pairing_code","code":"482913"}.
        server.send(std::string(R"({"type":"pairing_code","code":"482913")") + c.expiry + "}");
        // The button is what to wait for, since from the second round on the label already shows
        // 482913 from the round before.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.generate_button()->isEnabled(); }, WAIT_MS));
        EXPECT_EQ(shown.code_label()->text(), QStringLiteral("482913"));
        EXPECT_EQ(shown.generate_status()->text(),
                  QStringLiteral("Enter this on the other device within ") + c.lifetime +
                      QLatin1Char('.'));
    }
}

TEST_F(PairingDialogTest, OnlySixDigitsAreSentAndTheAnswerIsAwaited)
{
    PairingDialog& shown = open_dialog();
    shown.name_field()->setText(QStringLiteral("Laptop"));
    // None of these is longer than the field's six characters, so setText keeps them whole and it
    // is the click that has to refuse them. The button stays usable for another try.
    for (const QString& refused : {QStringLiteral("12345"), QStringLiteral("12a456"), QString()}) {
        shown.code_field()->setText(refused);
        shown.submit_button()->click();
        EXPECT_EQ(shown.enter_status()->text(),
                  QStringLiteral("Enter the 6-digit code shown on the other device."))
            << refused.toStdString();
        EXPECT_TRUE(shown.submit_button()->isEnabled());
    }

    shown.code_field()->setText(QStringLiteral("123456"));
    shown.submit_button()->click();
    EXPECT_FALSE(shown.submit_button()->isEnabled());
    EXPECT_EQ(shown.enter_status()->text(), QStringLiteral("Waiting for approval…"));
    // That the first frame since connecting is already the valid request shows that the three
    // refused clicks before it sent nothing.
    const QJsonObject request = sent_frame(1);
    EXPECT_EQ(request.value(QStringLiteral("type")).toString(), QStringLiteral("pair_request"));
    EXPECT_EQ(request.value(QStringLiteral("pairing_code")).toString(), QStringLiteral("123456"));
    EXPECT_EQ(request.value(QStringLiteral("requester_name")).toString(), QStringLiteral("Laptop"));
    EXPECT_EQ(frames_since_connect(), 1) << "a refused code sends nothing";
}

// Needs no dialog or server, as the check is a free function. Calling it directly also reaches
// input the field would cut to six characters, such as the padded " 123456 " and the seven digits.
TEST(PairingDialogCode, TheTypedCodeIsTrimmedAndMustBeSixDigits)
{
    // An empty optional means that nothing may be sent.
    const struct {
        QString typed;
        std::optional<QString> sent;
    } cases[] = {
        {QStringLiteral(" 123456 "), QStringLiteral("123456")},
        {QStringLiteral("123456"), QStringLiteral("123456")},
        {QStringLiteral("12345"), std::nullopt},
        {QStringLiteral("12a456"), std::nullopt},
        {QStringLiteral("1234567"), std::nullopt},
        {QStringLiteral("１２３４５６"), std::nullopt}, // full-width digits are not the server's
        {QString(), std::nullopt},
    };
    for (const auto& [typed, sent] : cases)
        EXPECT_EQ(pairing_dialog::entered_code(typed), sent) << typed.toStdString();
}

TEST_F(PairingDialogTest, ADeclineAndAServerErrorAreShownAsTheyCome)
{
    PairingDialog& shown = open_dialog();
    shown.code_field()->setText(QStringLiteral("123456"));
    shown.submit_button()->click();
    // Called for its wait alone: the decline must not go out before the server has received the
    // request it answers.
    sent_frame(1);
    server.send(R"({"type":"pair_declined","peer_uuid":"uuid-h"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.submit_button()->isEnabled(); }, WAIT_MS));
    EXPECT_EQ(shown.enter_status()->text(), QStringLiteral("Pairing request was declined."));

    // Leaves a request open on both tabs at once; the code field still holds 123456 from before.
    // The error frame does not say which request it belongs to, so both tabs must show it and free
    // their buttons.
    shown.generate_button()->click();
    shown.submit_button()->click();
    // Frames 2 and 3 are the two new requests, and waiting for the third covers both.
    sent_frame(3);
    server.send(R"({"type":"error","message":"<b>Invalid</b> or expired code & more"})");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown.generate_button()->isEnabled() && shown.submit_button()->isEnabled(); },
        WAIT_MS));
    EXPECT_EQ(shown.generate_status()->text(), MARKUP);
    EXPECT_EQ(shown.enter_status()->text(), MARKUP);
    // Declines and errors appear in the labels alone, without a message box.
    EXPECT_TRUE(prompts.asked.isEmpty());
}

TEST_F(PairingDialogTest, AnApprovedPairingIsReportedAndClosesTheDialog)
{
    PairingDialog& shown = open_dialog();
    shown.code_field()->setText(QStringLiteral("123456"));
    shown.submit_button()->click();
    sent_frame(1);
    // The server passes on the peer's key while the request is pending and repeats the same key
    // with the approval.
    server.send(R"({"type":"pair_pending","peer_uuid":"uuid-h","peer_name":"<i>Den</i>",)"
                R"("peer_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
    server.send(R"({"type":"pair_approved","peer_uuid":"uuid-h","peer_name":"<i>Den</i>",)"
                R"("shared_token":"0123456789abcdef0123456789abcdef",)"
                R"("peer_public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})");
    // Closing only hides the dialog, which the fixture still owns, so its result and buttons can
    // be read afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isVisible(); }, WAIT_MS));
    EXPECT_EQ(shown.result(), QDialog::Accepted);
    EXPECT_TRUE(shown.submit_button()->isEnabled());
    // Each recorded line is the title and the text joined by a bar. The peer's name must arrive
    // with its tags untouched.
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Information),
              QStringList{QStringLiteral("Paired|Successfully paired with <i>Den</i>.")});
    EXPECT_EQ(prompts.asked.first().parent, &shown);
    EXPECT_TRUE(database::get_paired_device(QStringLiteral("uuid-h")).has_value());
}

// The one controller plays both roles in turn: first the host that shows a code, then the
// requester that types one. Its own key therefore changes place in the calculation of the number.
TEST_F(PairingDialogTest, BothTabsShowTheConfirmationNumberToCompare)
{
    const QString requester_key = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    PairingDialog& shown = open_dialog();
    shown.generate_button()->click();
    sent_frame(1);
    server.send(R"({"type":"pairing_code","code":"314159","expires_in":300})");
    // The host's number is worked out from this code, so the dialog must have received it before
    // the request comes in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.code_label()->text() == "314159"; }, WAIT_MS));
    // A request with the requester's key: the host's tab names it and gives the number.
    server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-l",)"
                R"("requester_name":"<b>Laptop</b>","requester_public_key":")" +
                requester_key.toStdString() + R"("})");
    // The arguments are the code, the requester's key and the host's key, in that order; here the
    // controller is the host and its key comes last.
    const QString host_number = pairing_confirmation::value(QStringLiteral("314159"), requester_key,
                                                            controller->public_key());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown.generate_status()->text().startsWith(QStringLiteral("\"<b>")); },
        WAIT_MS));
    EXPECT_EQ(shown.generate_status()->text(), QStringLiteral("\"<b>Laptop</b>\" asks to pair. ") +
                                                   pairing_prompt::confirmation_text(host_number));

    // The requester's side: the host's key arrives as the request is passed on.
    shown.code_field()->setText(QStringLiteral("271828"));
    shown.submit_button()->click();
    sent_frame(2);
    const QString host_key = QStringLiteral("HxwdHhsaGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA");
    server.send(R"({"type":"pair_pending","peer_uuid":"uuid-h","peer_name":"Den",)"
                R"("peer_public_key":")" +
                host_key.toStdString() + R"("})");
    // Now the controller is the requester, so its own key comes second and the server's made-up
    // host key last.
    const QString requester_number =
        pairing_confirmation::value(QStringLiteral("271828"), controller->public_key(), host_key);
    // Every string contains the empty string, so with an empty number the wait below would end at
    // once and prove nothing.
    ASSERT_FALSE(requester_number.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown.enter_status()->text().contains(requester_number); }, WAIT_MS));
    EXPECT_EQ(shown.enter_status()->text(),
              QStringLiteral("Waiting for approval… ") +
                  pairing_prompt::confirmation_text(requester_number));
    EXPECT_FALSE(shown.submit_button()->isEnabled()) << "still waiting for the host's answer";
}

TEST_F(PairingDialogTest, TheNameIsStoredTrimmedAndABlankNameSendsTheHostName)
{
    PairingDialog& shown = open_dialog();
    QLineEdit* name = shown.name_field();
    // Goes through key events because setText does not emit the signals of a user's edit, such as
    // editingFinished, which Return brings about. The old text is cleared first, so an empty
    // argument leaves the field blank.
    const auto type_name = [name](const QString& text) {
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, text);
        QTest::keyClick(name, Qt::Key_Return);
    };
    type_name(QStringLiteral("  Study PC "));
    EXPECT_EQ(database::get_setting(settings::DEVICE_NAME.key).toString(),
              QStringLiteral("Study PC"));

    type_name(QString());
    // An invalid variant would mean that nothing was stored, a valid empty one that the blank name
    // was. Both checks are needed to tell them apart.
    const QVariant stored = database::get_setting(settings::DEVICE_NAME.key);
    EXPECT_TRUE(stored.isValid() && stored.toString().isEmpty()) << "an empty name is stored too";
    EXPECT_EQ(pairing_dialog::default_device_name(), QHostInfo::localHostName());

    shown.generate_button()->click();
    EXPECT_EQ(sent_frame(1).value(QStringLiteral("device_name")).toString(),
              QHostInfo::localHostName());
}

// Does without the fixture, whose SetUp insists on a connection. The locals are destroyed in
// reverse order, so the dialog goes before the prompts and the controller it uses, and the data
// folder goes last.
TEST(PairingDialogUnreachable, GeneratingACodeSaysWithinTenSecondsWhyTheServerCannotBeReached)
{
    TempDataDir data;
    database::initialize();
    QTcpServer refusing; // bound, then closed: nothing listens on the port
    ASSERT_TRUE(refusing.listen(QHostAddress::LocalHost));
    // The port has to be read before close(), after which serverPort() gives 0.
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusing.serverPort());
    refusing.close();
    NetworkController controller(url);
    controller.start();
    ScriptedPrompts prompts;
    PairingDialog shown(controller, nullptr, &prompts);
    shown.show();
    QElapsedTimer clock;
    clock.start();
    shown.generate_button()->click();
    const QString expected =
        QStringLiteral("Could not reach the signalling server %1: connection refused").arg(url);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.generate_status()->text() == expected; }, WAIT_MS))
        << shown.generate_status()->text().toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(shown.generate_button()->isEnabled());
}
