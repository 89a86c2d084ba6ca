// Every key of the settings table, with what a reader assumes when its row is missing and the one
// rule that reads its stored text. A stored number is used only when it is finite and within its
// range; anything else (a damaged row, "nan", "1e308", a hand-edited value) reads as the default,
// so no stored text can reach a conversion or a timer that it would overflow.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace settings {

// "1" is on; any other stored text is off; a missing row is the default.
struct Flag {
    QString key;
    bool default_value = false;

    bool read(const QVariant& stored) const;
    static QString text(bool on);
};

// A decimal number within [min, max].
struct Number {
    QString key;
    double default_value = 0.0;
    double min = 0.0;
    double max = 0.0;

    double read(const QVariant& stored) const;
};

// Decimal numbers joined by commas, each within [min, max]; absent when the row is missing or
// empty, or when any piece breaks the rule.
struct NumberList {
    QString key;
    double min = 0.0;
    double max = 0.0;

    std::optional<QList<double>> read(const QVariant& stored) const;
    static QString text(const QList<double>& values);
};

// Free text; the default when the row is missing.
struct Text {
    QString key;
    QString default_value;

    QString read(const QVariant& stored) const;
};

// The shortest decimal text that reads back as the same number: "0.75", "5", "-2".
QString shortest_decimal(double value);

inline const Text DEVICE_UUID{QStringLiteral("device_uuid"), QString()};
inline const Text DEVICE_NAME{QStringLiteral("device_name"), QString()};
inline const Text SIGNALING_SERVER_URL{QStringLiteral("signaling_server_url"), QString()};
// host:port of the STUN server peer sessions ask for their public address; empty for none.
inline const Text STUN_SERVER{QStringLiteral("stun_server"),
                              QStringLiteral("stun.l.google.com:19302")};
inline const Number VOLUME{QStringLiteral("volume"), 0.8, 0.0, 1.0};
// The engine itself does not limit gains; the range only keeps a damaged row from reaching the
// filters, far beyond what the sliders and presets give.
inline const NumberList EQ_GAINS{QStringLiteral("eq_gains"), -30.0, 30.0};
inline const Flag SHUFFLE{QStringLiteral("shuffle"), false};
// The next track of a natural advance is decoded ahead and follows without a gap.
inline const Flag GAPLESS{QStringLiteral("gapless"), true};
// "off", "track" or "album"; any other text reads as "off".
inline const Text REPLAYGAIN_MODE{QStringLiteral("replaygain_mode"), QStringLiteral("off")};
inline const Number REPLAYGAIN_PREAMP_DB{QStringLiteral("replaygain_preamp_db"), 0.0, -15.0, 15.0};
// The gain is held down so that the tagged peak does not pass full scale.
inline const Flag REPLAYGAIN_PREVENT_CLIPPING{QStringLiteral("replaygain_prevent_clipping"), true};
// The name of the PortAudio output device to play through; empty for the system default.
inline const Text OUTPUT_DEVICE{QStringLiteral("output_device"), QString()};
inline const Text REPEAT_MODE{QStringLiteral("repeat_mode"), QStringLiteral("off")};
inline const Text QUEUE_TRACK_IDS{QStringLiteral("queue_track_ids"), QString()};
// A whole number that the engine clamps to the restored queue; unreadable text restores nothing.
inline const Text QUEUE_CURRENT_POS{QStringLiteral("queue_current_pos"), QStringLiteral("0")};
inline const Text QUEUE_REMOTE_DETAILS{QStringLiteral("queue_remote_details"), QString()};
// Where in the current track playback was when the program ended (ms); play resumes there.
inline const Number QUEUE_TRACK_POSITION_MS{QStringLiteral("queue_track_position_ms"), 0.0, 0.0,
                                            1e12};
inline const Text CLOSE_BUTTON_ACTION{QStringLiteral("close_button_action"),
                                      QStringLiteral("tray")};
inline const Flag CHECK_UPDATES_ON_STARTUP{QStringLiteral("check_updates_on_startup"), true};
inline const Flag SCAN_ON_STARTUP{QStringLiteral("scan_on_startup"), false};
inline const Flag BACKGROUND_SCAN_ENABLED{QStringLiteral("background_scan_enabled"), false};
// Where the update check reads the latest release; an empty text also means the default.
inline const Text UPDATE_MANIFEST_URL{
    QStringLiteral("update_manifest_url"),
    QStringLiteral("https://orvella.app/downloads/orvella-music-library/update-manifest.json")};
// Whole minutes: the stored decimal is truncated by the reader that starts the timer.
inline const Number BACKGROUND_SCAN_MINUTES{QStringLiteral("background_scan_minutes"), 60.0, 5.0,
                                            720.0};

} // namespace settings
