/*
 * Turns a packet into syntax values: it is cut into NAL units, the two-byte header decides which
 * of them are accepted, emulation prevention bytes are taken out, and BitReader reads fields from
 * bytes prepared that way. The units are views into the caller's packet, which must outlive them.
 * BitReader consumes nothing on a read that would pass the end and keeps its first failure, so a
 * parser can read several fields and then check failed() once.
 */
#include "kwz-codec-hevc/src/bits.h"

#include <algorithm>
#include <cstring>

namespace kwz::hevc {

std::optional<NalHeader> NalHeader::read(std::span<const uint8_t> nal) {
    if (nal.size() < 2) return std::nullopt;
    NalHeader h;
    h.forbidden_zero_bit = (nal[0] & 0x80) != 0;
    h.type = (nal[0] >> 1) & 0x3f;
    // The layer id straddles the two bytes, its top bit being the lowest bit of the first. Bytes
    // 40 01 (hex) give type 32, layer 0 and temporal_id_plus1 1.
    h.layer_id = uint8_t(((nal[0] & 1) << 5) | (nal[1] >> 3));
    h.temporal_id_plus1 = nal[1] & 7;
    return h;
}

bool nal_accepted(std::span<const uint8_t> nal) {
    const auto h = NalHeader::read(nal);
    // A temporal_id_plus1 of zero would make temporal_id() wrap to 255.
    return h && !h->forbidden_zero_bit && h->temporal_id_plus1 != 0 && h->layer_id == 0;
}

std::vector<std::span<const uint8_t>> split_length_prefixed_nals(std::span<const uint8_t> packet,
                                                                 unsigned length_size) {
    const size_t n = std::clamp(length_size, 1u, 4u);
    std::vector<std::span<const uint8_t>> units;
    size_t field = 0;
    while (field + n <= packet.size()) {
        uint64_t len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | packet[field + i];
        const size_t start = field + n;
        // start is at most the packet size here, so the subtraction cannot wrap. A length of 10
        // with 6 bytes left gives a 6-byte unit and ends the loop.
        const size_t end = start + std::min<uint64_t>(len, packet.size() - start);
        if (end > start) units.push_back(packet.subspan(start, end - start));
        field = end;
    }
    return units;
}

void remove_emulation_prevention(std::span<const uint8_t> nal, std::vector<uint8_t>& out,
                                 std::vector<uint64_t>& positions) {
    positions.clear();
    out.resize(nal.size());
    const uint8_t* in = nal.data();
    const size_t size = nal.size();
    // A byte 3 is dropped where the two input bytes before it are zero (a dropped byte is never
    // zero, so that is the count of zeros the output ends in). Zeros are rare in slice data:
    // they are found with memchr and the runs between dropped bytes copied whole.
    size_t copied = 0, written = 0, from = 0;
    while (from + 2 < size) {
        // The search stops two bytes before the end so that in[k + 1] and in[k + 2] exist.
        const auto* zero = static_cast<const uint8_t*>(std::memchr(in + from, 0, size - 2 - from));
        if (!zero) break;
        const size_t k = size_t(zero - in);
        if (in[k + 1] != 0 || in[k + 2] != 3) {
            // Moves on by one byte only: in 00 00 00 03 the match starts at the second zero.
            from = k + 1;
            continue;
        }
        std::memcpy(out.data() + written, in + copied, k + 2 - copied);
        written += k + 2 - copied;
        positions.push_back(k + 2);
        copied = k + 3;
        from = k + 3;
    }
    if (size > copied) std::memcpy(out.data() + written, in + copied, size - copied);
    out.resize(written + (size > copied ? size - copied : 0));
}

uint32_t BitReader::read_bits(unsigned n) {
    if (n == 0 || failed()) return 0;
    if (n > bits_left()) {
        set_error(DecodeError::unexpected_end());
        return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    return uint32_t(v);
}

void BitReader::skip_bits(uint64_t n) {
    if (failed()) return;
    if (n > bits_left()) {
        set_error(DecodeError::unexpected_end());
        return;
    }
    pos_ += n;
}

// Counts zeros up to the first one bit, then reads that many suffix bits: 00101 has two zeros and
// suffix 01, giving 4 - 1 + 1 = 4. At most 31 zeros are taken, so the largest result, 2^32 - 2,
// still fits.
uint32_t BitReader::read_ue() {
    unsigned zeros = 0;
    while (!failed() && read_bits(1) == 0) {
        // A failed read also returns 0 and must not count as a zero bit.
        if (failed()) return 0;
        if (++zeros == 32) {
            set_error(DecodeError::invalid("exp-golomb code too long"));
            return 0;
        }
    }
    if (failed()) return 0;
    const uint32_t suffix = read_bits(zeros);
    return failed() ? 0 : uint32_t((uint64_t(1) << zeros) - 1 + suffix);
}

// Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
int32_t BitReader::read_se() {
    const uint32_t k = read_ue();
    return (k & 1) ? int32_t(k / 2 + 1) : -int32_t(k / 2);
}

void BitReader::byte_alignment() {
    if (!read_flag()) {
        set_error(DecodeError::invalid("byte_alignment starts with a zero bit"));
        return;
    }
    // The flag has already moved the position by one, so a start at bit 8 ends at 16, and so does
    // a start at bit 15.
    pos_ = (pos_ + 7) & ~uint64_t(7);
}

std::unexpected<DecodeError> BitReader::fail(std::string_view text) const {
    return error_ ? std::unexpected(*error_) : invalid(text);
}

std::unexpected<DecodeError> BitReader::fail_unsupported(std::string_view text) const {
    return error_ ? std::unexpected(*error_) : unsupported(text);
}

}  // namespace kwz::hevc
