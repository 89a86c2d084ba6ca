// The program's version, shown in the About box and compared with the update manifest.
#pragma once

#include <QString>

namespace version {

inline const QString VERSION = QStringLiteral("1.2.0");

} // namespace version
