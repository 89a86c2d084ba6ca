// The one rule for stored settings: a number is used only when it is finite and within its
// range, a list only when every piece is; anything else reads as the default.
#include "core/settings.h"
#include "library/store/database.h"
#include "support/temp_data_dir.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(Settings, StoredNumbersOutsideTheRuleReadAsTheDefault)
{
    struct Case {
        const settings::Number& setting;
        QVariant stored;
        double expected;
    };
    // An empty QVariant stands for a missing row. Volume accepts both 0 and 1, while -0.5 and 1.5
    // give the default 0.8 instead of being clamped to the nearer end. For the scan minutes, 4 and
    // 50000 are out of range and give 60, but 90.7 keeps its fraction.
    const Case cases[] = {
        {settings::VOLUME, QVariant(), 0.8},
        {settings::VOLUME, QStringLiteral("0.25"), 0.25},
        {settings::VOLUME, QStringLiteral(" 1 "), 1.0},
        {settings::VOLUME, QStringLiteral("0"), 0.0},
        {settings::VOLUME, QStringLiteral("nan"), 0.8},
        {settings::VOLUME, QStringLiteral("inf"), 0.8},
        {settings::VOLUME, QStringLiteral("-0.5"), 0.8},
        {settings::VOLUME, QStringLiteral("1.5"), 0.8},
        {settings::VOLUME, QStringLiteral("loud"), 0.8},
        {settings::VOLUME, QString(), 0.8},
        {settings::BACKGROUND_SCAN_MINUTES, QStringLiteral("90.7"), 90.7},
        {settings::BACKGROUND_SCAN_MINUTES, QStringLiteral("1e308"), 60.0},
        {settings::BACKGROUND_SCAN_MINUTES, QStringLiteral("50000"), 60.0},
        {settings::BACKGROUND_SCAN_MINUTES, QStringLiteral("-nan"), 60.0},
        {settings::BACKGROUND_SCAN_MINUTES, QStringLiteral("4"), 60.0},
        {settings::BACKGROUND_SCAN_MINUTES, QStringLiteral("720"), 720.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.key.toStdString() + " = " + c.stored.toString().toStdString());
        EXPECT_EQ(c.setting.read(c.stored), c.expected);
    }
}

TEST(Settings, ANumberListIsReadOnlyWhenEveryPieceFollowsTheRule)
{
    // Whole gains are written with no decimal part, and -2.5 is exact in binary, so the lists can
    // be compared with plain equality.
    const QList<double> gains{5, 5, 3, 0, 0, 0, -2.5};
    EXPECT_EQ(settings::EQ_GAINS.read(settings::NumberList::text(gains)), gains);
    EXPECT_EQ(settings::NumberList::text(gains), QStringLiteral("5,5,3,0,0,0,-2.5"));
    // One bad piece discards the whole list: "1,2,x" does not give 1 and 2. An empty piece is bad
    // too, as in "1,,2", and 1e308 is finite but out of range.
    for (const QString& stored :
         {QString(), QStringLiteral("1,2,x"), QStringLiteral("1,nan,2"), QStringLiteral("1,inf"),
          QStringLiteral("1e308,0"), QStringLiteral("1,,2")}) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_FALSE(settings::EQ_GAINS.read(stored).has_value());
    }
    EXPECT_FALSE(settings::EQ_GAINS.read(QVariant()).has_value());
}

TEST(Settings, FlagsAndTextsFallBackOnlyWhenTheRowIsMissing)
{
    EXPECT_TRUE(settings::CHECK_UPDATES_ON_STARTUP.read(QVariant()));
    // The default here is true, so false shows that unrecognised text counts as a stored value and
    // not as a missing row.
    EXPECT_FALSE(settings::CHECK_UPDATES_ON_STARTUP.read(QStringLiteral("yes")));
    EXPECT_TRUE(settings::SCAN_ON_STARTUP.read(QStringLiteral("1")));
    EXPECT_FALSE(settings::SCAN_ON_STARTUP.read(QVariant()));
    EXPECT_EQ(settings::CLOSE_BUTTON_ACTION.read(QVariant()), QStringLiteral("tray"));
    EXPECT_EQ(settings::CLOSE_BUTTON_ACTION.read(QStringLiteral("exit")), QStringLiteral("exit"));
}

TEST(Settings, TheStoreReadsThroughTheRule)
{
    // Declared before the database is set up, so that it is in place first and lasts until the
    // test ends.
    const TempDataDir data;
    database::initialize();
    EXPECT_EQ(database::read_setting(settings::VOLUME), 0.8);
    // Reading applies the rule, so bad text given to the store still comes back as 0.8.
    database::set_setting(settings::VOLUME.key, QStringLiteral("nan"));
    EXPECT_EQ(database::read_setting(settings::VOLUME), 0.8);
    // A double is passed where text was before; getting 0.5 shows that it replaced "nan".
    database::set_setting(settings::VOLUME.key, 0.5);
    EXPECT_EQ(database::read_setting(settings::VOLUME), 0.5);
}

} // namespace
