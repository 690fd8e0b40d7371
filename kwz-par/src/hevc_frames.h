#pragma once
// The frame-parallel HEVC decoder: the slice data, reconstruction and loop filters of each
// picture run as one job on a pool of "kwz-worker" threads, several pictures at once, and a
// picture waits only for the rows of its reference pictures that it reads.
#include <cstdint>

#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::par {

// The HEVC decoder decoding up to max(workers, 1) pictures at once; parsing, the picture
// buffer and output order stay on the caller's thread, and the output is the inline
// decoder's, sample for sample. A failure of the decoder's construction comes back unchanged.
core::VideoDecoderResult new_frame_parallel_hevc(const core::StreamInfo& stream, uint64_t workers);

// The HEVC decoder for playback on a machine of `cores` logical processors: from 3 cores on
// the frame-parallel one with a worker per core (at most 8), else the inline one.
core::VideoDecoderResult new_playback_hevc(const core::StreamInfo& stream, uint64_t cores);

}  // namespace kwz::par
