/*
 * Keeps decoded thumbnails under a byte limit and hands them out converted for drawing. insert,
 * evict and drop keep total_bytes equal to the pixel bytes held in pictures, and move keys between
 * the sets that say where a picture can be found. A draw that misses leaves its key in wanted, and
 * a later insert clears it.
 */
#include "kwz-library/src/thumbs/image_cache.h"

#include "kwz-core/src/hash.h"

namespace kwz::library {

ArtKey cover_art_key(std::span<const uint8_t> bytes) {
    const ArtKey key = core::fnv1a64({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return key == 0 ? kUnshownArt : key;
}

KeyedThumbnail keyed_thumbnail(std::span<const uint8_t> bytes) {
    const ArtKey key = cover_art_key(bytes);
    // A key that is never shown spares the decoding.
    return {.key = key, .thumbnail = key == kUnshownArt ? std::nullopt : cover_thumbnail(bytes)};
}

void ImageCache::insert(ArtKey key, Thumbnail thumbnail) {
    // Counted before the move empties the thumbnail. When the key is already there, the old size
    // comes off: at 1,000 bytes, replacing 300 by 200 gives 1,200, then 900.
    total_bytes += thumbnail.rgb.size();
    auto [it, inserted] = pictures.try_emplace(key);
    if (!inserted) total_bytes -= it->second.thumbnail.rgb.size();
    it->second = CachedPicture{.thumbnail = std::move(thumbnail), .last_use = ++clock};
    stored_only.erase(key);
    lost.erase(key);
    wanted.erase(key);
}

void ImageCache::evict() {
    while (total_bytes > limit() && pictures.size() >= 2) {
        auto victim = pictures.end();
        for (auto it = pictures.begin(); it != pictures.end(); ++it) {
            // An unsaved picture has no stored record to come back from, and the one stamped last
            // is the one just inserted or drawn.
            if (unsaved.contains(it->first) || it->second.last_use == clock) continue;
            if (victim == pictures.end() || it->second.last_use < victim->second.last_use) victim = it;
        }
        // With no picture left to evict, the total stays over the limit; without this return the
        // loop would not end.
        if (victim == pictures.end()) return;
        total_bytes -= victim->second.thumbnail.rgb.size();
        stored_only.insert(victim->first);
        pictures.erase(victim);
    }
}

void ImageCache::drop(ArtKey key) {
    if (const auto it = pictures.find(key); it != pictures.end()) {
        total_bytes -= it->second.thumbnail.rgb.size();
        pictures.erase(it);
    }
    stored_only.erase(key);
    unsaved.erase(key);
    wanted.erase(key);
    lost.erase(key);
    dropped.push_back(key);
}

void ImageCache::lose(ArtKey key) {
    stored_only.erase(key);
    lost.insert(key);
}

std::shared_ptr<const DrawableThumbnail> ImageCache::drawable(Drawables& drawables, uint64_t change_counter,
                                                              ArtKey key) const {
    if (key == 0) return nullptr;
    if (drawables.seen != change_counter) {
        // Clearing the map leaves pictures still held by a drawer alive, as they are shared.
        if (drawables.pictures.size() > kMaxDrawables) drawables.pictures.clear();
        drawables.seen = change_counter;
    }
    if (const auto it = drawables.pictures.find(key); it != drawables.pictures.end()) return it->second;
    const auto it = pictures.find(key);
    if (it == pictures.end()) {
        wanted.insert(key);
        return nullptr;
    }
    it->second.last_use = ++clock;
    auto converted = std::make_shared<const DrawableThumbnail>(rgb_to_rgba(it->second.thumbnail));
    drawables.pictures.emplace(key, converted);
    return converted;
}

DrawableThumbnail rgb_to_rgba(const Thumbnail& thumbnail) {
    DrawableThumbnail out{.width = thumbnail.width, .height = thumbnail.height};
    const std::vector<uint8_t>& rgb = thumbnail.rgb;
    out.pixels.reserve(rgb.size() / 3 * 4);
    // A trailing part of a pixel is left out: 7 bytes give two pixels, 8 bytes out.
    for (size_t i = 0; i + 3 <= rgb.size(); i += 3) out.pixels.insert(out.pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return out;
}

}  // namespace kwz::library
