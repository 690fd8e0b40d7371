// Picture bytes through the cover decoder, at full size and shrunk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwz-library/src/art/art.h"

using namespace kwz::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (const auto full = decode_cover_image(bytes, 0)) (void)fit_rgba(*full, 7);
    (void)cover_thumbnail(bytes);
    return 0;
}
