// Decoding and output through real FFmpeg and real PortAudio into the ALSA capture sink.
#include "core/byte_reader.h"
#include "core/settings.h"
#include "engine_fixture.h"
#include "playback/spectrum.h"
#include "test_readers.h"
#include "tone_analysis.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

using namespace audio_fixtures;

// The list takes its length from EQ_BANDS_HZ, so a uniform setting has one gain in dB for each
// equaliser band even if the bands change.
QList<double> gains(double each)
{
    return QList<double>(EQ_BANDS_HZ.size(), each);
}

// The spectrum bands are equally wide on a logarithmic scale, so the band index is the share of
// log(FMAX/FMIN) that the frequency covers, times the number of bands. SPECTRUM_FMIN gives 0.
// SPECTRUM_FMAX would give SPECTRUM_BANDS, one past the last index, and a lower frequency than
// FMIN a negative one, so callers must stay inside the range.
int band_of(double frequency)
{
    return int(std::floor(SPECTRUM_BANDS * std::log(frequency / SPECTRUM_FMIN) /
                          std::log(SPECTRUM_FMAX / SPECTRUM_FMIN)));
}

class EngineOutputTest : public EngineTest {
protected:
    // A new QFileInfo on each call reads the size afresh, where a kept one could return a cached
    // value. The result serves as an offset for sound_captured_after().
    qint64 captured_bytes() const { return QFileInfo(sink.capture_path()).size(); }

    // Whether the device has received a non-silent sample past `from_byte` of the capture.
    bool sound_captured_after(qint64 from_byte) const
    {
        // The bytes from the offset on are read as floats, so from_byte has to lie on a sample
        // boundary. A capture that cannot be opened counts as no sound.
        QFile file(sink.capture_path());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from_byte))
            return false;
        const QByteArray bytes = file.readAll();
        const auto* samples = reinterpret_cast<const float*>(bytes.constData());
        // The integer division drops a sample that is only partly written at the end of the file.
        // Negative zero compares equal to 0.0f and so counts as silence too.
        return std::any_of(samples, samples + bytes.size() / qsizetype(sizeof(float)),
                           [](float s) { return s != 0.0f; });
    }

    // Plays one track alone to its end and returns what reached the device.
    std::vector<float> play_to_end(qint64 id)
    {
        // Announcements of an earlier play would otherwise stay in the list, including the empty
        // one that comes at the end of a queue.
        tracks.clear();
        engine->play_queue(entries({id}));
        // ASSERT_TRUE cannot be used in a function that returns a value, so a timeout is recorded
        // as a failure and the capture is still returned for the caller's own checks.
        EXPECT_TRUE(wait_for_queue_end());
        return captured();
    }
};

// Compares samples for exact equality, which shows both that the gain is right and that nothing
// else touches the signal on its way to the device.
TEST_F(EngineOutputTest, DeviceReceivesTheDecodedSamplesThroughVolumeMuteAndEqualiser)
{
    const QString path = noise(QStringLiteral("noise.flac"), 1.0);
    const std::vector<float> reference = decode_reference(path);
    const qint64 id = add_track(path);
    // The test needs this preset to be other than flat: its case expects output that differs from
    // the reference.
    const QList<double> rock = EQ_PRESETS()[1].gains();

    struct Case {
        const char* name;
        double volume;
        bool muted;
        QList<double> eq;
        float expected_gain; // < 0: the samples must differ from the reference
    };
    // A gain of 0.005 dB is a factor of about 1.0006, which would show in an exact comparison. The
    // case passes only if the equaliser leaves such a setting out altogether.
    const Case cases[] = {
        {"flat at full volume", 1.0, false, gains(0), 1.0f},
        {"0.005 dB counts as flat", 1.0, false, gains(0.005), 1.0f},
        {"half volume", 0.5, false, gains(0), 0.5f},
        {"muted", 1.0, true, gains(0), 0.0f},
        {"a preset", 1.0, false, rock, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is shared by the cases, so each one sets volume, mute and equaliser anew, and
        // does so before playing so that they hold from the first sample.
        engine->set_volume(c.volume);
        engine->set_muted(c.muted);
        engine->set_eq_gains(c.eq);
        const std::vector<float> output = play_to_end(id);
        // Holds for the muted case as well: muting turns the samples to zero but still sends all
        // of them.
        ASSERT_EQ(output.size(), reference.size());
        if (c.expected_gain < 0) {
            EXPECT_NE(output, reference);
            continue;
        }
        std::vector<float> expected = reference;
        // The factors 1, 0.5 and 0 bring no rounding at these sample levels, so the products can
        // be compared exactly. A factor such as 0.3 would need a tolerance.
        for (float& s : expected)
            s *= c.expected_gain;
        EXPECT_EQ(output, expected);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, AToneComesOutAtItsFrequencyAndPeaksInItsSpectrumBand)
{
    const qint64 id = add_track(tone(QStringLiteral("a440.mp3"), 440, 2.0));
    engine->set_volume(1.0);
    const std::vector<float> output = play_to_end(id);
    // Two seconds of RATE frames with two samples each. An MP3 may decode to more than was
    // encoded, hence at least and not equal.
    ASSERT_GE(output.size(), size_t(2 * RATE * 2));
    // The count starts half a second in, clear of the start of the track. Over RATE frames, which
    // is one second, the number of rising crossings is the frequency in Hz.
    EXPECT_NEAR(rising_zero_crossings(output, RATE / 2, RATE), 440, 2);
    EXPECT_NEAR(rising_zero_crossings(output, RATE / 2, RATE, 1), 440, 2);

    // last() must not be called on an empty list, so the test stops here if no spectrum was
    // reported.
    ASSERT_FALSE(spectra.isEmpty());
    const QList<float>& bars = spectra.last();
    EXPECT_EQ(std::max_element(bars.begin(), bars.end()) - bars.begin(), band_of(440));
}

TEST_F(EngineOutputTest, TheSpectrumIsOnlyReportedWhileShownAndNeverChangesTheSound)
{
    const QString path = noise(QStringLiteral("hidden.flac"), 1.0);
    const qint64 id = add_track(path);
    engine->set_volume(1.0);
    engine->set_spectrum_visible(false);
    // With the spectrum hidden the output still has to equal the decoded file sample for sample.
    EXPECT_EQ(play_to_end(id), decode_reference(path));
    EXPECT_TRUE(spectra.isEmpty());

    // Shown again in the middle of a track: the bars follow what plays from then on.
    const qint64 tone_id = add_track(tone(QStringLiteral("shown.flac"), 440, 4.0));
    engine->play_queue(entries({tone_id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    // The track is already playing here, so an empty list shows that it is the hidden display that
    // holds the reports back.
    EXPECT_TRUE(spectra.isEmpty());
    engine->set_spectrum_visible(true);
    ASSERT_TRUE(wait_until([&] { return spectra.size() >= 3; }));
    const QList<float>& bars = spectra.last();
    EXPECT_EQ(std::max_element(bars.begin(), bars.end()) - bars.begin(), band_of(440));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, AnEqualiserBandChangesTheEnergyOfItsBand)
{
    const QString path = tone(QStringLiteral("k1.wav"), 1000, 1.0, 0.05);
    const qint64 id = add_track(path);
    engine->set_volume(1.0);
    QList<double> cut = gains(0);
    // A cut of 6 dB only lowers the level, so the measured ratio is that of the band itself with
    // no pre-gain mixed in.
    cut[3] = -6.0; // the 1000 Hz band; a cut needs no headroom
    engine->set_eq_gains(cut);
    const std::vector<float> output = play_to_end(id);
    const std::vector<float> reference = decode_reference(path);
    // The window starts a quarter of a second in, which leaves out the filter's onset. Dividing by
    // the reference cancels the level of the tone.
    const double ratio = rms(output, RATE / 4, RATE / 2) / rms(reference, RATE / 4, RATE / 2);
    // The expected ratio is 10^(-0.3), about 0.501, so anything from 0.471 to 0.531 passes.
    EXPECT_NEAR(ratio, std::pow(10.0, -6.0 / 20.0), 0.03);
}

TEST_F(EngineOutputTest, TheEqualiserAddsNoDistortionAndNeverClips)
{
    using namespace tone_analysis;
    constexpr double frequency = 1000;
    const QString quiet = tone(QStringLiteral("quiet.wav"), frequency, 1.0, 0.5); // -6 dBFS
    const QString loud = tone(QStringLiteral("loud.wav"), frequency, 1.0, 1.0);
    engine->set_volume(1.0);
    // All bands up needs a pre-gain to make room, all bands down needs none, so the two settings
    // take both branches of the level calculation below.
    for (const double each : {5.0, -5.0}) {
        SCOPED_TRACE(each);
        const QList<double> setting = gains(each);
        engine->set_eq_gains(setting);
        const std::vector<float> output = play_to_end(add_track(quiet));
        ASSERT_GE(output.size(), size_t(2 * RATE));
        const ToneFit fit = fit_tone(output, frequency, RATE, RATE / 4, RATE / 2);
        // The pre-gain lowers the whole signal by the highest point of the combined response. A
        // peak of 7 dB would give -7 dB; when every band is cut the peak lies below zero and max()
        // leaves the pre-gain at 0.
        const double pre_gain_db = -std::max(peak_response_db(setting, RATE), 0.0);
        // The expected level is the tone's own -6.02 dB, plus the response at 1000 Hz, plus the
        // pre-gain.
        EXPECT_NEAR(20 * std::log10(fit.amplitude),
                    20 * std::log10(0.5) + response_db(setting, frequency, RATE) + pre_gain_db,
                    0.05);
        // At -80 dB distortion and noise together are a ten-thousandth of the tone's amplitude.
        EXPECT_LT(fit.thd_n_db, -80.0);
    }
    // A boost of 5 dB alone would take a full-scale tone to about 1.78, so this passes only if the
    // pre-gain makes room for it.
    engine->set_eq_gains(gains(5.0));
    const std::vector<float> output = play_to_end(add_track(loud));
    // With no output the peak would stay 0 and the check below would pass without having tested
    // anything.
    ASSERT_FALSE(output.empty());
    float peak = 0;
    for (const float s : output)
        peak = std::max(peak, std::abs(s));
    // Strictly below full scale: samples clamped at 1.0 would reach exactly 1.0 and fail.
    EXPECT_LT(peak, 1.0f);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// The file ends before the prebuffer is full, so output has to start on the end of decoding and
// not only on a filled buffer.
TEST_F(EngineOutputTest, ATrackShorterThanThePrebufferPlaysWhole)
{
    const QString path = noise(QStringLiteral("short.wav"), 0.3);
    const qint64 id = add_track(path);
    engine->set_volume(1.0);
    EXPECT_EQ(play_to_end(id), decode_reference(path));
    ASSERT_FALSE(durations.isEmpty());
    // Durations are in milliseconds, so 0.3 s is reported as 300.
    EXPECT_EQ(durations.first(), 300);
}

TEST_F(EngineOutputTest, SourcesThatCannotPlayReportWhy)
{
    QFile damaged(media.filePath(QStringLiteral("damaged.mp3")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The content is a run of random decimal digits, so only the file name suggests an MP3.
    for (int i = 0; i < 1024; ++i)
        damaged.write(QByteArray::number(QRandomGenerator::global()->generate()));
    // Closing writes out what QFile still buffers, before the engine opens the file by its path.
    damaged.close();
    // A valid WAV header announcing no samples at all.
    QFile empty(media.filePath(QStringLiteral("empty.wav")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write(
        QByteArray::fromHex("52494646240000005741564566"
                            "6d7420100000000100020044ac000010b10200040010006461746100000000"));
    empty.close();

    struct Case {
        QString path;
        QString message; // a prefix for the damaged file, whose FFmpeg text may vary
    };
    const Case cases[] = {
        {make_without_audio(media.path(), QStringLiteral("video.mkv")),
         QStringLiteral("Could not play video.mkv: No audio stream found")},
        {media.filePath(QStringLiteral("gone.flac")),
         QStringLiteral("Could not play gone.flac: No such file or directory")},
        {damaged.fileName(), QStringLiteral("Could not play damaged.mp3: ")},
        {empty.fileName(), QStringLiteral("Empty/unsupported audio: empty.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        errors.clear();
        tracks.clear();
        // add_track() is also given the path of gone.flac, which does not exist. The failure is to
        // come from playing the entry, and the queue must still come to its end.
        engine->play_queue(entries({add_track(c.path)}));
        ASSERT_TRUE(wait_for_queue_end());
        // Each source has to produce one error and no more, which also makes first() below valid.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().startsWith(c.message)) << errors.first().toStdString();
    }
}

TEST_F(EngineOutputTest, ADecodeFailureAfterOutputStartedEndsTheTrackAsANaturalFinish)
{
    // A damaged tail: the second half of the file overwritten.
    const QString path = noise(QStringLiteral("tail.flac"), 3.0);
    QFile file(path);
    // ReadWrite keeps the existing content, where WriteOnly would empty the file first.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    file.seek(size / 2);
    // Taking size - size / 2 covers odd sizes: for 1001 bytes the write starts at 500 and is 501
    // long, so the file keeps its length.
    file.write(QByteArray(size - size / 2, '\x7f'));
    file.close();
    const qint64 damaged_id = add_track(path);
    // The returned samples are not used, since how much of the damaged part can still be heard is
    // not what is tested.
    play_to_end(damaged_id);
    EXPECT_TRUE(wait_until([&] { return play_count(damaged_id) == 1; }));

    // A reader that fails in the middle, as a remote download cut short would.
    const QString whole = noise(QStringLiteral("cut.flac"), 3.0);
    const qint64 cut_id = add_track(whole);
    TrackDetails details = *database::get_track_details(cut_id);
    states.clear();
    engine->play_remote_file(details,
                             std::make_shared<FailingReader>(whole, QFileInfo(whole).size() / 2));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    ASSERT_TRUE(wait_for_state(PlaybackState::Stopped));
    EXPECT_TRUE(wait_until([&] { return play_count(cut_id) == 1; }));
    // The track broke off halfway, yet it must count as a play and not as a skip.
    EXPECT_EQ(skip_count(cut_id), 0);
    // Unlike a source that fails before any output, neither of these failures is reported to the
    // user.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, SeekLandsOnTheSampleAtTheTargetAndReportsIt)
{
    struct Case {
        const char* name;
        qint64 target_ms;
        int file_rate;
    };
    const Case cases[] = {
        {"seek.flac", 2000, RATE}, {"early.flac", 250, RATE}, {"seek.mp3", 1730, RATE},
        {"seek.m4a", 2010, RATE},  {"seek.wav", 2990, RATE},  {"resampled.flac", 1500, 48000},
    };
    engine->set_volume(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            audio_fixtures::make_noise(media.path(), c.name, 4.0, 0.5, c.file_rate);
        const std::vector<float> whole = decode_reference(path);
        // The same file decoded from the target on, which is what must follow the seek in the
        // output.
        const std::vector<float> from_target = decode_reference(path, RATE, c.target_ms);
        const qint64 id = add_track(path);
        states.clear();
        tracks.clear();
        engine->play_queue(entries({id}));
        ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
        engine->seek(c.target_ms);
        // Read straight after seek() with no event loop in between, so the target must be reported
        // within the call itself.
        EXPECT_EQ(positions.last(), c.target_ms);
        ASSERT_TRUE(wait_for_queue_end());
        EXPECT_GE(positions.last(), c.target_ms);
        const std::vector<float> output = captured();

        // The output is the start of the track up to the seek, then the track from the target.
        // Between them the device was kept running on silence while the seek prebuffered.
        ASSERT_GT(output.size(), from_target.size());
        // Found by counting back from the end, as the length of the silence is not known. With 2 s
        // left after the target, from_target holds 4 * RATE samples; if the output has 5 * RATE,
        // before is RATE. The size check above keeps this unsigned subtraction from wrapping.
        const size_t before = output.size() - from_target.size();
        size_t played = before;
        // Walks back over the silence to the last sample that was heard. Noise that happens to end
        // in a zero only makes the compared part a little shorter.
        while (played > 0 && output[played - 1] == 0.0f)
            --played;
        if (c.file_rate == RATE) {
            EXPECT_TRUE(std::equal(output.begin(), output.begin() + played, whole.begin()));
            EXPECT_TRUE(std::equal(output.begin() + before, output.end(), from_target.begin()));
            continue;
        }
        // Resampled: the CLI trims before its resampler and the engine after its own, so allow
        // the alignment to differ by a frame; the samples then agree to the resamplers' noise.
        double best = 1e9;
        // Each alignment is judged by its worst sample and the best alignment counts, so one shift
        // has to fit the whole stretch.
        for (const int lag : {-1, 0, 1}) {
            double worst = 0;
            // Here i counts frames, and the index 2 * i picks the first channel of each. A fifth
            // of a second is left out at both ends, which skips the resamplers' edges and keeps
            // the lag of one frame inside the output.
            for (size_t i = 2 * RATE / 10; i < from_target.size() / 2 - 2 * RATE / 10; ++i)
                worst = std::max<double>(
                    worst, std::abs(output[2 * (before / 2 + i + lag)] - from_target[2 * i]));
            best = std::min(best, worst);
        }
        EXPECT_LT(best, 1e-3);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, ASeekPastTheEndIsANaturalFinish)
{
    for (const QString name : {"past.wav", "past.flac", "past.mp3"}) {
        SCOPED_TRACE(name.toStdString());
        const qint64 id = add_track(tone(name, 440, 2.0));
        tracks.clear();
        engine->play_queue(entries({id}));
        ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
        // The target of 10 s lies well past the 2 s of the file. The track must then end and count
        // as played, with no error.
        engine->seek(10000);
        ASSERT_TRUE(wait_for_queue_end());
        EXPECT_TRUE(wait_until([&] { return play_count(id) == 1; }));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, SeekWhilePausedResumesAndSeekWithNothingFedIsIgnored)
{
    const qint64 id = add_track(tone(QStringLiteral("pause.flac"), 440, 4.0));
    // Nothing has been played yet, so the call must not even report a position.
    engine->seek(1000);
    EXPECT_TRUE(positions.isEmpty());

    engine->play_queue(entries({id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->pause();
    ASSERT_EQ(states.last(), PlaybackState::Paused);
    engine->seek(1000);
    engine->seek(1500); // before the first seek's output started: ignored
    EXPECT_EQ(positions.last(), 1000);
    // play() is not called here: the seek itself has to bring the engine out of the pause.
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    EXPECT_GE(positions.last(), 1000);
}

TEST_F(EngineOutputTest, TheEndOfATrackPlaysTheNextOneAfterIt)
{
    const QString first = noise(QStringLiteral("first.wav"), 0.8);
    const QString second = noise(QStringLiteral("second.flac"), 0.7);
    const qint64 first_id = add_track(first);
    const qint64 second_id = add_track(second);
    engine->set_volume(1.0);
    engine->play_queue(entries({first_id, second_id}));
    ASSERT_TRUE(wait_for_queue_end());
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[0]->id, first_id);
    EXPECT_EQ(tracks[1]->id, second_id);

    std::vector<float> expected = decode_reference(first);
    const std::vector<float> rest = decode_reference(second);
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The capture is compared as it is, without taking out silent runs, so even one silent frame
    // between the two tracks would fail.
    EXPECT_EQ(captured(), expected);
    EXPECT_TRUE(
        wait_until([&] { return play_count(first_id) == 1 && play_count(second_id) == 1; }));
}

// How soon the resume is heard is measured through the real-time sink (test_realtime_playback);
// this sink shows that not one sample is lost or doubled across the pause.
TEST_F(EngineOutputTest, ResumingContinuesWhereThePauseLeftOff)
{
    const QString path = noise(QStringLiteral("resume.flac"), 12.0);
    const std::vector<float> reference = decode_reference(path);
    engine->set_volume(1.0);
    engine->play_queue(entries({add_track(path)}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->pause();
    ASSERT_EQ(states.last(), PlaybackState::Paused);
    // Taken after pause() has returned, so everything past this size reached the device during the
    // pause.
    const qint64 paused_bytes = captured_bytes();
    const qsizetype positions_before_pause = positions.size();
    // qWait() keeps the event loop running, so position reports can still arrive while the engine
    // is paused.
    QTest::qWait(400);
    // The device's audio was thrown away at the pause: whatever it took since is silence.
    const qint64 resume_bytes = captured_bytes();
    EXPECT_FALSE(sound_captured_after(paused_bytes));
    // At least one report must have come during the pause, otherwise the loop below would have
    // nothing to check.
    ASSERT_GT(positions.size(), positions_before_pause);
    const qint64 paused_position = positions.last();
    for (qsizetype i = positions_before_pause; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], paused_position);

    engine->play();
    ASSERT_TRUE(::wait_until([&] { return sound_captured_after(resume_bytes); }));
    ASSERT_TRUE(wait_for_queue_end());

    // Apart from the silence of the pause the output is the track itself: what the device held
    // at the pause was written again, nothing was lost or played twice.
    EXPECT_EQ(without_silent_runs(captured()), reference);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, ReplayGainScalesEachTrackAsItsTagsAndTheModeSay)
{
    // A copy of `source` carrying `tags` as the container's ReplayGain texts.
    const auto tagged = [&](const QString& source, const QString& name, const QStringList& tags) {
        // Copying the stream leaves the encoded audio as it is, so the tagged file differs from
        // its source in the tags and not in the sound.
        QStringList arguments = {QStringLiteral("-i"), source, QStringLiteral("-c"),
                                 QStringLiteral("copy")};
        for (const QString& tag : tags)
            arguments += {QStringLiteral("-metadata"), tag};
        const QString path = media.filePath(name);
        // ffmpeg takes the output file as its last argument, after the options that apply to it.
        run_ffmpeg(arguments << path);
        return path;
    };
    // Track and album gain differ so that the measured level tells which of the two was used.
    const QStringList quieter = {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-6.00 dB"),
                                 QStringLiteral("REPLAYGAIN_ALBUM_GAIN=-12.00 dB")};
    const QString flac = tagged(tone(QStringLiteral("t.flac"), 440, 1.0, 0.25),
                                QStringLiteral("quieter.flac"), quieter);
    const QString mp3 = tagged(tone(QStringLiteral("t.mp3"), 440, 1.0, 0.25),
                               QStringLiteral("quieter.mp3"), quieter);
    const QString plain = tone(QStringLiteral("plain.flac"), 440, 1.0, 0.25);
    const QString loud =
        tagged(tone(QStringLiteral("l.flac"), 440, 1.0, 0.9), QStringLiteral("loud.flac"),
               {QStringLiteral("REPLAYGAIN_TRACK_GAIN=+6.00 dB"),
                QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.900000")});

    struct Case {
        const char* name;
        QString path;
        const char* mode;
        double preamp_db;
        bool prevent_clipping;
        double expected_db; // level against the file as decoded
    };
    // For the loud file +6 dB would take the peak of 0.9 to about 1.8. Protection limits the
    // factor to 1 / 0.9, which is +0.92 dB. The pre-amp adds to the tag's gain: -6 + 2 = -4 dB.
    const Case cases[] = {
        {"off ignores the tags", flac, "off", 0.0, true, 0.0},
        {"track gain", flac, "track", 0.0, true, -6.0},
        {"album gain", flac, "album", 0.0, true, -12.0},
        {"track gain of an mp3", mp3, "track", 0.0, true, -6.0},
        {"pre-amp on top", flac, "track", 2.0, true, -4.0},
        {"untagged: the pre-amp alone", plain, "album", -3.0, true, -3.0},
        {"peak holds the gain at full scale", loud, "track", 0.0, true, -20 * std::log10(0.9)},
        {"without protection it clips", loud, "track", 0.0, false, 6.0},
    };
    engine->set_volume(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database::set_setting(settings::REPLAYGAIN_MODE.key, QString::fromLatin1(c.mode));
        database::set_setting(settings::REPLAYGAIN_PREAMP_DB.key, c.preamp_db);
        database::set_setting(settings::REPLAYGAIN_PREVENT_CLIPPING.key,
                              settings::Flag::text(c.prevent_clipping));
        // Has to come after the three settings are stored and before the track is played, so that
        // the new values apply to it.
        engine->apply_output_settings();
        const std::vector<float> reference = decode_reference(c.path);
        const std::vector<float> output = play_to_end(add_track(c.path));
        ASSERT_EQ(output.size(), reference.size());
        const size_t frames = reference.size() / 2;
        // Both levels are taken over the same frames away from the ends, so the ratio is the
        // applied gain whatever the level of the file.
        const double level_db = 20 * std::log10(rms(output, frames / 4, frames / 2) /
                                                rms(reference, frames / 4, frames / 2));
        EXPECT_NEAR(level_db, c.expected_db, 0.01);
        // Compares absolute values, as the largest excursion may be a negative sample.
        const float peak =
            std::abs(*std::max_element(output.begin(), output.end(),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); }));
        if (c.prevent_clipping)
            EXPECT_LE(peak, 1.0f);
        else
            EXPECT_GT(peak, 1.0f);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineOutputTest, TheChosenDevicePlaysAndAGoneOneFallsBackToTheDefault)
{
    EXPECT_TRUE(engine->output_device_names().contains(AlsaCaptureSink::SECOND_DEVICE));
    QStringList notices;
    QObject::connect(engine.get(), &AudioEngine::statusMessage, engine.get(),
                     [&](const QString& text) { notices.append(text); });
    const QString path = noise(QStringLiteral("device.flac"), 6.0);
    const std::vector<float> reference = decode_reference(path);
    const qint64 id = add_track(path);
    engine->set_volume(1.0);
    // Stores the name first and then has the engine apply it, the same path for a device that
    // exists and one that does not.
    const auto choose = [&](const QString& name) {
        database::set_setting(settings::OUTPUT_DEVICE.key, name);
        engine->apply_output_settings();
    };

    // Switched while playing: the default device has the start, the chosen one the rest.
    engine->play_queue(entries({id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    choose(AlsaCaptureSink::SECOND_DEVICE);
    ASSERT_TRUE(wait_for_queue_end());
    std::vector<float> heard = sink.samples();
    const std::vector<float> rest = [&] {
        engine->close_output_device();
        return sink.second_samples();
    }();
    // Both devices must have received something. If either were empty, the joined samples could
    // still equal the track without a switch having taken place in the middle.
    ASSERT_FALSE(heard.empty());
    ASSERT_FALSE(rest.empty());
    heard.insert(heard.end(), rest.begin(), rest.end());
    // The exact match shows that the switch neither lost nor repeated a sample; only silence may
    // lie between the two parts.
    EXPECT_EQ(without_silent_runs(heard), reference);
    EXPECT_TRUE(notices.isEmpty());

    // A device that is not there: the default plays, and the user is told.
    choose(QStringLiteral("Gone USB DAC"));
    EXPECT_EQ(play_to_end(id), reference);
    // Compares the whole list, so the notice must come once, although the settings were applied
    // and a track was started since.
    EXPECT_EQ(notices, QStringList{QStringLiteral("Output device \"Gone USB DAC\" is not "
                                                  "available; playing through the system "
                                                  "default.")});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

} // namespace
