#include "kwz-library/src/thumbs/image_cache.h"

namespace kwz::library {

void ImageCache::insert(ArtKey key, Thumbnail thumbnail) {
    total_bytes += thumbnail.rgb.size();
    auto [it, inserted] = pictures.try_emplace(key);
    if (!inserted) total_bytes -= it->second.thumbnail.rgb.size();
    it->second = CachedPicture{.thumbnail = std::move(thumbnail), .last_use = ++clock};
    stored_only.erase(key);
    wanted.erase(key);
}

void ImageCache::evict() {
    while (total_bytes > limit() && pictures.size() >= 2) {
        auto victim = pictures.end();
        for (auto it = pictures.begin(); it != pictures.end(); ++it) {
            if (unsaved.contains(it->first) || it->second.last_use == clock) continue;
            if (victim == pictures.end() || it->second.last_use < victim->second.last_use) victim = it;
        }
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
    dropped.push_back(key);
}

}  // namespace kwz::library
