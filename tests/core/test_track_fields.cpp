// The record's fields by name: every field reaches its member, JSON round-trips what it holds,
// and reading JSON back is lenient about the types a saved or received record may carry.
#include "core/track_fields.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// Fills all 21 fields, so that one dropped on the way differs from the original. The times and the
// duration use fractions of .25 and .5, which are exact in binary, and some texts go beyond ASCII.
TrackDetails full_record()
{
    TrackDetails details;
    details.id = 7;
    details.filepath = QStringLiteral("/music/a.flac");
    details.filename = QStringLiteral("a.flac");
    details.artist_id = 3;
    details.album_id = 4;
    details.title = QStringLiteral("Ágætis byrjun");
    details.track_number = 2;
    details.disc_number = 1;
    details.year = QStringLiteral("1999");
    details.genre = QStringLiteral("Post-rock");
    details.filetype = QStringLiteral("flac");
    details.duration = 12.5;
    details.filesize = 1234567;
    details.modified_time = 1700000000.25;
    details.is_favourite = 1;
    details.play_count = 5;
    details.skip_count = 2;
    details.last_played = 1700000100.5;
    details.date_added = 1690000000.0;
    details.artist = QStringLiteral("Sigur Rós");
    details.album = QStringLiteral("Ágætis byrjun");
    return details;
}

TEST(TrackFields, EveryFieldRoundTripsThroughJsonAndSetValue)
{
    const TrackDetails original = full_record();
    QStringList names;
    for (const track_fields::Field& field : track_fields::all())
        names.append(QString::fromLatin1(field.name));
    // A new field stops the test here until the count is raised. Give it a value in full_record()
    // as well: left unset, it would be equal on both sides and prove nothing.
    ASSERT_EQ(names.size(), 21) << "one field per column of the record";
    // The views point into the strings held by names, so names must stay alive and unchanged while
    // they are in use.
    const QList<QStringView> views(names.cbegin(), names.cend());

    const QJsonObject json = track_fields::to_json(original, views);
    EXPECT_EQ(json.size(), names.size());
    EXPECT_EQ(json.value(QStringLiteral("title")).toString(), QStringLiteral("Ágætis byrjun"));
    EXPECT_EQ(json.value(QStringLiteral("filesize")).toDouble(), 1234567.0);

    // Two fresh records are filled by separate routes, one through JSON and one through
    // set_value(), so a field that fails in just one of them can be told apart below.
    TrackDetails from_json;
    track_fields::from_json(from_json, json, views);
    TrackDetails from_values;
    for (const track_fields::Field& field : track_fields::all())
        track_fields::set_value(from_values, field, track_fields::value(original, field));
    for (const track_fields::Field& field : track_fields::all()) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(track_fields::value(from_json, field), track_fields::value(original, field));
        EXPECT_EQ(track_fields::value(from_values, field), track_fields::value(original, field));
    }
}

TEST(TrackFields, AbsentFieldsAreNullInJsonAndStayAbsent)
{
    TrackDetails sparse;
    sparse.id = 9;
    // The filename is a plain string that counts as absent when null, while the other three are
    // optionals. Both kinds must become a JSON null.
    const QList<QStringView> names = {u"title", u"filename", u"duration", u"track_number"};
    const QJsonObject json = track_fields::to_json(sparse, names);
    for (const QStringView name : names)
        EXPECT_TRUE(json.value(name.toString()).isNull()) << name.toString().toStdString();

    // Starting from a full record shows that a null overwrites: the title goes from a text to
    // absent instead of keeping its old value.
    TrackDetails back = full_record();
    track_fields::from_json(back, json, names);
    EXPECT_EQ(back.title, std::nullopt);
    EXPECT_TRUE(back.filename.isNull());
    EXPECT_EQ(back.duration, std::nullopt);
    EXPECT_EQ(back.track_number, std::nullopt);
    EXPECT_EQ(back.genre, QStringLiteral("Post-rock")) << "fields not named are left alone";
}

TEST(TrackFields, ReadingJsonIsLenientAboutTypes)
{
    // The leniency runs one way. A number becomes text for a text field, but text is not parsed
    // for a number field, so "3" leaves the track number absent. A value of the wrong type does
    // not stop the others: filesize is still read.
    const QJsonObject saved = {
        {QStringLiteral("year"), 1999},                        // a number where a text is wanted
        {QStringLiteral("genre"), 2.5},                        // its shortest decimal text
        {QStringLiteral("track_number"), QStringLiteral("3")}, // a text where a number is wanted
        {QStringLiteral("duration"), QJsonArray{1}},           // neither
        {QStringLiteral("filesize"), 4096},
    };
    TrackDetails details;
    track_fields::from_json(details, saved,
                            {u"year", u"genre", u"track_number", u"duration", u"filesize"});
    EXPECT_EQ(details.year, QStringLiteral("1999"));
    EXPECT_EQ(details.genre, QStringLiteral("2.5"));
    EXPECT_EQ(details.track_number, std::nullopt);
    EXPECT_EQ(details.duration, std::nullopt);
    EXPECT_EQ(details.filesize, 4096);
}

TEST(TrackFields, TextShowsWhatAFormShowsAndUnknownNamesAreEmpty)
{
    const TrackDetails details = full_record();
    EXPECT_EQ(track_fields::text(details, u"track_number"), QStringLiteral("2"));
    EXPECT_EQ(track_fields::text(details, u"duration"), QStringLiteral("12.5"));
    EXPECT_EQ(track_fields::text(details, u"artist"), QStringLiteral("Sigur Rós"));
    // An absent value and an unknown name both show as empty text, so text() cannot tell them
    // apart. find() can, and its result must be checked for null before use.
    EXPECT_EQ(track_fields::text(TrackDetails{}, u"genre"), QString());
    EXPECT_EQ(track_fields::text(details, u"no_such_field"), QString());
    EXPECT_EQ(track_fields::find(u"no_such_field"), nullptr);
    // An unknown name is left out of the object, unlike a known field without a value, which is
    // present as null.
    EXPECT_TRUE(track_fields::to_json(details, {u"no_such_field"}).isEmpty());
}

} // namespace
