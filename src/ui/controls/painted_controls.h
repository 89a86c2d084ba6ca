// Shared pieces of the player controls that are not widgets: the time text of the seek rows
// and the two type faces the controls use, with fallbacks for systems that lack them.
#pragma once

#include <QFont>
#include <QString>
#include <optional>

namespace painted_controls {

// "m:ss" below an hour, "h:mm:ss" from an hour on; absent or negative counts as 0.
QString format_ms(std::optional<qint64> ms);

// "Segoe UI", or the platform's default sans-serif face when it is missing.
QFont ui_font(qreal point_size, bool bold = false);
// "Consolas", or the platform's default fixed-pitch face when it is missing.
QFont mono_font(qreal point_size);

} // namespace painted_controls
