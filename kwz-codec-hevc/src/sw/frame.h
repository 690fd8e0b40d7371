#pragma once
// Conversion of a finished picture to the frame the decoder hands out.
#include "kwz-codec-hevc/src/ps.h"
#include "kwz-codec-hevc/src/sw/pic.h"
#include "kwz-core/src/picture.h"

namespace kwz::hevc::frame {

// Crops by the conformance window, rounds the size down to even, and narrows 8-bit samples.
core::VideoFrame to_video_frame(const HevcPicture& picture, const Sps& sps);

}  // namespace kwz::hevc::frame
