// Tag writing checked through TagLib's own per-format interfaces, the WAV tag reader, and the
// file-name functions (sanitising, patterns, renaming, parsing).
#include "library/media/scanner.h"
#include "library/media/tag_writer.h"
#include "support/restricted_access.h"
#include "support/tone_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

using namespace tag_writer;

namespace {

// A file that cannot be opened reads as empty, so a comparison with bytes taken earlier from a
// real file fails.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The argument true asks TagLib for UTF-8, which fromStdString expects. Without it TagLib gives
// Latin-1 and letters outside that set are lost.
QString qstr(const TagLib::String& text)
{
    return QString::fromStdString(text.to8Bit(true));
}

// TagLib takes a std::string as Latin-1 unless told otherwise, so without the UTF8 argument "Ü"
// would turn into two wrong letters.
TagLib::String tstr(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

// ---- Native tagging and reading, one small helper per format ---------------------------------

void set_id3v2_frames(const QString& path, const QList<std::pair<QByteArray, QString>>& frames,
                      int version = 4, bool with_id3v1 = false)
{
    // The argument false skips reading the audio properties, since only the tags matter here.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    for (const auto& [id, text] : frames) {
        const TagLib::ByteVector frame_id(id.constData(), 4);
        // Removing the frames first makes the call replace texts. An id listed twice ends up with
        // its last text only.
        tag->removeFrames(frame_id);
        // The tag takes ownership of the frame in addFrame, so the raw pointer is not deleted
        // here.
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(frame_id, TagLib::String::Latin1);
        frame->setText(tstr(text));
        tag->addFrame(frame);
    }
    if (with_id3v1)
        file.ID3v1Tag(true)->setTitle(tstr(QStringLiteral("v1 title")));
    // The mask names the tags to save and StripOthers removes the rest, so without with_id3v1 the
    // file ends up with no ID3v1 tag. DoNotDuplicate keeps TagLib from copying values between the
    // two tags, so the ID3v1 tag holds the title set above and no artist from the frames.
    const int tags = TagLib::MPEG::File::ID3v2 | (with_id3v1 ? TagLib::MPEG::File::ID3v1 : 0);
    // A version other than 3 is saved as ID3v2.4. A failed assertion leaves only this helper, and
    // the calling test goes on with the failure recorded.
    ASSERT_TRUE(file.save(tags, TagLib::File::StripOthers,
                          version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate));
}

// Plain copies of what the tests compare, so they stay valid after the TagLib file is closed.
struct Id3Facts {
    // The major version, such as 3 for ID3v2.3. It stays 0 when the file has no ID3v2 tag, which
    // the tests use to check for a missing tag.
    int version = 0;
    QMap<QString, QStringList> frames; // frame id -> texts of every frame with that id
    QMap<QString, int> encodings;      // frame id -> text encoding of its first frame
    bool has_id3v1 = false;
    QString id3v1_artist;
};

// The caller says whether the file is a WAV, since the path's extension is not looked at. Without
// an ID3v2 tag the frames and encodings stay empty.
Id3Facts read_id3(const QString& path, bool wav = false)
{
    Id3Facts facts;
    const QByteArray name = QFile::encodeName(path);
    // The tag belongs to its file object and is freed with it. The holder keeps that object alive
    // past the branch that opened it, or the tag pointer would dangle in the loop below.
    std::unique_ptr<TagLib::File> holder;
    TagLib::ID3v2::Tag* tag = nullptr;
    if (wav) {
        auto file = std::make_unique<TagLib::RIFF::WAV::File>(name.constData(), false);
        // TagLib can hand out an empty tag object for a file that has none on disk, so hasID3v2Tag
        // decides whether there is a tag to report.
        tag = file->hasID3v2Tag() ? file->ID3v2Tag() : nullptr;
        holder = std::move(file);
    } else {
        auto file = std::make_unique<TagLib::MPEG::File>(name.constData(), false);
        tag = file->hasID3v2Tag() ? file->ID3v2Tag() : nullptr;
        facts.has_id3v1 = file->hasID3v1Tag();
        if (facts.has_id3v1)
            facts.id3v1_artist = qstr(file->ID3v1Tag()->artist());
        holder = std::move(file);
    }
    // The ID3v1 facts are already filled in at this point, so a file with only that tag still
    // reports them.
    if (!tag)
        return facts;
    facts.version = static_cast<int>(tag->header()->majorVersion());
    // The map groups the frames by id. A duplicate frame left behind by a write therefore shows as
    // a second text in the list, and comparing with a one-element list catches it.
    for (const auto& [id, list] : tag->frameListMap()) {
        const QString key = QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));
        for (const TagLib::ID3v2::Frame* frame : list) {
            facts.frames[key].append(qstr(frame->toString()));
            // Not every frame is a text frame, and only those have an encoding. The contains check
            // keeps the encoding of the first one per id.
            const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
            if (text && !facts.encodings.contains(key))
                facts.encodings.insert(key, static_cast<int>(text->textEncoding()));
        }
    }
    return facts;
}

// The last argument of addField drops earlier values of the same key. TagLib stores keys in upper
// case, so "artist" and "ARTIST" name one field.
void set_xiph_fields(const QString& path, const QList<std::pair<QString, QString>>& fields)
{
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
    for (const auto& [key, value] : fields)
        comment->addField(tstr(key), tstr(value), true);
    ASSERT_TRUE(file.save());
}

// Keys come back in upper case however they were set, so the tests look up "ARTIST" even after
// writing "artist". A file without a comment block gives an empty map.
QMap<QString, QStringList> read_xiph(const QString& path)
{
    QMap<QString, QStringList> fields;
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    if (!file.hasXiphComment())
        return fields;
    // One key may hold several values. All are collected in order, so a write that adds a value
    // instead of replacing it shows as a longer list.
    for (const auto& [key, values] : file.xiphComment()->fieldListMap())
        for (const TagLib::String& value : values)
            fields[qstr(key)].append(qstr(value));
    return fields;
}

// setItem replaces an item of the same key, and items not named in the list stay in the file.
void set_mp4_items(const QString& path, const QList<std::pair<QString, TagLib::MP4::Item>>& items)
{
    TagLib::MP4::File file(QFile::encodeName(path).constData(), false);
    for (const auto& [key, item] : items)
        file.tag()->setItem(tstr(key), item);
    ASSERT_TRUE(file.save());
}

// The item is returned by value and shares its data, so it can still be read after the file object
// here is gone.
TagLib::MP4::Item read_mp4_item(const QString& path, const QString& key)
{
    TagLib::MP4::File file(QFile::encodeName(path).constData(), false);
    return file.tag()->item(tstr(key));
}

// A missing item has no texts and gives a null string, which differs from every text the tests
// expect.
QString mp4_text(const QString& path, const QString& key)
{
    const TagLib::StringList values = read_mp4_item(path, key).toStringList();
    return values.isEmpty() ? QString() : qstr(values.front());
}

// Track and disc numbers are stored in MP4 as number and total, so "2/3" reads as (2, 3).
std::pair<int, int> mp4_pair(const QString& path, const QString& key)
{
    const TagLib::MP4::Item::IntPair pair = read_mp4_item(path, key).toIntPair();
    return {pair.first, pair.second};
}

// GoogleTest builds a new fixture for each test, so every test has an empty folder of its own and
// may count the files in it. The folder and its content are removed with the fixture, after the
// locals of the test body are gone.
class TagWriterTest : public ::testing::Test {
protected:
    // Returns the path of the new file, which is where the tests start from.
    QString tone(const QString& name, const QString& format)
    {
        return make_tone_file(_dir.path(), name, format);
    }
    QString path(const QString& name) const { return _dir.filePath(name); }

    QTemporaryDir _dir;
};

// ---- write_tags ----------------------------------------------------------------------------

TEST_F(TagWriterTest, Mp3IsSavedAsId3v24KeepingFieldsGivenEmpty)
{
    const QString file = tone(QStringLiteral("a.mp3"), QStringLiteral("mp3"));
    // The file starts as ID3v2.3 with a title and a TYER year, so that the change of version, the
    // kept title and the new date frame can each be told from what was there before.
    set_id3v2_frames(file,
                     {{"TIT2", QStringLiteral("Old Title")},
                      {"TPE1", QStringLiteral("Old")},
                      {"TYER", QStringLiteral("1990")}},
                     3);
    ASSERT_EQ(read_id3(file).version, 3);

    // A null string and an invalid QVariant both count as empty and leave their field alone. The
    // number 0 is a value, not an empty entry, so the disc number must be written as "0".
    write_tags(file, {{QStringLiteral("artist"), QStringLiteral("Ünïcode Artist")},
                      {QStringLiteral("title"), QString()},
                      {QStringLiteral("genre"), QVariant()},
                      {QStringLiteral("track_number"), 5},
                      {QStringLiteral("disc_number"), 0},
                      {QStringLiteral("year"), QStringLiteral("2001-05-03")}});

    const Id3Facts facts = read_id3(file);
    EXPECT_EQ(facts.version, 4);
    EXPECT_EQ(facts.frames.value("TPE1"), QStringList{QStringLiteral("Ünïcode Artist")});
    EXPECT_EQ(facts.frames.value("TIT2"), QStringList{QStringLiteral("Old Title")});
    // An empty value must not create a frame either: the file had no genre and still has none.
    EXPECT_FALSE(facts.frames.contains("TCON"));
    EXPECT_EQ(facts.frames.value("TRCK"), QStringList{QStringLiteral("5")});
    EXPECT_EQ(facts.frames.value("TPOS"), QStringList{QStringLiteral("0")});
    // ID3v2.4 keeps the date in TDRC, and the whole date is stored, not just its year.
    EXPECT_EQ(facts.frames.value("TDRC"), QStringList{QStringLiteral("2001-05-03")});
    EXPECT_FALSE(facts.has_id3v1) << "no ID3v1 tag is added to a file without one";
}

TEST_F(TagWriterTest, Mp3WithoutTagGainsOneEvenWithNothingToWrite)
{
    const QString file = tone(QStringLiteral("a.mp3"), QStringLiteral("mp3"));
    // The tone starts without an ID3v2 tag, so the version 4 found below can only come from
    // write_tags.
    ASSERT_EQ(read_id3(file).version, 0);
    write_tags(file, {{QStringLiteral("album"), QStringLiteral("Album")}});
    EXPECT_EQ(read_id3(file).version, 4);
    EXPECT_EQ(read_id3(file).frames.value("TALB"), QStringList{QStringLiteral("Album")});

    // The second file has a tag, but of version 2.3, and gets an empty map. The save must still
    // happen and carry the old title into the 2.4 tag.
    const QString v23 = tone(QStringLiteral("b.mp3"), QStringLiteral("mp3"));
    set_id3v2_frames(v23, {{"TIT2", QStringLiteral("Kept")}}, 3);
    write_tags(v23, {});
    EXPECT_EQ(read_id3(v23).version, 4) << "saved even when no entry was set";
    EXPECT_EQ(read_id3(v23).frames.value("TIT2"), QStringList{QStringLiteral("Kept")});
}

TEST_F(TagWriterTest, ExistingId3v1TagIsKeptAndUpdated)
{
    const QString file = tone(QStringLiteral("a.mp3"), QStringLiteral("mp3"));
    // The ID3v1 tag starts with a title only, so the artist read from it below must have been put
    // there by write_tags.
    set_id3v2_frames(file, {{"TPE1", QStringLiteral("Old")}}, 4, true);
    ASSERT_TRUE(read_id3(file).has_id3v1);
    write_tags(file, {{QStringLiteral("artist"), QStringLiteral("New Artist")}});
    const Id3Facts facts = read_id3(file);
    EXPECT_TRUE(facts.has_id3v1);
    EXPECT_EQ(facts.id3v1_artist, QStringLiteral("New Artist"));
    EXPECT_EQ(facts.frames.value("TPE1"), QStringList{QStringLiteral("New Artist")});
}

TEST_F(TagWriterTest, FlacFieldsBecomeVorbisComments)
{
    const QString file = tone(QStringLiteral("a.flac"), QStringLiteral("flac"));
    // The lower-case "artist" checks that the write replaces a field whatever the case it was
    // given in. COMMENT is not among the fields written and must survive.
    set_xiph_fields(file, {{QStringLiteral("TITLE"), QStringLiteral("Kept")},
                           {QStringLiteral("artist"), QStringLiteral("Old")},
                           {QStringLiteral("COMMENT"), QStringLiteral("untouched")}});
    // Vorbis comments are free text, so "3/12" and even "x" are stored as given, and the integer
    // 1999 becomes "1999". The M4A test below shows the stricter case.
    write_tags(file, {{QStringLiteral("artist"), QStringLiteral("New")},
                      {QStringLiteral("title"), QString()},
                      {QStringLiteral("year"), 1999},
                      {QStringLiteral("track_number"), QStringLiteral("3/12")},
                      {QStringLiteral("disc_number"), QStringLiteral("x")}});
    const QMap<QString, QStringList> fields = read_xiph(file);
    EXPECT_EQ(fields.value("ARTIST"), QStringList{QStringLiteral("New")});
    EXPECT_EQ(fields.value("TITLE"), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(fields.value("DATE"), QStringList{QStringLiteral("1999")});
    EXPECT_EQ(fields.value("TRACKNUMBER"), QStringList{QStringLiteral("3/12")});
    EXPECT_EQ(fields.value("DISCNUMBER"), QStringList{QStringLiteral("x")});
    EXPECT_EQ(fields.value("COMMENT"), QStringList{QStringLiteral("untouched")});
}

TEST_F(TagWriterTest, M4aNumbersArePairsAndRefusedValuesAreSkipped)
{
    const QString file = tone(QStringLiteral("a.m4a"), QStringLiteral("m4a"));
    set_mp4_items(file, {{QStringLiteral("trkn"), TagLib::MP4::Item(4, 9)},
                         {QStringLiteral("\251nam"), TagLib::StringList(tstr("Kept"))}});
    // MP4 stores these numbers as integers, so "x" cannot be written and is skipped without an
    // exception, while the other fields of the same call still arrive.
    write_tags(file, {{QStringLiteral("track_number"), QStringLiteral("x")},
                      {QStringLiteral("disc_number"), QStringLiteral("2/3")},
                      {QStringLiteral("artist"), QStringLiteral("Artist")},
                      {QStringLiteral("title"), QString()},
                      {QStringLiteral("genre"), QStringLiteral("Jazz")},
                      {QStringLiteral("year"), QStringLiteral("2001")}});
    EXPECT_EQ(mp4_pair(file, QStringLiteral("trkn")), std::make_pair(4, 9))
        << "a track number that is not a number leaves the pair as it was";
    // The text "2/3" is split at the slash into number and total.
    EXPECT_EQ(mp4_pair(file, QStringLiteral("disk")), std::make_pair(2, 3));
    EXPECT_EQ(mp4_text(file, QStringLiteral("\251ART")), QStringLiteral("Artist"));
    EXPECT_EQ(mp4_text(file, QStringLiteral("\251nam")), QStringLiteral("Kept"));
    EXPECT_EQ(mp4_text(file, QStringLiteral("\251gen")), QStringLiteral("Jazz"));
    EXPECT_EQ(mp4_text(file, QStringLiteral("\251day")), QStringLiteral("2001"));

    // A plain number carries no total, so the old total of 9 is not kept and the pair becomes 7 of
    // 0.
    write_tags(file, {{QStringLiteral("track_number"), 7}});
    EXPECT_EQ(mp4_pair(file, QStringLiteral("trkn")), std::make_pair(7, 0));
}

TEST_F(TagWriterTest, WavFramesAreUtf8AndReplaceEarlierOnes)
{
    const QString file = tone(QStringLiteral("a.wav"), QStringLiteral("wav"));
    // The key "comment" is none of the writer's fields. It must not make the call fail or keep the
    // other two from being written.
    write_tags(file, {{QStringLiteral("track_number"), 5},
                      {QStringLiteral("title"), QStringLiteral("Tïtle")},
                      {QStringLiteral("comment"), QStringLiteral("not a field")}});
    Id3Facts facts = read_id3(file, true);
    EXPECT_EQ(facts.frames.value("TRCK"), QStringList{QStringLiteral("5")});
    // The encoding is UTF-8 even for the plain digit "5", not only where the text needs it.
    EXPECT_EQ(facts.encodings.value("TRCK"), static_cast<int>(TagLib::String::UTF8));
    EXPECT_EQ(facts.frames.value("TIT2"), QStringList{QStringLiteral("Tïtle")});

    // read_id3 collects every frame of an id, so the single "6" below proves that the old "5" was
    // replaced and not joined by a second frame.
    write_tags(file, {{QStringLiteral("track_number"), 6}, {QStringLiteral("title"), QString()}});
    facts = read_id3(file, true);
    EXPECT_EQ(facts.frames.value("TRCK"), QStringList{QStringLiteral("6")});
    EXPECT_EQ(facts.frames.value("TIT2"), QStringList{QStringLiteral("Tïtle")});
}

// ffmpeg decodes the whole file without a complaint.
bool decodes_cleanly(const QString& path)
{
    // The output goes to ffmpeg's null format, so nothing is written. With "-v error" only errors
    // reach standard error, and that must be empty too, because ffmpeg can report damaged data and
    // still exit with 0.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                  QStringLiteral("-")});
    // A missing ffmpeg or a run of more than 60 seconds makes waitForFinished return false, which
    // counts as not decoding.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 &&
           ffmpeg.readAllStandardError().trimmed().isEmpty();
}

// A WAV can hold its fields twice, in an ID3v2 tag and in a RIFF INFO chunk. An INFO chunk that is
// already there must follow the new values, or players reading it would show the old ones.
TEST_F(TagWriterTest, WavInfoChunkFollowsTheFieldsWritten)
{
    const QString with_info = tone(QStringLiteral("info.wav"), QStringLiteral("wav"));
    {
        // The inner scope closes TagLib's file before write_tags opens the same path.
        TagLib::RIFF::WAV::File file(QFile::encodeName(with_info).constData(), false);
        file.InfoTag()->setTitle("Old title");
        file.InfoTag()->setArtist("Old artist");
        // ICMT is the comment field of INFO. It matches none of the fields written below, so it
        // shows that the rest of the chunk is kept.
        file.InfoTag()->setFieldText("ICMT", "a comment");
        ASSERT_TRUE(file.save());
    }
    const QString without_info = tone(QStringLiteral("plain.wav"), QStringLiteral("wav"));
    // Both files get the same fields, so the only difference between them is whether an INFO chunk
    // was there before.
    const QVariantMap fields{{QStringLiteral("title"), QStringLiteral("New title")},
                             {QStringLiteral("album"), QStringLiteral("New album")},
                             {QStringLiteral("year"), QStringLiteral("2001-05-03")},
                             {QStringLiteral("track_number"), 7},
                             {QStringLiteral("artist"), QString()}};
    write_tags(with_info, fields);
    write_tags(without_info, fields);

    TagLib::RIFF::WAV::File read(QFile::encodeName(with_info).constData(), false);
    ASSERT_TRUE(read.hasInfoTag());
    TagLib::RIFF::Info::Tag* info = read.InfoTag();
    EXPECT_EQ(qstr(info->title()), QStringLiteral("New title"));
    EXPECT_EQ(qstr(info->album()), QStringLiteral("New album"));
    // INFO has its own field ids: ICRD holds the date and IPRT the track number, here as the text
    // "7".
    EXPECT_EQ(qstr(info->fieldText("ICRD")), QStringLiteral("2001-05-03"));
    EXPECT_EQ(qstr(info->fieldText("IPRT")), QStringLiteral("7"));
    // An empty value leaves the field, and fields that are no library field stay.
    EXPECT_EQ(qstr(info->artist()), QStringLiteral("Old artist"));
    EXPECT_EQ(qstr(info->fieldText("ICMT")), QStringLiteral("a comment"));
    // The ID3v2 tag is written as well, so both places agree on the title.
    EXPECT_EQ(read_id3(with_info, true).frames.value("TIT2"),
              QStringList{QStringLiteral("New title")});

    TagLib::RIFF::WAV::File plain(QFile::encodeName(without_info).constData(), false);
    EXPECT_FALSE(plain.hasInfoTag()) << "no INFO chunk is added";
    EXPECT_TRUE(decodes_cleanly(with_info));
}

TEST_F(TagWriterTest, GrowingTagsKeepEveryFormatPlayable)
{
    // An M4A with its index before the audio: a growing tag moves the audio, and the chunk
    // offsets in the index must follow it.
    const QString plain = tone(QStringLiteral("plain.m4a"), QStringLiteral("m4a"));
    const QString faststart = path(QStringLiteral("faststart.m4a"));
    QProcess remux;
    remux.start(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                 QStringLiteral("-i"), plain, QStringLiteral("-c"), QStringLiteral("copy"),
                 QStringLiteral("-movflags"), QStringLiteral("+faststart"), faststart});
    // Without this check a failed remux would show up later as a confusing tag failure.
    ASSERT_TRUE(remux.waitForFinished(60000) && remux.exitCode() == 0);

    // More than any padding, and in letters of three UTF-8 bytes far beyond the small margin a
    // write may grow a file by without texts to explain it.
    const QString long_text(100000, QChar(0x65e5));
    // The album takes 100,000 letters of 3 bytes, so 300,000 bytes in UTF-8. That still fits a
    // FLAC metadata block, which holds just under 16 MiB.
    for (const QString& file : {faststart, tone(QStringLiteral("a.mp3"), QStringLiteral("mp3")),
                                tone(QStringLiteral("a.flac"), QStringLiteral("flac")),
                                tone(QStringLiteral("a.wav"), QStringLiteral("wav"))}) {
        // The loop runs the same checks for four files, and the trace names the one that failed.
        SCOPED_TRACE(file.toStdString());
        const qint64 before = QFileInfo(file).size();
        write_tags(file,
                   {{QStringLiteral("album"), long_text}, {QStringLiteral("track_number"), 4}});
        EXPECT_GT(QFileInfo(file).size(), before);
        // Readable tags alone would not show audio that was moved or cut, so the sound is decoded
        // as well.
        EXPECT_TRUE(decodes_cleanly(file));
        // Reading through the scanner checks that the library gets back the whole text, uncut,
        // from what the writer stored.
        const auto record = scanner::extract_metadata(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->value("album").toString(), long_text);
        EXPECT_EQ(record->value("track_number").toLongLong(), 4);
    }
}

// The tags another tagger reads from the file: mutagen's easy keys (ID3 frames for WAV), one
// "key=value" line each.
QMap<QString, QString> mutagen_tags(const QString& file)
{
    // For WAV the script maps the ID3 frames to names itself, while the easy interface gives the
    // same three names for the other formats. A field that is absent prints no line and is then
    // missing from the map.
    static const char* const script = R"(
import sys, mutagen
from mutagen.wave import WAVE
path = sys.argv[1]
if path.endswith('.wav'):
    tags = WAVE(path).tags
    names = {'TIT2': 'title', 'TPE1': 'artist', 'TALB': 'album'}
    for frame, name in names.items():
        if frame in tags:
            print(name + '=' + str(tags[frame].text[0]))
else:
    audio = mutagen.File(path, easy=True)
    for name in ('title', 'artist', 'album'):
        if name in audio:
            print(name + '=' + audio[name][0])
)";
    QProcess python;
    // With "-c" the script text comes first and the file path arrives as sys.argv[1].
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), file});
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty map returned. The caller's comparisons then fail as well.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "mutagen could not read " << file.toStdString() << ": "
                      << python.readAllStandardError().toStdString();
        return {};
    }
    QMap<QString, QString> tags;
    for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split('\n')) {
        // Only the first equals sign splits a line, so "title=a=b" gives the value "a=b". The
        // empty piece after the last newline has no sign, gives -1 and is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            tags.insert(line.left(equals), line.mid(equals + 1));
    }
    return tags;
}

TEST_F(TagWriterTest, AFileWrittenTwiceGrowsOnlyTheFirstTime)
{
    // The loop variable is a QString by value because the list holds plain C strings, each
    // converted on its turn.
    for (const QString format : {"mp3", "flac", "m4a", "wav"}) {
        SCOPED_TRACE(format.toStdString());
        // As long as a song: a tagger keeps padding within a small share of the file.
        const QString file =
            make_tone_file(_dir.path(), QStringLiteral("grow.") + format, format, 40.0);
        const qint64 original = QFileInfo(file).size();
        // Each edit longer than the last, as a user fixing names would make them.
        qint64 first_size = 0;
        // Together the later edits add about 2 KiB, more than TagLib's own padding.
        for (int edit = 1; edit <= 4; ++edit) {
            // The first edit writes 306, 207 and 256 letters, 769 in all. Each later one adds 750,
            // so the fourth needs 2,250 bytes more than the first and must still fit the padding
            // the first one left.
            const QVariantMap fields{
                {QStringLiteral("title"), QStringLiteral("Title ") + QString(300 * edit, 't')},
                {QStringLiteral("artist"), QStringLiteral("Artist ") + QString(200 * edit, 'a')},
                {QStringLiteral("album"), QStringLiteral("Album ") + QString(250 * edit, 'b')}};
            write_tags(file, fields);
            const qint64 size = QFileInfo(file).size();
            if (edit == 1) {
                // Grown, or for a file that came with more room than a tagger keeps, trimmed.
                EXPECT_NE(size, original);
                first_size = size;
            } else {
                // The size must match to the byte. Even small growth would mean that the file was
                // laid out anew instead of its padding being used.
                EXPECT_EQ(size, first_size) << "edit " << edit << " grew the file again";
            }
            // Reading after each edit, and with another library, shows that the padding was not
            // written over the texts or the other way round.
            const QMap<QString, QString> read = mutagen_tags(file);
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                EXPECT_EQ(read.value(it.key()), it.value().toString()) << it.key().toStdString();
        }
        // One decode after the fourth edit covers all of them, since damage to the audio would
        // stay in the file.
        EXPECT_TRUE(decodes_cleanly(file));
    }
}

TEST_F(TagWriterTest, WrittenTagsReadBackThroughTheScanner)
{
    // One value for each of the seven fields, all different, so that two fields swapped by the
    // writer or the scanner would show.
    const QVariantMap fields{{QStringLiteral("artist"), QStringLiteral("A")},
                             {QStringLiteral("album"), QStringLiteral("B")},
                             {QStringLiteral("title"), QStringLiteral("C")},
                             {QStringLiteral("genre"), QStringLiteral("D")},
                             {QStringLiteral("year"), QStringLiteral("2002")},
                             {QStringLiteral("track_number"), 3},
                             {QStringLiteral("disc_number"), 2}};
    for (const QString format : {"mp3", "flac", "m4a", "wav"}) {
        SCOPED_TRACE(format.toStdString());
        const QString file = tone(QStringLiteral("x.") + format, format);
        write_tags(file, fields);
        const auto record = scanner::extract_metadata(file);
        ASSERT_TRUE(record);
        // Both sides are compared as text because a number may come back in another type: the
        // integer 3 and the text "3" count as equal here.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            EXPECT_EQ(record->value(it.key()).toString(), it.value().toString())
                << it.key().toStdString();
    }
}

TEST_F(TagWriterTest, FailuresCarryTheirMessagesAndLeaveFilesAlone)
{
    // The extension says MP3, but 4,096 letters "x" hold no MPEG frame, so going by the extension
    // alone would accept the file.
    const QString not_audio =
        write_bytes_file(_dir.path(), QStringLiteral("n.mp3"), QByteArray(4096, 'x'));
    // The bytes begin like a WAV with "RIFF" but end before any valid chunk, which tests more than
    // plain garbage would.
    const QString not_wav =
        write_bytes_file(_dir.path(), QStringLiteral("n.wav"), QByteArray("RIFF junk"));
    const QString missing = path(QStringLiteral("missing.flac"));
    const QVariantMap fields{{QStringLiteral("title"), QStringLiteral("T")}};

    // The message has to be checked as well as the type, so the calls use try and catch with a
    // recorded failure for the case that nothing is thrown.
    for (const QString& file : {not_audio, not_wav}) {
        try {
            write_tags(file, fields);
            ADD_FAILURE() << "no failure for " << file.toStdString();
        } catch (const Error& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      QStringLiteral("Unsupported or unreadable audio file: ") + file);
        }
    }
    // The refused file must not have gained a tag.
    EXPECT_EQ(file_bytes(not_audio), QByteArray(4096, 'x'));
    try {
        write_tags(missing, fields);
        ADD_FAILURE() << "no failure for a missing file";
    } catch (const Error& error) {
        // A missing file carries the system's own reason, not the "Unsupported or unreadable"
        // message, so a user can tell the two apart.
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("No such file")))
            << error.what();
    }
}

TEST_F(TagWriterTest, ReadOnlyFileFailsUnchanged)
{
    // The folder is opened first because the write below runs with fewer rights and must fail on
    // the file itself, not on the way to it.
    open_folder_to_all(_dir.path());
    const QString file = tone(QStringLiteral("ro.mp3"), QStringLiteral("mp3"));
    make_read_only(file);
    const QByteArray before = file_bytes(file);
    {
        // Root may write to a read-only file, so the test would prove nothing when run as root
        // without this scope. It ends before the bytes are read back.
        const UnprivilegedScope unprivileged;
        EXPECT_THROW(write_tags(file, {{QStringLiteral("title"), QStringLiteral("T")}}), Error);
    }
    EXPECT_EQ(file_bytes(file), before);
}

TEST_F(TagWriterTest, FailedSaveOnFullTargetLeavesTheFileWhole)
{
    const QString file = tone(QStringLiteral("full.flac"), QStringLiteral("flac"));
    // Taken before the limit so that the comparison covers every byte, audio included, and not
    // just the tag.
    const QByteArray before = file_bytes(file);
    {
        // The tag grows the file; no write may get past half of it.
        const FileSizeLimit limit(before.size() / 2);
        EXPECT_THROW(
            write_tags(file, {{QStringLiteral("title"), QString(20000, QLatin1Char('t'))}}), Error);
    }
    EXPECT_EQ(file_bytes(file), before);
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("full.flac")})
        << "no temporary file is left behind";
}

// Replacing a file through a temporary copy needs a folder that accepts new files. Where it does
// not, a change that fits the existing tag must still go through in the file itself.
TEST_F(TagWriterTest, FolderRefusingNewFilesStillAllowsTagsThatFit)
{
    open_folder_to_all(_dir.path());
    const QString file = tone(QStringLiteral("w.mp3"), QStringLiteral("mp3"));
    // "Old title" and "New title" both have nine letters, so the new frame fits exactly where the
    // old one was.
    set_id3v2_frames(file, {{"TIT2", QStringLiteral("Old title")}});
    // The file itself is made writable for others, so only the folder stands in the way of the
    // unprivileged write.
    QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOther);
    const QByteArray before = file_bytes(file);
    // This scope lasts to the end of the test body, so the checks also read with fewer rights. It
    // ends before the fixture removes the folder.
    const UnprivilegedScope unprivileged;
    // Same-size change: written in place.
    write_tags(file, {{QStringLiteral("title"), QStringLiteral("New title")}});
    EXPECT_EQ(read_id3(file).frames.value("TIT2"), QStringList{QStringLiteral("New title")});
    EXPECT_EQ(file_bytes(file).size(), before.size());
}

TEST_F(TagWriterTest, FolderRefusingNewFilesStillAllowsTagsThatGrow)
{
    open_folder_to_all(_dir.path());
    const QString file = tone(QStringLiteral("w.flac"), QStringLiteral("flac"));
    QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOther);
    const qint64 before = QFileInfo(file).size();
    const UnprivilegedScope unprivileged;
    // AT_EACCESS asks for the effective user, whose rights decide the write, while a plain access
    // call would ask for the real one. A result of 0 means the folder is writable, so the case
    // cannot be tested and is skipped.
    if (::faccessat(AT_FDCWD, QFile::encodeName(_dir.path()).constData(), W_OK, AT_EACCESS) == 0)
        GTEST_SKIP() << "the folder cannot be made to refuse new files for this user";
    // With 9,000 letters the tag outgrows the room in the file, so the audio behind it has to move
    // within the same file.
    const QString album(9000, QLatin1Char('a'));
    write_tags(file, {{QStringLiteral("album"), album}});
    EXPECT_GT(QFileInfo(file).size(), before);
    EXPECT_EQ(read_xiph(file).value(QStringLiteral("ALBUM")), QStringList{album});
    EXPECT_TRUE(decodes_cleanly(file));
    // No helper file may remain, neither from an attempt to replace the file nor from the write in
    // place.
    EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("w.flac")});
}

// A tag that outgrows its padding must leave the file what it was: the same file for every one
// of its names, and its owner, group, mode and extended attributes.
TEST_F(TagWriterTest, GrowingTagKeepsHardLinksTogether)
{
    const QString file = tone(QStringLiteral("linked.mp3"), QStringLiteral("mp3"));
    const QString other_name = path(QStringLiteral("other name.mp3"));
    // A hard link is a second name for the same inode. Replacing the file under one name would
    // leave the other with the old content.
    ASSERT_EQ(
        ::link(QFile::encodeName(file).constData(), QFile::encodeName(other_name).constData()), 0);
    const QString title(20000, QLatin1Char('t'));
    const QByteArray before = file_bytes(file);
    {
        // A full disk refuses the write before the shared file changes.
        const FileSizeLimit limit(before.size() + 1000);
        EXPECT_THROW(write_tags(file, {{QStringLiteral("title"), title}}), Error);
    }
    // Read through the second name, which shows that the shared inode itself was not touched.
    EXPECT_EQ(file_bytes(other_name), before);
    write_tags(file, {{QStringLiteral("title"), title}});
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &first), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other_name).constData(), &second), 0);
    // The same inode under both names, and a link count still at 2, mean that the content was
    // written into the file and no new file took over one of the names.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_nlink, 2U);
    // Both the tag and the sound are read through the name that write_tags was not given.
    EXPECT_EQ(read_id3(other_name).frames.value("TIT2"), QStringList{title});
    EXPECT_TRUE(decodes_cleanly(other_name));
}

TEST_F(TagWriterTest, GrowingTagKeepsOwnerModeAndExtendedAttributes)
{
    const QString file = tone(QStringLiteral("kept.flac"), QStringLiteral("flac"));
    const QByteArray name = QFile::encodeName(file);
    // A new file usually gets 0644 under the common umask, so 0640 survives only if the mode is
    // copied on purpose.
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    const QByteArray attribute = "from the user";
    ASSERT_EQ(::setxattr(name.constData(), "user.orvella.note", attribute.constData(),
                         attribute.size(), 0),
              0)
        << "the test folder's file system must keep user attributes";
    // Only root can give a file to another user; as anyone else the owner stays the same.
    const bool as_root = ::geteuid() == 0;
    // The ids need no account, since chown takes any number. User and group differ, so mixing them
    // up would show.
    constexpr uid_t OTHER_USER = 4321;
    constexpr gid_t OTHER_GROUP = 8765;
    if (as_root)
        ASSERT_EQ(::chown(name.constData(), OTHER_USER, OTHER_GROUP), 0);
    // Taken after the changes above, so it holds what the write has to keep, whether or not the
    // test runs as root.
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);

    write_tags(file, {{QStringLiteral("album"), QString(20000, QLatin1Char('a'))}});

    struct stat after {};
    ASSERT_EQ(::stat(name.constData(), &after), 0);
    // A file with one name is replaced by a finished copy, which has a new inode. That is why
    // owner, mode and attributes have to be carried over at all; the hard-linked file above keeps
    // its inode instead.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced as a whole, not overwritten";
    EXPECT_GT(after.st_size, before.st_size);
    // The mask removes the file type bits, which st_mode also holds, and leaves the permissions.
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    char value[64] = {};
    const ssize_t length = ::getxattr(name.constData(), "user.orvella.note", value, sizeof value);
    // getxattr returns -1 when the attribute is missing. Raised to 0 it gives an empty array,
    // which differs from the expected text; a negative length would make QByteArray look for a
    // terminating zero instead.
    EXPECT_EQ(QByteArray(value, int(std::max<ssize_t>(length, 0))), attribute);
}

// ---- read_wave_tags -----------------------------------------------------------------------

TEST_F(TagWriterTest, ReadWaveTagsGivesOnlyFramesPresent)
{
    const QString file = tone(QStringLiteral("a.wav"), QStringLiteral("wav"));
    // A WAV without tags gives an empty map, not a map with empty values.
    EXPECT_TRUE(read_wave_tags(file).isEmpty());
    write_tags(file, {{QStringLiteral("artist"), QStringLiteral("Ä")},
                      {QStringLiteral("year"), QStringLiteral("2001-05-03")},
                      {QStringLiteral("genre"), QStringLiteral("17")}});
    // A genre stored as a number is an index into the ID3v1 genre list, where 17 is Rock. The
    // writer stores "17" as given and the reader turns it into the name.
    const QMap<QString, QString> expected{{QStringLiteral("artist"), QStringLiteral("Ä")},
                                          {QStringLiteral("year"), QStringLiteral("2001-05-03")},
                                          {QStringLiteral("genre"), QStringLiteral("Rock")}};
    EXPECT_EQ(read_wave_tags(file), expected);
    // Reading is lenient where writing throws: a missing file and one that is no WAV both give an
    // empty map.
    EXPECT_TRUE(read_wave_tags(path(QStringLiteral("missing.wav"))).isEmpty());
    EXPECT_TRUE(
        read_wave_tags(write_bytes_file(_dir.path(), QStringLiteral("j.wav"), "junk")).isEmpty());
}

// ---- File names ----------------------------------------------------------------------------

TEST(SanitizeFilename, ReplacesTrimsAndDropsTrailingDots)
{
    // Spaces are trimmed before trailing dots are dropped, and not again afterwards, so "Name ."
    // becomes "Name " with its space. Each forbidden character turns into one underscore, nine for
    // nine. A name of dots alone ends up empty, which callers have to handle.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("Live: Part 1/2?"), QStringLiteral("Live_ Part 1_2_")},
        {QStringLiteral("Name ."), QStringLiteral("Name ")},
        {QStringLiteral("  a b  "), QStringLiteral("a b")},
        {QStringLiteral("x..."), QStringLiteral("x")},
        {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
        {QStringLiteral("..."), QString()},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(sanitize_filename(input), output) << input.toStdString();
}

TEST(BuildNameFromPattern, SubstitutesTokens)
{
    const QString pattern = QStringLiteral("{track_number} - {title}");
    struct Case {
        QString pattern;
        QVariantMap values;
        QString expected;
    };
    // The tokens are filled in first and the whole name is sanitised after that. So the slash in
    // "AC/DC" and the one in the pattern both become "_", the unknown {nope} gives nothing, and
    // the space left after "3 -" is trimmed. Values are not searched for tokens again, so a title
    // "{artist}" stays as it is. The colon of an invalid padding token becomes an underscore like
    // any other colon.
    const QList<Case> cases = {
        {pattern, {{"track_number", 3}, {"title", "Intro"}}, QStringLiteral("3 - Intro")},
        {pattern, {{"track_number", 3}, {"title", ""}}, QStringLiteral("3 -")},
        {pattern, {}, QStringLiteral("-")},
        {pattern, {{"track_number", 0}, {"title", QVariant()}}, QStringLiteral("0 -")},
        {QStringLiteral("{artist}/{nope} {a b} {}"),
         {{"artist", "AC/DC"}},
         QStringLiteral("AC_DC_ {a b} {}")},
        {QStringLiteral("{título}"), {{QStringLiteral("título"), "x"}}, QStringLiteral("x")},
        {QStringLiteral("{title}"), {{"title", "{artist}"}}, QStringLiteral("{artist}")},
        // Zero padding to a width of 1 to 9, for whole numbers only.
        {QStringLiteral("{track_number:02} - {title}"),
         {{"track_number", 1}, {"title", "Intro"}},
         QStringLiteral("01 - Intro")},
        {QStringLiteral("{disc_number:01}-{track_number:03}"),
         {{"disc_number", 2}, {"track_number", 7}},
         QStringLiteral("2-007")},
        {QStringLiteral("{track_number:09}"),
         {{"track_number", "12"}},
         QStringLiteral("000000012")},
        {QStringLiteral("{track_number:02}"), {{"track_number", 123}}, QStringLiteral("123")},
        {QStringLiteral("{track_number:02}"), {{"track_number", 0}}, QStringLiteral("00")},
        {QStringLiteral("{title:03}"), {{"title", "Intro"}}, QStringLiteral("Intro")},
        {QStringLiteral("{track_number:02} - {title}"),
         {{"track_number", ""}, {"title", "T"}},
         QStringLiteral("- T")},
        // Not a padding token: widths 0 and 10, no zero, or anything else after the colon.
        {QStringLiteral("{track_number:00}{track_number:010}{track_number:2}"),
         {{"track_number", 1}},
         QStringLiteral("{track_number_00}{track_number_010}{track_number_2}")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_name_from_pattern(c.pattern, c.values), c.expected)
            << c.pattern.toStdString();
}

TEST_F(TagWriterTest, RenameNumbersCollisionsAndKeepsTheExtension)
{
    const QString pattern = QStringLiteral("{track_number} - {title}");
    const QVariantMap values{{QStringLiteral("track_number"), 3},
                             {QStringLiteral("title"), QStringLiteral("Intro")}};
    // Each file holds its own digit, so the checks below can tell which file ended up under which
    // name. The upper-case extension must come through unchanged.
    const QString first = write_bytes_file(_dir.path(), QStringLiteral("a.MP3"), "1");
    const QString second = write_bytes_file(_dir.path(), QStringLiteral("b.MP3"), "2");
    const QString third = write_bytes_file(_dir.path(), QStringLiteral("c.MP3"), "3");

    EXPECT_EQ(rename_file_from_pattern(first, pattern, values),
              path(QStringLiteral("3 - Intro.MP3")));
    EXPECT_EQ(rename_file_from_pattern(second, pattern, values),
              path(QStringLiteral("3 - Intro (1).MP3")));
    // The name is already taken at this point, yet the preview gives it without a number, so its
    // result can differ from that of the rename that follows.
    EXPECT_EQ(preview_rename(third, pattern, values), path(QStringLiteral("3 - Intro.MP3")))
        << "the preview does not number";
    // Both the plain name and "(1)" are taken, so the count goes on to the first free number.
    EXPECT_EQ(rename_file_from_pattern(third, pattern, values),
              path(QStringLiteral("3 - Intro (2).MP3")));
    // The contents prove that no rename overwrote an earlier file.
    EXPECT_EQ(file_bytes(path(QStringLiteral("3 - Intro.MP3"))), "1");
    EXPECT_EQ(file_bytes(path(QStringLiteral("3 - Intro (1).MP3"))), "2");
    EXPECT_EQ(file_bytes(path(QStringLiteral("3 - Intro (2).MP3"))), "3");

    // A file renamed to its own name stays, without a number.
    const QString own = path(QStringLiteral("3 - Intro.MP3"));
    // The target exists here, but it is the file itself. Counting that as a collision would rename
    // the file to a numbered name on every repeat.
    EXPECT_EQ(rename_file_from_pattern(own, pattern, values), own);
    EXPECT_EQ(file_bytes(own), "1");
}

TEST_F(TagWriterTest, EmptyStemFailsBeforeTouchingTheDisk)
{
    const QString file = write_bytes_file(_dir.path(), QStringLiteral("song.flac"), "x");
    // The only token has an empty value, so nothing is left of the name but the extension.
    const QVariantMap values{{QStringLiteral("title"), QString()}};
    try {
        rename_file_from_pattern(file, QStringLiteral("{title}"), values);
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Pattern produced an empty filename");
    }
    EXPECT_TRUE(QFile::exists(file));
    // The preview does not throw for the same input but shows a placeholder, so it can be called
    // while a pattern is still incomplete.
    EXPECT_EQ(preview_rename(file, QStringLiteral("{title}"), values),
              path(QStringLiteral("(empty).flac")));
}

TEST_F(TagWriterTest, RefusedRenameReportsTheSystemMessage)
{
    open_folder_to_all(_dir.path());
    const QString file = write_bytes_file(_dir.path(), QStringLiteral("song.flac"), "x");
    // The right to rename comes from the folder and not from the file, and root would be let
    // through, so the call has to run without privileges.
    const UnprivilegedScope unprivileged;
    try {
        rename_file_from_pattern(file, QStringLiteral("{title}"),
                                 {{QStringLiteral("title"), QStringLiteral("New")}});
        ADD_FAILURE() << "rename in a folder without write permission succeeded";
    } catch (const Error& error) {
        // The message joins the system's reason and the old path, which is the one that still
        // exists.
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Permission denied: ") + file);
    }
    EXPECT_TRUE(QFile::exists(file));
}

TEST(ParseFilenameToTags, MatchesAnchoredLazyGroups)
{
    const QString default_pattern = QStringLiteral("{artist} - {album} - {track_number} - {title}");
    using Tags = QMap<QString, QString>;
    // An expected nullopt means that the name does not match. An empty map means that it matches a
    // pattern without tokens, as "plain" does.
    struct Case {
        QString name;
        QString pattern;
        std::optional<Tags> expected;
    };
    // The extension is cut at the last dot, so "a.b.c.mp3" leaves "a.b.c". Each token takes as
    // little as it can while the whole name must match: in "A - B - C" the artist stops at "A" and
    // the title has to reach the end, giving "B - C". Text outside the tokens is matched literally
    // and by case, so ".+" and "[" have no special meaning and "LIVE" does not match "live".
    // Values are trimmed, and a padding width is accepted but leaves "03" as it is.
    const QList<Case> cases = {
        {QStringLiteral("Artist - Album - 01 - Song Name.mp3"), default_pattern,
         Tags{{"artist", "Artist"},
              {"album", "Album"},
              {"track_number", "01"},
              {"title", "Song Name"}}},
        {QStringLiteral("A - B - C.flac"), QStringLiteral("{artist} - {title}"),
         Tags{{"artist", "A"}, {"title", "B - C"}}},
        {QStringLiteral("NoSeparators.mp3"), default_pattern, std::nullopt},
        {QStringLiteral("plain.mp3"), QStringLiteral("plain"), Tags{}},
        {QStringLiteral("X (live) [1999].m4a"), QStringLiteral("{artist} (live) [{year}]"),
         Tags{{"artist", "X"}, {"year", "1999"}}},
        {QStringLiteral("X.+ Y.wav"), QStringLiteral("{artist}.+ {title}"),
         Tags{{"artist", "X"}, {"title", "Y"}}},
        {QStringLiteral("x live.mp3"), QStringLiteral("{title} LIVE"), std::nullopt},
        {QStringLiteral("  A  -  B .mp3"), QStringLiteral("{artist}-{title}"),
         Tags{{"artist", "A"}, {"title", "B"}}},
        {QStringLiteral("a.b.c.mp3"), QStringLiteral("{title}"), Tags{{"title", "a.b.c"}}},
        {QStringLiteral("03 - Song.mp3"), QStringLiteral("{track_number:02} - {title}"),
         Tags{{"track_number", "03"}, {"title", "Song"}}},
        // A token named twice must match the same text; names may start with a digit.
        {QStringLiteral("x - x.mp3"), QStringLiteral("{a} - {a}"), Tags{{"a", "x"}}},
        {QStringLiteral("x - y.mp3"), QStringLiteral("{a} - {a}"), std::nullopt},
        {QStringLiteral("1 - 2.mp3"), QStringLiteral("{1st} - {2nd}"),
         Tags{{"1st", "1"}, {"2nd", "2"}}},
        {QStringLiteral("é - ü.mp3"), QStringLiteral("{título} - {ñ}"),
         Tags{{QStringLiteral("título"), QStringLiteral("é")},
              {QStringLiteral("ñ"), QStringLiteral("ü")}}},
    };
    // Comparing the optionals checks match and values at once: no match equals only no match,
    // never an empty map.
    for (const Case& c : cases)
        EXPECT_EQ(parse_filename_to_tags(c.name, c.pattern), c.expected) << c.name.toStdString();
}

} // namespace
