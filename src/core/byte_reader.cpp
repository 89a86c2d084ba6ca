/*
 * Serves a decoder's reads and seeks straight from a QFile, turning its error returns into
 * ByteReaderError; read and seek test for a closed file first, so use after close() throws as
 * well.
 */
#include "core/byte_reader.h"

FileByteReader::FileByteReader(const QString& path)
    : _file(path)
{
    if (!_file.open(QIODevice::ReadOnly))
        throw ByteReaderError(_file.errorString().toStdString());
}

qint64 FileByteReader::read(char* buffer, qint64 max_bytes)
{
    if (!_file.isOpen())
        throw ByteReaderError("read from a closed reader");
    const qint64 count = _file.read(buffer, max_bytes);
    if (count < 0)
        throw ByteReaderError(_file.errorString().toStdString());
    return count;
}

qint64 FileByteReader::seek(qint64 offset, Origin origin)
{
    if (!_file.isOpen())
        throw ByteReaderError("seek in a closed reader");
    qint64 base = 0;
    if (origin == Origin::Current)
        base = _file.pos();
    else if (origin == Origin::End)
        base = _file.size();
    // From End the offset is normally negative: -10 in a 100 byte file gives 90.
    const qint64 target = base + offset;
    if (target < 0 || !_file.seek(target))
        throw ByteReaderError("seek outside the file");
    return target;
}

qint64 FileByteReader::tell() const
{
    return _file.pos();
}

void FileByteReader::close()
{
    _file.close();
}
