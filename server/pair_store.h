// The pairs of devices the server has joined, kept in SQLite so that a restart keeps them. Only
// a SHA-256 hash of each shared token is stored: the server needs to recognise the token, never
// to show it, so a copy of the database does not let anyone relay in a pair's name.
#pragma once

#include <QString>
#include <memory>

class SqliteConnection;

enum class PairCheck { Match, WrongToken, NotPaired };

class PairStore {
public:
    // Opens (creating when missing) the database at `path`.
    explicit PairStore(const QString& path);
    ~PairStore();
    PairStore(const PairStore&) = delete;
    PairStore& operator=(const PairStore&) = delete;

    // Records that the two devices are a pair with this token; a pair made again gets the new
    // token, and the old one stops working.
    void save(const QString& device_a, const QString& device_b, const QString& token);
    PairCheck check(const QString& device_a, const QString& device_b, const QString& token) const;

private:
    std::unique_ptr<SqliteConnection> _db;
};

namespace pair_store {

// The lower-case hex SHA-256 of the token's UTF-8 bytes.
QString token_hash(const QString& token);

} // namespace pair_store
