// The technical-info line of each format, and its empty form for what cannot be read.
#include "library/media/track_tech_info.h"
#include "support/tone_files.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using track_tech_info::get_tech_info_string;

namespace {

class TechInfoTest : public ::testing::Test {
protected:
    QString tone(const QString& name, const QString& format, const ToneOptions& options = {},
                 double seconds = 0.5)
    {
        return make_tone_file(_dir.path(), name, format, seconds, options);
    }

    QTemporaryDir _dir;
};

TEST_F(TechInfoTest, LinePerFormat)
{
    EXPECT_EQ(get_tech_info_string(tone(QStringLiteral("a.wav"), QStringLiteral("wav"))),
              QStringLiteral("WAV · 1411 kbps · 44.1 kHz/16-bit"));
    // Long enough for the average over the stream to settle on the nominal rate.
    EXPECT_EQ(get_tech_info_string(tone(QStringLiteral("b.mp3"), QStringLiteral("mp3"),
                                        ToneOptions{48000, 2, 320}, 20.0)),
              QStringLiteral("MP3 · 320 kbps · 48.0 kHz"));
    const QRegularExpression flac(QStringLiteral("^FLAC · \\d+ kbps · 44\\.1 kHz/16-bit$"));
    EXPECT_TRUE(
        flac.match(get_tech_info_string(tone(QStringLiteral("c.flac"), QStringLiteral("flac"))))
            .hasMatch());
    const QRegularExpression m4a(QStringLiteral("^M4A · \\d+ kbps · 22\\.1 kHz/16-bit$"));
    const QString m4a_info = get_tech_info_string(
        tone(QStringLiteral("d.m4a"), QStringLiteral("m4a"), ToneOptions{22050, 1, 64}));
    EXPECT_TRUE(m4a.match(m4a_info).hasMatch()) << m4a_info.toStdString();
}

TEST_F(TechInfoTest, UnreadableGivesAnEmptyLine)
{
    EXPECT_EQ(get_tech_info_string(_dir.filePath(QStringLiteral("missing.mp3"))), QString());
    EXPECT_EQ(get_tech_info_string(QString()), QString());
    EXPECT_EQ(get_tech_info_string(_dir.path()), QString());
    EXPECT_EQ(get_tech_info_string(write_bytes_file(_dir.path(), QStringLiteral("j.flac"), "junk")),
              QString());
}

} // namespace
