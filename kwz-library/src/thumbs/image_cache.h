#pragma once
// Decoded cover and poster thumbnails in memory, within a byte budget, with the bookkeeping
// of which pictures are stored, still to be saved, asked for by a draw or to be deleted.
// Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "kwz-library/src/art/art.h"

namespace kwz::library {

// The key of a picture: the hash of a cover's bytes, or a video's poster key; 0 means none.
using ArtKey = uint64_t;

inline constexpr uint64_t kDefaultArtBudget = 32u << 20;

// The key of a cover's bytes: their hash, or, when that is 0 (no picture), 1, under which
// nothing is ever shown.
inline constexpr ArtKey kUnshownArt = 1;
ArtKey cover_art_key(std::span<const uint8_t> bytes);

// A folder picture made ready where it was read: its key and its thumbnail, none when it
// cannot be decoded (or is never shown).
struct KeyedThumbnail {
    ArtKey key = 0;
    std::optional<Thumbnail> thumbnail{};
};
KeyedThumbnail keyed_thumbnail(std::span<const uint8_t> bytes);

struct CachedPicture {
    Thumbnail thumbnail;
    // Stamped by draws, which see the library only for reading.
    mutable uint64_t last_use = 0;
};

// A thumbnail converted for drawing, shared between the drawing map and who draws it.
using DrawableThumbnail = RgbaPicture;

// The drawing side's converted pictures; kept by the screen, not the library.
struct Drawables {
    std::map<ArtKey, std::shared_ptr<const DrawableThumbnail>> pictures;
    uint64_t seen = 0;  // the library's change counter when `pictures` was last checked
};

struct ImageCache {
    std::vector<ArtKey> dropped{};  // stored records to delete at the next save
    std::map<ArtKey, CachedPicture> pictures{};
    mutable uint64_t clock = 0;  // the last use stamp handed out
    uint64_t total_bytes = 0;    // pixel bytes of `pictures`
    uint64_t budget = 0;         // 0: kDefaultArtBudget
    std::set<ArtKey> stored_only{};  // evicted from memory, or found stored; their records stay stored
    mutable std::set<ArtKey> wanted{};  // drawn while not in memory
    std::set<ArtKey> unsaved{};  // decoded since the last save; never evicted
    // Neither in memory nor stored whole (the record missing or damaged): not read again, and
    // made again by the next scan of the files that show them.
    std::set<ArtKey> lost{};

    uint64_t limit() const { return budget == 0 ? kDefaultArtBudget : budget; }
    bool holds(ArtKey key) const { return pictures.contains(key) || stored_only.contains(key); }
    // Held or known lost; of any other key, whether its record is stored is not known yet.
    bool knows(ArtKey key) const { return holds(key) || lost.contains(key); }

    // Puts a thumbnail in memory as the most recently used, replacing one under the key.
    void insert(ArtKey key, Thumbnail thumbnail);
    // Drops the least recently used pictures that are saved until the total is within the
    // limit; the last picture and the one used last always stay.
    void evict();
    // Forgets the key everywhere and lists its stored record for deletion.
    void drop(ArtKey key);
    // The key's record is missing or damaged.
    void lose(ArtKey key);

    // The picture under the key for drawing, converted once; none while it is not in memory,
    // which marks it wanted. `change_counter` is the library's: while it stands still the
    // converted pictures are kept, else more than kMaxDrawables of them are let go.
    std::shared_ptr<const DrawableThumbnail> drawable(Drawables& drawables, uint64_t change_counter, ArtKey key) const;
};

inline constexpr size_t kMaxDrawables = 160;

// Red, green, blue and an opaque alpha for every whole pixel of the thumbnail.
DrawableThumbnail rgb_to_rgba(const Thumbnail& thumbnail);

}  // namespace kwz::library
