// Finds a track's cover picture: the first one embedded in the file (ID3 APIC frames, FLAC
// picture blocks, the MP4 covr item), else a picture file lying beside it. Nothing is stored;
// every failure to read falls back quietly.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace album_art {

struct AlbumArt {
    QByteArray data;
    QString mime_type;
    bool operator==(const AlbumArt&) const = default;
};

// Pictures beside the track, tried in this order.
inline const QStringList FOLDER_IMAGE_NAMES = {
    QStringLiteral("folder.jpg"), QStringLiteral("cover.jpg"),  QStringLiteral("Folder.jpg"),
    QStringLiteral("Cover.jpg"),  QStringLiteral("folder.png"), QStringLiteral("cover.png")};

// Any thread; touches no GUI object.
std::optional<AlbumArt> load_album_art_bytes(const QString& filepath);
// The two halves of load_album_art_bytes, for callers that try other folder names (the
// now-playing details look for JPEG pictures only). Any thread.
std::optional<AlbumArt> load_embedded_album_art_bytes(const QString& filepath);
std::optional<AlbumArt> load_folder_album_art_bytes(const QString& filepath,
                                                    const QStringList& names = FOLDER_IMAGE_NAMES);

} // namespace album_art
