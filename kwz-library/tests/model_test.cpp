/*
 * Checks the in-memory library model without reading any file: the title shown for a track or
 * video, the file name taken from a path, and the search for a record by id. Each test builds its
 * own plain values, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

TEST(LibraryModel, DisplayTitleFallsBackToTheFileName) {
    struct Case {
        std::string_view title, rel_path, shown;
    };
    // The dot counts only within the last part of the path, so dir.v2/noext keeps its whole name.
    // With two dots only the last suffix goes: a.b.mp3 gives a.b.
    const Case cases[] = {
        {"", "Music/Artist/01 Song.flac", "01 Song"},
        {"", "a.b.mp3", "a.b"},
        {"", ".mp3", ".mp3"},                // the dot is the first byte
        {"", "clip.backup", "clip.backup"},  // an extension of six letters stays
        {"", "dir/clip.webm5", "clip"},
        {"", "noext", "noext"},
        {"", "dir.v2/noext", "noext"},
        {" ", "x.mp3", " "},  // only an empty title falls back
        {"Song", "x.mp3", "Song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel_path);
        EXPECT_EQ((Track{.rel_path = std::string(c.rel_path), .title = std::string(c.title)}.display_title()), c.shown);
        EXPECT_EQ((VideoEntry{.rel_path = std::string(c.rel_path), .title = std::string(c.title)}.display_title()), c.shown);
    }
}

TEST(LibraryModel, PathFileName) {
    EXPECT_EQ(path_file_name("a/b/c.mp3"), "c.mp3");
    EXPECT_EQ(path_file_name("a/b/"), "");
    EXPECT_EQ(path_file_name("c.mp3"), "c.mp3");
    EXPECT_EQ(path_file_name(""), "");
}

TEST(LibraryModel, LookupsById) {
    Library lib;
    EXPECT_EQ(lib.next_id, 1u);
    EXPECT_EQ(lib.track(0), nullptr);
    // Ids ascend with gaps, so an id is not a position: 5 falls between 4 and 9 and must give
    // null.
    lib.tracks = {{.id = 1}, {.id = 4}, {.id = 9}};
    lib.videos = {{.id = 2}, {.id = 7}};
    for (const uint32_t id : {1u, 4u, 9u}) EXPECT_EQ(lib.track(id)->id, id);
    for (const uint32_t id : {0u, 2u, 5u, 10u}) EXPECT_EQ(lib.track(id), nullptr);
    EXPECT_EQ(lib.video(7)->id, 7u);
    for (const uint32_t id : {0u, 1u, 8u}) EXPECT_EQ(lib.video(id), nullptr);
}

}  // namespace
}  // namespace kwz::library
