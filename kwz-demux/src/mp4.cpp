// Placeholder until the MP4 reader lands.
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

OpenResult open_mp4(ByteReader) { return fail(DemuxError::unsupported("mp4 reader not built")); }

}  // namespace kwz::demux
