// The MP4 path over hand-built files: the rebuilt item list, the free box, the moved chunk
// offsets, fragmented files and the refusals.
#include <sys/mman.h>

#include "kwz-demux/tests/mp4_builder.h"
#include "kwz-tagwrite/src/mp4.h"
#include "kwz-tagwrite/tests/support.h"

namespace kwz::tagwrite::testing {
namespace {

using demux::testing::be16;
using demux::testing::be32;
using demux::testing::be64;
using demux::testing::box;
using demux::testing::full_box;
using demux::testing::ftyp;

// The data box puts a type and a zero locale in front of the value: 1 is UTF-8 text, 13 JPEG, 14
// PNG and 0 plain binary. An item thus takes 24 bytes plus its value, and a title longer by ten
// characters makes the movie box grow by exactly ten.
Bytes item(std::string_view key, uint32_t type, const Bytes& value) {
    return box(key, box("data", cat({be32(type), be32(0), value})));
}
Bytes text_item(std::string_view key, std::string_view text) { return item(key, 1, bytes(text)); }
// Number and total are 16-bit values behind two zero bytes. The size sets the length of the whole
// value: 6 for disk, and 8 for trkn, which ends in two more zero bytes.
Bytes pair_item(std::string_view key, uint16_t n, uint16_t t, size_t size) {
    Bytes value = cat({Bytes{0, 0}, be16(n), be16(t)});
    value.resize(size, 0);
    return item(key, 0, value);
}
Bytes join(const std::vector<Bytes>& parts) { return demux::testing::cat(parts); }

// The size is written by hand: 4 + 4 + 8 + 8 + 9 = 33 bytes. The tests compare whole boxes, so
// where the writer makes a handler box itself it must produce these same bytes.
const Bytes kHdlr = cat({be32(33), bytes("hdlr"), Bytes(8, 0), bytes("mdirappl"), Bytes(9, 0)});
// The four zero bytes are the version and flags of meta as a full box; its children start behind
// them.
Bytes udta_with(const std::vector<Bytes>& items) {
    return box("udta", box("meta", cat({Bytes(4, 0), kHdlr, box("ilst", join(items))})));
}

// The entries are absolute positions in the file, in 32 bits for stco and 64 for co64. They are
// what has to be corrected when the media data moves.
Bytes offsets_table(const std::vector<uint64_t>& offsets, bool wide) {
    Bytes entries;
    for (uint64_t o : offsets) append(entries, wide ? be64(o) : be32(o));
    return full_box(wide ? "co64" : "stco", 0, 0, cat({be32(offsets.size()), entries}));
}
// Just the boxes on the way to the offset table are built, with no other track data in them.
Bytes track(const std::vector<uint64_t>& offsets, bool wide = false) {
    return box("trak", box("mdia", box("minf", box("stbl", offsets_table(offsets, wide)))));
}

const Bytes kMvhd = full_box("mvhd", 0, 0, Bytes(96, 0));
// The mdat box is 48 bytes with its header, so relative offsets from 8 to 47 point at media bytes.
const Bytes kMedia(40, 0xAB);

// The offsets of the first stco or co64 table.
std::vector<uint64_t> offsets_in(const Bytes& file) {
    for (std::string_view name : {"stco", "co64"}) {
        // The name is searched as plain bytes, without walking the boxes, so titles and media in
        // these tests must not contain it.
        const auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
        if (at == file.end()) continue;
        const size_t p = size_t(at - file.begin()) + 12;  // behind version, flags and count
        const size_t width = name == "co64" ? 8 : 4;
        std::vector<uint64_t> out;
        // Only the low byte of the count is read, which limits this helper to tables of up to 255
        // entries.
        for (size_t i = 0, n = file[p - 1]; i < n; ++i) {
            uint64_t v = 0;
            for (size_t k = 0; k < width; ++k) v = v << 8 | file[p + i * width + k];
            out.push_back(v);
        }
        return out;
    }
    return {};
}

// The size includes the 8-byte header, so apart from 0, which means no box, it must be at least 8
// or the subtraction wraps.
Bytes free_box(size_t size) { return size ? cat({be32(size), bytes("free"), Bytes(size - 8, 0)}) : Bytes{}; }

// ftyp, moov, a free box of `free_size` bytes (none for 0), mdat with offsets into the
// mdat; `offsets` are relative to the start of the mdat box.
struct MovieFirst {
    Bytes file;
    // Both positions belong to the file as built, before any edit. They are equal when no free box
    // lies between the movie box and the mdat.
    uint64_t movie_end = 0;
    uint64_t media_start = 0;
};
MovieFirst movie_first(const std::vector<Bytes>& items, std::vector<int64_t> relative, bool wide = false,
                       size_t free_size = 0) {
    // The offsets depend on the movie box's size, so the box is built first with zeros in their
    // place. Its size depends on how many entries there are and how wide they are, not on their
    // values, so the second build has the same length.
    const size_t movie_size = box("moov", cat({kMvhd, track(std::vector<uint64_t>(relative.size()), wide), udta_with(items)})).size();
    const uint64_t end = ftyp().size() + movie_size;
    std::vector<uint64_t> offsets;
    // The sum is taken in signed numbers because an entry may be negative and then points in front
    // of the mdat.
    for (int64_t r : relative) offsets.push_back(uint64_t(int64_t(end + free_size) + r));
    return {cat({ftyp(), box("moov", cat({kMvhd, track(offsets, wide), udta_with(items)})), free_box(free_size),
                 box("mdat", kMedia)}),
            end, end + free_size};
}

TEST(Mp4Write, MovieBoxSizeChanges) {
    const std::vector<int64_t> relative = {-10, 0, 8, 30};  // one entry points in front of the movie box end
    struct Case {
        const char* name;
        size_t old_title, new_title;
        bool wide;
        int64_t moved;      // by how much entries into the media move
        size_t free_bytes;  // size of the free box behind the new movie box
        size_t old_free = 0;  // size of the free box behind the old one
    };
    // A free box needs at least 8 bytes, which decides the cases. Growing by 10 into 30 leaves 20,
    // and into 10 leaves nothing; neither moves the media. Growing by 10 into 12 would leave 2,
    // too few for a header, so the old box goes and the media moves by 10 - 12 = -2. Growing by 40
    // past 30 moves it by 10. Shrinking by 5 next to 8 joins both into 13, while shrinking by 3
    // alone has to move the media back.
    const std::vector<Case> cases = {
        {"grown by 10", 1, 11, false, 10, 0},
        {"grown, 64-bit offsets", 1, 11, true, 10, 0},
        {"shrunk by 20: a free box", 21, 1, false, 0, 20},
        {"shrunk by 8: a free box", 9, 1, false, 0, 8},
        {"shrunk by 3: offsets move back", 4, 1, false, -3, 0},
        {"grown by 10 into a free box of 30", 1, 11, false, 0, 20, 30},
        {"grown by 10 into a free box of 10", 1, 11, false, 0, 0, 10},
        {"grown by 10, a free box of 12 too small to leave one", 1, 11, false, -2, 0, 12},
        {"grown by 40 past a free box of 30", 1, 41, false, 10, 0, 30},
        {"shrunk by 5 next to a free box of 8", 6, 1, false, 0, 13, 8},
    };
    for (const Case& c : cases) {
        const MovieFirst old =
            movie_first({text_item("\xA9nam", std::string(c.old_title, 'o'))}, relative, c.wide, c.old_free);
        const Bytes out = written(EditableKind::Mp4, old.file, title_edit(std::string(c.new_title, 'n')));
        const int64_t growth = int64_t(c.new_title) - int64_t(c.old_title);
        // The title is the one thing that changes, so the movie box grows or shrinks by the
        // difference of the title lengths.
        const size_t new_end = size_t(int64_t(old.movie_end) + growth);
        std::vector<uint64_t> expected;
        // Entries in front of the mdat must stay. With an old free box the entry at -10 lies
        // inside that box, not in the movie box, and still does not move: the border is where the
        // media starts, not where the movie box ends.
        for (int64_t r : relative) expected.push_back(uint64_t(int64_t(old.media_start) + r + (r >= 0 ? c.moved : 0)));
        EXPECT_EQ(offsets_in(out), expected) << c.name;
        // Comparing everything behind the new movie box shows that nothing else was inserted and
        // that the media bytes are unchanged.
        const Bytes behind(out.begin() + ptrdiff_t(new_end), out.end());
        EXPECT_EQ(behind, cat({free_box(c.free_bytes), box("mdat", kMedia)})) << c.name;
    }
}

TEST(Mp4Write, OffsetsStayWhenNoMediaFollowsTheMovieBox) {
    // The mdat stands in front of the movie box here, so its position does not depend on the movie
    // box's size.
    const std::vector<uint64_t> offsets = {24, 40};
    const Bytes moov = box("moov", cat({kMvhd, track(offsets), udta_with({})}));
    const Bytes out = written(EditableKind::Mp4, cat({ftyp(), box("mdat", kMedia), moov}), title_edit("longer title"));
    EXPECT_EQ(offsets_in(out), offsets);
    // The new item takes 25 bytes, more than the 12 of the trailing free box, so the file's end
    // shifts. No media lies there, and the offsets must still stay.
    const Bytes out2 = written(EditableKind::Mp4, cat({ftyp(), box("mdat", kMedia), moov, box("free", Bytes(4))}), title_edit("t"));
    EXPECT_EQ(offsets_in(out2), offsets);
}

// The movie box of a file that begins with ftyp and moov (a shrunk one may be followed by a free
// box), the media data behind it.
Bytes movie_after(const Bytes& moov, const TagEdit& edit) {
    const Bytes out = written(EditableKind::Mp4, cat({ftyp(), moov, box("mdat", kMedia)}), edit);
    const size_t at = ftyp().size();
    // A result too short for a box header gives an empty movie box, so the comparison fails
    // without a read past the end.
    if (out.size() < at + 8) return {};
    const size_t size = size_t(out[at]) << 24 | size_t(out[at + 1]) << 16 | size_t(out[at + 2]) << 8 | out[at + 3];
    // The size comes from the written file, so it is held to the file's end; a wrong one then
    // shows up as a mismatch.
    return Bytes(out.begin() + ptrdiff_t(at), out.begin() + ptrdiff_t(std::min(out.size(), at + size)));
}

TEST(Mp4Write, ItemList) {
    // There is no track in this movie box, hence no offset table, and a changed size alters
    // nothing but the item list and the boxes around it.
    const auto movie = [](const std::vector<Bytes>& items) { return box("moov", cat({kMvhd, udta_with(items)})); };
    // The content is not a proper row of child boxes. It must be carried over as plain bytes, so
    // the writer cannot insist on reading items it does not edit.
    const Bytes freeform = box("----", bytes("mean....name....data"));
    struct Case {
        const char* name;
        std::vector<Bytes> old;
        TagEdit edit;
        std::vector<Bytes> expected;
    };
    TagEdit genre;
    genre.genre = set_text("Jazz");
    TagEdit big_track;
    // The field has 16 bits. Without a cap 70000 would wrap to 70000 - 65536 = 4464, a believable
    // but wrong track number.
    big_track.track_number = set_number(70000);
    TagEdit no_total;
    no_total.track_total = clear_number();
    // A copy of the edit above with the number cleared as well: the same old pair then loses its
    // whole item, where clearing the total alone keeps 3 with a total of 0.
    TagEdit no_pair = no_total;
    no_pair.track_number = clear_number();
    TagEdit disc;
    disc.disc_total = set_number(2);
    TagEdit texts = title_edit("T");
    texts.artist = set_text("A");
    // An empty text removes the old album item and adds none.
    texts.album = set_text("");
    texts.album_artist = set_text("AA");
    texts.year = set_year(1999);
    TagEdit cover;
    cover.cover = CoverEdit::set("image/png", bytes_of("PNG"));
    TagEdit no_cover;
    no_cover.cover = CoverEdit::remove();
    TagEdit year_zero;
    year_zero.year = set_year(0);
    // Items that are not edited keep their place at the front, and the new ones follow in the
    // writer's own order. The 4-byte disk value is too short for a pair, so the 1 in it is not
    // taken over and the number becomes 0. Setting one cover replaces both old ones and gives type
    // 14 for PNG.
    const std::vector<Case> cases = {
        {"genre replaces both genre items", {text_item("\xA9gen", "Rock"), freeform, pair_item("gnre", 0, 18, 2)}, genre,
         {freeform, text_item("\xA9gen", "Jazz")}},
        {"numbers are capped at 65535", {}, big_track, {pair_item("trkn", 65535, 0, 8)}},
        {"total cleared", {pair_item("trkn", 3, 12, 8)}, no_total, {pair_item("trkn", 3, 0, 8)}},
        {"both cleared", {pair_item("trkn", 3, 12, 8)}, no_pair, {}},
        {"unreadable old pair counts as 0", {item("disk", 0, Bytes{0, 0, 0, 1})}, disc, {pair_item("disk", 0, 2, 6)}},
        {"texts in item order",
         {text_item("\xA9" "alb", "old"), text_item("\xA9nam", "old"), text_item("\xA9" "cmt", "keep")}, texts,
         {text_item("\xA9" "cmt", "keep"), text_item("\xA9nam", "T"), text_item("\xA9" "ART", "A"), text_item("aART", "AA"),
          text_item("\xA9" "day", "1999")}},
        {"cover set", {item("covr", 13, bytes("JPG")), item("covr", 13, bytes("JPG2"))}, cover, {item("covr", 14, bytes("PNG"))}},
        {"cover removed", {item("covr", 13, bytes("JPG"))}, no_cover, {}},
        {"year 0 removes the date", {text_item("\xA9" "day", "2001")}, year_zero, {}},
    };
    // The whole movie box is compared. A list that loses its last item stays as an empty ilst with
    // its handler, unlike an ID3 tag, which disappears.
    for (const Case& c : cases) EXPECT_EQ(movie_after(movie(c.old), c.edit), movie(c.expected)) << c.name;
}

TEST(Mp4Write, UserDataAndMetaBoxesBuiltOrKept) {
    const Bytes name = text_item("\xA9nam", "T");
    // No udta: one is appended as the movie box's last child.
    EXPECT_EQ(movie_after(box("moov", kMvhd), title_edit("T")), box("moov", cat({kMvhd, udta_with({name})})));
    // udta without meta; further meta boxes dropped, other children and further udta kept.
    const Bytes other = box("name", bytes("x"));
    // The first udta gets the new meta behind the children it already has. The second one is not
    // touched, and the order of the movie box's children stays, even with mvhd in the middle.
    EXPECT_EQ(movie_after(box("moov", cat({box("udta", other), kMvhd, box("udta", other)})), title_edit("T")),
              box("moov", cat({box("udta", cat({other, box("meta", cat({Bytes(4, 0), kHdlr, box("ilst", name)}))})), kMvhd,
                               box("udta", other)})));
    // The first meta has a handler but no ilst, so the list is added to it; the second meta is the
    // one to be dropped.
    const Bytes two_metas = box("udta", cat({box("meta", cat({Bytes(4, 0), kHdlr})), other, box("meta", Bytes(4, 0))}));
    EXPECT_EQ(movie_after(box("moov", two_metas), title_edit("T")),
              box("moov", box("udta", cat({box("meta", cat({Bytes(4, 0), kHdlr, box("ilst", name)})), other}))));
    // A meta laid out as a plain box stays one; its extra ilst boxes go.
    const Bytes plain = box("udta", box("meta", cat({kHdlr, box("ilst", {}), box("ilst", text_item("\xA9" "ART", "a"))})));
    // Here hdlr follows the box header directly, and the result must not gain the four version
    // bytes. The new list takes the first ilst's place, and the artist in the second list is not
    // merged into it.
    EXPECT_EQ(movie_after(box("moov", plain), title_edit("T")), box("moov", box("udta", box("meta", cat({kHdlr, box("ilst", name)})))));
}

TEST(Mp4Write, FragmentedFiles) {
    // The old title has 20 characters, so the 30-character edits below grow the box by 10 and the
    // single letter shrinks it by 19.
    const Bytes moov = box("moov", cat({kMvhd, udta_with({text_item("\xA9nam", std::string(20, 'o'))})}));
    // Flag 0x000001 says that the header carries an absolute base offset, while 0x020000 makes
    // offsets count from the moof box. The content has the same length for each flag value, so
    // fragment(0).size() below holds for all of them.
    const auto fragment = [](uint32_t tfhd_flags) {
        return cat({box("moof", box("traf", full_box("tfhd", 0, tfhd_flags, cat({be32(1), be64(1000)})))), box("mdat", kMedia)});
    };
    // This index stores the fragments' absolute positions. Its presence is enough for a refusal
    // when they would move, even though these fragments count from their own moof.
    const Bytes mfra = box("mfra", Bytes(8, 0));
    const Bytes with_index = cat({ftyp(), moov, fragment(0x020000), mfra});
    EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, with_index, title_edit(std::string(30, 'n'))), Kind::CannotEdit,
                        "a fragmented file with a random access index"));
    // Shrinking by 8 or more leaves a free box and moves nothing: allowed.
    EXPECT_TRUE(write_tags(EditableKind::Mp4, with_index, title_edit("n")));
    // Without an index: fragments with absolute base offsets cannot move; relative ones can.
    EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, cat({ftyp(), moov, fragment(0x000001)}), title_edit(std::string(30, 'n'))),
                        Kind::CannotEdit, "a fragmented file whose fragments would move"));
    const Bytes relative = cat({ftyp(), moov, fragment(0x020000)});
    const Bytes out = written(EditableKind::Mp4, relative, title_edit(std::string(30, 'n')));
    // The file's last bytes are the fragment: it moved back by 10 as a whole and nothing in it was
    // rewritten.
    EXPECT_EQ(Bytes(out.end() - ptrdiff_t(fragment(0).size()), out.end()), fragment(0x020000));
}

TEST(Mp4Write, Refusals) {
    struct Case {
        const char* name;
        Bytes file;
        Kind kind;
        std::string_view text;
    };
    const Bytes moov = box("moov", kMvhd);
    // A 32-bit size of 1 announces a 64-bit size behind the name; the largest such value would
    // wrap if added to a position. The damaged child and the short meta have no mdat behind them,
    // yet their own fault is reported, so the movie box is read before media data is missed. The
    // short offset table counts 2 entries and holds 1.
    const std::vector<Case> cases = {
        {"empty", {}, Kind::Damaged, "not an MP4 file"},
        {"first box not ftyp", cat({moov, ftyp()}), Kind::Damaged, "not an MP4 file"},
        {"header cut", cat({ftyp(), Bytes{0, 0, 0}}), Kind::Damaged, "a box is cut short"},
        {"64-bit header cut", cat({ftyp(), be32(1), bytes("mdat"), Bytes(4, 0)}), Kind::Damaged, "a box is cut short"},
        {"box past the end", cat({ftyp(), be32(100), bytes("mdat")}), Kind::Damaged, "a box does not fit in the file"},
        {"box smaller than its header", cat({ftyp(), be32(4), bytes("mdat")}), Kind::Damaged, "a box does not fit in the file"},
        {"64-bit size past the end", cat({ftyp(), be32(1), bytes("mdat"), be64(~uint64_t{0})}), Kind::Damaged,
         "a box does not fit in the file"},
        {"no moov", cat({ftyp(), box("mdat", kMedia)}), Kind::Damaged, "no movie box"},
        {"two moov", cat({ftyp(), moov, box("mdat", {}), moov}), Kind::Damaged, "more than one movie box"},
        {"no media data", cat({ftyp(), moov}), Kind::Damaged, "it holds no audio"},
        {"empty media data", cat({ftyp(), box("mdat", {}), moov}), Kind::Damaged, "it holds no audio"},
        {"damaged child", cat({ftyp(), box("moov", cat({kMvhd, Bytes{0, 0, 0, 9}}))}), Kind::Damaged, "a box is cut short"},
        {"meta cut short", cat({ftyp(), box("moov", box("udta", box("meta", Bytes{0, 0})))}), Kind::Damaged,
         "the meta box is cut short"},
        {"bad box inside the movie box",
         cat({ftyp(), box("moov", cat({box("trak", cat({be32(1), bytes("mdia"), be64(16)})), udta_with({})})), box("mdat", kMedia)}),
         Kind::Damaged, "a box in the movie box does not fit"},
        {"offset table cut short", cat({ftyp(), box("moov", cat({box("trak", full_box("stco", 0, 0, cat({be32(2), be32(1)}))), udta_with({})})),
                                        box("mdat", kMedia)}),
         Kind::Damaged, "a chunk offset table is cut short"},
    };
    // The title makes the movie box grow, so in the cases with an mdat behind it the media has to
    // move and the offset tables have to be read.
    for (const Case& c : cases) EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, c.file, title_edit("grown title")), c.kind, c.text)) << c.name;

    const MovieFirst near_limit = movie_first({}, {0});
    Bytes file = near_limit.file;
    // The end is moved back by one to leave out the literal's closing zero. The byte behind the
    // name in the file is the version, also zero, but the search should not depend on that.
    const auto stco = std::search(file.begin(), file.end(), std::begin("stco"), std::end("stco") - 1);
    // This is 5 below the largest 32-bit value, 4294967295. The new title item takes 24 + 10 = 34
    // bytes, so the moved offset would be 4294967324 and would wrap to 28 in an stco entry.
    const Bytes limit = be32(4294967290u);
    std::copy(limit.begin(), limit.end(), stco + 12);
    EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, file, title_edit("0123456789")), Kind::CannotEdit,
                        "a chunk offset would not fit in 32 bits"));
}

TEST(Mp4Write, BoxesOver4GbAreRefused) {
    // Untouched anonymous pages cost no memory, and the size is checked before any copy.
    const size_t size = 0xFFFFFFF8;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(map), size);
    EXPECT_EQ(mp4::make_box(mp4::box_type("ilst"), payload).error(), TagWriteError::cannot_edit("a box would be bigger than 4 GB"));
    // The first four bytes of the same mapping read as zero, as anonymous pages do, so a payload
    // that fits gives an ordinary 12-byte box.
    EXPECT_EQ(mp4::make_box(mp4::box_type("free"), payload.first(4)), box("free", Bytes(4, 0)));
    ::munmap(map, size);
}

}  // namespace
}  // namespace kwz::tagwrite::testing
