// The one-line summaries of what a scan left out.
#include "app/skipped_files.h"

#include <gtest/gtest.h>

// Pins the summary line at its edges: an empty list gives an empty string, a single name is shown
// alone, and four names give the count 4 but only the first three names, followed by an ellipsis.
TEST(SkippedFiles, UndecodableNamesAreCountedAndTheFirstFewShown)
{
    EXPECT_EQ(skipped_files::undecodable_summary({}), QString());
    EXPECT_EQ(
        skipped_files::undecodable_summary({QStringLiteral("/m/caf\uFFFD.mp3")}),
        QStringLiteral("1 files skipped: their names are not valid UTF-8 (/m/caf\uFFFD.mp3)"));
    EXPECT_EQ(skipped_files::undecodable_summary(
                  {QStringLiteral("/m/a\uFFFD.mp3"), QStringLiteral("/m/b\uFFFD.mp3"),
                   QStringLiteral("/m/c\uFFFD"), QStringLiteral("/m/d\uFFFD.wav")}),
              QStringLiteral("4 files skipped: their names are not valid UTF-8 (/m/a\uFFFD.mp3, "
                             "/m/b\uFFFD.mp3, /m/c\uFFFD, …)"));
}
