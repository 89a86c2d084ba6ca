// The thin layer between Qt and TagLib: file names in the form TagLib opens on each platform,
// and text conversions. Every unit that reads or writes tags goes through it.
#pragma once

#include <QByteArray>
#include <QString>

#include <taglib/tstring.h>
#include <taglib/tiostream.h>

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

QString to_qstring(const TagLib::String& text);
TagLib::String to_tstring(const QString& text);

} // namespace taglib_support
