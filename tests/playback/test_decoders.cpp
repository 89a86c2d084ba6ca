// Decoders on real files: a live load's decoder is heard from block by block to its end, while
// the signals of a load given up, or of a track decoded ahead that is no longer wanted, are
// dropped however late they arrive; a track decoded ahead that became current is heard again.
#include "playback/decoders.h"
#include "support/audio_fixtures.h"
#include "support/wait_until.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int RATE = 44100;
constexpr int WAIT_MS = 20000;

struct Heard : DecoderEvents {
    qint64 frames = 0;
    int ended = 0;
    std::optional<QString> error;
    QList<quint64> durations_from;

    void decoded(const AudioBlockPtr& block) override { frames += block->frames(); }
    void duration_known(quint64 serial, qint64) override { durations_from.append(serial); }
    void replay_gain_read(quint64, const ReplayGainTags&) override {}
    void ended_early(quint64, qint64, qint64) override {}
    void source_ended(quint64, bool, const std::optional<QString>& failure) override
    {
        ++ended;
        error = failure;
    }
};

class DecodersTest : public ::testing::Test {
protected:
    QString tone(const QString& name, double seconds)
    {
        return audio_fixtures::make_tone(media.path(), name, 440, seconds);
    }

    QTemporaryDir media;
    QObject context;
    Heard heard;
    std::optional<quint64> wanted_serial;
    // Far ahead of every decoder, so that none is held back.
    std::shared_ptr<std::atomic<qint64>> pushed = std::make_shared<std::atomic<qint64>>(1 << 30);
    Decoders decoders{context, heard, [this](quint64 serial) { return wanted_serial == serial; },
                      RATE, pushed};
};

} // namespace

TEST_F(DecodersTest, ALiveLoadIsHeardWholeAndAGivenUpOneNotAtAll)
{
    decoders.start(tone(QStringLiteral("a.flac"), 1.0), 0, 0, Decoders::Role::Load);
    EXPECT_TRUE(decoders.loading());
    ASSERT_TRUE(wait_until([&] { return heard.ended == 1; }, WAIT_MS));
    EXPECT_EQ(heard.frames, RATE);
    EXPECT_FALSE(heard.error);
    EXPECT_EQ(heard.durations_from, QList<quint64>{0});

    // Given up at once: whatever it decoded is still to be delivered, and none of it arrives.
    heard = {};
    decoders.start(tone(QStringLiteral("b.flac"), 1.0), 0, 0, Decoders::Role::Load);
    decoders.abandon();
    EXPECT_FALSE(decoders.loading());
    QTest::qWait(1500);
    EXPECT_EQ(heard.frames, 0);
    EXPECT_EQ(heard.ended, 0);

    // A source that cannot be opened ends with the reason.
    decoders.start(media.filePath(QStringLiteral("missing.flac")), 0, 0, Decoders::Role::Load);
    ASSERT_TRUE(wait_until([&] { return heard.ended == 1; }, WAIT_MS));
    EXPECT_TRUE(heard.error);
}

TEST_F(DecodersTest, ATrackDecodedAheadIsHeardWhileWantedAndAgainOnceAdopted)
{
    struct Case {
        const char* name;
        bool wanted;
        bool adopted;
        bool heard;
    };
    const Case cases[] = {{"wanted", true, false, true},
                          {"no longer wanted", false, false, false},
                          {"adopted as the current track", false, true, true}};
    quint64 serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard = {};
        ++serial;
        wanted_serial = serial;
        DecodeWorker* worker = decoders.start(tone(QStringLiteral("ahead%1.flac").arg(serial), 0.5),
                                              0, 0, Decoders::Role::Ahead, serial);
        EXPECT_FALSE(decoders.loading()); // a track decoded ahead is not the load's decoder
        if (!c.wanted)
            wanted_serial.reset();
        if (c.adopted)
            decoders.adopt(worker, serial);
        if (c.heard) {
            ASSERT_TRUE(wait_until([&] { return heard.ended == 1; }, WAIT_MS));
            EXPECT_EQ(heard.frames, RATE / 2);
            EXPECT_EQ(heard.durations_from, QList<quint64>{serial});
        } else {
            QTest::qWait(1000);
            EXPECT_EQ(heard.frames, 0);
            EXPECT_EQ(heard.ended, 0);
        }
    }
}
