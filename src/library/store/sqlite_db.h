// A thin RAII layer over the sqlite3 C API for the library store: a connection that owns its
// sqlite3 handle, statements that own their sqlite3_stmt, a transaction guard that rolls back
// unless committed, and StoreError carrying SQLite's own message. Values come back exactly as
// SQLite stores them: qint64, double, QString, QByteArray or a null QVariant.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by SQLite (or by the store around it); what() is SQLite's message.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The storage class of a value, as SQLite reports it.
enum class ColumnType { Integer, Float, Text, Blob, Null };

class StatementCache;

class Statement {
public:
    Statement(sqlite3* db, const QByteArray& sql);
    // A statement of a connection's cache: it goes back there, reset and unbound, when it is
    // destroyed, so that the next prepare of the same text skips SQLite's compiler.
    Statement(sqlite3* db, const QByteArray& sql, std::shared_ptr<StatementCache> cache);
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;
    ~Statement();

    // Binds `value` to the 1-based parameter `index`: integers and booleans as INTEGER, floating
    // point as REAL, QByteArray as BLOB, null as NULL, anything else as its text.
    Statement& bind(int index, const QVariant& value);
    Statement& bind_int64(int index, qint64 value);
    Statement& bind_text(int index, const QString& value);
    Statement& bind_all(const QVariantList& values);

    // Runs to the next row; false once the statement is done.
    bool step();
    // Runs to completion, ignoring any rows.
    void run();
    // Makes the statement ready to run again; bindings stay unless cleared.
    void reset();

    int column_count() const;
    bool column_is_null(int column) const;
    ColumnType column_type(int column) const;
    QVariant column(int column) const;
    qint64 column_int64(int column) const;
    double column_double(int column) const;
    QString column_text(int column) const;
    // The UTF-8 bytes of a text column, valid until the next step or reset.
    QByteArrayView column_utf8(int column) const;
    std::optional<qint64> column_optional_int64(int column) const;
    std::optional<double> column_optional_double(int column) const;
    std::optional<QString> column_optional_text(int column) const;

    // The first column of the next row, or absent when there is none.
    std::optional<QVariant> scalar();

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    [[noreturn]] void _fail() const;

    sqlite3* _db = nullptr;
    std::shared_ptr<StatementCache> _cache;
    QByteArray _sql;
    std::unique_ptr<sqlite3_stmt, Finalizer> _stmt;
    // The UTF-8 text bound to each parameter, kept here (and reused for the next binding of
    // the same parameter) so that SQLite need not copy it.
    std::vector<QByteArray> _text_buffers;
};

class SqliteConnection {
public:
    enum class Access {
        ReadWrite, // creating the file when missing
        // Never writes the file: statements that would change it fail. In write-ahead log mode
        // SQLite still needs the -shm and -wal files beside it; when they cannot be made, a file
        // without a log is read as immutable instead.
        ReadOnly,
    };

    // Opens (creating when missing) the database at `path`; a statement that finds the file
    // locked waits up to `busy_timeout_ms` before it fails, looking again every millisecond so
    // that it gets in at the first pause of a long writer. Commits are not synced in write-ahead
    // log mode (synchronous NORMAL): a power cut may lose the last commits, never the file's
    // integrity. Commits do not copy the log into the database on their own (so that a small
    // writer never pays for a large one's pages); long writers turn that on, and the last
    // connection to close copies the rest. A connection belongs to one thread at a time, so it is
    // opened without SQLite's per-call mutex.
    SqliteConnection(const QString& path, int busy_timeout_ms, Access access = Access::ReadWrite);
    SqliteConnection(SqliteConnection&&) noexcept;
    SqliteConnection& operator=(SqliteConnection&&) noexcept;
    ~SqliteConnection();

    // Another owner of the same open connection, for the same thread: the connection closes when
    // its last owner goes.
    SqliteConnection share() const;

    sqlite3* handle() const;
    Statement prepare(const QByteArray& sql) const;
    Statement prepare(const QString& sql) const { return prepare(sql.toUtf8()); }
    // Runs one or more statements without parameters.
    void exec(const char* sql) const;
    // The same for the connection's own settings (pragmas), which a statement trace leaves out.
    void exec_setting(const char* sql) const;
    qint64 last_insert_rowid() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int changes() const;

    // How many times a connection of this process has begun to wait for another's lock. A long
    // writer that sees the number change ends its transaction early, so that the waiting one
    // gets in at once instead of waiting out the whole transaction.
    static quint64 lock_waits_begun();

private:
    struct Handle;
    SqliteConnection() = default;
    void _open(const QByteArray& name, int flags);
    std::shared_ptr<Handle> _handle;
};

// Holds one write transaction: begun immediately on construction (so the write lock is taken
// before the first change and a busy wait cannot deadlock half-way), rolled back on destruction
// unless commit() succeeded. On a connection already inside a transaction it is a savepoint of
// it instead: commit() keeps its changes as part of the enclosing transaction, and destruction
// without commit() takes back only its own changes.
class Transaction {
public:
    explicit Transaction(const SqliteConnection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    const SqliteConnection& _connection;
    bool _nested = false;
    bool _done = false;
};

// While an instance lives, every statement that starts running on a connection opened in this
// process is recorded with its SQL text, as prepared and with its bound values filled in. Used
// to observe which queries an operation runs.
class StatementTrace {
public:
    StatementTrace();
    ~StatementTrace();
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    QStringList statements() const;
    QStringList expanded_statements() const;

    // The trace in force, if any; connections attach to it when they open.
    static StatementTrace* active();
    void record(sqlite3_stmt* statement);

private:
    mutable QMutex _mutex;
    QStringList _statements;
    QStringList _expanded;
};
