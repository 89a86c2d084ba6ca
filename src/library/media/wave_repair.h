// A WAV file cut short (an interrupted copy or download) still carries the sizes of its complete
// form: its last chunk claims more bytes than the file holds, and a reader that trusts the claim
// finds no audio at all. Its size is brought down to what is there, in the stream TagLib reads,
// so that the audio present can be played, described and tagged.
#pragma once

#include <taglib/tiostream.h>

namespace wave_repair {

// When `stream` holds a RIFF WAVE file whose last chunk runs past the end, writes that chunk's
// size (and the RIFF size) as the bytes present allow, and gives true. Changes nothing and gives
// false for a file that is whole, or that is not a RIFF WAVE file. The stream must be writable.
bool fit_chunks_to_length(TagLib::IOStream& stream);

} // namespace wave_repair
