// Folding text for searches and orders: what folds together, the library order it gives (a
// strict total order, however the texts are written), blank names, and the words of a search.
#include "library/store/text_folding.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(TextFolding, FoldsCaseAccentsAndCompatibilityForms)
{
    struct Case {
        QString text;
        QString folded;
    };
    const Case cases[] = {
        {QStringLiteral("Sigur Rós"), QStringLiteral("sigur ros")},
        {QStringLiteral("ÉDITH PIAF"), QStringLiteral("edith piaf")},
        {QStringLiteral("Zoë"), QStringLiteral("zoe")},
        {QStringLiteral("Ágætis byrjun"), QStringLiteral("agætis byrjun")},
        // Already decomposed: the combining mark goes, the letter stays.
        {QStringLiteral("Bjo\u0308rk"), QStringLiteral("bjork")},
        // Compatibility forms: a ligature and full-width letters.
        {QStringLiteral("\uFB01re"), QStringLiteral("fire")},
        {QStringLiteral("\uFF21\uFF22\uFF23"), QStringLiteral("abc")},
        {QStringLiteral("Ελληνικά"), QStringLiteral("ελληνικα")},
        {QStringLiteral("Мумий Тролль"), QStringLiteral("мумии тролль")},
        {QStringLiteral("100% _live_"), QStringLiteral("100% _live_")},
        // Outside the Basic Multilingual Plane: kept, folded all the same.
        {QStringLiteral("\U0001D400 \U0001F3B5"), QStringLiteral("a \U0001F3B5")},
        {QString(), QString()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text.toStdString());
        EXPECT_EQ(text_folding::folded(test.text), test.folded);
    }
}

TEST(TextFolding, KeepsBytesThatAreNotUtf8)
{
    // A lone continuation byte, a cut-off sequence, an overlong slash and an encoded surrogate.
    const std::string broken = std::string("A\x80") + "\xC3" + "\xC0\xAF" + "\xED\xA0\x80" + "Z";
    EXPECT_EQ(text_folding::folded(broken),
              std::string("a\x80") + "\xC3" + "\xC0\xAF" + "\xED\xA0\x80" + "z");
    EXPECT_LT(text_folding::compare(broken, "b"), 0);
    EXPECT_EQ(text_folding::compare(broken, broken), 0);
}

TEST(TextFolding, LibraryOrderPutsAccentsBesideTheirLettersAndIsATotalOrder)
{
    // In the expected order; texts that fold alike are ordered by their bytes.
    const QStringList ordered = {
        QString(),
        QStringLiteral(" "),
        QStringLiteral("10cc"),
        QStringLiteral("ABBA"),
        QStringLiteral("Abba"),
        QStringLiteral("abba"),
        QStringLiteral("Ágætis byrjun"),
        QStringLiteral("Edith Piaf"),
        QStringLiteral("E\u0301dith Piaf"),
        QStringLiteral("\u00C9dith Piaf"),
        QStringLiteral("Edward"),
        QStringLiteral("Sigur Ros"),
        QStringLiteral("Sigur Rós"),
        QStringLiteral("sigur rós"),
        QStringLiteral("Sigur Rós II"),
        QStringLiteral("Unknown Album"),
        QStringLiteral("Zoë"),
        QStringLiteral("Zoe\u0308b"),
        QStringLiteral("zoo"),
        QStringLiteral("Ελληνικά"),
    };
    // "Édith" written decomposed and precomposed fold the same and keep their byte order.
    ASSERT_EQ(ordered[8].normalized(QString::NormalizationForm_C), ordered[9]);
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        for (qsizetype j = 0; j < ordered.size(); ++j) {
            SCOPED_TRACE((ordered[i] + QStringLiteral(" / ") + ordered[j]).toStdString());
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(sign(text_folding::compare(utf8(ordered[i]), utf8(ordered[j]))), expected);
        }
    }
}

TEST(TextFolding, BlankIsNothingButWhiteSpace)
{
    struct Case {
        QString text;
        bool blank;
    };
    const Case cases[] = {
        {QString(), true},
        {QStringLiteral(" \t\r\n"), true},
        {QStringLiteral("\u00A0\u3000 "), true}, // no-break and ideographic spaces
        {QStringLiteral(" a "), false},
        {QStringLiteral("\u0301"), false}, // a combining mark is not space
        {QStringLiteral("_"), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text.toStdString());
        EXPECT_EQ(text_folding::is_blank(utf8(test.text)), test.blank);
    }
}

TEST(TextFolding, SearchWordsMustEachBeFoundInSomeField)
{
    using Fields = std::vector<std::optional<std::string_view>>;
    const std::string artist = "Sigur Rós";
    const std::string album = "Ágætis byrjun";
    const std::string title = "Svefn-g-englar";
    const Fields track = {artist, album, title, std::nullopt};
    struct Case {
        QString search;
        bool matches;
    };
    const Case cases[] = {
        {QStringLiteral("sigur ros"), true},
        {QStringLiteral("  ROS   sigur  "), true},   // any order, any spacing
        {QStringLiteral("ros agætis englar"), true}, // words across fields
        {QStringLiteral("ros abba"), false},         // every word must match
        {QStringLiteral("sigur\u00A0ros"), true},    // a no-break space splits words too
        {QStringLiteral("sigur_ros"), false},        // "_" is a character, not a wildcard
        {QStringLiteral("%"), false},                // and so is "%"
        {QStringLiteral("svefn-g"), true},
        {QStringLiteral(""), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.search.toStdString());
        text_folding::SearchWords words(test.search);
        EXPECT_EQ(words.matches(track), test.matches);
    }
    EXPECT_TRUE(text_folding::SearchWords(QStringLiteral(" \t")).empty());

    // One set of words matches one track after another; nothing of a track stays behind.
    text_folding::SearchWords love(QStringLiteral("love"));
    const std::string loved = "Love";
    const std::string other = "Hate";
    EXPECT_TRUE(love.matches(Fields{loved}));
    EXPECT_FALSE(love.matches(Fields{other}));
    EXPECT_FALSE(love.matches(Fields{std::nullopt, other}));
}

} // namespace
