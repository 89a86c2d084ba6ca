/*
 * Judges each path by asking the disk at the moment of the call; nothing of the scan's own error
 * is kept, so the same path may get another reason later. The counted line and the list window
 * share that check, while the line about undecodable names only quotes the paths and never looks
 * them up.
 */
#include "app/skipped_files.h"

#include "app/closable_dialog.h"

#include <QDialog>
#include <QFileInfo>
#include <QMap>
#include <QPlainTextEdit>
#include <algorithm>

namespace skipped_files {

namespace {

constexpr int LIST_WIDTH = 640;
constexpr int LIST_HEIGHT = 360;

} // namespace

QString reason(const QString& path)
{
    // The order matters: a missing file is also unreadable and has size 0, so a later test would
    // claim it if existence were not asked first. The last reason is what remains, as the contents
    // are never opened.
    const QFileInfo file(path);
    if (!file.exists())
        return VANISHED;
    if (!file.isReadable())
        return NO_PERMISSION;
    if (file.size() == 0)
        return EMPTY;
    return NOT_AUDIO;
}

QString summary(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    // The map is ordered by reason and the sort below is stable, so equal counts stay
    // alphabetical: 1 no permission, 2 damaged and 1 empty come out as damaged, empty, no
    // permission.
    QMap<QString, int> counts;
    for (const QString& path : paths)
        ++counts[reason(path)];
    QList<std::pair<QString, int>> by_count(counts.keyValueBegin(), counts.keyValueEnd());
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    for (const auto& [why, count] : std::as_const(by_count))
        parts << QStringLiteral("%1 %2").arg(count).arg(why);
    return QStringLiteral("%1 file(s) skipped: %2")
        .arg(paths.size())
        .arg(parts.join(QStringLiteral(", ")));
}

QString undecodable_summary(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    QStringList shown = paths.mid(0, UNDECODABLE_SHOWN);
    if (paths.size() > UNDECODABLE_SHOWN)
        shown << QStringLiteral("…");
    // The names go in last, so a "%1" inside a file name stays as it is.
    return QStringLiteral("%1 files skipped: their names are not valid UTF-8 (%2)")
        .arg(paths.size())
        .arg(shown.join(QStringLiteral(", ")));
}

QWidget* show_list(QWidget* parent, const QStringList& paths)
{
    return closable_dialog::show(parent, LIST_TITLE, QSize(LIST_WIDTH, LIST_HEIGHT),
                                 [&paths](QDialog* dialog) {
                                     // File names come from the disk: a plain-text view never reads
                                     // them as markup.
                                     auto* list = new QPlainTextEdit(dialog);
                                     list->setReadOnly(true);
                                     list->setLineWrapMode(QPlainTextEdit::NoWrap);
                                     QStringList lines;
                                     // One call fills in both values, so a "%2" in a path is not
                                     // replaced by the reason.
                                     for (const QString& path : paths)
                                         lines << QStringLiteral("%1 — %2").arg(path, reason(path));
                                     list->setPlainText(lines.join(QLatin1Char('\n')));
                                     return list;
                                 });
}

} // namespace skipped_files
