#pragma once
// Result type of every fallible step of the decoder.
#include <expected>

#include "kwz-core/src/error.h"

namespace kwz::h264 {

using core::DecodeError;
template <class T>
using Result = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> invalid(const char* text) {
    return std::unexpected(DecodeError::invalid(text));
}
inline std::unexpected<DecodeError> unsupported(const char* text) {
    return std::unexpected(DecodeError::unsupported(text));
}
inline std::unexpected<DecodeError> end_of_data() {
    return std::unexpected(DecodeError::unexpected_end());
}

}  // namespace kwz::h264

// Assigns the value of a fallible expression or returns its error from the enclosing function.
#define H264_TRY(lhs, expr)                                              \
    do {                                                                 \
        auto try_result_ = (expr);                                       \
        if (!try_result_) return std::unexpected(std::move(try_result_.error())); \
        lhs = std::move(*try_result_);                                   \
    } while (0)

// Runs a fallible expression without a value and returns its error from the enclosing function.
#define H264_CHECK(expr)                                                 \
    do {                                                                 \
        auto try_result_ = (expr);                                       \
        if (!try_result_) return std::unexpected(std::move(try_result_.error())); \
    } while (0)
