/*
 * Maps a recipe to one file in the cache folder, named by the recipe's SHA-256, and copies content
 * in and out of it. Fetching and storing both go through entry_path, so they agree on the name,
 * and without a usable folder fetches miss and stores do nothing.
 */
#include "support/fixture_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace fixture_cache {

namespace {

const char* const CACHE_VARIABLE = "ORVELLA_FIXTURE_CACHE";

std::optional<QString> entry_path(const QStringList& recipe)
{
    const QString folder = qEnvironmentVariable(CACHE_VARIABLE);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    // The null separator keeps argument boundaries in the key: "a", "bc" and "ab", "c" would
    // otherwise join to the same text.
    const QByteArray key =
        QCryptographicHash::hash(recipe.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256);
    return QDir(folder).filePath(QString::fromLatin1(key.toHex()));
}

// Written whole under a temporary name, so that a parallel test never copies half an entry.
void write_entry(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // After a failed open or a short write commit() is not reached, so QSaveFile discards its
    // temporary file and an earlier entry stays as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

} // namespace

bool fetch(const QStringList& recipe, const QString& target)
{
    const std::optional<QString> entry = entry_path(recipe);
    if (!entry || !QFile::exists(*entry))
        return false;
    // QFile::copy refuses to overwrite, so an existing target has to go first.
    QFile::remove(target);
    return QFile::copy(*entry, target);
}

void store(const QStringList& recipe, const QString& made)
{
    const std::optional<QString> entry = entry_path(recipe);
    QFile file(made);
    if (entry && file.open(QIODevice::ReadOnly))
        write_entry(*entry, file.readAll());
}

std::optional<QByteArray> fetch_bytes(const QStringList& recipe)
{
    const std::optional<QString> entry = entry_path(recipe);
    QFile file(entry.value_or(QString()));
    if (!entry || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An entry that exists but is empty comes back as an empty array, distinct from the nullopt of
    // a miss.
    return file.readAll();
}

void store_bytes(const QStringList& recipe, const QByteArray& bytes)
{
    if (const std::optional<QString> entry = entry_path(recipe))
        write_entry(*entry, bytes);
}

QString content_hash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace fixture_cache
