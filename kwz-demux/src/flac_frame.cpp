/*
 * Recognises FLAC frame headers and finds where a frame ends. A header counts only if its fields
 * are allowed and its CRC-8 matches, which weeds out audio bytes that look like a sync code. The
 * end search runs a CRC-16 along the frame and, where a footer matches, uses the header parser to
 * confirm the next frame. Its progress lives in the search object, so a caller can return with a
 * longer buffer.
 */
#include "kwz-demux/src/flac.h"

#include <array>

namespace kwz::demux::flac {

namespace {

// Entry i is the remainder of byte i, highest bit first, for polynomial 0x07: entry 1 shifts up to
// 0x80, then the eighth step gives 0x07.
constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        table[i] = c;
    }
    return table;
}

constexpr auto kCrc8 = make_crc8_table();
constexpr auto kCrc16 = make_crc16_table();

uint8_t crc8(std::span<const uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) crc = kCrc8[crc ^ b];
    return crc;
}

// The shift binds tighter than the XOR, and the cast drops the bits pushed above 16.
uint16_t crc16_step(uint16_t crc, uint8_t b) { return static_cast<uint16_t>(crc << 8 ^ kCrc16[(crc >> 8) ^ b]); }

// The UTF-8-like coded number at bytes[at]; its length in bytes, 0 when it is malformed.
size_t read_coded_number(std::span<const uint8_t> bytes, size_t at, uint64_t& value) {
    if (at >= bytes.size()) return 0;
    const uint8_t lead = bytes[at];
    size_t extra = 0;
    if (lead < 0x80) extra = 0;
    else if ((lead & 0xE0) == 0xC0) extra = 1;
    else if ((lead & 0xF0) == 0xE0) extra = 2;
    else if ((lead & 0xF8) == 0xF0) extra = 3;
    else if ((lead & 0xFC) == 0xF8) extra = 4;
    else if ((lead & 0xFE) == 0xFC) extra = 5;
    else if (lead == 0xFE) extra = 6;
    else return 0;
    // The mask keeps the lead byte's payload: for 0xC2 0x80 it is 0x1F, giving 2, and the next
    // byte makes 2 × 64 + 0 = 128. A lead of 0xFE carries no payload.
    value = extra == 0 ? lead : lead & (0x3F >> extra);
    if (at + extra >= bytes.size()) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const uint8_t b = bytes[at + k];
        if ((b & 0xC0) != 0x80) return 0;
        value = value << 6 | (b & 0x3F);
    }
    return extra + 1;
}

}  // namespace

std::optional<FrameHeader> parse_frame_header(std::span<const uint8_t> b, bool fixed_block_size, uint32_t block_size) {
    // The mask leaves out the lowest bit, which tells sample numbers from frame numbers further
    // down.
    if (b.size() < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return std::nullopt;
    const uint32_t size_code = b[2] >> 4, rate_code = b[2] & 15, sample_size = (b[3] >> 1) & 7;
    if (size_code == 0 || rate_code == 15 || b[3] >= 0xB0 || sample_size == 3 || sample_size == 7 || (b[3] & 1))
        return std::nullopt;
    uint64_t number = 0;
    const size_t coded_len = read_coded_number(b, 4, number);
    if (coded_len == 0) return std::nullopt;
    size_t at = 4 + coded_len;
    // Codes 6 and 7 put the block size minus one in extra bytes after the coded number, ahead of
    // any extra rate bytes.
    const size_t size_bytes = size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
    const size_t rate_bytes = rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
    if (at + size_bytes + rate_bytes >= b.size()) return std::nullopt;  // the CRC-8 byte must be there too

    FrameHeader h;
    if (size_code == 1) h.block_size = 192;
    else if (size_code <= 5) h.block_size = 576u << (size_code - 2);
    else if (size_code == 6) h.block_size = b[at] + 1u;
    else if (size_code == 7) h.block_size = (uint32_t{b[at]} << 8 | b[at + 1]) + 1u;
    else h.block_size = 256u << (size_code - 8);
    at += size_bytes + rate_bytes;
    if (crc8(b.first(at)) != b[at]) return std::nullopt;
    h.header_len = at + 1;

    if (b[1] & 1) {
        h.sample_number = number;
    } else {
        // The last frame may be shorter, so a fixed stream needs the common size: frame 10 starts
        // at 40,960 with blocks of 4,096 even if it holds 1,000 samples.
        const uint64_t step = fixed_block_size ? block_size : h.block_size;
        if (step != 0 && number > UINT64_MAX / step) return std::nullopt;
        h.sample_number = number * step;
    }
    return h;
}

FrameEnd FrameEndSearch::advance(std::span<const uint8_t> bytes, bool at_end_of_file) {
    const uint64_t n = bytes.size();
    if (n < header_.header_len + 2) return {at_end_of_file ? FrameEndKind::NotFound : FrameEndKind::NeedMore};
    for (; position_ <= n; ++position_) {
        // Candidate i puts the footer in the two bytes before i. The CRC is extended from the last
        // candidate, so the bytes are summed once over all calls.
        const uint64_t i = position_;
        while (crc_len_ < i - 2) crc_ = crc16_step(crc_, bytes[crc_len_++]);
        if (crc_ != (uint16_t{bytes[i - 2]} << 8 | bytes[i - 1])) continue;
        // Returning without advancing position_ makes the next call test this same candidate with
        // more bytes.
        if (i == n) return at_end_of_file ? FrameEnd{FrameEndKind::Length, n} : FrameEnd{FrameEndKind::NeedMore};
        if (bytes[i] == 0xFF) {
            // Sixteen bytes hold the longest header: 4 fixed, 7 for the number, 2 for size, 2 for
            // rate and the CRC-8.
            if (!at_end_of_file && n - i < 16) return {FrameEndKind::NeedMore};
            const auto next = parse_frame_header(bytes.subspan(i), fixed_block_size_, block_size_);
            // A lower sample number cannot belong to the following frame, so the match is taken as
            // chance.
            if (next && next->sample_number >= header_.sample_number) return {FrameEndKind::Length, i};
        } else if (!first_footer_) {
            first_footer_ = i;
        }
    }
    if (!at_end_of_file) return {FrameEndKind::NeedMore};
    // Covers a last frame followed by other bytes, such as a trailing tag.
    if (first_footer_) return {FrameEndKind::Length, *first_footer_};
    return {FrameEndKind::NotFound};
}

}  // namespace kwz::demux::flac
