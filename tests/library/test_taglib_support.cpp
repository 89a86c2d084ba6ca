// The prefetching stream the scanner hands TagLib: every read, wherever it falls (head, tail,
// the on-demand window, across their edges, past the end), gives the file's own bytes.
#include "library/taglib_support.h"

#include "support/audio_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <taglib/tbytevector.h>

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
        {0, 10},          {head - 5, 10},    {head, 100},        {50000, 10},
        {50010, 20},      {49990, 30},       {tail_start - 3, 6}, {size - 128, 128},
        {size - 10, 100}, {size + 5, 10},    {0, size},          {30000, 40000},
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

} // namespace
