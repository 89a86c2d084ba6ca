// Files that ship with the program. They are compiled in, so their paths are resource paths.
#pragma once

#include <QString>

inline const QString APP_ICON_FILE = QStringLiteral("Orvella.ico");

// Full path of a named file in the program's resource folder.
QString resource_path(const QString& filename);
