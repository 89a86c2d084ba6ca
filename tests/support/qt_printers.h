// GoogleTest printers for Qt value types, so that failed expectations show readable text.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
