#include "kwz-demux/src/id3.h"

#include <gtest/gtest.h>

#include "id3_builder.h"

namespace kwz::demux {
namespace {

using namespace testing;

Tags read_tag(const std::vector<uint8_t>& tag) {
    Tags tags;
    id3::read_v2(tag, tags);
    return tags;
}

// An APIC body: encoding, MIME, picture type, description, data.
std::vector<uint8_t> apic(std::string_view mime, uint8_t type, size_t size, uint8_t fill = 0xAB) {
    std::vector<uint8_t> data{3};
    append(data, bytes(mime));
    append(data, {0, type, 'd', 0});
    data.resize(data.size() + size, fill);
    return data;
}

TEST(Id3v2, ReadsTheTextFramesOfEachVersion) {
    for (uint8_t version : {3, 4}) {
        const Tags tags = read_tag(id3_tag(version, 0, concat_frames({
            id3_frame(version, "TIT2", id3_text("  Title ")),
            id3_frame(version, "TPE1", id3_text("Artist", 0)),
            id3_frame(version, "TALB", {1, 0xFF, 0xFE, 'A', 0, 'l', 0}),
            id3_frame(version, "TPE2", {2, 0, 'B', 0x20, 0xAC}),  // UTF-16 big-endian
            id3_frame(version, "TRCK", id3_text("3/12")),
            id3_frame(version, "TPOS", id3_text("/2")),
            id3_frame(version, "TYER", id3_text("May 2019")),  // no year: a later frame may give one
            id3_frame(version, "TDRC", id3_text("2019-03-01")),
            id3_frame(version, "TCON", id3_text("(17)")),
            id3_frame(version, "TIT2", id3_text("Second title")),
        })));
        EXPECT_EQ(tags.title, "Title") << int(version);
        EXPECT_EQ(tags.artist, "Artist");
        EXPECT_EQ(tags.album, "Al");
        EXPECT_EQ(tags.album_artist, "B\u20ac");
        EXPECT_EQ(tags.track_no, 3u);
        EXPECT_EQ(tags.track_total, 12u);
        EXPECT_FALSE(tags.disc_no);
        EXPECT_EQ(tags.disc_total, 2u);
        EXPECT_EQ(tags.year, 2019u);
        EXPECT_EQ(tags.genre, "Rock");
    }
}

TEST(Id3v2, Version22UsesThreeLetterFramesAndPic) {
    std::vector<uint8_t> pic{0};
    append(pic, bytes("PNG"));
    append(pic, {3, 'x', 0, 0x89, 'P', 'N', 'G'});
    const Tags tags = read_tag(id3_tag(2, 0, concat_frames({
        id3_frame(2, "TT2", id3_text("Old title", 0)),
        id3_frame(2, "TRK", id3_text("4")),
        id3_frame(2, "PIC", pic),
    })));
    EXPECT_EQ(tags.title, "Old title");
    EXPECT_EQ(tags.track_no, 4u);
    ASSERT_TRUE(tags.cover);
    EXPECT_EQ(tags.cover->mime, "image/png");
    EXPECT_EQ(tags.cover->data, std::vector<uint8_t>({0x89, 'P', 'N', 'G'}));
}

TEST(Id3v2, UnsynchronisationFootersFlagsAndPadding) {
    // Version 3: the tag-wide flag removes the 00 after each FF, also inside frame headers.
    {
        const auto raw = concat_frames({id3_frame(3, "TIT2", {0, 'a', 0xFF, 'b'}), id3_frame(3, "TPE1", id3_text("x"))});
        std::vector<uint8_t> stuffed;
        for (uint8_t b : raw) {
            stuffed.push_back(b);
            if (b == 0xFF) stuffed.push_back(0);
        }
        const Tags tags = read_tag(id3_tag(3, 0x80, stuffed));
        EXPECT_EQ(tags.title, "a\u00ffb");
        EXPECT_EQ(tags.artist, "x");
    }
    // Version 4: the tag-wide flag is ignored; a frame's own flag (0x02) with a data-length
    // indicator (0x01) is undone first, then the four length bytes dropped. The footer
    // is not a frame.
    {
        std::vector<uint8_t> data = syncsafe(4);
        append(data, {0, 'a', 0xFF, 0x00, 'b'});
        const Tags tags = read_tag(id3_tag(4, 0x80 | 0x10, concat_frames({
            id3_frame(4, "TIT2", data, 0x03),
            id3_frame(4, "TPE1", {0, 'y', 0xFF, 0x00}),  // no frame flag: the 00 stays
        })));
        EXPECT_EQ(tags.title, "a\u00ffb");
        EXPECT_EQ(tags.artist, "y\u00ff");
    }
    // Version 3 skips compressed, encrypted and grouped frames; version 4 skips compressed and
    // encrypted ones and drops a grouped frame's group byte. Padding ends the walk.
    {
        const Tags v3 = read_tag(id3_tag(3, 0, concat_frames({
            id3_frame(3, "TIT2", id3_text("grouped"), 0x20),
            id3_frame(3, "TIT2", id3_text("plain")),
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            id3_frame(3, "TPE1", id3_text("after padding")),
        })));
        EXPECT_EQ(v3.title, "plain");
        EXPECT_FALSE(v3.artist);
        std::vector<uint8_t> grouped{0x07};
        append(grouped, id3_text("Grouped"));
        const Tags v4 = read_tag(id3_tag(4, 0, concat_frames({
            id3_frame(4, "TIT2", id3_text("compressed"), 0x08),
            id3_frame(4, "TPE1", id3_text("encrypted"), 0x04),
            id3_frame(4, "TIT2", grouped, 0x40),
        })));
        EXPECT_EQ(v4.title, "Grouped");
        EXPECT_FALSE(v4.artist);
    }
}

TEST(Id3v2, ExtendedHeaderIsSkipped) {
    std::vector<uint8_t> v3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};  // size 6, plus its own 4 bytes
    append(v3, id3_frame(3, "TIT2", id3_text("after v3")));
    EXPECT_EQ(read_tag(id3_tag(3, 0x40, v3)).title, "after v3");
    std::vector<uint8_t> v4 = syncsafe(6);  // the size counts its own 4 bytes
    append(v4, {1, 0});
    append(v4, id3_frame(4, "TIT2", id3_text("after v4")));
    EXPECT_EQ(read_tag(id3_tag(4, 0x40, v4)).title, "after v4");
}

TEST(Id3v2, FrameRunningPastTheBodyEndsTheWalk) {
    auto body = concat_frames({id3_frame(3, "TIT2", id3_text("kept")), id3_frame(3, "TPE1", id3_text("cut"))});
    body.pop_back();
    const Tags tags = read_tag(id3_tag(3, 0, body));
    EXPECT_EQ(tags.title, "kept");
    EXPECT_FALSE(tags.artist);
    EXPECT_EQ(read_tag(bytes("ID3\3\0\0\0\0")), Tags());  // shorter than a header
}

TEST(Id3v2, GenreForms) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"(17)", "Rock"}, {"(17)Rock n Roll", "Rock n Roll"}, {"17", "Rock"}, {"+12", "Other"},
        {"(RX)", "(RX)"}, {"255", std::nullopt}, {"(255)", std::nullopt}, {"Synthpop", "Synthpop"},
        {"(191)", "Psybient"},
    };
    for (const auto& [text, genre] : cases)
        EXPECT_EQ(read_tag(id3_tag(3, 0, id3_frame(3, "TCON", id3_text(text)))).genre, genre) << text;
}

TEST(Id3v2, ExtendedFramesReachTheFreeFormKeys) {
    std::vector<uint8_t> txxx{0};
    append(txxx, bytes("REPLAYGAIN_TRACK_GAIN"));
    append(txxx, {0});
    append(txxx, bytes("-7.2 dB"));
    std::vector<uint8_t> comm{0, 'e', 'n', 'g'};
    append(comm, bytes("iTunPGAP"));
    append(comm, {0, '1'});
    const Tags tags = read_tag(id3_tag(3, 0, concat_frames({id3_frame(3, "TXXX", txxx), id3_frame(3, "COMM", comm),
                                                     id3_frame(3, "TXXX", {})})));
    ASSERT_TRUE(tags.track_loudness);
    EXPECT_FLOAT_EQ(*tags.track_loudness, -10.8f);
    EXPECT_TRUE(tags.gapless);
}

TEST(Id3v2, PictureChoice) {
    auto cover_of = [](std::initializer_list<std::vector<uint8_t>> frames) {
        std::vector<uint8_t> body;
        for (const auto& f : frames) append(body, id3_frame(3, "APIC", f));
        return read_tag(id3_tag(3, 0, body)).cover;
    };
    // A front cover wins over an earlier picture of another type; of two front covers the first.
    auto cover = cover_of({apic("image/jpeg", 0, 3, 1), apic("image/png", 3, 4, 2)});
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->mime, "image/png");
    EXPECT_EQ(cover->data, std::vector<uint8_t>(4, 2));
    cover = cover_of({apic("image/png", 3, 4, 1), apic("image/jpeg", 3, 4, 2)});
    EXPECT_EQ(cover->data, std::vector<uint8_t>(4, 1));
    // An oversized front cover is skipped and the other picture used.
    cover = cover_of({apic("image/png", 3, 16'777'217), apic("image/gif", 0, 2)});
    EXPECT_EQ(cover->mime, "image/gif");
    // MIME types are lower-cased; "jpg" and an empty MIME mean JPEG.
    for (const auto& [mime, expected] : {std::pair{"JPG", "image/jpeg"}, {"", "image/jpeg"}, {"image/PNG", "image/png"}})
        EXPECT_EQ(cover_of({apic(mime, 3, 2)})->mime, expected) << mime;
    // No data, or no terminator after the MIME type: no picture.
    EXPECT_FALSE(cover_of({apic("image/png", 3, 0)}));
    EXPECT_FALSE(cover_of({{3, 'i', 'm'}}));
    // A cover set before the tag is read stays.
    Tags tags;
    tags.cover = CoverArt{"image/x", {9}};
    id3::read_v2(id3_tag(3, 0, id3_frame(3, "APIC", apic("image/png", 3, 2))), tags);
    EXPECT_EQ(tags.cover->mime, "image/x");
}

TEST(Id3v2, RemoveUnsynchronisation) {
    using V = std::vector<uint8_t>;
    EXPECT_EQ(id3::remove_unsynchronisation(V{0xFF, 0x00, 0x00}), V({0xFF, 0x00}));
    EXPECT_EQ(id3::remove_unsynchronisation(V{0xFF, 0x00, 0xFF, 0x00}), V({0xFF, 0xFF}));
    EXPECT_EQ(id3::remove_unsynchronisation(V{0x01, 0xFF}), V({0x01, 0xFF}));
}

TEST(Id3v1, ReadsTheTrailer) {
    Tags tags;
    auto trailer = id3v1(" V1 title ", "1999", 0, 7, 12);
    std::copy_n("Artist", 6, trailer.begin() + 33);
    id3::read_v1(trailer, tags);
    EXPECT_EQ(tags.title, "V1 title");
    EXPECT_EQ(tags.artist, "Artist");
    EXPECT_FALSE(tags.album);
    EXPECT_EQ(tags.year, 1999u);
    EXPECT_EQ(tags.track_no, 7u);
    EXPECT_EQ(tags.genre, "Other");

    // A comment running into byte 126 is no track number; genre 255 is none.
    Tags other;
    id3::read_v1(id3v1("x", "", 0x20, 7, 255), other);
    EXPECT_FALSE(other.track_no);
    EXPECT_FALSE(other.genre);
    EXPECT_FALSE(other.year);
    // Not "TAG", or fewer than 128 bytes: nothing.
    Tags none;
    auto bad = id3v1("x", "", 0, 0, 0);
    id3::read_v1(std::span(bad).first(127), none);
    bad[0] = 'X';
    id3::read_v1(bad, none);
    EXPECT_EQ(none, Tags());
}

}  // namespace
}  // namespace kwz::demux
