/*
 * Looks for a newer version of the program by fetching a JSON manifest, and shows the notice that
 * offers it. check() finds the manifest's address and check_at() starts a thread whose worker
 * downloads it within limits of time and size; parse_manifest then accepts only a version above
 * the running one. The result returns to the checker's thread as a map, where empty stands for no
 * update and for failure alike. The checker then ends the thread, emits updateAvailable if there
 * is an update, and emits checkFinished once the thread has stopped.
 */
#include "app/update_checker.h"

#include "app/version.h"
#include "core/settings.h"
#include "library/store/database.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace update_checker {

namespace {

// Limits how long a checker that goes during a check waits for its thread.
constexpr std::chrono::milliseconds THREAD_STOP_WAIT{3000};

const QString VERSION_KEY = QStringLiteral("version");
const QString DOWNLOAD_URL_KEY = QStringLiteral("download_url");
const QString NOTES_KEY = QStringLiteral("notes");

// Drops every character that is not an ASCII digit: "007b2" gives "72", and a part without digits
// gives "0". The result stays text, so a very long part cannot overflow an integer.
QString digits_without_leading_zeros(const QString& part)
{
    QString digits;
    for (const QChar c : part)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    qsizetype first_significant = 0;
    while (first_significant < digits.size() && digits[first_significant] == QLatin1Char('0'))
        ++first_significant;
    return first_significant == digits.size() ? QStringLiteral("0") : digits.mid(first_significant);
}

// Relies on digits without leading zeros. The longer number is then the greater, and equal lengths
// compare as text, so "10" ranks above "9", which plain text order would reverse.
int compare_numbers(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

QString text_or_empty(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A missing field and one of another type both become empty text, so a faulty address or note
    // does not hide the update.
    return value.isString() ? value.toString() : QString();
}

} // namespace

QStringList version_key(const QString& version)
{
    // " v1.02.0 " becomes "1", "2", "0". Empty text still gives one part, "0".
    QStringList key;
    for (const QString& part : version.trimmed().split(QLatin1Char('.')))
        key << digits_without_leading_zeros(part);
    return key;
}

int compare_version_keys(const QStringList& a, const QStringList& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
        if (const int order = compare_numbers(a[i], b[i]); order != 0)
            return order < 0 ? -1 : 1;
    // All common parts are equal here, so the key with more parts ranks higher: "1.2.0" is above
    // "1.2".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::optional<UpdateInfo> parse_manifest(const QByteArray& body, const QString& current_version)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject manifest = document.object();
    if (!manifest.value(VERSION_KEY).isString())
        return std::nullopt;
    const QString version = manifest.value(VERSION_KEY).toString();
    // An equal version is no update either. With "1.9" running, "1.10" passes, because 10 is
    // compared with 9 as a number.
    if (compare_version_keys(version_key(version), version_key(current_version)) <= 0)
        return std::nullopt;
    return UpdateInfo{version, text_or_empty(manifest, DOWNLOAD_URL_KEY),
                      text_or_empty(manifest, NOTES_KEY)};
}

QUrl manifest_url()
{
    const QString stored = database::read_setting(settings::UPDATE_MANIFEST_URL).trimmed();
    // A stored address of nothing but spaces counts as unset and gives way to the default.
    return QUrl(stored.isEmpty() ? settings::UPDATE_MANIFEST_URL.default_value : stored);
}

bool is_download_address(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !url.host().isEmpty();
}

void show_update_notice(QWidget* parent, const QString& version, const QString& download_url,
                        const QString& notes)
{
    // Both texts go into one arg() call, so a "%2" inside the manifest's version is not replaced.
    // The notes are appended afterwards for the same reason.
    QString text =
        QStringLiteral("Version %1 is available (you have %2).").arg(version, version::VERSION);
    if (!notes.isEmpty())
        text += QStringLiteral("\n\n") + notes;

    QMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Update Available"));
    // The notes come from the manifest, and plain text shows any markup in them as written instead
    // of rendering it.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QPushButton* download = box.addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.exec();

    // Closing the box in any way other than the Download button counts as Later.
    if (box.clickedButton() != download || download_url.isEmpty())
        return;
    // Strict mode leaves a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(download_url.trimmed(), QUrl::StrictMode);
    // The manifest comes from outside: only a web page may be opened, never a file or a program.
    if (is_download_address(url))
        QDesktopServices::openUrl(url);
}

} // namespace update_checker

namespace {

// Runs on the check's own thread: fetches the manifest and reports its update, or an empty map.
class UpdateWorker : public QObject {
    Q_OBJECT

public:
    UpdateWorker(const QUrl& manifest, std::chrono::milliseconds timeout)
        : _manifest(manifest)
        , _timeout(timeout)
    {}

public slots:
    void run()
    {
        const QString scheme = _manifest.scheme().toLower();
        if (!_manifest.isValid() ||
            (scheme != QStringLiteral("https") && scheme != QStringLiteral("http"))) {
            // The checker ends the thread only on this signal, so it has to be emitted even when
            // nothing is fetched.
            emit finished({});
            return;
        }
        // Created in run() and not in the constructor, so that it belongs to the check's thread,
        // whose event loop drives the download.
        auto* network = new QNetworkAccessManager(this);
        QNetworkRequest request(_manifest);
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("OrvellaMusicLibrary/%1").arg(version::VERSION));
        QNetworkReply* reply = network->get(request);

        // Covers the whole transfer, not just a pause in it. abort() makes the reply finish with
        // an error, so the handler below still reports; the timer goes with the reply, its parent.
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
        deadline->start(_timeout);
        connect(reply, &QNetworkReply::downloadProgress, reply,
                [reply](qint64 received, qint64 total) {
                    // The total is -1 while the size is unknown, so the bytes received are tested
                    // too.
                    if (received > update_checker::MAX_MANIFEST_BYTES ||
                        total > update_checker::MAX_MANIFEST_BYTES)
                        reply->abort();
                });
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // Deletion waits for the event loop, so the reply can still be read on the next line.
            reply->deleteLater();
            emit finished(_result_of(*reply));
        });
    }

signals:
    void finished(const QVariantMap& result);

private:
    static QVariantMap _result_of(QNetworkReply& reply)
    {
        if (reply.error() != QNetworkReply::NoError)
            return {};
        // One byte beyond the limit is enough to tell a body that just fits from one that is too
        // long.
        const QByteArray body = reply.read(update_checker::MAX_MANIFEST_BYTES + 1);
        if (body.size() > update_checker::MAX_MANIFEST_BYTES)
            return {};
        const auto update = update_checker::parse_manifest(body, version::VERSION);
        if (!update)
            return {};
        // _on_worker_finished reads these same keys. The map has entries even if the address and
        // notes are empty, so an update is never taken for an empty result.
        return {{QStringLiteral("version"), update->version},
                {QStringLiteral("download_url"), update->download_url},
                {QStringLiteral("notes"), update->notes}};
    }

    QUrl _manifest;
    std::chrono::milliseconds _timeout;
};

} // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
    , _threads(this,
               {.when_owner_goes = OwnerGone::Wait, .wait_limit = update_checker::THREAD_STOP_WAIT})
{}

void UpdateChecker::check()
{
    // Tested before the address is read from the settings; check_at() tests again because it can
    // be called directly.
    if (is_checking())
        return;
    check_at(update_checker::manifest_url());
}

void UpdateChecker::check_at(const QUrl& manifest)
{
    if (is_checking())
        return;
    auto* thread = new QThread(this);
    thread->setObjectName(QStringLiteral("UpdateCheck"));
    // Has no parent, since Qt does not move an object with a parent to another thread. It is
    // deleted when the thread finishes.
    auto* worker = new UpdateWorker(manifest, _request_timeout);
    worker->moveToThread(thread);

    // The worker lives in the new thread, so run() executes there, and its result is queued back
    // to the checker's thread.
    connect(thread, &QThread::started, worker, &UpdateWorker::run);
    connect(worker, &UpdateWorker::finished, this, &UpdateChecker::_on_worker_finished);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &UpdateChecker::_on_thread_finished);

    _thread = thread;
    _threads.start(thread);
}

void UpdateChecker::_on_worker_finished(const QVariantMap& result)
{
    // Without quit() the thread's event loop would go on and checkFinished would never come.
    if (_thread)
        _thread->quit();
    if (result.isEmpty())
        return;
    // If a listener opens a modal dialog here, its event loop may deliver checkFinished before
    // this call returns.
    emit updateAvailable(result.value(QStringLiteral("version")).toString(),
                         result.value(QStringLiteral("download_url")).toString(),
                         result.value(QStringLiteral("notes")).toString());
}

void UpdateChecker::_on_thread_finished()
{
    // Cleared before the signal, so that listeners no longer find the ended thread.
    _thread = nullptr;
    emit checkFinished();
}

#include "update_checker.moc"
