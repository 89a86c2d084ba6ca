// What the track table and the queue panel carry in a drag: local track ids from the table, and
// row numbers of the queue for a move within it. Both are private formats of this program, so a
// drop from elsewhere (a file manager, another program) is never mistaken for one of them.
#pragma once

#include <QList>
#include <QString>
#include <optional>

class QMimeData;

namespace track_drag {

inline const QString TRACK_IDS_MIME = QStringLiteral("application/x-orvella-track-ids");
inline const QString QUEUE_ROWS_MIME = QStringLiteral("application/x-orvella-queue-rows");

// New drag data holding `numbers` under `mime_type`; the caller owns it.
QMimeData* encode(const QString& mime_type, const QList<qint64>& numbers);
// The numbers `data` holds under `mime_type`; absent when it holds none or they do not read.
std::optional<QList<qint64>> decode(const QMimeData* data, const QString& mime_type);

} // namespace track_drag
