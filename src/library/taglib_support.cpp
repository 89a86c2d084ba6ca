#include "library/taglib_support.h"

#include <QFile>

namespace taglib_support {

#ifdef Q_OS_WIN
TagLibPath::TagLibPath(const QString& path)
    : _path(path)
{
}

TagLib::FileName TagLibPath::get() const
{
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
