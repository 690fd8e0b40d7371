#pragma once
// The frame-parallel H.264 decoder: the slice data and reconstruction of each picture run as
// one job on a pool of "kwz-worker" threads, several pictures at once, and a picture waits
// only for the rows of its reference pictures that its motion reaches.
#include <cstdint>

#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::par {

// The H.264 decoder decoding up to max(workers, 1) pictures at once; parsing, reference
// lists and output order stay on the caller's thread, and the output is the inline
// decoder's, sample for sample. A failure of the decoder's construction comes back unchanged.
core::VideoDecoderResult new_frame_parallel_h264(const core::StreamInfo& stream, uint64_t workers);

// The H.264 decoder for playback on a machine of `cores` logical processors: from 3 cores on
// the frame-parallel one with a worker per core (at most 8), else the pipelined one with
// `job_threads` slice-data threads.
core::VideoDecoderResult new_playback_h264(const core::StreamInfo& stream, uint64_t cores, uint64_t job_threads);

}  // namespace kwz::par
