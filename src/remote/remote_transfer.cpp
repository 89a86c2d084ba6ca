#include "remote/remote_transfer.h"

#include "library/store/database.h"
#include "remote/growing_file_reader.h"
#include "remote/remote_log.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <utility>

namespace {

constexpr QFile::Permissions OWNER_ONLY_FOLDER =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions OWNER_ONLY_FILE = QFile::ReadOwner | QFile::WriteOwner;
constexpr qsizetype MAX_EXTENSION_LENGTH = 8;
// Names are random, so a second attempt only matters for an astronomically unlucky collision.
constexpr int CREATE_ATTEMPTS = 3;

QString temp_folder_path()
{
    return QDir(database::get_app_data_dir()).filePath(remote_transfer::TEMP_FOLDER_NAME);
}

bool is_ascii_letter_or_digit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The peer's extension with its dot, when it is a plain one; anything else could carry
// separators or odd characters into the name, so it becomes the fallback.
QString extension_of(const QString& peer_filename)
{
    const qsizetype slash = std::max(peer_filename.lastIndexOf(QLatin1Char('/')),
                                     peer_filename.lastIndexOf(QLatin1Char('\\')));
    const QString name = peer_filename.mid(slash + 1);
    // Leading dots make a hidden name, not an extension.
    qsizetype first_other = 0;
    while (first_other < name.size() && name[first_other] == QLatin1Char('.'))
        ++first_other;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first_other)
        return remote_transfer::FALLBACK_EXTENSION;
    const QString extension = name.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > MAX_EXTENSION_LENGTH ||
        !std::all_of(extension.begin(), extension.end(), is_ascii_letter_or_digit))
        return remote_transfer::FALLBACK_EXTENSION;
    return QLatin1Char('.') + extension;
}

// Creates a new owner-only file in the temporary folder and leaves `file` open on it for
// writing; gives its path.
QString open_new_temp_file(QFile& file, const QString& peer_filename)
{
    const QString folder = remote_transfer::temp_folder();
    const QString extension = extension_of(peer_filename);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const QString path = folder + QLatin1Char('/') + remote_transfer::TEMP_FILE_PREFIX +
                             QUuid::createUuid().toString(QUuid::Id128) + extension;
        file.setFileName(path);
        // Exclusive creation: an existing file is never reused or truncated.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, OWNER_ONLY_FILE))
            return path;
        if (!QFileInfo::exists(path))
            break;
    }
    throw TransferError(QStringLiteral("Could not create a temporary file in %1: %2")
                            .arg(folder, file.errorString())
                            .toStdString());
}

} // namespace

namespace remote_transfer {

QString temp_folder()
{
    const QString folder = temp_folder_path();
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder, OWNER_ONLY_FOLDER) &&
        !QFileInfo(folder).isDir())
        throw TransferError(
            QStringLiteral("Could not create the folder %1").arg(folder).toStdString());
    // A folder that already existed may have been made with wider rights.
    QFile::setPermissions(folder, OWNER_ONLY_FOLDER);
    return folder;
}

void remove_stale_temp_files()
{
    QFileInfoList entries;
    try {
        entries = QDir(temp_folder_path())
                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
    } catch (const std::runtime_error& error) {
        qCWarning(lcRemote) << "could not look for stale transfers:" << error.what();
        return;
    }
    for (const QFileInfo& entry : std::as_const(entries)) {
        const bool removed = entry.isDir() && !entry.isSymLink()
                                 ? QDir(entry.filePath()).removeRecursively()
                                 : QFile::remove(entry.filePath());
        if (!removed)
            qCWarning(lcRemote) << "could not remove the stale transfer file" << entry.filePath();
    }
}

} // namespace remote_transfer

TransferState::TransferState(const IncomingFile& file)
    : _track_id(file.track_id)
    , _expected_size(file.expected_size)
    , _temp_path(open_new_temp_file(_file, file.filename))
    , _write_position(_clamped(file.offset))
{
    if (_write_position > 0 && !_file.seek(_write_position))
        throw TransferError(QStringLiteral("Could not write %1: %2")
                                .arg(_temp_path, _file.errorString())
                                .toStdString());
    _ranges->begin_stream(_write_position);
}

bool TransferState::write_chunk(const QByteArray& bytes)
{
    if (!_file.isOpen())
        return false;
    if (_file.write(bytes) != bytes.size() || !_file.flush())
        throw TransferError(QStringLiteral("Could not write %1: %2")
                                .arg(_temp_path, _file.errorString())
                                .toStdString());
    // Marked only once flushed, so a reader never reads a byte that is not on disk yet.
    _ranges->add(_write_position, _write_position + bytes.size());
    _write_position += bytes.size();
    _ranges->advance_stream(_write_position);
    _received_size += bytes.size();
    if (_buffer_ready_emitted || _received_size < _prebuffer_threshold())
        return false;
    _buffer_ready_emitted = true;
    return true;
}

void TransferState::resume_at(qint64 offset)
{
    if (is_abandoned())
        return;
    // Read-write, so that reopening never truncates what has arrived.
    if (!_file.isOpen() && !_file.open(QIODevice::ReadWrite))
        throw TransferError(QStringLiteral("Could not reopen %1: %2")
                                .arg(_temp_path, _file.errorString())
                                .toStdString());
    _write_position = _clamped(offset);
    if (!_file.seek(_write_position))
        throw TransferError(QStringLiteral("Could not write %1: %2")
                                .arg(_temp_path, _file.errorString())
                                .toStdString());
    _ranges->begin_stream(_write_position);
}

bool TransferState::finish()
{
    _ranges->end_stream();
    _file.close();
    // The sender has sent all it has once nothing is missing before the stream's end.
    if (_ranges->covers(0, _write_position))
        _done->set();
    return !std::exchange(_buffer_ready_emitted, true);
}

void TransferState::abandon()
{
    _error->set();
    _ranges->end_stream();
    _file.close();
}

void TransferState::close_and_discard()
{
    if (_fetch)
        _fetch->disconnect();
    abandon();
    QFile::remove(_temp_path);
}

ByteReaderPtr TransferState::open_reader() const
{
    return std::make_shared<GrowingFileReader>(_temp_path, _expected_size, _done, _error, _ranges,
                                               _fetch);
}

qint64 TransferState::_clamped(qint64 offset) const
{
    const qint64 start = std::max<qint64>(0, offset);
    return _expected_size > 0 ? std::min(start, _expected_size) : start;
}

qint64 TransferState::_prebuffer_threshold() const
{
    // A peer that did not give the size gets the full prebuffer.
    if (_expected_size <= 0)
        return remote_transfer::PREBUFFER_BYTES;
    return std::min(remote_transfer::PREBUFFER_BYTES, _expected_size);
}
