/*
 * Fetches a track's cover bytes and decodes them into a pixmap, with the same empty result whether
 * fetching or decoding fails.
 */
#include "ui/controls/album_art_pixmap.h"

#include "library/media/album_art.h"

namespace album_art {

std::optional<QPixmap> load_album_art_pixmap(const QString& filepath)
{
    const std::optional<AlbumArt> art = load_album_art_bytes(filepath);
    if (!art)
        return std::nullopt;
    QPixmap pixmap;
    if (!pixmap.loadFromData(art->data))
        return std::nullopt;
    return pixmap;
}

} // namespace album_art
