#include "library/media/track_tech_info.h"

#include "core/path_utils.h"
#include "library/media/taglib_support.h"

#include <QFileInfo>
#include <QStringList>
#include <optional>
#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/wavfile.h>

namespace track_tech_info {

namespace {

constexpr double HZ_PER_KHZ = 1000.0;
constexpr qint64 BITS_PER_KILOBIT = 1000;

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

// Average bit rate in kbit/s, truncated. PCM WAV is computed exactly from its format, since
// TagLib rounds.
qint64 kilobits_per_second(TagLib::File* file, const TagLib::AudioProperties& properties,
                           std::optional<int> bits)
{
    auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file);
    if (wav && wav->audioProperties()->format() == 1 && bits) {
        const qint64 bps =
            static_cast<qint64>(properties.sampleRate()) * properties.channels() * *bits;
        return bps / BITS_PER_KILOBIT;
    }
    return properties.bitrate();
}

QString describe(const QString& filepath)
{
    const taglib_support::ContentFile opened(filepath, true);
    TagLib::File* file = opened.file();
    if (!file || !file->audioProperties())
        return QString();
    const TagLib::AudioProperties& properties = *file->audioProperties();
    const std::optional<int> bits = bits_per_sample(file);

    QStringList parts;
    parts << path_utils::split_extension(path_utils::file_name(filepath)).second.mid(1).toUpper();
    if (const qint64 kbps = kilobits_per_second(file, properties, bits); kbps > 0)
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
