// The streams handed to TagLib. The prefetching stream: every read, wherever it falls (head,
// tail, the on-demand window, across their edges, past the end), gives the file's own bytes.
// The editing stream: any sequence of TagLib's operations gives the content an in-memory
// stream gives, and commit() puts exactly that content on disk.
#include "library/media/taglib_edit_stream.h"
#include "library/media/taglib_support.h"
#include "support/tone_files.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <unistd.h>

using taglib_support::EditedFileStream;
using taglib_support::PrefetchedFileStream;

namespace {

QByteArray pattern_bytes(qint64 size)
{
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) % 251);
    return bytes;
}

QByteArray to_qbytes(const TagLib::ByteVector& block)
{
    return QByteArray(block.data(), static_cast<qsizetype>(block.size()));
}

TEST(PrefetchedFileStream, EveryRangeReadsTheFileBytes)
{
    QTemporaryDir dir;
    constexpr qint64 size = 100 * 1024 + 17;
    const QByteArray bytes = pattern_bytes(size);
    PrefetchedFileStream stream(write_bytes_file(dir.path(), QStringLiteral("f.bin"), bytes));
    ASSERT_TRUE(stream.isOpen());
    EXPECT_TRUE(stream.readOnly());
    EXPECT_EQ(stream.length(), size);

    const qint64 head = PrefetchedFileStream::HEAD_BYTES;
    const qint64 tail_start = size - PrefetchedFileStream::TAIL_BYTES;
    const QList<std::pair<qint64, qint64>> ranges = {
        {0, 10},          {head - 5, 10}, {head, 100},         {50000, 10},
        {50010, 20},      {49990, 30},    {tail_start - 3, 6}, {size - 128, 128},
        {size - 10, 100}, {size + 5, 10}, {0, size},           {30000, 40000},
    };
    for (const auto& [start, length] : ranges) {
        stream.seek(static_cast<long>(start));
        const QByteArray got = to_qbytes(stream.readBlock(static_cast<unsigned long>(length)));
        EXPECT_EQ(got, bytes.mid(start, length)) << start << "+" << length;
        EXPECT_EQ(stream.tell(), start + got.size());
    }
    stream.seek(-20, TagLib::IOStream::End);
    EXPECT_EQ(to_qbytes(stream.readBlock(8)), bytes.mid(size - 20, 8));
    stream.seek(-4, TagLib::IOStream::Current);
    EXPECT_EQ(to_qbytes(stream.readBlock(8)), bytes.mid(size - 16, 8));

    // A seek before the start, or past what an offset holds, fails and leaves the position, as
    // a file's seek does; TagLib's atom walkers would otherwise loop from the start forever.
    stream.seek(100);
    stream.seek(-200, TagLib::IOStream::Current);
    EXPECT_EQ(stream.tell(), 100);
    stream.seek(std::numeric_limits<long>::max(), TagLib::IOStream::End);
    EXPECT_EQ(stream.tell(), 100);
}

TEST(PrefetchedFileStream, SmallAndMissingFiles)
{
    QTemporaryDir dir;
    PrefetchedFileStream small(write_bytes_file(dir.path(), QStringLiteral("s.bin"), "abc"));
    EXPECT_EQ(small.length(), 3);
    EXPECT_EQ(to_qbytes(small.readBlock(10)), QByteArray("abc"));
    EXPECT_TRUE(small.readBlock(10).isEmpty());

    PrefetchedFileStream missing(dir.filePath(QStringLiteral("missing.bin")));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.readBlock(10).isEmpty());
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TagLib::ByteVector random_block(QRandomGenerator& random, int max_size)
{
    TagLib::ByteVector block(static_cast<unsigned int>(random.bounded(max_size + 1)), '\0');
    for (unsigned int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(random.bounded(256));
    return block;
}

// Applies the same random operations to the editing stream and to TagLib's in-memory stream.
void apply_random_edits(EditedFileStream& edited, TagLib::ByteVectorStream& reference,
                        QRandomGenerator& random, int operations)
{
    for (int op = 0; op < operations; ++op) {
        const long length = reference.length();
        const auto offset =
            static_cast<unsigned long>(random.bounded(static_cast<int>(length) + 1));
        const auto span = static_cast<unsigned long>(random.bounded(5000));
        switch (random.bounded(5)) {
        case 0: {
            const TagLib::ByteVector block = random_block(random, 3000);
            edited.seek(static_cast<long>(offset));
            reference.seek(static_cast<long>(offset));
            edited.writeBlock(block);
            reference.writeBlock(block);
            break;
        }
        case 1: {
            // TagLib's in-memory stream moves memory with a negative size when the replaced
            // range runs past its end, so the range given to both is kept inside the content.
            const TagLib::ByteVector block = random_block(random, 3000);
            const unsigned long replace =
                std::min(span, static_cast<unsigned long>(length) - offset);
            edited.insert(block, offset, replace);
            reference.insert(block, offset, replace);
            break;
        }
        case 2:
            edited.removeBlock(offset, span);
            reference.removeBlock(offset, span);
            break;
        case 3:
            edited.truncate(static_cast<long>(offset));
            reference.truncate(static_cast<long>(offset));
            break;
        default:
            edited.seek(static_cast<long>(offset));
            reference.seek(static_cast<long>(offset));
            ASSERT_EQ(to_qbytes(edited.readBlock(span)), to_qbytes(reference.readBlock(span)));
            break;
        }
        ASSERT_EQ(edited.length(), reference.length()) << "operation " << op;
    }
    edited.seek(0);
    ASSERT_EQ(to_qbytes(edited.readBlock(static_cast<unsigned long>(edited.length()))),
              to_qbytes(*reference.data()));
}

TEST(EditedFileStream, MatchesAnInMemoryStreamAndCommitsItsContent)
{
    QTemporaryDir dir;
    const QByteArray original = pattern_bytes(60 * 1024 + 3);
    for (quint32 seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const QString path = write_bytes_file(dir.path(), QStringLiteral("e.bin"), original);
        QRandomGenerator random(seed);
        EditedFileStream edited(path);
        TagLib::ByteVectorStream reference(
            TagLib::ByteVector(original.constData(), static_cast<unsigned int>(original.size())));
        apply_random_edits(edited, reference, random, static_cast<int>(seed % 7) * 3 + 1);
        edited.commit();
        EXPECT_EQ(file_bytes(path), to_qbytes(*reference.data()));
    }
}

// TagLib rewrites an `stco` table four bytes at a time, and a damaged file can claim millions
// of entries, running past its own end. Each small write must cost the same however many came
// before it; the deadline only stops a test that would take minutes.
TEST(EditedFileStream, HundredsOfThousandsOfSmallWritesStayCheap)
{
    constexpr int WRITES = 400000;
    constexpr long TABLE_START = 1000;
    QTemporaryDir dir;
    const QByteArray original = pattern_bytes(4000);
    const QString path = write_bytes_file(dir.path(), QStringLiteral("t.bin"), original);
    EditedFileStream edited(path);
    TagLib::ByteVectorStream reference(
        TagLib::ByteVector(original.constData(), static_cast<unsigned int>(original.size())));
    const QDeadlineTimer deadline(20000);
    for (auto* stream : std::initializer_list<TagLib::IOStream*>{&edited, &reference}) {
        stream->seek(TABLE_START);
        for (int i = 0; i < WRITES && !deadline.hasExpired(); ++i)
            stream->writeBlock(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(i)));
        // A later pass overwrites some of the new bytes, as an offset update does.
        stream->seek(TABLE_START + 8);
        stream->writeBlock(TagLib::ByteVector("abcdefgh", 8));
    }
    ASSERT_FALSE(deadline.hasExpired());
    EXPECT_EQ(edited.length(), reference.length());
    edited.commit();
    EXPECT_EQ(file_bytes(path), to_qbytes(*reference.data()));
}

TEST(EditedFileStream, SameSizeEditsWriteOnlyTheChangedBytesInPlace)
{
    QTemporaryDir dir;
    const QByteArray original = pattern_bytes(30000);
    const QString path = write_bytes_file(dir.path(), QStringLiteral("p.bin"), original);
    // A hard link shares the file's bytes only as long as the file is not replaced.
    const QString link = dir.filePath(QStringLiteral("hard.bin"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    EditedFileStream edited(path);
    edited.insert(TagLib::ByteVector("XYZ", 3), 100, 3);
    edited.seek(20000);
    edited.writeBlock(TagLib::ByteVector(original.constData() + 20000, 50)); // same bytes
    edited.commit();
    QByteArray expected = original;
    expected.replace(100, 3, "XYZ");
    EXPECT_EQ(file_bytes(path), expected);
    EXPECT_EQ(file_bytes(link), expected) << "written in place";
}

} // namespace
