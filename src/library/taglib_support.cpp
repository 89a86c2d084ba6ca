/*
 * Bridges Qt and TagLib: it encodes paths, converts text both ways as UTF-8 and opens files in two
 * steps, a stream first and a format reader on top. A caller builds a ContentFile, asks file() for
 * a reader and keeps the object alive while it uses that pointer.
 */
#include "library/taglib_support.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/tfilestream.h>

namespace taglib_support {

#ifdef Q_OS_WIN
TagLibPath::TagLibPath(const QString& path)
    : _path(path)
{
}

TagLib::FileName TagLibPath::get() const
{
    // The pointer leads into _path, so it is good only while this object lives; wchar_t has 16
    // bits on Windows, which is what makes the cast fit.
    return reinterpret_cast<const wchar_t*>(_path.utf16());
}
#else
TagLibPath::TagLibPath(const QString& path)
    : _encoded(QFile::encodeName(path))
{
}

TagLib::FileName TagLibPath::get() const
{
    return _encoded.constData();
}
#endif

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
    // A stream that did not open leaves _ref empty, so this one test covers that failure as well
    // as an unrecognised format and a reader that found the content invalid.
    if (!_ref || _ref->isNull() || !_ref->file()->isValid())
        return nullptr;
    return _ref->file();
}

QString to_qstring(const TagLib::String& text)
{
    const std::string utf8 = text.to8Bit(true);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

TagLib::String to_tstring(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

} // namespace taglib_support
