#pragma once
// The glyph cache of FontSet: an open-addressed table over a flat array of entries, the
// coverage bytes packed into a few large blocks, and least-recently-used eviction by a use
// stamp, so that a lookup reads a slot and its entry and writes only the entry's stamp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kwz-ui/src/font.h"

namespace kwz::ui {

struct GlyphKey {
    uint8_t face = 0;
    char32_t c = 0;
    uint32_t size = 0;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

class GlyphCache {
public:
    // The glyph held under key, marked as the most recently used; null when none is.
    const Glyph* find(const GlyphKey& key);
    // Keeps a copy of glyph and its coverage under key (not already held), then drops the least
    // recently used glyphs while over the budget. The result is valid until the next insert or
    // keep_if.
    const Glyph& insert(const GlyphKey& key, Glyph glyph, std::span<const uint8_t> coverage);
    // Drops the glyphs for which keep is false.
    void keep_if(const std::function<bool(const Glyph&)>& keep);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Glyph glyph;
        GlyphKey key;
        uint64_t used = 0;  // the clock at the last lookup
    };
    struct Slot {
        GlyphKey key;
        uint32_t entry = empty;
    };
    static constexpr uint32_t empty = UINT32_MAX;
    // Coverage bytes in blocks that never move; a raster larger than a block gets its own.
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0, used = 0;
    };

    static size_t cost(const Glyph& g) { return g.coverage.size() + sizeof(Entry) + 2 * sizeof(Slot); }
    Slot& slot_of(const GlyphKey& key);
    std::span<const uint8_t> store(std::span<const uint8_t> coverage);
    void evict();
    void rebuild(std::vector<Entry> kept);
    void reindex();

    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::vector<Entry> entries_;
    std::vector<Block> blocks_;
    size_t bytes_ = 0;  // cost of the glyphs held
    uint64_t clock_ = 0;
};

}  // namespace kwz::ui
