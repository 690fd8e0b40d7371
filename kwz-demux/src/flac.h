#pragma once
// Native FLAC: frame headers found by sync and checked by CRC-8, frame ends found by CRC-16,
// and the metadata blocks in front of the frames. The frame header reader serves FLAC in
// Ogg too.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kwz-demux/src/io.h"
#include "kwz-demux/src/tags.h"

namespace kwz::demux::flac {

struct FrameHeader {
    uint64_t sample_number = 0;  // the frame's first sample
    uint64_t header_len = 0;     // bytes, the CRC-8 included
    uint32_t block_size = 0;     // samples in the frame
    friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// The header at the start of `bytes`, or none when it is not a valid one. A fixed-blocksize
// stream numbers frames, and `fixed_block_size` with `block_size` (STREAMINFO's) turns the
// number into a sample number.
std::optional<FrameHeader> parse_frame_header(std::span<const uint8_t> bytes, bool fixed_block_size,
                                              uint32_t block_size);

enum class FrameEndKind { Length, NeedMore, NotFound };
struct FrameEnd {
    FrameEndKind kind;
    uint64_t length = 0;  // for Length
};

// Finds where a frame ends: a CRC-16 footer followed by the next frame's header, or at the
// end of the file the first footer. Fed the frame's bytes again as they grow (the bytes
// already seen must not change), it goes on where it stopped.
class FrameEndSearch {
public:
    FrameEndSearch(FrameHeader header, bool fixed_block_size, uint32_t block_size)
        : header_(header), fixed_block_size_(fixed_block_size), block_size_(block_size), position_(header.header_len + 2) {}

    FrameEnd advance(std::span<const uint8_t> bytes, bool at_end_of_file);

private:
    FrameHeader header_;
    bool fixed_block_size_;
    uint32_t block_size_;
    uint64_t position_;        // the next candidate end
    uint64_t crc_len_ = 0;     // bytes covered by crc_
    uint16_t crc_ = 0;         // CRC-16 of the first crc_len_ bytes
    std::optional<uint64_t> first_footer_;
};

struct Metadata {
    std::optional<std::vector<uint8_t>> streaminfo;             // 34 bytes
    std::vector<std::pair<uint64_t, uint64_t>> seek_points;      // sample number, offset from the first frame
    uint64_t first_frame_offset = 0;
};

// Walks the metadata blocks from just after "fLaC", filling `tags` from comments and pictures.
Result<Metadata> read_metadata_blocks(ByteReader& reader, uint64_t offset, Tags& tags);

}  // namespace kwz::demux::flac
