// Helpers for tests that need a library in the store: scanned track records and raw SQL reads
// of library.db through a connection of its own.
#pragma once

#include "library/store/database.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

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
