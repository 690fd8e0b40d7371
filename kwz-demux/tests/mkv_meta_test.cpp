// Matroska tags, chapters and cover attachments.
#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "mkv_builder.h"

namespace kwz::demux {
namespace {

using namespace testing;

const Bytes kTrack = tracks({track_entry(1, 2, "A_OPUS")});

Demuxer open_with(const std::vector<Bytes>& elements) {
    std::vector<Bytes> children = elements;
    // Tracks come last, so the metadata under test has to be picked up before any track is known.
    children.push_back(kTrack);
    auto demuxer = Demuxer::open_for_scan(std::make_unique<MemorySource>(mkv_file(children)));
    EXPECT_TRUE(demuxer) << demuxer.error().display();
    return std::move(*demuxer);
}

// Takes the value as raw bytes so that a test can put NULs in it; nested tags follow the name and
// value.
Bytes simple_tag(std::string_view name, const Bytes& value, std::vector<Bytes> nested = {}) {
    std::vector<Bytes> children = {el_text(0x45A3, name), el(0x4487, value)};
    children.insert(children.end(), nested.begin(), nested.end());
    return el(0x67C8, cat(children));
}
Bytes simple_tag(std::string_view name, std::string_view value, std::vector<Bytes> nested = {}) {
    return simple_tag(name, text(value), std::move(nested));
}
Bytes tag(std::vector<Bytes> children) { return el(0x7373, cat(children)); }
Bytes tags_element(std::vector<Bytes> tag_list) { return el(0x1254C367, cat(tag_list)); }

TEST(MkvTags, FirstValueWinsAndTextsAreKeptAsTheyAre) {
    // A tag with a target still fills the same fields as one without.
    const Bytes album_target = el(0x63C0, el_uint(0x68CA, 50));
    Demuxer d = open_with({tags_element({
        tag({album_target, simple_tag("TITLE", "Album title"), simple_tag("title", "Later")}),
        tag({simple_tag("ARTIST", cat({text("  spaced "), Bytes{0, 0}})), simple_tag("ALBUM", Bytes{0})}),
        tag({simple_tag("ALBUM", "Album"), simple_tag(" TITLE", "ignored"), simple_tag("REPLAYGAIN_TRACK_GAIN", "-6.50 dB"),
             simple_tag("GENRE", "ignored too")}),
    })});
    const Tags& t = d.tags();
    EXPECT_EQ(t.title, "Album title");
    EXPECT_EQ(t.artist, "  spaced ");  // trailing NULs go, nothing else
    EXPECT_EQ(t.album, "Album");       // an empty value left the field for a later one
    // ReplayGain is relative to -18 LUFS, so a gain of -6.50 dB means a loudness of -18 + 6.5 =
    // -11.5, which a float holds exactly.
    EXPECT_EQ(t.track_loudness, -11.5f);
    EXPECT_EQ(t.genre, std::nullopt);
}

TEST(MkvTags, NestedSimpleTagsComeFirstAndDepthIsBounded) {
    Demuxer nested = open_with({tags_element({tag({simple_tag("TITLE", "Outer", {simple_tag("TITLE", "Inner")})})})});
    // The inner value is taken before that of the tag around it, although it stands later in the
    // file, and the first value taken stays.
    EXPECT_EQ(nested.tags().title, "Inner");
    // A SimpleTag directly in Tags is read at depth 1; nesting ends past depth 8.
    Bytes deep = simple_tag("ARTIST", "Too deep");
    // Eight wrappers without a name or value put ARTIST at depth 9, one too deep; the seven used
    // below put it at depth 8, the last one read.
    for (int i = 0; i < 8; ++i) deep = el(0x67C8, deep);
    EXPECT_EQ(open_with({tags_element({deep})}).tags().artist, std::nullopt);
    Bytes allowed = simple_tag("ARTIST", "Deep enough");
    for (int i = 0; i < 7; ++i) allowed = el(0x67C8, allowed);
    EXPECT_EQ(open_with({tags_element({allowed})}).tags().artist, "Deep enough");
}

// Each entry of `displays` is the payload of one display element, so a single entry can hold
// several titles. Nested atoms come after the displays.
Bytes atom(uint64_t start_ns, std::vector<Bytes> displays, std::vector<Bytes> nested = {}) {
    std::vector<Bytes> children = {el_uint(0x91, start_ns)};
    for (const Bytes& d : displays) children.push_back(el(0x80, d));
    children.insert(children.end(), nested.begin(), nested.end());
    return el(0xB6, cat(children));
}
Bytes title(std::string_view t) { return el_text(0x85, t); }
Bytes edition(std::vector<Bytes> atoms) { return el(0x45B9, cat(atoms)); }
Bytes chapters(std::vector<Bytes> editions) { return el(0x1043A770, cat(editions)); }

TEST(MkvChapters, FirstEditionNestedAtomsSorted) {
    // Within one display the last title counts, so "Thirty" replaces "First", and a second display
    // is ignored. An atom without a display, or with an empty title, is still a chapter.
    Demuxer d = open_with({chapters({
        edition({atom(60'000'000'000, {title("Sixty")}), atom(0, {title("Zero A")}),
                 atom(30'000'000'000, {cat({title("First"), title("Thirty")}), title("Other language")},
                      {atom(40'000'000'000, {title("Nested")}), atom(0, {})}),
                 atom(1'500'000, {title("")}), atom(999, {el_text(0x437C, "eng"), title("Sub-microsecond")})}),
        edition({atom(5'000'000'000, {title("Second edition")})}),
    })});
    // Starts are cut from nanoseconds to whole microseconds: 1'500'000 becomes 1500 and 999
    // becomes 0. The three chapters at 0 keep their file order, with the nested one in the place
    // of its parent.
    const std::vector<Chapter> expected = {{"Zero A", 0},   {"", 0},       {"Sub-microsecond", 0}, {"", 1500},
                                           {"Thirty", 30'000'000}, {"Nested", 40'000'000}, {"Sixty", 60'000'000}};
    EXPECT_EQ(d.chapters(), expected);
}

// Titles are cut as tag texts are: to at most 65,535 bytes, between characters.
TEST(MkvChapters, LongTitlesAreCutBetweenCharacters) {
    // These are 70,000 bytes of two-byte characters. The limit is odd and falls inside a
    // character, so 65,534 bytes remain, while `fits` has exactly the limit and stays whole.
    std::string two_byte_chars;
    for (int i = 0; i < 35'000; ++i) two_byte_chars += "\u00e9";
    const std::string fits(max_text_bytes, 'a');
    Demuxer d = open_with({chapters({edition({atom(0, {title(two_byte_chars)}), atom(1000, {title(fits)})})})});
    ASSERT_EQ(d.chapters().size(), 2u);
    EXPECT_EQ(d.chapters()[0].title, two_byte_chars.substr(0, max_text_bytes - 1));
    EXPECT_EQ(d.chapters()[1].title, fits);
}

Bytes attached(std::string_view name, std::string_view mime, const Bytes& data) {
    return el(0x61A7, cat({el_text(0x466E, name), el_text(0x4660, mime), el(0x465C, data)}));
}

TEST(MkvAttachments, TheFirstCoverPictureWins) {
    const Bytes png = {0x89, 'P', 'N', 'G'}, jpeg = {0xFF, 0xD8};
    // The name must begin with "cover" in either case, which rules out the first two, and the type
    // must begin with a lower-case "image/", which rules out the GIF. The PNG then wins over the
    // later cover.jpg; its different bytes show which one was taken.
    Demuxer d = open_with({el(0x1941A469, cat({attached("poster.jpg", "image/jpeg", jpeg), attached("front-cover.jpg", "image/jpeg", jpeg),
                                             attached("cover.gif", "Image/gif", jpeg), attached("Cover.PNG", "image/png", png),
                                             attached("cover.jpg", "image/jpeg", jpeg)}))});
    EXPECT_EQ(d.tags().cover, (CoverArt{"image/png", png}));
    // An attachment without data still gives a cover, one with empty bytes.
    Demuxer none = open_with({el(0x1941A469, cat({attached("cover", "image/", {}), attached("folder.jpg", "image/jpeg", jpeg)}))});
    EXPECT_EQ(none.tags().cover, (CoverArt{"image/", {}}));  // "cover" and "image/" just qualify
}

}  // namespace
}  // namespace kwz::demux
