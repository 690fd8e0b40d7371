// Placeholder until the flac reader lands: the container is recognised but not yet read.
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

OpenResult open_flac(ByteReader) { return fail(DemuxError::unsupported("flac reader not built")); }

}  // namespace kwz::demux
