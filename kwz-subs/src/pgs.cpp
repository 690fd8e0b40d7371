/*
 * Decodes PGS segments into RGBA pictures. Palettes, objects and the latest composition are kept
 * between packets, so a display set may arrive in one packet or spread over several. Reading a
 * segment only updates this state; pixels are made when an end segment arrives, or when a packet
 * runs out after some composition has been seen. Composing then looks up each placed object and
 * the current palette, expands the run-length data and copies the cropped part through a colour
 * table. A composition that starts an epoch empties the palettes and objects, so those it needs
 * must follow it.
 */
#include "kwz-subs/src/pgs.h"

#include <algorithm>

namespace kwz::subs {
namespace {

// Segment types missing from this list are stepped over by their length field.
enum SegmentType : uint8_t { palette_segment = 0x14, object_segment = 0x15, composition_segment = 0x16, end_segment = 0x80 };

// Big-endian 16-bit read without a bounds check: the caller must have made sure that at + 1 lies
// inside p.
uint32_t be16(std::span<const uint8_t> p, size_t at) { return static_cast<uint32_t>(p[at] << 8 | p[at + 1]); }

// Weights of the colour differences: kr is Cr into red, kb is Cb into blue, and kgb and kgr are
// what Cb and Cr take away from green.
struct Coefficients {
    float kr, kb, kgb, kgr;
};
constexpr Coefficients bt601{1.596027f, 2.017232f, 0.391762f, 0.812968f};
constexpr Coefficients bt709{1.792741f, 2.112402f, 0.213249f, 0.532909f};

// Adds a half so that the cast rounds to nearest. The clamp must precede the cast, since
// converting an out-of-range float to an integer type is undefined.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// RGBA of every palette entry (limited-range Y'CbCr, alpha kept as it is).
std::array<std::array<uint8_t, 4>, 256> palette_rgba(const auto& palette, const Coefficients& k) {
    std::array<std::array<uint8_t, 4>, 256> rgba{};
    for (size_t i = 0; i < 256; ++i) {
        const auto [y, cr, cb, alpha] = palette[i];
        // Stretches limited-range luma to the full range: 16 and below give 0, and 235 gives 219 *
        // 1.164383, about 255.
        const float luma = static_cast<float>(std::max(y - 16, 0)) * 1.164383f;
        const float r = static_cast<float>(cr - 128);
        const float b = static_cast<float>(cb - 128);
        rgba[i] = {to_byte(luma + k.kr * r), to_byte(luma - k.kgb * b - k.kgr * r), to_byte(luma + k.kb * b), alpha};
    }
    return rgba;
}

// Expands the run-length data into a width x height grid of palette indices. Stops at the
// end of the data (also inside a code) or after the last row ends.
std::vector<uint8_t> decode_rle(std::span<const uint8_t> data, uint32_t width, uint32_t height) {
    // Starts as index 0 everywhere, so pixels that the data never reaches take the colour of
    // palette entry 0.
    std::vector<uint8_t> grid(size_t{width} * height, 0);
    size_t x = 0;
    size_t row = 0;
    size_t i = 0;
    const auto put = [&](uint8_t index, size_t count) {
        if (x < width) {
            const size_t n = std::min<size_t>(count, width - x);
            std::fill_n(grid.begin() + static_cast<std::ptrdiff_t>(row * width + x), n, index);
        }
        x += count;  // pixels past the row's end are dropped
    };
    while (i < data.size()) {
        const uint8_t c = data[i++];
        // A non-zero byte is one pixel of that index. Zero starts a longer code whose second byte
        // holds the flags and the run length.
        if (c != 0) {
            put(c, 1);
            continue;
        }
        if (i >= data.size()) break;
        const uint8_t b = data[i++];
        if (b == 0) {
            x = 0;
            // Leaving here as soon as the last row ends keeps row below height, which put relies
            // on to stay inside the grid.
            if (++row == height) break;
            continue;
        }
        size_t length = b & 0x3F;
        // The 0x40 bit extends the length to 14 bits: 00 41 00 is a run of 256 pixels of index 0.
        if (b & 0x40) {
            if (i >= data.size()) break;
            length = length << 8 | data[i++];
        }
        uint8_t index = 0;
        // The 0x80 bit says that an index byte follows; without it the run is index 0. So 00 85 03
        // is five pixels of index 3.
        if (b & 0x80) {
            if (i >= data.size()) break;
            index = data[i++];
        }
        put(index, length);
    }
    return grid;
}

}  // namespace

PgsOutcome PgsDecoder::push_segment(std::span<const uint8_t> packet) {
    // Without this check an empty packet would reach the test after the loop and compose the old
    // display again.
    if (packet.size() < 3) return {};
    size_t pos = 0;  // start of the next segment; may lie past the end after a cut segment
    // The first comparison guards the subtraction, which would wrap around to a huge value once
    // pos lies past the end.
    while (pos < packet.size() && packet.size() - pos >= 3) {
        const uint8_t type = packet[pos];
        const size_t size = be16(packet, pos + 1);
        const size_t start = pos + 3;
        // A segment that claims more bytes than remain is read as far as it goes; each reader
        // checks the length of what it gets.
        const auto payload = packet.subspan(start, std::min(size, packet.size() - start));
        pos = start + size;
        switch (type) {
        case palette_segment: read_palette(payload); break;
        case object_segment: read_object(payload); break;
        case composition_segment: read_composition(payload); break;
        // Anything after the end segment in the same packet is not read.
        case end_segment: return compose();
        default: break;
        }
    }
    // Covers packets without an end segment. Leftover bytes too short for a segment header leave
    // pos below the size, and nothing is composed.
    if (has_composition_ && pos >= packet.size()) return compose();
    return {};
}

void PgsDecoder::read_palette(std::span<const uint8_t> payload) {
    if (payload.empty()) return;
    auto it = palettes_.find(payload[0]);
    if (it == palettes_.end()) {
        if (palettes_.size() >= max_palettes) return;
        // A new palette is all zeros, so entries that are never sent have alpha 0 and stay
        // transparent. A known palette is updated in place and keeps its other entries.
        it = palettes_.emplace(payload[0], Palette{}).first;
    }
    // Five bytes per entry: the index, then Y, Cr, Cb and alpha. A cut entry at the end is
    // ignored.
    for (size_t at = 2; at + 5 <= payload.size(); at += 5)
        it->second[payload[at]] = {payload[at + 1], payload[at + 2], payload[at + 3], payload[at + 4]};
}

void PgsDecoder::read_object(std::span<const uint8_t> payload) {
    if (payload.size() < 4) return;
    const auto id = static_cast<uint16_t>(be16(payload, 0));
    const uint8_t flags = payload[3];
    const bool last = flags & 0x40;
    // The 0x80 flag marks the first fragment, which carries the size and replaces any object with
    // this id. Later fragments only append data.
    if (flags & 0x80) {
        if (payload.size() < 11) return;
        const uint32_t w = be16(payload, 7);
        const uint32_t h = be16(payload, 9);
        // Each side and the area are limited separately: 4096 x 1024 is exactly the allowed area,
        // 4096 x 1025 is too much. The old object is erased so that it is not drawn in place of
        // the refused one.
        if (w == 0 || h == 0 || w > max_side || h > max_side || size_t{w} * h > max_object_bytes) {
            objects_.erase(id);
            return;
        }
        if (objects_.size() >= max_objects && !objects_.contains(id)) return;
        const auto rle = payload.subspan(11);
        objects_[id] = PgsObject{{rle.begin(), rle.end()}, w, h, last};
        return;
    }
    const auto it = objects_.find(id);
    // A continuation without its first fragment, or after the last one, has nothing to extend.
    if (it == objects_.end() || it->second.complete) return;
    const auto more = payload.subspan(4);
    if (it->second.rle.size() + more.size() > max_object_bytes) return;
    it->second.rle.insert(it->second.rle.end(), more.begin(), more.end());
    it->second.complete = last;
}

void PgsDecoder::read_composition(std::span<const uint8_t> payload) {
    // A composition too short for its fixed part changes nothing, so the previous one stays
    // current.
    if (payload.size() < 11) return;
    video_width_ = be16(payload, 0);
    video_height_ = be16(payload, 2);
    if (payload[7] & 0x80) {  // epoch start
        objects_.clear();
        palettes_.clear();
    }
    palette_id_ = payload[9];
    composition_.clear();
    has_composition_ = true;
    const size_t count = std::min<size_t>(payload[10], max_composition_objects);
    size_t at = 11;
    for (size_t n = 0; n < count; ++n) {
        // A cut entry ends the list, but the entries read before it are kept.
        if (at + 8 > payload.size()) break;
        CompositionObject entry;
        entry.object_id = static_cast<uint16_t>(be16(payload, at));
        entry.cropped = payload[at + 3] & 0x80;
        entry.x = be16(payload, at + 4);
        entry.y = be16(payload, at + 6);
        if (entry.cropped) {
            if (at + 16 > payload.size()) break;
            entry.crop_x = be16(payload, at + 8);
            entry.crop_y = be16(payload, at + 10);
            entry.crop_width = be16(payload, at + 12);
            entry.crop_height = be16(payload, at + 14);
        }
        composition_.push_back(entry);
        // Cropped entries are 8 bytes longer, so a wrong step here would misread every later
        // entry.
        at += entry.cropped ? 16 : 8;
    }
}

PgsOutcome PgsDecoder::compose() const {
    if (!has_composition_) return {};
    // An empty composition is an explicit request to clear the display, unlike the Nothing
    // returned below when none of the listed objects could be drawn.
    if (composition_.empty()) return {PgsOutcome::Kind::Clear, nullptr};
    auto bitmap = std::make_shared<SubtitleBitmap>();
    for (const CompositionObject& entry : composition_) {
        const auto palette = palettes_.find(palette_id_);
        const auto object = objects_.find(entry.object_id);
        if (palette == palettes_.end() || object == objects_.end()) continue;
        // An object still missing fragments is drawn from the data it has; it is skipped only
        // while it has none.
        if (!object->second.complete && object->second.rle.empty()) continue;
        if (auto drawn = draw(entry, object->second, palette->second)) bitmap->objects.push_back(std::move(*drawn));
    }
    if (bitmap->objects.empty()) return {};
    bitmap->canvas_width = std::max<uint32_t>(video_width_, 1);
    bitmap->canvas_height = std::max<uint32_t>(video_height_, 1);
    return {PgsOutcome::Kind::Picture, std::move(bitmap)};
}

std::optional<BitmapObject> PgsDecoder::draw(const CompositionObject& entry, const PgsObject& object,
                                             const Palette& palette) const {
    const uint32_t w = object.width;
    const uint32_t h = object.height;
    uint32_t cx = 0, cy = 0, cw = w, ch = h;
    if (entry.cropped) {
        // Clamping the origin first keeps the subtractions below from wrapping. With a 100 pixel
        // wide object, crop_x 80 and crop_width 50, the result is 20 columns.
        cx = std::min(entry.crop_x, w);
        cy = std::min(entry.crop_y, h);
        cw = std::min(w - cx, entry.crop_width);
        ch = std::min(h - cy, entry.crop_height);
    }
    if (cw == 0 || ch == 0) return std::nullopt;
    // The colour matrix follows the video width: BT.709 from 1280 up, BT.601 below.
    const auto rgba = palette_rgba(palette, video_width_ >= 1280 ? bt709 : bt601);
    // The full object is expanded even when cropped, because run-length data cannot be entered in
    // the middle of a picture.
    const std::vector<uint8_t> grid = decode_rle(object.rle, w, h);
    BitmapObject out{.rgba = std::vector<uint8_t>(size_t{cw} * ch * 4), .x = entry.x + cx, .y = entry.y + cy,
                     .width = cw, .height = ch};
    uint8_t* dst = out.rgba.data();
    for (uint32_t row = cy; row < cy + ch; ++row)
        for (uint32_t col = cx; col < cx + cw; ++col, dst += 4)
            std::copy_n(rgba[grid[size_t{row} * w + col]].data(), 4, dst);
    return out;
}

}  // namespace kwz::subs
