// The painted controls: time texts, the click-to-seek slider, the marquee's timer and rests, the
// spectrum bars' pixels and the icon buttons' glyphs and colours.
#include "support/wait_until.h"
#include "support/widget_probe.h"
#include "ui/controls/clickable_slider.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/marquee_label.h"
#include "ui/controls/painted_controls.h"
#include "ui/controls/spectrum_widget.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using painted_controls::format_ms;

namespace {

// Counts the pixels with any alpha above 0 in the area. QRect's bottom() and right() name the last
// row and column inside it, hence the <= in both loops; an empty rectangle has bottom() above
// top() and counts 0. The area must lie inside the image, because its coordinates go to pixel()
// unclipped.
int ink_count_in(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// Grabs the widget with its background and converts to ARGB32, so that an opaque pixel compares
// equal to QColor::rgb(), whose alpha is always 255.
QImage grab_image(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The widget's own painting on a transparent ground, without any window background.

} // namespace

// ---- format_ms ---------------------------------------------------------------------------------

TEST(FormatMs, Boundaries)
{
    // A missing or negative time reads as zero, and a part second is cut off, not rounded: 59'999
    // ms is still 0:59. Hours appear only from 3'600'000 ms on, and then the minutes get two
    // digits: 3'661'000 ms is 1 h, 1 min and 1 s, so 1:01:01.
    const std::vector<std::pair<std::optional<qint64>, QString>> cases = {
        {std::nullopt, "0:00"},
        {-1, "0:00"},
        {-3'600'000, "0:00"},
        {0, "0:00"},
        {999, "0:00"},
        {1'000, "0:01"},
        {59'999, "0:59"},
        {60'000, "1:00"},
        {61'000, "1:01"},
        {3'599'999, "59:59"},
        {3'600'000, "1:00:00"},
        {3'661'000, "1:01:01"},
        {36'000'000, "10:00:00"},
    };
    // An empty optional cannot be dereferenced for the failure message, so it prints as -999, a
    // number that no row of the table uses.
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(format_ms(ms), expected) << (ms ? *ms : -999);
}

// ---- ClickableSlider ---------------------------------------------------------------------------

class ClickableSliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests' pixel positions rely on this size: 1000 values over 300 px make roughly 3.3
        // values per pixel.
        slider.setRange(0, 1000);
        slider.resize(300, 24);
        slider.show();
    }
    ClickableSlider slider{Qt::Horizontal};
};

// The last pixel inside the widget is width() - 1, here x = 299. Value and handle are checked
// before the release, so the press alone has to do both the jump and the grab, with a single
// sliderPressed.
TEST_F(ClickableSliderTest, ClickAtTheGroovesFarRightGivesTheMaximumAndGrabsTheHandle)
{
    QSignalSpy pressed(&slider, &QSlider::sliderPressed);
    QSignalSpy released(&slider, &QSlider::sliderReleased);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 1, 12));
    EXPECT_EQ(slider.value(), 1000);
    EXPECT_TRUE(slider.isSliderDown());
    EXPECT_EQ(pressed.count(), 1);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 1, 12));
    EXPECT_EQ(released.count(), 1);
}

TEST_F(ClickableSliderTest, ClickOnTheGrooveMovesThereAndDraggingFollows)
{
    QSignalSpy released(&slider, &QSlider::sliderReleased);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(150, 12));
    const int at_press = slider.value();
    // x = 150 is the middle of 300 px, so about 500 of 1000. The tolerance of 40 values is about
    // 12 px, which leaves room for the style's margins and handle width.
    EXPECT_NEAR(at_press, 500, 40);
    EXPECT_TRUE(slider.isSliderDown());

    // A move names no button as its cause but the left one as still held, which is how a drag
    // looks to the slider. sendEvent() delivers it before returning, so the value can be read on
    // the next line.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 12), slider.mapToGlobal(QPointF(60, 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    // From x = 150 to x = 60 are 90 px, or about 300 values; asking for 200 leaves room for the
    // style's margins. No sliderReleased may come while the button is still held.
    EXPECT_LT(slider.value(), at_press - 200);
    EXPECT_EQ(released.count(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(60, 12));
    EXPECT_EQ(released.count(), 1);
    EXPECT_FALSE(slider.isSliderDown());
}

// Presses at x = 0, 13, 26 and so on up to 299, so both end pixels are among the clicks. A slider
// that only pages towards the pointer would not report its handle as down.
TEST_F(ClickableSliderTest, EveryLeftClickLandsTheHandleUnderThePointer)
{
    // A coarse value grid (a few values over many pixels) and a fine one (many values per pixel).
    for (const int maximum : {7, 1000, 1'000'000}) {
        // With a maximum of 7 the handle's positions are about 40 px apart, so it can rarely stand
        // exactly at x and must be grabbed all the same. With 1'000'000 one pixel covers thousands
        // of values, and rounding must not lose the handle either.
        slider.setRange(0, maximum);
        for (int x = 0; x < slider.width(); x += 13) {
            QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(x, 12));
            EXPECT_TRUE(slider.isSliderDown()) << maximum << " at " << x;
            QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(x, 12));
        }
    }
}

// The value starts near the left end and the right button is pressed at the far right, so a jump
// or a page step would show as a value other than 100.
TEST_F(ClickableSliderTest, OtherButtonsDoNotJump)
{
    slider.setValue(100);
    QTest::mousePress(&slider, Qt::RightButton, {}, QPoint(slider.width() - 1, 12));
    QTest::mouseRelease(&slider, Qt::RightButton, {}, QPoint(slider.width() - 1, 12));
    EXPECT_EQ(slider.value(), 100);
}

// Widget y grows downwards while a vertical slider has its maximum at the top, so y = 1 has to
// give nearly 100 and not nearly 0. One value is about 2 px here, hence the small allowance.
TEST(ClickableSlider, VerticalClickNearTheTopGivesNearlyTheMaximum)
{
    ClickableSlider slider(Qt::Vertical);
    slider.setRange(0, 100);
    slider.resize(24, 200);
    slider.show();
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(12, 1));
    EXPECT_GE(slider.value(), 98);
    EXPECT_TRUE(slider.isSliderDown());
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(12, 1));
}

// ---- MarqueeLabel ------------------------------------------------------------------------------

class MarqueeLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        label.resize(120, 20);
        label.show();
    }
    // Measures with the font the tests take the default label to use, so expected offsets follow
    // from the fonts installed and not from fixed pixel numbers.
    int text_width(const QString& text) const
    {
        return QFontMetrics(painted_controls::ui_font(MarqueeLabel::DEFAULT_POINT_SIZE))
            .horizontalAdvance(text);
    }
    // Steps the label by hand. No events are processed between the calls, so the label's own timer
    // cannot slip in a tick and the offsets stay exact.
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            label.tick();
    }
    MarqueeLabel label;
    const QString long_text = QStringLiteral("A title that is far too long for this label");
};

TEST_F(MarqueeLabelTest, StartsIdleAndATextThatFitsNeverStartsTheTimer)
{
    EXPECT_EQ(label.state(), MarqueeLabel::State::idle);
    EXPECT_EQ(label.text(), QString());
    EXPECT_GE(label.minimumHeight(),
              QFontMetrics(painted_controls::ui_font(MarqueeLabel::DEFAULT_POINT_SIZE)).height() +
                  2);
    label.setText(QStringLiteral("Short"));
    EXPECT_FALSE(label.is_scrolling());
    // A resize decides anew whether the text fits; 100 px are still enough for this one.
    label.resize(100, 20);
    EXPECT_FALSE(label.is_scrolling());
    // Lets the event loop run for three intervals. The offset alone would not give a running timer
    // away, since it also stays 0 during the opening rest, so is_scrolling() is asked as well.
    QTest::qWait(3 * MarqueeLabel::TICK_INTERVAL_MS);
    EXPECT_FALSE(label.is_scrolling());
    EXPECT_EQ(label.offset(), 0);
}

TEST_F(MarqueeLabelTest, LongTextRestsFifteenTicksThenScrollsOnePixelPerTick)
{
    label.setText(long_text);
    // is_scrolling() is already true during the opening rest: it tells that the label is being
    // driven, while state() and offset() tell the phase and the movement.
    EXPECT_TRUE(label.is_scrolling());
    EXPECT_EQ(label.state(), MarqueeLabel::State::pause_start);
    // The rest lasts START_PAUSE_TICKS full ticks, and the tick after it changes the state and
    // moves the first pixel at once. From there the offset is the tick count minus
    // START_PAUSE_TICKS, so 1 + 9 further ticks give 10.
    ticks(MarqueeLabel::START_PAUSE_TICKS);
    EXPECT_EQ(label.offset(), 0);
    EXPECT_EQ(label.state(), MarqueeLabel::State::pause_start);
    ticks(1);
    EXPECT_EQ(label.offset(), 1);
    EXPECT_EQ(label.state(), MarqueeLabel::State::scrolling);
    ticks(9);
    EXPECT_EQ(label.offset(), 10);
}

TEST_F(MarqueeLabelTest, RunsToFourPixelsPastTheEndRestsTwentyTicksAndJumpsBack)
{
    label.setText(long_text);
    // The text has to travel by the part that overhangs the label plus the overshoot: a text of
    // 300 px in this label of 120 px would go 180 px and then END_OVERSHOOT_PX more.
    const int max_offset = text_width(long_text) - label.width() + MarqueeLabel::END_OVERSHOOT_PX;
    // Stops one pixel short, so that the next single tick is the one that reaches the end and
    // enters the closing rest.
    ticks(MarqueeLabel::START_PAUSE_TICKS + max_offset - 1);
    EXPECT_EQ(label.offset(), max_offset - 1);
    ticks(1);
    EXPECT_EQ(label.offset(), max_offset);
    EXPECT_EQ(label.state(), MarqueeLabel::State::pause_end);
    // The closing rest is counted like the opening one: its full number of ticks changes nothing
    // and the tick after it acts. That tick jumps to 0 without moving on, and the opening rest is
    // then served again in full.
    ticks(MarqueeLabel::END_PAUSE_TICKS);
    EXPECT_EQ(label.offset(), max_offset);
    ticks(1);
    EXPECT_EQ(label.offset(), 0);
    EXPECT_EQ(label.state(), MarqueeLabel::State::pause_start);
    ticks(MarqueeLabel::START_PAUSE_TICKS + 1);
    EXPECT_EQ(label.offset(), 1);
}

// Setting an equal text has to leave offset and state alone, so callers may repeat it freely
// without holding the scroll at its start. Any difference, here one character, begins again with
// the opening rest.
TEST_F(MarqueeLabelTest, SameTextAgainDoesNotRestartButANewTextDoes)
{
    label.setText(long_text);
    ticks(MarqueeLabel::START_PAUSE_TICKS + 5);
    label.setText(long_text);
    EXPECT_EQ(label.offset(), 5);
    EXPECT_EQ(label.state(), MarqueeLabel::State::scrolling);
    label.setText(long_text + QStringLiteral("!"));
    EXPECT_EQ(label.offset(), 0);
    EXPECT_EQ(label.state(), MarqueeLabel::State::pause_start);
}

// When the text fits, the timer stops and the offset returns to 0, but state() still says
// scrolling. Code that wants to know whether the label moves must therefore ask is_scrolling().
// Narrowing the label starts it again, and an empty text, which fits any width, stops it.
TEST_F(MarqueeLabelTest, ResizeThatMakesTheTextFitStopsTheTimerAndKeepsTheState)
{
    label.setText(long_text);
    ticks(MarqueeLabel::START_PAUSE_TICKS + 3);
    label.resize(text_width(long_text) + 10, 20);
    EXPECT_FALSE(label.is_scrolling());
    EXPECT_EQ(label.offset(), 0);
    EXPECT_EQ(label.state(), MarqueeLabel::State::scrolling);
    label.resize(60, 20);
    EXPECT_TRUE(label.is_scrolling());
    label.setText(QString());
    EXPECT_EQ(label.text(), QString());
    EXPECT_FALSE(label.is_scrolling());
}

TEST_F(MarqueeLabelTest, TheTimerDrivesTheScroll)
{
    label.setText(long_text);
    // No tick is made by hand here, so the wait has to last through the whole opening rest before
    // the offset can leave 0.
    EXPECT_TRUE(wait_until([&] { return label.offset() > 0; }));
}

TEST_F(MarqueeLabelTest, PaintsTheTextShiftedLeftByTheOffset)
{
    MarqueeLabel white(Qt::white, true, 12);
    white.resize(80, 24);
    white.show();
    white.setText(QStringLiteral("Wide glyphs Wander Westwards"));
    const QImage at_rest = render_image(white);
    // Two blank images would agree in every pixel, so the comparison below means something only if
    // the label has drawn ink.
    ASSERT_GT(ink_count_in(at_rest, at_rest.rect()), 0);
    for (int i = 0; i < MarqueeLabel::START_PAUSE_TICKS + 20; ++i)
        white.tick();
    // Holds only if the text overhangs the 80 px label far enough to scroll 20 px. The comparison
    // then covers the 60 columns visible in both images; the last 20 show text that was hidden
    // before.
    ASSERT_EQ(white.offset(), 20);
    const QImage scrolled = render_image(white);
    // Column x now shows what column x + 20 showed at rest.
    for (int x = 0; x + 20 < at_rest.width(); ++x)
        for (int y = 0; y < at_rest.height(); ++y)
            ASSERT_EQ(scrolled.pixel(x, y), at_rest.pixel(x + 20, y)) << x << "," << y;
}

// ---- SpectrumWidget ----------------------------------------------------------------------------

TEST(SpectrumWidget, BarsArePaintedFromTheirValues)
{
    SpectrumWidget spectrum;
    spectrum.setFixedSize(100, 32);
    EXPECT_EQ(spectrum.minimumSize(), QSize(100, 32));
    // Four bars over 100 px: bar i covers columns 25 * i to 25 * i + 23 and leaves one column
    // free. The samples at x = 5, 30, 55 and 80 each lie 5 px inside their bar.
    spectrum.set_bars({0.0F, 0.5F, 0.85F, 0.9F});
    const QImage image = grab_image(spectrum);
    const QRgb background = SpectrumWidget::BACKGROUND.rgb();
    const QRgb blue = SpectrumWidget::BAR_COLOR.rgb();
    const QRgb red = SpectrumWidget::HOT_BAR_COLOR.rgb();

    // Pitch 25, bar width 24: a value of 0 still shows one pixel row.
    EXPECT_EQ(image.pixel(5, 31), blue);
    EXPECT_EQ(image.pixel(5, 30), background);
    EXPECT_EQ(image.pixel(23, 31), blue);
    EXPECT_EQ(image.pixel(24, 31), background);
    // 0.5 of 32 px is 16 px high, starting at y = 16.
    EXPECT_EQ(image.pixel(30, 16), blue);
    EXPECT_EQ(image.pixel(30, 15), background);
    // 0.85 is not above the hot level; 0.9 is. Both start and end at whole pixels cut from
    // their real heights: 0.85 covers rows 4 to 30 and 0.9 rows 3 to 30.
    EXPECT_EQ(image.pixel(55, 30), blue);
    // 0.85 * 32 is 27.2 px, which puts the top at 4.8; cut to top 4 and height 27 it fills rows 4
    // to 30. 0.9 gives 28.8 px and a top of 3.2, so top 3 and height 28, which also ends at row
    // 30.
    EXPECT_EQ(image.pixel(55, 4), blue);
    EXPECT_EQ(image.pixel(55, 3), background);
    EXPECT_EQ(image.pixel(80, 30), red);
    EXPECT_EQ(image.pixel(80, 3), red);
    EXPECT_EQ(image.pixel(80, 2), background);
}

TEST(SpectrumWidget, EmptyOrOddValuesPaintOnlyWhatTheyShould)
{
    SpectrumWidget spectrum;
    spectrum.setFixedSize(90, 32);
    spectrum.set_bars(QList<float>(28, 0.1F));
    spectrum.set_bars({});
    const QImage cleared = grab_image(spectrum);
    for (int x = 0; x < cleared.width(); ++x)
        ASSERT_EQ(cleared.pixel(x, 31), SpectrumWidget::BACKGROUND.rgb()) << x;

    // Three bars over 90 px have a pitch of 30, so x = 5, 35 and 65 lie in one bar each. NaN and a
    // negative value are drawn like 0, as a single row, and a huge value fills the height up to
    // row 0 in the hot colour.
    spectrum.set_bars({std::numeric_limits<float>::quiet_NaN(), -3.0F, 1e30F});
    const QImage odd = grab_image(spectrum);
    EXPECT_EQ(odd.pixel(5, 31), SpectrumWidget::BAR_COLOR.rgb());
    EXPECT_EQ(odd.pixel(5, 30), SpectrumWidget::BACKGROUND.rgb());
    EXPECT_EQ(odd.pixel(35, 31), SpectrumWidget::BAR_COLOR.rgb());
    EXPECT_EQ(odd.pixel(65, 0), SpectrumWidget::HOT_BAR_COLOR.rgb());
}

TEST(SpectrumWidget, ReportsWhenItComesOnAndOffScreen)
{
    QWidget window;
    // The window is the parent and deletes the widget, so the test does not.
    auto* spectrum = new SpectrumWidget(&window);
    QSignalSpy changes(spectrum, &SpectrumWidget::onScreenChanged);
    EXPECT_FALSE(spectrum->is_on_screen());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(spectrum->is_on_screen());
    spectrum->hide(); // the display alone
    EXPECT_FALSE(spectrum->is_on_screen());
    // Shown again first, so that hiding the window is a change for the widget too: Qt hides the
    // visible children along with their window.
    spectrum->show();
    window.hide(); // its whole window
    EXPECT_FALSE(spectrum->is_on_screen());

    // Each signal carries the new state as its first argument. Exactly four entries are expected,
    // one for each change, so a state reported twice would fail as well.
    QList<bool> reported;
    for (const QList<QVariant>& change : std::as_const(changes))
        reported.append(change.first().toBool());
    EXPECT_EQ(reported, (QList<bool>{true, false, true, false}));
}

TEST(SpectrumWidget, SizeLimits)
{
    SpectrumWidget spectrum;
    EXPECT_EQ(spectrum.minimumSize(), QSize(90, 32));
    EXPECT_EQ(spectrum.maximumHeight(), 36);
}

// ---- IconButton --------------------------------------------------------------------------------

namespace {

// One kind's shape as sample points. As fractions they fit any size: (0.45, 0.5) is pixel (45, 50)
// on a 100 px button and (18, 20) on one of 40 px.
struct GlyphProbe {
    IconButton::Kind kind;
    std::vector<QPointF> inked; // fractions of the button that the glyph covers fully
    std::vector<QPointF> blank; // fractions it leaves untouched
};

// Asks for full alpha, so a half-covered pixel on a smoothed edge fails and probes belong well
// inside the shape. Fractions must stay below 1, since 1.0 would give the column or row just past
// the image.
bool is_inked(const QImage& image, QPointF at, const QColor& color)
{
    const QRgb pixel = image.pixel(int(at.x() * image.width()), int(at.y() * image.height()));
    return qAlpha(pixel) == 255 && QColor(pixel).rgb() == color.rgb();
}

// Not the opposite of is_inked(): a partly covered edge pixel is neither inked nor blank.
bool is_blank(const QImage& image, QPointF at)
{
    return qAlpha(image.pixel(int(at.x() * image.width()), int(at.y() * image.height()))) == 0;
}

} // namespace

TEST(IconButton, EveryKindDrawsItsShapeFromFractionsOfItsSize)
{
    // Prev and Next are mirrored, as in 0.265 and 0.735 or 0.6 and 0.4, so a change to one needs
    // the same change to the other. The point (0.875, 0.5) is ink for Volume and blank for Mute,
    // whose last three ink points lie on one diagonal through (0.69, 0.5).
    const std::vector<GlyphProbe> probes = {
        {IconButton::Kind::Play,
         {{0.45, 0.5}, {0.34, 0.25}, {0.75, 0.5}},
         {{0.2, 0.5}, {0.7, 0.25}, {0.9, 0.5}}},
        {IconButton::Kind::Pause,
         {{0.36, 0.5}, {0.64, 0.3}, {0.64, 0.75}},
         {{0.5, 0.5}, {0.36, 0.15}, {0.8, 0.5}}},
        {IconButton::Kind::Prev,
         {{0.265, 0.5}, {0.6, 0.5}, {0.76, 0.27}},
         {{0.325, 0.3}, {0.85, 0.5}}},
        {IconButton::Kind::Next,
         {{0.735, 0.5}, {0.4, 0.5}, {0.24, 0.27}},
         {{0.675, 0.3}, {0.15, 0.5}}},
        {IconButton::Kind::Shuffle,
         {{0.70, 0.70}, {0.70, 0.30}, {0.18, 0.28}, {0.18, 0.72}},
         {{0.5, 0.1}, {0.5, 0.9}, {0.9, 0.5}}},
        {IconButton::Kind::Repeat,
         {{0.49, 0.22}, {0.18, 0.5}, {0.68, 0.70}},
         {{0.80, 0.50}, {0.49, 0.5}}},
        {IconButton::Kind::Volume,
         {{0.3, 0.5}, {0.45, 0.25}, {0.71, 0.5}, {0.875, 0.5}},
         {{0.6, 0.5}, {0.1, 0.5}}},
        {IconButton::Kind::Mute,
         {{0.3, 0.5}, {0.69, 0.5}, {0.59, 0.37}, {0.79, 0.63}},
         {{0.875, 0.5}, {0.69, 0.4}}},
    };
    for (const GlyphProbe& probe : probes) {
        IconButton button(probe.kind, 100);
        const QImage image = render_image(button);
        for (QPointF at : probe.inked)
            EXPECT_TRUE(is_inked(image, at, IconButton::NORMAL_COLOR))
                << static_cast<int>(probe.kind) << " ink at " << at.x() << "," << at.y();
        for (QPointF at : probe.blank)
            EXPECT_TRUE(is_blank(image, at))
                << static_cast<int>(probe.kind) << " blank at " << at.x() << "," << at.y();
    }
}

TEST(IconButton, RepeatOneAddsTheDigit)
{
    IconButton repeat(IconButton::Kind::Repeat, 100);
    IconButton repeat_one(IconButton::Kind::RepeatOne, 100);
    // Columns 38 to 57 and rows 35 to 59, the space inside the loop that plain Repeat leaves
    // empty. The digit's exact pixels depend on the font, so only a lower bound of 50 out of 500
    // is asked for.
    const QRect centre(38, 35, 20, 25);
    EXPECT_EQ(ink_count_in(render_image(repeat), centre), 0);
    EXPECT_GT(ink_count_in(render_image(repeat_one), centre), 50);
}

TEST(IconButton, SetKindRedrawsAtOnce)
{
    IconButton button(IconButton::Kind::Play, 40);
    button.show();
    EXPECT_FALSE(is_blank(render_image(button), {0.45, 0.5}));
    button.set_kind(IconButton::Kind::Pause);
    EXPECT_EQ(button.kind(), IconButton::Kind::Pause);
    // The point lies between Play's ink points at 0.45 and 0.75, so a leftover Play glyph would
    // cover it, while it falls into the gap between Pause's bars.
    EXPECT_TRUE(is_blank(render_image(button), {0.5, 0.5}));
    EXPECT_TRUE(is_inked(render_image(button), {0.36, 0.5}, IconButton::NORMAL_COLOR));
}

TEST(IconButton, ColoursFollowHoverAndTheCheckedState)
{
    const QColor accent(0x12, 0xab, 0x34);
    IconButton button(IconButton::Kind::Pause, 40, accent);
    EXPECT_EQ(button.size(), QSize(40, 40));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    // Lies inside Pause's left bar, so this one pixel tells the colour of the glyph.
    const QPointF bar(0.36, 0.5);

    EXPECT_TRUE(is_inked(render_image(button), bar, IconButton::NORMAL_COLOR));
    hover(button, true);
    EXPECT_TRUE(is_inked(render_image(button), bar, IconButton::HOVER_COLOR));
    hover(button, false);
    EXPECT_TRUE(is_inked(render_image(button), bar, IconButton::NORMAL_COLOR));

    // Checked without being checkable changes nothing; checkable and checked shows the accent,
    // also under the pointer.
    button.setCheckable(true);
    button.setChecked(true);
    EXPECT_TRUE(is_inked(render_image(button), bar, accent));
    hover(button, true);
    EXPECT_TRUE(is_inked(render_image(button), bar, accent));
    // The pointer is still over the button, so unchecking falls back to the hover colour and not
    // to the normal one.
    button.setChecked(false);
    EXPECT_TRUE(is_inked(render_image(button), bar, IconButton::HOVER_COLOR));
}

TEST(IconButton, CheckableClickReportsTheNewState)
{
    IconButton button(IconButton::Kind::Shuffle, 22);
    button.setCheckable(true);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 1);
    // Qt toggles a checkable button before it emits clicked, so the argument is the state after
    // the click.
    EXPECT_TRUE(clicked.at(0).at(0).toBool());
}
