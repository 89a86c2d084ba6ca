// The update check against a real local web server (plain and TLS): newer, equal and older
// versions, broken or oversized manifests, HTTP errors, a server that never answers, one check
// at a time; the version keys; and the notice with its "Download" that opens only web pages.
#include "app/update_checker.h"
#include "app/version.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "support/modal.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace update_checker;
using namespace std::chrono_literals;

namespace {

// The leading slash matters: url() puts this text straight after the port. The tests also compare
// it with last_path(), so it must be the path exactly as it arrives in the request line.
const QString MANIFEST_PATH =
    QStringLiteral("/downloads/orvella-music-library/update-manifest.json");

// Builds the smallest manifest a test needs. An empty url or notes leaves its key out altogether,
// so manifest("1.3") gives {"version":"1.3"} and the reader meets a missing key, not an empty
// text. The version is written as JSON text here; cases that need a number or broken JSON spell
// their bytes out by hand.
QByteArray manifest(const QString& version, const QString& url = {}, const QString& notes = {})
{
    QJsonObject object{{QStringLiteral("version"), version}};
    if (!url.isEmpty())
        object.insert(QStringLiteral("download_url"), url);
    if (!notes.isEmpty())
        object.insert(QStringLiteral("notes"), notes);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A web server on 127.0.0.1 that answers every request for anything with one fixed response,
// or holds requests unanswered until released.
class ManifestServer {
public:
    // Takes ownership of the server it is given; plain TCP is the default, and tls_server()
    // supplies the TLS one. The rest of the class uses only the QTcpServer interface, so both
    // kinds run through the same code.
    explicit ManifestServer(std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>())
        : _server(std::move(server))
    {
        // This signal comes once a connection can be fetched from the queue. For a QSslServer that
        // is after the handshake, so a client that refuses the certificate never reaches _accept()
        // and is not counted. The lambda holds this, so the object must stay where it was built.
        QObject::connect(_server.get(), &QTcpServer::pendingConnectionAvailable, _server.get(),
                         [this] { _accept(); });
        // No port is given, so the system picks a free one and several servers can run side by
        // side. EXPECT is used because a fatal ASSERT cannot be used in a constructor.
        EXPECT_TRUE(_server->listen(QHostAddress::LocalHost));
    }

    // The port is read from the listening server on each call. Only the scheme varies, so the same
    // server object can be addressed as http or https to suit the server it was built with.
    QUrl url(const QString& scheme = QStringLiteral("http")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(scheme)
                        .arg(_server->serverPort())
                        .arg(MANIFEST_PATH));
    }
    // The answer is read when a response is written, not when the request arrives. A call made
    // while requests are held therefore changes what those requests get on release().
    void answer_with(int status, const QByteArray& body)
    {
        _status = status;
        _body = body;
    }
    void hold() { _holding = true; }
    // Holding is switched off before the waiting sockets are served, so a request that arrives
    // from now on is answered at once. The held list is emptied afterwards, which keeps a second
    // release() from answering the same socket twice.
    void release()
    {
        _holding = false;
        // The server owns the sockets, and this list only watches them: a socket deleted in the
        // meantime reads as null and is skipped.
        for (const QPointer<QTcpSocket>& socket : std::as_const(_held))
            if (socket)
                _respond(*socket);
        _held.clear();
    }
    int requests() const { return _requests; }
    QString last_path() const { return _last_path; }

private:
    // Takes connections until the queue is empty, because one signal may stand for several waiting
    // clients. Each connection gets its own buffer, kept alive by the lambda that shares it.
    void _accept()
    {
        while (QTcpSocket* socket = _server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                // A request may arrive in pieces, so the bytes are gathered until the blank line
                // that ends the headers. A body is not waited for, which suits plain GET requests
                // only.
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n"))
                    return;
                // Counted before the holding check, so a test can wait for requests() == 1 and
                // know that the request has arrived although it stays unanswered.
                ++_requests;
                // The request line reads "GET /path HTTP/1.1", so the second part between spaces
                // is the path. value() gives an empty array when there is no such part, where at()
                // would assert.
                _last_path = QString::fromLatin1(buffer->split(' ').value(1));
                // Emptied so that further bytes on this connection start a new request and do not
                // count the old headers again.
                buffer->clear();
                if (_holding)
                    _held << socket;
                else
                    _respond(*socket);
            });
        }
    }
    // Content-Length is the true size of the body, so the client can tell a complete answer from a
    // cut one. The reason phrase is the fixed word "Status" for each code; only the number carries
    // meaning.
    void _respond(QTcpSocket& socket)
    {
        socket.write(QStringLiteral("HTTP/1.1 %1 Status\r\nContent-Type: application/json\r\n"
                                    "Content-Length: %2\r\nConnection: close\r\n\r\n")
                         .arg(_status)
                         .arg(_body.size())
                         .toLatin1());
        // The body goes out as raw bytes after the headers, so it is not passed through the
        // Latin-1 conversion that they need.
        socket.write(_body);
        // disconnectFromHost() sends what is still waiting to be written before it closes, so a
        // large body is not cut off here.
        socket.disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> _server;
    int _status = 200;
    QByteArray _body;
    bool _holding = false;
    // Requests that arrived while holding, in order of arrival.
    QList<QPointer<QTcpSocket>> _held;
    int _requests = 0;
    QString _last_path;
};

// Runs one check to its end and reports what it announced.
struct CheckOutcome {
    // How many times updateAvailable was emitted; 0 is what the tests mean by a silent check.
    int announcements = 0;
    // The first announcement's arguments in signal order: version, download address, notes. Empty
    // when nothing was announced, so assert on the count before using at().
    QList<QVariant> first;
};

// Both spies are connected before the check starts, so a signal emitted early is still recorded.
// The announcements are counted as soon as checkFinished has been seen, which means
// updateAvailable has to come before it to be counted.
CheckOutcome run_check(UpdateChecker& checker, const QUrl& url)
{
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.check_at(url);
    EXPECT_TRUE(wait_until([&] { return finished.count() == 1; }));
    // The checker must already be idle when it reports the end; callers start the next check on
    // the same object straight away.
    EXPECT_FALSE(checker.is_checking());
    return {static_cast<int>(available.count()),
            available.isEmpty() ? QList<QVariant>() : available.first()};
}

} // namespace

// ---- Version keys and manifests ----------------------------------------------------------------

TEST(VersionKey, ReadsDigitsOfEveryDotSeparatedPart)
{
    // Letters are dropped from a part and its digits are kept, so "v1" becomes "1".
    EXPECT_EQ(version_key(QStringLiteral("v1.3")), (QStringList{"1", "3"}));
    // The last part "0rc1" leaves the digits "01", and without the leading zero that is "1". The
    // spaces around the text do not count.
    EXPECT_EQ(version_key(QStringLiteral(" 1.2.0rc1 ")), (QStringList{"1", "2", "1"}));
    // A part without digits, such as "beta" or the empty one between two dots, becomes "0", so the
    // later parts keep their positions.
    EXPECT_EQ(version_key(QStringLiteral("01.beta..007")), (QStringList{"1", "0", "0", "7"}));
    // An empty text is still one empty part, so the key is {"0"} and not an empty list.
    EXPECT_EQ(version_key(QString()), QStringList{"0"});
}

// The expected value is exactly 1, -1 or 0, so the comparison must return those numbers and not
// just any value of the right sign.
TEST(VersionKey, ComparesNumerallyAndShorterPrefixesAreOlder)
{
    // Some rows surprise. "1.2.0rc1" is newer than "1.2.0" because its key ends in 1, not 0. "1.2"
    // is older than "1.2.0", as a missing part ranks below a zero. The 30-digit pair does not fit
    // a 64-bit integer, so parts cannot be compared by converting them to one.
    const std::vector<std::tuple<QString, QString, int>> cases = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.2.0rc1", "1.2.0", 1},
        {"1.2.0.1", "1.2.0", 1},
        {"1.2", "1.2.0", -1},
        {"v1.2.0", "1.2.0", 0},
        {"1.02", "1.2", 0},
        {"2", "1.99.99", 1},
        {"1.2.0", "1.2.1", -1},
        {"123456789012345678901234567890.0", "123456789012345678901234567889.9", 1},
    };
    for (const auto& [a, b, order] : cases)
        EXPECT_EQ(compare_version_keys(version_key(a), version_key(b)), order)
            << a.toStdString() << " vs " << b.toStdString();
}

TEST(Manifest, OnlyANewerTextVersionIsAnUpdate)
{
    // The current version is passed in and not taken from the build, so these cases keep their
    // meaning when the program's own version changes.
    const QString current = QStringLiteral("1.2.0");
    const auto update =
        parse_manifest(manifest("1.2.1", "https://example.org/get", "Fixes."), current);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, QStringLiteral("1.2.1"));
    EXPECT_EQ(update->download_url, QStringLiteral("https://example.org/get"));
    EXPECT_EQ(update->notes, QStringLiteral("Fixes."));

    // A download_url that is not text counts as absent. The update itself stands, since only the
    // version decides whether there is one.
    const auto bare = parse_manifest(R"({"version":"2.0","download_url":7})", current);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->download_url, QString());
    EXPECT_EQ(bare->notes, QString());

    // Each of these must give no update: the same version, an older one, a number for a version,
    // no version at all, an array at the top level, text that is not JSON, and no bytes. The
    // number 1.3 would be newer than 1.2.0, so that row is refused for its type alone.
    for (const QByteArray& refused :
         {manifest("1.2.0"), manifest("1.1.9"), QByteArray("{\"version\": 1.3}"),
          QByteArray("{\"notes\": \"no version\"}"), QByteArray("[\"1.3\"]"),
          QByteArray("not json"), QByteArray()})
        EXPECT_FALSE(parse_manifest(refused, current).has_value()) << refused.toStdString();
}

TEST(Manifest, DownloadOpensOnlyWebAddresses)
{
    EXPECT_TRUE(is_download_address(QUrl("https://orvella.app/download")));
    // QUrl turns the scheme to lower case when it parses, so an address written in capitals is
    // accepted too.
    EXPECT_TRUE(is_download_address(QUrl("HTTP://orvella.app/download")));
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x",
                                "smb://host/share", "https://", "/usr/bin/evil", ""})
        EXPECT_FALSE(is_download_address(QUrl(QString::fromLatin1(refused)))) << refused;
}

// ---- The checker against a local server --------------------------------------------------------

TEST(UpdateChecker, ANewerVersionIsAnnouncedOnceWithItsTexts)
{
    ManifestServer server;
    server.answer_with(200, manifest("1.2.1", "https://orvella.app/get", "Faster scans."));
    UpdateChecker checker;
    // Checks the default limit; the timeout test below shortens it to keep its own wait brief.
    EXPECT_EQ(checker.request_timeout(), 5s);
    const CheckOutcome outcome = run_check(checker, server.url());
    ASSERT_EQ(outcome.announcements, 1);
    EXPECT_EQ(outcome.first.at(0).toString(), QStringLiteral("1.2.1"));
    EXPECT_EQ(outcome.first.at(1).toString(), QStringLiteral("https://orvella.app/get"));
    EXPECT_EQ(outcome.first.at(2).toString(), QStringLiteral("Faster scans."));
    EXPECT_EQ(server.requests(), 1);
    // The path from the address must reach the server unchanged.
    EXPECT_EQ(server.last_path(), MANIFEST_PATH);
}

TEST(UpdateChecker, ChecksTheStoredManifestAddressOrTheReleaseServersByDefault)
{
    TempDataDir data;
    database::initialize();
    // Nothing is stored yet in this fresh data directory, so this is the default address.
    EXPECT_EQ(manifest_url(),
              QUrl(QStringLiteral("https://orvella.app/downloads/orvella-music-library/"
                                  "update-manifest.json")));
    EXPECT_EQ(manifest_url().scheme(), QStringLiteral("https"));

    ManifestServer server;
    server.answer_with(200, manifest("1.3"));
    // From here on the stored address replaces the default, and it points to the local server.
    database::set_setting(settings::UPDATE_MANIFEST_URL.key, server.url().toString());
    UpdateChecker checker;
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    // check() takes no address and has to find it in the settings. run_check() calls check_at(),
    // so the spies and the wait are written out here; the one request counted below proves that
    // the stored address was used.
    checker.check();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }));
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(server.requests(), 1);
}

TEST(UpdateChecker, EveryFailureOrNoNewerVersionIsSilent)
{
    // The 404, 500 and oversized rows carry version 9.0, which would be announced if the status or
    // the size were ignored. The first row uses the build's own version, so equality holds
    // whatever that version is.
    const std::vector<std::pair<int, QByteArray>> answers = {
        {200, manifest(version::VERSION)},
        {200, manifest("1.1.9")},
        {200, "{ this is not json"},
        {200, R"({"download_url": "https://orvella.app/get"})"},
        {200, R"({"version": 2})"},
        {404, manifest("9.0")},
        {500, manifest("9.0")},
        // Far larger than any manifest.
        {200, manifest("9.0", {}, QString(2 * MAX_MANIFEST_BYTES, QLatin1Char('x')))},
    };
    // One server and one checker serve all the rows. A check that did not return to idle would
    // make the next one do nothing.
    ManifestServer server;
    UpdateChecker checker;
    for (const auto& [status, body] : answers) {
        server.answer_with(status, body);
        EXPECT_EQ(run_check(checker, server.url()).announcements, 0)
            << status << body.left(40).toStdString();
    }
    // One request per row shows that the silence came from judging the answers, not from checks
    // that were never sent.
    EXPECT_EQ(server.requests(), int(answers.size()));
}

TEST(UpdateChecker, UnreachableOrNonWebAddressesAreSilent)
{
    UpdateChecker checker;
    quint16 closed_port = 0;
    {
        // Listening once finds a port that was free. The probe closes at the end of this block, so
        // the connection attempt that follows should find nobody listening.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed_port = probe.serverPort();
    }
    EXPECT_EQ(
        run_check(checker, QUrl(QStringLiteral("http://127.0.0.1:%1/m.json").arg(closed_port)))
            .announcements,
        0);
    QTemporaryDir dir;
    QFile local(dir.filePath(QStringLiteral("m.json")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    // The file holds a newer version, so a checker willing to read file addresses would announce
    // 9.0. It is closed before the check so that the bytes are on disk.
    local.write(manifest("9.0"));
    local.close();
    EXPECT_EQ(run_check(checker, QUrl::fromLocalFile(local.fileName())).announcements, 0);
}

TEST(UpdateChecker, AServerThatNeverAnswersTimesOutSilently)
{
    ManifestServer server;
    server.answer_with(200, manifest("9.0"));
    server.hold();
    UpdateChecker checker;
    // Far below the default of five seconds, so the test ends soon; the server holds its answer
    // for longer than any limit set here.
    checker.set_request_timeout(200ms);
    EXPECT_EQ(run_check(checker, server.url()).announcements, 0);
    // The request did arrive, so the check ended for want of an answer and not because the
    // connection failed.
    EXPECT_EQ(server.requests(), 1);

    // Idle again: the next check runs.
    server.release();
    server.answer_with(200, manifest("9.0"));
    EXPECT_EQ(run_check(checker, server.url()).announcements, 1);
}

TEST(UpdateChecker, ASecondCheckWhileOneRunsDoesNothing)
{
    ManifestServer server;
    server.answer_with(200, manifest("1.3"));
    server.hold();
    UpdateChecker checker;
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);

    checker.check_at(server.url());
    // check_at() marks the checker as busy before it returns, without the event loop having to
    // run. The two calls below rely on that.
    ASSERT_TRUE(checker.is_checking());
    checker.check_at(server.url());
    checker.check();
    // While the server holds its answer the first check cannot finish, so both extra calls are
    // sure to fall inside it.
    ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
    server.release();
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }));
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_FALSE(checker.is_checking());
}

TEST(UpdateChecker, DestroyedWhileCheckingEndsItsThread)
{
    ManifestServer server;
    server.hold();
    auto checker = std::make_unique<UpdateChecker>();
    checker->check_at(server.url());
    ASSERT_TRUE(wait_until([&] { return server.requests() == 1; }));
    // The checker's thread is its child object, which is how the test gets hold of it. The
    // QPointer turns null when the thread object is deleted.
    QPointer<QThread> thread = checker->findChild<QThread*>();
    ASSERT_FALSE(thread.isNull());
    checker.reset();
    // Null right after reset(), with no waiting: the destructor takes the thread with it. Qt
    // aborts the program when a QThread object is destroyed while still running, so the thread
    // must have been ended first.
    EXPECT_TRUE(thread.isNull());
}

// ---- Over TLS, with a certificate trusted only by this test -------------------------------------

namespace {

struct SelfSignedCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// Has the openssl program make a key and a certificate valid for one day. The result is empty if
// the program does not start, runs longer than 30 seconds, fails, or leaves files that cannot be
// opened. Both are read into memory here, because the temporary directory is removed on return.
std::optional<SelfSignedCertificate> make_certificate()
{
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    // The order matters: an exit code means something only after the process has finished.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile cert_file(dir.filePath("cert.pem"));
    QFile key_file(dir.filePath("key.pem"));
    if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return SelfSignedCertificate{QSslCertificate(&cert_file, QSsl::Pem),
                                 QSslKey(&key_file, QSsl::Rsa, QSsl::Pem)};
}

// The configuration is in place before ManifestServer starts listening, so the first handshake
// already uses this certificate. It is returned as the base type that ManifestServer takes.
std::unique_ptr<QTcpServer> tls_server(const SelfSignedCertificate& identity)
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(identity.certificate);
    config.setPrivateKey(identity.key);
    server->setSslConfiguration(config);
    return server;
}

// Trusts the test's certificate for as long as it lives, and no longer.
class TrustedForThisTest {
public:
    // The default configuration belongs to the whole process. The copy is taken before the change,
    // so the destructor can put back exactly what was there, and later tests do not inherit the
    // extra certificate.
    explicit TrustedForThisTest(const QSslCertificate& certificate)
        : _saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = _saved;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedForThisTest() { QSslConfiguration::setDefaultConfiguration(_saved); }

private:
    QSslConfiguration _saved;
};

} // namespace

TEST(UpdateCheckerTls, ReadsTheManifestOverHttpsAndRefusesAnUntrustedServer)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    const auto identity = make_certificate();
    ASSERT_TRUE(identity.has_value());
    ManifestServer server(tls_server(*identity));
    server.answer_with(200, manifest("1.2.1", "https://orvella.app/get", "Notes."));
    UpdateChecker checker;

    // Not trusted: the TLS check fails, silently.
    EXPECT_EQ(run_check(checker, server.url(QStringLiteral("https"))).announcements, 0);

    // Only the trust changes between the two checks; server, address and checker stay the same, so
    // the certificate decides the outcome.
    TrustedForThisTest trusted(identity->certificate);
    const CheckOutcome outcome = run_check(checker, server.url(QStringLiteral("https")));
    ASSERT_EQ(outcome.announcements, 1);
    EXPECT_EQ(outcome.first.at(0).toString(), QStringLiteral("1.2.1"));
    // One request for two checks: the refused one ended in the handshake and never asked for the
    // manifest.
    EXPECT_EQ(server.requests(), 1);
}

// ---- The notice --------------------------------------------------------------------------------

namespace {

// Collects the addresses the program asks the desktop to open, per scheme.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    // These handlers apply to the whole program and call the slot by its name, "open", so renaming
    // the slot means changing this text too.
    OpenedUrls()
    {
        for (const QString& scheme : _schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Takes the handlers off again so that no scheme still points to a destroyed object.
    ~OpenedUrls() override
    {
        for (const QString& scheme : _schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }

private:
    // The schemes that must not be opened are listed as well. If the notice did open one, it would
    // be recorded here and fail the test instead of starting a program on the desktop.
    const QStringList _schemes = {"http", "https", "file", "javascript", "ftp"};
};

// Arms an answer for the next message box, so call it before the notice is shown. The lambda
// copies the pointers and runs after this function has returned; what they point to must outlive
// the notice.
void answer_notice(const QString& button_text, QString* seen_text = nullptr,
                   Qt::TextFormat* seen_format = nullptr)
{
    on_next_modal<QMessageBox>([=](QMessageBox& box) {
        if (seen_text)
            *seen_text = box.text();
        if (seen_format)
            *seen_format = box.textFormat();
        // The button is found by its exact text, so a changed label has to be changed in the tests
        // as well.
        for (QAbstractButton* button : box.buttons())
            if (button->text() == button_text)
                button->click();
    });
}

} // namespace

TEST(UpdateNotice, ShowsVersionsAndNotesAfterABlankLineAsPlainText)
{
    OpenedUrls opened;
    QString text;
    // Starts as the opposite of what is expected, so PlainText below can only have come from the
    // box.
    Qt::TextFormat format = Qt::RichText;
    answer_notice(QStringLiteral("Later"), &text, &format);
    show_update_notice(nullptr, QStringLiteral("1.2.1"), QStringLiteral("https://orvella.app/get"),
                       QStringLiteral("<b>Faster</b> scans."));
    EXPECT_EQ(text, QStringLiteral("Version 1.2.1 is available (you have 1.2.0).\n\n"
                                   "<b>Faster</b> scans."));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(opened.urls.isEmpty());

    // With no notes the text ends after the first sentence, without the blank line.
    answer_notice(QStringLiteral("Later"), &text);
    show_update_notice(nullptr, QStringLiteral("2.0"), QString(), QString());
    EXPECT_EQ(text, QStringLiteral("Version 2.0 is available (you have 1.2.0)."));
}

TEST(UpdateNotice, DownloadOpensOnlyAWebAddress)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://orvella.app/get", true},
        {"http://orvella.app/get", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://orvella.app/get", false},
    };
    for (const auto& [address, opens] : cases) {
        // A new collector for each case, so the count starts at zero.
        OpenedUrls opened;
        answer_notice(QStringLiteral("Download"));
        show_update_notice(nullptr, QStringLiteral("1.3"), address, QString());
        // Fatal on purpose: first() below must not run on an empty list.
        ASSERT_EQ(opened.urls.size(), opens ? 1 : 0) << address.toStdString();
        if (opens) {
            EXPECT_EQ(opened.urls.first(), QUrl(address));
        }
    }
}

TEST(UpdateNotice, AManifestAtANewerVersionEndsInTheNotice)
{
    ManifestServer server;
    server.answer_with(200, manifest("1.2.1", {}, QStringLiteral("Fixes.")));
    UpdateChecker checker;
    QObject::connect(&checker, &UpdateChecker::updateAvailable,
                     [](const QString& version, const QString& url, const QString& notes) {
                         // The box opens inside the signal, while run_check() is still waiting.
                         // The answer therefore has to be armed before the check starts.
                         show_update_notice(nullptr, version, url, notes);
                     });
    QString text;
    answer_notice(QStringLiteral("Later"), &text);
    run_check(checker, server.url());
    EXPECT_EQ(text, QStringLiteral("Version 1.2.1 is available (you have 1.2.0).\n\nFixes."));
}

#include "test_update_checker.moc"
