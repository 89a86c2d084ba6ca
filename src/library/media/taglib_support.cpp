#include "library/media/taglib_support.h"

#include "library/media/wave_repair.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <optional>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

namespace taglib_support {

#ifdef Q_OS_WIN
TagLibPath::TagLibPath(const QString& path)
    : _path(path)
{}

TagLib::FileName TagLibPath::get() const
{
    return reinterpret_cast<const wchar_t*>(_path.utf16());
}
#else
TagLibPath::TagLibPath(const QString& path)
    : _encoded(QFile::encodeName(path))
{}

TagLib::FileName TagLibPath::get() const
{
    return _encoded.constData();
}
#endif

PrefetchedFileStream::PrefetchedFileStream(const QString& path)
    : _path(path)
    , _file(path)
{
    if (!_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    _size = _file.size();
    _head = _file.read(std::min(_size, HEAD_BYTES));
    if (_size > _head.size()) {
        _tail_start = std::max<qint64>(_head.size(), _size - TAIL_BYTES);
        if (_file.seek(_tail_start))
            _tail = _file.read(_size - _tail_start);
    }
}

TagLib::FileName PrefetchedFileStream::name() const
{
    return _path.get();
}

bool PrefetchedFileStream::_copy_from(const QByteArray& buffer, qint64 buffer_start, qint64 count,
                                      char* out) const
{
    if (_position < buffer_start || _position + count > buffer_start + buffer.size())
        return false;
    std::memcpy(out, buffer.constData() + (_position - buffer_start), static_cast<size_t>(count));
    return true;
}

TagLib::ByteVector PrefetchedFileStream::readBlock(unsigned long length)
{
    // A length field of a damaged file can ask for gigabytes: no tag is that large, so the read
    // is cut short, which TagLib treats as a truncated file.
    const qint64 count = std::clamp<qint64>(
        _size - _position, 0, std::min<qint64>(static_cast<qint64>(length), MAX_READ_BYTES));
    if (count == 0 || !isOpen())
        return TagLib::ByteVector();
    TagLib::ByteVector block(static_cast<unsigned int>(count), '\0');
    if (!_copy_from(_head, 0, count, block.data()) &&
        !_copy_from(_tail, _tail_start, count, block.data()) &&
        !_copy_from(_window, _window_start, count, block.data()))
        block.resize(static_cast<unsigned int>(_read_at_position(count, block.data())));
    _position += block.size();
    return block;
}

// A large read goes straight into the caller's block; a small one fills the window first, so
// that the small reads after it are served without a system call.
qint64 PrefetchedFileStream::_read_at_position(qint64 count, char* out)
{
    if (!_file.seek(_position))
        return 0;
    if (count > WINDOW_BYTES)
        return std::max<qint64>(_file.read(out, count), 0);
    _window_start = _position;
    _window = _file.read(WINDOW_BYTES);
    const qint64 available = std::min<qint64>(count, _window.size());
    std::memcpy(out, _window.constData(), static_cast<size_t>(available));
    return available;
}

// Read-only: TagLib never writes through a stream that says so; these change nothing.
void PrefetchedFileStream::writeBlock(const TagLib::ByteVector&) {}
void PrefetchedFileStream::insert(const TagLib::ByteVector&, unsigned long, unsigned long) {}
void PrefetchedFileStream::removeBlock(unsigned long, unsigned long) {}
void PrefetchedFileStream::truncate(long) {}

bool PrefetchedFileStream::isOpen() const
{
    return _file.isOpen();
}

qint64 seek_target(qint64 current, qint64 length, long offset, TagLib::IOStream::Position from)
{
    qint64 base = 0;
    if (from == TagLib::IOStream::Current)
        base = current;
    else if (from == TagLib::IOStream::End)
        base = length;
    // A seek before the start, or beyond what a file offset can hold, fails and leaves the
    // position where it was, as a seek on a file does. TagLib's atom walkers rely on that: a
    // wrapped length that moved them back to the start would make them loop forever.
    qint64 target = 0;
    if (__builtin_add_overflow(base, static_cast<qint64>(offset), &target) || target < 0)
        return current;
    return target;
}

void PrefetchedFileStream::seek(long offset, Position position)
{
    _position = seek_target(_position, _size, offset, position);
}

long PrefetchedFileStream::tell() const
{
    return static_cast<long>(_position);
}

long PrefetchedFileStream::length()
{
    return static_cast<long>(_size);
}

namespace {

enum class Format { Mpeg, Flac, Mp4, Wav };

// The order in which content is tried: formats with a distinct signature first, MPEG last,
// since its frame search can find a sync pattern in anything.
constexpr Format CONTENT_ORDER[] = {Format::Flac, Format::Mp4, Format::Wav, Format::Mpeg};

std::optional<Format> format_of_extension(const QString& lower_extension)
{
    if (lower_extension == QLatin1String(".mp3"))
        return Format::Mpeg;
    if (lower_extension == QLatin1String(".flac"))
        return Format::Flac;
    if (lower_extension == QLatin1String(".m4a"))
        return Format::Mp4;
    if (lower_extension == QLatin1String(".wav"))
        return Format::Wav;
    return std::nullopt;
}

std::unique_ptr<TagLib::File> construct(Format format, TagLib::IOStream& stream,
                                        bool read_properties)
{
    auto* factory = TagLib::ID3v2::FrameFactory::instance();
    const auto style = TagLib::AudioProperties::Average;
    stream.seek(0);
    switch (format) {
    case Format::Mpeg:
        if (TagLib::MPEG::File::isSupported(&stream))
            return std::make_unique<TagLib::MPEG::File>(&stream, factory, read_properties, style);
        break;
    case Format::Flac:
        if (TagLib::FLAC::File::isSupported(&stream))
            return std::make_unique<TagLib::FLAC::File>(&stream, factory, read_properties, style);
        break;
    case Format::Mp4:
        if (TagLib::MP4::File::isSupported(&stream))
            return std::make_unique<TagLib::MP4::File>(&stream, read_properties, style);
        break;
    case Format::Wav:
        if (TagLib::RIFF::WAV::File::isSupported(&stream))
            return std::make_unique<TagLib::RIFF::WAV::File>(&stream, read_properties, style);
        break;
    }
    return nullptr;
}

bool fits(const TagLib::File* file, bool read_properties)
{
    return file && file->isValid() && (!read_properties || has_audio_stream(file));
}

std::unique_ptr<TagLib::File> open_as(Format format, TagLib::IOStream& stream, bool read_properties)
{
    std::unique_ptr<TagLib::File> file = construct(format, stream, read_properties);
    if (fits(file.get(), read_properties))
        return file;
    if (format == Format::Wav && file) {
        file.reset();
        if (wave_repair::fit_chunks_to_length(stream)) {
            file = construct(format, stream, read_properties);
            if (fits(file.get(), read_properties))
                return file;
        }
    }
    return nullptr;
}

} // namespace

FormatFile::FormatFile(TagLib::IOStream& stream, const QString& lower_extension,
                       bool read_properties)
{
    const std::optional<Format> named = format_of_extension(lower_extension);
    if (!named) {
        _ref = std::make_unique<TagLib::FileRef>(&stream, read_properties,
                                                 TagLib::AudioProperties::Average);
        return;
    }
    _owned = open_as(*named, stream, read_properties);
    for (const Format format : CONTENT_ORDER) {
        if (_owned)
            break;
        if (format != *named)
            _owned = open_as(format, stream, read_properties);
    }
}

FormatFile::~FormatFile() = default;

TagLib::File* FormatFile::get() const
{
    TagLib::File* file = _owned ? _owned.get() : (_ref ? _ref->file() : nullptr);
    return file && file->isValid() ? file : nullptr;
}

ContentFile::ContentFile(const QString& path, bool read_audio_properties)
    : _path(path)
    , _stream(std::make_unique<TagLib::FileStream>(_path.get(), true))
{
    if (_stream->isOpen())
        _ref = std::make_unique<TagLib::FileRef>(_stream.get(), read_audio_properties);
}

// The reference goes before the stream it reads.
ContentFile::~ContentFile()
{
    _ref.reset();
}

TagLib::File* ContentFile::file() const
{
    if (!_ref || _ref->isNull() || !_ref->file()->isValid())
        return nullptr;
    return _ref->file();
}

bool has_audio_stream(const TagLib::File* file)
{
    const TagLib::AudioProperties* properties = file ? file->audioProperties() : nullptr;
    return properties && properties->sampleRate() > 0;
}

QString to_qstring(const TagLib::String& text)
{
    // TagLib keeps text as wide characters: one conversion, no UTF-8 round trip.
    return QString::fromWCharArray(text.toCWString(), static_cast<qsizetype>(text.size()));
}

TagLib::String to_tstring(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

} // namespace taglib_support
