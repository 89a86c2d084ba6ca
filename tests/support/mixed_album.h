// An album for tests and benchmarks of playback as it is heard: four tracks cut frame-exact from
// one continuous signal, in the formats a library mixes (FLAC, MP3, M4A, and FLAC at 96 kHz),
// made with the ffmpeg CLI. Played back to back, nothing but the player can put a gap between
// them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace mixed_album {

inline constexpr int TRACKS = 4;
// Equaliser gains the album is played with, so that the equaliser's work is part of what is heard.
inline const QList<double> EQUALISER_ON = {3, -2, 0, 2, -3, 1, 4};

// ffmpeg sources of stereo signals at 44.1 kHz.
QString tone_source(double frequency_hz, double amplitude);
QString pink_noise_source(double amplitude);

// The tracks' paths in playing order, each `seconds_each` long, cut from `source`.
QStringList make(const QString& dir, const QString& source, double seconds_each);

} // namespace mixed_album
