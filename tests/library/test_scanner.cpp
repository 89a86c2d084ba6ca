// Discovery, extraction of one file per format, the whole-number rule, and the adaptive
// parallel extraction with its batches, ordering, progress and stop requests.
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"
#include "support/qt_printers.h"
#include "support/restricted_access.h"
#include "support/tone_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

using namespace scanner;

namespace scanner {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in Batch's own namespace. A
// failed plan comparison then reads like {15+15 on 8}: fifteen files starting at index 15, run
// with 8 threads.
void PrintTo(const Batch& batch, std::ostream* out)
{
    *out << "{" << batch.first << "+" << batch.count << " on " << batch.threads << "}";
}
} // namespace scanner

namespace {

// TagLib reads a std::string as Latin-1 unless told otherwise, so the encoding must be named or
// text outside ASCII would be garbled.
TagLib::String tstr(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

// Shared by the MP3 and WAV helpers, as both formats carry ID3v2 frames. A frame given here
// replaces frames of the same id, while frames with other ids stay, so a file can be tagged
// repeatedly.
void add_id3v2_frames(TagLib::ID3v2::Tag* tag, const QList<std::pair<QByteArray, QString>>& frames)
{
    for (const auto& [id, text] : frames) {
        // ID3v2.3 and 2.4 frame ids are exactly four bytes, so each id passed in must have at
        // least that many.
        const TagLib::ByteVector frame_id(id.constData(), 4);
        tag->removeFrames(frame_id);
        // UTF-16 is valid in both ID3v2.3 and 2.4 text frames, whereas UTF-8 exists only from 2.4,
        // so one encoding serves both versions that tag_mp3 can write.
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(frame_id, TagLib::String::UTF16);
        frame->setText(tstr(text));
        // The tag takes ownership of the frame and deletes it, which is why nothing here frees it.
        tag->addFrame(frame);
    }
}

// Returns void because ASSERT_TRUE needs that. A failed save ends this helper but not the calling
// test, which runs on with the failure recorded. A version of 3 writes ID3v2.3, and other values
// write 2.4.
void tag_mp3(const QString& path, const QList<std::pair<QByteArray, QString>>& frames,
             int version = 4)
{
    // The false skips reading audio properties, which writing tags doesn't need.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    add_id3v2_frames(file.ID3v2Tag(true), frames);
    // Other tag types are stripped and the ID3v2 values aren't copied into an ID3v1 tag, so a
    // value read back later can only have come from the frames given here.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                          version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate));
}

// A WAV file object always offers an ID3v2 tag, even when the file has none, so no create flag is
// needed. Saving writes the INFO tag as well, so fields set there earlier survive.
void tag_wav(const QString& path, const QList<std::pair<QByteArray, QString>>& frames)
{
    TagLib::RIFF::WAV::File file(QFile::encodeName(path).constData(), false);
    add_id3v2_frames(file.ID3v2Tag(), frames);
    ASSERT_TRUE(file.save());
}

// The true passed to xiphComment creates the comment block if it is missing, and the one passed to
// addField replaces earlier values of that field instead of adding a second one.
void tag_flac(const QString& path, const QList<std::pair<QString, QString>>& fields)
{
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    for (const auto& [key, value] : fields)
        file.xiphComment(true)->addField(tstr(key), tstr(value), true);
    ASSERT_TRUE(file.save());
}

// Atom names are Latin-1 ("\251ART" is ©ART).
void tag_m4a(const QString& path, const QList<std::pair<const char*, TagLib::MP4::Item>>& items)
{
    // Setting an item overwrites the one with the same atom name and leaves the rest of the tag
    // alone.
    TagLib::MP4::File file(QFile::encodeName(path).constData(), false);
    for (const auto& [key, item] : items)
        file.tag()->setItem(TagLib::String(key, TagLib::String::Latin1), item);
    ASSERT_TRUE(file.save());
}

// MP4 text items hold a list of strings, so a single value is wrapped as a list of one.
TagLib::MP4::Item mp4_text(const char* text)
{
    return TagLib::MP4::Item(TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
}

// Reads a tag through TagLib's format-neutral property map, below the level of extract_metadata,
// so a test can see the text before it is turned into a number. The file must be one TagLib can
// open, since ref.file() is used without a null check.
std::optional<QString> normalised_tag(const QString& path, const QString& key)
{
    const TagLib::FileRef ref(QFile::encodeName(path).constData(), false);
    return get_tag(ref.file()->properties(), key);
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder, deleted
// with its contents afterwards. Tests can therefore reuse names such as a.mp3 without meeting each
// other's files.
class ScannerTest : public ::testing::Test {
protected:
    QString tone(const QString& name, const QString& format, double seconds = 0.5)
    {
        return make_tone_file(_dir.path(), name, format, seconds);
    }
    // Joins the name to the folder without creating anything, so it also serves for files that are
    // meant to be absent.
    QString path(const QString& name) const { return _dir.filePath(name); }

    QTemporaryDir _dir;
};

// ---- One file ------------------------------------------------------------------------------

TEST_F(ScannerTest, EveryFormatGivesTheFullRecord)
{
    // The four files carry the same facts in each format's own spelling, so one set of
    // expectations fits them all. The track is written as "03/12" here, which must lose both its
    // leading zero and its total to give 3, and the disc as "2/2" must give 2.
    const QString mp3 = tone(QStringLiteral("a.mp3"), QStringLiteral("mp3"), 1.0);
    tag_mp3(mp3, {{"TPE1", "Artist"},
                  {"TALB", "Album"},
                  {"TIT2", "Title"},
                  {"TCON", "Genre"},
                  {"TDRC", "2001"},
                  {"TRCK", "03/12"},
                  {"TPOS", "2/2"}});
    // Vorbis comment field names ignore case, so the mixed spellings here must be found just like
    // the upper-case ones.
    const QString flac = tone(QStringLiteral("a.flac"), QStringLiteral("flac"), 1.0);
    tag_flac(flac, {{"artist", "Artist"},
                    {"Album", "Album"},
                    {"TITLE", "Title"},
                    {"GENRE", "Genre"},
                    {"DATE", "2001"},
                    {"TRACKNUMBER", "03/12"},
                    {"DISCNUMBER", "2"}});
    const QString m4a = tone(QStringLiteral("a.m4a"), QStringLiteral("m4a"), 1.0);
    // An octal escape takes at most three digits, so in "\251alb" the letters after it stay
    // separate characters. Track and disc are integer pairs here, not text, and a second number of
    // 0 means no total.
    tag_m4a(m4a, {{"\251ART", mp4_text("Artist")},
                  {"\251alb", mp4_text("Album")},
                  {"\251nam", mp4_text("Title")},
                  {"\251gen", mp4_text("Genre")},
                  {"\251day", mp4_text("2001")},
                  {"trkn", TagLib::MP4::Item(3, 12)},
                  {"disk", TagLib::MP4::Item(2, 0)}});
    const QString wav = tone(QStringLiteral("a.wav"), QStringLiteral("wav"), 1.0);
    tag_wav(wav, {{"TPE1", "Artist"},
                  {"TALB", "Album"},
                  {"TIT2", "Title"},
                  {"TCON", "Genre"},
                  {"TDRC", "2001"},
                  {"TRCK", "03/12"},
                  {"TPOS", "2"}});

    for (const QString& file : {mp3, flac, m4a, wav}) {
        SCOPED_TRACE(file.toStdString());
        const std::optional<ScannedTrack> record = extract_metadata(file);
        ASSERT_TRUE(record);
        const QFileInfo info(file);
        const QString extension = info.suffix();
        EXPECT_EQ(record->value("filepath").toString(), file);
        EXPECT_EQ(record->value("filename").toString(), info.fileName());
        EXPECT_EQ(record->value("artist").toString(), QStringLiteral("Artist"));
        EXPECT_EQ(record->value("album").toString(), QStringLiteral("Album"));
        EXPECT_EQ(record->value("title").toString(), QStringLiteral("Title"));
        EXPECT_EQ(record->value("genre").toString(), QStringLiteral("Genre"));
        EXPECT_EQ(record->value("year").toString(), QStringLiteral("2001"));
        EXPECT_EQ(record->value("track_number").toLongLong(), 3);
        EXPECT_EQ(record->value("disc_number").toLongLong(), 2);
        EXPECT_EQ(record->value("filetype").toString(), extension);
        // MP3 audio comes in whole frames, so a one-second tone may not measure exactly one
        // second.
        EXPECT_NEAR(record->value("duration").toDouble(), 1.0, 0.1);
        EXPECT_EQ(record->value("filesize").toLongLong(), info.size());
        // The record keeps the time as fractional seconds and Qt gives whole milliseconds, so the
        // two may differ by rounding.
        EXPECT_NEAR(record->value("modified_time").toDouble(),
                    info.lastModified().toMSecsSinceEpoch() / 1000.0, 0.002);
        EXPECT_EQ(record->value("audio_fingerprint"), QVariant(audio_fingerprint(file).value()));
        // The fourteen keys checked above are the whole record. A key added to the scanner's
        // output fails here until this test covers it too.
        EXPECT_EQ(record->size(), 14);
    }
}

// A WAV file's INFO chunk gives the fields its ID3v2 chunk lacks, and the tag editor reads the
// same, genre indexes named as the scanner names them.
TEST_F(ScannerTest, WavInfoChunkGivesTheFieldsTheId3ChunkLacks)
{
    // Writes the INFO fields alone and leaves the ID3v2 tag unfilled. The ASSERT inside works
    // because the lambda returns nothing.
    const auto tag_info = [](const QString& path) {
        TagLib::RIFF::WAV::File file(QFile::encodeName(path).constData(), false);
        TagLib::RIFF::Info::Tag* info = file.InfoTag();
        for (const auto& [id, text] : {std::pair{"INAM", "Info Title"},
                                       {"IART", "Info Artist"},
                                       {"IPRD", "Info Album"},
                                       {"IGNR", "Info Genre"},
                                       {"ICRD", "1999"},
                                       {"IPRT", "4"}})
            info->setFieldText(id, text);
        ASSERT_TRUE(file.save());
    };
    const QString info_only = tone(QStringLiteral("info.wav"), QStringLiteral("wav"));
    tag_info(info_only);
    const QString both = tone(QStringLiteral("both.wav"), QStringLiteral("wav"));
    tag_info(both);
    // This runs after tag_info, and its save keeps the INFO fields. The file ends up with a title
    // and genre in both places but its artist, album, year and track in INFO alone. ID3 genre 13
    // is Pop.
    tag_wav(both, {{"TIT2", "Id3 Title"}, {"TCON", "13"}});

    const struct {
        QString path;
        QString title;
        QString genre;
    } cases[] = {{info_only, QStringLiteral("Info Title"), QStringLiteral("Info Genre")},
                 {both, QStringLiteral("Id3 Title"), QStringLiteral("Pop")}};
    // The second case shows precedence field by field: title and genre come from ID3v2, and the
    // remaining fields still come from INFO in the same file.
    for (const auto& [file, title, genre] : cases) {
        SCOPED_TRACE(file.toStdString());
        const std::optional<ScannedTrack> record = extract_metadata(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->value("title").toString(), title);
        EXPECT_EQ(record->value("genre").toString(), genre);
        EXPECT_EQ(record->value("artist").toString(), QStringLiteral("Info Artist"));
        EXPECT_EQ(record->value("album").toString(), QStringLiteral("Info Album"));
        EXPECT_EQ(record->value("year").toString(), QStringLiteral("1999"));
        EXPECT_EQ(record->value("track_number").toLongLong(), 4);

        // The editor's reader returns lists of texts where the scanner returns single values, so
        // the track is compared as the text "4" here and as the number 4 above.
        const QMap<QString, QStringList> shown =
            tag_writer::read_field_texts(file, tag_writer::LIBRARY_FIELDS);
        EXPECT_EQ(shown.value("title"), QStringList{title});
        EXPECT_EQ(shown.value("genre"), QStringList{genre});
        EXPECT_EQ(shown.value("artist"), QStringList{QStringLiteral("Info Artist")});
        EXPECT_EQ(shown.value("track_number"), QStringList{QStringLiteral("4")});
    }
}

TEST_F(ScannerTest, TheAudioFingerprintFollowsTheAudioNotTheTagsOrTheName)
{
    // Gives an empty array when the file can't be opened, so the size comparison further down
    // would catch a failed read.
    const auto bytes = [](const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    struct Case {
        const char* format;
        std::function<void(const QString&, const QString&)> tag; // the title, as a tag writer would
    };
    for (const Case& c : {Case{"mp3",
                               [](const QString&file, const QString&title) {
                                   tag_mp3(file, {{"TIT2", title}});
                               }},
                          Case{"flac", [](const QString&file, const QString&title) {
                                   tag_flac(file, {{"TITLE", title}});
                               }}}) {
        const QString format = QLatin1String(c.format);
        SCOPED_TRACE(c.format);
        const QString file = tone(QStringLiteral("song.") + format, format);
        c.tag(file, QStringLiteral("First"));
        const std::optional<QString> first = audio_fingerprint(file);
        ASSERT_TRUE(first);
        // The fingerprint opens with the file's size in bytes and a colon, so a file of 9000 bytes
        // starts "9000:". A tag edit that changes the length therefore changes the fingerprint
        // too, which is why the edit below has to keep it.
        EXPECT_TRUE(first->startsWith(QString::number(QFileInfo(file).size()) + ':'));

        // A copy under another name is the same content.
        const QString copy = path(QStringLiteral("copy.") + format);
        ASSERT_TRUE(QFile::copy(file, copy));
        EXPECT_EQ(audio_fingerprint(copy), first);

        // A tag edit that keeps the file's length changes the tag's bytes, not the audio's.
        const QByteArray before = bytes(file);
        // "Other" has five letters like "First", so the title takes the same space. The two
        // assertions after it confirm that the length held and that the bytes really changed,
        // without which the fingerprint check would prove nothing.
        c.tag(file, QStringLiteral("Other"));
        ASSERT_EQ(bytes(file).size(), before.size());
        ASSERT_NE(bytes(file), before);
        EXPECT_EQ(audio_fingerprint(file), first);

        // Other audio of the same kind and length is other content.
        QDir().mkpath(path(QStringLiteral("other")));
        // A separate folder lets this tone have the same file name as the first. With the same
        // title as well, the pitch is the difference that matters.
        const QString other =
            make_tone_file(path(QStringLiteral("other")), QStringLiteral("song.") + format, format,
                           0.5, {.frequency_hz = 880});
        c.tag(other, QStringLiteral("First"));
        EXPECT_NE(audio_fingerprint(other), first);
        QFile::remove(copy);
    }
    // A missing file gives no fingerprint at all, not one for empty content.
    EXPECT_EQ(audio_fingerprint(path(QStringLiteral("absent.mp3"))), std::nullopt);
}

TEST_F(ScannerTest, UntaggedFilesFallBackToUnknownsAndTheFileName)
{
    for (const QString format : {"wav", "mp3", "flac", "m4a"}) {
        SCOPED_TRACE(format.toStdString());
        // The upper-case extension checks that the stored type is lower-cased, and the extra dot
        // that only the last suffix is dropped: "My Song.live.WAV" gives the type "wav" and the
        // title "My Song.live".
        const QString file = tone(QStringLiteral("My Song.live.") + format.toUpper(), format);
        const std::optional<ScannedTrack> record = extract_metadata(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->value("artist").toString(), QStringLiteral("Unknown Artist"));
        EXPECT_EQ(record->value("album").toString(), QStringLiteral("Unknown Album"));
        EXPECT_EQ(record->value("title").toString(), QStringLiteral("My Song.live"));
        EXPECT_EQ(record->value("filetype").toString(), format);
        // These fields have no fallback text. Their keys are left out of the record, so a reader
        // has to test for the key instead of expecting an empty value.
        for (const char* key : {"track_number", "disc_number", "year", "genre"})
            EXPECT_FALSE(record->contains(key)) << key;
    }
}

TEST_F(ScannerTest, TrackNumbersFollowTheWholeNumberRule)
{
    // "0" parses to 0 in the ParseInt test below, yet here it must leave the key out: extraction
    // drops a track number of zero on top of the parsing rule.
    const QList<std::pair<QString, std::optional<qint64>>> cases = {
        {QStringLiteral("03/12"), 3},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("A1"), std::nullopt},
        {QStringLiteral(" 7 "), 7}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QString file = tone(QStringLiteral("t.flac"), QStringLiteral("flac"));
        tag_flac(file, {{QStringLiteral("TRACKNUMBER"), text}});
        const std::optional<ScannedTrack> record = extract_metadata(file);
        ASSERT_TRUE(record);
        if (expected)
            EXPECT_EQ(record->value("track_number").toLongLong(), *expected);
        else
            EXPECT_FALSE(record->contains("track_number"));
    }
}

TEST_F(ScannerTest, YearsAreTakenWholeFromDateThenYear)
{
    const QString mp3 = tone(QStringLiteral("a.mp3"), QStringLiteral("mp3"));
    // Despite its name, the year field keeps the full date text and isn't cut to four digits.
    tag_mp3(mp3, {{"TDRC", "2001-05-03"}});
    EXPECT_EQ(extract_metadata(mp3)->value("year").toString(), QStringLiteral("2001-05-03"));

    const QString year_only = tone(QStringLiteral("y.flac"), QStringLiteral("flac"));
    tag_flac(year_only, {{QStringLiteral("YEAR"), QStringLiteral("1999")}});
    EXPECT_EQ(extract_metadata(year_only)->value("year").toString(), QStringLiteral("1999"));

    const QString both = tone(QStringLiteral("b.flac"), QStringLiteral("flac"));
    // YEAR is added first, so DATE doesn't win merely by being written first.
    tag_flac(both, {{QStringLiteral("YEAR"), QStringLiteral("1999")},
                    {QStringLiteral("DATE"), QStringLiteral("2004")}});
    EXPECT_EQ(extract_metadata(both)->value("year").toString(), QStringLiteral("2004"));
}

TEST_F(ScannerTest, Id3v23FramesAndNumericGenresReadAsVersion24)
{
    const QString v23 = tone(QStringLiteral("v23.mp3"), QStringLiteral("mp3"));
    // TYER is the year frame of ID3v2.3, where 2.4 has TDRC, and "(17)" is the older bracketed way
    // to write a genre index. Both must come out as they would from a 2.4 tag, with genre 17 named
    // Rock.
    tag_mp3(v23, {{"TYER", "1987"}, {"TCON", "(17)"}}, 3);
    const std::optional<ScannedTrack> record = extract_metadata(v23);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value("year").toString(), QStringLiteral("1987"));
    EXPECT_EQ(record->value("genre").toString(), QStringLiteral("Rock"));

    const QString v24 = tone(QStringLiteral("v24.mp3"), QStringLiteral("mp3"));
    tag_mp3(v24, {{"TCON", "17"}});
    EXPECT_EQ(extract_metadata(v24)->value("genre").toString(), QStringLiteral("Rock"));

    const QString wav = tone(QStringLiteral("g.wav"), QStringLiteral("wav"));
    // WAV files reach their ID3v2 tag by a different TagLib class, so the naming of genre indexes
    // is checked for them as well.
    tag_wav(wav, {{"TCON", "17"}});
    EXPECT_EQ(extract_metadata(wav)->value("genre").toString(), QStringLiteral("Rock"));
}

TEST_F(ScannerTest, Mp4NumberPairsReadAsNumberAndTotal)
{
    const QString file = tone(QStringLiteral("a.m4a"), QStringLiteral("m4a"));
    // The pair (3, 12) must read "3/12", while (1, 0) must read plain "1", because a total of 0
    // means none was given. The result has the same shape as a text tag, so later parsing needs no
    // MP4 case.
    tag_m4a(file, {{"trkn", TagLib::MP4::Item(3, 12)}, {"disk", TagLib::MP4::Item(1, 0)}});
    EXPECT_EQ(normalised_tag(file, QStringLiteral("tracknumber")), QStringLiteral("3/12"));
    EXPECT_EQ(normalised_tag(file, QStringLiteral("discnumber")), QStringLiteral("1"));
    // The genre was never set, and a missing key must give nullopt, not an empty string.
    EXPECT_EQ(normalised_tag(file, QStringLiteral("genre")), std::nullopt);
}

TEST_F(ScannerTest, UnreadableFilesGiveNothing)
{
    const QString flac = tone(QStringLiteral("whole.flac"), QStringLiteral("flac"));
    QFile whole(flac);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Each file fails at a different point. 8192 letters x contain no MPEG frame sync, which needs
    // a 0xFF byte. Twenty bytes of FLAC end inside STREAMINFO, whose 34 bytes follow a 4-byte
    // marker and a 4-byte block header. The M4A junk is one well-formed 8-byte atom of an unknown
    // type, and its length is passed explicitly because the data starts with zero bytes.
    const QStringList files = {
        write_bytes_file(_dir.path(), QStringLiteral("junk.mp3"), QByteArray(8192, 'x')),
        write_bytes_file(_dir.path(), QStringLiteral("empty.flac"), QByteArray()),
        write_bytes_file(_dir.path(), QStringLiteral("cut.flac"), bytes.left(20)),
        write_bytes_file(_dir.path(), QStringLiteral("junk.m4a"), QByteArray("\0\0\0\x08junk", 8)),
        write_bytes_file(_dir.path(), QStringLiteral("junk.wav"), QByteArray("RIFF\4\0\0\0WAVE")),
        path(QStringLiteral("missing.mp3")),
    };
    for (const QString& file : files)
        EXPECT_FALSE(extract_metadata(file)) << file.toStdString();
}

// A file whose extension's format refuses it is read, and tagged, as what its content is; its
// stored type stays the extension's.
TEST_F(ScannerTest, FilesNamedForAnotherFormatAreReadAsTheirContent)
{
    // Makes a real file under its true extension, then renames it, so content and name disagree.
    // It uses EXPECT because ASSERT can't be used in a lambda that returns a value.
    const auto renamed = [this](const QString& format, const QString& name) {
        const QString made = tone(QStringLiteral("made.") + format, format);
        EXPECT_TRUE(QFile::rename(made, path(name)));
        return path(name);
    };
    struct Case {
        QString file;
        QString filetype;
    };
    const QList<Case> cases = {
        {renamed(QStringLiteral("m4a"), QStringLiteral("aac in mp4.mp3")), QStringLiteral("mp3")},
        {renamed(QStringLiteral("mp3"), QStringLiteral("mpeg.m4a")), QStringLiteral("m4a")},
        {renamed(QStringLiteral("flac"), QStringLiteral("flac.wav")), QStringLiteral("wav")},
        {renamed(QStringLiteral("wav"), QStringLiteral("riff.flac")), QStringLiteral("flac")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const auto record = extract_metadata(c.file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->value("filetype").toString(), c.filetype);
        // The tone lasts half a second, so a duration above 0.3 shows that the audio was really
        // parsed and the record isn't just fallbacks built from the name.
        EXPECT_GT(record->value("duration").toDouble(), 0.3);

        // The writer must choose the format by content as the scanner does. If it went by the
        // extension, the tags would be refused or put where the second extraction can't find them.
        tag_writer::write_tags(c.file, {{QStringLiteral("title"), QStringLiteral("Retitled")},
                                        {QStringLiteral("track_number"), 3}});
        const auto tagged = extract_metadata(c.file);
        ASSERT_TRUE(tagged);
        EXPECT_EQ(tagged->value("title").toString(), QStringLiteral("Retitled"));
        EXPECT_EQ(tagged->value("track_number").toLongLong(), 3);
    }
}

// A WAV cut short claims more audio than it holds: the audio present is what it is.
TEST_F(ScannerTest, WavCutShortIsReadAndTaggedWithTheAudioItHolds)
{
    const QString file = tone(QStringLiteral("cut.wav"), QStringLiteral("wav"), 2.0);
    const qint64 whole_size = QFileInfo(file).size();
    // The header's declared data size still describes the full two seconds. The header is tiny
    // beside the audio, so half the bytes leave about one second, which is the duration expected
    // below.
    ASSERT_TRUE(QFile::resize(file, whole_size / 2 + 1)); // an odd length, mid-sample
    const auto record = extract_metadata(file);
    ASSERT_TRUE(record);
    EXPECT_NEAR(record->value("duration").toDouble(), 1.0, 0.05);
    EXPECT_EQ(record->value("title").toString(), QStringLiteral("cut"));
    // The size is what is on disk after the cut, not what the header declares.
    EXPECT_EQ(record->value("filesize").toLongLong(), whole_size / 2 + 1);

    // Tagging has to cope with the overlong size claim and the odd length. Reading the file again
    // checks that the title can be found and that the duration is still one second.
    tag_writer::write_tags(file, {{QStringLiteral("title"), QStringLiteral("Half")}});
    const auto tagged = extract_metadata(file);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->value("title").toString(), QStringLiteral("Half"));
    EXPECT_NEAR(tagged->value("duration").toDouble(), 1.0, 0.05);
    // Audio properties are requested here, unlike in the tagging helpers, since audioProperties()
    // is null without them. Opening the file with TagLib directly checks its structure apart from
    // the scanner's own reading.
    TagLib::RIFF::WAV::File wav(QFile::encodeName(file).constData(), true);
    EXPECT_TRUE(wav.isValid());
    ASSERT_TRUE(wav.audioProperties());
    EXPECT_EQ(wav.audioProperties()->sampleRate(), 44100);
}

TEST(ParseInt, WholeNumberRule)
{
    // The number is the trimmed text before the first slash, and that part must be a whole number:
    // "+4/" gives 4, "/3" has nothing before the slash, and "1.5" is refused, not cut to 1. Zero
    // and negative numbers pass, so limits on range belong to the caller. A variant that already
    // holds an integer passes unchanged.
    const QList<std::pair<QVariant, std::optional<qint64>>> cases = {
        {QStringLiteral("3/12"), 3},
        {QStringLiteral(" 7 "), 7},
        {QStringLiteral("A1"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QVariant(), std::nullopt},
        {QStringLiteral("-2"), -2},
        {QStringLiteral("+4/"), 4},
        {QStringLiteral("1.5"), std::nullopt},
        {QStringLiteral("/3"), std::nullopt},
        {5, 5},
        {QStringLiteral("0"), 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse_int(value), expected) << value.toString().toStdString();
}

// ---- Discovery -----------------------------------------------------------------------------

TEST_F(ScannerTest, DiscoveryKeepsSupportedFilesWithoutFollowingFolderLinks)
{
    const QDir root(_dir.path());
    // One "x" isn't valid audio in any format, so the files found show that discovery goes by name
    // and leaves reading the content to extraction. Upper.FLAC checks that the extension's case is
    // ignored.
    for (const char* name : {"top.mp3", "Upper.FLAC", "notes.txt", "song.ogg", "sub/a.wav",
                             "sub/deeper/b.m4a", "other/c.mp3"})
        write_bytes_file(root.path(), QLatin1String(name), "x");
    ASSERT_TRUE(QFile::link(root.filePath("top.mp3"), root.filePath("link.mp3")));
    // A link to a file is kept under its own path, but a linked folder isn't entered. If it were,
    // c.mp3 would turn up twice, and a link to a parent folder could make the walk endless.
    ASSERT_TRUE(QFile::link(root.filePath("other"), root.filePath("linked_folder")));
    // The link has a supported extension but no target, so it must be dropped.
    ASSERT_TRUE(QFile::link(root.filePath("nowhere.mp3"), root.filePath("dangling.mp3")));

    // The doubled trailing slash must not show in the results, because the paths are compared as
    // exact strings.
    const QStringList found = discover_files(root.path() + QStringLiteral("//"));
    const QStringList expected_set = {
        root.filePath("top.mp3"),          root.filePath("Upper.FLAC"),
        root.filePath("link.mp3"),         root.filePath("sub/a.wav"),
        root.filePath("sub/deeper/b.m4a"), root.filePath("other/c.mp3")};
    // Compared as sets because the order of entries within one folder isn't part of the contract.
    EXPECT_EQ(QSet<QString>(found.cbegin(), found.cend()),
              QSet<QString>(expected_set.cbegin(), expected_set.cend()));
    // A set hides repeats, so the count is what catches a file listed twice.
    EXPECT_EQ(found.size(), expected_set.size());
    // A folder's own files come before those of its subfolders.
    EXPECT_LT(found.indexOf(root.filePath("top.mp3")), found.indexOf(root.filePath("sub/a.wav")));
    EXPECT_LT(found.indexOf(root.filePath("sub/a.wav")),
              found.indexOf(root.filePath("sub/deeper/b.m4a")));

    // A missing root gives an empty list and no error.
    EXPECT_TRUE(discover_files(root.filePath("does-not-exist")).isEmpty());
}

TEST_F(ScannerTest, UnreadableFoldersAreSkipped)
{
    // The root must stay readable inside the restricted scope below, or ok.mp3 would be lost along
    // with the closed folder.
    open_folder_to_all(_dir.path());
    write_bytes_file(_dir.path(), QStringLiteral("ok.mp3"), "x");
    write_bytes_file(_dir.path(), QStringLiteral("closed/hidden.mp3"), "x");
    // With all permission bits cleared the folder can't be listed by an ordinary user. A superuser
    // ignores these bits, which is why the scan runs inside UnprivilegedScope.
    QFile::setPermissions(_dir.filePath("closed"), QFileDevice::Permissions());
    QStringList found;
    {
        const UnprivilegedScope unprivileged;
        found = discover_files(_dir.path());
    }
    // Permissions are given back before the fixture is destroyed, since the temporary folder can't
    // be emptied while this subfolder is closed.
    QFile::setPermissions(_dir.filePath("closed"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(found.contains(_dir.filePath("ok.mp3")));
    EXPECT_EQ(found, QStringList{_dir.filePath("ok.mp3")});
}

// ---- Parallel extraction -------------------------------------------------------------------

TEST(AdaptiveBatches, ProbeSizes)
{
    // The sizes fit a twentieth of the total held between 15 and 150: 400 gives 20, 2000 gives
    // 100, and 10000 would give 500 but stops at 150. A probe can exceed the total, as 15 does for
    // a single file, so the batch itself has to be cut to what is left.
    const QList<std::pair<int, int>> cases = {{1, 15},      {100, 15},   {2000, 100},
                                              {10000, 150}, {3019, 150}, {400, 20}};
    for (const auto& [total, expected] : cases)
        EXPECT_EQ(probe_size(total), expected) << total;
}

// Runs the plan with a clock that advances by the given time for each batch in turn.
QList<Batch> plan(int total, const QList<double>& elapsed_per_batch)
{
    // The starting value is arbitrary, as only differences between readings should matter. Nothing
    // is extracted and no real time is measured, so the resulting plans are the same on each run.
    double now = 100.0;
    int index = 0;
    // Batches beyond the end of the list take one second, so a test lists only the times that
    // affect its outcome.
    const auto run = [&](const Batch&) { now += elapsed_per_batch.value(index++, 1.0); };
    return run_adaptive_batches(total, run, [&] { return now; });
}

// A batch's rate is its file count over its time, and a candidate must beat the best so far by
// more than 15 percent. In the first plan the rates are 15, 30 and 100 files a second, so each is
// kept. In the last plan of 100 they are 15, 30 and about 16.7: sixteen threads lose, and the
// remaining 55 files go back to 8. With 200 files the five probes use 75, which leaves 125 for 64
// threads.
TEST(AdaptiveBatches, ProbesWhileTheRateImprovesByMoreThanFifteenPercent)
{
    // Each batch faster than the last: three probes use up 40 files.
    EXPECT_EQ(plan(40, {1.0, 0.5, 0.1}), (QList<Batch>{{0, 15, 4}, {15, 15, 8}, {30, 10, 16}}));
    // 1.1 times the rate is not enough: probing stops and the rest runs with 4.
    EXPECT_EQ(plan(100, {1.0, 1.0 / 1.1}), (QList<Batch>{{0, 15, 4}, {15, 15, 8}, {30, 70, 4}}));
    // A first probe taking no measurable time has an infinite rate nothing beats.
    EXPECT_EQ(plan(100, {0.0, 0.0}), (QList<Batch>{{0, 15, 4}, {15, 15, 8}, {30, 70, 4}}));
    // Every candidate improves: the rest runs with 64.
    EXPECT_EQ(
        plan(200, {1.0, 0.5, 0.25, 0.125, 0.0625}),
        (QList<Batch>{
            {0, 15, 4}, {15, 15, 8}, {30, 15, 16}, {45, 15, 32}, {60, 15, 64}, {75, 125, 64}}));
    // The best is kept when a later candidate falls back.
    EXPECT_EQ(plan(100, {1.0, 0.5, 0.9}),
              (QList<Batch>{{0, 15, 4}, {15, 15, 8}, {30, 15, 16}, {45, 55, 8}}));
    EXPECT_TRUE(plan(0, {}).isEmpty());
    // Ten files are fewer than the smallest probe of 15, so the first batch is cut to ten and
    // nothing is left to compare.
    EXPECT_EQ(plan(10, {1.0}), (QList<Batch>{{0, 10, 4}}));
}

TEST_F(ScannerTest, ExtractFilesKeepsInputOrderAndReportsEveryFile)
{
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        const QString format = QStringList{"mp3", "flac", "m4a", "wav"}.at(i % 4);
        // Indexes 3, 10, 17, 24, 31 and 38 become unreadable files, spread through the list so
        // that gaps fall between good ones. That leaves 34 records to expect from 40 files, and 40
        // is more than two probes of 15.
        if (i % 7 == 3)
            files << write_bytes_file(_dir.path(), QStringLiteral("bad%1.%2").arg(i).arg(format),
                                      "junk");
        else
            files << tone(QStringLiteral("f%1.%2").arg(i).arg(format), format);
    }
    QList<std::pair<int, int>> calls;
    // The callback writes to a plain list and a plain bool with no lock. That is sound only if it
    // runs on the calling thread, which is what on_caller records for each call.
    const QThread* caller = QThread::currentThread();
    bool on_caller = true;
    const QList<ScannedTrack> records = extract_files(files, [&](int current, int total) {
        calls.append({current, total});
        on_caller = on_caller && QThread::currentThread() == caller;
    });

    // Built in input order, so one comparison checks both that unreadable files are dropped and
    // that parallel work doesn't reorder the rest.
    QStringList readable;
    for (const QString& file : files)
        if (!QFileInfo(file).fileName().startsWith(QLatin1String("bad")))
            readable << file;
    QStringList got;
    for (const ScannedTrack& record : records)
        got << record.value("filepath").toString();
    EXPECT_EQ(got, readable);
    ASSERT_EQ(calls.size(), 40);
    // Progress counts files handled, not records made, so unreadable files count too and the
    // numbers rise from 1 to 40 without gaps or repeats.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(calls.at(i), std::make_pair(i + 1, 40));
    EXPECT_TRUE(on_caller);

    int empty_calls = 0;
    EXPECT_TRUE(extract_files({}, [&](int, int) { ++empty_calls; }).isEmpty());
    // With no files the callback isn't called even once, so a caller can't rely on a final report
    // to learn that the work is over.
    EXPECT_EQ(empty_calls, 0);
}

TEST_F(ScannerTest, StopRequestStartsNoFurtherFile)
{
    QStringList files;
    for (int i = 0; i < 60; ++i)
        files << tone(QStringLiteral("f%1.flac").arg(i), QStringLiteral("flac"));
    // Atomic because the stop check may be called from worker threads while the progress callback
    // sets the flag.
    std::atomic<bool> stop = false;
    int last_progress = 0;
    const QList<ScannedTrack> records = extract_files(
        files,
        [&](int current, int) {
            last_progress = current;
            if (current == 5)
                stop = true;
        },
        [&] { return stop.load(); });
    // The flag is set during the fifth report, so a sixth would mean that progress went on after
    // the stop.
    EXPECT_EQ(last_progress, 5) << "no progress once stopped";
    // Only files of the first batch can have been started.
    EXPECT_GE(records.size(), 5);
    // Files already under way when the flag is set may still deliver records, so the count is a
    // range, not exactly 5. The upper end is the first probe, which is 15 for 60 files.
    EXPECT_LE(records.size(), probe_size(60));
}

} // namespace

// A name that is not UTF-8 cannot be named in the library: the file, or the folder with all it
// holds, is left out and reported under a lossy form of its path.
TEST_F(ScannerTest, NamesThatAreNotUtf8AreLeftOutAndReported)
{
    const QString good = tone(QStringLiteral("good.mp3"), QStringLiteral("mp3"));
    // The paths below are built as raw bytes because a QString can't carry these names to the file
    // system unchanged.
    const QByteArray folder = QFile::encodeName(_dir.path());
    // The byte E9 is é in Latin-1. In UTF-8 it would have to begin a three-byte sequence, and the
    // dot after it makes that invalid.
    const QByteArray latin1_name = folder + "/caf\xe9.mp3";
    const QByteArray latin1_folder = folder + "/na\xefve";
    ASSERT_TRUE(QFile::copy(good, QFile::decodeName(folder + "/tmp.mp3")));
    // Qt makes the copy under a plain name and the C call then gives it the raw bytes. The move
    // also frees tmp.mp3 for the next copy, which would otherwise fail because QFile::copy doesn't
    // overwrite.
    ASSERT_EQ(::rename((folder + "/tmp.mp3").constData(), latin1_name.constData()), 0);
    ASSERT_EQ(::mkdir(latin1_folder.constData(), 0755), 0);
    ASSERT_TRUE(QFile::copy(good, QFile::decodeName(folder + "/tmp.mp3")));
    ASSERT_EQ(
        ::rename((folder + "/tmp.mp3").constData(), (latin1_folder + "/inside.mp3").constData()),
        0);
    // Other files are not counted, whatever their names.
    ASSERT_TRUE(QFile::copy(good, QFile::decodeName(folder + "/tmp.txt")));
    ASSERT_EQ(::rename((folder + "/tmp.txt").constData(), (folder + "/notes\xff.txt").constData()),
              0);

    const scanner::Discovery found = scanner::discover(_dir.path());
    EXPECT_EQ(found.files, QStringList{good});
    QStringList names = found.undecodable_names;
    // Sorted because the order in which a folder's entries are listed isn't fixed.
    names.sort();
    // Each undecodable byte shows as one U+FFFD replacement character. The folder is reported once
    // under its own name, and inside.mp3 gets no entry although its own name is plain ASCII.
    EXPECT_EQ(names, (QStringList{path(QStringLiteral("caf\uFFFD.mp3")),
                                  path(QStringLiteral("na\uFFFDve"))}));
}
