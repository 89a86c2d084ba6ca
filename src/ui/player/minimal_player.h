// The one-line transport of the minimal view, shown inside the title bar: spectrum, previous,
// play/pause and next, the time, a short seek bar, the scrolling track line and a volume
// slider. It follows the engine's signals and changes the engine only through the controller;
// it has no timer and no store access of its own.
#pragma once

#include "core/track_details.h"
#include "playback/playback_modes.h"

#include <QWidget>

class AudioEngine;
class AudioEngineController;
class ClickableSlider;
class IconButton;
class MarqueeLabel;
class QLabel;
class QSlider;
class SpectrumWidget;

class MinimalPlayer : public QWidget {
    Q_OBJECT

public:
    static constexpr int HEIGHT = 18;
    static constexpr int SEEK_SCALE = 1000;
    static constexpr int SEEK_MIN_WIDTH = 60;
    static constexpr int SEEK_MAX_WIDTH = 140;
    static constexpr int SEEK_WIDTH_FROM = 480; // widget width at which the seek bar starts growing
    static constexpr double SEEK_GROWTH = 0.4;  // seek pixels per widget pixel above that
    inline static const QString NOTHING_PLAYING = QStringLiteral("Nothing playing");

    MinimalPlayer(AudioEngine* engine, AudioEngineController* controller,
                  QWidget* parent = nullptr);

    // The seek bar's width for a widget width: 60 up to 480 px, then growing to 140 at 680 px.
    static int seek_width_for(int widget_width);

    SpectrumWidget* spectrum() const { return _spectrum; }
    IconButton* prev_button() const { return _prev; }
    IconButton* play_button() const { return _play; }
    IconButton* next_button() const { return _next; }
    QLabel* time_label() const { return _time; }
    ClickableSlider* seek_bar() const { return _seek_bar; }
    MarqueeLabel* track_line() const { return _track_line; }
    QSlider* volume_slider() const { return _volume; }
    qint64 duration_ms() const { return _duration_ms; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The volume may have changed elsewhere while this view was hidden.
    void showEvent(QShowEvent* event) override;

private:
    void _on_track(const OptionalTrackDetails& details);
    void _on_position(qint64 ms);
    void _on_state(PlaybackState state);
    void _seek_to(int value);

    AudioEngine* _engine;
    AudioEngineController* _controller;
    qint64 _duration_ms = 0;
    bool _dragged_since_press = false;

    SpectrumWidget* _spectrum = nullptr;
    IconButton* _prev = nullptr;
    IconButton* _play = nullptr;
    IconButton* _next = nullptr;
    QLabel* _time = nullptr;
    ClickableSlider* _seek_bar = nullptr;
    MarqueeLabel* _track_line = nullptr;
    QSlider* _volume = nullptr;
};
