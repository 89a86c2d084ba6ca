// The question an incoming pairing request asks: its exact words with the other device's name
// quoted as it came, the confirmation number to compare with the other screen (or why there is
// none), its two buttons, and that only "Allow" approves.
#include "support/scripted_prompts.h"
#include "ui/remote/pairing_prompt.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(PairingPrompt, OnlyAllowApprovesAndTheNumberToCompareIsShown)
{
    QWidget window;
    ScriptedPrompts prompts;
    prompts.choices = {true, false, false};
    EXPECT_TRUE(
        pairing_prompt::ask(prompts, &window, QStringLiteral("Laptop"), QStringLiteral("042 917")));
    EXPECT_FALSE(pairing_prompt::ask(prompts, &window, QStringLiteral("<b>Kitchen</b>"),
                                     QStringLiteral("000 001")));
    EXPECT_FALSE(pairing_prompt::ask(prompts, &window, QStringLiteral("Old"), QString()));
    const QString compare = QStringLiteral(
        "Check that the other device shows the confirmation number %1. If it shows another "
        "number, someone may be in the middle: do not pair.");
    EXPECT_EQ(
        prompts.lines(ScriptedPrompts::Kind::Choice),
        (QStringList{QStringLiteral("Pairing Request|Device \"Laptop\" is attempting to "
                                    "access your library. Allow it to pair?\n\n") +
                         compare.arg(QStringLiteral("042 917")) + QStringLiteral("|Allow|Decline"),
                     QStringLiteral("Pairing Request|Device \"<b>Kitchen</b>\" is "
                                    "attempting to access your library. Allow it to "
                                    "pair?\n\n") +
                         compare.arg(QStringLiteral("000 001")) + QStringLiteral("|Allow|Decline"),
                     QStringLiteral("Pairing Request|Device \"Old\" is attempting to access "
                                    "your library. Allow it to pair?\n\nNo confirmation "
                                    "number: the signalling server did not pass on the "
                                    "other device's key, so this pairing cannot be "
                                    "confirmed.|Allow|Decline")}));
    EXPECT_EQ(prompts.asked.first().parent, &window);
}
