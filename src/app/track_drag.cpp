/*
 * Writes numbers as comma-separated decimal text into a QMimeData and reads them back, so 3, 12
 * and 40 travel as "3,12,40".
 */
#include "app/track_drag.h"

#include <QByteArray>
#include <QMimeData>

namespace track_drag {

namespace {

const char SEPARATOR = ',';

} // namespace

QMimeData* encode(const QString& mime_type, const QList<qint64>& numbers)
{
    QByteArrayList parts;
    parts.reserve(numbers.size());
    for (const qint64 number : numbers)
        parts.append(QByteArray::number(number));
    auto* data = new QMimeData;
    data->setData(mime_type, parts.join(SEPARATOR));
    return data;
}

std::optional<QList<qint64>> decode(const QMimeData* data, const QString& mime_type)
{
    if (!data || !data->hasFormat(mime_type))
        return std::nullopt;
    const QByteArray bytes = data->data(mime_type);
    QList<qint64> numbers;
    // An empty list is valid; split() would return one empty part here, which does not parse.
    if (bytes.isEmpty())
        return numbers;
    for (const QByteArray& part : bytes.split(SEPARATOR)) {
        bool ok = false;
        const qint64 number = part.toLongLong(&ok);
        // One unreadable part rejects the whole list, never a partial one.
        if (!ok)
            return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

} // namespace track_drag
