// Files that once crashed, hung or exhausted the scanner and the tag writer. Each is skipped by a
// scan while a valid file beside it is still stored, and refused (or written) by the tag writer,
// in bounded time and memory. The deadlines only stop a hung test; they are far above the time
// these take.
#include "library/media/library_service.h"
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"
#include "library/store/database.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr auto HANG_LIMIT = 60s;
constexpr qint64 MEMORY_GROWTH_LIMIT_BYTES = 512LL * 1024 * 1024;

QString hostile_fixture(const QString& name)
{
    return QStringLiteral(ORVELLA_TEST_FIXTURES_DIR "/hostile/") + name;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray atom64(const char* name, quint64 total_length)
{
    QByteArray bytes = be32(1) + QByteArray(name, 4) + QByteArray(8, '\0');
    qToBigEndian(total_length, bytes.data() + 8);
    return bytes;
}

// A sparse M4A of 4 GiB and 108 bytes: 100 bytes of atoms, then a hole. Its `covr` atom claims
// 4 GiB + 24 bytes, so TagLib asks its stream for more than 4 GiB at once.
QString make_huge_covr(const QString& dir)
{
    const quint64 big = (1ULL << 32) + 24;
    const quint64 ilst = 16 + big;
    const quint64 meta = 16 + 4 + ilst;
    const quint64 udta = 16 + meta;
    const quint64 moov = 16 + udta;
    const QByteArray header = be32(16) + QByteArray("ftypM4A ") + be32(0x200) +
                              atom64("moov", moov) + atom64("udta", udta) + atom64("meta", meta) +
                              be32(0) + atom64("ilst", ilst) + atom64("covr", big);
    const QString path = QDir(dir).filePath(QStringLiteral("huge_covr.m4a"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() ||
        !file.resize(static_cast<qint64>(16 + moov)))
        return QString();
    return path;
}

QString copy_into(const QString& source, const QString& dir)
{
    const QString target = QDir(dir).filePath(QFileInfo(source).fileName());
    return QFile::copy(source, target) ? target : QString();
}

QByteArray file_head(const QString& path)
{
    constexpr qint64 HEAD_BYTES = 4096;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(HEAD_BYTES) : QByteArray();
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process's peak resident memory so far, from /proc.
qint64 peak_resident_bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// Runs `work` on its own thread and waits for it. A hung worker cannot be stopped, so a hang
// fails the test and ends the process rather than hanging it at exit.
template <typename Work> void run_within_limit(Work work)
{
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(HANG_LIMIT) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << HANG_LIMIT.count() << " s";
        std::quick_exit(1);
    }
    done.get();
}

class HostileFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        huge_covr = make_huge_covr(_folder.path());
        long_atom = copy_into(hostile_fixture(QStringLiteral("mp4_long_atom.m4a")), _folder.path());
        long_table =
            copy_into(hostile_fixture(QStringLiteral("stco_count_328084.m4a")), _folder.path());
        ASSERT_FALSE(huge_covr.isEmpty());
        ASSERT_FALSE(long_atom.isEmpty());
        ASSERT_FALSE(long_table.isEmpty());
    }

    TempDataDir _data;
    QTemporaryDir _folder;
    QString huge_covr;
    QString long_atom;
    QString long_table;
};

TEST_F(HostileFilesTest, AScanSkipsThemAndStoresTheValidFileBesideThem)
{
    const QString valid =
        make_tone_file(_folder.path(), QStringLiteral("valid.mp3"), QStringLiteral("mp3"));
    const qint64 memory_before = peak_resident_bytes();
    std::optional<std::pair<int, int>> counts;
    run_within_limit([&] { counts = LibraryService().rescan_folder(_folder.path()); });
    EXPECT_LT(peak_resident_bytes() - memory_before, MEMORY_GROWTH_LIMIT_BYTES);

    ASSERT_TRUE(counts.has_value());
    const auto stored = database::get_known_mtimes();
    EXPECT_TRUE(stored.contains(valid));
    EXPECT_FALSE(stored.contains(huge_covr));
    EXPECT_FALSE(stored.contains(long_atom));
    EXPECT_EQ(counts->first, stored.size());
}

TEST_F(HostileFilesTest, TagWritingRefusesFilesWithoutAudioAndLeavesThemAlone)
{
    const QVariantMap fields{{QStringLiteral("artist"), QStringLiteral("Someone")}};
    for (const QString& path : {huge_covr, long_atom}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray head_before = file_head(path);
        const qint64 size_before = QFileInfo(path).size();
        bool refused = false;
        run_within_limit([&] {
            try {
                tag_writer::write_tags(path, fields);
            } catch (const tag_writer::Error& error) {
                refused = QString::fromStdString(error.what())
                              .startsWith(QStringLiteral("Unsupported or unreadable audio file: "));
            }
        });
        EXPECT_TRUE(refused);
        EXPECT_EQ(QFileInfo(path).size(), size_before);
        EXPECT_EQ(file_head(path), head_before);
    }
}

TEST_F(HostileFilesTest, ATableClaimingHundredsOfThousandsOfEntriesIsHandledPromptly)
{
    const auto started = std::chrono::steady_clock::now();
    run_within_limit([&] {
        try {
            tag_writer::write_tags(long_table,
                                   {{QStringLiteral("artist"), QStringLiteral("Someone")}});
        } catch (const tag_writer::Error&) {
            // Refusing the file is as good an outcome as writing it; hanging is not.
        }
    });
    // Before piece edits were joined this took 84 s; TagLib's own file stream takes 0.08 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Chunk-offset tables that claim more entries than they hold: TagLib would rewrite every
// claimed entry, overwriting the audio with zeros or writing for hours.
TEST_F(HostileFilesTest, TagWritingRefusesTablesClaimingMoreThanTheyHold)
{
    for (const QString& name :
         {QStringLiteral("stco_count_53249.m4a"), QStringLiteral("stco_count_3318072773.m4a")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = copy_into(hostile_fixture(name), _folder.path());
        const QByteArray before = file_head(path);
        bool refused = false;
        run_within_limit([&] {
            try {
                tag_writer::write_tags(path, {{QStringLiteral("artist"), QStringLiteral("X")}});
            } catch (const tag_writer::Error&) {
                refused = true;
            }
        });
        EXPECT_TRUE(refused);
        EXPECT_EQ(file_head(path), before);
    }
}

// An ID3v2 frame TagLib cannot decode must not keep showing its old value over the new one.
TEST_F(HostileFilesTest, AnUndecodableFrameGivesWayToTheWrittenValue)
{
    const QString path =
        copy_into(hostile_fixture(QStringLiteral("id3_encrypted_artist.mp3")), _folder.path());
    tag_writer::write_tags(path, {{QStringLiteral("artist"), QStringLiteral("Someone")},
                                  {QStringLiteral("title"), QStringLiteral("Something")}});
    const std::optional<scanner::ScannedTrack> record = scanner::extract_metadata(path);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value(QStringLiteral("artist")).toString(), QStringLiteral("Someone"));
    EXPECT_EQ(record->value(QStringLiteral("title")).toString(), QStringLiteral("Something"));
}

// Writes that TagLib reported as saved but that left a file this library no longer reads, or
// whose artist and title did not read back (found by fuzz_tag_roundtrip, with its texts: letters
// of several scripts, one beyond 16 bits). They are refused and the file stays as it was.
TEST_F(HostileFilesTest, AWriteThatWouldNotReadBackIsRefusedAndTheFileKept)
{
    const QString letters = QStringLiteral("Az7-\u00e9\u00df\u03a9\u0436\u65e5\u672c") +
                            QString::fromUcs4(U"\U0001f3b5_");
    const QString short_text = letters.mid(7) + letters.left(3);
    const QString long_text = letters.repeated(12) + letters.left(1);
    const struct {
        const char* name;
        QString artist;
        QString title;
    } cases[] = {
        {"bytes_before_id3.mp3", short_text, long_text},
        {"mp3_write_unreadable.mp3", letters.left(1), letters.mid(3, 4)},
        {"m4a_write_unreadable_1.m4a", short_text, long_text},
        {"m4a_write_unreadable_2.m4a", short_text, long_text},
    };
    for (const auto& [name, artist, title] : cases) {
        SCOPED_TRACE(name);
        const QString path = copy_into(hostile_fixture(QLatin1String(name)), _folder.path());
        const QByteArray before = file_bytes(path);
        EXPECT_THROW(tag_writer::write_tags(path, {{QStringLiteral("artist"), artist},
                                                   {QStringLiteral("title"), title}}),
                     tag_writer::Error);
        EXPECT_EQ(file_bytes(path), before);
    }
}

} // namespace
