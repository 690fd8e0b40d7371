#include "kwz-ui/src/font_cache.h"

#include <algorithm>
#include <cstring>

namespace kwz::ui {
namespace {

constexpr size_t block_size = 256u << 10;

size_t hash(const GlyphKey& k) {
    uint64_t x = uint64_t(k.c) * 0x9e3779b97f4a7c15ull ^ uint64_t(k.size) * 0xc2b2ae3d27d4eb4full ^ k.face;
    return size_t(x ^ (x >> 29));
}

}  // namespace

GlyphCache::Slot& GlyphCache::slot_of(const GlyphKey& key) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.entry == empty || s.key == key) return s;
    }
}

const Glyph* GlyphCache::find(const GlyphKey& key) {
    if (slots_.empty()) return nullptr;
    const Slot& s = slot_of(key);
    if (s.entry == empty) return nullptr;
    Entry& e = entries_[s.entry];
    e.used = ++clock_;
    return &e.glyph;
}

std::span<const uint8_t> GlyphCache::store(std::span<const uint8_t> coverage) {
    if (coverage.empty()) return {};
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < coverage.size()) {
        const size_t size = std::max(block_size, coverage.size());
        blocks_.push_back(Block{std::make_unique_for_overwrite<uint8_t[]>(size), size, 0});
    }
    Block& b = blocks_.back();
    uint8_t* at = b.bytes.get() + b.used;
    std::memcpy(at, coverage.data(), coverage.size());
    b.used += coverage.size();
    return {at, coverage.size()};
}

const Glyph& GlyphCache::insert(const GlyphKey& key, Glyph glyph, std::span<const uint8_t> coverage) {
    if (2 * (entries_.size() + 1) > slots_.size()) reindex();
    glyph.coverage = store(coverage);
    bytes_ += cost(glyph);
    slot_of(key) = Slot{key, uint32_t(entries_.size())};
    entries_.push_back(Entry{glyph, key, ++clock_});
    if (bytes_ > glyph_cache_budget) evict();
    return entries_.back().glyph;
}

// Down to three quarters of the budget at once: each eviction repacks the coverage, so it
// should come seldom. The newest glyph, last in use order, stays.
void GlyphCache::evict() {
    std::vector<Entry> kept = std::move(entries_);
    std::ranges::sort(kept, {}, &Entry::used);
    size_t dropped = 0;
    for (size_t held = bytes_; dropped + 1 < kept.size() && held > glyph_cache_budget / 4 * 3; ++dropped) {
        held -= cost(kept[dropped].glyph);
    }
    kept.erase(kept.begin(), kept.begin() + ptrdiff_t(dropped));
    rebuild(std::move(kept));
}

void GlyphCache::keep_if(const std::function<bool(const Glyph&)>& keep) {
    std::vector<Entry> kept = std::move(entries_);
    std::erase_if(kept, [&](const Entry& e) { return !keep(e.glyph); });
    rebuild(std::move(kept));
}

// Repacks the coverage of the kept entries into fresh blocks and indexes them again.
void GlyphCache::rebuild(std::vector<Entry> kept) {
    const std::vector<Block> old = std::move(blocks_);
    blocks_.clear();
    entries_ = std::move(kept);
    bytes_ = 0;
    for (Entry& e : entries_) {
        e.glyph.coverage = store(e.glyph.coverage);
        bytes_ += cost(e.glyph);
    }
    reindex();
}

// A table a quarter full, so it grows again only after as many inserts as it holds.
void GlyphCache::reindex() {
    size_t slots = 16;
    while (slots < 4 * (entries_.size() + 1)) slots *= 2;
    slots_.assign(slots, Slot{});
    for (uint32_t i = 0; i < entries_.size(); ++i) slot_of(entries_[i].key) = Slot{entries_[i].key, i};
}

}  // namespace kwz::ui
