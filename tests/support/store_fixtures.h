// Helpers for tests that need a library in the store: scanned track records and raw SQL reads
// of library.db through a connection of its own.
#pragma once

#include "library/store/database.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <string>

// A scanned record with the required keys; `extra` adds or replaces any other key.
database::ScannedTrack scanned_track(const QString& filepath, const QString& artist,
                                     const QString& album, const QString& title,
                                     const QVariantMap& extra = {});

// Every row of `sql` (with `values` bound) as raw values.
QList<QVariantList> query_rows(const QString& sql, const QVariantList& values = {});
// The first column of the first row, or a null QVariant when there is no row.
QVariant query_value(const QString& sql, const QVariantList& values = {});
// Runs data-changing SQL directly, for setting up states the store's operations never make.
void execute_sql(const QString& sql, const QVariantList& values = {});

// The message of the StoreError `operation` throws, or "no failure".
template <typename Operation> std::string failure_of(Operation operation)
{
    try {
        operation();
    } catch (const StoreError& error) {
        return error.what();
    }
    return "no failure";
}

// A real library.db in the current data folder holding `track_count` tracks, with every
// connection closed so that the file alone holds it (no write-ahead log beside it).
QString write_closed_library(int track_count);
// Writes garbage over the whole of page `page_number` (counted from 1) of a database file.
void overwrite_page(const QString& path, int page_number);
