// The byte source a decoder reads from when it is not given a file path: seekable, and blocking
// in read until bytes are there or the end is certain (a remote track still arriving reads this
// way). A decoder that is handed a reader is its only user and closes it when it ends. Failures
// are thrown as ByteReaderError.
#pragma once

#include <QFile>
#include <QMetaType>
#include <QString>
#include <memory>
#include <stdexcept>

class ByteReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteReader {
public:
    enum class Origin { Start, Current, End };

    virtual ~ByteReader() = default;

    // Up to `max_bytes` bytes into `buffer`; 0 only at the end of the source.
    virtual qint64 read(char* buffer, qint64 max_bytes) = 0;
    // Moves to `offset` relative to `origin` and returns the new position from the start.
    virtual qint64 seek(qint64 offset, Origin origin) = 0;
    virtual qint64 tell() const = 0;
    // Releases the source; reads after it fail. Closing twice is harmless.
    virtual void close() = 0;
};

using ByteReaderPtr = std::shared_ptr<ByteReader>;

// A reader over a complete local file.
class FileByteReader : public ByteReader {
public:
    // Throws ByteReaderError when the file cannot be opened.
    explicit FileByteReader(const QString& path);

    qint64 read(char* buffer, qint64 max_bytes) override;
    qint64 seek(qint64 offset, Origin origin) override;
    qint64 tell() const override;
    void close() override;

private:
    QFile _file;
};

Q_DECLARE_METATYPE(ByteReaderPtr)
