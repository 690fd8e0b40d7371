#pragma once
// The error of every demuxer operation, and the one-line propagation helpers the readers use.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace kwz::demux {

struct DemuxError {
    // Same order and meaning as the kinds of core::DecodeError.
    enum class Kind : uint8_t { UnexpectedEnd, InvalidData, Unsupported, Source };
    Kind kind = Kind::UnexpectedEnd;
    std::string text;  // empty for UnexpectedEnd; lower case, no final full stop

    static DemuxError unexpected_end() { return {Kind::UnexpectedEnd, {}}; }
    static DemuxError invalid(std::string text) { return {Kind::InvalidData, std::move(text)}; }
    static DemuxError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
    static DemuxError source(std::string text) { return {Kind::Source, std::move(text)}; }

    // "unexpected end of data", "invalid data: ...", "unsupported: ...", "source error: ..."
    std::string display() const;
    friend bool operator==(const DemuxError&, const DemuxError&) = default;
};

template <typename T>
using Result = std::expected<T, DemuxError>;

inline std::unexpected<DemuxError> fail(DemuxError error) { return std::unexpected(std::move(error)); }

}  // namespace kwz::demux

// Propagation in one line: `DEMUX_TRY(size, cursor.read_u32());` declares `size` from the
// value, or returns the error from the enclosing function. DEMUX_CHECK does the same for
// results without a value.
#define DEMUX_CONCAT_INNER(a, b) a##b
#define DEMUX_CONCAT(a, b) DEMUX_CONCAT_INNER(a, b)
#define DEMUX_TRY(name, expr)                                                              \
    auto DEMUX_CONCAT(name, _result_) = (expr);                                            \
    if (!DEMUX_CONCAT(name, _result_)) return std::unexpected(std::move(DEMUX_CONCAT(name, _result_).error())); \
    auto name = std::move(*DEMUX_CONCAT(name, _result_))
#define DEMUX_CHECK(expr)                                                                  \
    do {                                                                                   \
        if (auto demux_check_result_ = (expr); !demux_check_result_)                       \
            return std::unexpected(std::move(demux_check_result_.error()));                \
    } while (false)
