#pragma once
// Embedded pictures: the FLAC PICTURE structure (also carried base64-encoded in Vorbis
// comments) and the choice of one cover among several pictures of a tag.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwz-demux/src/tags.h"

namespace kwz::demux {

// Pictures larger than this are skipped rather than kept in memory.
inline constexpr uint64_t kMaxPictureBytes = 16'777'216;

struct FlacPicture {
    uint32_t picture_type = 0;  // 3 is the front cover
    std::string mime;
    std::vector<uint8_t> data;
};

// A PICTURE structure (big-endian fields). Gives nothing when it is cut short, holds no
// data or more than kMaxPictureBytes, or is a link ("-->") rather than a picture.
std::optional<FlacPicture> parse_flac_picture(std::span<const uint8_t> bytes);

// Holds one candidate picture: the first offered, replaced only by a front cover when the
// held one is not a front cover.
class CoverChoice {
public:
    void offer(FlacPicture picture);
    // Sets the record's cover from the candidate unless a cover is already set.
    void settle(Tags& tags);

private:
    std::optional<FlacPicture> held_;
};

}  // namespace kwz::demux
