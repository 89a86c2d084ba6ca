// The question another device's pairing request puts to this device's user. It belongs to the
// window rather than to the pairing dialogs, because a request may arrive while no dialog is open.
#pragma once

#include <QString>

class Prompts;
class QWidget;

namespace pairing_prompt {

// What both screens of a pairing say about the confirmation number ("123 456"), and what they say
// when there is none because the server passed on no key.
QString confirmation_text(const QString& confirmation);

// The prompt's text: the requester's name, and the number to compare with the other screen.
QString request_text(const QString& requester_name, const QString& confirmation);

// Asks whether the named device may pair; true only for an explicit "Allow". The name comes from
// the other device and is shown as plain text.
bool ask(Prompts& prompts, QWidget* parent, const QString& requester_name,
         const QString& confirmation);

} // namespace pairing_prompt
