#pragma once
// The worker threads of the pipelined H.264 decoder: the decoder's slice-data jobs go to a
// JobPool, its reconstruction stage runs on a PicturePipeline, and its spin waits park
// through the process-wide wait hook.
#include <cstdint>

#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::par {

// Fills the H.264 decoder's wait hook with park_for_micros, once per process; the first
// JobPool or PicturePipeline calls it.
void install_wait_hook();

// Parks the calling thread for at most micros microseconds; a wake ends it early.
void park_for_micros(uint32_t micros);

// The H.264 decoder with its reconstruction stage on a picture worker and, unless
// job_threads is 0, its slice data on a JobPool of that many threads. The playback engine
// asks for 2 job threads. A failure of the decoder's construction comes back unchanged.
core::VideoDecoderResult new_pipelined_h264(const core::StreamInfo& stream, uint64_t job_threads);

}  // namespace kwz::par
