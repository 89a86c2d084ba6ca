// Paired devices: the peers this installation trusts, each with its shared token protected at
// rest (DPAPI for the current user on Windows; elsewhere a Fernet token under the key in
// .token_key, mode 0600), and the process's pairing audit logger.
#include "library/store/database.h"
#include "library/store/database_internal.h"
#include "library/store/fernet.h"
#include "library/store/pairing_audit_logger.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#ifdef Q_OS_WIN
// windows.h comes first (dpapi.h needs it); NOMINMAX keeps it from defining min and max.
// clang-format off
#define NOMINMAX
#include <windows.h>
#include <dpapi.h>
// clang-format on
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace database {

namespace {

constexpr char AUDIT_LOG_NAME[] = "pairing.log";

// read_paired_device reads these columns by position, 0 for id up to 9 for may_change_library, so
// a column added or moved here must be changed there as well. The text stops before any WHERE or
// ORDER BY, which the callers append with a leading space.
constexpr char PAIRED_DEVICE_COLUMNS[] =
    "SELECT id, peer_device_uuid, peer_device_name, shared_token, paired_at, last_seen_lan_at,"
    " last_connected_at, is_listener_only, peer_public_key, may_change_library"
    " FROM paired_devices";

// Decodes UTF-8 strictly: absent when the bytes are not valid UTF-8.
std::optional<QString> strict_utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the input count as an error, instead of
    // being kept for a following call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that does its work when converted to a QString. The type must
    // therefore be spelled out here: with auto, hasError() would be asked before anything was
    // decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Copies the row the statement stands on. The token leaves here still in its protected form;
// read_paired_devices turns it into plain text afterwards.
PairedDevice read_paired_device(const Statement& row)
{
    PairedDevice device;
    device.id = row.column_int64(0);
    device.peer_device_uuid = row.column_text(1);
    device.peer_device_name = row.column_optional_text(2);
    device.shared_token = row.column_text(3);
    device.paired_at = row.column_optional_double(4);
    device.last_seen_lan_at = row.column_optional_double(5);
    device.last_connected_at = row.column_optional_double(6);
    device.is_listener_only = row.column_int64(7);
    device.peer_public_key = row.column_optional_text(8);
    device.may_change_library = row.column_int64(9);
    return device;
}

// Works in two passes: the inner block reads every row and lets go of the statement and
// connection, and only then are the tokens unprotected. DPAPI or the key file is thus never waited
// for while a read is open on the database.
QList<PairedDevice> read_paired_devices(const QByteArray& sql, const QVariantList& values)
{
    QList<PairedDevice> devices;
    {
        const SqliteConnection connection = get_connection();
        Statement select = connection.prepare(sql);
        select.bind_all(values);
        while (select.step())
            devices.append(read_paired_device(select));
    }
    for (PairedDevice& device : devices)
        device.shared_token = internal::unprotect_token(device.shared_token);
    return devices;
}

#ifdef Q_OS_WIN

// DPAPI allocates its output with LocalAlloc, so the buffer has to go back through LocalFree, not
// delete.
struct LocalFreeDeleter {
    void operator()(BYTE* data) const { LocalFree(data); }
};

#else

constexpr char TOKEN_KEY_FILE[] = ".token_key";
constexpr mode_t TOKEN_KEY_MODE = 0600;

// Serialises the creation of the key file within the process, so two threads cannot each make
// a key at the same moment.
QMutex token_key_mutex;

QByteArray read_token_key(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(
            QStringLiteral("Could not read %1: %2").arg(path, file.errorString()).toStdString());
    return file.readAll();
}

// Creates the key file with mode 0600 from the start (never widened and then narrowed); false
// when another process created it first.
bool create_token_key(const QString& path, const QByteArray& key)
{
    const QByteArray native_path = QFile::encodeName(path);
    // O_EXCL makes the check and the creation one step: of two processes that arrive together, one
    // gets the file and the other gets EEXIST. O_CLOEXEC keeps the descriptor from leaking into a
    // program started meanwhile.
    const int fd =
        ::open(native_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, TOKEN_KEY_MODE);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw StoreError(QStringLiteral("Could not create %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                             .toStdString());
    }
    // write() may take fewer bytes than asked. If it takes 20 of a 44-byte key, the next round
    // offers the remaining 24 from offset 20. An interrupted call is repeated, and any other
    // failure leaves the loop with the count short.
    qsizetype written = 0;
    while (written < key.size()) {
        const ssize_t result = ::write(fd, key.constData() + written, size_t(key.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        written += result;
    }
    // fsync runs only once all bytes are written, and it has to succeed too, since a key lost in a
    // power cut would make the tokens encrypted with it unreadable.
    const bool complete = written == key.size() && ::fsync(fd) == 0;
    // close() and unlink() may overwrite errno, so the cause is saved before them for the message.
    const int saved_errno = errno;
    ::close(fd);
    // A partial file must not stay behind, because load_token_key takes any existing file as the
    // key.
    if (!complete) {
        ::unlink(native_path.constData());
        throw StoreError(QStringLiteral("Could not write %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(saved_errno)))
                             .toStdString());
    }
    return true;
}

// The token key, read anew on every call; created when the file is missing.
QByteArray load_token_key()
{
    const QString path = get_app_data_dir() + QDir::separator() + QLatin1String(TOKEN_KEY_FILE);
    // Held from the existence check to the end of the creation, so a second thread waits here and
    // then finds the finished file.
    QMutexLocker lock(&token_key_mutex);
    if (QFile::exists(path))
        return read_token_key(path);
    const QByteArray key = fernet::generate_key();
    // Another process made the file after the check above. The key generated here is dropped and
    // the one on disk is used, so both processes encrypt under the same key.
    if (!create_token_key(path, key))
        return read_token_key(path);
    return key;
}

#endif

} // namespace

namespace internal {

#ifdef Q_OS_WIN

// The result is Base64 of the encrypted bytes, so it can be kept in a text column. Throws
// StoreError when DPAPI refuses.
QString protect_token(const QString& token)
{
    QByteArray plain = token.toUtf8();
    DATA_BLOB input{DWORD(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
    DATA_BLOB output{};
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
        throw StoreError("CryptProtectData failed with error " + std::to_string(GetLastError()));
    // Takes ownership before the copy below, so the buffer is freed even if that copy throws.
    const std::unique_ptr<BYTE, LocalFreeDeleter> owned(output.pbData);
    const QByteArray encrypted(reinterpret_cast<const char*>(output.pbData), int(output.cbData));
    return QString::fromLatin1(encrypted.toBase64());
}

// Gives either the plain token or the very text passed in: text that is not strict Base64, that
// DPAPI cannot open for this user, or that does not decrypt to valid UTF-8 comes back unchanged.
QString unprotect_token(const QString& stored)
{
    auto decoded =
        QByteArray::fromBase64Encoding(stored.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return stored;
    DATA_BLOB input{DWORD(decoded.decoded.size()), reinterpret_cast<BYTE*>(decoded.decoded.data())};
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
        return stored;
    const std::unique_ptr<BYTE, LocalFreeDeleter> owned(output.pbData);
    const QByteArray plain(reinterpret_cast<const char*>(output.pbData), int(output.cbData));
    return strict_utf8(plain).value_or(stored);
}

#else

// Encryption errors are passed on as StoreError, so callers handle the same exception type as on
// Windows.
QString protect_token(const QString& token)
{
    try {
        return QString::fromLatin1(fernet::encrypt(load_token_key(), token.toUtf8()));
    } catch (const fernet::FernetError& error) {
        throw StoreError(std::string("Could not protect the token: ") + error.what());
    }
}

// Text that does not decrypt under the current key, or not to valid UTF-8, comes back unchanged. A
// key file that cannot be read or created still throws, from load_token_key.
QString unprotect_token(const QString& stored)
{
    const std::optional<QByteArray> plain = fernet::decrypt(load_token_key(), stored.toUtf8());
    if (!plain)
        return stored;
    return strict_utf8(*plain).value_or(stored);
}

#endif

} // namespace internal

// Pairing again with a known peer updates its row instead of adding one. Name, token and public
// key are replaced; columns the update clause does not list, such as paired_at, is_listener_only
// and may_change_library, keep their values.
void add_paired_device(const QString& peer_uuid, const QString& peer_name,
                       const QString& shared_token, const std::optional<QString>& peer_public_key)
{
    // Done before the connection is fetched, so a token that cannot be protected leaves the table
    // untouched.
    const QString protected_token = internal::protect_token(shared_token);
    const QVariant key = peer_public_key ? QVariant(*peer_public_key) : QVariant();
    const SqliteConnection connection = get_connection();
    connection
        .prepare(QByteArrayLiteral(
            "INSERT INTO paired_devices (peer_device_uuid, peer_device_name, shared_token,"
            " paired_at, peer_public_key) VALUES (?, ?, ?, ?, ?)"
            " ON CONFLICT(peer_device_uuid) DO UPDATE SET"
            " peer_device_name = excluded.peer_device_name,"
            " shared_token = excluded.shared_token,"
            " peer_public_key = excluded.peer_public_key"))
        .bind_all({peer_uuid, peer_name, protected_token, internal::now_seconds(), key})
        .run();
}

// Devices with is_listener_only 0 come before those with 1, each group sorted by name. SQLite puts
// rows without a name first in their group.
QList<PairedDevice> get_paired_devices()
{
    return read_paired_devices(QByteArray(PAIRED_DEVICE_COLUMNS) +
                                   " ORDER BY is_listener_only ASC, peer_device_name ASC",
                               {});
}

// The upsert in add_paired_device needs peer_device_uuid to be unique, so at most one row can
// match.
std::optional<PairedDevice> get_paired_device(const QString& peer_uuid)
{
    const QList<PairedDevice> devices = read_paired_devices(
        QByteArray(PAIRED_DEVICE_COLUMNS) + " WHERE peer_device_uuid = ?", {peer_uuid});
    if (devices.isEmpty())
        return std::nullopt;
    return devices.first();
}

// An unknown uuid matches no row and is not reported; the other updates and the removal below
// behave the same way.
void set_device_listener_only(const QString& peer_uuid, bool listener_only)
{
    const SqliteConnection connection = get_connection();
    connection
        .prepare(QByteArrayLiteral(
            "UPDATE paired_devices SET is_listener_only = ? WHERE peer_device_uuid = ?"))
        .bind_all({listener_only ? 1 : 0, peer_uuid})
        .run();
}

void set_device_may_change_library(const QString& peer_uuid, bool may_change)
{
    const SqliteConnection connection = get_connection();
    connection
        .prepare(QByteArrayLiteral(
            "UPDATE paired_devices SET may_change_library = ? WHERE peer_device_uuid = ?"))
        .bind_all({may_change ? 1 : 0, peer_uuid})
        .run();
}

// Writes last_connected_at; last_seen_lan_at is not touched here.
void update_paired_device_last_seen(const QString& peer_uuid)
{
    const SqliteConnection connection = get_connection();
    connection
        .prepare(QByteArrayLiteral(
            "UPDATE paired_devices SET last_connected_at = ? WHERE peer_device_uuid = ?"))
        .bind_all({internal::now_seconds(), peer_uuid})
        .run();
}

void remove_paired_device(const QString& peer_uuid)
{
    const SqliteConnection connection = get_connection();
    connection.prepare(QByteArrayLiteral("DELETE FROM paired_devices WHERE peer_device_uuid = ?"))
        .bind_text(1, peer_uuid)
        .run();
}

// C++ makes the initialisation of a local static thread-safe, so first calls from two threads
// still create one logger. The path is worked out only then, so a later change of the data
// directory does not move the log.
PairingAuditLogger& get_pairing_audit_logger()
{
    // Made on the first call, which attaches the file writer; every later call gets the same one.
    static PairingAuditLogger logger(get_app_data_dir() + QDir::separator() +
                                     QLatin1String(AUDIT_LOG_NAME));
    return logger;
}

} // namespace database
