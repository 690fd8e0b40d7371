#pragma once
// Conversion of a finished picture to the frame the decoder hands out.
#include <memory>

#include "kwz-codec-hevc/src/ps.h"
#include "kwz-codec-hevc/src/sw/pic.h"
#include "kwz-core/src/picture.h"

namespace kwz::hevc::frame {

// Crops by the conformance window and rounds the size down to even. 10-bit planes are views of
// the picture's samples, kept alive by `owner`, which must hold the picture unchanged for as
// long as the frame lives; 8-bit samples, stored as 16-bit words, are narrowed into a copy.
core::VideoFrame to_video_frame(const HevcPicture& picture, const Sps& sps, std::shared_ptr<const void> owner);

}  // namespace kwz::hevc::frame
