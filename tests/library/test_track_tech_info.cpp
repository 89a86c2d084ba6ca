// The technical-info line of each format, and its empty form for what cannot be read.
#include "library/media/track_tech_info.h"
#include "support/tone_files.h"

#include <QFileInfo>
#include <QProcess>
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

// What ffprobe counts for the stream: the sum of its packets' sizes over its duration.
qint64 ffprobe_kbps(const QString& file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("packet=size:stream=duration"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), file});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return -1;
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qint64 bytes = 0;
    double seconds = 0;
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char('.')))
            seconds = line.trimmed().toDouble();
        else
            bytes += line.trimmed().toLongLong();
    }
    return seconds > 0 ? qint64(double(bytes) * 8 / seconds) / 1000 : -1;
}

qint64 shown_kbps(const QString& line)
{
    const QRegularExpression kbps(QStringLiteral(" (\\d+) kbps"));
    const QRegularExpressionMatch match = kbps.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The rate shown is the stream's own bits per second, truncated: not the rounded figure of the
// headers, and for FLAC without the tags and pictures before the audio.
TEST_F(TechInfoTest, BitRateIsTheStreamsBytesOverItsLengthTruncated)
{
    const QList<std::pair<QString, ToneOptions>> files = {
        {QStringLiteral("long.flac"), {}},
        {QStringLiteral("low.m4a"), ToneOptions{22050, 1, 64}},
        {QStringLiteral("mid.m4a"), ToneOptions{44100, 2, 192}},
    };
    for (const auto& [name, options] : files) {
        SCOPED_TRACE(name.toStdString());
        const QString file = tone(name, QFileInfo(name).suffix(), options, 7.3);
        const qint64 expected = ffprobe_kbps(file);
        ASSERT_GT(expected, 0);
        EXPECT_EQ(shown_kbps(get_tech_info_string(file)), expected);
    }
    // A constant-rate MP3 shows its frames' rate, at any sample rate.
    EXPECT_EQ(shown_kbps(get_tech_info_string(tone(QStringLiteral("cbr.mp3"), QStringLiteral("mp3"),
                                                   ToneOptions{44100, 2, 128}, 7.3))),
              128);
}

TEST_F(TechInfoTest, UnreadableGivesAnEmptyLine)
{
    EXPECT_EQ(get_tech_info_string(_dir.filePath(QStringLiteral("missing.mp3"))), QString());
    EXPECT_EQ(get_tech_info_string(QString()), QString());
    EXPECT_EQ(get_tech_info_string(_dir.path()), QString());
    EXPECT_EQ(get_tech_info_string(write_bytes_file(_dir.path(), QStringLiteral("j.flac"), "junk")),
              QString());
    // A tag without any audio after it: not even the format is shown.
    EXPECT_EQ(get_tech_info_string(
                  write_bytes_file(_dir.path(), QStringLiteral("tag only.mp3"),
                                   QByteArray("ID3\x04\0\0\0\0\0\0", 10) + QByteArray(4096, '\0'))),
              QString());
}

} // namespace
