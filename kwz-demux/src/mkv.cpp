// Placeholder until the Matroska reader lands.
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

OpenResult open_matroska(ByteReader) { return fail(DemuxError::unsupported("matroska reader not built")); }

}  // namespace kwz::demux
