#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kwz-library/src/scan/scan.h"
#include "kwz-library/tests/fixture.h"
#include "kwz-library/tests/scan_support.h"

namespace kwz::library {
namespace {

using testing::fixture_library;
using testing::listed;

// File i of a scan: new members of the fixture's albums (over roots, per folder, without an
// album), albums of their own spread over several batches, and every fifth file unreadable.
std::expected<TrackScan, demux::DemuxError> file_tags(size_t i) {
    if (i % 5 == 4) return std::unexpected(demux::DemuxError::source("broken"));
    const std::string n = std::to_string(i);
    TrackScan t{.title = i % 7 == 0 ? "" : "Song " + n, .codec = "flac", .duration = int64_t(i % 9) * 1'000'000};
    switch (i % 4) {
    case 0: t.album = "Blue Train", t.album_artist = "John Coltrane", t.artist = "John Coltrane"; break;
    case 1: t.album = "Demos", t.artist = i % 3 == 0 ? "Band" : "\u00c9mile"; break;
    case 2: t.artist = "Solo"; break;
    default: t.album = "Album " + std::to_string(i % 6), t.artist = "The Artist " + std::to_string(i % 2); break;
    }
    t.track_no = uint16_t(i % 11);
    t.disc_no = uint16_t(i % 3);
    t.year = int32_t(1990 + i % 4);
    return t;
}

std::vector<ListedFile> scan_listing(size_t count) {
    std::vector<ListedFile> files;
    for (size_t i = 0; i < count; ++i) files.push_back(listed("Folder " + std::to_string(i % 3) + "/" + std::to_string(i) + ".flac"));
    return files;
}

// The index installed is the one made from `tracks`.
void expect_built_from(const Library& lib, const std::vector<Track>& tracks) {
    LibraryIndex expected = build_index(tracks);
    expected.built_at = lib.change_counter;
    EXPECT_TRUE(lib.index == expected);
}

// The installed index and every order and search of it are those of a rebuild of the same tracks.
void expect_as_rebuilt(const Library& lib) {
    Library rebuilt = lib;
    rebuilt.derived = {};
    rebuilt.change_counter = lib.index.built_at - 1;
    rebuilt.rebuild_index();
    ASSERT_TRUE(lib.index == rebuilt.index);
    for (int sort = 0; sort < 8; ++sort)
        for (const bool ascending : {true, false})
            EXPECT_EQ(lib.sorted_track_ids(TrackSort(sort), ascending), rebuilt.sorted_track_ids(TrackSort(sort), ascending))
                << "order " << sort;
    for (const char* query : {"song 1", "demos", "unknown", "emile", "artist"})
        EXPECT_EQ(lib.search(query).albums, rebuilt.search(query).albums) << query;
}

TEST(IndexBuild, ScanStoredWhileBuildsRunEndsAsARebuild) {
    Library lib = fixture_library();
    lib.record_play(2, 1'700'000'000, 1000, true);
    const std::vector<ListedFile> files = scan_listing(90);
    ScanPlan plan = merge_scanned_folder(lib, testing::kRootPath, "Music", files);
    for (size_t next = 0; next < plan.audio.size();) {
        const std::vector<Track> read_by_build = lib.tracks;
        lib.start_index_build();
        ASSERT_TRUE(lib.index_build.running());
        // New files are appended while the build runs.
        for (const size_t end = std::min(next + 13, plan.audio.size()); next < end; ++next)
            lib.upsert_scanned_file(plan.root, plan.audio[next], file_tags(next));
        ASSERT_TRUE(lib.take_built_index(true));
        expect_built_from(lib, read_by_build);
    }
    lib.start_index_build();
    ASSERT_TRUE(lib.take_built_index(true));
    expect_as_rebuilt(lib);
    EXPECT_EQ(lib.index.listing.size(), 17u + 72u);

    // A changed file of the scan waits for the running build, then is stored in place.
    std::vector<ListedFile> relisted = files;
    relisted[0] = listed("Folder 0/0.flac", 200, 2);
    plan = merge_scanned_folder(lib, testing::kRootPath, "Music", relisted);
    ASSERT_EQ(plan.audio.size(), 1u);
    const std::vector<Track> read_by_build = lib.tracks;
    lib.start_index_build();
    EXPECT_TRUE(lib.store_waits_for_index(plan.root, relisted[0].rel_path));
    EXPECT_FALSE(lib.store_waits_for_index(plan.root, "new.flac"));
    lib.upsert_scanned_file(plan.root, relisted[0], testing::song("Changed"));
    EXPECT_FALSE(lib.index_build.running());
    expect_built_from(lib, read_by_build);
    EXPECT_EQ(std::ranges::find(lib.tracks, relisted[0].rel_path, &Track::rel_path)->title, "Changed");
}

// Whatever changes the tracks in place drops a running build, so that it never puts back an
// index without the change; the change's own rebuild stands.
TEST(IndexBuild, ChangesOfTheTracksDropARunningBuild) {
    struct Change {
        const char* name;
        std::function<void(Library&)> make;
        bool rebuilds;
    };
    const Change changes[] = {
        {"tag edit", [](Library& lib) { lib.apply_tag_edit(3, {.title = "Edited", .album = "Other"}); }, true},
        {"root removed", [](Library& lib) { lib.remove_root("/music/a"); }, true},
        {"scan finished", [](Library& lib) { lib.finish_scan(); }, true},
        {"rebuilt", [](Library& lib) { lib.rebuild_index(); }, true},
        {"folder listed", [](Library& lib) { merge_scanned_folder(lib, "/music/b", "b", std::vector{listed("Live/1.mp3")}); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Library lib = fixture_library();
        lib.start_index_build();
        change.make(lib);
        EXPECT_FALSE(lib.index_build.running());
        EXPECT_FALSE(lib.take_built_index(true));
        if (change.rebuilds) expect_as_rebuilt(lib);
    }
}

}  // namespace
}  // namespace kwz::library
