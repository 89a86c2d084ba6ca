/*
 * Holds the edits TagLib makes to a file in memory, as an ordered list of pieces that are either
 * ranges of the original or new bytes, and puts them on disk only in commit(). Reads are assembled
 * from that list, so TagLib sees the edited content while the file is still untouched. commit()
 * overwrites the changed bytes where no original byte has moved, and otherwise either rewrites the
 * file through a staged copy or renames a finished copy over it. A DeferredSync collects the paths
 * written on its thread, so that many files can share one sync at the end.
 */
#include "library/media/taglib_edit_stream.h"

#include "library/media/file_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace taglib_support {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QByteArray to_bytes(const TagLib::ByteVector& data)
{
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

QString write_error(const QFileDevice& file)
{
    // A short write can leave the device without an error of its own, and Qt then answers "Unknown
    // error"; the user gets a more telling message instead.
    const QString message = file.errorString();
    return message.isEmpty() || message == QLatin1String("Unknown error")
               ? QStringLiteral("Could not write the whole file")
               : message;
}

// Claims the disk space for `length` bytes, so that a full disk refuses the write before any
// byte of the file changes.
void reserve_space(QFile& file, qint64 length, const QString& path)
{
#ifdef Q_OS_LINUX
    // posix_fallocate returns its error number and does not set errno. A file system that cannot
    // reserve space is no reason to refuse the write, hence the two tolerated codes. On success a
    // shorter file has already grown to `length`.
    const int error = ::posix_fallocate(file.handle(), 0, length);
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL)
        fail(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(error)), path));
#else
    Q_UNUSED(file);
    Q_UNUSED(length);
    Q_UNUSED(path);
#endif
}

// One barrier per thread: writes on other threads are not deferred by it.
thread_local DeferredSync* active_sync = nullptr;

QString system_error(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Puts the file's bytes on disk now, unless a barrier of this thread does it later.
void sync_or_defer(QFileDevice& file, const QString& path)
{
    if (DeferredSync* barrier = DeferredSync::active()) {
        barrier->note_written(path);
        return;
    }
#ifdef Q_OS_LINUX
    // The copy's data must reach the disk before the rename that follows in _write_whole();
    // otherwise a crash could leave the file's name on incomplete content.
    if (::fdatasync(file.handle()) != 0)
        fail(QStringLiteral("%1: %2").arg(system_error(errno), path));
#else
    Q_UNUSED(file);
#endif
}

// Moves the finished copy over the original in one step.
void replace_file(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                     reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(QStringLiteral("Could not replace the file: %1").arg(to));
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("%1: %2").arg(system_error(errno), to));
#endif
}

} // namespace

DeferredSync::DeferredSync()
{
    // With nested barriers the outermost stays active and collects all paths; an inner one has
    // none, so its finish() does nothing.
    if (!active_sync)
        active_sync = this;
}

DeferredSync::~DeferredSync()
{
    // A destructor must not throw, so a failed sync is swallowed here. A caller that needs to know
    // of it has to call finish() itself first.
    try {
        finish();
    } catch (const std::runtime_error&) {
    }
    if (active_sync == this)
        active_sync = nullptr;
}

DeferredSync* DeferredSync::active()
{
    return active_sync;
}

void DeferredSync::note_written(const QString& path)
{
    _paths.append(path);
}

void DeferredSync::finish()
{
    // The list is emptied up front, so the destructor finds nothing left to do after an explicit
    // finish().
    const QStringList paths = std::exchange(_paths, {});
#ifdef Q_OS_LINUX
    // One sync of each file system written to covers every file, and the renames, on it.
    QSet<dev_t> synced;
    for (const QString& path : paths) {
        // syncfs accepts any descriptor on the file system, so the folder serves for the file. A
        // hundred files spread over two file systems cost two syncs.
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fail(QStringLiteral("%1: %2").arg(system_error(errno), path));
        struct stat status {};
        const bool known = ::fstat(fd, &status) == 0 && synced.contains(status.st_dev);
        const int result = known ? 0 : ::syncfs(fd);
        // Saved at once, because close() may overwrite errno before the message is built.
        const int error = errno;
        ::close(fd);
        if (result != 0)
            fail(QStringLiteral("%1: %2").arg(system_error(error), path));
        synced.insert(status.st_dev);
    }
#else
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.flush();
    }
#endif
}

EditedFileStream::EditedFileStream(const QString& path)
    : _path(path)
    , _original(path)
{
    // The lengths of the pieces add up to `_length` at all times. A piece with `source` >= 0 is a
    // range of the original starting at that offset; -1 marks new bytes held in the piece itself.
    // An empty or unopened file starts with no pieces.
    _original_size = _original.isOpen() ? _original.length() : 0;
    _length = _original_size;
    if (_original_size > 0)
        _pieces.push_back({0, _original_size, {}});
}

// Reads in steps, because one read of the original stream is capped.
QByteArray EditedFileStream::_read_original(qint64 offset, qint64 length)
{
    _original.seek(static_cast<long>(offset));
    QByteArray bytes;
    while (bytes.size() < length) {
        const TagLib::ByteVector block =
            _original.readBlock(static_cast<unsigned long>(length - bytes.size()));
        // The original ends early, so the result may be shorter than asked; callers compare the
        // sizes.
        if (block.isEmpty())
            break;
        bytes.append(block.data(), static_cast<qsizetype>(block.size()));
    }
    return bytes;
}

TagLib::ByteVector EditedFileStream::readBlock(unsigned long length)
{
    // A position past the end makes the first value negative, which the clamp turns into a read of
    // nothing.
    const qint64 count = std::clamp<qint64>(
        _length - _position, 0,
        std::min<qint64>(static_cast<qint64>(length), PrefetchedFileStream::MAX_READ_BYTES));
    QByteArray block;
    block.reserve(count);
    qint64 piece_start = 0;
    for (const Piece& piece : _pieces) {
        const qint64 piece_end = piece_start + piece.length;
        const qint64 want_end = _position + count;
        if (piece_end > _position + block.size() && piece_start < want_end) {
            // `from` is where in this piece the next wanted byte lies. Take 100 original bytes, 20
            // new ones and more original: reading 50 at 90 takes 10 from offset 90 of the first
            // piece, all 20 of the second and 20 from the start of the third.
            const qint64 from = _position + block.size() - piece_start;
            const qint64 take = std::min(piece.length, want_end - piece_start) - from;
            if (piece.source < 0) {
                block.append(piece.bytes.constData() + from, take);
            } else {
                const QByteArray original = _read_original(piece.source + from, take);
                block.append(original);
                if (original.size() < take)
                    break; // the file shrank under us; give what there is
            }
        }
        if (piece_end >= want_end)
            break;
        piece_start = piece_end;
    }
    _position += block.size();
    return TagLib::ByteVector(block.constData(), static_cast<unsigned int>(block.size()));
}

// Gives the index of the piece that starts at `offset`, cutting a piece in two when the offset
// falls inside it, or the number of pieces at the end. Cutting an original piece of 100 bytes at
// 30 leaves a head of 30 and a rest with source 30 and length 70. An offset on a boundary cuts
// nothing, so no empty piece arises.
std::size_t EditedFileStream::_split_at(qint64 offset)
{
    qint64 piece_start = 0;
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
        if (piece_start == offset)
            return i;
        Piece& piece = _pieces[i];
        if (offset < piece_start + piece.length) {
            const qint64 head = offset - piece_start;
            Piece rest{piece.source < 0 ? -1 : piece.source + head, piece.length - head, {}};
            if (piece.source < 0) {
                rest.bytes = piece.bytes.mid(head);
                piece.bytes.truncate(head);
            }
            // The head must be shortened before the insert, which can move the vector's elements
            // and leave `piece` dangling.
            piece.length = head;
            _pieces.insert(_pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(rest));
            return i + 1;
        }
        piece_start += piece.length;
    }
    return _pieces.size();
}

// Replaces [start, start + length) of the edited content by `data`. TagLib rewrites tables such
// as `stco` four bytes at a time, and a damaged file can claim millions of entries: an overwrite
// inside new bytes is done in place and new bytes next to new bytes join one piece, so the piece
// list stays short and each edit costs the same however many came before.
void EditedFileStream::_replace(qint64 start, qint64 length, const QByteArray& data)
{
    if (start > _length) {
        // Writing past the end leaves a gap of zero bytes, as a file would.
        _replace(_length, 0, QByteArray(start - _length, '\0'));
    }
    // What lies past the end cannot be replaced: writing 10 bytes at 95 of 100 replaces 5 and
    // lengthens the content by 5.
    length = std::clamp<qint64>(length, 0, _length - start);
    if (length == data.size() && _overwrite_new_bytes(start, data))
        return;
    // The order matters: the second cut lies at or after the first, so `first` stays valid.
    // Replacing 10 bytes at 20 of 100 by 25 leaves 20 original bytes, 25 new ones and the original
    // from 30 on, 115 in all.
    const std::size_t first = _split_at(start);
    const std::size_t last = _split_at(start + length);
    _pieces.erase(_pieces.begin() + static_cast<std::ptrdiff_t>(first),
                  _pieces.begin() + static_cast<std::ptrdiff_t>(last));
    if (!data.isEmpty())
        _pieces.insert(_pieces.begin() + static_cast<std::ptrdiff_t>(first),
                       {-1, data.size(), data});
    _length += data.size() - length;
    _join_new_pieces_around(first);
}

bool EditedFileStream::_overwrite_new_bytes(qint64 start, const QByteArray& data)
{
    qint64 piece_start = 0;
    for (Piece& piece : _pieces) {
        if (start < piece_start + piece.length) {
            // Only a range wholly inside one piece of new bytes can be overwritten here; for any
            // other, false sends _replace() down the general path with nothing changed.
            if (piece.source >= 0 || start + data.size() > piece_start + piece.length)
                return false;
            std::memcpy(piece.bytes.data() + (start - piece_start), data.constData(),
                        static_cast<size_t>(data.size()));
            return true;
        }
        piece_start += piece.length;
    }
    return false;
}

// Joins the new-byte pieces on either side of `index` with it.
void EditedFileStream::_join_new_pieces_around(std::size_t index)
{
    const auto is_new = [this](std::size_t i) {
        return i < _pieces.size() && _pieces[i].source < 0;
    };
    // After a pure removal `index` is the piece behind the cut, which may now touch new bytes in
    // front of it. After an insertion it is the inserted piece, which may have new neighbours on
    // both sides.
    std::size_t at = index;
    if (at > 0 && is_new(at - 1) && is_new(at)) {
        --at;
        _append_next_piece(at);
    }
    if (is_new(at) && is_new(at + 1))
        _append_next_piece(at);
}

void EditedFileStream::_append_next_piece(std::size_t index)
{
    Piece& piece = _pieces[index];
    const Piece& next = _pieces[index + 1];
    // `next` refers into the vector, so its bytes and length are taken before the erase.
    piece.bytes.append(next.bytes);
    piece.length += next.length;
    _pieces.erase(_pieces.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

void EditedFileStream::writeBlock(const TagLib::ByteVector& data)
{
    const QByteArray bytes = to_bytes(data);
    // Overwrites as many bytes as it writes and extends the content at the end; insert() is the
    // way to push later bytes back.
    _replace(_position, bytes.size(), bytes);
    _position += bytes.size();
}

void EditedFileStream::insert(const TagLib::ByteVector& data, unsigned long start,
                              unsigned long replace)
{
    const QByteArray bytes = to_bytes(data);
    _replace(static_cast<qint64>(start), static_cast<qint64>(replace), bytes);
    _position = static_cast<qint64>(start) + bytes.size();
}

void EditedFileStream::removeBlock(unsigned long start, unsigned long length)
{
    _replace(static_cast<qint64>(start), static_cast<qint64>(length), QByteArray());
}

void EditedFileStream::truncate(long length)
{
    if (length < _length)
        _replace(length, _length - length, QByteArray());
    else if (length > _length)
        _replace(_length, 0, QByteArray(length - _length, '\0'));
}

void EditedFileStream::seek(long offset, Position position)
{
    _position = seek_target(_position, _length, offset, position);
}

bool EditedFileStream::_keeps_layout() const
{
    // Equal length is not enough: inserting 10 bytes at 20 and removing 10 at 300 keeps the size,
    // but the original bytes between now sit 10 further on, and writing only the new pieces would
    // lose that shift.
    if (_length != _original_size)
        return false;
    qint64 piece_start = 0;
    for (const Piece& piece : _pieces) {
        if (piece.source >= 0 && piece.source != piece_start)
            return false;
        piece_start += piece.length;
    }
    return true;
}

void EditedFileStream::commit()
{
    // The pieces point at offsets in the file as it was opened, so a different size stops the
    // commit before anything is written.
    if (QFileInfo(_path).size() != _original_size)
        fail(QStringLiteral("File changed while its tags were written: %1").arg(_path));
    if (_keeps_layout())
        _write_in_place();
    else if (file_identity::must_edit_in_place(_path))
        _rewrite_in_place();
    else
        _write_whole();
}

qint64 EditedFileStream::_first_changed_offset() const
{
    qint64 piece_start = 0;
    for (const Piece& piece : _pieces) {
        // New bytes have source -1 and never match, so the first new or shifted piece ends the
        // search. If only the tail was cut off, the result is the new length and
        // _rewrite_in_place() has nothing to write, only to shorten.
        if (piece.source != piece_start)
            return piece_start;
        piece_start += piece.length;
    }
    return piece_start;
}

// Hands the edited content to `write` block by block, reading the original's ranges from
// `source`.
void EditedFileStream::_copy_content(QFile& source,
                                     const std::function<void(const QByteArray&)>& write) const
{
    for (const Piece& piece : _pieces) {
        if (piece.source < 0) {
            write(piece.bytes);
            continue;
        }
        if (!source.seek(piece.source))
            fail(QStringLiteral("%1: %2").arg(source.errorString(), _path));
        for (qint64 copied = 0; copied < piece.length;) {
            // A read may give less than asked and the loop carries on; an empty one means that the
            // file no longer holds the range the piece refers to.
            const QByteArray block = source.read(std::min(COPY_BLOCK_BYTES, piece.length - copied));
            if (block.isEmpty())
                fail(QStringLiteral("File changed while its tags were written: %1").arg(_path));
            write(block);
            copied += block.size();
        }
    }
}

// Only the new pieces that differ from the bytes they cover are written.
void EditedFileStream::_write_in_place()
{
    QFile file(_path);
    qint64 piece_start = 0;
    for (const Piece& piece : _pieces) {
        const qint64 offset = piece_start;
        piece_start += piece.length;
        // With the layout kept, an offset in the edited content is the same offset in the
        // original, so the two can be compared directly. The file is opened for writing at the
        // first difference, and an edit that changes nothing never opens it so.
        if (piece.source >= 0 || _read_original(offset, piece.length) == piece.bytes)
            continue;
        if (!file.isOpen() && !file.open(QIODevice::ReadWrite))
            fail(QStringLiteral("%1: %2").arg(file.errorString(), _path));
        if (!file.seek(offset) || file.write(piece.bytes) != piece.length)
            fail(QStringLiteral("%1: %2").arg(file.errorString(), _path));
    }
    if (file.isOpen() && !file.flush())
        fail(QStringLiteral("%1: %2").arg(file.errorString(), _path));
    if (file.isOpen() && DeferredSync::active())
        DeferredSync::active()->note_written(_path);
}

// The staged copy lies in the system's temporary folder, since the file's own folder may refuse
// new files.
void EditedFileStream::_rewrite_in_place()
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadWrite))
        fail(QStringLiteral("%1: %2").arg(file.errorString(), _path));
    // The whole result is staged first, because writing over the file destroys ranges that later
    // pieces still need: with 10 bytes inserted at 20, the write at 20 covers the original bytes
    // that belong at 30.
    QTemporaryFile staged;
    if (!staged.open())
        fail(QStringLiteral("%1: %2").arg(staged.errorString(), staged.fileTemplate()));
    _copy_content(file, [&staged, this](const QByteArray& bytes) {
        if (staged.write(bytes) != bytes.size())
            fail(QStringLiteral("%1: %2").arg(write_error(staged), _path));
    });
    if (!staged.flush())
        fail(QStringLiteral("%1: %2").arg(write_error(staged), _path));
    // Comes after staging and before the first write, so a lack of space found here leaves the
    // file's content as it was.
    if (_length > _original_size)
        reserve_space(file, _length, _path);

    // Everything before this offset is already right in the file, so only the rest is copied back.
    const qint64 first = _first_changed_offset();
    if (!staged.seek(first) || !file.seek(first))
        fail(QStringLiteral("%1: %2").arg(file.errorString(), _path));
    for (qint64 at = first; at < _length;) {
        const QByteArray block = staged.read(std::min(COPY_BLOCK_BYTES, _length - at));
        if (block.isEmpty())
            fail(QStringLiteral("%1: %2").arg(staged.errorString(), staged.fileName()));
        if (file.write(block) != block.size())
            fail(QStringLiteral("%1: %2").arg(write_error(file), _path));
        at += block.size();
    }
    // A shorter result leaves old bytes behind its end, which are cut off once the new content is
    // written.
    if (!file.flush() || (_length < _original_size && !file.resize(_length)))
        fail(QStringLiteral("%1: %2").arg(write_error(file), _path));
    if (DeferredSync::active())
        DeferredSync::active()->note_written(_path);
}

void EditedFileStream::_write_whole()
{
    QFile source(_path);
    if (!source.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: %2").arg(source.errorString(), _path));
    // Beside the original, so that it can take the original's place in one rename; removed when
    // anything fails before that.
    QTemporaryFile target(_path + QStringLiteral(".XXXXXX"));
    if (!target.open())
        fail(QStringLiteral("%1: %2").arg(target.errorString(), _path));
    // A short write (a full disk, a size limit) reports no error of its own: it is caught here
    // and the temporary file is discarded, so the original is never replaced by a cut copy.
    const auto give_up = [this](const QString& message) {
        fail(QStringLiteral("%1: %2").arg(message, _path));
    };
    try {
        // A failure here ends the commit before any content is copied, and gets the file's path
        // added to its message.
        file_identity::copy_identity(source.handle(), target.handle());
    } catch (const std::runtime_error& failure) {
        give_up(QString::fromUtf8(failure.what()));
    }
    _copy_content(source, [&target, &give_up](const QByteArray& bytes) {
        if (target.write(bytes) != bytes.size())
            give_up(write_error(target));
    });
    // Buffered bytes can still fail to be written, so the flush is checked before the copy may
    // replace the original.
    if (!target.flush())
        give_up(write_error(target));
    // A barrier is given the final path and not the temporary name, which no longer exists once
    // the rename is done.
    sync_or_defer(target, _path);
    replace_file(target.fileName(), _path);
    target.setAutoRemove(false); // it is the file now
}

} // namespace taglib_support
