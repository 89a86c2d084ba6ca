// Checks shared by the data-channel tests: every message sendable on the channel, the types of a
// run of messages, a query result's slices, and a run of messages passed through a listener's
// ResultJoiner.
#pragma once

#include "remote/data_channel_protocol.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

// Every message encodes to text that is neither empty nor larger than the channel carries.
inline void expect_sendable(const QList<QJsonObject>& messages)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const qsizetype bytes = data_channel_protocol::encode(messages[i]).size();
        EXPECT_GT(bytes, 0) << "message " << i;
        EXPECT_LE(bytes, data_channel_protocol::MAX_MESSAGE_BYTES) << "message " << i;
    }
}

inline QStringList types_of(const QList<QJsonObject>& messages)
{
    QStringList types;
    for (const QJsonObject& message : messages)
        types.append(data_channel_protocol::type_of(message));
    return types;
}

// The messages are "query_chunk" messages of `slices` rows each, then "query_end" with their sum.
inline void expect_query_slices(const QList<QJsonObject>& messages, const QList<qsizetype>& slices)
{
    namespace member = data_channel_protocol::member;
    namespace type = data_channel_protocol::type;
    ASSERT_EQ(messages.size(), slices.size() + 1);
    qsizetype total = 0;
    for (qsizetype i = 0; i < slices.size(); ++i) {
        EXPECT_EQ(data_channel_protocol::type_of(messages[i]), type::QUERY_CHUNK);
        EXPECT_EQ(messages[i].value(member::DATA).toArray().size(), slices[i]);
        total += slices[i];
    }
    EXPECT_EQ(messages.last(),
              (QJsonObject{{member::TYPE, type::QUERY_END}, {member::TOTAL, total}}));
}

// What the joiner gives back for each message from `peer`, in order.
inline QList<QJsonObject> through_joiner(data_channel_protocol::ResultJoiner& joiner,
                                         const QString& peer, const QList<QJsonObject>& messages)
{
    QList<QJsonObject> out;
    for (const QJsonObject& message : messages) {
        if (std::optional<QJsonObject> result = joiner.take(peer, message))
            out.append(*result);
    }
    return out;
}
