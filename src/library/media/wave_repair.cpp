/*
 * Walks the chunks of a RIFF WAVE stream and, at the first one whose declared size passes the end,
 * overwrites two little-endian size fields in place: that chunk's and the RIFF header's. The
 * stream keeps its length.
 */
#include "library/media/wave_repair.h"

#include <taglib/tbytevector.h>

namespace wave_repair {

namespace {

constexpr long RIFF_HEADER_BYTES = 12; // "RIFF", size, "WAVE"
constexpr long CHUNK_HEADER_BYTES = 8; // id, size
constexpr long RIFF_SIZE_OFFSET = 4;
constexpr long RIFF_SIZE_EXCLUDES = 8; // the RIFF size counts what follows its own field

TagLib::ByteVector read_at(TagLib::IOStream& stream, long offset, unsigned long length)
{
    stream.seek(offset);
    return stream.readBlock(length);
}

void write_size_at(TagLib::IOStream& stream, long offset, unsigned int size)
{
    stream.seek(offset);
    stream.writeBlock(TagLib::ByteVector::fromUInt(size, false));
}

} // namespace

bool fit_chunks_to_length(TagLib::IOStream& stream)
{
    const long length = stream.length();
    const TagLib::ByteVector header = read_at(stream, 0, RIFF_HEADER_BYTES);
    if (stream.readOnly() || header.size() != RIFF_HEADER_BYTES || !header.startsWith("RIFF") ||
        header.mid(8, 4) != "WAVE")
        return false;
    for (long offset = RIFF_HEADER_BYTES; offset + CHUNK_HEADER_BYTES <= length;) {
        const TagLib::ByteVector chunk = read_at(stream, offset, CHUNK_HEADER_BYTES);
        // Kept in 64 bits: a declared size can reach 4294967295, and adding it to an offset would
        // overflow where long has 32 bits.
        const long long size = chunk.toUInt(4U, false);
        const long data_start = offset + CHUNK_HEADER_BYTES;
        if (data_start + size <= length) {
            offset = data_start + static_cast<long>(size) + static_cast<long>(size & 1);
            continue;
        }
        // Chunks are padded to an even length: an odd last byte is left outside the chunk.
        const auto present = static_cast<unsigned int>((length - data_start) & ~1L);
        // For a 1001-byte stream whose last chunk header is at 36, data starts at 44 and 957 bytes
        // remain: the chunk size becomes 956 and the RIFF size 44 + 956 - 8 = 992.
        write_size_at(stream, offset + 4, present);
        write_size_at(stream, RIFF_SIZE_OFFSET,
                      static_cast<unsigned int>(data_start + present - RIFF_SIZE_EXCLUDES));
        return true;
    }
    return false;
}

} // namespace wave_repair
