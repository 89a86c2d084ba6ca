// TrackRows gives back every value as it went in: the kinds of SQLite values, texts that repeat
// or only look alike, texts beyond ASCII, and values of other types.
#include "library/store/track_rows.h"

#include <gtest/gtest.h>

namespace {

// Fills TrackRows listings, either whole through from_rows or cell by cell through the append
// calls, and reads them back. Cells go in row by row, so the column count given at the start
// decides where a row ends. Reads outside the listing give null or 0, and a copy keeps its content
// when the source grows.
TEST(TrackRows, GivesBackEveryValueAsItWentIn)
{
    const QList<QVariantList> rows = {
        {qint64(1), QStringLiteral("Björk"), QStringLiteral("Homogenic"), 2.5, QVariant()},
        {qint64(2), QStringLiteral("Björk"), QStringLiteral("Homogenic"), -0.0, QStringLiteral("")},
        {qint64(3), QStringLiteral("Bjork"), QStringLiteral("homogenic"), 1e300, true},
        {qint64(4), QStringLiteral("Björk"), QStringLiteral("日本語"), qint64(-7),
         QByteArray("\0b", 2)},
    };
    const TrackRows listing = TrackRows::from_rows(5, rows);
    ASSERT_EQ(listing.size(), rows.size());
    for (qsizetype row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < 5; ++column) {
            const QVariant expected = rows[row][column];
            const QVariant value = listing.value(row, column);
            EXPECT_EQ(value, expected) << "row " << row << ", column " << column;
            // Equality alone would accept a number that came back as another numeric type, because
            // QVariant converts before comparing.
            EXPECT_EQ(value.metaType(), expected.metaType())
                << "row " << row << ", column " << column;
        }
        EXPECT_EQ(listing.at(row), rows[row]);
        // The id of a row is its first cell, here 1 to 4.
        EXPECT_EQ(listing.id_at(row), row + 1);
    }
    EXPECT_FALSE(listing.value(1, 4).toString().isNull()) << "an empty text is not a null one";
    EXPECT_TRUE(listing.value(0, 4).isNull());
}

TEST(TrackRows, OutsideTheListingIsNull)
{
    const TrackRows listing = TrackRows::from_rows(2, {{qint64(9), QStringLiteral("a")}});
    EXPECT_TRUE(listing.value(1, 0).isNull());
    EXPECT_TRUE(listing.value(0, 2).isNull());
    EXPECT_TRUE(listing.value(-1, 0).isNull());
    // 0 stands for no row here, so the result alone does not tell it from a stored id of 0.
    EXPECT_EQ(listing.id_at(5), 0);
    EXPECT_TRUE(TrackRows().isEmpty());
    EXPECT_EQ(TrackRows().size(), 0);
}

TEST(TrackRows, ManyRepeatedAndDistinctTextsStayApart)
{
    // More distinct texts than the listing remembers, interleaved with repeats, in one column.
    TrackRows listing(2);
    QStringList expected;
    for (int i = 0; i < 5000; ++i) {
        // Every third row repeats one of seven artist texts; the other 3,333 rows each have a text
        // of their own.
        const QString text =
            i % 3 == 0 ? QStringLiteral("Artist %1").arg(i % 7) : QStringLiteral("Title %1").arg(i);
        listing.append_integer(i);
        listing.append_text(QByteArrayView(text.toUtf8()));
        expected.append(text);
    }
    ASSERT_EQ(listing.size(), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row)
        ASSERT_EQ(listing.value(row, 1).toString(), expected[row]) << "row " << row;
}

TEST(TrackRows, CopiesShareUntilOneChanges)
{
    TrackRows listing = TrackRows::from_rows(1, {{qint64(1)}});
    const TrackRows copy = listing;
    // With one column this single value completes a second row, in listing only.
    listing.append_integer(2);
    EXPECT_EQ(copy.size(), 1);
    EXPECT_EQ(listing.size(), 2);
    EXPECT_FALSE(copy == listing);
    EXPECT_TRUE(copy == TrackRows::from_rows(1, {{qint64(1)}}));
}

} // namespace
