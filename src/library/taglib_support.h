// The thin layer between Qt and TagLib: file names in the form TagLib opens on each platform,
// and text conversions. Every unit that reads or writes tags goes through it.
#pragma once

#include <QByteArray>
#include <QString>

#include <taglib/tiostream.h>
#include <taglib/tstring.h>

#include <memory>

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

QString to_qstring(const TagLib::String& text);
TagLib::String to_tstring(const QString& text);

} // namespace taglib_support
