// The interactive prompts open the real dialogs: each is answered here as a user would, once it
// runs its own event loop, and gives back what the user chose. Message texts stay plain text.
#include "support/modal.h"
#include "ui/controls/prompts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Has both a tag and an ampersand, so a box left on Qt::AutoText would take it for rich text and
// hide the tags.
const QString MARKUP = QStringLiteral("<b>Mix</b> & more");

// Prompts block until their dialog closes, so each test arms its answer first and calls the prompt
// second. The handler copies what it needs into locals, which are checked once the prompt has
// returned.
class InteractivePromptsTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no prompt is opened over a window that never
    // appeared.
    void SetUp() override
    {
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    InteractivePrompts prompts;
};

} // namespace

TEST_F(InteractivePromptsTest, TextIsGivenWhenAcceptedAndAbsentWhenCancelled)
{
    // Both rounds enter the same text, so only accepting or rejecting can make the difference in
    // the answer.
    for (const bool accept : {true, false}) {
        QString title, label, initial;
        on_next_modal<QInputDialog>([&, accept](QInputDialog& dialog) {
            title = dialog.windowTitle();
            label = dialog.labelText();
            initial = dialog.textValue();
            // The outer spaces must come back untouched: the prompt does not trim, so callers that
            // want a trimmed name do it themselves.
            dialog.setTextValue(QStringLiteral("  Road Trip "));
            accept ? dialog.accept() : dialog.reject();
        });
        // An optional keeps a cancelled dialog (nullopt) apart from one accepted with empty text.
        const std::optional<QString> answer = prompts.get_text(
            &window, QStringLiteral("Rename Playlist"), QStringLiteral("New name:"), MARKUP);
        EXPECT_EQ(title, QStringLiteral("Rename Playlist"));
        EXPECT_EQ(label, QStringLiteral("New name:"));
        EXPECT_EQ(initial, MARKUP);
        EXPECT_EQ(answer,
                  accept ? std::optional<QString>(QStringLiteral("  Road Trip ")) : std::nullopt);
    }
}

TEST_F(InteractivePromptsTest, YesOrNoShowsItsButtonsAndOnlyYesSaysYes)
{
    struct Case {
        Prompts::Decline decline;
        QMessageBox::StandardButton pressed;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button; // the declining button
        bool answer;
    };
    // Crosses both declining buttons with both presses. With Decline::Cancel, for example, the box
    // offers Yes and Cancel, Cancel is the default, and pressing it gives false.
    for (const Case& c : {
             Case{Prompts::Decline::No, QMessageBox::Yes, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No, true},
             Case{Prompts::Decline::No, QMessageBox::No, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No, false},
             Case{Prompts::Decline::Cancel, QMessageBox::Yes,
                  QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel, true},
             Case{Prompts::Decline::Cancel, QMessageBox::Cancel,
                  QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel, false},
         }) {
        QMessageBox::StandardButtons buttons;
        QAbstractButton* default_button = nullptr;
        QAbstractButton* expected_default = nullptr;
        // Starts at a value other than the expected one, so a handler that never ran cannot pass
        // the check.
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        on_next_modal<QMessageBox>([&](QMessageBox& box) {
            buttons = box.standardButtons();
            default_button = box.defaultButton();
            // Looked up while the box is open, since its buttons belong to it. Afterwards the two
            // pointers are only compared, never dereferenced.
            expected_default = box.button(c.default_button);
            format = box.textFormat();
            text = box.text();
            // Comes last because the click closes the box and lets the waiting prompt return.
            box.button(c.pressed)->click();
        });
        EXPECT_EQ(prompts.ask_yes_no(&window, QStringLiteral("Delete Playlist"), MARKUP, c.decline),
                  c.answer);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(default_button, expected_default);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(text, MARKUP);
    }
}

TEST_F(InteractivePromptsTest, ChoiceShowsItsOwnButtonsAndOnlyTheAcceptButtonSaysYes)
{
    // The last two leave the box without pressing a button. QMessageBox treats a sole RejectRole
    // button as its escape button, so both count as declining.
    enum class Answer { Accept, Reject, Escape, CloseBox };
    struct Case {
        Answer answer;
        bool expected;
    };
    const Prompts::Choice buttons{.accept = QStringLiteral("Allow"),
                                  .reject = QStringLiteral("Decline")};
    for (const Case& c : {Case{Answer::Accept, true}, Case{Answer::Reject, false},
                          Case{Answer::Escape, false}, Case{Answer::CloseBox, false}}) {
        QMap<QString, QMessageBox::ButtonRole> roles;
        Qt::TextFormat format = Qt::AutoText;
        QString title, text;
        on_next_modal<QMessageBox>([&](QMessageBox& box) {
            // Custom buttons have no StandardButton value to look up, so they are gathered by text
            // together with their roles.
            for (QAbstractButton* button : box.buttons())
                roles.insert(button->text(), box.buttonRole(button));
            format = box.textFormat();
            title = box.windowTitle();
            text = box.text();
            switch (c.answer) {
            case Answer::Accept:
            case Answer::Reject:
                // Finds the button by its caption: Accept clicks "Allow", Reject clicks "Decline".
                for (QAbstractButton* button : box.buttons())
                    if (button->text() ==
                        (c.answer == Answer::Accept ? buttons.accept : buttons.reject))
                        button->click();
                break;
            case Answer::Escape:
                QTest::keyClick(&box, Qt::Key_Escape);
                break;
            case Answer::CloseBox:
                box.close();
                break;
            }
        });
        EXPECT_EQ(prompts.ask_choice(&window, QStringLiteral("Pairing Request"), MARKUP, buttons),
                  c.expected)
            << static_cast<int>(c.answer);
        // Comparing the whole map also fails on an extra button, not just on a wrong role.
        EXPECT_EQ(roles, (QMap<QString, QMessageBox::ButtonRole>{
                             {QStringLiteral("Allow"), QMessageBox::AcceptRole},
                             {QStringLiteral("Decline"), QMessageBox::RejectRole}}));
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(title, QStringLiteral("Pairing Request"));
        EXPECT_EQ(text, MARKUP);
    }
}

TEST_F(InteractivePromptsTest, InformationAndWarningBoxesShowPlainText)
{
    for (const bool warning : {false, true}) {
        // NoIcon matches neither kind of box, so the icon check needs the handler to have run.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        QString title, text;
        on_next_modal<QMessageBox>([&](QMessageBox& box) {
            icon = box.icon();
            format = box.textFormat();
            title = box.windowTitle();
            text = box.text();
            // Asking for the standard Ok button also requires the box to have one; the prompt
            // returns once it is clicked.
            box.button(QMessageBox::Ok)->click();
        });
        if (warning)
            prompts.warn(&window, QStringLiteral("Preferences"), MARKUP);
        else
            prompts.inform(&window, QStringLiteral("Rescan"), MARKUP);
        EXPECT_EQ(icon, warning ? QMessageBox::Warning : QMessageBox::Information);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(title, warning ? QStringLiteral("Preferences") : QStringLiteral("Rescan"));
        EXPECT_EQ(text, MARKUP);
    }
}

TEST_F(InteractivePromptsTest, FolderChooserGivesTheChosenFolderOrNothing)
{
    QTemporaryDir music;
    for (const bool accept : {true, false}) {
        QString title;
        // Takes accept by copy and the title by reference, which works because the handler runs
        // while choose_folder is still waiting in this same round.
        on_next_modal<QFileDialog>([&, accept](QFileDialog& dialog) {
            title = dialog.windowTitle();
            if (!accept) {
                dialog.reject();
                return;
            }
            // The chooser is pointed at an existing directory, so accepting has a real folder to
            // give back.
            dialog.setDirectory(music.path());
            dialog.selectFile(music.path());
            // Through QDialog, whose accept() is public; QFileDialog's own check runs.
            static_cast<QDialog&>(dialog).accept();
        });
        const QString folder =
            prompts.choose_folder(&window, QStringLiteral("Select Music Folder"));
        EXPECT_EQ(title, QStringLiteral("Select Music Folder"));
        // QString treats null and empty as equal, so either form passes for a cancelled choice.
        EXPECT_EQ(folder, accept ? music.path() : QString());
    }
}

TEST_F(InteractivePromptsTest, MenuGivesTheChosenActionOrNone)
{
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    // The null round stands for dismissing the menu, and null is also what the prompt must then
    // return.
    for (QAction* choice : {remove, static_cast<QAction*>(nullptr)}) {
        // A popup menu is not a dialog, so a timer watches for it instead. Its ticks are delivered
        // by the event loop the menu runs while exec_menu blocks.
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &menu, choice] {
            if (!menu.isVisible())
                return;
            // Stopped before the key is sent, so no later tick can press a second one. deleteLater
            // puts off the deletion, which keeps this running lambda and its captures alive to the
            // end.
            poll->deleteLater();
            poll->stop();
            if (choice) {
                // Return triggers the active action, so the wanted entry is made active first.
                menu.setActiveAction(choice);
                QTest::keyClick(&menu, Qt::Key_Return);
            } else {
                QTest::keyClick(&menu, Qt::Key_Escape);
            }
        });
        // Has to start before exec_menu, which does not return until the menu closes.
        poll->start(5);
        EXPECT_EQ(prompts.exec_menu(menu, window.mapToGlobal(QPoint(10, 10))), choice);
    }
}

// Compares addresses: null must give the same shared object that interactive() returns, while a
// given object is passed through without a copy. The cast then confirms that the shared one is of
// the interactive type. No dialog opens, so the window fixture is not needed.
TEST(PromptsTest, NullMeansTheInteractivePrompts)
{
    InteractivePrompts own;
    EXPECT_EQ(&Prompts::or_interactive(nullptr), &Prompts::interactive());
    EXPECT_EQ(&Prompts::or_interactive(&own), &own);
    EXPECT_NE(dynamic_cast<InteractivePrompts*>(&Prompts::interactive()), nullptr);
}
