// Drawing put back from a copy while a dry run of it asks the same of the canvas.
#include <bit>
#include <cstring>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui {

// Each word is folded into the hash left by the words before it, so both the values and their
// order count; an empty run still mixes its zero length.
void DrawPrint::add_bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto mix = [&](uint64_t word) { hash_ = std::rotl((hash_ ^ word) * 0xff51afd7ed558ccdull, 31); };
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        mix(word);
    }
    uint64_t tail = size;  // the length too, so that runs of different sizes differ
    // For 11 bytes, one whole word is mixed above, then 11 << 24 with the last three bytes below
    // it.
    for (; i < size; ++i) tail = tail << 8 | bytes[i];
    mix(tail);
}

// A field that changes how paint looks has to be added here, or a changed drawing would match its
// old print.
void DrawPrint::add(const Paint& paint) {
    add_all(uint8_t(paint.kind), paint.first, paint.second, paint.angle, paint.alpha_factor);
    for (const GradientStop& stop : paint.stops.stops) add_all(stop.pos, stop.color);
}

// The caller must then overwrite all of box, because tiles wholly inside it are marked written
// without being filled.
void Canvas::dropping(const PixelBox& box) {
    if (!pending_) return;
    const uint32_t edges[3] = {0, split_, width_};
    for (uint32_t ty = box.y0 / tile_rows; ty * tile_rows < box.y1 && ty * tile_rows < height_; ++ty) {
        for (uint32_t tx = 0; tx < 2; ++tx) {
            uint8_t& written = written_[2 * size_t(ty) + tx];
            const PixelBox tile = tile_fill_box(ty, edges[tx], edges[tx + 1]);
            // A partly covered tile stays unwritten, as its pixels outside box are still needed.
            if (written || tile.intersect(box) != tile) continue;
            written = 1;
            --unwritten_;
        }
    }
    if (unwritten_ == 0) pending_ = nullptr;
    ready(box.x0, box.x1, box.y0, box.y1);
}

// The callback can run twice, first as a dry run for the print, so it must be repeatable. The
// first run stores a print, a second matching one also copies the pixels, and a third puts them
// back.
void Canvas::draw_kept(KeptDrawing& kept, const PixelBox& box, uint64_t beneath, const std::function<void()>& draw) {
    const ClipScope clip(*this, box);
    if (clip_ != box || box.empty() || log_ || print_) return draw();  // the copy stays for whole runs
    DrawPrint print;
    print.add_all(width_, height_, beneath, radius_factor());
    print_ = &print;
    draw();
    print_ = nullptr;
    const bool same = print.keepable && kept.box == box && kept.print == print.value();
    if (same && !kept.pixels.empty()) {
        dropping(box);
        put_back(kept.pixels, box, box);
        return;
    }
    draw();
    kept.box = box;
    kept.print = print.keepable ? print.value() : 0;
    kept.pixels.clear();
    if (!same) return;
    // This comes before the copy because keep reads pixels_ directly.
    ready(box.x0, box.x1, box.y0, box.y1);
    keep(kept.pixels, box);
}

void Canvas::keep(std::vector<uint8_t>& pixels, const PixelBox& box) const {
    const size_t row_bytes = size_t(box.x1 - box.x0) * 4;
    pixels.resize(row_bytes * (box.y1 - box.y0));
    for (uint32_t row = box.y0; row < box.y1; ++row)
        std::memcpy(pixels.data() + (row - box.y0) * row_bytes, pixels_.data() + (size_t(row) * width_ + box.x0) * 4,
                    row_bytes);
}

// The copy has box's row layout and part must lie inside box, or the unsigned offsets wrap. With
// box 20 pixels wide, a part 3 rows down and 2 columns in starts at byte 3 * 80 + 8 = 248.
void Canvas::put_back(std::span<const uint8_t> pixels, const PixelBox& box, const PixelBox& part) {
    const size_t row_bytes = size_t(box.x1 - box.x0) * 4;
    for (uint32_t row = part.y0; row < part.y1; ++row)
        std::memcpy(at(part.x0, row), pixels.data() + (row - box.y0) * row_bytes + size_t(part.x0 - box.x0) * 4,
                    size_t(part.x1 - part.x0) * 4);
}

}  // namespace kwz::ui
