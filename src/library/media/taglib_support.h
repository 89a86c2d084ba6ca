// The thin layer between Qt and TagLib: file names in the form TagLib opens on each platform,
// and text conversions. Every unit that reads or writes tags goes through it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>

namespace TagLib {
class File;
class FileRef;
class FileStream;
} // namespace TagLib

namespace taglib_support {

// A path encoded for TagLib; keeps the encoded bytes alive as long as the object lives.
class TagLibPath {
public:
    explicit TagLibPath(const QString& path);
    TagLib::FileName get() const;

private:
#ifdef Q_OS_WIN
    QString _path;
#else
    QByteArray _encoded;
#endif
};

// Where a seek of TagLib's streams lands: `offset` from the start, the current position or the
// end; a target before the start (or past what an offset can hold) leaves `current`.
qint64 seek_target(qint64 current, qint64 length, long offset, TagLib::IOStream::Position from);

// A read-only stream that serves TagLib with few system calls: the file's head and tail, where
// tags and stream headers usually live, are read once on opening; a read elsewhere fetches a
// window from that point on, which the small reads that follow it are served from.
class PrefetchedFileStream : public TagLib::IOStream {
public:
    static constexpr qint64 HEAD_BYTES = 16 * 1024;
    static constexpr qint64 TAIL_BYTES = 4 * 1024;
    static constexpr qint64 WINDOW_BYTES = 16 * 1024;
    // The most one read gives: far above any real tag or picture, far below what a damaged
    // length field can claim.
    static constexpr qint64 MAX_READ_BYTES = 64 * 1024 * 1024;

    explicit PrefetchedFileStream(const QString& path);

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start,
                unsigned long replace) override;
    void removeBlock(unsigned long start, unsigned long length) override;
    bool readOnly() const override { return true; }
    bool isOpen() const override;
    void seek(long offset, Position position = Beginning) override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

    // The system's message when the file could not be opened.
    QString error_string() const { return _file.errorString(); }

private:
    bool _copy_from(const QByteArray& buffer, qint64 buffer_start, qint64 count, char* out) const;
    qint64 _read_at_position(qint64 count, char* out);

    TagLibPath _path;
    QFile _file;
    qint64 _size = 0;
    qint64 _position = 0;
    QByteArray _head;
    QByteArray _tail;
    qint64 _tail_start = 0;
    QByteArray _window;
    qint64 _window_start = 0;
};

// A file's stream opened as the format its extension names, for the formats the library scans,
// once the content is found to be of that format. When that format refuses the content (an AAC
// file named .mp3), the content is tried as each of those formats in turn; any other extension
// is opened by content alone. With `read_properties`, a format counts as fitting only when it
// finds an audio stream. A WAV file cut short is mended in the stream when the stream is
// writable (see wave_repair.h). get() is null when no format fits.
class FormatFile {
public:
    FormatFile(TagLib::IOStream& stream, const QString& lower_extension, bool read_properties);
    ~FormatFile();
    FormatFile(const FormatFile&) = delete;
    FormatFile& operator=(const FormatFile&) = delete;

    TagLib::File* get() const;

private:
    std::unique_ptr<TagLib::File> _owned;
    std::unique_ptr<TagLib::FileRef> _ref;
};

// A file opened read-only, its format recognised from its content; file() is null when no
// format fits.
class ContentFile {
public:
    ContentFile(const QString& path, bool read_audio_properties);
    ~ContentFile();
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    TagLib::File* file() const;

private:
    TagLibPath _path;
    std::unique_ptr<TagLib::FileStream> _stream;
    std::unique_ptr<TagLib::FileRef> _ref;
};

// TagLib opens any bytes under a known extension; a file counts as recognised only when an
// audio stream was found in it. Needs the file opened with its audio properties.
bool has_audio_stream(const TagLib::File* file);

QString to_qstring(const TagLib::String& text);
TagLib::String to_tstring(const QString& text);

} // namespace taglib_support
