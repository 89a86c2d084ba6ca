// The transport bar of the full window: seek row with elapsed and total (or remaining) time, the
// current track's art, title, artist, album, favourite star and technical line, the spectrum,
// shuffle, previous, play/pause, next and repeat, a 7-band equaliser with presets, and volume
// with mute. It shows what the engine reports through its signals and changes the engine only
// through the controller's requests.
#pragma once

#include "core/track_details.h"
#include "playback/playback_modes.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class AudioEngine;
class AudioEngineController;
class ClickableSlider;
class IconButton;
class MarqueeLabel;
class QLabel;
class QMenu;
class QSlider;
class QToolButton;
class SpectrumWidget;

class PlayerBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int EQ_MAX_DB = 5;
    static constexpr int HEIGHT = 120;
    static constexpr int ERROR_TEXT_MAX_CHARS = 60;
    inline static const QString NOTHING_PLAYING = QStringLiteral("Nothing playing");
    inline static const QString PLAYBACK_ERROR = QStringLiteral("Playback error");
    inline static const QString STAR_ON = QStringLiteral("★");
    inline static const QString STAR_OFF = QStringLiteral("☆");

    PlayerBar(AudioEngine* engine, AudioEngineController* controller, QWidget* parent = nullptr);

    // The tooltip of an equaliser band: "60 Hz: +0 dB", "3.5 kHz: -2 dB".
    static QString eq_band_tool_tip(double frequency_hz, int gain_db);

    // ---- Parts, for the window's layout and for tests -----------------------------------------
    ClickableSlider* seek_bar() const { return _seek_bar; }
    QLabel* elapsed_label() const { return _elapsed; }
    QLabel* right_time_label() const { return _right_time; }
    QLabel* art_label() const { return _art; }
    MarqueeLabel* title_label() const { return _title; }
    MarqueeLabel* artist_label() const { return _artist; }
    MarqueeLabel* album_label() const { return _album; }
    QLabel* star_label() const { return _star; }
    QLabel* tech_label() const { return _tech; }
    SpectrumWidget* spectrum() const { return _spectrum; }
    IconButton* shuffle_button() const { return _shuffle; }
    IconButton* prev_button() const { return _prev; }
    IconButton* play_button() const { return _play; }
    IconButton* next_button() const { return _next; }
    IconButton* repeat_button() const { return _repeat; }
    IconButton* mute_button() const { return _mute; }
    QSlider* volume_slider() const { return _volume; }
    const QList<QSlider*>& eq_sliders() const { return _eq_sliders; }
    QToolButton* eq_preset_button() const { return _eq_preset_button; }
    QMenu* eq_preset_menu() const { return _eq_preset_menu; }
    bool is_seeking() const { return _seeking; }
    bool shows_remaining() const { return _show_remaining; }

public slots:
    // A remote track's download has completed: its technical line can be read now.
    void refresh_tech_info(const QString& peer_uuid, qint64 track_id);
    // A remote track's picture, as its device sent it; shown while that track is current.
    void show_remote_art(const QString& peer_uuid, qint64 track_id, const QImage& picture);
    // Favourite marks were changed elsewhere (the track table): the star shows what is stored
    // for the current track.
    void refresh_favourite();

signals:
    void favouriteToggled();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The minimal view may have changed the volume while this bar was hidden.
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLayout* _build_seek_row();
    QWidget* _build_text_column();
    QLayout* _build_centre_column();
    QWidget* _build_eq_panel();
    QLayout* _build_volume_column();

    void _on_position(qint64 ms);
    void _on_duration(qint64 ms);
    void _on_track(const OptionalTrackDetails& details);
    void _on_state(PlaybackState state);
    void _on_error(const QString& message);
    void _show_error_lines();
    void _show_times(qint64 ms);
    void _toggle_favourite();
    void _show_star(bool on);
    void _toggle_mute();
    void _cycle_repeat();
    void _show_repeat(RepeatMode mode);
    void _sync_shuffle_and_repeat();
    void _send_eq_gains();
    void _apply_preset(int index);
    void _show_art(const QString& filepath);

    AudioEngine* _engine;
    AudioEngineController* _controller;
    bool _seeking = false;
    bool _show_remaining = false;
    std::optional<qint64> _current_track_id;
    std::optional<QString> _current_track_peer_uuid;
    QString _current_track_filepath;
    // The last error and since when it shows: an end of playback right after it keeps it in view
    // instead of a bare "Nothing playing".
    QString _error_message;
    QElapsedTimer _error_shown;
    RepeatMode _repeat_mode = RepeatMode::Off;

    ClickableSlider* _seek_bar = nullptr;
    QLabel* _elapsed = nullptr;
    QLabel* _right_time = nullptr;
    QLabel* _art = nullptr;
    MarqueeLabel* _title = nullptr;
    MarqueeLabel* _artist = nullptr;
    MarqueeLabel* _album = nullptr;
    QLabel* _star = nullptr;
    QLabel* _tech = nullptr;
    SpectrumWidget* _spectrum = nullptr;
    IconButton* _shuffle = nullptr;
    IconButton* _prev = nullptr;
    IconButton* _play = nullptr;
    IconButton* _next = nullptr;
    IconButton* _repeat = nullptr;
    IconButton* _mute = nullptr;
    QSlider* _volume = nullptr;
    QList<QSlider*> _eq_sliders;
    QToolButton* _eq_preset_button = nullptr;
    QMenu* _eq_preset_menu = nullptr;
};
