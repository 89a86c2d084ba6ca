/*
 * Checks that a queue entry, holding either a local track id or a peer with that peer's track id,
 * survives being written as text and read back. Malformed text must give no entry instead of a
 * wrong one. Equality and hashing must keep the two kinds apart even when their numbers match.
 */
#include "core/queue_entry.h"

#include <QHash>
#include <gtest/gtest.h>

namespace {

const QString PEER = QStringLiteral("5f0e3c2a-9b1d-4c7e-8a6f-2d4b1e9c7a30");

QueueEntry remote(qint64 id)
{
    return QueueEntry(RemoteTrackKey{PEER, id});
}

TEST(QueueEntry, TextFormOfLocalAndRemoteEntries)
{
    EXPECT_EQ(QueueEntry(42).to_text(), QStringLiteral("42"));
    EXPECT_EQ(remote(7).to_text(), QStringLiteral("r:") + PEER + QStringLiteral(":7"));
}

TEST(QueueEntry, ReadsWhatItWritesAndRefusesEverythingElse)
{
    struct Case {
        QString text;
        std::optional<QueueEntry> expected;
    };
    // A remote text needs its prefix, a peer and one whole number, so a missing, empty or extra
    // part is refused. A local id may be negative or have spaces around it.
    const Case cases[] = {
        {QStringLiteral("42"), QueueEntry(42)},
        {QStringLiteral(" 9 "), QueueEntry(9)},
        {QStringLiteral("-3"), QueueEntry(-3)},
        {QStringLiteral("r:") + PEER + QStringLiteral(":7"), remote(7)},
        {QString(), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("4.5"), std::nullopt},
        {QStringLiteral("r:") + PEER, std::nullopt},
        {QStringLiteral("r:") + PEER + QStringLiteral(":x"), std::nullopt},
        {QStringLiteral("r:") + PEER + QStringLiteral(":1:2"), std::nullopt},
        {QStringLiteral("r::5"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(QueueEntry::from_text(c.text), c.expected);
        if (c.expected) {
            // Covers input not yet in the written form: " 9 " reads as 9, is written as "9" and
            // must read as 9 again.
            EXPECT_EQ(QueueEntry::from_text(c.expected->to_text()), c.expected);
        }
    }
}

TEST(QueueEntry, RemoteIdNeverEqualsTheSameLocalId)
{
    EXPECT_NE(QueueEntry(7), remote(7));
    EXPECT_NE(remote(7), QueueEntry(RemoteTrackKey{QStringLiteral("other-peer"), 7}));
    EXPECT_EQ(remote(7), remote(7));

    QHash<QueueEntry, QString> cache;
    cache.insert(QueueEntry(7), QStringLiteral("local"));
    cache.insert(remote(7), QStringLiteral("remote"));
    EXPECT_EQ(cache.size(), 2);
    EXPECT_EQ(cache.value(QueueEntry(7)), QStringLiteral("local"));
    EXPECT_EQ(cache.value(remote(7)), QStringLiteral("remote"));
}

} // namespace
