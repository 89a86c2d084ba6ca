// What the server keeps across restarts, in SQLite: the pairs of devices it has joined, the public
// key each device UUID is bound to, and the "unpaired" notices still owed to devices that were
// offline when their peer removed them. Only a SHA-256 hash of each shared token is stored: the
// server needs to recognise the token, never to show it, so a copy of the database does not let
// anyone relay in a pair's name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class SqliteConnection;

enum class PairCheck { Match, WrongToken, NotPaired };

class PairStore {
public:
    // The schema this code writes; older files are brought up to it on opening.
    static constexpr int SCHEMA_VERSION = 1;

    // Opens (creating when missing) the database at `path`.
    explicit PairStore(const QString& path);
    ~PairStore();
    PairStore(const PairStore&) = delete;
    PairStore& operator=(const PairStore&) = delete;

    // Records that the two devices are a pair with this token; a pair made again gets the new
    // token, and the old one stops working. Any "unpaired" notice between the two is dropped.
    void save(const QString& device_a, const QString& device_b, const QString& token);
    PairCheck check(const QString& device_a, const QString& device_b, const QString& token) const;
    // Deletes the pair; false when there was none.
    bool remove(const QString& device_a, const QString& device_b);
    // The devices paired with `device`.
    QStringList peers_of(const QString& device) const;
    bool has_pair(const QString& device) const;

    // The public key `device` is bound to, or none before its first proven registration.
    std::optional<QByteArray> bound_key(const QString& device) const;
    // Binds `device` to `public_key` unless it is bound already; the key it is bound to after.
    QByteArray bind_key(const QString& device, const QByteArray& public_key);

    // Remembers that `device` is to be told that `peer` removed it.
    void add_unpaired_notice(const QString& device, const QString& peer);
    // The peers that removed `device` while it was away, forgotten as they are returned.
    QStringList take_unpaired_notices(const QString& device);

private:
    void _migrate();

    std::unique_ptr<SqliteConnection> _db;
};

namespace pair_store {

// The lower-case hex SHA-256 of the token's UTF-8 bytes.
QString token_hash(const QString& token);

} // namespace pair_store
