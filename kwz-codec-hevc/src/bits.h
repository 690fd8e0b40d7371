#pragma once
// NAL framing and the RBSP bit reader under the parameter-set and slice-header parsers.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-core/src/error.h"

namespace kwz::hevc {

using core::DecodeError;
template <class T>
using Result = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> invalid(std::string_view text) {
    return std::unexpected(DecodeError::invalid(std::string(text)));
}
inline std::unexpected<DecodeError> unsupported(std::string_view text) {
    return std::unexpected(DecodeError::unsupported(std::string(text)));
}
inline std::unexpected<DecodeError> unexpected_end() { return std::unexpected(DecodeError::unexpected_end()); }

// The two-byte NAL unit header.
struct NalHeader {
    uint8_t type = 0;
    uint8_t layer_id = 0;
    uint8_t temporal_id_plus1 = 0;
    bool forbidden_zero_bit = false;

    static std::optional<NalHeader> read(std::span<const uint8_t> nal);
    uint8_t temporal_id() const { return uint8_t(temporal_id_plus1 - 1); }
};

// Units the decoder takes: two bytes at least, a clean header, base layer only.
bool nal_accepted(std::span<const uint8_t> nal);

namespace nal_type {
inline constexpr uint8_t RADL_N = 6, RASL_N = 8, RASL_R = 9, BLA_W_LP = 16, IDR_W_RADL = 19, IDR_N_LP = 20,
                         CRA = 21, VPS = 32, SPS = 33, PPS = 34, EOS = 36, EOB = 37;
inline bool is_slice(uint8_t t) { return t <= 9 || (t >= 16 && t <= 21); }
inline bool is_irap(uint8_t t) { return t >= 16 && t <= 21; }
inline bool is_idr(uint8_t t) { return t == IDR_W_RADL || t == IDR_N_LP; }
inline bool is_rasl(uint8_t t) { return t == RASL_N || t == RASL_R; }
}  // namespace nal_type

// Splits a packet of NAL units behind big-endian length fields (length size clamped to 1..4).
// A unit running past the end is cut there; empty units are left out.
std::vector<std::span<const uint8_t>> split_length_prefixed_nals(std::span<const uint8_t> packet,
                                                                 unsigned length_size);

// Copies nal without its emulation prevention bytes; positions gets the input index of every
// dropped byte, ascending.
void remove_emulation_prevention(std::span<const uint8_t> nal, std::vector<uint8_t>& out,
                                 std::vector<uint64_t>& positions);

// Reads u(n), ue(v), se(v) MSB first. The first failure sticks: later reads give 0 and the
// parser reports error() (or its own message through fail() when nothing failed before).
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> rbsp) : data_(rbsp) {}

    uint32_t read_bits(unsigned n);
    bool read_flag() { return read_bits(1) != 0; }
    uint32_t read_ue();
    int32_t read_se();
    void skip_bits(uint64_t n);
    void byte_alignment();

    bool failed() const { return error_.has_value(); }
    uint64_t position() const { return pos_; }
    uint64_t bits_left() const { return data_.size() * 8 - pos_; }
    // The reader's own failure if it has one, else invalid data with this text.
    std::unexpected<DecodeError> fail(std::string_view text) const;
    std::unexpected<DecodeError> fail_unsupported(std::string_view text) const;
    std::unexpected<DecodeError> error() const { return std::unexpected(*error_); }

private:
    void set_error(DecodeError e) {
        if (!error_) error_ = std::move(e);
    }
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
    std::optional<DecodeError> error_;
};

}  // namespace kwz::hevc
