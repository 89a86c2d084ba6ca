// The pairing audit log: line format, level, rotation at 1,000,000 bytes with three old files,
// whole lines from many threads, dropped lines on write failure, and the one process logger.
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "support/temp_data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Each character of the timestamp is ASCII, so this count of characters is also its count of
// bytes, which line_bytes relies on.
constexpr int TIMESTAMP_CHARS = 23; // "2026-03-01 14:05:09,123"

// Gives empty bytes both for an empty file and for one that cannot be opened, so a missing file
// shows up as a failed comparison and not as an error here.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open
// therefore ends this helper only, and the calling test goes on. The file is closed when the
// function returns, so the bytes are on disk before a logger opens the same path.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Skipping empty parts drops the empty piece after the last newline, so the size equals the number
// of non-empty lines. A missing file gives an empty list.
QStringList lines_of(const QString& path)
{
    return QString::fromUtf8(read_file(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The length in bytes of the line that logging `text` writes.
qint64 line_bytes(const QString& text)
{
    // Timestamp, one space, the UTF-8 text and one newline. For the 44-byte text of the rotation
    // test this is 23 + 1 + 44 + 1 = 69.
    return TIMESTAMP_CHARS + 1 + text.toUtf8().size() + 1;
}

// Group 1 is the text after the single space that follows the milliseconds, so tests can compare
// it without knowing the time.
const QRegularExpression
    LINE_PATTERN(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} (.*)$"));

} // namespace

TEST(PairingAuditLog, LinesCarryTimeAndTextInUtf8FromInfoUp)
{
    TempDataDir data;
    const QString path = data.root() + QStringLiteral("/pairing.log");
    PairingAuditLogger logger(path);
    // The count of two lines below shows that this one was filtered out by its level.
    logger.log(PairingAuditLogger::Level::Debug, QStringLiteral("not written"));
    logger.info(QStringLiteral("pairing completed peer_uuid=u1 peer_name=Zoë's Küche"));
    logger.warning(QStringLiteral("incoming offer rejected from_uuid=u2 (not paired)"));

    const QStringList lines = lines_of(path);
    // An assertion that stops the test, because the lines are indexed right after it.
    ASSERT_EQ(lines.size(), 2);
    const auto first = LINE_PATTERN.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1),
              QStringLiteral("pairing completed peer_uuid=u1 peer_name=Zoë's Küche"));
    EXPECT_EQ(LINE_PATTERN.match(lines[1]).captured(1),
              QStringLiteral("incoming offer rejected from_uuid=u2 (not paired)"));
    // lines_of hides whether the last newline is there, so the raw bytes are checked.
    EXPECT_TRUE(read_file(path).endsWith('\n'));
}

TEST(PairingAuditLog, ALineBreakInAQuotedNameCannotForgeALine)
{
    TempDataDir data;
    const QString path = data.root() + QStringLiteral("/pairing.log");
    PairingAuditLogger logger(path);
    // The text after the line break copies the log's own time layout. Written raw, it would become
    // a second line that looks like a real entry.
    logger.info(QStringLiteral("pairing completed peer_uuid=u1 peer_name=Den\r\n2026-01-01 "
                               "00:00:00,000 pairing completed peer_uuid=forged"));
    const QStringList lines = lines_of(path);
    ASSERT_EQ(lines.size(), 1);
    // The doubled backslashes expect the break as four visible characters, \r\n spelled out, with
    // the rest of the text kept on the same line.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(
        "peer_name=Den\\r\\n2026-01-01 00:00:00,000 pairing completed peer_uuid=forged")));
}

TEST(PairingAuditLog, RotatesWhenTheLineWouldReachTheLimit)
{
    const QString text = QStringLiteral("peer disconnected peer_uuid=u1 reason=closed");
    struct Case {
        qint64 existing_bytes;
        bool rotates;
    };
    // The two sizes lie on either side of the limit. With a 69-byte line, 999,930 existing bytes
    // grow to 999,999 and stay in place, while 999,931 would reach exactly 1,000,000, so the old
    // file is moved away first.
    const QList<Case> cases = {
        {PairingAuditLogger::MAX_BYTES - line_bytes(text) - 1, false}, // ends at 999,999
        {PairingAuditLogger::MAX_BYTES - line_bytes(text), true},      // would end at 1,000,000
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.existing_bytes);
        // Each case gets its own folder, so a .1 file made by one case cannot be seen by the
        // other.
        TempDataDir data;
        const QString path = data.root() + QStringLiteral("/pairing.log");
        const QByteArray existing(test.existing_bytes, 'x');
        write_file(path, existing);
        PairingAuditLogger logger(path);
        logger.info(text);
        if (test.rotates) {
            // Rotation moves the old content whole, and the line that caused it goes into the new
            // file, which then holds nothing else.
            EXPECT_EQ(read_file(path + QStringLiteral(".1")), existing);
            EXPECT_EQ(QFileInfo(path).size(), line_bytes(text));
        } else {
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1")));
            EXPECT_EQ(QFileInfo(path).size(), PairingAuditLogger::MAX_BYTES - 1);
        }
    }
}

TEST(PairingAuditLog, KeepsAtMostThreeOldFiles)
{
    TempDataDir data;
    const QString path = data.root() + QStringLiteral("/pairing.log");
    // Ten bytes short of the limit: the timestamp, space and newline alone take 25, so a single
    // line forces the rotation.
    write_file(path, QByteArray(PairingAuditLogger::MAX_BYTES - 10, 'L'));
    write_file(path + QStringLiteral(".1"), "one");
    write_file(path + QStringLiteral(".2"), "two");
    write_file(path + QStringLiteral(".3"), "three");
    PairingAuditLogger logger(path);
    logger.info(QStringLiteral("incoming offer accepted from_uuid=u1"));

    // Each file moves up one number: the full log to .1, "one" to .2 and "two" to .3. The former
    // .3, "three", is dropped.
    EXPECT_EQ(read_file(path + QStringLiteral(".1")),
              QByteArray(PairingAuditLogger::MAX_BYTES - 10, 'L'));
    EXPECT_EQ(read_file(path + QStringLiteral(".2")), QByteArray("one"));
    EXPECT_EQ(read_file(path + QStringLiteral(".3")), QByteArray("two"));
    EXPECT_EQ(lines_of(path).size(), 1);
    // The current log and three old files; a fourth old file would make this five.
    EXPECT_EQ(QDir(data.root()).entryList(QDir::Files).size(), 4);
}

TEST(PairingAuditLog, ThreadsWriteWholeLinesAcrossRotations)
{
    TempDataDir data;
    const QString path = data.root() + QStringLiteral("/pairing.log");
    // The filler and its newline leave 4,999 bytes below the limit. The 600 lines take 74 to 76
    // bytes each, about 45,000 in total, so the log rotates once early in the run and is then far
    // from a second rotation. The newline keeps the filler from joining the first logged line.
    write_file(path, QByteArray(PairingAuditLogger::MAX_BYTES - 5000, 'x') + '\n');
    PairingAuditLogger logger(path);
    constexpr int THREADS = 4;
    constexpr int LINES = 150;
    QList<QThread*> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop variable changes. The logger is
        // captured by reference and outlives the threads, which are waited for below.
        threads.append(QThread::create([&logger, t] {
            for (int i = 0; i < LINES; ++i)
                logger.info(QStringLiteral("incoming offer accepted from_uuid=thread-%1-line-%2")
                                .arg(t)
                                .arg(i));
        }));
        threads.last()->start();
    }
    // A QThread must not be deleted while it runs, and the files are read only after the last
    // write.
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    const QStringList lines = lines_of(path);
    // The + 1 makes up for the filler line, which is counted in .1 but was not logged. If .1 holds
    // the filler and 66 logged lines, 600 - 67 + 1 = 534 must be in the current file.
    EXPECT_EQ(lines.size(), THREADS * LINES - lines_of(path + QStringLiteral(".1")).size() + 1);
    for (const QString& line : lines)
        EXPECT_TRUE(LINE_PATTERN.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".1")));
}

TEST(PairingAuditLog, FailedWriteIsReportedAndDropped)
{
    TempDataDir data;
    // The parent folder does not exist, so the file cannot be opened for writing.
    const QString path = data.root() + QStringLiteral("/missing-folder/pairing.log");
    PairingAuditLogger logger(path);
    // Capturing starts after the logger is built, so the message looked for below must come from
    // the failed write itself.
    testing::internal::CaptureStderr();
    logger.info(QStringLiteral("pairing completed peer_uuid=u1 peer_name=x"));
    const std::string error_output = testing::internal::GetCapturedStderr();
    EXPECT_NE(error_output.find(path.toStdString()), std::string::npos) << error_output;
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PairingAuditLog, ProcessLoggerIsAttachedOnceAndWritesEachEventOnce)
{
    TempDataDir data;
    // The data folder is set up before the logger is asked for, because its path is expected
    // inside that folder.
    PairingAuditLogger& from_pairing = database::get_pairing_audit_logger();
    PairingAuditLogger& from_connections = database::get_pairing_audit_logger();
    PairingAuditLogger& from_dialog = database::get_pairing_audit_logger();
    // Comparing addresses proves that the references name one object and not equal copies.
    EXPECT_EQ(&from_pairing, &from_connections);
    EXPECT_EQ(&from_pairing, &from_dialog);
    EXPECT_EQ(from_pairing.name(), QStringLiteral("pairing_audit"));
    EXPECT_EQ(QDir::fromNativeSeparators(from_pairing.path()),
              data.file(QStringLiteral("pairing.log")));

    from_pairing.info(QStringLiteral("pairing completed peer_uuid=u1 peer_name=Desk"));
    from_connections.info(QStringLiteral("incoming offer accepted from_uuid=u1"));
    from_dialog.info(QStringLiteral("peer disconnected peer_uuid=u1 reason=closed"));
    const QStringList lines = lines_of(data.file(QStringLiteral("pairing.log")));
    // If asking again attached another output, the events would be written more than once and the
    // count would exceed three.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("pairing completed peer_uuid=u1 peer_name=Desk")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("incoming offer accepted from_uuid=u1")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("peer disconnected peer_uuid=u1 reason=closed")));
}
