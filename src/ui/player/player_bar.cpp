/*
 * Builds the fixed-height player strip and keeps its widgets in step with the audio engine. The
 * constructor assembles the rows and columns, reading the engine's gains, volume, shuffle and
 * repeat state for their first values, and then connects the engine's signals to the handlers that
 * update the display. User actions travel the other way: they emit request signals on the
 * controller and do not set the engine directly. Programmatic slider updates that must not look
 * like user input run under a QSignalBlocker. The id, peer and file path of the current track are
 * remembered so that later refreshes and favourite clicks apply to the right track.
 */
#include "ui/player/player_bar.h"

#include "library/media/album_art.h"
#include "library/media/track_actions.h"
#include "library/media/track_tech_info.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "playback/equalizer.h"
#include "ui/controls/album_art_pixmap.h"
#include "ui/controls/clickable_slider.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/marquee_label.h"
#include "ui/controls/message_timing.h"
#include "ui/controls/painted_controls.h"
#include "ui/controls/spectrum_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using painted_controls::format_ms;

namespace {

// Layout, in pixels.
constexpr int SIDE_MARGIN = 10;
constexpr int TOP_BOTTOM_MARGIN = 4;
constexpr int ROW_SPACING = 2;
constexpr int TIME_LABEL_WIDTH = 45;
constexpr int ART_SIZE = 76;
constexpr int TEXT_COLUMN_WIDTH = 220;
constexpr int STAR_WIDTH = 14;
constexpr int CENTRE_SPACING = 4;
constexpr int TRANSPORT_SPACING = 14;
constexpr int SPECTRUM_WIDTH = 178;
constexpr int SPECTRUM_HEIGHT = 20;
constexpr int SMALL_BUTTON = 22;
constexpr int PLAY_BUTTON = 26;
constexpr int MUTE_BUTTON = 18;
constexpr int VOLUME_GAP = 10;
constexpr int VOLUME_WIDTH = 20;
constexpr int VOLUME_HEIGHT = 52;
constexpr int EQ_SLIDER_WIDTH = 12;
constexpr int EQ_SLIDER_HEIGHT = 52;
constexpr int EQ_SLIDER_SPACING = 1;
constexpr int EQ_PRESET_WIDTH = 16;
constexpr int EQ_PRESET_HEIGHT = 14;
// VOLUME_MAX and VOLUME_SCALE have to change together: the slider's value divided by the scale is
// the volume requested, so 100 / 100.0 gives 1.0 at the top.
constexpr int VOLUME_MAX = 100;
constexpr double VOLUME_SCALE = 100.0;
constexpr int TITLE_POINTS = 11;
constexpr int LINE_POINTS = 9;
constexpr double KILOHERTZ = 1000.0;

const QColor BACKGROUND(0x18, 0x18, 0x18);
const QColor TOP_BORDER(0x3a, 0x3a, 0x3a);
const QColor TITLE_COLOR(0xff, 0xff, 0xff);
const QColor ARTIST_COLOR(0xaa, 0xaa, 0xaa);
const QColor ALBUM_COLOR(0x88, 0x88, 0x88);

// The # selectors match the object names set in the build methods. A name changed in only one of
// the two places silently loses its styling.
const QString BAR_STYLE = QStringLiteral(R"(
QLabel { color: #ddd; background: transparent; }
QLabel#tech_info { color: #666; font-size: 9px; }
QLabel#eq_caption { color: #666; font-size: 8px; font-weight: bold; }
QLabel#album_art { background: #101010; border: 1px solid #333; }
QSlider#seek_bar::groove:horizontal { height: 5px; background: #333333; border-radius: 2px; }
QSlider#seek_bar::sub-page:horizontal { background: #0078d7; border-radius: 2px; }
QSlider#seek_bar::handle:horizontal {
    background: #f0f0f0; width: 13px; height: 13px; margin: -4px 0; border-radius: 6px; }
QSlider#seek_bar::handle:horizontal:hover { background: #0078d7; }
QSlider#volume::groove:vertical { width: 4px; background: #333333; border-radius: 2px; }
QSlider#volume::add-page:vertical { background: #0078d7; border-radius: 2px; }
QSlider#volume::handle:vertical { background: #f0f0f0; height: 10px; margin: 0 -4px; border-radius: 5px; }
QSlider#volume::handle:vertical:hover { background: #0078d7; }
QSlider#eq_band::groove:vertical { width: 3px; background: #333333; }
QSlider#eq_band::handle:vertical { background: #999; height: 8px; margin: 0 -4px; border-radius: 4px; }
QSlider#eq_band::handle:vertical:hover { background: #0078d7; }
QToolButton#eq_presets { color: #999; border: none; padding: 0; }
)");
// The star styles are set on the label itself, where they take precedence over the colour that the
// bar's general QLabel rule would give it.
const QString STAR_ON_STYLE = QStringLiteral("color: #ffd24a; font-size: 13px;");
const QString STAR_OFF_STYLE = QStringLiteral("color: #666; font-size: 13px;");

// The order is the one _cycle_repeat steps through. Off stays first because an unlisted mode is
// treated as the first entry.
const QList<RepeatMode> REPEAT_CYCLE = {RepeatMode::Off, RepeatMode::All, RepeatMode::One};

QString repeat_tool_tip(RepeatMode mode)
{
    if (mode == RepeatMode::All)
        return QStringLiteral("Repeat: all");
    if (mode == RepeatMode::One)
        return QStringLiteral("Repeat: one track");
    return QStringLiteral("Repeat: off");
}

// The saved gain of a band as a slider value: its whole part, 0 when unknown, within ±5.
int slider_gain(const QList<double>& gains, qsizetype band, bool* clamped)
{
    // Fewer saved gains than bands is accepted: the remaining bands start flat at 0.
    const double saved = band < gains.size() ? gains[band] : 0.0;
    // The finite check comes before the cast because converting NaN or infinity to int is
    // undefined. Truncation goes towards zero, so 3.7 becomes 3 and -3.7 becomes -3.
    const int whole = std::isfinite(saved) ? static_cast<int>(std::trunc(saved)) : 0;
    const int limited = std::clamp(whole, -PlayerBar::EQ_MAX_DB, PlayerBar::EQ_MAX_DB);
    // The flag is only ever set, never cleared, so one flag can collect the result over all bands.
    // A saved -7.2 becomes -7, then -5, and sets it; 3.7 becomes 3 and does not, since only the
    // limit counts, not the lost fraction.
    if (limited != whole)
        *clamped = true;
    return limited;
}

// Makes one of the two labels beside the seek bar. The fixed width keeps the bar from shifting as
// the number of digits changes.
QLabel* time_label(const QString& object_name, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("0:00"), parent);
    label->setObjectName(object_name);
    label->setFixedWidth(TIME_LABEL_WIDTH);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

// The engine and controller are stored before any build method runs, because the equalizer and
// volume builders read the engine. Both are used without a null check and must outlive the bar's
// use of them.
PlayerBar::PlayerBar(AudioEngine* engine, AudioEngineController* controller, QWidget* parent)
    : QWidget(parent)
    , _engine(engine)
    , _controller(controller)
{
    setFixedHeight(HEIGHT);
    setStyleSheet(BAR_STYLE);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(SIDE_MARGIN, TOP_BOTTOM_MARGIN, SIDE_MARGIN, TOP_BOTTOM_MARGIN);
    outer->setSpacing(ROW_SPACING);
    outer->addLayout(_build_seek_row());

    auto* main_row = new QHBoxLayout();
    _art = new QLabel(this);
    _art->setObjectName(QStringLiteral("album_art"));
    _art->setFixedSize(ART_SIZE, ART_SIZE);
    _art->setAlignment(Qt::AlignCenter);
    main_row->addWidget(_art);
    main_row->addWidget(_build_text_column());
    main_row->addLayout(_build_centre_column());
    main_row->addWidget(_build_eq_panel());
    main_row->addSpacing(VOLUME_GAP);
    main_row->addLayout(_build_volume_column());
    // The stretch takes up the spare width on the right, so the columns stay together at the left
    // as the window grows.
    main_row->addStretch();
    outer->addLayout(main_row);

    _title->setText(NOTHING_PLAYING);
    // Needs the shuffle and repeat buttons, so it can run only after the centre column is built.
    _sync_shuffle_and_repeat();

    // Connected last, so that no report can reach a handler before the widgets it updates exist;
    // the spectrum is itself a receiver here.
    connect(engine, &AudioEngine::positionChanged, this, &PlayerBar::_on_position);
    connect(engine, &AudioEngine::durationChanged, this, &PlayerBar::_on_duration);
    connect(engine, &AudioEngine::trackChanged, this, &PlayerBar::_on_track);
    connect(engine, &AudioEngine::stateChanged, this, &PlayerBar::_on_state);
    connect(engine, &AudioEngine::errorOccurred, this, &PlayerBar::_on_error);
    connect(engine, &AudioEngine::queueChanged, this, &PlayerBar::_sync_shuffle_and_repeat);
    connect(engine, &AudioEngine::spectrumUpdated, _spectrum, &SpectrumWidget::set_bars);
}

// Examples: 60 Hz with 3 gives "60 Hz: +3 dB", and 14000 Hz with -2 gives "14.0 kHz: -2 dB". Zero
// gets a plus sign too, and exactly 1000 Hz already counts as kilohertz.
QString PlayerBar::eq_band_tool_tip(double frequency_hz, int gain_db)
{
    const QString band =
        frequency_hz < KILOHERTZ
            ? QStringLiteral("%1 Hz").arg(static_cast<qint64>(frequency_hz))
            : QStringLiteral("%1 kHz").arg(QString::number(frequency_hz / KILOHERTZ, 'f', 1));
    const QString gain =
        (gain_db >= 0 ? QStringLiteral("+") : QString()) + QString::number(gain_db);
    return QStringLiteral("%1: %2 dB").arg(band, gain);
}

// ---- Building ----------------------------------------------------------------------------------

QLayout* PlayerBar::_build_seek_row()
{
    // Created without a parent; the constructor's addLayout takes ownership. The centre and volume
    // columns are handed over the same way.
    auto* row = new QHBoxLayout();
    _elapsed = time_label(QStringLiteral("elapsed"), Qt::AlignLeft, this);
    _seek_bar = new ClickableSlider(Qt::Horizontal, this);
    _seek_bar->setObjectName(QStringLiteral("seek_bar"));
    // The slider works in milliseconds and its maximum doubles as the track length for
    // _show_times. An empty range stands for no known length until _on_duration sets one.
    _seek_bar->setRange(0, 0);
    _right_time = time_label(QStringLiteral("right_time"), Qt::AlignRight, this);
    // A QLabel has no click signal, so presses on it are caught in eventFilter, as they are for
    // the star.
    _right_time->installEventFilter(this);
    row->addWidget(_elapsed);
    row->addWidget(_seek_bar, 1);
    row->addWidget(_right_time);

    // While the handle is held, _on_position leaves the slider alone; otherwise each position
    // report would pull the handle out of the user's hand.
    connect(_seek_bar, &QSlider::sliderPressed, this, [this] { _seeking = true; });
    // The seek is requested once, on release, with the slider's value in milliseconds. Dragging by
    // itself requests nothing.
    connect(_seek_bar, &QSlider::sliderReleased, this, [this] {
        _seeking = false;
        emit _controller->seekRequested(_seek_bar->value());
    });
    return row;
}

QWidget* PlayerBar::_build_text_column()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(TEXT_COLUMN_WIDTH);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title_line = new QHBoxLayout();
    title_line->setSpacing(0);
    _title = new MarqueeLabel(TITLE_COLOR, true, TITLE_POINTS, column);
    _star = new QLabel(STAR_OFF, column);
    _star->setFixedWidth(STAR_WIDTH);
    _star->setCursor(Qt::PointingHandCursor);
    _star->setToolTip(QStringLiteral("Toggle favourite"));
    _star->setStyleSheet(STAR_OFF_STYLE);
    _star->installEventFilter(this);
    title_line->addWidget(_title, 1);
    title_line->addWidget(_star);
    layout->addLayout(title_line);

    _artist = new MarqueeLabel(ARTIST_COLOR, false, LINE_POINTS, column);
    _album = new MarqueeLabel(ALBUM_COLOR, false, LINE_POINTS, column);
    _tech = new QLabel(column);
    _tech->setObjectName(QStringLiteral("tech_info"));
    // QLabel guesses the format by default, so text that happens to look like markup would be
    // rendered as rich text.
    _tech->setTextFormat(Qt::PlainText);
    layout->addWidget(_artist);
    layout->addWidget(_album);
    layout->addWidget(_tech);
    layout->addStretch();
    return column;
}

QLayout* PlayerBar::_build_centre_column()
{
    auto* column = new QVBoxLayout();
    column->setSpacing(CENTRE_SPACING);
    _spectrum = new SpectrumWidget(this);
    _spectrum->setFixedSize(SPECTRUM_WIDTH, SPECTRUM_HEIGHT);
    column->addWidget(_spectrum, 0, Qt::AlignHCenter);

    auto* transport = new QHBoxLayout();
    transport->setSpacing(TRANSPORT_SPACING);
    _shuffle =
        new IconButton(IconButton::Kind::Shuffle, SMALL_BUTTON, IconButton::DEFAULT_ACCENT, this);
    _shuffle->setToolTip(QStringLiteral("Shuffle"));
    _shuffle->setCheckable(true);
    _prev = new IconButton(IconButton::Kind::Prev, SMALL_BUTTON, IconButton::DEFAULT_ACCENT, this);
    _prev->setToolTip(QStringLiteral("Previous"));
    _play = new IconButton(IconButton::Kind::Play, PLAY_BUTTON, IconButton::DEFAULT_ACCENT, this);
    _play->setToolTip(QStringLiteral("Play"));
    _next = new IconButton(IconButton::Kind::Next, SMALL_BUTTON, IconButton::DEFAULT_ACCENT, this);
    _next->setToolTip(QStringLiteral("Next"));
    _repeat =
        new IconButton(IconButton::Kind::Repeat, SMALL_BUTTON, IconButton::DEFAULT_ACCENT, this);
    _repeat->setToolTip(repeat_tool_tip(RepeatMode::Off));
    _repeat->setCheckable(true);
    for (IconButton* button : {_shuffle, _prev, _play, _next, _repeat})
        transport->addWidget(button, 0, Qt::AlignVCenter);
    column->addLayout(transport);
    column->addStretch();

    // A checkable button flips its own state before clicked arrives, so `checked` is already the
    // wanted shuffle state. A later queueChanged sets the button to what the engine really has.
    connect(_shuffle, &IconButton::clicked, this,
            [this](bool checked) { emit _controller->setShuffleRequested(checked); });
    connect(_prev, &IconButton::clicked, _controller, &AudioEngineController::previousRequested);
    connect(_play, &IconButton::clicked, _controller, &AudioEngineController::toggleRequested);
    connect(_next, &IconButton::clicked, _controller, &AudioEngineController::nextRequested);
    connect(_repeat, &IconButton::clicked, this, &PlayerBar::_cycle_repeat);
    return column;
}

QWidget* PlayerBar::_build_eq_panel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    auto* caption = new QLabel(QStringLiteral("EQ"), panel);
    caption->setObjectName(QStringLiteral("eq_caption"));
    _eq_preset_button = new QToolButton(panel);
    _eq_preset_button->setObjectName(QStringLiteral("eq_presets"));
    _eq_preset_button->setText(QStringLiteral("⋯"));
    _eq_preset_button->setFixedSize(EQ_PRESET_WIDTH, EQ_PRESET_HEIGHT);
    _eq_preset_button->setAutoRaise(true);
    _eq_preset_button->setToolTip(QStringLiteral("EQ presets"));
    header->addWidget(caption);
    header->addStretch();
    header->addWidget(_eq_preset_button);
    layout->addLayout(header);

    _eq_preset_menu = new QMenu(this);
    const QList<EqPreset>& presets = EQ_PRESETS();
    // The lambda keeps the index, and _apply_preset looks the preset up again when the entry is
    // chosen.
    for (int i = 0; i < presets.size(); ++i)
        _eq_preset_menu->addAction(presets[i].name, this, [this, i] { _apply_preset(i); });
    connect(_eq_preset_button, &QToolButton::clicked, this, [this] {
        _eq_preset_menu->popup(
            _eq_preset_button->mapToGlobal(_eq_preset_button->rect().bottomLeft()));
    });

    auto* bands = new QHBoxLayout();
    bands->setSpacing(EQ_SLIDER_SPACING);
    // The sliders are filled from the engine's gains. Each value is set before its change signal
    // is connected, so filling the panel does not send one request per band.
    const QList<double> saved = _engine->get_eq_gains();
    bool clamped = false;
    for (qsizetype band = 0; band < qsizetype(EQ_BANDS_HZ.size()); ++band) {
        auto* slider = new QSlider(Qt::Vertical, panel);
        slider->setObjectName(QStringLiteral("eq_band"));
        slider->setRange(-EQ_MAX_DB, EQ_MAX_DB);
        slider->setFixedSize(EQ_SLIDER_WIDTH, EQ_SLIDER_HEIGHT);
        slider->setValue(slider_gain(saved, band, &clamped));
        slider->setToolTip(eq_band_tool_tip(EQ_BANDS_HZ[band], slider->value()));
        // The handler sends the gains of all bands, not just the one moved, because the request
        // carries the complete list.
        connect(slider, &QSlider::valueChanged, this, [this, slider, band](int value) {
            slider->setToolTip(eq_band_tool_tip(EQ_BANDS_HZ[band], value));
            _send_eq_gains();
        });
        bands->addWidget(slider);
        _eq_sliders.append(slider);
    }
    layout->addLayout(bands);
    // Taken after all children are in place, since the size hint depends on them. Fixing it stops
    // the row from stretching the panel.
    panel->setFixedSize(panel->sizeHint());

    // The engine and the stored setting follow what the sliders can show.
    if (clamped)
        _send_eq_gains();
    return panel;
}

QLayout* PlayerBar::_build_volume_column()
{
    auto* column = new QVBoxLayout();
    _mute = new IconButton(IconButton::Kind::Volume, MUTE_BUTTON, IconButton::DEFAULT_ACCENT, this);
    _mute->setToolTip(QStringLiteral("Mute"));
    _volume = new QSlider(Qt::Vertical, this);
    _volume->setObjectName(QStringLiteral("volume"));
    _volume->setRange(0, VOLUME_MAX);
    _volume->setFixedSize(VOLUME_WIDTH, VOLUME_HEIGHT);
    // Set before the change signal is connected, so that starting up sends nothing.
    _volume->setValue(static_cast<int>(_engine->get_volume() * VOLUME_SCALE));
    _mute->set_kind(_volume->value() == 0 ? IconButton::Kind::Mute : IconButton::Kind::Volume);
    column->addWidget(_mute, 0, Qt::AlignHCenter);
    column->addWidget(_volume, 0, Qt::AlignHCenter);

    // Each step is sent while dragging, for example 37 as 0.37. The icon follows the slider's
    // value here, and shows the muted form at 0.
    connect(_volume, &QSlider::valueChanged, this, [this](int value) {
        emit _controller->setVolumeRequested(value / VOLUME_SCALE);
        _mute->set_kind(value == 0 ? IconButton::Kind::Mute : IconButton::Kind::Volume);
    });
    connect(_mute, &IconButton::clicked, this, &PlayerBar::_toggle_mute);
    return column;
}

// ---- Engine reports ----------------------------------------------------------------------------

void PlayerBar::_on_position(qint64 ms)
{
    if (!_seeking) {
        // setValue would otherwise emit valueChanged for a move that the user did not make. The
        // clamp keeps the 64-bit position from wrapping when it is narrowed to int; the slider
        // then limits it to its own range.
        const QSignalBlocker blocker(_seek_bar);
        _seek_bar->setValue(static_cast<int>(std::clamp<qint64>(ms, INT_MIN, INT_MAX)));
    }
    // The labels follow playback even during a drag, when the slider itself is held back.
    _show_times(ms);
}

// Both labels derive from the given position and the slider's maximum. With a maximum of 200000
// and a position of 50000, the right label shows a minus sign and the time for 150000 ms, or the
// time for 200000 ms when the remaining time is off.
void PlayerBar::_show_times(qint64 ms)
{
    const qint64 maximum = _seek_bar->maximum();
    _elapsed->setText(format_ms(ms));
    _right_time->setText(_show_remaining ? QStringLiteral("-") + format_ms(maximum - ms)
                                         : format_ms(maximum));
}

void PlayerBar::_on_duration(qint64 ms)
{
    // QSlider holds int values, so a length beyond INT_MAX milliseconds, a little under 25 days,
    // is cut to that. A negative length becomes 0.
    _seek_bar->setRange(0, static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)));
}

// Handles both a new track and the end of playback, which arrives as an empty optional. The empty
// case also forgets the stored id, peer and path, so that later favourite clicks and refreshes do
// nothing.
void PlayerBar::_on_track(const OptionalTrackDetails& details)
{
    if (!details) {
        _title->setText(NOTHING_PLAYING);
        _artist->setText(QString());
        _album->setText(QString());
        _tech->clear();
        _current_track_id.reset();
        _current_track_peer_uuid.reset();
        _current_track_filepath.clear();
        _show_star(false);
        _art->clear();
        _spectrum->set_bars({});
        // The ended track's length and position would otherwise stay on the seek bar.
        _on_duration(0);
        // Comes after the range is reset, because _show_times reads the slider's maximum; in the
        // other order the right label would still show the old length.
        _on_position(0);
        // A failed track may be followed at once by a report that nothing is playing. A message
        // still within its readable time is therefore put back over the text just set. This has to
        // come last, or the reset above would wipe it.
        if (_error_shown.isValid() && _error_shown.elapsed() < message_timing::ERROR_READABLE_MS)
            _show_error_lines();
        return;
    }
    // A track that has arrived ends the error's readable time, so a later empty report will not
    // bring the old message back.
    _error_shown.invalidate();
    const TrackDetails& track = *details;
    _title->setText(display_title(track));
    _artist->setText(track.artist.value_or(QString()));
    _artist->setToolTip(QString());
    _album->setText(track.album.value_or(QString()));
    _current_track_filepath = track.filepath;
    // A remote file may still be arriving: its technical line waits for refresh_tech_info.
    _tech->setText(track.is_remote ? QString()
                                   : track_tech_info::get_tech_info_string(track.filepath));
    // The id alone does not identify a track: the peer is set for remote tracks and empty for
    // local ones, and the refresh methods check or use both.
    _current_track_id = track.id;
    _current_track_peer_uuid =
        track.is_remote ? std::optional<QString>(track.peer_uuid) : std::nullopt;
    _show_star(track.is_favourite != 0);
    _show_art(track.filepath);
}

void PlayerBar::_on_state(PlaybackState state)
{
    // Every state other than Playing shows the play symbol, since a click would then start
    // playback.
    const bool playing = state == PlaybackState::Playing;
    _play->set_kind(playing ? IconButton::Kind::Pause : IconButton::Kind::Play);
    _play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void PlayerBar::_on_error(const QString& message)
{
    // The message is kept as well as shown, because _on_track may need to show it again. The timer
    // starts here and not in _show_error_lines, so showing it again does not extend its time.
    _error_message = message;
    _error_shown.start();
    _show_error_lines();
}

void PlayerBar::_show_error_lines()
{
    _title->setText(PLAYBACK_ERROR);
    // The line holds at most ERROR_TEXT_MAX_CHARS characters; the tooltip carries the full
    // message.
    _artist->setText(_error_message.left(ERROR_TEXT_MAX_CHARS));
    _artist->setToolTip(_error_message);
    _album->setText(QString());
    _tech->clear();
}

void PlayerBar::show_remote_art(const QString& peer_uuid, qint64 track_id, const QImage& picture)
{
    // Pictures can arrive after the track has changed, so one that does not match the current peer
    // and id is dropped. For a local track the stored peer is empty and equals no string, so
    // nothing gets through. A null picture leaves the present cover in place.
    if (_current_track_peer_uuid != peer_uuid || _current_track_id != track_id || picture.isNull())
        return;
    _art->setPixmap(QPixmap::fromImage(picture).scaled(_art->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
}

void PlayerBar::refresh_tech_info(const QString& peer_uuid, qint64 track_id)
{
    // The same match as for remote art: a report about another track must not overwrite the
    // current technical line. The text is then read from the path that _on_track stored.
    if (!_current_track_peer_uuid || *_current_track_peer_uuid != peer_uuid ||
        _current_track_id != track_id)
        return;
    _tech->setText(track_tech_info::get_tech_info_string(_current_track_filepath));
}

void PlayerBar::refresh_favourite()
{
    if (!_current_track_id)
        return;
    try {
        // The stored peer decides where the flag is looked up: with the peer and id for a remote
        // track, by id alone for a local one.
        _show_star(_current_track_peer_uuid ? database::get_remote_favourite(
                                                  *_current_track_peer_uuid, *_current_track_id)
                                            : database::get_favourite(*_current_track_id));
    } catch (const std::exception&) {
        // The store could not be read: the star keeps what it showed.
    }
}

// ---- User actions ------------------------------------------------------------------------------

bool PlayerBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == _right_time) {
            _show_remaining = !_show_remaining;
            // Redraws at once from the slider's value, so that the click shows even when paused
            // and no position report is due.
            _show_times(_seek_bar->value());
            // Returning true consumes the press, so the label does not handle it as well.
            return true;
        }
        if (watched == _star) {
            _toggle_favourite();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerBar::_toggle_favourite()
{
    if (!_current_track_id)
        return;
    bool now = false;
    try {
        // The call returns the new state, which is shown as it is and not guessed by flipping the
        // star. The signal below goes out only after a successful change.
        now = track_actions::toggle_favourite({*_current_track_id}, _current_track_peer_uuid);
    } catch (const std::exception&) {
        // The store refused: the star keeps showing what is stored.
        return;
    }
    _show_star(now);
    emit favouriteToggled();
}

void PlayerBar::_show_star(bool on)
{
    _star->setText(on ? STAR_ON : STAR_OFF);
    _star->setStyleSheet(on ? STAR_ON_STYLE : STAR_OFF_STYLE);
}

void PlayerBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Bringing the slider up to date must not send the engine's own volume back to it as a
    // request.
    const QSignalBlocker blocker(_volume);
    // Rounds because the product can fall just short of a whole step: 0.29 * 100.0 is slightly
    // below 29 in floating point, and truncating would show 28.
    _volume->setValue(static_cast<int>(std::lround(_engine->get_volume() * VOLUME_SCALE)));
}

void PlayerBar::_toggle_mute()
{
    // The new state is the opposite of what the engine reports, not of the icon, which also shows
    // the muted form when the slider is at 0. The slider keeps its position.
    const bool muted = !_engine->is_muted();
    emit _controller->setMutedRequested(muted);
    _mute->set_kind(muted ? IconButton::Kind::Mute : IconButton::Kind::Volume);
}

void PlayerBar::_cycle_repeat()
{
    // The mode shown is the engine's as last reported plus the requests sent since, so quick
    // clicks step through the cycle even before the engine has answered the previous one.
    const qsizetype current = std::max<qsizetype>(0, REPEAT_CYCLE.indexOf(_repeat_mode));
    // The modulo wraps the list: from One, index 2, (2 + 1) % 3 gives 0, which is Off. A mode
    // missing from the list counts as index 0, so the next one is All.
    const RepeatMode next = REPEAT_CYCLE[(current + 1) % REPEAT_CYCLE.size()];
    emit _controller->setRepeatModeRequested(next);
    _show_repeat(next);
}

// Stores the mode as well as showing it, because _cycle_repeat takes its next step from here.
// Engine reports and clicks both pass through it.
void PlayerBar::_show_repeat(RepeatMode mode)
{
    _repeat_mode = mode;
    _repeat->set_kind(mode == RepeatMode::One ? IconButton::Kind::RepeatOne
                                              : IconButton::Kind::Repeat);
    _repeat->setToolTip(repeat_tool_tip(mode));
    // Set explicitly because a click has already flipped the checkable button: going from All to
    // One would otherwise leave it unchecked.
    _repeat->setChecked(mode != RepeatMode::Off);
}

void PlayerBar::_sync_shuffle_and_repeat()
{
    _shuffle->setChecked(_engine->is_shuffle());
    _show_repeat(_engine->get_repeat_mode());
}

// The list follows the order of the sliders, which is that of EQ_BANDS_HZ, and holds whole
// decibels because sliders store integers.
void PlayerBar::_send_eq_gains()
{
    QList<double> gains;
    for (const QSlider* slider : std::as_const(_eq_sliders))
        gains.append(slider->value());
    emit _controller->setEqGainsRequested(gains);
}

void PlayerBar::_apply_preset(int index)
{
    // The index must be a valid position in EQ_PRESETS(), and the preset needs a gain for each
    // slider, as neither is checked here.
    const EqPreset& preset = EQ_PRESETS().at(index);
    QList<double> gains;
    for (qsizetype band = 0; band < _eq_sliders.size(); ++band) {
        const double gain =
            std::clamp(preset.gains_db[band], double(-EQ_MAX_DB), double(EQ_MAX_DB));
        // The request keeps the fraction that the slider cannot show: a preset gain of 2.5 is sent
        // as 2.5 while the slider stands at 2.
        gains.append(gain);
        QSlider* slider = _eq_sliders[band];
        {
            // Without the blocker each slider would send its own request, with some bands new and
            // others still old. One complete request follows after the loop.
            const QSignalBlocker blocker(slider);
            slider->setValue(static_cast<int>(std::trunc(gain)));
        }
        // The blocked change signal would normally update the tooltip, so it is done by hand here.
        slider->setToolTip(eq_band_tool_tip(EQ_BANDS_HZ[band], slider->value()));
    }
    emit _controller->setEqGainsRequested(gains);
}

void PlayerBar::_show_art(const QString& filepath)
{
    const std::optional<QPixmap> picture = album_art::load_album_art_pixmap(filepath);
    if (!picture) {
        // Clears the previous track's cover, which would otherwise stay beside the new title.
        _art->clear();
        return;
    }
    // The picture is fitted inside the label without distortion: 300 by 150 pixels becomes 76 by
    // 38 in the 76 pixel square.
    _art->setPixmap(picture->scaled(_art->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void PlayerBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
    // Drawn after the background, which would otherwise cover this one-pixel line.
    painter.fillRect(QRect(0, 0, width(), 1), TOP_BORDER);
}
