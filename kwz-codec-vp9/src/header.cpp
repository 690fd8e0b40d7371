/*
 * Walks raw VP9 bytes without decoding them: a packet is first cut into frames by the index at its
 * tail, then each frame's header is read bit by bit until its size is known. The bit reader never
 * throws and only remembers that it ran out, so the parser reads straight on and checks for
 * truncation before it returns or blames a wrong value.
 */
#include "kwz-codec-vp9/src/header.h"

namespace kwz::vp9 {
namespace {

using core::DecodeError;

// Most significant bit first; a read past the end sets the failed flag and gives 0.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> data) : data_(data) {}

    // Bits gathered before running out are dropped, and the position stays at the end, so later
    // reads fail as well. For the byte 0x82, read(2) gives binary 10, which is 2.
    uint32_t read(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (pos_ >= data_.size() * 8) {
                failed_ = true;
                return 0;
            }
            // Position 10 means byte 1, shifted right by 5.
            v = v << 1 | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
            ++pos_;
        }
        return v;
    }
    bool flag() { return read(1) != 0; }
    bool failed() const { return failed_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool failed_ = false;
};

constexpr uint32_t sync_code = 0x498342;

// The extra bit exists only from profile 2 up, so the short-circuit order keeps lower profiles
// from consuming it.
void read_colour_config(Bits& bits, unsigned profile, FrameHeader& h) {
    if (profile >= 2 && bits.flag()) h.unsupported_format = true;  // 12-bit
    ColourConfig colour;
    colour.colour_space = static_cast<uint8_t>(bits.read(3));
    if (colour.colour_space == 7) {
        h.unsupported_format = true;  // RGB
    } else {
        colour.colour_range = static_cast<uint8_t>(bits.read(1));
        if (profile == 1 || profile == 3) bits.read(3);  // subsampling and a reserved bit
    }
    h.colour = colour;
}

// Sizes are stored minus one, so zero cannot occur and 65535 means 65536. A product of two such
// sizes can need more than 32 bits.
void read_frame_size(Bits& bits, FrameHeader& h) {
    FrameSize size;
    size.width = bits.read(16) + 1;
    size.height = bits.read(16) + 1;
    h.size = size;
}

// Inter frames: reference indices, then found_ref bits until one takes a reference's size.
void read_inter_size(Bits& bits, FrameHeader& h) {
    bits.read(8);       // refresh_frame_flags
    bits.read(3 * 4);   // ref_frame_idx and sign bias of three references
    // The first set bit leaves the size absent; only three clear bits are followed by an explicit
    // size.
    for (int i = 0; i < 3; ++i)
        if (bits.flag()) return;
    read_frame_size(bits, h);
}

}  // namespace

std::vector<FrameSlice> split_superframe(std::span<const uint8_t> packet) {
    std::vector<FrameSlice> frames;
    const size_t n = packet.size();
    if (n >= 2) {
        const uint8_t marker = packet[n - 1];
        // An index ends in a byte whose top three bits are 110, and the same byte also opens it.
        if ((marker & 0xE0) == 0xC0) {
            // Marker 0xC9 gives 2 frames with 2-byte sizes, so the index takes 2 * 2 + 2 = 6
            // bytes.
            const size_t count = (marker & 7) + 1;
            const size_t size_bytes = ((marker >> 3) & 3) + 1;
            const size_t index_len = count * size_bytes + 2;
            if (n >= index_len && packet[n - index_len] == marker) {
                size_t at = n - index_len + 1;
                size_t offset = 0;
                for (size_t f = 0; f < count; ++f, at += size_bytes) {
                    size_t length = 0;
                    // Sizes are little-endian: bytes 2C 01 give 300.
                    for (size_t b = 0; b < size_bytes; ++b) length |= size_t{packet[at + b]} << (8 * b);
                    // The offset never exceeds n, so the subtraction cannot wrap. One oversized
                    // entry also ends the list for those after it.
                    if (length > n - offset) break;
                    frames.push_back({offset, length});
                    offset += length;
                }
            }
        }
    }
    // An empty packet becomes one empty frame, which the header parser then reports as an
    // unexpected end.
    if (frames.empty()) frames.push_back({0, n});
    return frames;
}

std::expected<FrameHeader, DecodeError> peek_frame_header(std::span<const uint8_t> frame) {
    Bits bits(frame);
    FrameHeader h;
    const auto end = [&]() -> std::expected<FrameHeader, DecodeError> {
        if (bits.failed()) return std::unexpected(DecodeError::unexpected_end());
        return h;
    };
    // A truncated read yields 0, which also differs from 2, so the failed flag is tested first to
    // report the right error.
    if (bits.read(2) != 2) {
        if (bits.failed()) return end();
        return std::unexpected(DecodeError::invalid("VP9 frame marker"));
    }
    const unsigned low = bits.read(1);
    // The low bit comes first: bits 0 then 1 mean profile 2.
    const unsigned profile = low + 2 * bits.read(1);
    if (profile == 3) bits.read(1);
    if (profile == 1 || profile == 3) h.unsupported_format = true;
    if (bits.flag()) {
        bits.read(3);  // frame_to_show_map_idx
        // Clears the profile's unsupported mark too, since this frame only repeats a picture
        // decoded earlier.
        h = {};
        h.show_existing_frame = true;
        return end();
    }
    h.key_frame = bits.read(1) == 0;
    const bool show_frame = bits.flag();
    const bool error_resilient = bits.flag();
    if (h.key_frame) {
        if (bits.read(24) != sync_code) return bits.failed() ? end() : std::unexpected(DecodeError::invalid("VP9 sync code"));
        read_colour_config(bits, profile, h);
        read_frame_size(bits, h);
        return end();
    }
    // The bit is present only in hidden frames; a shown frame that is not a key frame is taken as
    // inter.
    const bool intra_only = show_frame ? false : bits.flag();
    if (!error_resilient) bits.read(2);  // reset_frame_context
    if (!intra_only) {
        read_inter_size(bits, h);
        return end();
    }
    if (bits.read(24) != sync_code) return bits.failed() ? end() : std::unexpected(DecodeError::invalid("VP9 sync code"));
    // Profile 0 carries no colour description here, so colour stays empty and the adapter keeps
    // its earlier one.
    if (profile > 0) read_colour_config(bits, profile, h);
    bits.read(8);  // refresh_frame_flags
    read_frame_size(bits, h);
    return end();
}

}  // namespace kwz::vp9
