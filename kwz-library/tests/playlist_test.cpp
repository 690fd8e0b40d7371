#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::library {
namespace {

// Two tracks of one file name in different folders, a track without a length and a video.
Library playlist_library() {
    Library lib;
    lib.roots = {{"/music", "Music"}};
    lib.tracks = {
        {.id = 1, .root = 0, .rel_path = "Artist/Album/01 Song.flac", .title = "Song", .artist = "Artist",
         .duration = 215'500'000},
        {.id = 2, .root = 0, .rel_path = "Other/Album/01 Song.flac", .duration = 215'400'000},
        {.id = 3, .root = 0, .rel_path = "c.mp3", .title = "C", .artist = "Band"},
    };
    lib.videos = {{.id = 4, .root = 0, .rel_path = "v.mkv"}};
    lib.next_id = 5;
    lib.rebuild_index();
    lib.playlists_dirty = false;
    return lib;
}

TEST(Playlists, NamesAndMarks) {
    Library lib = playlist_library();
    const uint64_t changes = lib.change_counter;
    const uint32_t blank = lib.create_playlist("   ");
    const uint32_t named = lib.create_playlist("  Road trip \t");
    EXPECT_EQ(lib.playlists[0].name, "New playlist");
    EXPECT_EQ(lib.playlists[1].name, "Road trip");
    EXPECT_EQ((std::vector{blank, named}), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(lib.next_playlist_id, 3u);
    lib.playlists_dirty = false;
    lib.rename_playlist(named, " ");
    EXPECT_EQ(lib.playlists[1].name, "Road trip");
    EXPECT_TRUE(lib.playlists_dirty);
    lib.rename_playlist(99, "x");  // no such playlist: marked all the same
    lib.remove_playlist_entry(named, 5);
    EXPECT_EQ(lib.change_counter, changes + 5);

    lib.next_playlist_id = 0;
    EXPECT_EQ(lib.create_playlist("z"), 1u);  // a counter of 0 reads as 1
}

TEST(Playlists, EntriesFromTracks) {
    Library lib = playlist_library();
    const uint32_t id = lib.create_playlist("p");
    lib.add_to_playlist(id, {4, 1, 2, 3, 77});  // the video and the missing id are skipped
    const auto& e = lib.playlists[0].entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], (PlaylistEntry{"Artist/Album/01 Song.flac", "Artist - Song", 216.0, 1}));
    EXPECT_EQ(e[1], (PlaylistEntry{"Other/Album/01 Song.flac", "Unknown Artist - 01 Song", 215.0, 2}));
    EXPECT_EQ(e[2], (PlaylistEntry{"c.mp3", "Band - C", std::nullopt, 3}));
    EXPECT_EQ(lib.playlists[0].track_ids(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(Playlists, MovesAreClamped) {
    Library lib = playlist_library();
    const uint32_t id = lib.create_playlist("p");
    for (const char* path : {"a", "b", "c", "d", "e"}) lib.playlists[0].entries.push_back({path});
    auto order = [&] {
        std::string s;
        for (const auto& e : lib.playlists[0].entries) s += e.path;
        return s;
    };
    lib.move_playlist_entry(id, 0, -1);
    EXPECT_EQ(order(), "abcde");
    lib.move_playlist_entry(id, 1, 100);
    EXPECT_EQ(order(), "acdeb");
    lib.move_playlist_entry(id, 4, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(order(), "bacde");
    lib.move_playlist_entry(id, 2, 1);
    EXPECT_EQ(order(), "badce");
    lib.move_playlist_entry(id, 5, -1);  // past the end: nothing moves
    lib.remove_playlist_entry(id, 0);
    EXPECT_EQ(order(), "adce");
}

TEST(Playlists, ImportPicksTheTrackSharingMostTrailingFolders) {
    Library lib = playlist_library();
    const std::string pls =
        "[playlist]\nFile1=C:\\Users\\me\\Music\\Artist\\Album\\01 Song.flac\n"
        "File2=file:///mnt/Other/Album/01%20Song.flac\nTitle2=Mine\nLength2=215.5\n"
        "File3=/x/Album/01 Song.flac\nLength3=-1\n"
        "File4=gone.mp3\nTitle4=Gone\nLength4=-1\nNumberOfEntries=4\n";
    const uint32_t id = lib.import_playlist("Imported", pls, "/lists");
    const auto& e = lib.playlists.back().entries;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(lib.playlists.back().id, id);
    EXPECT_EQ(e[0], (PlaylistEntry{"Artist/Album/01 Song.flac", "Artist - Song", 216.0, 1}));
    EXPECT_EQ(e[1], (PlaylistEntry{"Other/Album/01 Song.flac", "Mine", 216.0, 2}));
    EXPECT_EQ(e[2].track, 1u);  // a tie: the track listed first
    // The list-file reader takes a length of -1 as none: the track's own length stays.
    EXPECT_EQ(e[2].duration, 216.0);
    EXPECT_EQ(e[3], (PlaylistEntry{"/lists/gone.mp3", "Gone", std::nullopt, std::nullopt}));

    // A text that is no list gives an empty playlist.
    lib.import_playlist("Nothing", "", "");
    EXPECT_TRUE(lib.playlists.back().entries.empty());
}

// Exported paths are the tracks' full paths seen from the list's own folder: relative below
// a shared folder, full otherwise; either way they read back to the same tracks.
TEST(Playlists, ExportedListsReadBackToTheSameTracks) {
    Library lib = playlist_library();
    lib.tracks[0].abs_path = "/music/Artist/Album/01 Song.flac";  // listed this run
    lib.roots[0].path = "dir:/music";  // track 2 is placed by its root's folder
    const uint32_t id = lib.create_playlist("p");
    lib.add_to_playlist(id, {1, 2});
    lib.playlists[0].entries.push_back({"/elsewhere/x.mp3"});
    lib.playlists[0].entries.push_back({"kept/as/stored.mp3"});
    const auto items = lib.export_playlist(id);
    ASSERT_TRUE(items);
    EXPECT_FALSE(lib.export_playlist(99));
    const std::string m3u8 = list_file_text(*items, 0, "/music/Lists");
    EXPECT_EQ(m3u8,
              "#EXTM3U\n#EXTINF:216,Artist - Song\n../Artist/Album/01 Song.flac\n"
              "#EXTINF:215,Unknown Artist - 01 Song\n../Other/Album/01 Song.flac\n/elsewhere/x.mp3\nkept/as/stored.mp3\n");
    const std::string pls = list_file_text(*items, 1, "/music");
    EXPECT_EQ(pls,
              "[playlist]\nFile1=Artist/Album/01 Song.flac\nTitle1=Artist - Song\nLength1=216\n"
              "File2=Other/Album/01 Song.flac\nTitle2=Unknown Artist - 01 Song\nLength2=215\n"
              "File3=/elsewhere/x.mp3\nLength3=-1\nFile4=kept/as/stored.mp3\nLength4=-1\nNumberOfEntries=4\nVersion=2\n");
    // From a folder that shares nothing below the root with the music, paths stay full.
    const std::string elsewhere = list_file_text(*items, 0, "/tmp/lists");
    EXPECT_NE(elsewhere.find("\n/music/Artist/Album/01 Song.flac\n"), std::string::npos);
    EXPECT_NE(elsewhere.find("\n/music/Other/Album/01 Song.flac\n"), std::string::npos);
    for (const auto& [text, folder] : {std::pair{m3u8, "/music/Lists"}, {pls, "/music"}, {elsewhere, "/tmp/lists"}}) {
        const uint32_t back = lib.import_playlist("back", text, folder);
        const auto it = std::ranges::find(lib.playlists, back, &Playlist::id);
        EXPECT_EQ(it->track_ids(), (std::vector<uint32_t>{1, 2})) << folder;
        EXPECT_EQ(it->entries[2].path, "/elsewhere/x.mp3");
    }
}

TEST(Playlists, EntriesFollowTheTracksAcrossRebuilds) {
    Library lib = playlist_library();
    const uint32_t id = lib.create_playlist("p");
    lib.add_to_playlist(id, {3});
    lib.playlists_dirty = false;
    lib.tracks[2].unreadable = true;
    lib.rebuild_index();
    EXPECT_FALSE(lib.playlists[0].entries[0].track);
    EXPECT_TRUE(lib.playlists_dirty);
    lib.tracks[2].unreadable = false;
    lib.rebuild_index();
    EXPECT_EQ(lib.playlists[0].entries[0].track, 3u);

    // A stored list resolves on load, and the load leaves the file clean.
    Library stored = lib;
    stored.playlists[0].entries[0].track.reset();
    Library read = playlist_library();
    ASSERT_TRUE(load_playlists(read, save_playlists(stored)));
    EXPECT_EQ(read.playlists[0].track_ids(), std::vector<uint32_t>{3});
    EXPECT_FALSE(read.playlists_dirty);
}

TEST(Playlists, KindFromName) {
    const std::pair<const char*, ListKind> cases[] = {
        {"Mix.M3U8", ListKind::M3u}, {"a.m3u", ListKind::M3u}, {"x.PLS", ListKind::Pls},
        {"m3u8", ListKind::None},   {"list.txt", ListKind::None}, {"", ListKind::None},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(playlist_kind_from_name(name), kind) << name;
}

}  // namespace
}  // namespace kwz::library
