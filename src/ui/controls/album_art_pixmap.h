// A track's cover picture decoded for display. GUI thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <optional>

namespace album_art {

// The picture of load_album_art_bytes decoded, its format recognised from the data.
std::optional<QPixmap> load_album_art_pixmap(const QString& filepath);

} // namespace album_art
