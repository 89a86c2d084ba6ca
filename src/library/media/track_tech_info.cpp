#include "library/media/track_tech_info.h"

#include "core/path_utils.h"
#include "library/media/taglib_support.h"

#include <QFileInfo>
#include <QStringList>
#include <optional>
#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/wavfile.h>
#include <taglib/xingheader.h>

namespace track_tech_info {

namespace {

constexpr double HZ_PER_KHZ = 1000.0;
constexpr qint64 BITS_PER_KILOBIT = 1000;
constexpr qint64 BITS_PER_BYTE = 8;
constexpr int WAVE_FORMAT_PCM = 1;

// Bits per sample, known for FLAC, WAV, AIFF and MP4 streams (not for MP3).
std::optional<int> bits_per_sample(TagLib::File* file)
{
    int bits = 0;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file); flac && flac->audioProperties())
        bits = flac->audioProperties()->bitsPerSample();
    else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file);
             wav && wav->audioProperties())
        bits = wav->audioProperties()->bitsPerSample();
    else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file);
             aiff && aiff->audioProperties())
        bits = aiff->audioProperties()->bitsPerSample();
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file); mp4 && mp4->audioProperties())
        bits = mp4->audioProperties()->bitsPerSample();
    return bits > 0 ? std::optional<int>(bits) : std::nullopt;
}

// Audio bytes over the time they last, in bits per second; absent when either is unknown.
std::optional<qint64> rate_of(qint64 audio_bytes, qint64 units, qint64 units_per_second)
{
    if (audio_bytes <= 0 || units <= 0 || units_per_second <= 0)
        return std::nullopt;
    return static_cast<qint64>(static_cast<long double>(audio_bytes) * BITS_PER_BYTE *
                               units_per_second / units);
}

// A constant-rate stream (no header, or LAME's "Info" header) plays at its frames' nominal rate;
// a variable-rate one ("Xing") at the bytes and frames its header counts.
std::optional<qint64> mpeg_bits_per_second(TagLib::MPEG::File& file)
{
    const TagLib::MPEG::Properties* properties = file.audioProperties();
    const TagLib::MPEG::XingHeader* xing = properties->xingHeader();
    const long first_frame = file.firstFrameOffset();
    if (xing && xing->type() == TagLib::MPEG::XingHeader::Xing && first_frame >= 0) {
        constexpr unsigned int XING_SEARCH_BYTES = 64;
        file.seek(first_frame);
        const TagLib::ByteVector frame_start = file.readBlock(XING_SEARCH_BYTES);
        if (frame_start.find("Xing") >= 0) {
            const TagLib::MPEG::Header header(&file, first_frame, true);
            return rate_of(xing->totalSize(),
                           qint64(xing->totalFrames()) * header.samplesPerFrame(),
                           properties->sampleRate());
        }
    }
    return qint64(properties->bitrate()) * BITS_PER_KILOBIT;
}

// The audio frames follow the metadata blocks, which end with the block marked last.
std::optional<qint64> flac_bits_per_second(TagLib::FLAC::File& file)
{
    constexpr unsigned int BLOCK_HEADER_BYTES = 4;
    constexpr unsigned char LAST_BLOCK_FLAG = 0x80;
    long offset = file.find("fLaC");
    if (offset < 0)
        return std::nullopt;
    offset += 4;
    for (;;) {
        file.seek(offset);
        const TagLib::ByteVector header = file.readBlock(BLOCK_HEADER_BYTES);
        if (header.size() != BLOCK_HEADER_BYTES)
            return std::nullopt;
        offset += BLOCK_HEADER_BYTES + header.toUInt(1U, 3U, true);
        if (static_cast<unsigned char>(header[0]) & LAST_BLOCK_FLAG)
            break;
    }
    const TagLib::FLAC::Properties* properties = file.audioProperties();
    return rate_of(file.length() - offset, properties->sampleFrames(), properties->sampleRate());
}

TagLib::ByteVector atom_body(TagLib::MP4::File& file, const TagLib::MP4::Atom& atom)
{
    constexpr long ATOM_HEADER_BYTES = 8;
    constexpr unsigned long MAX_TABLE_BYTES = 64UL * 1024 * 1024;
    file.seek(atom.offset + ATOM_HEADER_BYTES);
    return file.readBlock(
        std::min<unsigned long>(atom.length - ATOM_HEADER_BYTES, MAX_TABLE_BYTES));
}

// The sum of the sample sizes of the first track's table (stsz) over that track's length in its
// own time scale (mdhd).
std::optional<qint64> mp4_bits_per_second(TagLib::MP4::File& file)
{
    TagLib::MP4::Atoms atoms(&file);
    TagLib::MP4::Atom* trak = atoms.find("moov", "trak");
    TagLib::MP4::Atom* mdhd = trak ? trak->find("mdia", "mdhd") : nullptr;
    TagLib::MP4::Atom* stsz = trak ? trak->find("mdia", "minf", "stbl", "stsz") : nullptr;
    if (!mdhd || !stsz)
        return std::nullopt;
    const TagLib::ByteVector header = atom_body(file, *mdhd);
    const bool long_times = !header.isEmpty() && header[0] == 1;
    const unsigned int scale_at = long_times ? 20 : 12;
    if (header.size() < scale_at + (long_times ? 12U : 8U))
        return std::nullopt;
    const qint64 time_scale = header.toUInt(scale_at, true);
    const qint64 duration = long_times ? header.toLongLong(scale_at + 4, true)
                                       : qint64(header.toUInt(scale_at + 4, true));

    const TagLib::ByteVector sizes = atom_body(file, *stsz);
    constexpr unsigned int SIZES_HEADER_BYTES = 12; // version and flags, common size, count
    if (sizes.size() < SIZES_HEADER_BYTES)
        return std::nullopt;
    const qint64 common_size = sizes.toUInt(4U, true);
    const qint64 count = sizes.toUInt(8U, true);
    qint64 audio_bytes = common_size * count;
    if (common_size == 0) {
        if (sizes.size() < SIZES_HEADER_BYTES + count * 4)
            return std::nullopt;
        for (qint64 i = 0; i < count; ++i)
            audio_bytes +=
                sizes.toUInt(static_cast<unsigned int>(SIZES_HEADER_BYTES + i * 4), true);
    }
    return rate_of(audio_bytes, duration, time_scale);
}

// The stream's bits per second as its own bytes and length give them; TagLib's figure is
// rounded to whole kilobits (and for FLAC includes the metadata), so each format is counted here.
qint64 bits_per_second(TagLib::File* file, const TagLib::AudioProperties& properties,
                       std::optional<int> bits)
{
    std::optional<qint64> rate;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (wav->audioProperties()->format() == WAVE_FORMAT_PCM && bits)
            rate = qint64(properties.sampleRate()) * properties.channels() * *bits;
    } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        rate = mpeg_bits_per_second(*mpeg);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        rate = flac_bits_per_second(*flac);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        rate = mp4_bits_per_second(*mp4);
    }
    return rate.value_or(qint64(properties.bitrate()) * BITS_PER_KILOBIT);
}

QString describe(const QString& filepath)
{
    const taglib_support::ContentFile opened(filepath, true);
    TagLib::File* file = opened.file();
    // A file without an audio stream is not described at all, not even by its format.
    if (!taglib_support::has_audio_stream(file))
        return QString();
    const TagLib::AudioProperties& properties = *file->audioProperties();
    const std::optional<int> bits = bits_per_sample(file);

    QStringList parts;
    parts << path_utils::split_extension(path_utils::file_name(filepath)).second.mid(1).toUpper();
    if (const qint64 kbps = bits_per_second(file, properties, bits) / BITS_PER_KILOBIT; kbps > 0)
        parts << QStringLiteral("%1 kbps").arg(kbps);
    if (properties.sampleRate() > 0) {
        QString rate =
            QStringLiteral("%1 kHz").arg(properties.sampleRate() / HZ_PER_KHZ, 0, 'f', 1);
        if (bits)
            rate += QStringLiteral("/%1-bit").arg(*bits);
        parts << rate;
    }
    parts.removeAll(QString());
    return parts.join(PART_SEPARATOR);
}

} // namespace

QString get_tech_info_string(const QString& filepath)
{
    if (filepath.isEmpty() || !QFileInfo::exists(filepath))
        return QString();
    try {
        return describe(filepath);
    } catch (...) {
        return QString();
    }
}

} // namespace track_tech_info
