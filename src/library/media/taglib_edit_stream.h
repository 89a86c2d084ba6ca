// The stream TagLib edits when tags are written: the file on disk is only read while TagLib
// works; its edits are kept in memory as a list of pieces (ranges of the original file and new
// bytes). commit() then writes the changed bytes in place when every original byte keeps its
// offset, and otherwise writes the whole new content to a temporary file that replaces the
// original, carrying over its owner, group, mode and extended attributes. A file that a
// replacement would split from its other hard links, or whose folder refuses new files, is
// overwritten in place instead, from a staged copy and with its new size claimed first. A failure
// at any point leaves the file as it was (in-place writes aside, which can stop part-way only when
// the disk itself fails).
#pragma once

#include "library/media/taglib_support.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace taglib_support {

class EditedFileStream : public TagLib::IOStream {
public:
    // Copies of the original are made in blocks of this size when the file is replaced.
    static constexpr qint64 COPY_BLOCK_BYTES = 1024 * 1024;

    explicit EditedFileStream(const QString& path);

    TagLib::FileName name() const override { return _original.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return false; }
    bool isOpen() const override { return _original.isOpen(); }
    void seek(long offset, Position position = Beginning) override;
    long tell() const override { return static_cast<long>(_position); }
    long length() override { return static_cast<long>(_length); }
    void truncate(long length) override;

    // The system's message when the file could not be opened.
    QString error_string() const { return _original.error_string(); }
    // Puts the edited content on disk. Throws std::runtime_error with the system's message.
    void commit();

private:
    struct Piece {
        qint64 source = -1; // offset in the original file, or -1 for new bytes
        qint64 length = 0;
        QByteArray bytes; // the new bytes when source is -1
    };

    QByteArray _read_original(qint64 offset, qint64 length);
    std::size_t _split_at(qint64 offset);
    void _replace(qint64 start, qint64 length, const QByteArray& data);
    bool _overwrite_new_bytes(qint64 start, const QByteArray& data);
    void _join_new_pieces_around(std::size_t index);
    void _append_next_piece(std::size_t index);
    bool _keeps_layout() const;
    qint64 _first_changed_offset() const;
    void _copy_content(QFile& source, const std::function<void(const QByteArray&)>& write) const;
    void _write_in_place();
    void _rewrite_in_place();
    void _write_whole();

    QString _path;
    PrefetchedFileStream _original;
    qint64 _original_size = 0;
    std::vector<Piece> _pieces;
    qint64 _length = 0;
    qint64 _position = 0;
};

// While a DeferredSync lives on a thread, the files that the thread's tag writes replace or
// change are not synced to disk one by one (a replacement is otherwise synced before it takes
// the original's place); finish() then syncs all of them at once, which gives a run of writes the
// same guarantee, once it has returned, for one barrier instead of one per file.
class DeferredSync {
public:
    DeferredSync();
    // Syncs what finish() has not; a failure here goes unreported.
    ~DeferredSync();
    DeferredSync(const DeferredSync&) = delete;
    DeferredSync& operator=(const DeferredSync&) = delete;

    // Throws std::runtime_error with the system's message.
    void finish();

    // The calling thread's active barrier, if any.
    static DeferredSync* active();
    void note_written(const QString& path);

private:
    QStringList _paths;
};

} // namespace taglib_support
