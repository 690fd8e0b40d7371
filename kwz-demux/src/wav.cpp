// Placeholder until the wav reader lands: the container is recognised but not yet read.
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

OpenResult open_wav(ByteReader) { return fail(DemuxError::unsupported("wav reader not built")); }

}  // namespace kwz::demux
