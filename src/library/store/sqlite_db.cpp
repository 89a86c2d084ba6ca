/*
 * Runs SQL for the store: a connection prepares statements, and each statement binds, steps and
 * reads columns on its own sqlite3_stmt. The database handle, the busy wait and the cache of idle
 * statements live in one Handle, which shared connections own together. Callers bind, step until
 * false, and reset before binding again; destroying a cached statement returns it for reuse.
 * Transactions ask SQLite whether one is already open to choose between BEGIN and a savepoint. Two
 * values span the connections of the process: the active trace, told of statements as they start,
 * and the count of lock waits.
 */
#include "library/store/sqlite_db.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QStringEncoder>
#include <QUrl>
#include <atomic>
#include <limits>
#include <sqlite3.h>

namespace {

// Atomic because connections on different threads read it from their trace callbacks while another
// thread may set it.
std::atomic<StatementTrace*> active_trace{nullptr};
// Set while a connection's own settings run, which are not statements of any operation.
thread_local bool tracing_paused = false;

int trace_callback(unsigned type, void* /*context*/, void* statement, void* /*sql*/)
{
    // SQLite calls this on the thread that runs the statement, so the thread-local pause silences
    // that thread's settings without hiding what other threads run.
    if (type == SQLITE_TRACE_STMT && !tracing_paused) {
        if (StatementTrace* trace = active_trace.load())
            trace->record(static_cast<sqlite3_stmt*>(statement));
    }
    return 0;
}

QByteArray immutable_uri(const QString& path)
{
    return QUrl::fromLocalFile(path).toEncoded() + QByteArrayLiteral("?immutable=1");
}

// How often a statement that finds the database locked looks again. SQLite's own busy wait
// backs off to 100 ms sleeps, long enough to miss every short pause a long writer leaves.
constexpr int BUSY_POLL_MS = 1;

} // namespace

namespace {
// Every wait for a lock begun by a connection of this process, so that a long writer can tell
// that someone is waiting for it.
std::atomic<quint64> lock_waits{0};
} // namespace

namespace {
// The state of one connection's lock waits. SQLite holds a plain pointer to it, so it must stay at
// its address while the connection is open.
struct BusyWait {
    int limit_ms = 0;
    QElapsedTimer waiting;

    // SQLite's busy handler: 1 asks for another try, 0 makes the blocked call fail as busy.
    // `attempts` counts earlier calls for the same lock, so 0 marks a new wait, which restarts the
    // clock and is counted once however long it lasts. With a limit of 50 it retries about every
    // millisecond until 50 ms have passed; with 0 it gives up at once, yet the wait is still
    // counted.
    static int retry(void* context, int attempts)
    {
        auto* wait = static_cast<BusyWait*>(context);
        if (attempts == 0) {
            wait->waiting.start();
            // Relaxed order is enough, since the number stands alone and no other data is
            // published through it.
            lock_waits.fetch_add(1, std::memory_order_relaxed);
        }
        if (wait->waiting.elapsed() >= wait->limit_ms)
            return 0;
        sqlite3_sleep(BUSY_POLL_MS);
        return 1;
    }
};
} // namespace

// ---- Statement -------------------------------------------------------------------------------

// The compiled statements a connection keeps for their next use, by SQL text, a few of each.
// Emptied (and finalized) before the connection closes.
class StatementCache {
public:
    // When five statements of one text are alive together, the first four destroyed are kept and
    // the fifth is finalized.
    static constexpr qsizetype KEPT_PER_TEXT = 4;

    ~StatementCache() { clear(); }

    // Removes the statement from the cache, so two live Statements of the same text never share a
    // sqlite3_stmt, its position or its bindings. Null means the caller must compile one.
    sqlite3_stmt* take(const QByteArray& sql)
    {
        const auto found = _idle.find(sql);
        if (found == _idle.end() || found->isEmpty())
            return nullptr;
        return found->takeLast();
    }
    // Keeps the statement when there is room; finalizes it otherwise.
    void give_back(const QByteArray& sql, sqlite3_stmt* statement)
    {
        QList<sqlite3_stmt*>& idle = _idle[sql];
        if (_closed || idle.size() >= KEPT_PER_TEXT) {
            sqlite3_finalize(statement);
            return;
        }
        // The reset comes first because SQLite refuses to change bindings in the middle of a run.
        // It also ends the read a half-stepped statement would hold open, and clearing drops
        // pointers to text buffers that are about to be freed.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        idle.append(statement);
    }
    void clear()
    {
        for (const QList<sqlite3_stmt*>& idle : std::as_const(_idle)) {
            for (sqlite3_stmt* statement : idle)
                sqlite3_finalize(statement);
        }
        _idle.clear();
    }
    // Unlike clear(), this is final: statements still out with their owners are finalized when
    // they come back instead of being kept for a closed connection.
    void close()
    {
        clear();
        _closed = true;
    }

private:
    QHash<QByteArray, QList<sqlite3_stmt*>> _idle;
    bool _closed = false;
};

Statement::Statement(sqlite3* db, const QByteArray& sql, std::shared_ptr<StatementCache> cache)
    : _db(db)
    , _cache(std::move(cache))
    , _sql(sql)
{
    // A kept statement was reset and unbound on its return, so it behaves like a new one. SQLite
    // recompiles it by itself if the schema has changed since.
    if (sqlite3_stmt* kept = _cache->take(sql)) {
        _stmt.reset(kept);
        return;
    }
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be held for long. The null tail
    // argument means that only the first statement in the text is compiled and the rest is
    // ignored.
    const int rc = sqlite3_prepare_v3(db, sql.constData(), int(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    _stmt.reset(stmt);
    if (rc != SQLITE_OK)
        _fail();
}

Statement::~Statement()
{
    // A moved-from Statement has neither pointer and returns nothing. This body runs before the
    // members are destroyed, so the text buffers still exist while the cache unbinds them.
    if (_cache && _stmt)
        _cache->give_back(_sql, _stmt.release());
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

Statement::Statement(sqlite3* db, const QByteArray& sql)
    : _db(db)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr);
    _stmt.reset(stmt);
    if (rc != SQLITE_OK)
        _fail();
}

void Statement::_fail() const
{
    throw StoreError(sqlite3_errmsg(_db));
}

Statement& Statement::bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = _stmt.get();
    // Tested before the type, so a null variant binds NULL whatever type it was declared with.
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            // SQLite integers are signed 64-bit. 9223372036854775807 still binds as INTEGER; one
            // more binds as REAL, which keeps the size but not every digit.
            const qulonglong unsigned_value = value.toULongLong();
            rc = unsigned_value <= qulonglong(std::numeric_limits<qint64>::max())
                     ? sqlite3_bind_int64(stmt, index, qint64(unsigned_value))
                     : sqlite3_bind_double(stmt, index, double(unsigned_value));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `bytes` ends with
            // this case.
            rc = sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default:
            return bind_text(index, value.toString());
        }
    }
    if (rc != SQLITE_OK)
        _fail();
    return *this;
}

Statement& Statement::bind_int64(int index, qint64 value)
{
    if (sqlite3_bind_int64(_stmt.get(), index, value) != SQLITE_OK)
        _fail();
    return *this;
}

Statement& Statement::bind_text(int index, const QString& value)
{
    // Checked before SQLite could do so, because the index also picks the buffer: 0 would wrap
    // round to a huge position and a large one would grow the list for nothing.
    if (index < 1 || index > sqlite3_bind_parameter_count(_stmt.get()))
        throw StoreError(sqlite3_errstr(SQLITE_RANGE));
    // Growing the list moves the QByteArray objects but not the bytes they point to, so text bound
    // earlier to other parameters stays valid.
    if (_text_buffers.size() < size_t(index))
        _text_buffers.resize(size_t(index));
    QByteArray& buffer = _text_buffers[size_t(index - 1)];
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // Room for the worst case; the real length comes from the returned end. "é" is one UTF-16 unit
    // and two UTF-8 bytes, so 2 is bound however large the buffer is. A null QString binds as
    // empty text, not as NULL.
    buffer.resize(encoder.requiredSpace(value.size()));
    const char* end = encoder.appendToBuffer(buffer.data(), value);
    const qsizetype length = end - buffer.constData();
    // SQLITE_STATIC: the buffer stays untouched until this parameter is bound again.
    if (sqlite3_bind_text64(_stmt.get(), index, buffer.constData(), sqlite3_uint64(length),
                            SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        _fail();
    return *this;
}

Statement& Statement::bind_all(const QVariantList& values)
{
    // The first value goes to parameter 1. Surplus values throw; parameters beyond the list keep
    // what they had, which is NULL on a new statement.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values[i]);
    return *this;
}

// Anything but a row or the end throws, a lock that outlasted the busy wait included.
bool Statement::step()
{
    const int rc = sqlite3_step(_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    _fail();
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // The result is ignored because it only repeats the error of the last step, which step() has
    // already thrown.
    sqlite3_reset(_stmt.get());
}

int Statement::column_count() const
{
    return sqlite3_column_count(_stmt.get());
}

bool Statement::column_is_null(int column) const
{
    return sqlite3_column_type(_stmt.get(), column) == SQLITE_NULL;
}

ColumnType Statement::column_type(int column) const
{
    switch (sqlite3_column_type(_stmt.get(), column)) {
    case SQLITE_INTEGER:
        return ColumnType::Integer;
    case SQLITE_FLOAT:
        return ColumnType::Float;
    case SQLITE_TEXT:
        return ColumnType::Text;
    case SQLITE_BLOB:
        return ColumnType::Blob;
    default:
        return ColumnType::Null;
    }
}

QVariant Statement::column(int column) const
{
    sqlite3_stmt* stmt = _stmt.get();
    // The type is read before any value, since fetching a value in another form may convert it and
    // leave the type undefined.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
        return QVariant(column_text(column));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, column);
        // Copies the bytes, because SQLite's pointer is good only until the next step or reset.
        return QVariant(
            QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt, column)));
    }
    default:
        return QVariant();
    }
}

qint64 Statement::column_int64(int column) const
{
    return sqlite3_column_int64(_stmt.get(), column);
}

double Statement::column_double(int column) const
{
    return sqlite3_column_double(_stmt.get(), column);
}

QString Statement::column_text(int column) const
{
    return QString::fromUtf8(column_utf8(column));
}

QByteArrayView Statement::column_utf8(int column) const
{
    sqlite3_stmt* stmt = _stmt.get();
    // The text is fetched before its length: the fetch may convert the value, and only afterwards
    // does the byte count match the UTF-8 form. A NULL column gives a null pointer and length 0,
    // hence an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return QByteArrayView(text, sqlite3_column_bytes(stmt, column));
}

std::optional<qint64> Statement::column_optional_int64(int column) const
{
    // The null test is needed because SQLite reads NULL as 0, which could not be told from a
    // stored 0.
    if (column_is_null(column))
        return std::nullopt;
    return column_int64(column);
}

std::optional<double> Statement::column_optional_double(int column) const
{
    if (column_is_null(column))
        return std::nullopt;
    return column_double(column);
}

std::optional<QString> Statement::column_optional_text(int column) const
{
    if (column_is_null(column))
        return std::nullopt;
    return column_text(column);
}

// Absent means no row; a row holding NULL gives a present but null QVariant. The statement is not
// reset, so another call moves on to the next row.
std::optional<QVariant> Statement::scalar()
{
    if (!step())
        return std::nullopt;
    return column(0);
}

// ---- SqliteConnection ------------------------------------------------------------------------

// The open connection and the busy wait its handler points at, closed with the last owner.
struct SqliteConnection::Handle {
    BusyWait busy_wait;
    sqlite3* db = nullptr;
    std::shared_ptr<StatementCache> statements = std::make_shared<StatementCache>();

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        // The idle statements go first. sqlite3_close_v2 accepts statements that are still alive
        // and puts off the real close until the last of them is finalized.
        statements->close();
        sqlite3_close_v2(db);
    }
};

SqliteConnection::SqliteConnection(const QString& path, int busy_timeout_ms, Access access)
    : _handle(std::make_shared<Handle>())
{
    _handle->busy_wait.limit_ms = busy_timeout_ms;
    if (access == Access::ReadWrite) {
        _open(path.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        return;
    }
    // A read-only connection opens lazily: the first read tells whether the log's companion
    // files could be made. Without a log file nothing can be missed by reading the file as it
    // stands.
    try {
        _open(path.toUtf8(), SQLITE_OPEN_READONLY);
        exec("SELECT 1 FROM sqlite_master LIMIT 1");
    } catch (const StoreError&) {
        // Without the companions SQLite reports the file as read-only (or not openable).
        const int code = _handle->db ? sqlite3_errcode(_handle->db) : SQLITE_CANTOPEN;
        // Reading as immutable ignores the log, so the error stands when a -wal file exists: its
        // committed changes would silently be missing.
        if ((code != SQLITE_READONLY && code != SQLITE_CANTOPEN) ||
            QFileInfo::exists(path + QStringLiteral("-wal")))
            throw;
        _open(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
}

void SqliteConnection::_open(const QByteArray& name, int flags)
{
    // May run twice for one connection, so statements compiled for the previous handle are dropped
    // before it closes. The cache is only cleared, not closed, as the new handle goes on using it.
    _handle->statements->clear();
    sqlite3_close_v2(_handle->db);
    _handle->db = nullptr;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Stored before the check because SQLite may hand out a handle even when opening fails: its
    // message is read from it, and Handle then closes it.
    _handle->db = db;
    if (rc != SQLITE_OK) {
        throw StoreError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    // Plain result codes let the read-only fallback compare with SQLITE_READONLY itself and not
    // with its extended variants.
    sqlite3_extended_result_codes(db, 0);
    // The pointer stays good when the connection object is moved or shared, because the Handle
    // itself does not move.
    sqlite3_busy_handler(db, &BusyWait::retry, &_handle->busy_wait);
    exec_setting("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
    // Attached for the connection's life, since a connection may be kept past the trace that
    // was active when it opened; statements are recorded only while a trace is active.
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_callback, nullptr);
}

void SqliteConnection::exec_setting(const char* sql) const
{
    // The earlier value is put back, not false, so a call made while tracing is already paused
    // leaves it paused; the catch does the same when the setting fails.
    const bool paused = tracing_paused;
    tracing_paused = true;
    try {
        exec(sql);
    } catch (...) {
        tracing_paused = paused;
        throw;
    }
    tracing_paused = paused;
}

// Only the difference between two readings tells something: a higher second one means that a wait
// began in between.
quint64 SqliteConnection::lock_waits_begun()
{
    return lock_waits.load(std::memory_order_relaxed);
}

SqliteConnection::SqliteConnection(SqliteConnection&&) noexcept = default;
SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept = default;
SqliteConnection::~SqliteConnection() = default;

// Everything in the Handle is common to the owners, including the statement cache and any open
// transaction.
SqliteConnection SqliteConnection::share() const
{
    SqliteConnection shared;
    shared._handle = _handle;
    return shared;
}

sqlite3* SqliteConnection::handle() const
{
    return _handle ? _handle->db : nullptr;
}

Statement SqliteConnection::prepare(const QByteArray& sql) const
{
    return Statement(handle(), sql, _handle->statements);
}

// Runs the statements in order and stops at the first failure; those before it keep their effect
// unless a transaction encloses them.
void SqliteConnection::exec(const char* sql) const
{
    char* error = nullptr;
    if (sqlite3_exec(handle(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free, since `error` belongs to SQLite's allocator.
        const std::string message = error ? error : sqlite3_errmsg(handle());
        sqlite3_free(error);
        throw StoreError(message);
    }
}

qint64 SqliteConnection::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(handle());
}

int SqliteConnection::changes() const
{
    return sqlite3_changes(handle());
}

// ---- Transaction -----------------------------------------------------------------------------

namespace {
// One name serves every nested level: ROLLBACK TO and RELEASE act on the innermost savepoint of
// that name.
const QByteArray SAVEPOINT = QByteArrayLiteral("SAVEPOINT nested_change");
const QByteArray ROLLBACK_TO_SAVEPOINT = QByteArrayLiteral("ROLLBACK TO nested_change");
const QByteArray RELEASE_SAVEPOINT = QByteArrayLiteral("RELEASE nested_change");
} // namespace

// Autocommit is off exactly while a transaction is open, which makes this one a savepoint. The
// connection is kept by reference, so it must outlive the guard, and nested guards must end
// innermost first because their savepoints share a name.
Transaction::Transaction(const SqliteConnection& connection)
    : _connection(connection)
    , _nested(sqlite3_get_autocommit(connection.handle()) == 0)
{
    if (_nested)
        _connection.prepare(SAVEPOINT).run();
    else
        _connection.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // Autocommit back on means that SQLite has already ended the transaction, as it may after a
    // serious error such as a full disk, so nothing is left to roll back.
    if (_done || sqlite3_get_autocommit(_connection.handle()) != 0)
        return;
    if (!_nested) {
        // Called directly, with the result ignored, because exec() would throw out of a
        // destructor.
        sqlite3_exec(_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    try {
        // ROLLBACK TO undoes the changes but leaves the savepoint in place. Without the RELEASE,
        // the enclosing guard's next command would find this savepoint instead of its own.
        _connection.prepare(ROLLBACK_TO_SAVEPOINT).run();
        _connection.prepare(RELEASE_SAVEPOINT).run();
    } catch (const StoreError&) {
        // The enclosing transaction is rolled back by its own owner.
    }
}

void Transaction::commit()
{
    if (_nested)
        _connection.prepare(RELEASE_SAVEPOINT).run();
    else
        _connection.exec("COMMIT");
    // Reached only on success: if the commit throws, the destructor still rolls back.
    _done = true;
}

// ---- StatementTrace --------------------------------------------------------------------------

StatementTrace::StatementTrace()
{
    active_trace.store(this);
}

StatementTrace::~StatementTrace()
{
    active_trace.store(nullptr);
}

QStringList StatementTrace::statements() const
{
    QMutexLocker lock(&_mutex);
    return _statements;
}

StatementTrace* StatementTrace::active()
{
    return active_trace.load();
}

QStringList StatementTrace::expanded_statements() const
{
    QMutexLocker lock(&_mutex);
    return _expanded;
}

void StatementTrace::record(sqlite3_stmt* statement)
{
    const QString sql = QString::fromUtf8(sqlite3_sql(statement));
    char* expanded = sqlite3_expanded_sql(statement);
    // SQLite gives null when it cannot build the expanded text; that becomes an empty entry, so
    // both lists keep the same length.
    const QString expanded_sql = QString::fromUtf8(expanded);
    sqlite3_free(expanded);
    // Locked only after the texts are made, to hold up other threads briefly. Both appends share
    // one lock, so entries at the same position describe the same statement.
    QMutexLocker lock(&_mutex);
    _statements.append(sql);
    _expanded.append(expanded_sql);
}
