#pragma once
// What the VP9 adapter needs of a decoding library, so that the adapter's rules can be
// driven without one. libvpx is the implementation the program uses.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kwz::vp9 {

struct LibraryError {
    enum class Kind : uint8_t { Unimplemented, Eof, Again, InvalidData, Unsupported };
    Kind kind = Kind::InvalidData;
    std::string text;  // empty for Eof and Again
};

// A decoded picture, valid until the library's next decode call.
struct PictureView {
    std::array<const uint8_t*, 3> planes{};
    std::array<int64_t, 3> strides{};  // bytes; may be negative
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bit_depth = 8;      // samples above 8 bits take two bytes, little-endian
    uint32_t x_chroma_shift = 1;
    uint32_t y_chroma_shift = 1;
    uint32_t plane_count = 3;
};

class Library {
public:
    virtual ~Library() = default;
    virtual std::expected<void, LibraryError> decode(std::span<const uint8_t> data) = 0;
    // The next picture of the last decode; Eof or Again when there is none.
    virtual std::expected<PictureView, LibraryError> next_picture() = 0;
};

using LibraryFactory = std::function<std::expected<std::unique_ptr<Library>, LibraryError>()>;

std::expected<std::unique_ptr<Library>, LibraryError> open_libvpx();

}  // namespace kwz::vp9
