// ReplayGain: the loudness correction that a file's tags ask for, and the one linear factor the
// output multiplies a track's samples by, from the tags and the user's choice of mode, pre-amp
// and clipping protection.
#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

enum class ReplayGainMode { Off, Track, Album };

// What a file's ReplayGain tags say; a value the file does not give is absent.
struct ReplayGainTags {
    std::optional<double> track_gain_db;
    std::optional<double> track_peak; // linear, 1.0 is full scale
    std::optional<double> album_gain_db;
    std::optional<double> album_peak;
};

Q_DECLARE_METATYPE(ReplayGainTags)

struct ReplayGainOptions {
    ReplayGainMode mode = ReplayGainMode::Off;
    double preamp_db = 0.0;
    bool prevent_clipping = true;
};

namespace replay_gain {

// "track" and "album"; any other text is Off.
ReplayGainMode mode_from_text(const QString& text);
QString mode_text(ReplayGainMode mode);

// The options as the settings hold them.
ReplayGainOptions read_options();

// A tag's number: "-6.20 dB", "+1.5dB", "0.988"; absent when it is not a finite number.
std::optional<double> tag_value(const QString& text);

// The factor for a track. Off is 1. Otherwise the pre-amp plus the mode's gain (the other kind
// when the file has only that one; none for an untagged file), kept at or below 1 / peak when
// clipping is prevented and the peak is known.
double factor(const ReplayGainTags& tags, const ReplayGainOptions& options);

} // namespace replay_gain
