// Vorbis comment editing and the FLAC block layout, over hand-built files.
#include "kwz-demux/tests/flac_builder.h"
#include "kwz-tagwrite/src/vorbis_comments.h"
#include "kwz-tagwrite/tests/support.h"

namespace kwz::tagwrite::testing {
namespace {

using demux::testing::flac_block;
using demux::testing::flac_streaminfo;
using demux::testing::id3_tag;

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Vendor, count and comments always agree here; blocks with wrong lengths are put together by hand
// in the tests that need them.
Bytes comment_block(std::string_view vendor, std::initializer_list<std::string_view> comments) {
    Bytes out = cat({le32(uint32_t(vendor.size())), bytes(vendor), le32(uint32_t(comments.size()))});
    for (std::string_view c : comments) append(out, cat({le32(uint32_t(c.size())), bytes(c)}));
    return out;
}

// Passes true for the cover, as Ogg does, so a new cover shows up in the returned list. EXPECT is
// used because the ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> edited(std::initializer_list<std::string_view> comments, const TagEdit& edit) {
    auto list = VorbisComments::parse(comment_block("v", comments));
    EXPECT_TRUE(list);
    list->apply_edit(edit, true);
    return list->comments();
}

TEST(VorbisComments, Edits) {
    using List = std::vector<std::string>;
    // Both spellings of the key go, whatever their case. "TITLEX" is a different key, and the bare
    // "TITLE" has no "=", so both stay, and the new title lands at the end.
    TagEdit edit = title_edit("New");
    EXPECT_EQ(edited({"title=a", "Title=b", "TITLEX=c", "no equals sign", "TITLE"}, edit),
              (List{"TITLEX=c", "no equals sign", "TITLE", "TITLE=New"}));

    edit = TagEdit{};
    // Setting an empty text removes the field. "ALBUM ARTIST" and "albumartist" are both known
    // spellings, while "ALBUM_ARTIST" with an underscore is not and stays.
    edit.album_artist = set_text("");
    edit.genre = set_text("Ska");
    EXPECT_EQ(edited({"ALBUM ARTIST=x", "albumartist=y", "ALBUM_ARTIST=z", "genre=old"}, edit),
              (List{"ALBUM_ARTIST=z", "GENRE=Ska"}));

    // The pair is written back as two comments; an unreadable total falls back on the
    // total inside the number.
    edit = TagEdit{};
    edit.track_number = set_number(4);
    EXPECT_EQ(edited({"TRACKTOTAL=x", "TRACKNUMBER=3/12", "a=b"}, edit), (List{"a=b", "TRACKNUMBER=4", "TRACKTOTAL=12"}));
    // Three totals compete: 12 inside the number, 20 and 30. The first total comment in the list
    // wins, its spaces are trimmed, and all spellings collapse into TRACKTOTAL.
    EXPECT_EQ(edited({"tracknumber=3/12", "TOTALTRACKS= 20 ", "TRACKSTOTAL=30"}, edit), (List{"TRACKNUMBER=4", "TRACKTOTAL=20"}));
    // Clearing the number leaves the total, which is written back under the same key.
    edit.track_number = clear_number();
    EXPECT_EQ(edited({"TRACKNUMBER=3", "TRACKTOTAL=12"}, edit), (List{"TRACKTOTAL=12"}));
    edit = TagEdit{};
    edit.disc_total = set_number(2);
    // The byte 0xFF is not valid UTF-8, so the old number counts as missing. It is dropped
    // although only the total was edited, since both comments are always rewritten together.
    EXPECT_EQ(edited({"DISCNUMBER=\xFF", "DISCSTOTAL=5"}, edit), (List{"DISCTOTAL=2"}));

    edit = TagEdit{};
    // Year 0 removes both DATE and YEAR and writes nothing in their place.
    edit.year = set_year(0);
    EXPECT_EQ(edited({"DATE=1999", "year=1999", "x=1"}, edit), (List{"x=1"}));
    edit.year = set_year(2024);
    EXPECT_EQ(edited({"DATE=1999"}, edit), (List{"DATE=2024"}));

    edit = TagEdit{};
    edit.cover = CoverEdit::remove();
    EXPECT_EQ(edited({"METADATA_BLOCK_PICTURE=AAAA", "coverart=AAAA", "COVERARTMIME=image/png", "x=1"}, edit), (List{"x=1"}));
    // The expected text is built with the same two functions the code uses, so this checks only
    // the key and the wiring; the bytes themselves are checked in the tests below.
    edit.cover = CoverEdit::set("image/png", bytes_of("P"));
    EXPECT_EQ(edited({}, edit), (List{"METADATA_BLOCK_PICTURE=" + base64(picture_block("image/png", bytes_of("P")))}));
}

TEST(VorbisComments, ParseRefusesCountsTheBlockCannotHold) {
    const Bytes good = comment_block("vendor", {"A=1", "B=2"});
    EXPECT_TRUE(VorbisComments::parse(good));
    EXPECT_TRUE(VorbisComments::parse(cat({good, Bytes{1}})));  // the Vorbis framing bit
    // In order: too short for the vendor length; a vendor of 7 with 6 bytes there; a count field
    // of 3 bytes; a count of 3 with room for two lengths; a comment of 5 with 3 bytes there; a
    // second comment whose length field has 3 bytes; and a last comment short of one byte. The
    // sixth has exactly the 8 bytes that its count of 2 asks for, so only the check inside the
    // loop catches it.
    const std::vector<Bytes> bad = {
        Bytes{1, 0, 0},
        cat({le32(7), bytes("vendor")}),
        cat({le32(6), bytes("vendor"), Bytes{0, 0, 0}}),
        cat({le32(0), le32(3), le32(0), le32(0)}),
        cat({le32(0), le32(1), le32(5), bytes("A=1")}),
        cat({le32(0), le32(2), le32(1), bytes("x"), Bytes{0, 0, 0}}),
        Bytes(good.begin(), good.end() - 1),
    };
    for (const Bytes& block : bad) {
        auto list = VorbisComments::parse(block);
        // ASSERT stops the test here, because error() must not be called on a result that holds a
        // value.
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error(), TagWriteError::damaged("the comment block is cut short"));
    }
}

TEST(VorbisComments, Base64) {
    // The inputs cover remainders of 0, 1 and 2 bytes. The last one splits into 62, 63, 62, 63 and
    // so reaches the final two characters of the alphabet.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"}};
    for (const auto& [in, out] : vectors) EXPECT_EQ(base64(bytes_of(in)), out);
}

TEST(VorbisComments, PictureBlock) {
    // The 20 zero bytes are the five empty fields between the MIME type and the picture length.
    EXPECT_EQ(picture_block("image/png", bytes_of("PIC")),
              cat({Bytes{0, 0, 0, 3, 0, 0, 0, 9}, bytes("image/png"), Bytes(20, 0), Bytes{0, 0, 0, 3}, bytes("PIC")}));
}

// The block type numbers of the FLAC format.
enum : uint8_t { kInfo = 0, kPad = 1, kSeek = 3, kComments = 4, kPicture = 6 };
using BlockList = std::vector<std::pair<uint8_t, Bytes>>;
// Placed behind the metadata blocks of every file that flac() builds, since the writer refuses a
// file in which it finds no audio frame.
const Bytes kFrames = demux::testing::flac_frame(0, demux::testing::flac_payload(5, 1));

// Only the final block gets the last-block flag. Comparing whole files therefore also checks that
// the flag moves when a block is added or removed at the end.
Bytes flac(const BlockList& blocks) {
    Bytes out = bytes("fLaC");
    for (size_t i = 0; i < blocks.size(); ++i) append(out, flac_block(blocks[i].first, blocks[i].second, i + 1 == blocks.size()));
    append(out, kFrames);
    return out;
}

TEST(FlacWrite, BlockLayout) {
    const Bytes info = flac_streaminfo(4096);
    const Bytes old_picture = picture_block("image/jpeg", bytes_of("OLD"));
    const Bytes new_picture = picture_block("image/png", bytes_of("NEW"));
    TagEdit title = title_edit("T");
    TagEdit cover;
    cover.cover = CoverEdit::set("image/png", bytes_of("NEW"));
    TagEdit no_cover;
    no_cover.cover = CoverEdit::remove();
    // The vendor is the one given to a list made for a file without comments; files that have a
    // comment block keep their own vendor, "v" in the cases below.
    const Bytes fresh_title = comment_block("Sonderquay", {"TITLE=T"});
    struct Case {
        const char* name;
        BlockList old;
        TagEdit edit;
        BlockList expected;
    };
    // Each row gives the blocks before and after one edit. A cover edit on a file without a
    // comment block also adds an empty one, as the third row shows. With several comment blocks
    // only the first survives, so "B=2" is gone in the second row and is not merged.
    const std::vector<Case> cases = {
        {"a comment block goes between STREAMINFO and PADDING", {{kInfo, info}, {kPad, Bytes(10)}}, title,
         {{kInfo, info}, {kComments, fresh_title}, {kPad, Bytes(10)}}},
        {"the first comment block keeps its place, later ones go",
         {{kInfo, info}, {kSeek, Bytes(18, 1)}, {kComments, comment_block("v", {"A=1"})}, {kPad, Bytes(4)},
          {kComments, comment_block("w", {"B=2"})}},
         title, {{kInfo, info}, {kSeek, Bytes(18, 1)}, {kComments, comment_block("v", {"A=1", "TITLE=T"})}, {kPad, Bytes(4)}}},
        {"a new cover goes in front of the trailing padding",
         {{kInfo, info}, {kPicture, old_picture}, {kPad, Bytes(3)}, {kPad, Bytes(5)}}, cover,
         {{kInfo, info}, {kComments, comment_block("Sonderquay", {})}, {kPicture, new_picture}, {kPad, Bytes(3)}, {kPad, Bytes(5)}}},
        {"at the very end without padding", {{kInfo, info}, {kComments, comment_block("v", {})}}, cover,
         {{kInfo, info}, {kComments, comment_block("v", {})}, {kPicture, new_picture}}},
        {"pictures removed", {{kInfo, info}, {kPicture, old_picture}, {kComments, comment_block("v", {})}, {kPicture, old_picture}},
         no_cover, {{kInfo, info}, {kComments, comment_block("v", {})}}},
        {"pictures kept", {{kInfo, info}, {kPicture, old_picture}}, title,
         {{kInfo, info}, {kComments, fresh_title}, {kPicture, old_picture}}},
    };
    for (const Case& c : cases) EXPECT_EQ(written(EditableKind::Flac, flac(c.old), c.edit), flac(c.expected)) << c.name;
}

TEST(FlacWrite, LeadingId3TagKept) {
    const BlockList blocks = {{kInfo, flac_streaminfo(1)}, {kComments, comment_block("v", {})}};
    const BlockList edited_blocks = {{kInfo, flac_streaminfo(1)}, {kComments, comment_block("v", {"TITLE=T"})}};
    // The third tag has the footer flag 0x10 in a version 3 header and ten extra bytes behind it.
    // Those bytes must be skipped as part of the tag to find the stream, and must come out
    // unchanged.
    for (const Bytes& tag : {id3_tag(3, 0, Bytes(6, 0)), id3_tag(4, 0x10, Bytes(2, 0)), cat({id3_tag(3, 0x10, Bytes(2, 0)), Bytes(10, 'F')})}) {
        EXPECT_EQ(written(EditableKind::Flac, cat({tag, flac(blocks)}), title_edit("T")), cat({tag, flac(edited_blocks)}));
    }
}

TEST(FlacWrite, Refusals) {
    struct Case {
        Bytes file;
        Kind kind;
        std::string_view text;
    };
    // Not marked as the last block, so the rows that use it promise more metadata to come.
    const Bytes info_block = flac_block(kInfo, flac_streaminfo(1), false);
    // Each row breaks one thing. The version 3 ID3 header states a size of 128, as its size bytes
    // carry 7 bits each, with only 4 bytes behind it. The bytes 0x81, 0 start a last padding block
    // but lack two of the three length bytes. The comment block claims a vendor of 9 bytes and has
    // one; that message comes from VorbisComments::parse.
    const std::vector<Case> cases = {
        {bytes("fLa"), Kind::Damaged, "not a FLAC stream"},
        {cat({id3_tag(4, 0, {}), bytes("fLa")}), Kind::Damaged, "not a FLAC stream"},
        // An ID3 footer flag that points past the end of the file.
        {cat({bytes("ID3"), Bytes{4, 0, 0x10, 0, 0, 0, 0}, bytes("fLaC")}), Kind::Damaged, "the ID3 tag is cut short"},
        {cat({bytes("ID3"), Bytes{3, 0, 0, 0, 0, 1, 0}, bytes("fLaC")}), Kind::Damaged, "the ID3 tag is cut short"},
        {cat({bytes("fLaC"), info_block, Bytes{0x81, 0}}), Kind::Damaged, "the metadata is cut short"},
        {bytes("fLaC"), Kind::Damaged, "the metadata is cut short"},
        {cat({bytes("fLaC"), Bytes{0x80, 0, 0, 35}, flac_streaminfo(1)}), Kind::Damaged, "a metadata block is cut short"},
        {cat({bytes("fLaC"), flac_block(kPad, Bytes(4), false), flac_block(kInfo, flac_streaminfo(1), true)}), Kind::Damaged,
         "the stream info block is not first"},
        {cat({bytes("fLaC"), info_block, flac_block(kComments, Bytes{9, 0, 0, 0, 'v'}, true)}), Kind::Damaged,
         "the comment block is cut short"},
        {cat({bytes("fLaC"), flac_block(kInfo, flac_streaminfo(1), true)}), Kind::Damaged, "it holds no audio"},
        {cat({bytes("fLaC"), flac_block(kInfo, flac_streaminfo(1), true), Bytes(1, 0)}), Kind::Damaged, "it holds no audio"},
        {cat({bytes("fLaC"), flac_block(kInfo, flac_streaminfo(1), true), Bytes(65536, 0)}), Kind::Damaged,
         "it holds no audio"},
        // A frame header whose CRC-8 is wrong is no frame.
        {cat({bytes("fLaC"), flac_block(kInfo, flac_streaminfo(1), true), Bytes{0xFF, 0xF8, 0xC9, 0x18, 0, 0}}),
         Kind::Damaged, "it holds no audio"},
    };
    for (const Case& c : cases) EXPECT_TRUE(refused(write_tags(EditableKind::Flac, c.file, title_edit("T")), c.kind, c.text));

    TagEdit huge;
    // The picture alone is as long as a 24-bit block length can state. The 32 bytes of fields and
    // the 10 of "image/jpeg" push the block 42 bytes over.
    huge.cover = CoverEdit::set("image/jpeg", Bytes(0xFFFFFF, 1));
    EXPECT_TRUE(refused(write_tags(EditableKind::Flac, flac({{kInfo, flac_streaminfo(1)}}), huge), Kind::CannotEdit,
                        "a metadata block would be bigger than FLAC allows"));
}

}  // namespace
}  // namespace kwz::tagwrite::testing
