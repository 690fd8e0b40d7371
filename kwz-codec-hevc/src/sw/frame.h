#pragma once
// Conversion of a finished picture to the frame the decoder hands out.
#include <memory>

#include "kwz-codec-hevc/src/ps.h"
#include "kwz-codec-hevc/src/sw/pic.h"
#include "kwz-core/src/picture.h"

namespace kwz::hevc::frame {

// Crops by the conformance window and rounds the size down to even. The planes are views of the
// picture's samples (Yuv420p8 bytes or Yuv420p10 words), kept alive by `owner`, which must hold
// the picture unchanged for as long as the frame lives.
core::VideoFrame to_video_frame(const HevcPicture& picture, const Sps& sps, std::shared_ptr<const void> owner);

}  // namespace kwz::hevc::frame
