// Byte readers for the decoder tests: one that records how FFmpeg used it and one that fails
// part-way through, as a download cut short would.
#pragma once

#include "core/byte_reader.h"

#include <algorithm>

class RecordingReader : public FileByteReader {
public:
    using FileByteReader::FileByteReader;

    qint64 seek(qint64 offset, Origin origin) override
    {
        if (origin == Origin::End)
            ++end_seeks;
        return FileByteReader::seek(offset, origin);
    }
    void close() override
    {
        ++closes;
        FileByteReader::close();
    }

    int end_seeks = 0;
    int closes = 0;
};

// Fails every read once `limit` bytes of the file have been read.
class FailingReader : public FileByteReader {
public:
    FailingReader(const QString& path, qint64 limit)
        : FileByteReader(path)
        , _limit(limit)
    {}

    qint64 read(char* buffer, qint64 max_bytes) override
    {
        if (tell() >= _limit)
            throw ByteReaderError("connection lost");
        return FileByteReader::read(buffer, std::min(max_bytes, _limit - tell()));
    }

private:
    qint64 _limit;
};
