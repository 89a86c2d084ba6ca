/*
 * Words the confirmation check and the pairing question; `ask` shows `request_text`, which ends
 * with `confirmation_text`, so the question carries the same check as the labels of the pairing
 * dialog.
 */
#include "ui/remote/pairing_prompt.h"

#include "ui/controls/prompts.h"

namespace pairing_prompt {

QString confirmation_text(const QString& confirmation)
{
    if (confirmation.isEmpty())
        return QStringLiteral("No confirmation number: the signalling server did not pass on the "
                              "other device's key, so this pairing cannot be confirmed.");
    return QStringLiteral("Check that the other device shows the confirmation number %1. If it "
                          "shows another number, someone may be in the middle: do not pair.")
        .arg(confirmation);
}

QString request_text(const QString& requester_name, const QString& confirmation)
{
    // Each part is formatted on its own before they are joined, so a "%1" in the requester's name
    // cannot swallow the confirmation number.
    return QStringLiteral("Device \"%1\" is attempting to access your library. Allow it to pair?")
               .arg(requester_name) +
           QStringLiteral("\n\n") + confirmation_text(confirmation);
}

bool ask(Prompts& prompts, QWidget* parent, const QString& requester_name,
         const QString& confirmation)
{
    return prompts.ask_choice(
        parent, QStringLiteral("Pairing Request"), request_text(requester_name, confirmation),
        Prompts::Choice{.accept = QStringLiteral("Allow"), .reject = QStringLiteral("Decline")});
}

} // namespace pairing_prompt
