// The library file's health at start-up: which release wrote it, whether SQLite finds it intact,
// and keeping a damaged file aside so that a new library can start. Nothing here changes the
// file it looks at.
#include "library/store/database.h"
#include "library/store/database_internal.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace database {

namespace {

// The companion files of a write-ahead log, named after the database file.
const QStringList COMPANION_SUFFIXES = {QStringLiteral("-wal"), QStringLiteral("-shm")};
// SQLite's quick check reports every problem it finds; the first few say enough.
constexpr int MAX_REPORTED_PROBLEMS = 5;
const QString QUICK_CHECK_OK = QStringLiteral("ok");

QMutex read_only_mutex;
QSet<QString> read_only_paths;

void mark_read_only(const QString& path)
{
    const QMutexLocker lock(&read_only_mutex);
    read_only_paths.insert(QFileInfo(path).absoluteFilePath());
}

QString data_folder_database_path()
{
    return get_app_data_dir() + QDir::separator() + DB_NAME;
}

QStringList quick_check(const SqliteConnection& connection)
{
    Statement check = connection.prepare(QByteArrayLiteral("PRAGMA quick_check"));
    QStringList problems;
    while (check.step())
        problems.append(check.column_text(0));
    return problems;
}

bool any_exists(const QString& path)
{
    if (QFileInfo::exists(path))
        return true;
    for (const QString& suffix : COMPANION_SUFFIXES) {
        if (QFileInfo::exists(path + suffix))
            return true;
    }
    return false;
}

// library-damaged-<date>.db beside the library, numbered when taken, together with its
// companions.
QString free_aside_path(const QString& path)
{
    const QFileInfo info(path);
    const QString stem = info.dir().filePath(info.completeBaseName() + QStringLiteral("-damaged-") +
                                             QDate::currentDate().toString(Qt::ISODate));
    const QString extension = QLatin1Char('.') + info.suffix();
    QString candidate = stem + extension;
    for (int number = 2; any_exists(candidate); ++number)
        candidate = stem + QLatin1Char('-') + QString::number(number) + extension;
    return QDir::toNativeSeparators(candidate);
}

// A read-only connection to a write-ahead-log library makes its -wal and -shm files when they
// are missing. Looking at a library must leave its folder as it was: companions the look made
// are removed again once its connections have closed, as long as the log holds nothing.
class CompanionsLeftAsFound {
public:
    explicit CompanionsLeftAsFound(const QString& path)
        : _path(path)
    {
        for (const QString& suffix : COMPANION_SUFFIXES)
            _existed.append(QFileInfo::exists(path + suffix));
    }
    ~CompanionsLeftAsFound()
    {
        const QFileInfo log(_path + COMPANION_SUFFIXES.first());
        if (_existed.first() || (log.exists() && log.size() > 0))
            return;
        for (qsizetype i = 0; i < COMPANION_SUFFIXES.size(); ++i) {
            if (!_existed[i])
                QFile::remove(_path + COMPANION_SUFFIXES[i]);
        }
    }
    CompanionsLeftAsFound(const CompanionsLeftAsFound&) = delete;
    CompanionsLeftAsFound& operator=(const CompanionsLeftAsFound&) = delete;

private:
    QString _path;
    QList<bool> _existed;
};

struct Move {
    QString from;
    QString to;
};

} // namespace

namespace internal {

int schema_version(const SqliteConnection& connection)
{
    Statement version = connection.prepare(QByteArrayLiteral("PRAGMA user_version"));
    return int(version.scalar().value_or(QVariant(0)).toLongLong());
}

bool is_read_only_path(const QString& path)
{
    const QMutexLocker lock(&read_only_mutex);
    return !read_only_paths.isEmpty() &&
           read_only_paths.contains(QFileInfo(path).absoluteFilePath());
}

bool written_by_newer_release(const QString& path)
{
    if (is_read_only_path(path))
        return true;
    if (!QFileInfo::exists(path))
        return false;
    const SqliteConnection connection(path, BUSY_TIMEOUT_MS, SqliteConnection::Access::ReadOnly);
    if (schema_version(connection) <= SCHEMA_VERSION)
        return false;
    mark_read_only(path);
    return true;
}

} // namespace internal

bool is_read_only()
{
    return internal::is_read_only_path(data_folder_database_path());
}

LibraryCheck check_library()
{
    LibraryCheck check;
    check.path = get_database_path();
    if (!QFileInfo::exists(check.path))
        return check;
    // The check runs at start-up before anything else opens the library, so that nothing can be
    // using companions it made when it removes them.
    const CompanionsLeftAsFound companions(check.path);
    try {
        if (internal::written_by_newer_release(check.path)) {
            check.state = LibraryState::Newer;
            return check;
        }
        QStringList problems;
        {
            const SqliteConnection connection(check.path, BUSY_TIMEOUT_MS,
                                              SqliteConnection::Access::ReadOnly);
            problems = quick_check(connection);
        }
        if (problems != QStringList{QUICK_CHECK_OK}) {
            check.state = LibraryState::Damaged;
            check.message = problems.mid(0, MAX_REPORTED_PROBLEMS).join(QLatin1Char('\n'));
        }
    } catch (const StoreError& error) {
        check.state = LibraryState::Damaged;
        check.message = QString::fromUtf8(error.what());
    }
    return check;
}

QString set_aside_library()
{
    const QString path = data_folder_database_path();
    const QString aside = free_aside_path(path);
    // The log's companions go first: a log left beside a new library would be read into it.
    QList<Move> moves;
    for (const QString& suffix : COMPANION_SUFFIXES) {
        if (QFileInfo::exists(path + suffix))
            moves.append({path + suffix, aside + suffix});
    }
    moves.append({path, aside});
    for (qsizetype done = 0; done < moves.size(); ++done) {
        QFile file(moves[done].from);
        if (file.rename(moves[done].to))
            continue;
        const QString failure = file.errorString();
        for (qsizetype undo = done - 1; undo >= 0; --undo)
            QFile::rename(moves[undo].to, moves[undo].from);
        throw StoreError(QStringLiteral("Could not rename %1 to %2: %3")
                             .arg(moves[done].from, moves[done].to, failure)
                             .toStdString());
    }
    return aside;
}

} // namespace database
