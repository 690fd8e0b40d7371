/*
 * Builds Vorbis comment lists and FLAC picture blocks byte by byte and checks what the readers
 * make of them. The builders write the length fields themselves, so a test can state a false count
 * or cut off the end and see that reading stays within the data. Pictures take the longest path: a
 * picture block is encoded as base64, placed in a comment, and has to come back as the cover of
 * the tag record. The picture parser is also called directly on blocks it must accept or refuse.
 */
#include "kwz-demux/src/vorbis_comment.h"

#include <gtest/gtest.h>

#include "id3_builder.h"
#include "kwz-demux/src/picture.h"

namespace kwz::demux {
namespace {

using testing::append;
using testing::bytes;

// Comment lists store their numbers with the low byte first, picture blocks with the high byte
// first, hence the two helpers.
void put_le32(std::vector<uint8_t>& out, uint32_t v) { append(out, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void put_be32(std::vector<uint8_t>& out, uint32_t v) { append(out, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// A comment list with the given comments; `count` overrides the stated number.
std::vector<uint8_t> comment_list(std::initializer_list<std::string_view> comments, std::optional<uint32_t> count = {}) {
    std::vector<uint8_t> out;
    put_le32(out, 6);
    append(out, bytes("vendor"));
    // An override changes only the stated number; the comments themselves are still all written.
    put_le32(out, count.value_or(static_cast<uint32_t>(comments.size())));
    for (auto c : comments) {
        put_le32(out, static_cast<uint32_t>(c.size()));
        append(out, bytes(c));
    }
    return out;
}

// A picture block with the fixed description "desc" and `size` bytes of `fill` as image data. Type
// 3 is a front cover and 4 a back cover. With "image/png" and size 5 the block is 50 bytes long.
std::vector<uint8_t> flac_picture(uint32_t type, std::string_view mime, size_t size, uint8_t fill = 0x5A) {
    std::vector<uint8_t> out;
    put_be32(out, type);
    put_be32(out, static_cast<uint32_t>(mime.size()));
    append(out, bytes(mime));
    put_be32(out, 4);
    append(out, bytes("desc"));
    // Width, height, colour depth and palette size, four bytes each, all left at zero.
    out.resize(out.size() + 16, 0);
    put_be32(out, static_cast<uint32_t>(size));
    out.resize(out.size() + size, fill);
    return out;
}

std::string base64(const std::vector<uint8_t>& data, bool url_safe) {
    const char* alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                    : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t v = uint32_t{data[i]} << 16 | (i + 1 < data.size() ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < data.size() ? data[i + 2] : 0);
        // With n bytes left, n + 1 characters carry data and the rest is padding: one byte gives
        // two characters and "==", two bytes give three and "=".
        for (size_t k = 0; k < 4; ++k) out += k <= (data.size() - i) ? alphabet[v >> (18 - 6 * k) & 63] : '=';
        // Breaks the line after every tenth group, that is after 40 characters, so the decoder has
        // to skip line ends inside the value.
        if (url_safe && i % 30 == 27) out += "\r\n";
    }
    return out;
}

Tags read(const std::vector<uint8_t>& list) {
    Tags tags;
    tags::read_vorbis_comments(list, tags);
    return tags;
}

TEST(VorbisComments, FieldsByKey) {
    // The minus sign is written as its three UTF-8 bytes. The literal is split after \x92 because
    // the "3" that follows would otherwise be read as part of the hex escape.
    const Tags tags = read(comment_list({
        "title=First", "TITLE=Second", "Artist=  Someone  ", "ALBUM ARTIST=Band", "genre=17", "DATE=2021-05-03",
        "TRACKTOTAL=10", "TRACKNUMBER=3/12", "DISCNUMBER=1", "TOTALDISCS=+9", "ALBUM=", "ALBUM=Later album",
        "TITLE =ignored", "noequals", "", "REPLAYGAIN_TRACK_GAIN=\xE2\x88\x92" "3,5 dB", "R128_ALBUM_GAIN=256",
    }));
    EXPECT_EQ(tags.title, "First");
    EXPECT_EQ(tags.artist, "Someone");
    EXPECT_EQ(tags.album_artist, "Band");
    EXPECT_EQ(tags.genre, "17");  // no genre table in Vorbis comments
    EXPECT_EQ(tags.year, 2021u);
    EXPECT_EQ(tags.track_total, 10u);  // the total read first stays
    EXPECT_EQ(tags.track_no, 3u);
    EXPECT_EQ(tags.disc_no, 1u);
    EXPECT_EQ(tags.disc_total, 9u);
    EXPECT_EQ(tags.album, "Later album");  // an empty value leaves the field for a later one
    EXPECT_FLOAT_EQ(tags.track_loudness.value_or(0), -14.5f);
    EXPECT_FLOAT_EQ(tags.album_loudness.value_or(0), -24.0f);

    // A total field takes a single number, so a pair is refused as a whole instead of giving 9.
    EXPECT_FALSE(read(comment_list({"TRACKTOTAL=9/10"})).track_total);
}

TEST(VorbisComments, CountsAndLengthsAreBounded) {
    // The count says four million but three comments are there.
    EXPECT_EQ(read(comment_list({"A=1", "TITLE=t", "B=2"}, 4'000'000)).title, "t");
    // A comment running past the end stops the list; a short vendor length reads nothing.
    auto cut = comment_list({"TITLE=x", "ARTIST=y"});
    // The last comment still states 8 bytes but only 7 are left. It is dropped entirely, while the
    // title read before it stays.
    cut.pop_back();
    const Tags tags = read(cut);
    EXPECT_EQ(tags.title, "x");
    EXPECT_FALSE(tags.artist);
    // Three bytes can't hold even the vendor length. In the next case that length is far greater
    // than the four bytes behind it.
    EXPECT_EQ(read({1, 0, 0}), Tags());
    EXPECT_EQ(read({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), Tags());
}

TEST(VorbisComments, PicturesInBase64) {
    // The back cover comes first in the list, yet the front cover has to win. The different sizes
    // and fill bytes show which of the two was kept.
    const auto back = flac_picture(4, "image/jpeg", 50, 1);
    const auto front = flac_picture(3, "image/png", 70, 2);
    const std::string std_back = "METADATA_BLOCK_PICTURE=" + base64(back, false);
    const std::string url_front = "metadata_block_picture=" + base64(front, true);  // URL-safe, with line breaks
    const Tags tags = read(comment_list({std_back, url_front}));
    ASSERT_TRUE(tags.cover);
    EXPECT_EQ(tags.cover->mime, "image/png");
    EXPECT_EQ(tags.cover->data, std::vector<uint8_t>(70, 2));
    // Invalid UTF-8 in the value: skipped.
    const std::string bad = "METADATA_BLOCK_PICTURE=\xFF" + base64(back, false);
    EXPECT_FALSE(read(comment_list({bad})).cover);
}

TEST(FlacPicture, ParsesAndRejects) {
    const auto picture = parse_flac_picture(flac_picture(3, "image/PNG", 5));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->picture_type, 3u);
    EXPECT_EQ(picture->mime, "image/PNG");  // kept as stored
    EXPECT_EQ(picture->data, std::vector<uint8_t>(5, 0x5A));
    // An empty MIME type falls back to "image/jpeg".
    EXPECT_EQ(parse_flac_picture(flac_picture(0, "", 5))->mime, "image/jpeg");
    // A link in place of the picture ("-->") is no picture; nor is empty or cut-short data.
    EXPECT_FALSE(parse_flac_picture(flac_picture(3, "-->", 20)));
    EXPECT_FALSE(parse_flac_picture(flac_picture(3, "image/png", 0)));
    auto cut = flac_picture(3, "image/png", 5);
    // The block still states 5 bytes of image data but holds 4, so it is refused rather than
    // returned short.
    cut.pop_back();
    EXPECT_FALSE(parse_flac_picture(cut));
    std::vector<uint8_t> huge_mime;
    put_be32(huge_mime, 3);
    // The greatest 32-bit length with nothing behind it: the check against the remaining bytes
    // must hold without the sum wrapping round.
    put_be32(huge_mime, 0xFFFFFFFF);
    EXPECT_FALSE(parse_flac_picture(huge_mime));
}

}  // namespace
}  // namespace kwz::demux
