// The question another device's pairing request puts to this device's user. It belongs to the
// window rather than to the pairing dialogs, because a request may arrive while no dialog is open.
#pragma once

#include <QString>

class Prompts;
class QWidget;

namespace pairing_prompt {

// Asks whether the named device may pair; true only for an explicit "Allow". The name comes from
// the other device and is shown as plain text.
bool ask(Prompts& prompts, QWidget* parent, const QString& requester_name);

} // namespace pairing_prompt
