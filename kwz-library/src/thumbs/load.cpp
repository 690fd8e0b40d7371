// What the library step brings in from the stored thumbnails.
#include <algorithm>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

// Without a picture to measure by, a guess of a cover thumbnail's size.
constexpr uint64_t kUnknownPictureBytes = 65'536;

}  // namespace

std::vector<ArtKey> Library::art_keys_to_load() const {
    const ImageCache& cache = image_cache;
    std::vector<ArtKey> keys(cache.wanted.begin(), cache.wanted.end());
    if (cache.total_bytes < cache.limit()) {
        const uint64_t room = cache.limit() - cache.total_bytes;
        const uint64_t estimate = cache.pictures.empty()
                                      ? kUnknownPictureBytes
                                      : std::max<uint64_t>(cache.pictures.begin()->second.thumbnail.rgb.size(), 1);
        uint64_t count = room / estimate;
        for (const ArtKey key : referenced_art()) {
            if (count == 0) break;
            if (cache.pictures.contains(key)) continue;
            keys.push_back(key);
            --count;
        }
    }
    std::ranges::sort(keys);
    const auto repeated = std::ranges::unique(keys);
    keys.erase(repeated.begin(), repeated.end());
    return keys;
}

}  // namespace kwz::library
