#pragma once
// The frames of an ID3v2 tag as the MP3 path keeps them: read from any version into the
// ID3v2.4 form, edited, and written back.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite::id3 {

struct Frame {
    uint32_t id = 0;     // four ASCII bytes, the first most significant
    uint16_t flags = 0;  // ID3v2.4 layout
    std::vector<uint8_t> data;
};

constexpr uint32_t frame_id(std::string_view id) {
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
           uint8_t(id[3]);
}

struct ExistingTag {
    std::vector<Frame> frames;  // in file order
    size_t audio_start = 0;
};

// The frames of the tag at the start of the file (none without a tag) and where the audio
// begins.
Result<ExistingTag> read_tag(std::span<const uint8_t> file);

// Applies the edit to the frame list, in place.
void edit_frames(std::vector<Frame>& frames, const TagEdit& edit);

// The whole ID3v2.4 tag, header included; empty for no frames. Frames that fit in `room`
// bytes (what the old tag took) are padded to fill it, so that the audio stays where it is
// and repeated edits do not grow the file.
Result<std::vector<uint8_t>> write_tag(const std::vector<Frame>& frames, size_t room);

}  // namespace kwz::tagwrite::id3
