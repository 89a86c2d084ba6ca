#include "support/store_fixtures.h"

#include <QFileInfo>

database::ScannedTrack scanned_track(const QString& filepath, const QString& artist,
                                     const QString& album, const QString& title,
                                     const QVariantMap& extra)
{
    database::ScannedTrack record{
        {QStringLiteral("filepath"), filepath},
        {QStringLiteral("filename"), QFileInfo(filepath).fileName()},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("album"), album},
        {QStringLiteral("title"), title},
        {QStringLiteral("filetype"), QFileInfo(filepath).suffix().toLower()},
    };
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QList<QVariantList> query_rows(const QString& sql, const QVariantList& values)
{
    const SqliteConnection connection = database::get_connection();
    Statement select = connection.prepare(sql);
    select.bind_all(values);
    QList<QVariantList> rows;
    while (select.step()) {
        QVariantList row;
        for (int column = 0; column < select.column_count(); ++column)
            row.append(select.column(column));
        rows.append(row);
    }
    return rows;
}

QVariant query_value(const QString& sql, const QVariantList& values)
{
    const QList<QVariantList> rows = query_rows(sql, values);
    return rows.isEmpty() ? QVariant() : rows.first().value(0);
}

void execute_sql(const QString& sql, const QVariantList& values)
{
    const SqliteConnection connection = database::get_connection();
    connection.prepare(sql).bind_all(values).run();
}
