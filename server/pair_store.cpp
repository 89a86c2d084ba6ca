/*
 * Keeps one SQLite row per pair of devices, with a hash in place of the token. Saving and checking
 * both sort the two identifiers and hash the token in the same way, so changing either step would
 * leave the rows already stored unmatched.
 */
#include "pair_store.h"

#include "library/store/sqlite_db.h"

#include <QDateTime>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <utility>

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// A pair is one row whatever the order its devices are named in.
std::pair<QString, QString> ordered(const QString& a, const QString& b)
{
    // Both ("b", "a") and ("a", "b") give ("a", "b"). The comparison is case-sensitive, so
    // identifiers that differ only in case count as different devices.
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

} // namespace

PairStore::PairStore(const QString& path)
    : _db(std::make_unique<SqliteConnection>(path, BUSY_TIMEOUT_MS))
{
    // IF NOT EXISTS leaves an existing table as it is, so a column added here would not reach
    // databases created earlier.
    _db->exec("PRAGMA journal_mode=WAL;"
              "CREATE TABLE IF NOT EXISTS pairs ("
              " device_a TEXT NOT NULL,"
              " device_b TEXT NOT NULL,"
              " token_sha256 TEXT NOT NULL,"
              " paired_at INTEGER NOT NULL,"
              " PRIMARY KEY (device_a, device_b)) WITHOUT ROWID;");
}

PairStore::~PairStore() = default;

void PairStore::save(const QString& device_a, const QString& device_b, const QString& token)
{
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
}

PairCheck PairStore::check(const QString& device_a, const QString& device_b,
                           const QString& token) const
{
    const auto [first, second] = ordered(device_a, device_b);
    Statement select = _db->prepare(
        QByteArrayLiteral("SELECT token_sha256 FROM pairs WHERE device_a = ?1 AND device_b = ?2"));
    select.bind_text(1, first).bind_text(2, second);
    if (!select.step())
        return PairCheck::NotPaired;
    const QByteArray stored = select.column_text(0).toLatin1();
    const QByteArray given = pair_store::token_hash(token).toLatin1();
    // The sizes are compared first because CRYPTO_memcmp reads the same length from both buffers
    // and would run past a shorter stored value. Its running time does not depend on where the
    // bytes differ.
    const bool same = stored.size() == given.size() &&
                      CRYPTO_memcmp(stored.constData(), given.constData(), given.size()) == 0;
    return same ? PairCheck::Match : PairCheck::WrongToken;
}

namespace pair_store {

QString token_hash(const QString& token)
{
    const QByteArray bytes = token.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1)
        throw std::runtime_error("SHA-256 failed.");
    // Only the first `length` bytes are filled, as the buffer is sized for the largest digest.
    // SHA-256 gives 32 bytes, hence 64 characters.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace pair_store
