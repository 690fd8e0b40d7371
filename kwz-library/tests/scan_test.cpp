// Folder scan merge: listings against the library, the upserts, folder pictures and the close
// of a scan.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "kwz-core/src/hash.h"
#include "kwz-library/tests/scan_support.h"

namespace {
// Runs on through the whole test program and is not reset between tests, so a test reads it first
// and checks the difference, as in jpeg_decodes - before.
std::atomic<int> jpeg_decodes{0};
}  // namespace

// Counts the JPEG decodes of this test program: every one starts with this call.
extern "C" tjhandle tjInitDecompress() {
    // Counted before the library is called, so a decode that fails later on broken bytes counts as
    // well.
    ++jpeg_decodes;
    // RTLD_NEXT looks past this definition to the one in the library loaded after it; calling
    // tjInitDecompress by name here would call this function again without end. The static keeps
    // the address after the first lookup.
    static const auto real = reinterpret_cast<tjhandle (*)()>(dlsym(RTLD_NEXT, "tjInitDecompress"));
    return real();
}

namespace kwz::library {
namespace {

using namespace testing;

// Keeps the order of the list, so a comparison with the result also checks the order in which a
// plan names its files.
std::vector<std::string> rel_paths(const std::vector<ListedFile>& files) {
    std::vector<std::string> out;
    for (const ListedFile& f : files) out.push_back(f.rel_path);
    return out;
}

std::vector<std::string> track_paths_of(const Library& lib) {
    std::vector<std::string> out;
    for (const Track& t : lib.tracks) out.push_back(t.rel_path);
    return out;
}

// Folder path to the chosen picture of every folder of root 0.
std::map<std::string, std::string> folder_pictures(const Library& lib) {
    std::map<std::string, std::string> out;
    // The key is a pair of root number and folder path, where the empty path is the root folder
    // itself, as in the row that expects cover.png under "".
    for (const auto& [key, entry] : lib.folders)
        if (key.first == 0) out[key.second] = entry.picture;
    return out;
}

}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument's type, so it stands in
// kwz::library and the unnamed namespace is closed around it. A failed comparison of counts then
// prints them by name.
void PrintTo(const ScanCounts& c, std::ostream* os) {
    *os << "added " << c.added << " updated " << c.updated << " removed " << c.removed << " unchanged "
        << c.unchanged << " unreadable " << c.unreadable << " folder_art " << c.folder_art;
}

namespace {

// Each row starts from an empty library, merges one listing without reading the planned files, and
// compares the plan and what the merge alone changed. The counts therefore hold no added or
// updated files: a changed file is in the plan but counts as nothing until its upsert.
TEST(ScanMerge, ListingsGivePlansCountsTracksAndPictures) {
    struct Case {
        const char* what;
        std::vector<ListedFile> before;  // scanned and read first
        std::vector<ListedFile> listing;
        std::vector<std::string> audio, videos;  // the plan
        ScanCounts counts;  // of the merge alone
        std::vector<std::string> tracks;
        std::map<std::string, std::string> pictures;
        // Stays false where files are only to be read again, or where just a folder picture goes;
        // dropping a track or meeting a new root sets it.
        bool index_dirty = false;  // for a new root, or tracks dropped
    };
    // 16 * 1,048,576 = 16,777,216 bytes. A cover of exactly this size is still chosen, while one
    // byte more makes b/cover.jpg lose to the lower ranked b/art.png.
    constexpr uint64_t k16MiB = 16u << 20;
    // Two tracks and a video, so the row with files gone can show that both kinds count: A/1.flac
    // and A/clip.mkv give removed = 2, and A/2.flac gives unchanged = 1.
    const std::vector<ListedFile> album = {listed("A/1.flac"), listed("A/2.flac"), listed("A/clip.mkv")};
    const Case cases[] = {
        {"file kinds by extension, any case",
         {},
         {listed("a.MP3"), listed("b.Flac"), listed("c.OPUS"), listed("d.mp4a"), listed("e."), listed("README"),
          listed("v.WebM"), listed("w.m4v")},
         {"a.MP3", "b.Flac", "c.OPUS"}, {"v.WebM", "w.m4v"}, {}, {}, {}, true},
        {"cover beats folder; Cover.PNG beats art.jpg",
         {},
         {listed("x/folder.png"), listed("x/cover.jpg"), listed("y/art.jpg"), listed("y/Cover.PNG")},
         {}, {}, {}, {}, {{"x", "x/cover.jpg"}, {"y", "y/Cover.PNG"}}, true},
        {"equal ranks: the first listed wins",
         {}, {listed("cover.png"), listed("cover.jpg")}, {}, {}, {}, {}, {{"", "cover.png"}}, true},
        {"16 MiB is the largest picture",
         {},
         {listed("a/cover.jpg", k16MiB), listed("b/cover.jpg", k16MiB + 1), listed("b/art.png")},
         {}, {}, {}, {}, {{"a", "a/cover.jpg"}, {"b", "b/art.png"}}, true},
        {"names that are not pictures",
         {}, {listed("cover.jpg.bak"), listed("my.cover.jpg"), listed("cover"), listed(".jpg")}, {}, {}, {}, {}, {}, true},
        {"the same listing again changes nothing",
         album, album, {}, {}, {.unchanged = 3}, {"A/1.flac", "A/2.flac"}, {}},
        {"a changed size or time reads the file again",
         album, {listed("A/1.flac", 101), listed("A/2.flac", 100, 2), listed("A/clip.mkv", 100, 9)},
         {"A/1.flac", "A/2.flac"}, {"A/clip.mkv"}, {}, {"A/1.flac", "A/2.flac"}, {}},
        {"files gone from the listing are dropped",
         album, {listed("A/2.flac"), listed("A/new.flac")},
         {"A/new.flac"}, {}, {.removed = 2, .unchanged = 1}, {"A/2.flac"}, {}, true},
        {"a picture gone from its folder is forgotten",
         {listed("A/1.flac"), listed("A/cover.jpg"), listed("front.png")}, {listed("A/1.flac"), listed("front.png")},
         {}, {}, {.unchanged = 1}, {"A/1.flac"}, {{"", "front.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib;
        // Scanning an empty list would still add the root, and the rows that expect index_dirty
        // from a new root would then find it known already.
        if (!c.before.empty()) scan_all(lib, c.before);  // else the root is new
        // The scan of the earlier files leaves the flags set; cleared here, they show what the
        // merge below does.
        lib.index_dirty = lib.videos_dirty = false;
        const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", c.listing);
        EXPECT_EQ(plan.root, 0);
        EXPECT_EQ(rel_paths(plan.audio), c.audio);
        EXPECT_EQ(rel_paths(plan.videos), c.videos);
        EXPECT_EQ(lib.scan_counts, c.counts);
        EXPECT_EQ(track_paths_of(lib), c.tracks);
        EXPECT_EQ(folder_pictures(lib), c.pictures);
        EXPECT_EQ(lib.index_dirty, c.index_dirty);
    }
}

// A file is known by its root and relative path. Its full path, size and time may change while its
// id and its place in the list stay.
TEST(ScanMerge, KnownFilesTakeTheListedPathsAndKeepIdsAndPlaces) {
    Library lib;
    scan_all(lib, {listed("a.flac"), listed("b.mkv"), listed("c.flac")});
    EXPECT_EQ(lib.tracks[0].id, 1u);
    // Ids are given in the order of the upserts, not of the listing: a.flac gets 1, c.flac 2 and
    // then b.mkv 3, which leaves next_id at 4.
    EXPECT_EQ(lib.videos[0].id, 3u);  // the plan reads audio first
    EXPECT_EQ(lib.tracks[1].id, 2u);
    EXPECT_EQ(lib.next_id, 4u);
    EXPECT_EQ(lib.scan_counts.added, 3u);
    // An empty listing of another root must not touch the items of the first, which the checks
    // further down still find.
    merge_scanned_folder(lib, "/elsewhere", "Elsewhere", {});
    EXPECT_EQ(lib.roots.size(), 2u);
    // a.flac has a new time and is planned again, c.flac has the size and time it had, and b.mkv
    // is left out and so dropped.
    std::vector<ListedFile> moved = {listed("a.flac", 100, 5), listed("c.flac")};
    for (ListedFile& f : moved) f.abs_path = "/mnt/" + f.rel_path;
    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Renamed", moved);
    EXPECT_EQ(lib.roots[0].label, "Renamed");
    EXPECT_TRUE(lib.roots[0].present);
    // c.flac is unchanged and not read again, so the merge itself has to give it the new full
    // path.
    EXPECT_EQ(lib.tracks[1].abs_path, "/mnt/c.flac");
    lib.upsert_scanned_file(plan.root, plan.audio[0], song("new title"));
    ASSERT_EQ(lib.tracks.size(), 2u);
    EXPECT_EQ(lib.tracks[0].id, 1u);
    EXPECT_EQ(lib.tracks[0].title, "new title");
    EXPECT_EQ(lib.tracks[0].mtime, 5u);
    EXPECT_EQ(lib.scan_counts.updated, 1u);
    EXPECT_TRUE(lib.videos.empty());
    EXPECT_TRUE(lib.videos_dirty);
}

TEST(ScanMerge, UnreadableFilesAndBrokenCoversCostOnlyWhatFailed) {
    Library lib;
    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", std::vector{listed("bad.mp3"), listed("ok.mp3")});
    // The upsert takes either a scan or an error. With an error the track is still added, with its
    // size but without tags or codec.
    lib.upsert_scanned_file(0, plan.audio[0], std::unexpected(demux::DemuxError::invalid("no frames")));
    TrackScan broken = song("ok");
    // The bytes start as a JPEG does but hold no picture. The track must keep its title and merely
    // go without art.
    broken.cover = demux::CoverArt{"image/jpeg", {0xFF, 0xD8, 1, 2, 3}};
    lib.upsert_scanned_file(0, plan.audio[1], broken);
    const Track& bad = lib.tracks[0];
    EXPECT_TRUE(bad.unreadable);
    EXPECT_EQ(bad.size, 100u);
    EXPECT_TRUE(bad.title.empty());
    EXPECT_TRUE(bad.codec.empty());
    const Track& ok = lib.tracks[1];
    EXPECT_FALSE(ok.unreadable);
    EXPECT_EQ(ok.title, "ok");
    EXPECT_EQ(ok.art, 0u);
    EXPECT_FALSE(ok.has_own_art);
    EXPECT_EQ(lib.scan_counts.unreadable, 1u);
    // The unreadable file counts twice, once as added and once as unreadable, so two files give
    // added 2 and unreadable 1.
    EXPECT_EQ(lib.scan_counts.added, 2u);
    // An unreadable file stays so while it is unchanged.
    merge_scanned_folder(lib, kRootPath, "Music", std::vector{listed("bad.mp3"), listed("ok.mp3")});
    // The counts start again with each merge. The unreadable track was kept with its size and
    // time, and so it matches the listing and is not planned again.
    EXPECT_EQ(lib.scan_counts.unchanged, 2u);
}

// The key is a hash of the cover's encoded bytes, so it can be looked up before anything is
// decoded. Twelve equal covers give one key, one decode and one entry waiting to be saved.
TEST(ScanMerge, OneCoverInTwelveTracksIsDecodedOnce) {
    Library lib;
    std::vector<ListedFile> files;
    for (int i = 1; i <= 12; ++i) files.push_back(listed("Album/" + std::to_string(i) + ".mp3"));
    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", files);
    TrackScan scan = song("x");
    scan.cover = demux::CoverArt{"image/jpeg", seed_jpeg()};
    const int before = jpeg_decodes;
    for (const ListedFile& f : plan.audio) lib.upsert_scanned_file(plan.root, f, scan);
    EXPECT_EQ(jpeg_decodes - before, 1);
    const ArtKey key = core::fnv1a64({reinterpret_cast<const char*>(scan.cover->data.data()), scan.cover->data.size()});
    for (const Track& t : lib.tracks) {
        EXPECT_EQ(t.art, key);
        EXPECT_TRUE(t.has_own_art);
    }
    EXPECT_EQ(lib.image_cache.unsaved, std::set<ArtKey>{key});
    const Thumbnail& thumb = lib.image_cache.pictures.at(key).thumbnail;
    EXPECT_EQ(thumb.width, 24);
    EXPECT_EQ(thumb.height, 16);
    // Stored but evicted counts as known too.
    lib.image_cache.pictures.clear();
    // With the thumbnail out of memory and the key only in stored_only, the upsert must still take
    // the picture as known; a second decode would make the difference 2.
    lib.image_cache.stored_only.insert(key);
    lib.upsert_scanned_file(plan.root, plan.audio[0], scan);
    EXPECT_EQ(jpeg_decodes - before, 1);
}

// Bytes whose FNV-1a hash is 0, found by lattice reduction (tests/data/zero_hash.py).
constexpr std::string_view kZeroHash("\x82\x3c\x16\x1c\x00\x7d\x0e\x7d\x0d\x01\x07\x08\x33\x07", 14);
// Checked when compiling, so a change of the hash function cannot quietly turn the key test below
// into one of ordinary bytes. The length 14 is given because the fifth byte is NUL, where a plain
// string would end.
static_assert(core::fnv1a64(kZeroHash) == 0);

TEST(ScanMerge, PictureKeys) {
    Library lib;
    const int before = jpeg_decodes;
    // A hash of 0 is moved to 1, as the key 0 is kept for no picture. The bytes are stored as no
    // picture, which the checks for empty sets below show.
    EXPECT_EQ(intern_cover_art(lib, {reinterpret_cast<const uint8_t*>(kZeroHash.data()), kZeroHash.size()}), 1u);  // 0 would mean no picture
    EXPECT_EQ(intern_cover_art(lib, {}), 0u);
    EXPECT_EQ(intern_cover_art(lib, std::vector<uint8_t>{0xFF, 0xD8, 0xFF}), 0u);
    EXPECT_TRUE(lib.image_cache.pictures.empty());
    EXPECT_TRUE(lib.image_cache.unsaved.empty());
    EXPECT_EQ(jpeg_decodes - before, 1);  // only the broken JPEG was tried
    const std::vector<uint8_t> png = seed_png();
    const ArtKey key = intern_cover_art(lib, png);
    EXPECT_EQ(key, core::fnv1a64({reinterpret_cast<const char*>(png.data()), png.size()}));
    // The cache counts the thumbnail's RGB bytes, not those of the PNG file: 24 * 16 * 3 = 1152.
    EXPECT_EQ(lib.image_cache.total_bytes, 24u * 16 * 3);
}

TEST(ScanMerge, TracksShowTheNearestFolderPicture) {
    Library lib;
    const std::vector<ListedFile> files = {listed("Music/A/B/song.mp3"), listed("Music/A/B/cover.jpg"),
                                           listed("Music/cover.jpg"), listed("Music/A/B/own.mp3"),
                                           listed("Other/x.mp3"), listed("Other/y/cover.png"), listed("top.mp3")};
    // The plan holds the audio files in listing order, so the tracks are 0 song.mp3, 1 own.mp3, 2
    // Other/x.mp3 and 3 top.mp3; the indexes below rely on it.
    const ScanPlan plan = merge_scanned_folder(lib, kRootPath, "Music", files);
    for (const ListedFile& f : plan.audio) {
        TrackScan scan = song(f.rel_path);
        if (f.rel_path.ends_with("own.mp3")) scan.cover = demux::CoverArt{"image/png", seed_png()};
        lib.upsert_scanned_file(0, f, scan);
    }
    auto folder_of = [&](size_t i) {
        // A null pointer means that neither the track's folder nor one above it has a picture.
        const FolderKey* key = lib.art_folder_of(lib.tracks[i]);
        return key ? key->second : std::string("none");
    };
    EXPECT_EQ(folder_of(0), "Music/A/B");
    EXPECT_EQ(folder_of(2), "none");  // Other/y is below it, not above
    EXPECT_EQ(folder_of(3), "none");
    // Only pictures some track would show are made: not Music (hidden by Music/A/B), not
    // Other/y (no track in or below it that uses it).
    const std::vector<FolderArtJob> jobs = lib.folders_needing_art();
    ASSERT_EQ(jobs.size(), 1u);
    // The path and the size of 100 come from the listing of cover.jpg, so the picture can be read
    // without searching the folder again.
    EXPECT_EQ(jobs[0], (FolderArtJob{"Music/A/B", std::string(kRootPath) + "/Music/A/B/cover.jpg", 0, 100}));
    lib.set_folder_art(0, "Music/A/B", keyed_thumbnail(seed_jpeg()));
    lib.set_folder_art(0, "Gone", keyed_thumbnail(seed_jpeg()));  // no entry any more: dropped
    EXPECT_EQ(lib.scan_counts.folder_art, 1u);
    EXPECT_TRUE(lib.folders_needing_art().empty());
    lib.finish_scan();
    const ArtKey folder_art = lib.folders.at({0, "Music/A/B"}).art;
    const ArtKey own_art = lib.tracks[1].art;
    EXPECT_NE(folder_art, 0u);
    EXPECT_NE(own_art, folder_art);
    // After the close of the scan the song without a cover shows the folder's picture, while
    // own.mp3 beside it keeps the one from its own file.
    EXPECT_EQ(lib.tracks[0].art, folder_art);
    EXPECT_TRUE(lib.tracks[1].has_own_art);
    EXPECT_EQ(lib.tracks[2].art, 0u);
    // Without Music/A/B's picture the song shows Music's, once that is made.
    merge_scanned_folder(lib, kRootPath, "Music",
                         std::vector{files[0], files[2], files[3], files[4], files[5], files[6]});
    // files[1], the cover of Music/A/B, is left out of this listing, so the search goes on upwards
    // to Music, whose picture was hidden until now and needs making.
    EXPECT_EQ(folder_of(0), "Music");
    ASSERT_EQ(lib.folders_needing_art().size(), 1u);
    // A failed picture is marked done with no art, so it is not asked for again while its file
    // stays the same.
    lib.set_folder_art(0, "Music", std::nullopt);  // the picture could not be read
    EXPECT_TRUE(lib.folders.at({0, "Music"}).art_done);
    lib.finish_scan();
    EXPECT_EQ(lib.tracks[0].art, 0u);
    EXPECT_EQ(lib.tracks[1].art, own_art);
    // No track shows the old folder picture any more, so its key is noted as dropped; own_art is
    // still in use and is not.
    EXPECT_EQ(lib.image_cache.dropped, std::vector<ArtKey>{folder_art});
}

TEST(ScanMerge, UnchangedFolderPictureKeepsItsArt) {
    Library lib;
    const std::vector<ListedFile> files = {listed("A/1.mp3"), listed("A/cover.jpg", 500, 7)};
    scan_all(lib, files);
    lib.set_folder_art(0, "A", keyed_thumbnail(seed_jpeg()));
    // A copy, because the merges below change the entry in the library and the old key is needed
    // for comparison.
    const FolderEntry made = lib.folders.at({0, "A"});
    std::vector<ListedFile> again = files;
    again[1].abs_path = "/new/place/A/cover.jpg";
    merge_scanned_folder(lib, kRootPath, "Music", again);
    const FolderEntry& kept = lib.folders.at({0, "A"});
    EXPECT_EQ(kept.art, made.art);
    EXPECT_TRUE(kept.art_done);
    EXPECT_EQ(kept.picture_path, "/new/place/A/cover.jpg");
    // The time goes from 7 to 8 with the size still 500. That is enough to forget the art and have
    // the picture read again.
    again[1].mtime = 8;
    merge_scanned_folder(lib, kRootPath, "Music", again);
    EXPECT_EQ(lib.folders.at({0, "A"}).art, 0u);
    EXPECT_FALSE(lib.folders.at({0, "A"}).art_done);
}

// A folder whose last track went loses its picture's thumbnail; a track added later to the
// folder has the picture read again rather than naming a thumbnail that is gone.
TEST(ScanMerge, FolderPictureComesBackWithANewTrack) {
    Library lib;
    // The same size and time in all three scans: the picture itself never changes, so a new job
    // for it can come only from the loss of its thumbnail.
    const ListedFile cover = listed("A/cover.jpg", 500, 7);
    scan_all(lib, {listed("A/1.mp3"), cover});
    ASSERT_EQ(lib.folders_needing_art().size(), 1u);
    lib.set_folder_art(0, "A", keyed_thumbnail(seed_jpeg()));
    lib.finish_scan();
    const ArtKey art = lib.tracks.at(0).art;
    ASSERT_NE(art, 0u);

    scan_all(lib, {cover});  // the track is gone
    lib.finish_scan();
    EXPECT_EQ(lib.image_cache.dropped, std::vector<ArtKey>{art});
    EXPECT_FALSE(lib.image_cache.holds(art));

    scan_all(lib, {listed("A/2.mp3"), cover});
    const auto jobs = lib.folders_needing_art();
    // Were the folder still marked as done, there would be no job here and the new track would
    // name a key the cache no longer holds.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].folder, "A");
    lib.set_folder_art(0, "A", keyed_thumbnail(seed_jpeg()));
    lib.finish_scan();
    // The picture has the same bytes as before and so gets the same key again.
    EXPECT_EQ(lib.tracks.at(0).art, art);
    EXPECT_TRUE(lib.image_cache.holds(art));
}

TEST(ScanMerge, FinishScanDropsPicturesNothingShows) {
    Library lib;
    scan_all(lib, {listed("a.mp3"), listed("b.mkv")});
    // The track shows 10 and the video 40. Of the keys in memory (10, 20) and those only stored
    // (30, 40), that leaves 20 and 30 to drop.
    lib.tracks[0].art = 10;
    lib.tracks[0].has_own_art = true;
    lib.videos[0].poster = 40;
    ImageCache& cache = lib.image_cache;
    // Each thumbnail is 5 * 2 * 3 = 30 bytes, so the total falls from 60 to 30 when 20 goes.
    for (const ArtKey key : {10, 20}) cache.insert(key, Thumbnail{.rgb = std::vector<uint8_t>(30), .width = 5, .height = 2});
    cache.unsaved = {10, 20};
    cache.stored_only = {30, 40};
    cache.wanted = {20};
    lib.finish_scan();
    EXPECT_EQ(cache.dropped, (std::vector<ArtKey>{20, 30}));
    EXPECT_EQ(cache.pictures.size(), 1u);
    EXPECT_TRUE(cache.pictures.contains(10));
    EXPECT_EQ(cache.total_bytes, 30u);
    EXPECT_EQ(cache.stored_only, std::set<ArtKey>{40});
    EXPECT_EQ(cache.unsaved, std::set<ArtKey>{10});
    EXPECT_TRUE(cache.wanted.empty());
    EXPECT_EQ(lib.referenced_art_keys(), (std::set<ArtKey>{10, 40}));
}

// The upserts find items through a map kept for the scan; a search of the whole list, as
// the simplest reading has it, must give the same item every time.
TEST(ScanMerge, PathLookupAgreesWithLinearSearch) {
    Library lib;
    // A fixed seed gives the same listings, roots and removals on every run, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    auto linear = [&](uint16_t root, const std::string& rel) -> std::optional<uint32_t> {
        for (const Track& t : lib.tracks)
            if (t.root == root && t.rel_path == rel) return t.id;
        return std::nullopt;
    };
    const std::string roots[] = {"/r0", "/r1", "/r2"};
    for (int round = 0; round < 40; ++round) {
        const uint16_t root = rng() % 3;
        std::vector<ListedFile> listing;
        // Each round lists about two thirds of forty names, with a time of 0 or 1, so files come,
        // go, change and stay the same between rounds.
        for (int i = 0; i < 40; ++i)
            if (rng() % 3 != 0) listing.push_back(listed(std::to_string(i) + ".mp3", 100, rng() % 2));
        const ScanPlan plan = merge_scanned_folder(lib, roots[root], "r", listing);
        for (const ListedFile& f : plan.audio) {
            // About one upsert in five goes to a random root rather than the one just merged, so
            // the lookup has to follow a change of root in the middle of a scan. The modulo keeps
            // the number within the roots there are.
            const uint16_t r = rng() % 5 == 0 ? static_cast<uint16_t>(rng() % lib.roots.size()) : plan.root;
            const std::optional<uint32_t> expected = linear(r, f.rel_path);
            lib.upsert_scanned_file(r, f, song("t"));
            const std::optional<uint32_t> got = linear(r, f.rel_path);
            ASSERT_TRUE(got);
            // A path found before the upsert must keep its id; a new one must have taken the
            // latest id, which is next_id - 1.
            if (expected) ASSERT_EQ(*got, *expected);
            else ASSERT_EQ(*got, lib.next_id - 1);
        }
        if (round % 7 == 6) lib.finish_scan();
        if (round % 11 == 10) lib.remove_root(roots[rng() % 3]);  // renumbers the roots after it
        // New tracks go to the end with higher ids, and drops and removals leave the others in
        // order.
        ASSERT_TRUE(std::ranges::is_sorted(lib.tracks, {}, &Track::id));
    }
}

TEST(ScanMerge, RemovingAnEmptyRootLeavesNoStalePathMap) {
    Library lib;
    // Root 0 has no items, so removing it later changes the root numbers without dropping a track.
    // Clearing the map only when items go would not be enough.
    merge_scanned_folder(lib, "/a", "a", {});
    scan_all(lib, {listed("x.mp3")}, "/b");
    scan_all(lib, {listed("y.mp3")}, "/c");
    lib.upsert_scanned_file(1, listed("x.mp3"), song("again"));  // the map is made for /b
    lib.remove_root("/a");  // /b and /c move down; no item goes
    // Root 1 is now /c, which has y.mp3. A map still holding /b's files under number 1 would miss
    // it and add a second y.mp3, making the count 2.
    lib.upsert_scanned_file(1, listed("y.mp3"), song("again"));
    EXPECT_EQ(std::ranges::count(lib.tracks, "y.mp3", &Track::rel_path), 1);
}

TEST(ScanMerge, TracksToMeasureAndTagEdits) {
    Library lib;
    scan_all(lib, {listed("a.mp3"), listed("b.mp3"), listed("c.mp3"), listed("d.mp3")});
    // b.mp3 has its loudness, c.mp3 failed before and d.mp3 has no full path to read from, which
    // leaves a.mp3 as the one to measure.
    lib.tracks[1].track_loudness = -9.0f;
    lib.tracks[2].measure_failed = true;
    lib.tracks[3].abs_path.clear();
    EXPECT_EQ(lib.tracks_to_measure(), (std::vector<WorkItem>{{1, std::string(kRootPath) + "/a.mp3"}}));
    lib.tracks[0].artist = "old";
    lib.tracks[0].track_no = 4;
    lib.index_dirty = false;
    // An unknown id gives false and must not mark the index as changed.
    EXPECT_FALSE(lib.apply_tag_edit(99, {.title = "x"}));
    EXPECT_FALSE(lib.index_dirty);
    // Fields left out of the edit keep their values, as track_no stays 4, while an empty text is a
    // value and clears the artist. The year is taken as given, even below zero.
    ASSERT_TRUE(lib.apply_tag_edit(1, {.title = "New", .artist = "", .year = -5, .disc_no = 2}));
    const Track& t = lib.tracks[0];
    EXPECT_EQ(t.title, "New");
    EXPECT_EQ(t.artist, "");
    EXPECT_EQ(t.year, -5);
    EXPECT_EQ(t.disc_no, 2);
    EXPECT_EQ(t.track_no, 4);
    EXPECT_EQ(t.size, 100u);
    EXPECT_TRUE(lib.index_dirty);
    EXPECT_EQ(lib.index.listing.size(), 4u);
}

}  // namespace
}  // namespace kwz::library
