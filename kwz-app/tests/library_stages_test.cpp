// The library step's later stages: thumbnails saved past the budget and read back from
// storage a few per frame, and picked play-list files made into playlists.
#include "kwz-app/tests/app_support.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::app {
namespace {

struct LibraryStages : ::testing::Test, Fixture {
    void store_bytes(std::string_view key, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(host::storage::write_key(host->storage, key, bytes));
    }
    App app = make_app();
};

library::Thumbnail thumbnail(uint8_t shade) { return {std::vector<uint8_t>(4 * 4 * 3, shade), 4, 4}; }

TEST_F(LibraryStages, StoredThumbnailsAreReadTwelveAFrame) {
    for (uint32_t i = 1; i <= 30; ++i) {
        app.library.tracks.push_back({.id = i, .art = 100 + i});
        store_bytes(library::art_storage_key(100 + i), library::thumbnail_record(thumbnail(uint8_t(i))));
    }
    app.library.tracks.push_back({.id = 31, .art = 200});  // no record
    app.library.tracks.push_back({.id = 32, .art = 201});
    store("library/art/00000000000000c9", "damaged");

    std::vector<size_t> in_memory;
    for (int i = 0; i < 4; ++i) {
        const uint64_t changes = app.library.change_counter;
        frame(app);
        in_memory.push_back(app.library.image_cache.pictures.size());
        EXPECT_GE(app.library.change_counter - changes, in_memory.back() - (i ? in_memory[i - 1] : 0));
    }
    EXPECT_EQ(in_memory, (std::vector<size_t>{12, 24, 30, 30}));
    EXPECT_EQ(app.library.image_cache.pictures.at(105).thumbnail.rgb, thumbnail(5).rgb);
    // What could not be read is not asked for again, and takes no place among the twelve.
    EXPECT_EQ(app.library.image_cache.lost, (std::set<library::ArtKey>{200, 201}));
    app.library.tracks.push_back({.id = 33, .art = 300});
    app.library.rebuild_index();  // as a scan's results are taken in
    store_bytes(library::art_storage_key(300), library::thumbnail_record(thumbnail(9)));
    frame(app);
    EXPECT_TRUE(app.library.image_cache.pictures.contains(300));
}

TEST_F(LibraryStages, UnsavedThumbnailsAreWrittenOncePastTheBudget) {
    library::ImageCache& cache = app.library.image_cache;
    for (library::ArtKey key = 1; key <= 3; ++key) {
        app.library.tracks.push_back({.id = uint32_t(key), .art = key});
        cache.insert(key, thumbnail(uint8_t(key)));
        cache.unsaved.insert(key);
    }
    frame(app);  // 144 bytes are well within the budget
    EXPECT_EQ(stored(library::art_storage_key(1)), "<none>");
    EXPECT_EQ(cache.unsaved.size(), 3u);

    cache.budget = 100;
    frame(app);
    app.finish_library_writes(*host);  // written on a thread of their own
    for (library::ArtKey key = 1; key <= 3; ++key) EXPECT_NE(stored(library::art_storage_key(key)), "<none>") << key;
    EXPECT_TRUE(cache.unsaved.empty());
    EXPECT_LE(cache.total_bytes, 100u);  // saved, the least recently used could go
}

TEST_F(LibraryStages, PickedListsBecomePlaylists) {
    library::Library& lib = app.library;
    lib.roots = {{"/music", "Music"}};
    lib.tracks = {{.id = 1, .root = 0, .rel_path = "Album/a.flac", .duration = 2'000'000}};
    lib.next_id = 2;
    lib.rebuild_index();
    frame(app);  // the first frame loads the (absent) library files

    auto picked = [&](std::string name, std::string text) {
        app.picked_file_inbox->push_back({std::move(name), "/lists", std::vector<uint8_t>(text.begin(), text.end())});
    };
    picked("mix.m3u8", "#EXTM3U\n/x/Album/a.flac\nb.flac\nc.flac\n");
    frame(app);
    ASSERT_EQ(lib.playlists.size(), 1u);
    EXPECT_EQ(lib.playlists[0].name, "mix");
    EXPECT_EQ(app.ui.status, "Imported mix: 2 missing of 3");
    EXPECT_EQ(app.ui.status_deadline, us() + ui::status_time_us(*app.ui.status));
    EXPECT_EQ(app.ui.library_page, ui::page::playlists);
    EXPECT_EQ(app.ui.detail.kind, uint32_t(ui::DetailKind::Playlist));
    EXPECT_EQ(app.ui.detail.id, lib.playlists[0].id);
    EXPECT_FALSE(lib.playlists_dirty);
    app.finish_library_writes(*host);  // written on a thread of its own
    EXPECT_NE(stored("library/playlists"), "<none>");

    // Two in one frame, both taken in order; the second names what the screen ends on.
    const std::pair<const char*, const char*> names[] = {
        {"notes.backup2024", "notes.backup2024"}, {".m3u", ".m3u"}, {"one.m3u", "one"}, {"none.pls", "none"}};
    picked(names[0].first, "/y/Album/a.flac\n");
    picked(names[1].first, "");
    picked(names[2].first, "/z/Album/a.flac\n");
    picked(names[3].first, "");
    frame(app);
    ASSERT_EQ(lib.playlists.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lib.playlists[i + 1].name, names[i].second);
    EXPECT_EQ(app.ui.status, "Imported none (0 tracks)");
    EXPECT_EQ(app.ui.detail.id, lib.playlists.back().id);
    EXPECT_EQ(imported_text(lib.playlists[3]), "Imported one (1 track)");

    app.picked_file_inbox->push_back({"big.m3u", "/lists", std::unexpected(core::DecodeError::invalid("too large"))});
    frame(app);
    EXPECT_EQ(app.ui.status.value_or("").rfind("Couldn't open big.m3u. ", 0), 0u) << app.ui.status.value_or("");
    EXPECT_EQ(lib.playlists.size(), 5u);
}

}  // namespace
}  // namespace kwz::app
