// The program's version, shown in the About box and compared with the update manifest.
#pragma once

#include <QString>

namespace version {

// Set by the build from the project version.
inline const QString VERSION = QStringLiteral(ORVELLA_VERSION);

} // namespace version
