#pragma once
// Ogg Vorbis and Ogg Opus files: the comment header is rebuilt, the header packets are laid
// out on new pages, and the later pages of the stream are renumbered when the count of
// header pages changes.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite::ogg {

// The page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, initial value and
// final XOR 0, over the page with its checksum field zeroed.
uint32_t page_checksum(std::span<const uint8_t> page);

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit);

}  // namespace kwz::tagwrite::ogg
