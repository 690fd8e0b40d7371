/*
 * Checks that looking up file kinds by key yields rows in table order, whatever order the keys
 * come in, and pins fields of a few rows.
 */
#include "kwz-demux/src/file_kinds.h"

#include <gtest/gtest.h>

namespace kwz::demux {
namespace {

std::vector<std::string_view> keys_for(std::vector<std::string_view> keys) {
    std::vector<std::string_view> out;
    for (const FileKind* row : file_kinds_for_keys(keys)) out.push_back(row->key);
    return out;
}

TEST(FileKinds, PicksRowsByExactKeyInTableOrder) {
    using V = std::vector<std::string_view>;
    // mp4 is asked for last and twice, yet comes out first and once.
    EXPECT_EQ(keys_for({"wav", "mp4", "mp4"}), V({"mp4", "wav"}));
    // Case and a trailing space count, and m4a is an extension of the aac row, not a key.
    EXPECT_EQ(keys_for({"MP4", "mp4 ", "m4a"}), V{});
    EXPECT_EQ(keys_for({}), V{});
    EXPECT_EQ(keys_for({"aac"}), V({"aac"}));
    V all;
    for (const auto& row : FILE_KINDS) all.push_back(row.key);
    EXPECT_EQ(keys_for({"playlist", "aac", "wav", "ogg", "flac", "mp3", "mka", "webm", "mkv", "mp4"}), all);
    // The next test indexes rows by these positions (2 webm, 6 ogg, 8 aac), so reordering the
    // table affects both.
    EXPECT_EQ(all, V({"mp4", "mkv", "webm", "mka", "mp3", "flac", "ogg", "wav", "aac", "playlist"}));
}

TEST(FileKinds, RowsCarryTheirExtensionsAndMimeTypes) {
    const FileKind& aac = FILE_KINDS[8];
    EXPECT_EQ(aac.description, "AAC and M4A audio");
    EXPECT_EQ(std::vector<std::string_view>(aac.extensions.begin(), aac.extensions.end()),
              std::vector<std::string_view>({"m4a", "m4b", "aac"}));
    EXPECT_FALSE(aac.is_video);
    EXPECT_TRUE(FILE_KINDS[2].is_video);
    EXPECT_EQ(FILE_KINDS[6].mime_types.size(), 3u);
}

}  // namespace
}  // namespace kwz::demux
