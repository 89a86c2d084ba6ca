// The update check: on a short-lived thread of its own it reads the release server's version
// manifest and, only when that names a newer version than this program's, reports it so the
// window can offer the download page. Every failure is silent, and one check runs at a time.
#pragma once

#include "library/media/worker_handle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <optional>

class QWidget;

namespace update_checker {

inline constexpr int REQUEST_TIMEOUT_SECONDS = 5;
// A manifest is a few hundred bytes; anything far larger is not one.
inline constexpr qint64 MAX_MANIFEST_BYTES = 1024 * 1024;

// A version as comparable numbers: the trimmed text split at ".", each part reduced to its
// digits ("v1" → 1, "0rc1" → 01 → 1, "beta" → 0). The numbers are kept as digit strings without
// leading zeros, so that no part is too long to compare.
QStringList version_key(const QString& version);
// Negative, zero or positive as `a` is older than, equal to or newer than `b`; where one key
// is a prefix of the other, the shorter is older.
int compare_version_keys(const QStringList& a, const QStringList& b);

struct UpdateInfo {
    QString version;
    QString download_url;
    QString notes;
};
// The update a manifest announces, when it is a JSON object whose text `version` is newer than
// `current_version`.
std::optional<UpdateInfo> parse_manifest(const QByteArray& body, const QString& current_version);

// The manifest address from the settings, or the release server's when none is stored.
QUrl manifest_url();

// Whether "Download" may open this address: only http and https addresses with a host.
bool is_download_address(const QUrl& url);

// The modal "Update Available" notice; "Download" opens a web address in the browser.
void show_update_notice(QWidget* parent, const QString& version, const QString& download_url,
                        const QString& notes);

} // namespace update_checker

class UpdateChecker : public QObject {
    Q_OBJECT

public:
    explicit UpdateChecker(QObject* parent = nullptr);

    bool is_checking() const { return _thread != nullptr; }
    std::chrono::milliseconds request_timeout() const { return _request_timeout; }
    void set_request_timeout(std::chrono::milliseconds timeout) { _request_timeout = timeout; }

public slots:
    // Checks the manifest at the stored address; does nothing while a check runs.
    void check();
    void check_at(const QUrl& manifest);

signals:
    void updateAvailable(const QString& version, const QString& download_url, const QString& notes);
    // The check's thread has ended (with or without an update); the next check may start.
    void checkFinished();

private:
    void _on_worker_finished(const QVariantMap& result);
    void _on_thread_finished();

    // The thread of the check in progress; its worker lives and dies on it.
    QPointer<QThread> _thread;
    // A check in progress when the checker goes is ended, with a bounded wait.
    WorkerHandle _threads;
    std::chrono::milliseconds _request_timeout{
        std::chrono::seconds(update_checker::REQUEST_TIMEOUT_SECONDS)};
};
