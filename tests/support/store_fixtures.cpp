/*
 * Builds track records, runs raw SQL on the store and prepares library files for tests that need a
 * closed or damaged one. The SQL helpers each get a connection from the store for the length of
 * one call. A damaged library takes two steps in order: write_closed_library() gives the path of a
 * complete file, then overwrite_page() spoils one page of it.
 */
#include "support/store_fixtures.h"

#include <QFile>
#include <QFileInfo>

database::ScannedTrack scanned_track(const QString& filepath, const QString& artist,
                                     const QString& album, const QString& title,
                                     const QVariantMap& extra)
{
    // The name and type come from the path: "/music/Song.FLAC" gives the filename "Song.FLAC" and
    // the filetype "flac".
    database::ScannedTrack record{
        {QStringLiteral("filepath"), filepath},
        {QStringLiteral("filename"), QFileInfo(filepath).fileName()},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("album"), album},
        {QStringLiteral("title"), title},
        {QStringLiteral("filetype"), QFileInfo(filepath).suffix().toLower()},
    };
    // Inserted last, so a key in `extra` replaces the value set above, even a required one.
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

QString write_closed_library(int track_count)
{
    database::initialize();
    QList<database::ScannedTrack> records;
    // The remainders make tracks share artists and albums: track 15 gets "Artist 1" (15 % 7) and
    // "Album 2" (15 % 13).
    for (int i = 0; i < track_count; ++i)
        records.append(scanned_track(
            QStringLiteral("/music/track %1.flac").arg(i), QStringLiteral("Artist %1").arg(i % 7),
            QStringLiteral("Album %1").arg(i % 13), QStringLiteral("Title %1").arg(i)));
    database::insert_tracks(records);
    // The thread's kept connection is the last one: closing it copies the log into the file.
    database::forget_kept_connections();
    return database::get_database_path();
}

void overwrite_page(const QString& path, int page_number)
{
    // The page size is read from the database itself. The inner block closes the connection before
    // the file is written to directly.
    qint64 page_size = 0;
    {
        const SqliteConnection connection(path, database::BUSY_TIMEOUT_MS);
        page_size = connection.prepare(QByteArrayLiteral("PRAGMA page_size"))
                        .scalar()
                        .value_or(QVariant())
                        .toLongLong();
    }
    QByteArray garbage(page_size, '\0');
    // A fixed pattern, so each run damages the page in the same way: the first bytes are 13, 151
    // and 38.
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    // ReadWrite keeps the rest of the file, where WriteOnly alone would empty it. Pages count from
    // 1: with pages of 4096 bytes, page 3 starts at byte 8192.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek((page_number - 1) * page_size) ||
        file.write(garbage) != garbage.size())
        qFatal("could not damage %s", qPrintable(path));
}
