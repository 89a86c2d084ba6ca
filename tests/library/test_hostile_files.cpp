// Files that once crashed, hung or exhausted the scanner and the tag writer. Each is skipped by a
// scan while a valid file beside it is still stored, and refused (or written) by the tag writer,
// in bounded time and memory. The deadlines only stop a hung test; they are far above the time
// these take.
#include "library/media/library_service.h"
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"
#include "library/store/database.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <time.h>

namespace {

using namespace std::chrono_literals;

constexpr auto HANG_LIMIT = 60s;
constexpr qint64 MEMORY_GROWTH_LIMIT_BYTES = 512LL * 1024 * 1024;
// The most processor time one tag write of a file under 1 MB may take.
constexpr double WRITE_CPU_LIMIT_SECONDS = 3.0;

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

double thread_cpu_seconds()
{
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// The texts fuzz_tag_roundtrip writes for a selector byte: 1 to 256 letters of several scripts,
// one beyond 16 bits.
QString fuzz_text(unsigned char selector)
{
    static const char32_t letters[] = {U'A',      U'z',      U'7',          U'-',
                                       U'\u00e9', U'\u00df', U'\u03a9',     U'\u0436',
                                       U'\u65e5', U'\u672c', U'\U0001f3b5', U'_'};
    QString text;
    for (int i = 0; i <= selector; ++i)
        text += QString::fromUcs4(&letters[(selector + i) % std::size(letters)], 1);
    return text;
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

// An `stco` table that runs past the end of a 788-byte file and claims 34 million entries:
// TagLib wrote them all, growing the file to 136 MB, and the write reported success (93 s of it
// under the fuzzer's instrumentation). The second case is fuzz_tag_roundtrip's input for the same
// file: a format byte and two text selectors ahead of it.
TEST_F(HostileFilesTest, AGrowthTheTagsCannotExplainIsRefusedPromptlyWithBothSizes)
{
    const struct {
        const char* fixture;
        qsizetype header_bytes;
    } cases[] = {{"stco_count_blowup.m4a", 0}, {"tag_roundtrip_timeout.m4a", 3}};
    for (const auto& [fixture, header_bytes] : cases) {
        SCOPED_TRACE(fixture);
        const QByteArray input = file_bytes(hostile_fixture(QLatin1String(fixture)));
        ASSERT_GT(input.size(), header_bytes);
        const QByteArray header = input.left(header_bytes);
        const QByteArray content = input.mid(header_bytes);
        const QString path =
            write_bytes_file(_folder.path(), QStringLiteral("damaged.m4a"), content);
        const QVariantMap fields =
            header.isEmpty() ? QVariantMap{{QStringLiteral("artist"), QStringLiteral("Someone")},
                                           {QStringLiteral("title"), QStringLiteral("Something")}}
                             : QVariantMap{{QStringLiteral("artist"), fuzz_text(header.at(1))},
                                           {QStringLiteral("title"), fuzz_text(header.at(2))}};
        std::string message;
        double cpu_seconds = 0;
        run_within_limit([&] {
            const double started = thread_cpu_seconds();
            try {
                tag_writer::write_tags(path, fields);
            } catch (const tag_writer::Error& error) {
                message = error.what();
            }
            cpu_seconds = thread_cpu_seconds() - started;
        });
        EXPECT_EQ(QString::fromStdString(message),
                  QStringLiteral("Writing tags would grow %1 from 788 bytes to 136 MB; the file "
                                 "looks damaged")
                      .arg(path));
        EXPECT_LT(cpu_seconds, WRITE_CPU_LIMIT_SECONDS);
        EXPECT_EQ(file_bytes(path), content);
    }
}

// WAV files on which the scanner and the tag editor once read different tags (found by
// fuzz_wave_tags): RIFF files with an ID3 chunk but no usable `fmt ` chunk, fields only in the
// INFO chunk, damaged frames. What a scan stores is what the editor shows, and a write goes where
// both read: afterwards both show the written artist, or the write is refused and the file kept.
TEST_F(HostileFilesTest, TheLibraryStoresWhatTheEditorShowsForEveryDamagedWav)
{
    // The artist each fixture's chunks still give.
    const QStringList artists = {
        QStringLiteral("Seed Artist"), QStringLiteral("See"),         QStringLiteral("Seed Artist"),
        QStringLiteral("Seed Artist"), QStringLiteral("Seed Artist"), QStringLiteral("Seed Artist"),
        QStringLiteral("Seed Artist"), QStringLiteral("Seed Artist"), scanner::UNKNOWN_ARTIST,
        QStringLiteral("Seed Artist"), QStringLiteral("Seed Artist"), QStringLiteral("See"),
        QStringLiteral("See"),         QStringLiteral("Seed Artist"), QStringLiteral("See")};
    QTemporaryDir folder;
    QStringList paths;
    for (qsizetype number = 1; number <= artists.size(); ++number) {
        paths.append(
            copy_into(hostile_fixture(QStringLiteral("wave_tags_disagree_%1.wav").arg(number)),
                      folder.path()));
        ASSERT_FALSE(paths.last().isEmpty());
        ASSERT_TRUE(QFile::setPermissions(paths.last(), QFile::ReadOwner | QFile::WriteOwner));
    }

    const auto stored_rows = [] {
        QMap<QString, QVariantList> rows;
        for (const QVariantList& row : query_rows(QStringLiteral(
                 "SELECT t.filepath, a.name, al.name, t.title, t.genre, t.year, t.track_number,"
                 " t.disc_number FROM tracks t LEFT JOIN artists a ON t.artist_id = a.id"
                 " LEFT JOIN albums al ON t.album_id = al.id")))
            rows.insert(row.first().toString(), row.mid(1));
        return rows;
    };
    // The row the editor's texts make, in the columns above.
    const auto shown_row = [](const QString& path) {
        const QMap<QString, QStringList> texts =
            tag_writer::read_field_texts(path, tag_writer::LIBRARY_FIELDS);
        const auto text = [&](const char* field) {
            const QStringList values = texts.value(QLatin1String(field));
            return values.isEmpty() || values.front().isEmpty() ? QVariant() : values.front();
        };
        const auto number = [&](const char* field) {
            const std::optional<qint64> value = scanner::parse_int(text(field));
            return value && *value != 0 ? QVariant(*value) : QVariant();
        };
        const auto or_else = [](const QVariant& value, const QString& fallback) {
            return value.isNull() ? QVariant(fallback) : value;
        };
        return QVariantList{or_else(text("artist"), scanner::UNKNOWN_ARTIST),
                            or_else(text("album"), scanner::UNKNOWN_ALBUM),
                            or_else(text("title"), QFileInfo(path).completeBaseName()),
                            text("genre"),
                            text("year"),
                            number("track_number"),
                            number("disc_number")};
    };
    const auto expect_agreement = [&] {
        LibraryService().rescan_folder(folder.path());
        const QMap<QString, QVariantList> stored = stored_rows();
        for (const QString& path : paths) {
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
            ASSERT_TRUE(stored.contains(path));
            EXPECT_EQ(stored.value(path), shown_row(path));
        }
    };

    expect_agreement();
    for (qsizetype i = 0; i < paths.size(); ++i)
        EXPECT_EQ(stored_rows().value(paths.at(i)).value(0).toString(), artists.at(i))
            << QFileInfo(paths.at(i)).fileName().toStdString();

    const QString written = QStringLiteral("Written Artist");
    QStringList expected_artists = artists;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths.at(i);
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        const QByteArray before = file_bytes(path);
        try {
            tag_writer::write_tags(path, {{QStringLiteral("artist"), written}});
            expected_artists[i] = written;
        } catch (const tag_writer::Error&) {
            EXPECT_EQ(file_bytes(path), before);
        }
        EXPECT_TRUE(file_head(path).startsWith("RIFF"));
        // A later modification time, for the rescan to read the file again.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                     QFileDevice::FileModificationTime));
    }
    expect_agreement();
    EXPECT_GE(expected_artists.count(written), paths.size() - 1);
    for (qsizetype i = 0; i < paths.size(); ++i)
        EXPECT_EQ(stored_rows().value(paths.at(i)).value(0).toString(), expected_artists.at(i))
            << QFileInfo(paths.at(i)).fileName().toStdString();
}

} // namespace
