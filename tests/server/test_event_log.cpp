// Where the log goes: a regular file is appended to; a path that is not one (the journal's
// socket behind /dev/stdout under systemd, which cannot be opened by name) means the standard
// streams.
#include "event_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Standard output replaced by one end of a socket pair for the test's life, as systemd connects
// a service's output to the journal.
class OutputToSocket {
public:
    OutputToSocket()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, _ends), 0);
        std::fflush(stdout);
        _saved = ::dup(STDOUT_FILENO);
        EXPECT_EQ(::dup2(_ends[0], STDOUT_FILENO), STDOUT_FILENO);
    }
    ~OutputToSocket()
    {
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        ::close(_ends[0]);
        ::close(_ends[1]);
    }
    OutputToSocket(const OutputToSocket&) = delete;
    OutputToSocket& operator=(const OutputToSocket&) = delete;

    // What has been written to standard output so far (the test writes little, at once).
    QByteArray written()
    {
        char buffer[4096];
        const ssize_t count = ::recv(_ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
        return count > 0 ? QByteArray(buffer, int(count)) : QByteArray();
    }

private:
    int _ends[2] = {-1, -1};
    int _saved = -1;
};

QJsonObject only_line(const QByteArray& text)
{
    EXPECT_TRUE(text.endsWith('\n')) << text.data();
    EXPECT_EQ(text.count('\n'), 1) << text.data();
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(EventLog, DevStdoutThatIsASocketGetsTheLines)
{
    OutputToSocket journal;
    {
        EventLog log(QStringLiteral("/dev/stdout"));
        log.write(QStringLiteral("started"), {{QStringLiteral("listen"), QStringLiteral("x:1")}});
    }
    const QJsonObject line = only_line(journal.written());
    EXPECT_EQ(line.value(QStringLiteral("event")).toString(), QStringLiteral("started"));
    EXPECT_EQ(line.value(QStringLiteral("listen")).toString(), QStringLiteral("x:1"));
    // Standard output stays open for whatever else the program prints.
    ASSERT_EQ(::write(STDOUT_FILENO, "after\n", 6), 6);
    EXPECT_EQ(journal.written(), QByteArrayLiteral("after\n"));
}

TEST(EventLog, ARegularFileIsAppendedToAndAMissingFolderFails)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("events.log"));
    for (int run = 0; run < 2; ++run) {
        EventLog log(path);
        log.write(QStringLiteral("run"), {{QStringLiteral("n"), QString::number(run)}});
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 2);
    EXPECT_THROW(EventLog(folder.filePath(QStringLiteral("missing/events.log"))),
                 std::runtime_error);
}
