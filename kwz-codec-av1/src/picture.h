#pragma once
// A dav1d picture copied into a VideoFrame. 4:0:0 pictures get neutral chroma planes.
#include <dav1d/picture.h>

#include <expected>

#include "kwz-core/src/error.h"
#include "kwz-core/src/picture.h"

namespace kwz::av1 {

// Refuses depths other than 8 and 10 and layouts other than 4:2:0 and 4:0:0.
std::expected<core::VideoFrame, core::DecodeError> frame_from_picture(const Dav1dPicture& picture);

// The packed rows of one plane; an error when the plane has no data.
std::expected<std::vector<uint8_t>, core::DecodeError> copy_plane(const Dav1dPicture& picture, int plane,
                                                                  uint32_t bytes_per_sample, uint32_t row_width,
                                                                  uint32_t rows);

}  // namespace kwz::av1
