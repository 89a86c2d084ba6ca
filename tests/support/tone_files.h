// Tiny files for tag and scan tests, made with the ffmpeg command-line tool through
// audio_fixtures::run_ffmpeg: tones of known frequency, length and stream format in mp3, flac,
// m4a or wav, carrying no tags. Each distinct kind is encoded once per test run and then copied,
// so tests may ask for many files cheaply.
#pragma once

#include <QString>

struct ToneOptions {
    int sample_rate = 44100;
    int channels = 2;
    int bitrate_kbps = 0; // 0: the encoder's default (ignored for flac and wav)
    int frequency_hz = 440;
};

// Writes a tone of `seconds` in `format` ("mp3", "flac", "m4a", "wav") to dir/name and gives
// the file's path. Fails the calling test (and gives "") when ffmpeg cannot make it.
QString make_tone_file(const QString& dir, const QString& name, const QString& format,
                       double seconds = 0.5, const ToneOptions& options = {});

// Writes `bytes` to dir/name and gives the path; for damaged files, pictures and the like.
QString write_bytes_file(const QString& dir, const QString& name, const QByteArray& bytes);
