// Describes a file's encoding in one short line, such as "FLAC · 1411 kbps · 44.1 kHz/16-bit",
// from the stream facts in its headers. Any failure gives an empty line.
#pragma once

#include <QString>

namespace track_tech_info {

inline const QString PART_SEPARATOR = QStringLiteral(" · ");

// Any thread.
QString get_tech_info_string(const QString& filepath);

} // namespace track_tech_info
