// Placeholder until the ogg reader lands: the container is recognised but not yet read.
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

OpenResult open_ogg(ByteReader) { return fail(DemuxError::unsupported("ogg reader not built")); }

}  // namespace kwz::demux
