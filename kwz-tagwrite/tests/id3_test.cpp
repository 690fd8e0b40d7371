// The MP3 path over hand-built ID3 tags: what is read from each version, how the frame
// list is edited and written, the ID3v1 trailer, and every refusal.
#include "kwz-demux/tests/id3_builder.h"
#include "kwz-tagwrite/tests/support.h"

namespace kwz::tagwrite::testing {
namespace {

using demux::testing::concat_frames;
using demux::testing::id3_frame;
using demux::testing::id3_tag;
using demux::testing::id3_text;
using demux::testing::id3v1;

// The first four bytes are an MPEG-1 Layer III header for 128 kbit/s at 44.1 kHz, so the frame
// would run 144 * 128000 / 44100 = 417 bytes. These 11 bytes end long before the next header is
// due. The FF 00 pair inside would lose its zero if unsynchronisation were undone beyond the tag.
const Bytes kAudio{0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4, 0xFF, 0x00, 5};

// An empty list gives a tag of the ten header bytes alone, which Refusals uses for files that have
// a tag but no audio.
Bytes v24(std::initializer_list<Bytes> frames) { return id3_tag(4, 0, concat_frames(frames)); }
// Such a frame takes 10 header bytes, 1 encoding byte and the text, so "t" makes 12 bytes and a
// tag holding just that frame 22. The room sizes in TagKeepsItsRoom are counted this way.
Bytes text_frame(std::string_view id, std::string_view text) { return id3_frame(4, id, id3_text(text)); }
Bytes mp3(const Bytes& tag) { return cat({tag, kAudio}); }
// What the writer makes of `old` when the tag it writes is `expected`'s: a tag that fits
// the old one's room is padded to fill it. Both files end in the audio alone.
Bytes in_room_of(const Bytes& old, const Bytes& expected) {
    // The tag lengths come from subtracting the audio, so this works just for files that are a tag
    // followed by kAudio; an ID3v1 trailer would be counted as part of the tag.
    const size_t old_tag = old.size() - kAudio.size(), new_tag = expected.size() - kAudio.size();
    // A length of 0 means that no frame was left and the tag goes altogether, padding included. A
    // tag as long as the old one or longer gets no padding.
    if (new_tag == 0 || new_tag >= old_tag) return expected;
    // The ten header bytes are left behind because they hold the size of the unpadded body;
    // id3_tag writes a new header for the padded one.
    Bytes body(expected.begin() + 10, expected.begin() + ptrdiff_t(new_tag));
    body.resize(old_tag - 10, 0);
    return mp3(id3_tag(4, 0, body));
}

// A v2.4 tag of the frames padded to `room` bytes, as one that fits the old tag's room is written.
Bytes v24_in(size_t room, std::initializer_list<Bytes> frames) {
    // Room counts the ten header bytes as well. It must be at least 10 plus the frames, since
    // resize would otherwise cut the last frame, and below 10 the subtraction wraps.
    Bytes body = concat_frames(frames);
    body.resize(room - 10, 0);
    return id3_tag(4, 0, body);
}

TEST(Id3Write, FramesReadEditedAndWritten) {
    struct Case {
        const char* name;
        Bytes file;
        TagEdit edit;
        Bytes expected;
    };
    TagEdit all_cleared = clear_all();
    // Year 0 stands for no year: the frame is removed, and no "0" is written.
    TagEdit year_zero;
    year_zero.year = set_year(0);
    // An edit with no field set still has the tag rewritten as v2.4, so the cases using it show
    // the conversion by itself.
    TagEdit untouched;
    // A v2.2 PIC names its format in three bare letters where APIC has a zero-terminated MIME
    // type. Encoding 0, picture type 3, description "d" and the data are the same in both. The
    // second PIC in the table ends within the format letters and is dropped.
    const Bytes png_pic = cat({Bytes{0}, bytes("PNG"), Bytes{3}, bytes("d"), Bytes{0}, bytes("pic")});
    const Bytes png_apic = cat({Bytes{0}, bytes("image/png"), Bytes{0, 3}, bytes("d"), Bytes{0}, bytes("pic")});
    // The status bits sit one place lower in v2.4, so 0xC0 here must come out as 0x60. The TPE1
    // frame beside it in the table has 0x80 in the second flag byte, which marks compression, and
    // is left out.
    const Bytes v23_status_frame = cat({bytes("TIT2"), Bytes{0, 0, 0, 2, 0xC0, 0x00, 3, 'x'}});
    // A v2.3 frame size counts the bytes after unsynchronisation is undone, so 3 stays 3. In v2.4
    // it counts the stored bytes, so 4 becomes 3 once FF 00 E0 is FF E0; flag 0x02 goes and status
    // bit 0x40 stays. Both extended headers say 6, but that spans 6 bytes in v2.4 and 10 in v2.3,
    // where the four size bytes come on top. A wrong skip would make the frame walk start in the
    // middle of a header.
    const std::vector<Case> cases = {
        {"no tag, title set", kAudio, title_edit("Song"), mp3(v24({text_frame("TIT2", "Song")}))},
        {"every field cleared leaves no tag",
         mp3(v24({text_frame("TIT2", "a"), text_frame("TPE1", "b"), text_frame("TRCK", "3/12"),
                  text_frame("TDRC", "1999"), id3_frame(4, "APIC", png_apic)})),
         all_cleared, kAudio},
        {"v2.3 year becomes TDRC behind the kept frames",
         mp3(id3_tag(3, 0, concat_frames({id3_frame(3, "TYER", id3_text("1999", 0)), id3_frame(3, "TDAT", id3_text("0101", 0)),
                                          id3_frame(3, "TIT2", id3_text("t", 0)), id3_frame(3, "TIME", id3_text("1200", 0))}))),
         untouched, mp3(v24({id3_frame(4, "TIT2", id3_text("t", 0)), text_frame("TDRC", "1999")}))},
        {"v2.2 frames renamed, PIC converted, others dropped",
         mp3(id3_tag(2, 0, concat_frames({id3_frame(2, "TT2", id3_text("t", 1)), id3_frame(2, "TP1", id3_text("a")),
                                          id3_frame(2, "TDA", id3_text("0101")), id3_frame(2, "TAL", id3_text("b")),
                                          id3_frame(2, "PIC", png_pic), id3_frame(2, "PIC", Bytes{0, 'J', 'P'})}))),
         untouched,
         mp3(v24({id3_frame(4, "TIT2", id3_text("t", 1)), text_frame("TPE1", "a"), text_frame("TALB", "b"),
                  id3_frame(4, "APIC", png_apic)}))},
        {"v2.3 status flags move, format flags drop the frame",
         mp3(id3_tag(3, 0, cat({v23_status_frame, bytes("TPE1"), Bytes{0, 0, 0, 2, 0, 0x80, 3, 'y'}}))), untouched,
         mp3(id3_tag(4, 0, cat({bytes("TIT2"), Bytes{0, 0, 0, 2, 0x60, 0x00, 3, 'x'}})))},
        {"v2.3 unsynchronised body",
         mp3(id3_tag(3, 0x80, cat({bytes("TIT2"), Bytes{0, 0, 0, 3, 0, 0, 0, 0xFF, 0x00, 0xFE}}))), untouched,
         mp3(v24({id3_frame(4, "TIT2", Bytes{0, 0xFF, 0xFE})}))},
        {"v2.4 unsynchronised frames lose their unsynchronisation flag",
         mp3(id3_tag(4, 0x80, cat({bytes("TIT2"), Bytes{0, 0, 0, 4, 0x40, 0x02, 0, 0xFF, 0x00, 0xE0}}))), untouched,
         mp3(id3_tag(4, 0, cat({bytes("TIT2"), Bytes{0, 0, 0, 3, 0x40, 0x00, 0, 0xFF, 0xE0}})))},
        {"v2.4 extended header and footer dropped, their room kept as padding",
         mp3(id3_tag(4, 0x50, cat({Bytes{0, 0, 0, 6, 1, 0}, text_frame("TIT2", "t"), Bytes(7, 0)}))), untouched,
         mp3(v24({text_frame("TIT2", "t")}))},
        {"v2.3 extended header length counts its own size field",
         mp3(id3_tag(3, 0x40, cat({Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, id3_frame(3, "TPE1", id3_text("p"))}))), untouched,
         mp3(v24({text_frame("TPE1", "p")}))},
        {"year 0 removes TDRC", mp3(v24({text_frame("TDRC", "2001-05"), text_frame("TIT2", "t")})), year_zero,
         mp3(v24({text_frame("TIT2", "t")}))},
    };
    for (const Case& c : cases) {
        auto out = write_tags(EditableKind::Mp3, c.file, c.edit);
        // The fatal check guards the dereference below: a refused case prints its sentence and
        // ends the test.
        ASSERT_TRUE(out) << c.name << ": " << out.error().sentence();
        EXPECT_EQ(*out, in_room_of(c.file, c.expected)) << c.name;
    }
}

TEST(Id3Write, TextsReplaceEveryFrameOfTheirIdAndKeepOthersInOrder) {
    // This tag takes 10 + 14 + 15 + 16 + 14 = 69 bytes. The expected one needs 10 + 14 + 14 + 19 =
    // 57, so in_room_of adds 12 bytes of padding.
    const Bytes file = mp3(v24({text_frame("TIT2", "old"), text_frame("TCON", "Rock"), text_frame("TIT2", "older"),
                                id3_frame(4, "PRIV", bytes("keep"))}));
    TagEdit edit = title_edit("Neu");
    edit.genre = set_text("");  // an empty text clears
    // Spaces around a text are part of it and must reach the frame unchanged.
    edit.artist = set_text(" padded ");
    // The kept frame comes first although it stood last in the old tag; the edited texts follow
    // behind it.
    const Bytes expected = mp3(v24({id3_frame(4, "PRIV", bytes("keep")), text_frame("TIT2", "Neu"), text_frame("TPE1", " padded ")}));
    EXPECT_EQ(written(EditableKind::Mp3, file, edit), in_room_of(file, expected));
}

TEST(Id3Write, TrackAndDiscPairs) {
    struct Case {
        std::optional<std::string> old;  // TRCK text
        // A default FieldEdit, written {} in the table, leaves that half of the pair as the old
        // frame has it, unlike clear_number, which drops it.
        FieldEdit<uint32_t> number, total;
        std::optional<std::string> expected;
    };
    // A total without a number is written behind a 0, as "0/10", since the text has no other way
    // to place it. Blanks and a plus sign are tolerated, so " +5 / 9 /1" gives number 5. A half
    // that is no number counts as absent: "x/y" with number 2 becomes "2", not "2/y".
    const std::vector<Case> cases = {
        {"3/12", set_number(4), {}, "4/12"},
        {"3/12", set_number(4), clear_number(), "4"},
        {"7", clear_number(), clear_number(), std::nullopt},
        {std::nullopt, {}, set_number(10), "0/10"},
        {" +5 / 9 /1", {}, set_number(11), "5/11"},
        {"x/y", set_number(2), {}, "2"},
    };
    for (const Case& c : cases) {
        // A case without old text starts from a file with no tag at all, so it also covers making
        // a new tag.
        const Bytes file = c.old ? mp3(v24({text_frame("TRCK", *c.old)})) : kAudio;
        TagEdit edit;
        edit.track_number = c.number;
        edit.track_total = c.total;
        // TRCK is the one frame in these files, so when it goes the tag goes with it and the audio
        // alone is left.
        const Bytes expected = c.expected ? mp3(v24({text_frame("TRCK", *c.expected)})) : kAudio;
        EXPECT_EQ(written(EditableKind::Mp3, file, edit), in_room_of(file, expected)) << c.old.value_or("(none)");
    }
    // The disc pair is TPOS, edited after TRCK.
    TagEdit edit;
    edit.disc_total = set_number(2);
    edit.track_number = set_number(1);
    // The old tag has 22 bytes and the new one 36, so no padding is due and the files are compared
    // without in_room_of. The total joins the old number 1, which the edit does not touch.
    EXPECT_EQ(written(EditableKind::Mp3, mp3(v24({text_frame("TPOS", "1")})), edit),
              mp3(v24({text_frame("TRCK", "1"), text_frame("TPOS", "1/2")})));
}

TEST(Id3Write, CoverReplacesEveryPicture) {
    // Picture type 4 is a back cover. It has to go as well, though the new picture is written as
    // type 3, the front cover, with an empty description.
    const Bytes old_apic = cat({Bytes{0}, bytes("image/jpeg"), Bytes{0, 4, 0}, bytes("back")});
    const Bytes file = mp3(v24({id3_frame(4, "APIC", old_apic), text_frame("TIT2", "t"), id3_frame(4, "APIC", old_apic)}));
    TagEdit edit;
    // The data is no real JPEG, so the test relies on the writer taking the given MIME type
    // without looking into the picture.
    edit.cover = CoverEdit::set("image/jpeg", bytes_of("JPEGDATA"));
    const Bytes apic = cat({Bytes{0}, bytes("image/jpeg"), Bytes{0, 3, 0}, bytes("JPEGDATA")});
    EXPECT_EQ(written(EditableKind::Mp3, file, edit),
              in_room_of(file, mp3(v24({text_frame("TIT2", "t"), id3_frame(4, "APIC", apic)}))));
    // The removal replaces the earlier cover edit and is applied to the original file, so two old
    // pictures are taken out here too.
    edit.cover = CoverEdit::remove();
    EXPECT_EQ(written(EditableKind::Mp3, file, edit), in_room_of(file, mp3(v24({text_frame("TIT2", "t")}))));
}

TEST(Id3Write, TagKeepsItsRoom) {
    const std::string long_title(40, 'l');
    struct Case {
        const char* name;
        Bytes file;
        std::string title;
        Bytes expected;
    };
    // The sizes count the header: "an old title" gives 10 + 10 + 1 + 12 = 33. The long title needs
    // 61 bytes, which fits a room of 100 but not one of 30. With a footer the old tag is 10 + 14 +
    // 10 = 34 bytes, and all of them can be used by the new tag, which has no footer.
    const std::vector<Case> cases = {
        {"a shorter title leaves padding", mp3(v24({text_frame("TIT2", "an old title")})), "t",
         mp3(v24_in(33, {text_frame("TIT2", "t")}))},
        {"a longer title takes padding", mp3(v24_in(100, {text_frame("TIT2", "t")})), long_title,
         mp3(v24_in(100, {text_frame("TIT2", long_title)}))},
        {"a tag outgrowing its room gets none", mp3(v24_in(30, {text_frame("TIT2", "t")})), long_title,
         mp3(v24({text_frame("TIT2", long_title)}))},
        {"the room of a footer is used", mp3(id3_tag(4, 0x10, text_frame("TIT2", "old"))), "t",
         mp3(v24_in(34, {text_frame("TIT2", "t")}))},
    };
    for (const Case& c : cases) EXPECT_EQ(written(EditableKind::Mp3, c.file, title_edit(c.title)), c.expected) << c.name;

    // A cover put on and taken off again and again: the file keeps the size of its largest tag.
    Bytes file = mp3(v24({text_frame("TIT2", "t")}));
    TagEdit on, off;
    on.cover = CoverEdit::set("image/png", Bytes(5000, 7));
    off.cover = CoverEdit::remove();
    // The first cover sets the size for the cycles below: 10 header bytes, 12 for the title and
    // 5023 for the picture make a tag of 5045 bytes and a file of 5056.
    file = written(EditableKind::Mp3, file, on);
    const size_t with_cover = file.size();
    for (int cycle = 0; cycle < 4; ++cycle) {
        // Taking the cover off leaves its bytes as padding, and putting it on again uses up
        // exactly that padding. If padding were added on top of the room instead, the file would
        // grow with each cycle.
        file = written(EditableKind::Mp3, written(EditableKind::Mp3, file, off), on);
        EXPECT_EQ(file.size(), with_cover);
        // Comparing backwards from the end shows that the audio still closes the file, whatever
        // the tag's length.
        EXPECT_TRUE(std::equal(kAudio.rbegin(), kAudio.rend(), file.rbegin()));
    }
}

// The trailer's fields as the edit leaves them.
struct Trailer {
    Bytes title;  // 30 bytes
    Bytes year;   // 4 bytes
    // The names give the offset from the start of the 128-byte trailer; genre is its last byte,
    // 127.
    uint8_t byte125, byte126, genre;
};

// The file starts with a trailer but no ID3v2 tag. The defaults, byte 125 zero and byte 126 nine,
// make it an ID3v1.1 trailer with track 9.
Trailer trailer_after(const TagEdit& edit, uint8_t byte125 = 0, uint8_t byte126 = 9) {
    const Bytes out = written(EditableKind::Mp3, cat({kAudio, id3v1("Old", "1999", byte125, byte126, 17)}), edit);
    // The trailer is found from the end because the tag written in front changes the file's
    // length. The writer must therefore keep the 128 bytes in place, or this points at audio or
    // before the buffer.
    const uint8_t* t = out.data() + out.size() - 128;
    return {Bytes(t + 3, t + 33), Bytes(t + 93, t + 97), t[125], t[126], t[127]};
}

Bytes padded(const Bytes& text) {
    Bytes out = text;
    // Unused bytes of the field must be zero, not spaces.
    out.resize(30, 0);
    return out;
}

TEST(Id3Write, Id3v1TrailerUpdatedInPlace) {
    // The trailer holds Latin-1, so the UTF-8 title is converted: Ü becomes the single byte 0xDC,
    // and the Chinese character, which Latin-1 lacks, becomes a question mark.
    TagEdit edit = title_edit("Über 中!");
    edit.year = set_year(800);
    edit.genre = set_text("Jazz");
    Trailer t = trailer_after(edit);
    EXPECT_EQ(t.title, padded(Bytes{0xDC, 'b', 'e', 'r', ' ', '?', '!'}));
    EXPECT_EQ(t.year, bytes("0800"));
    // Setting a genre text gives 255, the value for no genre, even for Jazz, which has a number in
    // the ID3v1 list. The old 17 must not stay beside a different text in the tag.
    EXPECT_EQ(t.genre, 255);
    EXPECT_EQ(t.byte126, 9);

    // Values too big for their fields: the 40 characters are cut to 30, but a year of five digits
    // is blanked, since its first four digits would be a wrong year.
    edit = title_edit(std::string(40, 'x'));
    edit.year = set_year(12000);
    edit.track_number = set_number(7);
    t = trailer_after(edit);
    EXPECT_EQ(t.title, Bytes(30, 'x'));
    EXPECT_EQ(t.year, Bytes(4, 0));
    EXPECT_EQ(t.byte126, 7);
    // This edit sets no genre, so the old number stays.
    EXPECT_EQ(t.genre, 17);

    // A track number only lives in byte 126 while byte 125 is 0 (otherwise both are comment).
    edit = TagEdit{};
    edit.track_number = clear_number();
    EXPECT_EQ(trailer_after(edit, 0, 9).byte126, 0);
    EXPECT_EQ(trailer_after(edit, 'c', 'd').byte126, 'd');
    // 256 does not fit in one byte, so the comment text is left as it is. The next number, 3, does
    // fit and takes over both bytes, with 125 set to 0 to mark it as a track.
    edit.track_number = set_number(256);
    EXPECT_EQ(trailer_after(edit, 'c', 'd').byte126, 'd');
    edit.track_number = set_number(3);
    t = trailer_after(edit, 'c', 'd');
    EXPECT_EQ(t.byte125, 0);
    EXPECT_EQ(t.byte126, 3);

    // Clearing blanks the trailer's fields but does not take the trailer off.
    edit = clear_all();
    t = trailer_after(edit);
    EXPECT_EQ(t.title, Bytes(30, 0));
    EXPECT_EQ(t.year, Bytes(4, 0));

    // Without a trailer none is made.
    EXPECT_EQ(written(EditableKind::Mp3, kAudio, title_edit("t")), mp3(v24({text_frame("TIT2", "t")})));
}

TEST(Id3Write, Refusals) {
    struct Case {
        Bytes file;
        Kind kind;
        std::string_view text;
    };
    const Bytes body = id3_frame(4, "TIT2", id3_text("t"));
    // The header still states the full body length, so a single missing byte at the end has to be
    // noticed.
    Bytes cut = id3_tag(4, 0, body);
    cut.resize(cut.size() - 1);
    // Size bytes in an ID3v2 header carry seven bits each, so a set top bit in byte 8 makes the
    // size unreadable. It is refused as an unknown version, not as damage.
    Bytes big_size_byte = id3_tag(4, 0, body);
    big_size_byte[8] = 0x80;
    // With the footer flag, 10 header bytes, 2 of body and 10 of footer make 22, but the file has
    // 15. The size FF FF FF FF would wrap if added to a position in 32 bits. In the last case the
    // header promises 417 bytes, and a 0x55 stands where the next header should begin, so the 11
    // bytes that pass as audio elsewhere are not accepted here.
    const std::vector<Case> cases = {
        {cat({bytes("ID3"), Bytes{5, 0, 0, 0, 0, 0, 0}}), Kind::CannotEdit, "an ID3 tag of a version this writer does not know"},
        {big_size_byte, Kind::CannotEdit, "an ID3 tag of a version this writer does not know"},
        {cut, Kind::Damaged, "the ID3 tag is cut short"},
        // The footer a flag announces must fit too.
        {cat({bytes("ID3"), Bytes{4, 0, 0x10, 0, 0, 0, 2, 0, 0, 1, 2, 3}}), Kind::Damaged, "the ID3 tag is cut short"},
        {id3_tag(3, 0x40, Bytes{0, 0, 0}), Kind::Damaged, "the extended header is cut short"},
        {id3_tag(4, 0, id3_frame(4, "TiT2", id3_text("t"))), Kind::Damaged, "a frame has a name that is not one"},
        {id3_tag(2, 0, cat({bytes("TT2"), Bytes{0, 0, 9, 0}})), Kind::Damaged, "a frame is cut short"},
        {id3_tag(3, 0, cat({bytes("TIT2"), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}})), Kind::Damaged, "a frame is cut short"},
        {bytes("ID3"), Kind::Damaged, "the ID3 tag is cut short"},
        // Tags and nothing to play.
        {v24({text_frame("TIT2", "t")}), Kind::Damaged, "it holds no audio"},
        {cat({v24({}), id3v1("t", "1999", 0, 1, 2)}), Kind::Damaged, "it holds no audio"},
        {cat({v24({}), Bytes(1, 0)}), Kind::Damaged, "it holds no audio"},
        {cat({v24({}), Bytes(65536, 0), id3v1("t", "1999", 0, 1, 2)}), Kind::Damaged, "it holds no audio"},
        // A frame header the next header does not follow, amid what is not audio either.
        {cat({v24({}), kAudio, Bytes(1000, 0x55)}), Kind::Damaged, "it holds no audio"},
    };
    // The edit is empty, so a file is refused for its own state even when no field is to change.
    for (const Case& c : cases) EXPECT_TRUE(refused(write_tags(EditableKind::Mp3, c.file, TagEdit{}), c.kind, c.text));
}

}  // namespace
}  // namespace kwz::tagwrite::testing
