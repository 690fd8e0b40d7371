// Placeholder until the raw MPEG audio and ADTS reader lands.
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

OpenResult open_mpeg_audio(ByteReader, bool) { return fail(DemuxError::unsupported("mpeg audio reader not built")); }
OpenResult open_adts(ByteReader, bool) { return fail(DemuxError::unsupported("adts reader not built")); }

}  // namespace kwz::demux
