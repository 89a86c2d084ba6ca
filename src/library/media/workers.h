// The short-lived threads that scan a folder and check for or remove tracks of missing files. Each
// runs once, reports through its signals (received queued on the GUI thread) and stops
// cooperatively when asked through QThread::requestInterruption().
#pragma once

#include "library/media/missing_files.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

class ScanWorker : public QThread {
    Q_OBJECT

public:
    // Progress is emitted at most once per this many files, plus the last value of each phase.
    static constexpr int PROGRESS_STEP = 50;

    explicit ScanWorker(const QString& folder_path, bool remember = true,
                        QObject* parent = nullptr);

signals:
    void progress(int current, int total);
    // Sent before finished_scan when some files could not be read as audio.
    void skipped_files(const QStringList& paths);
    // Sent before finished_scan when files or folders were left out for names that are not
    // valid UTF-8; the paths are decoded lossily.
    void undecodable_names(const QStringList& paths);
    void finished_scan(int new_count, int updated_count);
    void error(const QString& message);

protected:
    void run() override;

private:
    QString _folder_path;
    bool _remember = true;
};

// Checks every track's file and marks the missing ones (removing none); or, given the tracks the
// user chose to remove, removes those whose files are still missing.
class RemoveMissingWorker : public QThread {
    Q_OBJECT

public:
    explicit RemoveMissingWorker(QObject* parent = nullptr);
    RemoveMissingWorker(const QList<qint64>& confirmed_track_ids, QObject* parent = nullptr);

signals:
    // The end of a check.
    void finished_check(const MissingFilesReport& report);
    // The end of a removal: how many tracks went.
    void finished_removal(int removed);
    void error(const QString& message);

protected:
    void run() override;

private:
    std::optional<QList<qint64>> _confirmed_track_ids;
};
