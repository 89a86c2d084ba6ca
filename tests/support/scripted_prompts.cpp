/*
 * Stands in for the user in tests: each prompt is recorded as a question and answered from a queue
 * filled beforehand. The prompts that need an answer first append to the record and then call
 * next() on the queue of their type, while inform() and warn() are only recorded. Tests compare
 * the record through lines() and count(), and all_answered() shows whether they queued more
 * answers than were used.
 */
#include "support/scripted_prompts.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

const QChar SEPARATOR = QLatin1Char('|');
const QString SUBMENU_SEPARATOR = QStringLiteral(" > ");

// The next queued answer, or `none` (and a failure) when nothing is queued.
template <typename Answer>
Answer next(std::deque<Answer>& answers, const Answer& none, const ScriptedPrompts::Question& asked)
{
    if (answers.empty()) {
        // This failure does not stop the test, so the caller still needs a value to return. The
        // question's line in the message tells which prompt came unexpectedly.
        ADD_FAILURE() << "unexpected question with no answer queued: "
                      << asked.line().toStdString();
        return none;
    }
    const Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

// Fills in what all kinds share. Callers add the rest through asked.last() before they call
// next(), so that a failure message shows the complete question.
ScriptedPrompts::Question question(ScriptedPrompts::Kind kind, QWidget* parent,
                                   const QString& title, const QString& text = QString())
{
    ScriptedPrompts::Question asked;
    asked.kind = kind;
    asked.parent = parent;
    asked.title = title;
    asked.text = text;
    return asked;
}

} // namespace

// The parts depend on the kind: a choice titled Delete with the text Sure? and the buttons Yes and
// No gives "Delete|Sure?|Yes|No", a folder prompt just its title. The parent and the decline value
// are left out, so a test has to check those on the question itself.
QString ScriptedPrompts::Question::line() const
{
    switch (kind) {
    case Kind::Text:
        return title + SEPARATOR + text + SEPARATOR + initial_text;
    case Kind::Folder:
        return title;
    case Kind::File:
        return title + SEPARATOR + text + SEPARATOR + initial_text;
    case Kind::Menu:
        return menu_items.join(SEPARATOR);
    case Kind::Choice:
        return QStringList{title, text, buttons.accept, buttons.reject}.join(SEPARATOR);
    case Kind::YesNo:
    case Kind::Information:
    case Kind::Warning:
        break;
    }
    return title + SEPARATOR + text;
}

QStringList ScriptedPrompts::lines(Kind kind) const
{
    QStringList result;
    for (const Question& question : asked)
        if (question.kind == kind)
            result.append(question.line());
    return result;
}

QStringList ScriptedPrompts::lines() const
{
    QStringList result;
    for (const Question& question : asked)
        result.append(question.line());
    return result;
}

int ScriptedPrompts::count(Kind kind) const
{
    return static_cast<int>(lines(kind).size());
}

// Worth checking at the end of a test: an answer left over means that an expected prompt never
// came.
bool ScriptedPrompts::all_answered() const
{
    return texts.empty() && yes_no.empty() && choices.empty() && folders.empty() && files.empty() &&
           menu_choices.empty();
}

std::optional<QString> ScriptedPrompts::get_text(QWidget* parent, const QString& title,
                                                 const QString& label, const QString& text)
{
    asked.append(question(Kind::Text, parent, title, label));
    asked.last().initial_text = text;
    return next(texts, std::optional<QString>(), asked.last());
}

bool ScriptedPrompts::ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                                 Decline decline)
{
    asked.append(question(Kind::YesNo, parent, title, text));
    asked.last().decline = decline;
    return next(yes_no, false, asked.last());
}

bool ScriptedPrompts::ask_choice(QWidget* parent, const QString& title, const QString& text,
                                 const Choice& buttons)
{
    asked.append(question(Kind::Choice, parent, title, text));
    asked.last().buttons = buttons;
    return next(choices, false, asked.last());
}

void ScriptedPrompts::inform(QWidget* parent, const QString& title, const QString& text)
{
    asked.append(question(Kind::Information, parent, title, text));
}

void ScriptedPrompts::warn(QWidget* parent, const QString& title, const QString& text)
{
    asked.append(question(Kind::Warning, parent, title, text));
}

QString ScriptedPrompts::choose_folder(QWidget* parent, const QString& title)
{
    asked.append(question(Kind::Folder, parent, title));
    return next(folders, QString(), asked.last());
}

// Shares its kind and its answer queue with choose_save_file(), so a test that meets both has to
// queue the paths in the order in which the dialogs open. The filter is recorded as the question's
// text.
QString ScriptedPrompts::choose_open_file(QWidget* parent, const QString& title,
                                          const QString& filter)
{
    asked.append(question(Kind::File, parent, title, filter));
    return next(files, QString(), asked.last());
}

QString ScriptedPrompts::choose_save_file(QWidget* parent, const QString& title,
                                          const QString& suggested_path, const QString& filter)
{
    asked.append(question(Kind::File, parent, title, filter));
    asked.last().initial_text = suggested_path;
    return next(files, QString(), asked.last());
}

// Shows nothing and returns the chosen action without triggering it. Only the top-level items are
// recorded, without separators.
QAction* ScriptedPrompts::exec_menu(QMenu& menu, const QPoint&)
{
    asked.append(question(Kind::Menu, menu.parentWidget(), QString()));
    for (QAction* action : menu.actions())
        if (!action->isSeparator())
            asked.last().menu_items.append(action->text());
    const QString choice = next(menu_choices, QString(), asked.last());
    // "Submenu > Item" chooses inside a submenu.
    const QStringList path = choice.split(SUBMENU_SEPARATOR);
    const QMenu* searched = &menu;
    // Walks down one menu per part of the answer. For "Add to > Favourites", level 0 finds "Add
    // to" and moves into its submenu, and level 1, the last, returns "Favourites". If a part is
    // not found, or an item before the last has no submenu, the result is null.
    for (qsizetype level = 0; searched && level < path.size(); ++level) {
        QAction* found = nullptr;
        for (QAction* action : searched->actions())
            if (!action->isSeparator() && action->text() == path[level])
                found = action;
        if (!found || level == path.size() - 1)
            return found;
        searched = found->menu();
    }
    return nullptr;
}
