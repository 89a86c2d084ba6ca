// The question an incoming pairing request asks: its exact words with the other device's name
// quoted as it came, its two buttons, and that only "Allow" approves.
#include "support/scripted_prompts.h"
#include "ui/remote/pairing_prompt.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(PairingPrompt, OnlyAllowApproves)
{
    QWidget window;
    ScriptedPrompts prompts;
    prompts.choices = {true, false};
    EXPECT_TRUE(pairing_prompt::ask(prompts, &window, QStringLiteral("Laptop")));
    EXPECT_FALSE(pairing_prompt::ask(prompts, &window, QStringLiteral("<b>Kitchen</b>")));
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Choice),
              (QStringList{QStringLiteral("Pairing Request|Device \"Laptop\" is attempting to "
                                          "access your library. Allow it to pair?|Allow|Decline"),
                           QStringLiteral("Pairing Request|Device \"<b>Kitchen</b>\" is "
                                          "attempting to access your library. Allow it to "
                                          "pair?|Allow|Decline")}));
    EXPECT_EQ(prompts.asked.first().parent, &window);
}
