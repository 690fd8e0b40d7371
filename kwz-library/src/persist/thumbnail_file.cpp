// "library/art/…": one stored thumbnail per picture key.
#include <utility>

#include "kwz-library/src/persist/bytes.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::library {

// Builds the storage key of a thumbnail and turns the picture to and from its record: a header,
// width and height as 16-bit numbers, then the pixels at three bytes each. The digits of the key
// run from the highest four bits down with zeros kept, so every key gives a name of the same
// length.
std::string art_storage_key(ArtKey key) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "library/art/";
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(hex[(key >> shift) & 0xF]);
    return out;
}


std::vector<uint8_t> thumbnail_record(const Thumbnail& thumbnail) {
    persist::Writer w("KWZT", 1);
    w.u16(thumbnail.width);
    w.u16(thumbnail.height);
    w.block(thumbnail.rgb);
    return w.take();
}

std::optional<Thumbnail> load_thumbnail(std::span<const uint8_t> bytes) {
    if (!persist::read_header(bytes, "KWZT", 1, 1, "not a thumbnail").error.empty()) return std::nullopt;
    persist::Reader r(bytes.subspan(5));
    Thumbnail t;
    t.width = r.read_u16();
    t.height = r.read_u16();
    // 64 bits: 65,535 × 65,535 × 3 does not fit 32.
    const uint64_t size = uint64_t{t.width} * t.height * 3;
    // A zero side or a size beyond the bytes left gives no picture, checked before anything is
    // allocated: 100 × 50 needs 15,000 bytes.
    if (r.failed() || size == 0 || size > r.left()) return std::nullopt;
    const auto pixels = r.read_block(static_cast<size_t>(size));
    t.rgb.assign(pixels.begin(), pixels.end());
    return t;
}

}  // namespace kwz::library
