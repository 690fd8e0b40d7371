// The Ogg path over hand-built streams: header pages laid out anew, later pages renumbered
// only when the count of header pages changes, other streams left alone, and the refusals.
#include "kwz-demux/tests/ogg_builder.h"
#include "kwz-tagwrite/src/ogg.h"
#include "kwz-tagwrite/tests/support.h"

namespace kwz::tagwrite::testing {
namespace {

using demux::testing::ogg_page;
using demux::testing::opus_head;
using demux::testing::opus_packet;
using demux::testing::opus_tags;

// The bytes are little-endian. Each one is widened to uint32_t before its shift, so a byte of 0x80
// or more in the top place does not overflow a signed int. The caller keeps at + 3 inside b.
uint32_t le32_at(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Keeps the low 32 bits, lowest byte first: 2 becomes 02 00 00 00.
Bytes le32_bytes(size_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A page as the builder makes it, with its sequence number and a valid checksum.
Bytes sealed(Bytes page, uint32_t sequence) {
    // The sequence number sits at offset 18 and the checksum at 22, both little-endian. The old
    // checksum is zeroed first because an Ogg checksum is taken with its own field at zero.
    for (int i = 0; i < 4; ++i) page[18 + i] = uint8_t(sequence >> (8 * i)), page[22 + i] = 0;
    const uint32_t crc = ogg::page_checksum(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = uint8_t(crc >> (8 * i));
    return page;
}

struct PageView {
    uint8_t header_type;
    uint64_t granule;
    uint32_t serial, sequence;
    Bytes lacing;
    Bytes whole;
};

// Walks from page to page by the sizes the headers give, without looking for the capture pattern,
// so the input must be a well-formed stream. A tail of fewer than 27 bytes ends the walk.
std::vector<PageView> pages_of(const Bytes& file) {
    std::vector<PageView> pages;
    for (size_t at = 0; at + 27 <= file.size();) {
        PageView p{file[at + 5], 0, le32_at(file, at + 14), le32_at(file, at + 18), {}, {}};
        // Goes from the highest byte, offset 13, down to offset 6, which turns the little-endian
        // field into a number.
        for (int i = 7; i >= 0; --i) p.granule = p.granule << 8 | file[at + 6 + i];
        // Byte 26 counts the lacing values, and the values follow from byte 27.
        p.lacing.assign(file.begin() + at + 27, file.begin() + at + 27 + file[at + 26]);
        // A page is its 27 fixed bytes, the lacing table and the sum of the lacing values: a table
        // of {255, 10} gives 27 + 2 + 265 = 294 bytes.
        size_t size = 27 + p.lacing.size();
        for (uint8_t l : p.lacing) size += l;
        p.whole.assign(file.begin() + at, file.begin() + at + size);
        pages.push_back(p);
        at += size;
    }
    return pages;
}

// Checksum and layout of one written page.
void expect_sealed(const PageView& page) {
    Bytes zeroed = page.whole;
    std::fill_n(zeroed.begin() + 22, 4, 0);
    EXPECT_EQ(le32_at(page.whole, 22), ogg::page_checksum(zeroed));
}

Bytes vorbis_id() { return cat({bytes("\x01vorbis"), Bytes(23, 1)}); }
Bytes vorbis_comments(std::string_view comment) {
    // Vorbis and Opus share the comment block layout. The 8 bytes of Opus magic give way to the
    // Vorbis packet start, and the closing 1 is the framing bit that Vorbis adds.
    Bytes tags = opus_tags(comment);
    return cat({bytes("\x03vorbis"), Bytes(tags.begin() + 8, tags.end()), Bytes{1}});
}
// The size counts the whole packet with its 7-byte start, so it must be at least 7 or the unsigned
// subtraction wraps.
Bytes vorbis_setup(size_t size) { return cat({bytes("\x05vorbis"), Bytes(size - 7, 5)}); }

Bytes opus_file(uint32_t serial = 7) {
    return cat({ogg_page(serial, 2, 0, {opus_head(312)}), ogg_page(serial, 0, 0, {opus_tags("TITLE=old")}),
                sealed(ogg_page(serial, 0, 960, {opus_packet(1), opus_packet(2)}), 2),
                sealed(ogg_page(serial, 4, 1920, {opus_packet(3)}), 3)});
}

TEST(OggWrite, OpusTagsStillOnOnePageLeavesLaterPagesAlone) {
    const Bytes file = opus_file();
    const Bytes out = written(EditableKind::Ogg, file, title_edit("A new title"));
    const Bytes expected_headers = cat({sealed(ogg_page(7, 2, 0, {opus_head(312)}), 0),
                                        sealed(ogg_page(7, 0, 0, {opus_tags("TITLE=A new title")}), 1)});
    // The length of both old header pages, and so the offset of the first audio page. Everything
    // from there on must come back byte for byte, sequence numbers 2 and 3 included, as there are
    // still two header pages.
    const size_t old_headers = ogg_page(7, 2, 0, {opus_head(312)}).size() + ogg_page(7, 0, 0, {opus_tags("TITLE=old")}).size();
    EXPECT_EQ(out, cat({expected_headers, Bytes(file.begin() + old_headers, file.end())}));
    // The same edit again gives the same bytes.
    EXPECT_EQ(written(EditableKind::Ogg, out, title_edit("A new title")), out);
}

TEST(OggWrite, GrownCommentSpillsOntoANewPageAndLaterPagesAreRenumbered) {
    const uint32_t serial = 0x01020304;
    const Bytes setup = vorbis_setup(2000);
    // Comment and setup packet share page 1, so the file has two header pages and three audio
    // pages. The odd number 0xFFFFFFFF shows whether renumbering shifts the old number or counts
    // afresh.
    const Bytes file = cat({ogg_page(serial, 2, 0, {vorbis_id()}), ogg_page(serial, 0, 0, {vorbis_comments("a=b"), setup}),
                            sealed(ogg_page(serial, 0, 4096, {opus_packet(1)}), 2),
                            sealed(ogg_page(serial, 0, 8192, {opus_packet(2)}), 0xFFFFFFFF),
                            sealed(ogg_page(serial, 4, 9000, {opus_packet(3)}), 4)});
    // The comment packet grows to 64033 bytes and needs 252 lacing values, the setup packet 8
    // more. A page holds 255, so three of the setup's values fit on page 1 and five go to page 2.
    const std::string title(64000, 't');
    const Bytes out = written(EditableKind::Ogg, file, title_edit(title));

    const auto old_pages = pages_of(file);
    const auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 6u);
    for (const PageView& p : pages) expect_sealed(p);
    EXPECT_EQ(pages[0].whole, sealed(ogg_page(serial, 2, 0, {vorbis_id()}), 0));
    // Page 1 closes at 255 lacing values in the middle of the setup packet; page 2 continues it.
    EXPECT_EQ(pages[1].lacing.size(), 255u);
    EXPECT_EQ(pages[1].header_type, 0);
    EXPECT_EQ(pages[1].granule, 0u);  // the comment packet ends on it
    // Flag 1 marks a page that begins inside a packet.
    EXPECT_EQ(pages[2].header_type, 1);
    EXPECT_EQ(pages[2].granule, 0u);
    // 2000 is 7 * 255 + 215; the value below 255 is what ends the packet.
    EXPECT_EQ(pages[2].lacing.back(), 2000 % 255);
    Bytes packets;
    // Header and lacing table are cut off both pages, so the joined bodies must give the two
    // packets without a gap or a repeat.
    for (int i = 1; i <= 2; ++i) append(packets, Bytes(pages[i].whole.begin() + 27 + pages[i].lacing.size(), pages[i].whole.end()));
    // The title goes behind the kept a=b, which raises the comment count from 1 to 2.
    EXPECT_EQ(packets, cat({bytes("\x03vorbis"), le32_bytes(0), le32_bytes(2), le32_bytes(3), bytes("a=b"),
                            le32_bytes(6 + title.size()), bytes("TITLE="), bytes(title), Bytes{1}, setup}));
    // One more header page puts old page i - 1 at place i, and its number goes up by one.
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(pages[i].sequence, old_pages[i - 1].sequence + 1) << i;
        EXPECT_EQ(pages[i].granule, old_pages[i - 1].granule);
        // Compared from byte 26 on, because the sequence number and checksum just before it have
        // to differ.
        EXPECT_EQ(Bytes(pages[i].whole.begin() + 26, pages[i].whole.end()), Bytes(old_pages[i - 1].whole.begin() + 26, old_pages[i - 1].whole.end()));
    }
    EXPECT_EQ(pages[4].sequence, 0u);  // modulo 2^32
}

TEST(OggWrite, PagesOfAChainedStreamAreCopied) {
    const Bytes second = cat({sealed(ogg_page(9, 2, 0, {opus_head(0)}), 0), sealed(ogg_page(9, 0, 0, {opus_tags("x=y")}), 1),
                              sealed(ogg_page(9, 4, 960, {opus_packet(9)}), 2)});
    const Bytes file = cat({opus_file(), second});
    // A comment too long for one page moves the first stream's pages, never the second's.
    const Bytes out = written(EditableKind::Ogg, file, title_edit(std::string(70000, 'x')));
    // A page body holds at most 255 * 255 = 65025 bytes, so the comment takes two pages: five
    // pages for the first stream and three for the second.
    const auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 8u);
    // The audio pages were 2 and 3 and move up by one.
    EXPECT_EQ(pages[3].sequence, 3u);
    EXPECT_EQ(pages[4].sequence, 4u);
    EXPECT_EQ(Bytes(out.end() - ptrdiff_t(second.size()), out.end()), second);
}

TEST(OggWrite, Refusals) {
    struct Case {
        const char* name;
        Bytes file;
        Kind kind;
        std::string_view text;
    };
    const Bytes head = ogg_page(7, 2, 0, {opus_head(0)});
    const Bytes tags = ogg_page(7, 0, 0, {opus_tags("")});
    Bytes cut = tags;
    // The header and its lacing table stay whole, but the body is one byte shorter than they
    // promise.
    cut.pop_back();
    Bytes bad_block = opus_tags("");
    // The count follows 8 bytes of magic and a 4-byte vendor length of zero. Nine comments are
    // promised and the packet ends before them.
    bad_block[12] = 9;  // comment count 9
    // Length decides between two of the messages: 30 zero bytes at the end could hold a page
    // header and are reported as bytes between pages, while a lone 4-byte "OggS" is too short for
    // one and counts as a page cut short.
    const std::vector<Case> cases = {
        {"empty", {}, Kind::Damaged, "no pages"},
        {"short header", Bytes(head.begin(), head.begin() + 26), Kind::Damaged, "a page is cut short"},
        {"short body", cat({head, cut}), Kind::Damaged, "a page is cut short"},
        {"junk at the start", cat({Bytes{0}, head, tags}), Kind::Damaged, "the stream has bytes between pages"},
        {"version 1", ogg_page(7, 2, 0, {opus_head(0)}, false, 1), Kind::Damaged, "the stream has bytes between pages"},
        {"junk at the end", cat({head, tags, Bytes(30, 0)}), Kind::Damaged, "the stream has bytes between pages"},
        {"tail shorter than a page", cat({head, tags, bytes("OggS")}), Kind::Damaged, "a page is cut short"},
        {"no first-page flag", cat({ogg_page(7, 0, 0, {opus_head(0)}), tags}), Kind::Damaged,
         "the stream does not begin where it should"},
        {"other codec", cat({ogg_page(7, 2, 0, {bytes("\x7f" "FLAC")}), tags}), Kind::CannotEdit,
         "only Ogg Vorbis and Ogg Opus can be edited"},
        {"multiplexed start", cat({head, ogg_page(8, 2, 0, {opus_head(0)}), tags}), Kind::CannotEdit,
         "a stream that begins with several logical streams at once"},
        {"headers cut short", head, Kind::Damaged, "the headers are cut short"},
        {"packet runs off the last page", cat({head, ogg_page(7, 0, 0, {Bytes(255, 1)}, true)}), Kind::Damaged,
         "the headers are cut short"},
        {"audio on the last header page", cat({head, ogg_page(7, 0, 0, {opus_tags(""), opus_packet(1)})}), Kind::CannotEdit,
         "the audio starts on the page the headers end on"},
        {"no comment magic", cat({head, ogg_page(7, 0, 0, {bytes("OpusTagz")})}), Kind::Damaged,
         "the second packet is not the comment header"},
        {"comment block", cat({head, ogg_page(7, 0, 0, {bad_block})}), Kind::Damaged, "the comment block is cut short"},
        {"headers alone", cat({head, tags}), Kind::Damaged, "it holds no audio"},
        {"only another stream behind the headers", cat({head, tags, ogg_page(8, 2, 0, {opus_head(0)})}), Kind::Damaged,
         "it holds no audio"},
    };
    for (const Case& c : cases) EXPECT_TRUE(refused(write_tags(EditableKind::Ogg, c.file, title_edit("t")), c.kind, c.text)) << c.name;
}

}  // namespace
}  // namespace kwz::tagwrite::testing
