/*
 * Decides whether the program may go on to open its window, from the state that
 * database::check_library() reports. A usable or newer library leads to Start, the newer one after
 * a warning. A damaged one leads to a question, and depending on the answer to keep_aside() or to
 * Quit. The dialogs go through Prompts with a null parent, since there is no window yet.
 */
#include "app/library_startup.h"

#include "library/store/database.h"
#include "ui/controls/prompts.h"

#include <QString>

namespace library_startup {

namespace {

const QString TITLE = QStringLiteral("Orvella Music Library");
const QString DAMAGED_TITLE = QStringLiteral("Library Cannot Be Read");
const Prompts::Choice DAMAGED_CHOICE{.accept = QStringLiteral("Keep It Aside and Start New"),
                                     .reject = QStringLiteral("Quit")};

QString damaged_text(const database::LibraryCheck& check)
{
    // Both values go into one arg() call, which fills the markers in a single pass, so a percent
    // marker inside the path is not taken for the next one.
    return QStringLiteral("The library %1 cannot be read:\n\n%2\n\n"
                          "It can be kept aside under a new name, with nothing deleted, and a new, "
                          "empty library started. Or quit now and the file stays as it is, to be "
                          "repaired or restored from a backup.")
        .arg(check.path, check.message);
}

// Start is returned only when the file has been moved aside. If that throws, the user is told why
// and the program quits rather than starting on a library it could not read.
Outcome keep_aside(Prompts& prompts)
{
    try {
        const QString aside = database::set_aside_library();
        prompts.inform(nullptr, TITLE,
                       QStringLiteral("The damaged library was kept as %1. A new library starts "
                                      "now.")
                           .arg(aside));
        return Outcome::Start;
    } catch (const std::exception& error) {
        prompts.warn(nullptr, DAMAGED_TITLE,
                     QStringLiteral("The damaged library could not be kept aside: %1")
                         .arg(QString::fromUtf8(error.what())));
        return Outcome::Quit;
    }
}

} // namespace

Outcome prepare_library(Prompts& prompts)
{
    const database::LibraryCheck check = database::check_library();
    switch (check.state) {
    case database::LibraryState::Usable:
        return Outcome::Start;
    case database::LibraryState::Newer:
        prompts.warn(nullptr, TITLE, database::NEWER_LIBRARY_MESSAGE);
        return Outcome::Start;
    // The one case that leaves the switch, to reach the question below; the others have already
    // returned.
    case database::LibraryState::Damaged:
        break;
    }
    if (!prompts.ask_choice(nullptr, DAMAGED_TITLE, damaged_text(check), DAMAGED_CHOICE))
        return Outcome::Quit;
    return keep_aside(prompts);
}

} // namespace library_startup
