// Embedded cover extraction (ID3v2 APIC frames, FLAC picture blocks, the MP4 covr item) over
// damaged files. The first input byte picks the extension the file is opened under.
#include "fuzz_support.h"
#include "library/media/album_art.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz_support::write_format_file(data, size);
    if (path.isEmpty())
        return 0;
    const std::optional<album_art::AlbumArt> art = album_art::load_embedded_album_art_bytes(path);
    // A picture without a stated type is taken for a JPEG: the type is never left empty.
    if (art && art->mime_type.isEmpty())
        __builtin_trap();
    return 0;
}
