// The A–Z rail: bucket letters with accent folding, the letter index, the nearest available
// letter, presses and drags on the painted rail, and the panel scrolling to the chosen row.
#include "ui/sidebar/az_index_bar.h"
#include "ui/sidebar/category_panel.h"

#include <QListWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using az_index::bucket_letter;
using az_index::build_letter_index;
using az_index::nearest_available_letter;

namespace {

// Checks the letter functions directly with literal values, then the painted widgets built on
// them. The widget tests send mouse events to a shown AZIndexBar and read the row numbers that
// indexActivated carries. They find a letter's height through y_of, which holds only for a rail of
// RAIL_HEIGHT that shows all 27 letters. A rail with no available letters emits nothing, so
// set_available_letters has to come before the presses that should count. The last test emits the
// rail's signal by hand to drive the panel's list.
constexpr int RAIL_HEIGHT = 270; // 27 rows of 10 pixels

// The vertical centre of a rail letter's row.
int y_of(QChar letter)
{
    // The added 5 lands in the middle of a 10-pixel row: "A" at index 0 gives 5, "C" at index 2
    // gives 25, and "#", the last at index 26, gives 265.
    return az_index::LETTERS().indexOf(letter) * (RAIL_HEIGHT / 27) + 5;
}

void drag_to(AZIndexBar& rail, int y, Qt::MouseButtons held)
{
    const QPointF position(5, y);
    // A move is caused by no button, so the held ones go in the separate buttons argument, which
    // is the state the rail has to look at.
    QMouseEvent move(QEvent::MouseMove, position, rail.mapToGlobal(position), Qt::NoButton, held,
                     Qt::NoModifier);
    QApplication::sendEvent(&rail, &move);
}

} // namespace

TEST(AZIndex, BucketLettersFoldAccentsAndSendTheRestToHash)
{
    // Leading blanks are skipped, as in "  abba", but a first character that does not fold to a
    // Latin letter ends in "#". The clef lies outside the 16-bit range, so its first QChar is half
    // a pair, and the "C" behind it must not be used.
    const std::vector<std::pair<QString, QChar>> cases = {
        {QStringLiteral("Édith"), u'E'},
        {QStringLiteral("edgar"), u'E'},
        {QStringLiteral("Zoë"), u'Z'},
        {QStringLiteral("10cc"), u'#'},
        {QStringLiteral("!!!"), u'#'},
        {QStringLiteral("Борис"), u'#'},
        {QString(), u'#'},
        {QStringLiteral("   "), u'#'},
        {QStringLiteral("  abba"), u'A'},
        {QStringLiteral("ßtraße"), u'#'},
        {QStringLiteral("Ångström"), u'A'},
        {QStringLiteral("𝄞 Clef"), u'#'},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(bucket_letter(value), expected) << value.toStdString();
}

TEST(AZIndex, LetterIndexPointsAtTheFirstRowOfEachBucket)
{
    const LetterIndex index =
        build_letter_index({QStringLiteral("10cc"), QStringLiteral("Abba"), QStringLiteral("abc"),
                            QStringLiteral("Édith"), QStringLiteral("edgar"), QStringLiteral("Zoë"),
                            QStringLiteral("!!!")});
    // Only the first row of a bucket counts: "abc" at row 2 does not replace row 1, and "!!!" at
    // row 6 does not replace "10cc" at row 0.
    EXPECT_EQ(index, (LetterIndex{{u'#', 0}, {u'A', 1}, {u'E', 3}, {u'Z', 5}}));
}

TEST(AZIndex, NearestLetterPrefersTheOneAbove)
{
    const LetterIndex b_and_d{{u'B', 10}, {u'D', 20}};
    EXPECT_EQ(nearest_available_letter(b_and_d, u'C'), QChar(u'B'));
    EXPECT_EQ(nearest_available_letter(b_and_d, u'A'), QChar(u'B'));
    // "#" stands at the rail's end, so D is nearer to it than B.
    EXPECT_EQ(nearest_available_letter(b_and_d, u'#'), QChar(u'D'));
    EXPECT_EQ(nearest_available_letter(b_and_d, u'D'), QChar(u'D'));
    EXPECT_FALSE(nearest_available_letter({}, u'M').has_value());
}

TEST(AZIndexBar, PressesJumpToTheNearestAvailableLetter)
{
    AZIndexBar rail;
    rail.resize(az_index::RAIL_WIDTH, RAIL_HEIGHT);
    rail.show();
    EXPECT_EQ(rail.width(), az_index::RAIL_WIDTH);
    QSignalSpy jumps(&rail, &AZIndexBar::indexActivated);

    // An empty index jumps nowhere.
    QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(5, y_of(u'M')));
    EXPECT_EQ(jumps.count(), 0);

    rail.set_available_letters({{u'B', 10}, {u'D', 20}});
    QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(5, y_of(u'C')));
    QTest::mouseClick(&rail, Qt::RightButton, {}, QPoint(5, y_of(u'A')));
    QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(5, y_of(u'#')));
    // Beyond either end the press is clamped to "#" or "A".
    QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(5, RAIL_HEIGHT + 40));
    QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(5, -3));
    ASSERT_EQ(jumps.count(), 5);
    const QList<int> rows = {jumps[0][0].toInt(), jumps[1][0].toInt(), jumps[2][0].toInt(),
                             jumps[3][0].toInt(), jumps[4][0].toInt()};
    // In order: C goes up to B, A down to B, "#" to D, the press below the rail to "#" and so D,
    // and the one above to A and so B. The second press used the right button, which jumps too.
    EXPECT_EQ(rows, (QList<int>{10, 10, 20, 20, 10}));
}

TEST(AZIndexBar, AShortRailKeepsLettersApartByDroppingThoseWithoutValues)
{
    LetterIndex every;
    for (const QChar letter : az_index::LETTERS())
        every.insert(letter, int(every.size()));
    const LetterIndex three = {{u'B', 10}, {u'D', 20}, {u'X', 30}};
    struct Case {
        const char* what;
        int height;
        const LetterIndex& index;
        qsizetype expected_count;
    };
    // The expected counts follow from MIN_LETTER_ROW_PX: 120 pixels leave three letters 40 each,
    // while the full index has to lose letters until every row reaches the minimum.
    const Case cases[] = {
        {"tall: every letter", 27 * az_index::MIN_LETTER_ROW_PX, three, 27},
        {"short: only those with values", 120, three, 3},
        {"short and full: thinned to fit", 120, every, 120 / az_index::MIN_LETTER_ROW_PX},
        {"too short for one", az_index::MIN_LETTER_ROW_PX - 1, three, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QChar> shown = az_index::shown_letters(c.index, c.height);
        EXPECT_EQ(shown.size(), c.expected_count);
        if (!shown.isEmpty())
            EXPECT_GE(c.height / shown.size(), az_index::MIN_LETTER_ROW_PX);
        for (const QChar letter : shown) // in rail order, nothing made up
            EXPECT_TRUE(c.index.contains(letter) || shown.size() == 27);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(), [](QChar a, QChar b) {
            return az_index::LETTERS().indexOf(a) < az_index::LETTERS().indexOf(b);
        }));
    }
    EXPECT_EQ(az_index::shown_letters(every, 120).first(), QChar(u'A'));

    // Presses map onto the letters shown: the second of three rows is D.
    AZIndexBar rail;
    rail.resize(az_index::RAIL_WIDTH, 120);
    rail.show();
    rail.set_available_letters(three);
    QSignalSpy jumps(&rail, &AZIndexBar::indexActivated);
    // Three letters share 120 pixels, so the second row covers 40 to 79 and y 60 is its middle.
    QTest::mouseClick(&rail, Qt::LeftButton, {}, QPoint(5, 60));
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps[0][0].toInt(), 20);
}

TEST(AZIndexBar, DraggingWithTheLeftButtonJumpsOnEveryMove)
{
    AZIndexBar rail;
    rail.resize(az_index::RAIL_WIDTH, RAIL_HEIGHT);
    rail.show();
    rail.set_available_letters({{u'B', 10}, {u'D', 20}, {u'X', 30}});
    QSignalSpy jumps(&rail, &AZIndexBar::indexActivated);

    for (const QChar letter : {u'A', u'C', u'E', u'M', u'W'})
        drag_to(rail, y_of(letter), Qt::LeftButton);
    QList<int> rows;
    for (const QList<QVariant>& jump : jumps)
        rows.append(jump[0].toInt());
    // Dimmed letters jump to their nearest available one: C ties and goes up to B; M is nine
    // rows from D and eleven from X.
    EXPECT_EQ(rows, (QList<int>{10, 10, 20, 20, 30}));

    // Neither hovering nor dragging with the right button may add to the five jumps.
    drag_to(rail, y_of(u'X'), Qt::NoButton);
    drag_to(rail, y_of(u'X'), Qt::RightButton);
    EXPECT_EQ(jumps.count(), 5);
}

TEST(CategoryPanel, RailJumpScrollsTheRowToTheTop)
{
    CategoryPanel panel;
    for (int i = 0; i < 200; ++i)
        panel.list()->addItem(QStringLiteral("Value %1").arg(i));
    panel.resize(200, 300);
    panel.show();
    // Widths and row positions are settled only once the window has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.rail()->width(), az_index::RAIL_WIDTH);
    EXPECT_EQ(panel.list()->width() + panel.rail()->width(), panel.width());

    // With 200 rows, 80 follow row 120, enough to fill the 300-pixel panel, so the list can really
    // bring that row to its top edge.
    emit panel.rail()->indexActivated(120);
    EXPECT_EQ(panel.list()->indexAt(QPoint(5, 2)).row(), 120);
    // A row that does not exist is ignored.
    emit panel.rail()->indexActivated(500);
    EXPECT_EQ(panel.list()->indexAt(QPoint(5, 2)).row(), 120);

    panel.set_index_visible(false);
    EXPECT_FALSE(panel.rail()->isVisible());
    EXPECT_FALSE(panel.index_visible());
}
