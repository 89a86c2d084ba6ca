// A folder of fixture files kept across test processes, named by ORVELLA_FIXTURE_CACHE. The
// ThreadSanitizer run needs it: its runtime cannot start a process from Qt, so an uninstrumented
// run of the same tests fills the folder first, and the instrumented run only copies from it.
// Without the variable nothing is cached. Entries are keyed by a recipe: what was asked of
// ffmpeg, without the output path.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace fixture_cache {

// Copies the file made by `recipe` to `target`; false when there is no cache or no such entry.
bool fetch(const QStringList& recipe, const QString& target);
// Keeps a copy of `made`, the file `recipe` has just produced.
void store(const QStringList& recipe, const QString& made);

std::optional<QByteArray> fetch_bytes(const QStringList& recipe);
void store_bytes(const QStringList& recipe, const QByteArray& bytes);

// A hash of the file's content, for recipes that start from a file.
QString content_hash(const QString& path);

} // namespace fixture_cache
