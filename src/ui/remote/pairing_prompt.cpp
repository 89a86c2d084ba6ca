/*
 * Builds the yes-or-no question with the requesting device's name in it and returns the answer of
 * `prompts`, with "Allow" as accept and "Decline" as reject.
 */
#include "ui/remote/pairing_prompt.h"

#include "ui/controls/prompts.h"

namespace pairing_prompt {

bool ask(Prompts& prompts, QWidget* parent, const QString& requester_name)
{
    const QString text =
        QStringLiteral("Device \"%1\" is attempting to access your library. Allow it to pair?")
            .arg(requester_name);
    return prompts.ask_choice(
        parent, QStringLiteral("Pairing Request"), text,
        Prompts::Choice{.accept = QStringLiteral("Allow"), .reject = QStringLiteral("Decline")});
}

} // namespace pairing_prompt
