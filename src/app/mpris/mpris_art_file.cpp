/*
 * Loads a track's cover bytes, writes them to a newly named file and returns that file's URL. Each
 * request first deletes the picture written before it, so one object keeps at most one file. Any
 * failure on the way ends in an empty URL with no path remembered, and the destructor deletes the
 * last picture.
 */
#include "app/mpris/mpris_art_file.h"

#include "library/media/album_art.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <utility>

namespace {

QString extension_for(const QString& mime_type)
{
    if (mime_type == QLatin1String("image/png"))
        return QStringLiteral(".png");
    if (mime_type == QLatin1String("image/gif"))
        return QStringLiteral(".gif");
    if (mime_type == QLatin1String("image/bmp"))
        return QStringLiteral(".bmp");
    return QStringLiteral(".jpg");
}

// A new name for every track, so that a desktop that caches pictures by URL shows the new one.
QString file_name_for(const TrackDetails& track, quint64 serial, const QString& mime_type)
{
    const QString kind = track.is_remote ? QStringLiteral("remote") : QStringLiteral("track");
    return QStringLiteral("cover-%1-%2-%3%4")
        .arg(kind)
        .arg(track.id)
        .arg(serial)
        .arg(extension_for(mime_type));
}

} // namespace

MprisArtFile::MprisArtFile(QString folder)
    : _folder(std::move(folder))
{}

MprisArtFile::~MprisArtFile()
{
    clear();
}

QString MprisArtFile::art_url_for(const TrackDetails& track)
{
    clear();
    if (track.filepath.isEmpty())
        return {};
    const std::optional<album_art::AlbumArt> art = album_art::load_album_art_bytes(track.filepath);
    if (!art || art->data.isEmpty() || !QDir().mkpath(_folder))
        return {};
    // The serial rises before the write, so a failed attempt uses up a number too. Library track 7
    // with a PNG cover and serial 3 becomes "cover-track-7-3.png".
    const QString path = QDir(_folder).filePath(file_name_for(track, ++_serial, art->mime_type));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(art->data) != art->data.size() ||
        !file.commit())
        return {};
    // Remembered only after a successful commit, so clear() has nothing to delete when the write
    // failed.
    _current_path = path;
    return QUrl::fromLocalFile(path).toString();
}

void MprisArtFile::clear()
{
    if (_current_path.isEmpty())
        return;
    QFile::remove(_current_path);
    _current_path.clear();
}
