/*
 * Runs each operation as a freshly prepared SQL statement on one SQLite connection, which the
 * constructor opens and migrates before any other method can use it. Code that names a pair by its
 * key sorts the two devices first, while a lookup by a single device has to search both columns.
 * Tokens are hashed on the way in and hashed again for each check, so the two sides meet only as
 * hashes. Notices and key bindings live in tables of their own, and saving a pair also clears the
 * notices between its devices.
 */
#include "pair_store.h"

#include "library/store/sqlite_db.h"

#include <QDateTime>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <utility>

namespace {

// How long a statement waits for a lock held by another connection, in milliseconds.
constexpr int BUSY_TIMEOUT_MS = 5000;

// A pair is one row whatever the order its devices are named in.
std::pair<QString, QString> ordered(const QString& a, const QString& b)
{
    // For devices "b" and "a" this gives {"a", "b"}, the same as for "a" and "b". Rows are stored
    // in this order, so a query on both columns that skipped it would miss about half the pairs.
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

} // namespace

PairStore::PairStore(const QString& path)
    : _db(std::make_unique<SqliteConnection>(path, BUSY_TIMEOUT_MS))
{
    // With a write-ahead log, another process can read the database while this one writes.
    _db->exec("PRAGMA journal_mode=WAL;");
    _migrate();
}

// Defined here because the header only declares SqliteConnection, and unique_ptr needs the
// complete type to delete it.
PairStore::~PairStore() = default;

void PairStore::_migrate()
{
    // A file of pairs alone, as servers before key binding wrote it, is version 0; every step
    // below only adds, so running it on any older file is safe.
    const qint64 version =
        _db->prepare(QByteArrayLiteral("PRAGMA user_version")).scalar().value_or(0).toLongLong();
    // A file with a higher version than this code knows is also left as it is, its number
    // included.
    if (version >= SCHEMA_VERSION)
        return;
    // The tables and the version number are committed together, so a file cannot claim the new
    // version without having the tables.
    Transaction transaction(*_db);
    // The primary key serves lookups by device_a and the index those by device_b; peers_of and
    // has_pair need both.
    _db->exec("CREATE TABLE IF NOT EXISTS pairs ("
              " device_a TEXT NOT NULL,"
              " device_b TEXT NOT NULL,"
              " token_sha256 TEXT NOT NULL,"
              " paired_at INTEGER NOT NULL,"
              " PRIMARY KEY (device_a, device_b)) WITHOUT ROWID;"
              "CREATE INDEX IF NOT EXISTS pairs_by_second ON pairs (device_b);"
              "CREATE TABLE IF NOT EXISTS device_keys ("
              " device TEXT PRIMARY KEY NOT NULL,"
              " public_key BLOB NOT NULL,"
              " bound_at INTEGER NOT NULL) WITHOUT ROWID;"
              "CREATE TABLE IF NOT EXISTS unpaired_notices ("
              " device TEXT NOT NULL,"
              " peer TEXT NOT NULL,"
              " PRIMARY KEY (device, peer)) WITHOUT ROWID;");
    _db->exec(QStringLiteral("PRAGMA user_version = %1").arg(SCHEMA_VERSION).toUtf8().constData());
    transaction.commit();
}

void PairStore::save(const QString& device_a, const QString& device_b, const QString& token)
{
    // The conflict clause below matches on the primary key, so without the sorting a pair saved
    // again in the other order would become a second row with its own token.
    const auto [first, second] = ordered(device_a, device_b);
    _db->prepare(QByteArrayLiteral(
                     "INSERT INTO pairs (device_a, device_b, token_sha256, paired_at)"
                     " VALUES (?1, ?2, ?3, ?4) ON CONFLICT (device_a, device_b) DO UPDATE SET"
                     " token_sha256 = excluded.token_sha256, paired_at = excluded.paired_at"))
        .bind_text(1, first)
        .bind_text(2, second)
        .bind_text(3, pair_store::token_hash(token))
        .bind_int64(4, QDateTime::currentSecsSinceEpoch())
        .run();
    // A notice has a direction, unlike a pair, so both directions are named.
    _db->prepare(QByteArrayLiteral("DELETE FROM unpaired_notices WHERE (device = ?1 AND peer = ?2)"
                                   " OR (device = ?2 AND peer = ?1)"))
        .bind_text(1, first)
        .bind_text(2, second)
        .run();
}

bool PairStore::remove(const QString& device_a, const QString& device_b)
{
    const auto [first, second] = ordered(device_a, device_b);
    _db->prepare(QByteArrayLiteral("DELETE FROM pairs WHERE device_a = ?1 AND device_b = ?2"))
        .bind_text(1, first)
        .bind_text(2, second)
        .run();
    // Counts the rows of the DELETE just run, so no other statement may come in between. The
    // primary key allows at most one.
    return _db->changes() > 0;
}

QStringList PairStore::peers_of(const QString& device) const
{
    // Which column a device is in depends on how it sorts against its peer. With the pairs (a, b)
    // and (b, c), the first half finds c for device b and the second half finds a.
    Statement select =
        _db->prepare(QByteArrayLiteral("SELECT device_b FROM pairs WHERE device_a = ?1"
                                       " UNION SELECT device_a FROM pairs WHERE device_b = ?1"));
    select.bind_text(1, device);
    QStringList peers;
    while (select.step())
        peers.append(select.column_text(0));
    return peers;
}

bool PairStore::has_pair(const QString& device) const
{
    // EXISTS stops at the first row, so this stays cheap for a device with many peers.
    Statement select =
        _db->prepare(QByteArrayLiteral("SELECT EXISTS (SELECT 1 FROM pairs WHERE device_a = ?1)"
                                       " OR EXISTS (SELECT 1 FROM pairs WHERE device_b = ?1)"));
    select.bind_text(1, device);
    return select.step() && select.column_int64(0) != 0;
}

std::optional<QByteArray> PairStore::bound_key(const QString& device) const
{
    Statement select =
        _db->prepare(QByteArrayLiteral("SELECT public_key FROM device_keys WHERE device = ?1"));
    select.bind_text(1, device);
    if (!select.step())
        return std::nullopt;
    return select.column(0).toByteArray();
}

// The first key wins: with K1 bound, a call with K2 changes nothing and returns K1. The caller has
// to compare the result with the key it passed to learn whether that key is the bound one.
QByteArray PairStore::bind_key(const QString& device, const QByteArray& public_key)
{
    _db->prepare(QByteArrayLiteral("INSERT INTO device_keys (device, public_key, bound_at)"
                                   " VALUES (?1, ?2, ?3) ON CONFLICT (device) DO NOTHING"))
        .bind_text(1, device)
        .bind(2, public_key)
        .bind_int64(3, QDateTime::currentSecsSinceEpoch())
        .run();
    // Read back rather than returning the argument, since the insert may have been skipped.
    return bound_key(device).value_or(QByteArray());
}

void PairStore::add_unpaired_notice(const QString& device, const QString& peer)
{
    // The same notice added twice stays one row, so the device hears of it once.
    _db->prepare(QByteArrayLiteral("INSERT OR IGNORE INTO unpaired_notices (device, peer)"
                                   " VALUES (?1, ?2)"))
        .bind_text(1, device)
        .bind_text(2, peer)
        .run();
}

QStringList PairStore::take_unpaired_notices(const QString& device)
{
    Statement select =
        _db->prepare(QByteArrayLiteral("SELECT peer FROM unpaired_notices WHERE device = ?1"));
    select.bind_text(1, device);
    QStringList peers;
    while (select.step())
        peers.append(select.column_text(0));
    // With nothing owed, the call stays a pure read and takes no write lock.
    if (!peers.isEmpty())
        _db->prepare(QByteArrayLiteral("DELETE FROM unpaired_notices WHERE device = ?1"))
            .bind_text(1, device)
            .run();
    return peers;
}

PairCheck PairStore::check(const QString& device_a, const QString& device_b,
                           const QString& token) const
{
    const auto [first, second] = ordered(device_a, device_b);
    Statement select = _db->prepare(
        QByteArrayLiteral("SELECT token_sha256 FROM pairs WHERE device_a = ?1 AND device_b = ?2"));
    select.bind_text(1, first).bind_text(2, second);
    // A missing row is reported apart from a wrong token, so callers can tell a removed pair from
    // a bad credential.
    if (!select.step())
        return PairCheck::NotPaired;
    const QByteArray stored = select.column_text(0).toLatin1();
    const QByteArray given = pair_store::token_hash(token).toLatin1();
    // The sizes must match first because CRYPTO_memcmp reads given.size() bytes from both sides.
    // Its running time does not depend on where the hashes differ, as that of an ordinary
    // comparison may.
    const bool same = stored.size() == given.size() &&
                      CRYPTO_memcmp(stored.constData(), given.constData(), given.size()) == 0;
    return same ? PairCheck::Match : PairCheck::WrongToken;
}

namespace pair_store {

// Both save and check depend on this exact form; changing it would make the stored pairs answer
// WrongToken.
QString token_hash(const QString& token)
{
    const QByteArray bytes = token.toUtf8();
    // Large enough for any digest OpenSSL has; SHA-256 sets length to 32, which becomes 64 hex
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1)
        throw std::runtime_error("SHA-256 failed.");
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace pair_store
