/*
 * Shows playback in one narrow strip and turns clicks and drags into requests. Engine signals
 * enter through the _on_ handlers, which update the widgets, while user input leaves as signals of
 * the controller. Both directions share _duration_ms: track and duration reports set it, and the
 * seek bar's position and the seek targets are computed from it, so at 0 the bar stays still and
 * no seek is sent. When the code moves the volume or seek slider after construction it blocks that
 * slider's signals, so the update is not taken for user input.
 */
#include "ui/player/minimal_player.h"

#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "ui/controls/clickable_slider.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/marquee_label.h"
#include "ui/controls/painted_controls.h"
#include "ui/controls/spectrum_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

using painted_controls::format_ms;

namespace {

constexpr int SIDE_MARGIN = 4;
constexpr int SPACING = 4;
constexpr int GAP = 4;
constexpr int TRACK_LINE_GAP = 6;
constexpr int SPECTRUM_WIDTH = 60;
constexpr int SPECTRUM_HEIGHT = 14;
constexpr int BUTTON_SIZE = 16;
constexpr int TIME_POINTS = 7;
constexpr int TRACK_LINE_POINTS = 8;
constexpr int VOLUME_WIDTH = 50;
constexpr int VOLUME_MAX = 100;
constexpr double VOLUME_SCALE = 100.0;
constexpr double MS_PER_SECOND = 1000.0;

const QColor ACCENT(0x00, 0x78, 0xd7);
const QString ZERO_TIMES = QStringLiteral("0:00/0:00");

const QString PLAYER_STYLE = QStringLiteral(R"(
QLabel { color: #ccc; font-size: 10px; background: transparent; }
QLabel#speaker { font-size: 9px; }
QSlider::groove:horizontal { height: 3px; background: #333333; }
QSlider::handle:horizontal { background: #0078d7; width: 8px; margin: -3px 0; }
)");

} // namespace

// The engine is read during construction for the first volume and must not be null. Neither
// pointer is deleted here.
MinimalPlayer::MinimalPlayer(AudioEngine* engine, AudioEngineController* controller,
                             QWidget* parent)
    : QWidget(parent)
    , _engine(engine)
    , _controller(controller)
{
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(PLAYER_STYLE);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    row->setSpacing(SPACING);

    _spectrum = new SpectrumWidget(this);
    _spectrum->setFixedSize(SPECTRUM_WIDTH, SPECTRUM_HEIGHT);
    row->addWidget(_spectrum);
    row->addSpacing(GAP);

    _prev = new IconButton(IconButton::Kind::Prev, BUTTON_SIZE, IconButton::DEFAULT_ACCENT, this);
    _prev->setToolTip(QStringLiteral("Previous"));
    _play = new IconButton(IconButton::Kind::Play, BUTTON_SIZE, IconButton::DEFAULT_ACCENT, this);
    _play->setToolTip(QStringLiteral("Play"));
    _next = new IconButton(IconButton::Kind::Next, BUTTON_SIZE, IconButton::DEFAULT_ACCENT, this);
    _next->setToolTip(QStringLiteral("Next"));
    for (IconButton* button : {_prev, _play, _next})
        row->addWidget(button);
    row->addSpacing(GAP);

    _time = new QLabel(ZERO_TIMES, this);
    _time->setFont(painted_controls::mono_font(TIME_POINTS));
    // PLAYER_STYLE gives labels a size of 10px, and a style sheet wins over setFont(). The point
    // size is therefore repeated in the label's own style sheet, while the font above supplies the
    // typeface.
    _time->setStyleSheet(QStringLiteral("font-size: %1pt;").arg(TIME_POINTS));
    row->addWidget(_time);

    _seek_bar = new ClickableSlider(Qt::Horizontal, this);
    // The bar runs on a fixed scale of 0 to 1000 whatever the track's length, and _on_position()
    // and _seek_to() convert between that scale and milliseconds.
    _seek_bar->setRange(0, SEEK_SCALE);
    _seek_bar->setFixedWidth(SEEK_MAX_WIDTH);
    row->addWidget(_seek_bar);
    row->addSpacing(TRACK_LINE_GAP);

    _track_line = new MarqueeLabel(ACCENT, false, TRACK_LINE_POINTS, this);
    _track_line->setText(NOTHING_PLAYING);
    row->addWidget(_track_line, 1);

    auto* speaker = new QLabel(QStringLiteral("🔊"), this);
    speaker->setObjectName(QStringLiteral("speaker"));
    row->addWidget(speaker);
    _volume = new QSlider(Qt::Horizontal, this);
    _volume->setRange(0, VOLUME_MAX);
    _volume->setFixedWidth(VOLUME_WIDTH);
    // Set before valueChanged is connected, so building the view requests no volume change.
    _volume->setValue(static_cast<int>(engine->get_volume() * VOLUME_SCALE));
    row->addWidget(_volume);

    connect(_prev, &IconButton::clicked, controller, &AudioEngineController::previousRequested);
    connect(_play, &IconButton::clicked, controller, &AudioEngineController::toggleRequested);
    connect(_next, &IconButton::clicked, controller, &AudioEngineController::nextRequested);

    // A drag sends a seek for every movement; a plain click (press and release without moving)
    // seeks to the clicked point on release, as the player bar does.
    connect(_seek_bar, &QSlider::sliderPressed, this, [this] { _dragged_since_press = false; });
    // A drag through 400 and 450 sends two seeks here and sets the flag, so the release that
    // follows sends no third one.
    connect(_seek_bar, &QSlider::sliderMoved, this, [this](int value) {
        _dragged_since_press = true;
        _seek_to(value);
    });
    connect(_seek_bar, &QSlider::sliderReleased, this, [this] {
        if (!_dragged_since_press)
            _seek_to(_seek_bar->value());
    });
    // Every change the user makes (drag, click, wheel, keys) sets the volume: the slider is set
    // only once, at start, and never follows the engine afterwards.
    connect(_volume, &QSlider::valueChanged, this,
            [this](int value) { emit _controller->setVolumeRequested(value / VOLUME_SCALE); });

    connect(engine, &AudioEngine::stateChanged, this, &MinimalPlayer::_on_state);
    connect(engine, &AudioEngine::trackChanged, this, &MinimalPlayer::_on_track);
    connect(engine, &AudioEngine::positionChanged, this, &MinimalPlayer::_on_position);
    // The engine's length replaces the one _on_track() took from the record, and the next position
    // report already uses it.
    connect(engine, &AudioEngine::durationChanged, this, [this](qint64 ms) { _duration_ms = ms; });
    connect(engine, &AudioEngine::spectrumUpdated, _spectrum, &SpectrumWidget::set_bars);
}

int MinimalPlayer::seek_width_for(int widget_width)
{
    // Linear above the starting width: at 580 px the bar gets 60 + 100 * 0.4 = 100 px. At 300 px
    // the formula gives -12, which the clamp below raises to 60.
    const double width = SEEK_MIN_WIDTH + (widget_width - SEEK_WIDTH_FROM) * SEEK_GROWTH;
    return std::clamp(static_cast<int>(std::trunc(width)), SEEK_MIN_WIDTH, SEEK_MAX_WIDTH);
}

void MinimalPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without the blocker, showing the view would send the engine's own volume back to it as a
    // request.
    const QSignalBlocker blocker(_volume);
    // Rounded because a product such as 0.29 * 100 lies just under 29 in binary, and a plain cast
    // would give 28.
    _volume->setValue(static_cast<int>(std::lround(_engine->get_volume() * VOLUME_SCALE)));
}

void MinimalPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _seek_bar->setFixedWidth(seek_width_for(width()));
}

void MinimalPlayer::_on_track(const OptionalTrackDetails& details)
{
    if (!details) {
        _track_line->setText(NOTHING_PLAYING);
        // A length of 0 also switches off seeking until a track or duration report brings a new
        // one.
        _duration_ms = 0;
        _time->setText(ZERO_TIMES);
        _spectrum->set_bars({});
        return;
    }
    const QString title = display_title(*details);
    const QString artist = details->artist.value_or(QString());
    // A missing artist and an empty one are treated alike: the title then stands alone, without
    // the dash.
    _track_line->setText(artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title);
    const double seconds = details->duration.value_or(0.0);
    // The record holds seconds, so 215.5 becomes 215500 ms. A missing, negative or non-finite
    // length becomes 0, which counts as unknown.
    _duration_ms = std::isfinite(seconds) && seconds > 0
                       ? static_cast<qint64>(std::trunc(seconds * MS_PER_SECOND))
                       : 0;
}

void MinimalPlayer::_on_position(qint64 ms)
{
    _time->setText(format_ms(ms) + QStringLiteral("/") + format_ms(_duration_ms));
    // The time text above is updated in either case. An unknown length would mean dividing by
    // zero, and a bar held by the user must not be pulled from under the pointer.
    if (_duration_ms <= 0 || _seek_bar->isSliderDown())
        return;
    const QSignalBlocker blocker(_seek_bar);
    // At 30000 ms of 120000 ms the handle goes to 250. A position beyond the length is limited by
    // the slider's range.
    _seek_bar->setValue(static_cast<int>(std::trunc(double(ms) / _duration_ms * SEEK_SCALE)));
}

void MinimalPlayer::_on_state(PlaybackState state)
{
    // States other than Playing share the play icon, because a click then starts playback.
    const bool playing = state == PlaybackState::Playing;
    _play->set_kind(playing ? IconButton::Kind::Pause : IconButton::Kind::Play);
    _play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void MinimalPlayer::_seek_to(int value)
{
    if (_duration_ms <= 0)
        return;
    // The reverse of _on_position(): 250 on the bar of a 120000 ms track requests 30000 ms.
    emit _controller->seekRequested(
        static_cast<qint64>(std::trunc(double(value) / SEEK_SCALE * _duration_ms)));
}
