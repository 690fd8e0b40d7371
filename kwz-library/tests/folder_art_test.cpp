// The close of a scan hands folder pictures only to the tracks the scan could have changed:
// it must leave the library as a pass over every track would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "kwz-core/src/hash.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-library/tests/scan_support.h"

namespace kwz::library {
namespace {

using namespace testing;

std::vector<uint8_t> own_cover() { return read_bytes(KWZ_SOURCE_DIR "/kwz-library/fuzz/corpus/cover_image/grey.jpg"); }

// One scan of the test root: the listing, how its files read and which pictures fail.
struct Step {
    std::vector<ListedFile> files;
    std::vector<std::string> own_covers{};      // read with a cover of their own
    std::vector<std::string> unreadable{};      // whose read fails
    std::vector<std::string> failed_pictures{};  // folders whose picture cannot be read
    bool pictures_dropped = false;  // as when a root is removed while they are read
};

bool listed_in(const std::vector<std::string>& list, std::string_view item) { return std::ranges::find(list, item) != list.end(); }

// The pictures not read yet that some track shows, found by a pass over every track.
std::vector<FolderArtJob> jobs_of_every_track(const Library& lib) {
    std::set<FolderKey> shown;
    for (const Track& t : lib.tracks)
        if (const FolderKey* key = lib.art_folder_of(t); key && !t.has_own_art && !t.unreadable) shown.insert(*key);
    std::vector<FolderArtJob> jobs;
    for (const auto& [key, entry] : lib.folders)
        if (!entry.art_done && !entry.picture_path.empty() && shown.contains(key))
            jobs.push_back({key.second, entry.picture_path, key.first, entry.size});
    return jobs;
}

// Runs a scan of `root` up to its close, `between` run before the pictures are read: a ".png"
// folder picture reads as the PNG seed, any other as the JPEG one.
void scan_until_close(Library& lib, const Step& step, std::string_view root = kRootPath,
                      const std::function<void()>& between = [] {}) {
    const ScanPlan plan = merge_scanned_folder(lib, root, "Music", step.files);
    for (const ListedFile& f : plan.audio) {
        if (listed_in(step.unreadable, f.rel_path)) {
            lib.upsert_scanned_file(plan.root, f, std::unexpected(demux::DemuxError::source("unreadable")));
            continue;
        }
        TrackScan scan = song(f.rel_path);
        if (listed_in(step.own_covers, f.rel_path)) scan.cover = demux::CoverArt{"image/jpeg", own_cover()};
        lib.upsert_scanned_file(plan.root, f, scan);
    }
    between();
    if (step.pictures_dropped) return;
    const std::vector<FolderArtJob> jobs = lib.folders_needing_art();
    EXPECT_EQ(jobs, jobs_of_every_track(lib));
    for (const FolderArtJob& job : jobs) {
        if (listed_in(step.failed_pictures, job.folder)) lib.set_folder_art(job.root, job.folder, std::nullopt);
        else lib.set_folder_art(job.root, job.folder, keyed_thumbnail(job.picture_path.ends_with(".png") ? seed_png() : seed_jpeg()));
    }
}

// Closes the scan, and beside it a copy of the library that first hands pictures to every
// track; both must end the same.
void expect_close_as_full_pass(Library& lib) {
    Library full = lib;
    full.hand_out_folder_art();
    full.finish_scan();
    lib.finish_scan();
    EXPECT_EQ(lib.tracks, full.tracks);
    EXPECT_EQ(lib.folders, full.folders);
    EXPECT_EQ(lib.image_cache.dropped, full.image_cache.dropped);
    EXPECT_EQ(lib.image_cache.stored_only, full.image_cache.stored_only);
    EXPECT_TRUE(std::ranges::equal(lib.image_cache.pictures, full.image_cache.pictures,
                                   [](const auto& a, const auto& b) { return a.first == b.first; }));
}

ArtKey key_of(const std::vector<uint8_t>& bytes) {
    return core::fnv1a64({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// What a track shows: 'j' the JPEG folder picture, 'p' the PNG one, 'o' its own cover, '-' none.
char shown(const Library& lib, std::string_view rel_path) {
    const auto t = std::ranges::find(lib.tracks, rel_path, &Track::rel_path);
    if (t == lib.tracks.end()) return '?';
    if (t->art == 0) return '-';
    if (t->art == key_of(seed_jpeg())) return 'j';
    if (t->art == key_of(seed_png())) return 'p';
    return t->art == key_of(own_cover()) ? 'o' : '?';
}

TEST(ScanClose, FolderPicturesOfTheChangedTracksAsOfEveryTrack) {
    struct Case {
        const char* name;
        Step first, second;
        std::map<std::string, char> shows;  // after the second scan
    };
    const ListedFile a1 = listed("A/1.mp3"), a2 = listed("A/2.mp3"), ab3 = listed("A/B/3.mp3");
    const ListedFile abc4 = listed("A/B/C/4.mp3"), a_jpg = listed("A/cover.jpg"), a_png = listed("A/cover.png", 200, 2);
    const ListedFile ab_png = listed("A/B/folder.png"), top = listed("top.mp3"), top_jpg = listed("cover.jpg");
    const Case cases[] = {
        {"new track in a folder with a picture", {{a1, a_jpg}}, {{a1, a2, a_jpg}}, {{"A/1.mp3", 'j'}, {"A/2.mp3", 'j'}}},
        {"the folder's picture changed", {{a1, ab3, a_jpg}}, {{a1, ab3, a_png}}, {{"A/1.mp3", 'p'}, {"A/B/3.mp3", 'p'}}},
        {"a picture that cannot be read any more",
         {{a1, ab3, a_jpg}},
         {{a1, ab3, a_png}, {}, {}, {"A"}},
         {{"A/1.mp3", '-'}, {"A/B/3.mp3", '-'}}},
        {"a picture below hides the one above, which no track shows any more",
         {{ab3, abc4, a_jpg}},
         {{ab3, abc4, a_jpg, ab_png}},
         {{"A/B/3.mp3", 'p'}, {"A/B/C/4.mp3", 'p'}}},
        {"the picture below goes: nested folders show the one above",
         {{a1, ab3, abc4, a_jpg, ab_png}},
         {{a1, ab3, abc4, a_jpg}},
         {{"A/1.mp3", 'j'}, {"A/B/3.mp3", 'j'}, {"A/B/C/4.mp3", 'j'}}},
        {"the root's picture goes", {{top, a1, top_jpg}}, {{top, a1}}, {{"top.mp3", '-'}, {"A/1.mp3", '-'}}},
        {"a track with its own art keeps it",
         {{a1, a2, a_jpg}, {"A/2.mp3"}},
         {{a1, a2, a_png}},
         {{"A/1.mp3", 'p'}, {"A/2.mp3", 'o'}}},
        {"a track read again with its own art",
         {{a1, a2, a_jpg}},
         {{a1, listed("A/2.mp3", 100, 5), a_jpg}, {"A/2.mp3"}},
         {{"A/1.mp3", 'j'}, {"A/2.mp3", 'o'}}},
        {"the only track showing a picture becomes unreadable",
         {{a1, a_jpg}},
         {{listed("A/1.mp3", 100, 5), a_jpg}, {}, {"A/1.mp3"}},
         {{"A/1.mp3", '-'}}},
        {"the only track showing a picture goes", {{a1, ab3, ab_png, a_jpg}}, {{ab3, ab_png, a_jpg}}, {{"A/B/3.mp3", 'p'}}},
        {"pictures dropped: a new one below hides the one above",
         {{ab3, a_jpg}},
         {{ab3, a_jpg, ab_png}, {}, {}, {}, true},
         {{"A/B/3.mp3", '-'}}},
        {"pictures dropped the last time are read now",
         {{a1, ab3, a_jpg}, {}, {}, {}, true},
         {{a1, ab3, a_jpg}},
         {{"A/1.mp3", 'j'}, {"A/B/3.mp3", 'j'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        scan_until_close(lib, c.first);
        lib.finish_scan();
        scan_until_close(lib, c.second);
        expect_close_as_full_pass(lib);
        for (const auto& [path, picture] : c.shows) EXPECT_EQ(shown(lib, path), picture) << path;
    }
}

// A root removed during the scan moves the scanned root's number, and its changed folders with it.
TEST(ScanClose, ChangedFoldersFollowTheirRootDown) {
    Library lib;
    scan_until_close(lib, {{listed("x.mp3")}}, "/r0");
    lib.finish_scan();
    scan_until_close(lib, {{listed("A/B/3.mp3"), listed("A/cover.jpg")}}, "/r1");
    lib.finish_scan();
    ASSERT_EQ(shown(lib, "A/B/3.mp3"), 'j');
    const Step hidden{{listed("A/B/3.mp3"), listed("A/cover.jpg"), listed("A/B/folder.png")}, {}, {}, {}, true};
    scan_until_close(lib, hidden, "/r1", [&] { lib.remove_root("/r0"); });
    expect_close_as_full_pass(lib);
    EXPECT_EQ(shown(lib, "A/B/3.mp3"), '-');
}

// A library saved in the middle of a scan, after the listing dropped a folder's picture but
// before the close, comes back showing the picture above it.
TEST(ScanClose, LibrarySavedMidScanLoadsWithTheFolderPicturesOfNow) {
    const ListedFile a1 = listed("A/1.mp3"), ab3 = listed("A/B/3.mp3"), a_jpg = listed("A/cover.jpg");
    Library lib;
    scan_until_close(lib, {{a1, ab3, a_jpg, listed("A/B/folder.png")}});
    lib.finish_scan();
    ASSERT_EQ(shown(lib, "A/B/3.mp3"), 'p');
    merge_scanned_folder(lib, kRootPath, "Music", std::vector{a1, ab3, a_jpg});
    Library loaded;
    ASSERT_TRUE(load_library_index(loaded, save_library_index(lib)));
    EXPECT_EQ(shown(loaded, "A/B/3.mp3"), 'j');
    scan_until_close(loaded, {{a1, ab3, a_jpg}});
    loaded.finish_scan();
    EXPECT_EQ(shown(loaded, "A/B/3.mp3"), 'j');
}

// Scans of random folders into several roots, some removed on the way, which renumbers the
// roots after them, and the index now and then built again before the pictures, as during a
// long scan.
TEST(ScanClose, RandomScansCloseAsAPassOverEveryTrack) {
    std::mt19937 rng(11);
    const std::string roots[] = {"/r0", "/r1", "/r2"};
    const std::string folders[] = {"", "A", "A/B", "A/B/C", "D", "D/E"};
    Library lib;
    for (int round = 0; round < 30; ++round) {
        Step step;
        for (const std::string& folder : folders) {
            const std::string prefix = folder.empty() ? "" : folder + "/";
            for (int i = 0; i < 3; ++i)
                if (rng() % 3 != 0) step.files.push_back(listed(prefix + std::to_string(i) + ".mp3", 100, rng() % 2));
            if (rng() % 2 == 0) step.files.push_back(listed(prefix + (rng() % 2 ? "cover.jpg" : "cover.png"), 100, rng() % 2));
            if (rng() % 5 == 0) step.failed_pictures.push_back(folder);
        }
        step.pictures_dropped = rng() % 4 == 0;
        for (const ListedFile& f : step.files) {
            if (rng() % 6 == 0) step.own_covers.push_back(f.rel_path);
            else if (rng() % 10 == 0) step.unreadable.push_back(f.rel_path);
        }
        scan_until_close(lib, step, roots[rng() % 3], [&] {
            if (rng() % 8 == 0) lib.remove_root(roots[rng() % 3]);
            else if (rng() % 3 == 0) lib.rebuild_index();
        });
        SCOPED_TRACE(round);
        expect_close_as_full_pass(lib);
    }
}

}  // namespace
}  // namespace kwz::library
