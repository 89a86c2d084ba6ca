// Files a scan could not bring into the library: why each one was left out, a one-line count by
// reason for summaries, and the full list in a small window of its own.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace skipped_files {

inline const QString VANISHED = QStringLiteral("gone before it could be read");
inline const QString NO_PERMISSION = QStringLiteral("no permission to read");
inline const QString EMPTY = QStringLiteral("empty file");
inline const QString NOT_AUDIO = QStringLiteral("damaged or not a readable audio file");
inline const QString LIST_TITLE = QStringLiteral("Skipped Files");

// Why the file at `path` could not be read as a track, judged from what is on disk now.
QString reason(const QString& path);

// "3 file(s) skipped: 2 damaged or not a readable audio file, 1 no permission to read" (the
// reasons by how many files they cover, most first); empty for no files.
QString summary(const QStringList& paths);

// "2 files skipped: their names are not valid UTF-8 (/music/caf?.mp3, /music/na?ve)", naming
// at most UNDECODABLE_SHOWN of the (lossily decoded) paths; empty for none.
inline constexpr int UNDECODABLE_SHOWN = 3;
QString undecodable_summary(const QStringList& paths);

// A non-modal window listing every file with its reason, as plain text; it deletes itself when
// closed.
QWidget* show_list(QWidget* parent, const QStringList& paths);

} // namespace skipped_files
