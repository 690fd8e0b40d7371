// The image cache: its budget and victims, the keys it asks to load, saving, drawing.
#include <gtest/gtest.h>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

constexpr uint64_t kLimit = 33'554'432;

Thumbnail picture(size_t bytes, uint8_t value = 0) { return {.rgb = std::vector<uint8_t>(bytes, value), .width = 1, .height = 1}; }

// Tracks showing each key, so that the keys count as in use.
Library library_showing(ArtKey first, ArtKey last) {
    Library lib;
    for (ArtKey key = first; key <= last; ++key)
        lib.tracks.push_back({.id = static_cast<uint32_t>(key), .art = key});
    return lib;
}

TEST(ImageCache, UnsavedPicturesStayUntilSavedThenTheLeastRecentlyUsedGo) {
    Library lib;
    ImageCache& cache = lib.image_cache;
    for (ArtKey key = 1; key <= 40; ++key) {
        cache.insert(key, picture(1 << 20, static_cast<uint8_t>(key)));
        cache.unsaved.insert(key);
        cache.evict();
    }
    EXPECT_EQ(cache.pictures.size(), 40u);
    EXPECT_EQ(cache.total_bytes, 40u << 20);
    // Use the oldest ones again, so the next oldest go first.
    Drawables drawables;
    for (const ArtKey key : {1, 2, 3}) ASSERT_TRUE(cache.drawable(drawables, 0, key));
    // Once their records are written.
    cache.unsaved.clear();
    cache.evict();
    EXPECT_EQ(cache.total_bytes, 32u << 20);
    EXPECT_EQ(cache.stored_only, (std::set<ArtKey>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(cache.pictures.contains(1));
}

TEST(ImageCache, Victims) {
    {
        ImageCache cache{.budget = 100};
        cache.insert(1, picture(101));
        cache.evict();
        EXPECT_EQ(cache.pictures.size(), 1u);  // the last picture is never evicted
    }
    {
        ImageCache cache{.budget = 100};
        cache.insert(9, picture(50));
        cache.insert(1, picture(51));  // smallest key, but inserted last
        cache.evict();
        EXPECT_EQ(cache.stored_only, std::set<ArtKey>{9});
        EXPECT_TRUE(cache.pictures.contains(1));
    }
    {
        ImageCache cache{.budget = 100};
        cache.insert(9, picture(60));
        cache.insert(20, picture(60));
        cache.insert(30, picture(10));
        cache.pictures.at(9).last_use = 5;
        cache.pictures.at(20).last_use = 3;
        cache.pictures.at(30).last_use = 6;
        cache.clock = 6;
        cache.evict();
        EXPECT_EQ(cache.stored_only, std::set<ArtKey>{20});
        EXPECT_EQ(cache.total_bytes, 70u);
        // Reinserting a stored key brings it back and replaces nothing else.
        cache.wanted.insert(20);
        cache.insert(20, picture(5));
        EXPECT_TRUE(cache.stored_only.empty());
        EXPECT_TRUE(cache.wanted.empty());
        cache.insert(20, picture(7));
        EXPECT_EQ(cache.total_bytes, 77u);
    }
}

TEST(ImageCache, KeysToLoad) {
    {
        Library lib = library_showing(1, 600);
        lib.image_cache.wanted = {5, 9000};
        const std::vector<ArtKey> keys = lib.art_keys_to_load();
        // 33,554,432 / 65,536 = 512 referenced keys, and the wanted ones whatever the room.
        ASSERT_EQ(keys.size(), 513u);
        EXPECT_EQ(keys.front(), 1u);
        EXPECT_EQ(keys[511], 512u);
        EXPECT_EQ(keys.back(), 9000u);
    }
    {
        Library lib = library_showing(1, 1000);
        lib.image_cache.insert(3, picture(62'208));
        lib.image_cache.insert(1000, picture(1'000'000 - 62'208));
        const std::vector<ArtKey> keys = lib.art_keys_to_load();
        // (33,554,432 - 1,000,000) / 62,208 = 523, skipping the keys in memory.
        ASSERT_EQ(keys.size(), 523u);
        EXPECT_EQ(keys[2], 4u);
        EXPECT_EQ(keys.back(), 524u);
    }
    {
        Library lib = library_showing(1, 10);
        lib.image_cache.budget = 100;
        lib.image_cache.insert(1, picture(100));
        lib.image_cache.wanted = {7};
        EXPECT_EQ(lib.art_keys_to_load(), std::vector<ArtKey>{7});  // no room left
    }
}

TEST(ImageCache, DrawingConvertsOnceAndAsksForMissingPictures) {
    ImageCache cache;
    Drawables drawables;
    EXPECT_FALSE(cache.drawable(drawables, 0, 0));
    EXPECT_TRUE(cache.wanted.empty());
    EXPECT_FALSE(cache.drawable(drawables, 0, 5));
    EXPECT_EQ(cache.wanted, std::set<ArtKey>{5});
    cache.insert(5, {.rgb = {1, 2, 3, 4, 5, 6, 7}, .width = 2, .height = 1});
    EXPECT_TRUE(cache.wanted.empty());
    cache.insert(6, picture(3));
    const auto first = cache.drawable(drawables, 0, 5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixels, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));  // the 7th byte is no pixel
    EXPECT_EQ(first->width, 2u);
    EXPECT_EQ(cache.pictures.at(5).last_use, cache.clock);
    // Drawn again from the converted copy: the same object, no new use stamp.
    cache.insert(7, picture(3));
    EXPECT_EQ(cache.drawable(drawables, 0, 5), first);
    EXPECT_LT(cache.pictures.at(5).last_use, cache.clock);
}

TEST(ImageCache, ConvertedPicturesAreLetGoAboveTheLimitWhenTheLibraryChanged) {
    ImageCache cache;
    for (ArtKey key = 1; key <= 161; ++key) cache.insert(key, picture(3));
    Drawables drawables;
    for (ArtKey key = 1; key <= 160; ++key) cache.drawable(drawables, 0, key);
    cache.drawable(drawables, 1, 161);  // 160 held: kept through the change
    EXPECT_EQ(drawables.pictures.size(), 161u);
    EXPECT_EQ(drawables.seen, 1u);
    cache.drawable(drawables, 1, 1);  // no change: kept
    EXPECT_EQ(drawables.pictures.size(), 161u);
    cache.drawable(drawables, 2, 1);
    EXPECT_EQ(drawables.pictures.size(), 1u);
}

}  // namespace
}  // namespace kwz::library
